#!/usr/bin/env bash
# Writes what a zorvik binary makes of a set of volume images into OUTDIR, one
# file per run, so that two builds can be compared byte for byte:
#   tools/capture-outputs.sh ZORVIK OUTDIR IMAGE...
#   diff -r OUTDIR-before OUTDIR-after
# Per image: the -R2 catalogue dump, the batch run's trace and result files for a
# few record numbers, and --list in every format, sorted by every column that
# --help lists (both directions) and with the filters. Standard output, standard
# error and the exit status of every run are kept too. Runs use TZ=UTC and -DA
# (the hex dumps otherwise show memory addresses, which differ from run to run).
set -uo pipefail
[ $# -ge 3 ] || { echo "usage: $0 ZORVIK OUTDIR IMAGE..." >&2; exit 2; }
zorvik=$(realpath "$1")
out=$2
shift 2
mkdir -p "$out"
out=$(realpath "$out")
export TZ=UTC LC_ALL=C.UTF-8
unset ZORVIK_DEBUG_LOG
records="0 1 3 5 6 11 16 24 30 40 64 100 200 350"
# The list's columns as the binary's --help numbers them ("    12 注  note, mark").
columns=$("$zorvik" --help | sed -n '/^  Columns/,/^$/p' | grep -cE '^ +[0-9]+ ')
[ "$columns" -gt 0 ] || { echo "$0: $zorvik --help names no columns" >&2; exit 2; }

# run NAME ARGS...: runs zorvik in an empty folder, keeps stdout, stderr, status
# and every file the run wrote there as NAME.*
run() {
  local name=$1
  shift
  local tmp
  tmp=$(mktemp -d)
  (cd "$tmp" && "$zorvik" "$@" >"$out/$name.stdout" 2>"$out/$name.stderr"; echo $? >"$out/$name.status")
  for f in "$tmp"/*; do
    [ -e "$f" ] && mv "$f" "$out/$name.$(basename "$f")"
  done
  rmdir "$tmp"
  # Which progress rows of a load a tick catches depends on timing: they are kept
  # apart (*.stderr-timing, left out of comparisons); the rest of standard error
  # (messages, the end rows) is compared.
  if grep -qE '  (load MFT|analyze MFT) ' "$out/$name.stderr" </dev/null; then
    mv "$out/$name.stderr" "$out/$name.stderr-timing"
    grep -vE '  (load MFT|analyze MFT) ' "$out/$name.stderr-timing" >"$out/$name.stderr" || true
  fi
}

for img in "$@"; do
  img=$(realpath "$img")
  b=$(basename "$img")
  run "$b.R2" --list -R2 "$img"
  for r in $records; do
    run "$b.M$r" -M"$r" -Strace.txt -R -DA "$img"
  done
  run "$b.M5.noR" -M5 -Strace.txt -DA "$img"
  run "$b.M0.DM" -M0 -Strace.txt -R -DA -DM -DC "$img"
  for fmt in tsv csv json; do
    run "$b.list.$fmt" --list --format "$fmt" "$img"
  done
  for c in $(seq 0 $((columns - 1))); do
    run "$b.sort$c" --list --sort "$c" "$img"
    run "$b.sort$c.asc" --list --sort "$c" --asc --format csv "$img"
    run "$b.sort$c.desc.resort" --list --sort "$c" --desc --resort "$img"
  done
  run "$b.sort-header" --list --sort ファイルサイズ --format json "$img"
  run "$b.filters1" --list --exclude-sys --exclude-streams --files-only --sort 2 "$img"
  run "$b.filters2" --list --no-exclude-sys-streams --dirs-only --sort 1 --desc "$img"
  run "$b.name" --list --name "a" --dir "\\" --sort 0 "$img"
  run "$b.indir" --list --in-dir / --format csv "$img"
done
# Several volumes in one list. Which rows a tick catches while one volume waits
# for the other depends on timing: their standard error is kept apart whole.
if [ $# -ge 2 ]; then
  run "multi.sort3" --list --sort 3 "$(realpath "$1")" "$(realpath "$2")"
  run "multi.R2" --list -R2 "$(realpath "$1")" "$(realpath "$2")"
  for f in "$out"/multi.*.stderr; do mv -f "$f" "$f-timing"; done
fi
# Command-line errors.
run "err.nodrive" --list
run "err.sort" --list --sort 99 "$(realpath "$1")"
