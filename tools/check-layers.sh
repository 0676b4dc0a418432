#!/usr/bin/env bash
# Fails when a source file includes against the layer order, when a file outside
# src/kvlib/ui/qt includes Qt, or when a layer's library links a layer that is not
# below it. The order, low to high, is the order of the add_subdirectory lines of
# src/CMakeLists.txt:
#   kvlib < kvlib/ui < ntfs < catalogue < volume < drives < loading < dialogs < filelist < app
# A file may include its own layer and the layers below it; the core (the layers of
# ZV_CORE_LAYERS there: kvlib, ntfs, catalogue, volume) never includes or links
# kvlib/ui. An include is taken where the compiler finds it: "x.h" beside the
# including file when it is there (always for "./" and "../"), else below src/, as
# <x.h> is. A folder's zv_layer(NAME LINKS ...) line in its CMakeLists.txt names its
# library and the libraries it links.
#   tools/check-layers.sh [SRCDIR]   (default: src/ beside this script)
# tools/check-layers-test.sh checks this script over a table of include and library
# lines.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-"$top/src"}
layers=() core=()
if [ -f "$src/CMakeLists.txt" ]; then
  while IFS= read -r line; do
    [[ $line =~ ^add_subdirectory\(([a-z_/]+)\) ]] && layers+=("${BASH_REMATCH[1]}")
    [[ $line =~ ^set\(ZV_CORE_LAYERS\ ([a-z_/ ]+)\) ]] && read -ra core <<<"${BASH_REMATCH[1]}"
  done <"$src/CMakeLists.txt"
fi
if [ ${#layers[@]} -eq 0 ] || [ ${#core[@]} -eq 0 ]; then
  echo "$src/CMakeLists.txt: no layer order (its add_subdirectory lines) or no core (set(ZV_CORE_LAYERS ...))"
  exit 1
fi

# The layer of a path below src/ ("kvlib/ui/x.h" -> kvlib/ui, the longest layer
# folder it lies in), or "" when none; in $layer.
layer_of() {
  local l
  layer=
  for l in "${layers[@]}"; do
    [[ $1 == "$l"/* && ${#l} -gt ${#layer} ]] && layer=$l
  done
  return 0
}
# path with its "." and ".." parts taken out, in $resolved; fails when it climbs
# above its start.
normalize() {
  local part
  local -a parts out=()
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..) [ ${#out[@]} -gt 0 ] || return 1; unset 'out[-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  resolved=
  for part in "${out[@]}"; do resolved+=${resolved:+/}$part; done
}
declare -A rank=() is_core=() library=()
for i in "${!layers[@]}"; do
  rank[${layers[$i]}]=$i
  library[zv_${layers[$i]//\//_}]=${layers[$i]}
done
for c in "${core[@]}"; do is_core[$c]=1; done

# Includes that still go against the order, as "file target" pairs; the list only
# shrinks.
known=(
)
declare -A is_known=()
for k in "${known[@]}"; do is_known[$k]=1; done

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">]'
qt_re='^(Q[A-Za-z0-9_]+|qt[a-z0-9_]*)(/|$)'
status=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  dir=.
  [[ $rel == */* ]] && dir=${rel%/*}
  layer_of "$rel"
  own=$layer
  own_rank=${rank[$own]:--1}
  if [ "$own_rank" -lt 0 ]; then
    echo "$rel: not in a layer folder (${layers[*]})"
    status=1
    continue
  fi
  while IFS= read -r numbered; do
    lineno=${numbered%%:*}
    line=${numbered#*:}
    [[ $line =~ $include_re ]] || continue
    quote=${BASH_REMATCH[1]}
    target=${BASH_REMATCH[2]}
    shown='"'$target'"'
    [ "$quote" = '"' ] || shown="<$target>"
    if [[ $rel != kvlib/ui/qt/* && $target =~ $qt_re ]]; then
      echo "$rel:$lineno: includes Qt <$target> outside src/kvlib/ui/qt"
      status=1
      continue
    fi
    # Where the compiler finds it, as a path below src/ ("" when outside src/).
    resolved=
    if [ "$quote" = '"' ] && { [[ $target == ./* || $target == ../* ]] || [ -e "$src/$dir/$target" ]; }; then
      normalize "$dir/$target" || resolved=
    else
      normalize "$target" || resolved=
    fi
    [ -n "$resolved" ] || continue
    layer_of "$resolved"
    theirs=$layer
    [ -n "$theirs" ] || continue
    their_rank=${rank[$theirs]:--1}
    [ "$their_rank" -ge 0 ] || continue
    [ -z "${is_known["$rel $resolved"]:-}" ] || continue
    if [ "$their_rank" -gt "$own_rank" ]; then
      echo "$rel:$lineno: $own includes $shown ($resolved) of the higher layer $theirs"
      status=1
    elif [ -n "${is_core[$own]:-}" ] && [ "$theirs" = kvlib/ui ]; then
      echo "$rel:$lineno: the core ($own) includes $shown ($resolved) of kvlib/ui"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

# What each layer's library links: only layers below it, and the core not kvlib/ui.
for own in "${layers[@]}"; do
  lists=$src/$own/CMakeLists.txt
  [ -f "$lists" ] || continue
  lineno=0
  while IFS= read -r line; do
    lineno=$((lineno + 1))
    [[ $line =~ ^[[:space:]]*zv_layer\(([a-z_]+)(.*)\) ]] || continue
    name=${BASH_REMATCH[1]}
    links=${BASH_REMATCH[2]}
    if [ "zv_$name" != "zv_${own//\//_}" ]; then
      echo "$own/CMakeLists.txt:$lineno: the library of $own is zv_${own//\//_}, not zv_$name"
      status=1
    fi
    for target in $links; do
      theirs=${library[$target]:-}
      [ -n "$theirs" ] || continue
      if [ "${rank[$theirs]}" -ge "${rank[$own]}" ]; then
        echo "$own/CMakeLists.txt:$lineno: $own links $target of the layer $theirs, which is not below it"
        status=1
      elif [ -n "${is_core[$own]:-}" ] && [ "$theirs" = kvlib/ui ]; then
        echo "$own/CMakeLists.txt:$lineno: the core ($own) links $target"
        status=1
      fi
    done
  done <"$lists"
done

if [ $status -ne 0 ]; then
  order=${layers[*]}
  echo "layer order: ${order// / < }" >&2
fi
exit $status
