#!/bin/bash
# Makes the NTFS test volumes under tests/fixtures with the real tools: mkntfs
# formats an image file, ntfs-3g mounts it over FUSE (no loop device) and the
# volume is filled with fixed names and contents. Each image is written as
# <name>.img.xz. Timestamps, serial numbers and security ids vary from run to
# run; names, sizes and the layout of the data do not.
#
# Usage (as root, with ntfs-3g, attr, sleuthkit and xz-utils installed):
#   tools/make-fixtures.sh [OUTDIR] [NAME...]
# OUTDIR defaults to tests/fixtures; NAMEs default to all images:
#   basic rec4k attrlist fragmented-mft deleted
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/tests/fixtures}
shift || true
names=("$@")
[ ${#names[@]} -eq 0 ] && names=(basic rec4k attrlist fragmented-mft deleted)

for tool in mkntfs ntfs-3g setfattr xz fls istat; do
  command -v "$tool" >/dev/null || { echo "make-fixtures: $tool is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "make-fixtures: run as root (FUSE mount)" >&2; exit 1; }

work=$(mktemp -d /tmp/zv-fixtures.XXXXXX)
mnt=$work/mnt
mkdir -p "$mnt" "$out"
cleanup() {
  if mountpoint -q "$mnt"; then
    local try
    for try in $(seq 20); do umount "$mnt" 2>/dev/null && break; sleep 1; done
    mountpoint -q "$mnt" && { echo "make-fixtures: $mnt is still mounted" >&2; return; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# mkimage NAME SIZE_MIB LABEL [mkntfs options...]: a fresh formatted image.
mkimage() {
  local img=$work/$1.img
  rm -f "$img"
  truncate -s "$2M" "$img"
  mkntfs -F -f -q -L "$3" "${@:4}" "$img" >/dev/null 2>&1
  echo "$img"
}
mountimg() { ntfs-3g -o streams_interface=windows,compression "$1" "$mnt"; }
unmountimg() {
  sync
  umount "$mnt"
}
# text N SEED: N bytes of fixed, compressible text.
text() {
  local n=$1 seed=${2:-}
  (yes "$seed the quick brown fox jumps over the lazy dog 0123456789" || true) | head -c "$n"
}
# slowtext N SEED FILE: the same text written 1 KiB per write, so ntfs-3g grows
# a long run list step by step into extension records (one large write into
# small holes fails with ENOSPC).
slowtext() { text "$1" "$2" | dd of="$3" bs=1024 iflag=fullblock status=none; }
# Marks a directory compressed, so files made in it are LZNT1-compressed.
compressdir() { setfattr -h -v 0x00000810 -n system.ntfs_attrib_be "$1"; }
# fillup FILE: a file of zeros that takes every free cluster.
fillup() {
  dd if=/dev/zero of="$1" bs=64k status=none 2>/dev/null || true
  dd if=/dev/zero of="$1" bs=512 oflag=append conv=notrunc status=none 2>/dev/null || true
}
# holes IMG DIR COUNT BYTES: COUNT files of BYTES each in DIR/fill (DIR relative
# to the volume's root), then every free cluster taken and every other file in
# the order of their clusters deleted (ntfs-3g does not place files in the order
# they are made, so the order comes from sleuthkit with the volume unmounted):
# the free space is COUNT/2 holes of BYTES. Undo with unholes DIR.
holes() {
  local img=$1 dir=$2 count=$3 bytes=$4 i prefix=$2/fill/
  [ "$dir" = . ] && prefix=fill/
  mkdir -p "$mnt/$dir/fill"
  for ((i = 0; i < count; i++)); do printf "%0${bytes}d" "$i" >"$mnt/$dir/fill/$i"; done
  unmountimg
  fls -r -p "$img" | awk -v d="$prefix" -F'\t' \
      'index($2, d) == 1 && $2 ~ /\/[0-9]+$/ { split($1, a, " "); sub(/-.*/, "", a[2]); print a[2], $2 }' \
    | xargs -r -P 8 -n 2 sh -c 'echo "$(istat -r "$0" "$1" | awk "/Starting address/ {print \$3; exit}" | tr -d ,) $2"' "$img" \
    | sort -n | awk 'NR % 2 == 1 { print $2 }' >"$work/holes.txt"
  [ -s "$work/holes.txt" ] || { echo "make-fixtures: no files found in $dir/fill" >&2; exit 1; }
  mountimg "$img"
  fillup "$mnt/$dir/fill/blocker"
  while read -r f; do rm "$mnt/$f"; done <"$work/holes.txt"
}
unholes() { rm -r "$mnt/$1/fill"; }
finish() {
  local img=$work/$1.img
  xz -9 -T1 -c "$img" >"$out/$1.img.xz"
  printf '%-16s %6s KiB raw %6s KiB xz\n' "$1" $(( $(stat -c %s "$img") / 1024 )) \
    $(( $(stat -c %s "$out/$1.img.xz") / 1024 ))
}

# ---------------------------------------------------------------------------
# basic: 8 MiB, 512-byte sectors, 4096-byte clusters, 1024-byte records; one of
# every kind of entry the catalogue shows. Also the demo volume of the README.
make_basic() {
  local img; img=$(mkimage basic 8 zv-basic)
  mountimg "$img"
  local m=$mnt
  # A tree 16 levels deep.
  local p=$m/deep
  for i in $(seq -w 1 16); do p=$p/level$i; done
  mkdir -p "$p"
  text 100 leaf >"$p/leaf.txt"
  # Non-ASCII names: Japanese, Greek, Cyrillic, accented Latin, fullwidth, a
  # character outside the BMP (a UTF-16 surrogate pair) and a 200-character name.
  mkdir -p "$m/日本語フォルダ/サブフォルダ"
  text 50 ja >"$m/日本語フォルダ/テスト文書.txt"
  text 5000 ja2 >"$m/日本語フォルダ/サブフォルダ/長い名前のファイル（全角）.dat"
  text 60 el >"$m/Ελληνικά.txt"
  text 70 ru >"$m/Кириллица.txt"
  text 80 fr >"$m/café naïve Ångström.txt"
  text 90 fw >"$m/ＦＵＬＬＷＩＤＴＨ.txt"
  text 40 em >"$m/smile😀.txt"
  text 30 long >"$m/$(printf 'n%.0s' $(seq 1 196)).txt"
  # Resident and empty files; non-resident files of one and several clusters.
  mkdir "$m/sizes"
  : >"$m/sizes/empty.txt"
  printf 'tiny' >"$m/sizes/tiny.txt"
  text 600 res >"$m/sizes/resident600.txt"
  text 4096 one >"$m/sizes/onecluster.bin"
  text 40000 ten >"$m/sizes/tenclusters.bin"
  # Hard links: one file with three names in three directories.
  mkdir -p "$m/links/a" "$m/links/b"
  text 9000 hl >"$m/links/original.txt"
  ln "$m/links/original.txt" "$m/links/a/second.txt"
  ln "$m/links/original.txt" "$m/links/b/third name.txt"
  # Alternate data streams: resident and non-resident, on a file and on a folder.
  mkdir "$m/streams"
  text 300 host >"$m/streams/host.txt"
  text 20 s1 >"$m/streams/host.txt:small"
  text 20000 s2 >"$m/streams/host.txt:big"
  : >"$m/streams/host.txt:empty"
  : >"$m/streams/nodata.txt"
  text 26 s3 >"$m/streams/nodata.txt:ストリーム"
  text 10 ds >"$m/streams:dirstream"
  # Sparse files: a hole only, and data after a hole.
  mkdir "$m/sparse"
  truncate -s 3M "$m/sparse/hole.bin"
  text 8192 sp | dd of="$m/sparse/data-after-hole.bin" bs=4096 seek=256 conv=notrunc status=none
  text 4096 sp2 | dd of="$m/sparse/data-after-hole.bin" bs=4096 seek=600 conv=notrunc status=none
  # Compressed files (LZNT1) in a compressed folder.
  mkdir "$m/compressed"
  compressdir "$m/compressed"
  text 200000 cmp >"$m/compressed/text.txt"
  head -c 70000 /dev/zero >"$m/compressed/zeros.bin"
  # A fragmented file: fill holes left between small files.
  mkdir "$m/frag"
  holes "$img" frag 40 4096
  slowtext $((18 * 4096)) frag "$m/frag/fragmented.bin"
  unholes frag
  # A folder with many entries (index allocation, several index blocks).
  mkdir "$m/many"
  for i in $(seq -w 1 300); do printf '%s' "$i" >"$m/many/entry-with-a-longer-name-$i.txt"; done
  # Deleted files and a deleted folder tree: their records are no longer in use.
  mkdir -p "$m/gone/sub"
  for i in 1 2 3; do text 2000 "del$i" >"$m/gone/sub/deleted$i.txt"; done
  text 50 del >"$m/deleted-resident.txt"
  rm -r "$m/gone" "$m/deleted-resident.txt"
  unmountimg
  finish basic
}

# ---------------------------------------------------------------------------
# rec4k: 4096-byte sectors, so mkntfs makes 4096-byte records (it never makes a
# record smaller than a sector); 4096-byte clusters.
make_rec4k() {
  local img; img=$(mkimage rec4k 8 zv-rec4k -s 4096)
  mountimg "$img"
  local m=$mnt
  mkdir -p "$m/dir/sub"
  text 3000 r4 >"$m/dir/resident3000.txt"
  text 30000 r4b >"$m/dir/sub/nonresident.bin"
  text 100 r4c >"$m/日本語.txt"
  text 100 r4d >"$m/dir/sub/nonresident.bin:stream"
  ln "$m/日本語.txt" "$m/dir/link.txt"
  for i in $(seq -w 1 150); do printf '%s' "$i" >"$m/dir/file-$i.txt"; done
  truncate -s 1M "$m/sparse.bin"
  text 10 gone >"$m/deleted.txt"
  rm "$m/deleted.txt"
  unmountimg
  finish rec4k
}

# ---------------------------------------------------------------------------
# attrlist: 512-byte clusters, 1024-byte records. Files whose attributes spill
# into extension records through an $ATTRIBUTE_LIST.
make_attrlist() {
  local img; img=$(mkimage attrlist 8 zv-attrlist -c 512)
  mountimg "$img"
  local m=$mnt
  # 400 hard links of one file: 400 $FILE_NAME attributes over many extension
  # records and an attribute list too large to stay resident.
  mkdir -p "$m/links"
  text 100 many >"$m/links/target.txt"
  for i in $(seq -w 1 400); do ln "$m/links/target.txt" "$m/links/link-$i.txt"; done
  # 200 named streams of one file.
  mkdir "$m/streams"
  text 100 host >"$m/streams/host.txt"
  for i in $(seq -w 1 200); do text 20 "s$i" >"$m/streams/host.txt:stream$i"; done
  # A file of about 450 two-cluster fragments: its $DATA run list needs several
  # extension records (some holes stay free for the new extension records).
  mkdir -p "$m/frag"
  holes "$img" frag 1200 1024
  slowtext $((450 * 1024)) big "$m/frag/fragmented.bin"
  unholes frag
  unmountimg
  finish attrlist
}

# ---------------------------------------------------------------------------
# fragmented-mft: 512-byte clusters, 1024-byte records. The free space is cut
# into 1500 holes of two clusters (one record each), then new files are made
# until no record is left: the freed records are used first, then $MFT grows
# into the holes, so its run list grows past what record 0 holds and $MFT gets
# a (non-resident) attribute list with $DATA extents in extension records.
# Records whose two clusters lie in different runs are common here. The folder
# of the new files gets its index blocks before the holes are made (2000 hard
# links, then removed): an index block needs 8 clusters in a row.
make_fragmented_mft() {
  local img; img=$(mkimage fragmented-mft 16 zv-fragmft -c 512 -z 1)
  mountimg "$img"
  local m=$mnt j
  mkdir "$m/new"
  : >"$m/new/target"
  for ((j = 0; j < 2000; j++)); do ln "$m/new/target" "$m/new/link-$j"; done
  rm "$m"/new/link-*
  holes "$img" . 3000 1024
  for ((j = 0; j < 3000; j++)); do { : >"$m/new/file-$j"; } 2>/dev/null || break; done
  unmountimg
  finish fragmented-mft
}

# ---------------------------------------------------------------------------
# deleted: records not in use that still hold their names. Two folder trees are
# deleted and the volume remounted, so that ntfs-3g hands out the lowest free
# records again: the folders' own records go to a new file and a new folder, and
# the files below them lose their parent (fls puts them in $OrphanFiles). A third
# tree is deleted while its records stay free (its files keep their folder: the
# folder's sequence number is one past the one they name), and a file is deleted
# from a folder that stays.
make_deleted() {
  local img; img=$(mkimage deleted 4 zv-deleted)
  mountimg "$img"
  local m=$mnt
  mkdir "$m/reused-by-file" "$m/reused-by-dir"
  text 100 c1 >"$m/reused-by-file/c1.txt"
  text 100 d1 >"$m/reused-by-dir/d1.txt"
  mkdir "$m/reused-by-dir/sub"
  text 9000 e1 >"$m/reused-by-dir/sub/e1.txt"
  mkdir -p "$m/kept/freed/inner"
  text 100 a >"$m/kept/freed/a.txt"
  text 20000 b >"$m/kept/freed/inner/b.txt"
  text 30 s >"$m/kept/freed/inner/b.txt:stream"
  text 5000 live >"$m/kept/gone-from-live.txt"
  text 10 x >"$m/kept/twonames.txt"
  ln "$m/kept/twonames.txt" "$m/secondname.txt"
  rm -r "$m/reused-by-file" "$m/reused-by-dir"
  unmountimg
  mountimg "$img"
  text 10 new >"$m/newcomer.txt"
  mkdir "$m/newdir"
  rm "$m/kept/gone-from-live.txt"
  rm -r "$m/kept/freed"
  unmountimg
  finish deleted
}

for n in "${names[@]}"; do
  case $n in
    basic) make_basic ;;
    rec4k) make_rec4k ;;
    attrlist) make_attrlist ;;
    fragmented-mft) make_fragmented_mft ;;
    deleted) make_deleted ;;
    *) echo "make-fixtures: unknown image $n" >&2; exit 2 ;;
  esac
done
