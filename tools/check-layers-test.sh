#!/usr/bin/env bash
# Runs tools/check-layers.sh over a scratch source tree (with the layer order of
# src/CMakeLists.txt), one include line or library line at a time, and fails when
# a line the table says must pass fails or one that must fail passes.
#   tools/check-layers-test.sh [SCRATCHDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
rm -rf "$work/src"
# Files the relative cases resolve to.
existing=(kvlib/text.h kvlib/ui/menu.h filelist/columns.h app/settings.h)

# expected   file below src/     its include line
cases=(
  'pass|app/a.cpp|#include "filelist/columns.h"'
  'pass|filelist/a.cpp|#include "kvlib/ui/menu.h"'
  'pass|filelist/a.cpp|#include "columns.h"'
  'pass|filelist/a.cpp|#include "../kvlib/text.h"'
  'pass|ntfs/a.cpp|#include <kvlib/text.h>'
  'pass|app/a.cpp|#include <fmt/format.h>'
  'pass|volume/a.cpp|#include <sys/stat.h>'
  'pass|kvlib/ui/qt/a.cpp|#include <QtWidgets/QWidget>'
  'pass|ntfs/a.cpp|// #include "app/settings.h"'
  'fail|filelist/a.cpp|#include "app/settings.h"'
  'fail|filelist/a.cpp|#include <app/settings.h>'
  'fail|filelist/a.cpp|  #  include   <app/settings.h>'
  'fail|kvlib/a.cpp|#include "../filelist/columns.h"'
  'fail|kvlib/a.cpp|#include "./../app/missing.h"'
  'fail|kvlib/a.cpp|#include "ui/menu.h"'
  'fail|kvlib/ui/a.cpp|#include "../../filelist/columns.h"'
  'fail|catalogue/a.cpp|#include "kvlib/ui/menu.h"'
  'fail|volume/a.cpp|#include <kvlib/ui/menu.h>'
  'fail|ntfs/a.cpp|#include "../kvlib/ui/menu.h"'
  'fail|volume/a.cpp|#include <QtCore/QString>'
  'fail|kvlib/ui/a.cpp|#include <QWidget>'
  'fail|a.cpp|#include "kvlib/text.h"'
  'pass|catalogue/CMakeLists.txt|zv_layer(catalogue LINKS zv_ntfs PkgConfig::ZV_ZSTD)'
  'pass|drives/CMakeLists.txt|zv_layer(drives LINKS zv_volume zv_kvlib_ui)'
  'fail|ntfs/CMakeLists.txt|zv_layer(ntfs LINKS zv_kvlib zv_catalogue)'
  'fail|loading/CMakeLists.txt|zv_layer(loading LINKS zv_loading)'
  'fail|volume/CMakeLists.txt|zv_layer(volume LINKS zv_catalogue zv_kvlib_ui)'
  'fail|dialogs/CMakeLists.txt|zv_layer(filelist LINKS zv_kvlib_ui)'
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r expected file line <<<"$c"
  rm -rf "$work/src"
  mkdir -p "$work/src"
  cp "$here/../src/CMakeLists.txt" "$work/src/"
  for f in "${existing[@]}"; do mkdir -p "$work/src/$(dirname "$f")"; : >"$work/src/$f"; done
  mkdir -p "$work/src/$(dirname "$file")"
  printf '%s\n' "$line" >"$work/src/$file"
  if out=$("$here/check-layers.sh" "$work/src" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "$file: '$line' should $expected, did $got: $out"
    failed=1
  fi
done
rm -rf "$work/src"
[ $failed -eq 0 ] && echo "check-layers: ${#cases[@]} lines as expected"
exit $failed
