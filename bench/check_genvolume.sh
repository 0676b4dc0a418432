#!/bin/bash
# Checks that zv_genvolume writes volumes that two independent NTFS readers
# accept completely: sleuthkit (fls, istat) and ntfs-3g (ntfsls, ntfsinfo,
# ntfsfix, and, when run as root with FUSE, a read-only mount where every
# entry is looked up by name through the index B-trees).
#   bench/check_genvolume.sh [path/to/zv_genvolume] [records] [record size]
# Needs the Debian packages sleuthkit and ntfs-3g.
set -euo pipefail

gen=${1:-$(dirname "$0")/../build/bench/zv_genvolume}
records=${2:-20000}
rsize=${3:-1024}
work=$(mktemp -d "${TMPDIR:-/tmp}/zv-genvolume.XXXXXX")
mnt=""
cleanup() {
  if [[ -n "$mnt" ]] && mountpoint -q "$mnt"; then fusermount -u "$mnt" || umount "$mnt" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

img=$work/volume.img
"$gen" --records "$records" --out "$img" --seed 7 --record-size "$rsize" > "$work/stats"
cat "$work/stats"
field() { sed -n "s/^$1=//p" "$work/stats"; }
dirs=$(field dirs) files=$(field files) links=$(field links) streams=$(field streams)

# Every name of every user file and directory, without the system files.
names=$((dirs + files + links))

# sleuthkit lists each stream under each name of its file as "name:stream";
# system files sit at the root with names beginning with "$".
fls -r -p "$img" > "$work/fls" 2> "$work/fls.err" || fail "fls exited with $?"
[[ -s "$work/fls.err" ]] && { head "$work/fls.err"; fail "fls wrote errors"; }
got=$(grep -c -v -P '^\S+ \S+:\t\$' "$work/fls" || true)
[[ "$got" == $((names + streams)) ]] || fail "fls lists $got user entries, expected $((names + streams))"
grep -q -P '^\S+ \S+:\t\$OrphanFiles/' "$work/fls" && fail "fls found orphan files"
echo "fls -r -p: $got user entries"

# ntfsls -R prints "/dir:" headers and blank lines between directories and
# hides the system files; streams are not listed.
ntfsls -R -a "$img" > "$work/ntfsls" 2> "$work/ntfsls.err" || fail "ntfsls exited with $?"
[[ -s "$work/ntfsls.err" ]] && { head "$work/ntfsls.err"; fail "ntfsls wrote errors"; }
got=$(grep -c -v -E '^$|^/.*:$|^\.\.?$' "$work/ntfsls" || true)
[[ "$got" == "$names" ]] || fail "ntfsls -R lists $got entries, expected $names"
echo "ntfsls -R: $got entries"

ntfsinfo -m "$img" > "$work/ntfsinfo" 2>&1 || { cat "$work/ntfsinfo"; fail "ntfsinfo failed"; }
grep -q "Volume Version: 3.1" "$work/ntfsinfo" || fail "ntfsinfo does not see NTFS 3.1"
ntfsfix -n "$img" > "$work/ntfsfix" 2>&1 || { cat "$work/ntfsfix"; fail "ntfsfix -n failed"; }
echo "ntfsinfo, ntfsfix -n: ok"

# istat decodes the root and a file with a second name.
istat "$img" 5 | grep -q 'INDEX_ALLOCATION' || fail "istat: root has no index allocation"
linked=$(grep -m1 -P '~\d+' "$work/fls" | awk '{print $2}' | cut -d- -f1 || true)
if [[ -n "$linked" ]]; then
  istat "$img" "$linked" | grep -q '^Links: 2' || fail "istat: record $linked should have 2 links"
fi

# A read-only FUSE mount looks every name up through the B-tree (collation
# order and the $UpCase table both matter there) and stats it.
if [[ $(id -u) == 0 && -c /dev/fuse ]] && command -v ntfs-3g > /dev/null; then
  mnt=$work/mnt
  mkdir "$mnt"
  ntfs-3g -o ro "$img" "$mnt"
  got=$(find "$mnt" -mindepth 1 -printf '%y %n\n' 2> "$work/find.err" | wc -l)
  [[ -s "$work/find.err" ]] && { head "$work/find.err"; fail "find over the mount failed"; }
  [[ "$got" == "$names" ]] || fail "mounted volume has $got entries, expected $names"
  fusermount -u "$mnt"
  echo "ntfs-3g mount: $got entries looked up"
else
  echo "ntfs-3g mount: skipped (needs root and /dev/fuse)"
fi
echo "PASS"
