#!/usr/bin/env bash
# cmake --install puts the program, its default text tables, the desktop entry, the
# icon and the AppStream metainfo in the usual places under a scratch prefix, and
# desktop-file-validate and appstreamcli accept what it put there.
#   test_install.sh BUILD_DIR SOURCE_DIR SCRATCH_PREFIX
set -euo pipefail
build=$1 src=$2 prefix=$3
id=io.github.zorvik.zorvik
for tool in desktop-file-validate appstreamcli xmllint; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() { echo "FAIL: $*"; failed=1; }
desktop=$prefix/share/applications/$id.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/$id.svg
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -x "$prefix/bin/zorvik" ] || fail "bin/zorvik missing or not executable"
# The window's module is where the installed program looks for it.
[ -f "$prefix/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")/zorvik/zorvik-qt.so" ] ||
  fail "the desktop module zorvik-qt.so is not in the library folder"
for f in "$desktop" "$icon" "$metainfo"; do [ -f "$f" ] || fail "${f#$prefix/} missing"; done
# Every default table of data/ lands in share/zorvik.
if [ -d "$src/data" ]; then
  while IFS= read -r -d '' f; do
    rel=${f#$src/data/}
    cmp -s "$f" "$prefix/share/zorvik/$rel" || fail "share/zorvik/$rel missing or different"
  done < <(find "$src/data" -type f -print0)
fi
[ "$failed" -eq 0 ] || exit 1

desktop-file-validate "$desktop" || fail "desktop-file-validate"
# --pedantic also refuses an id with capitals; the metainfo with every optional part
# (home page, screenshots, licence) is checked as well.
appstreamcli validate --no-net --pedantic --strict "$metainfo" || fail "appstreamcli validate"
appstreamcli validate --no-net --pedantic --strict "$build/desktop/full/$id.metainfo.xml" ||
  fail "appstreamcli validate (home page, screenshots, licence)"
for size in 16 32 48 64 128 256; do
  [ -f "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png" ] || fail "no ${size}x$size icon"
done
# "Open with" on a disk image: the entry takes files and names the image type.
grep -qx 'Exec=zorvik %F' "$desktop" || fail "Exec does not take files"
grep -q '^MimeType=.*application/x-raw-disk-image;' "$desktop" || fail "no MimeType for disk images"
grep -qx 'StartupWMClass=Zorvik' "$desktop" || fail "no StartupWMClass"
xmllint --noout "$icon" || fail "the icon is not well-formed"
grep -q '<svg[^>]* viewBox=' "$icon" || fail "the icon is no scalable SVG"
# The entry starts the installed program and names the installed icon; the
# metainfo launches that entry; its newest release is the program's version.
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$prefix/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not the installed program"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "Icon= does not name $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -1)
version=$("$prefix/bin/zorvik" --version)
[ "$version" = "zorvik $release" ] || fail "newest release $release, program says '$version'"
[ "$failed" -eq 0 ] && echo "installed and valid: $prefix"
exit "$failed"
