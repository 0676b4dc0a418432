#!/bin/bash
# Makes a large NTFS volume for the benchmarks with the real tools: mkntfs
# formats a sparse image, ntfs-3g mounts it over FUSE and FILES files are made
# in a tree of directories of about 1000 entries (names mixed English,
# Japanese, accented Latin and Cyrillic; a tenth empty, most with a few hundred
# bytes of text, one in 20 with 4..64 KiB; one in 300 with a second name, one
# in 40 with a named stream). Its record layout is the one ntfs-3g writes,
# which differs from bench/genvolume's.
#
# Usage (as root, with ntfs-3g and python3):
#   tools/make-bench-volume.sh FILES OUT.img [SEED]
# The image is made as OUT.img.tmp and renamed when complete. 1 000 000 files
# take about half an hour (ntfs-3g is single-threaded).
set -euo pipefail

files=${1:?usage: make-bench-volume.sh FILES OUT.img [SEED]}
out=${2:?usage: make-bench-volume.sh FILES OUT.img [SEED]}
seed=${3:-1}
for tool in mkntfs ntfs-3g python3; do
  command -v "$tool" >/dev/null || { echo "make-bench-volume: $tool is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "make-bench-volume: run as root (FUSE mount)" >&2; exit 1; }

tmp=$out.tmp
mnt=$(mktemp -d /tmp/zv-benchvol.XXXXXX)
cleanup() {
  if mountpoint -q "$mnt"; then
    local try
    for try in $(seq 30); do umount "$mnt" 2>/dev/null && break; sleep 1; done
  fi
  rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT

# Room for the data (about 3 KiB a file on average) and the MFT (1 KiB a record)
# with a margin; the image is sparse, so only what is written takes space.
size_mib=$(( (files * 8 / 1024) + 1024 ))
rm -f "$tmp"
truncate -s "${size_mib}M" "$tmp"
mkntfs -F -f -q -L ZorvikBench3g "$tmp" >/dev/null 2>&1
ntfs-3g -o streams_interface=windows,big_writes "$tmp" "$mnt"

python3 - "$mnt" "$files" "$seed" <<'EOF'
import os, random, sys
root, total, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
words = ("alpha bravo report budget photo music invoice draft notes backup system project "
         "letter summary archive config module sample video image table chart").split()
other = ["写真", "報告書", "議事録", "データ", "café", "résumé", "naïve", "Ångström",
         "отчёт", "данные", "Übersicht", "señal"]
def name(i):
    w = rng.choice(words) if rng.random() < 0.8 else rng.choice(other)
    ext = rng.choice([".txt", ".doc", ".jpg", ".dat", ".log", ""])
    return f"{w}_{i}{ext}"
made = 0
dirs = [root]
per_dir = 1000
text = b"the quick brown fox jumps over the lazy dog 0123456789\n"
links = []
d = 0
while made < total:
    parent = dirs[d // 30] if d >= 30 else root
    path = os.path.join(parent, f"dir_{d}_{rng.choice(words)}")
    os.mkdir(path)
    dirs.append(path)
    made += 1
    d += 1
    for j in range(min(per_dir, total - made)):
        p = os.path.join(path, name(made))
        r = rng.random()
        with open(p, "wb") as f:
            if r < 0.1:
                pass
            elif r < 0.95:
                f.write(text * rng.randint(1, 8))
            else:
                f.write(os.urandom(rng.randint(4096, 65536)))
        if rng.random() < 1 / 40:
            with open(p + ":Zone.Identifier", "wb") as f:
                f.write(b"[ZoneTransfer]\r\nZoneId=3\r\n")
        if rng.random() < 1 / 300:
            links.append(p)
        made += 1
    if d % 100 == 0:
        print(f"make-bench-volume: {made} of {total}", file=sys.stderr, flush=True)
for k, p in enumerate(links):
    os.link(p, os.path.join(dirs[(k * 7) % len(dirs)], f"link_{k}_{os.path.basename(p)}"))
EOF
sync
umount "$mnt"
mv "$tmp" "$out"
echo "make-bench-volume: $out ($files files)"
