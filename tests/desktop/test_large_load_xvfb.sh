#!/usr/bin/env bash
# The real program under Xvfb on a volume of 3 million records (bench's
# generator): once the load has ended, the list must show its rows and the status
# line its count without any resize or input. A long first rebuild of the list
# once swallowed the window's update request, and the window never repainted.
# The program runs on two CPUs, as on CI: there a rebuild of 3M records is long
# enough to show the fault on every run (on more cores it takes ~5M), while 2M
# showed it on one run in four on one CPU.
# The volume is made for each run and removed afterwards (about 3 s; it holds
# 3.5 GB of metadata, too much to keep in every build folder).
# Before that, the window manager's close during the load must stop the load and
# end the program, which stores the window's places; the close used to be dropped
# while the loading dialog was up, and the program never ended. Every read of the
# volume is slowed there (FAILREAD, the sweep's read-fault library), so the load
# lasts minutes whatever the machine and the close always comes during it.
#   test_large_load_xvfb.sh ZORVIK GENVOLUME TMPDIR [WM_CLOSE [FAILREAD]]
# WM_CLOSE (zv_wm_close) sends a window manager's close; without it and FAILREAD
# that part is left out.
# Exits 77 (skipped) with the reason when a tool or the disk space is missing.
set -euo pipefail
zorvik=$1
genvolume=$2
tmp=$3/large-load-xvfb
wmclose=${4:-}
failread=${5:-}
records=3000000
for tool in Xvfb xdotool import convert taskset; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
rm -rf "$tmp"; mkdir -p "$tmp/q"
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -gt $((6 * 1024 * 1024)) ] || { echo "SKIP: less than 6 GiB free in $tmp"; exit 77; }

source "$(dirname "$0")/xvfb_session.sh"
start_xvfb
trap 'kill "${pid:-}" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$tmp"' EXIT

# The first two CPUs this test may use.
cpus=()
IFS=, read -ra parts < <(taskset -cp $$ | sed 's/.*: //')
for part in "${parts[@]}"; do
  if [[ $part == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do cpus+=("$c"); done
  else
    cpus+=("$part")
  fi
done
pin=$(IFS=,; echo "${cpus[*]:0:2}")

nice "$genvolume" --records "$records" --out "$tmp/large.img" --threads 2 >/dev/null ||
  fail "the volume could not be made"

if [ -n "$wmclose" ] && [ -n "$failread" ]; then
  LD_PRELOAD=$failread ZV_FAILREAD_FILE="$tmp/large.img" ZV_FAILREAD_DELAY_MS=200 \
    ZORVIK_DEBUG_LOG="$tmp/close.log" "$zorvik" -Q"$tmp/q" "$tmp/large.img" 2>/dev/null &
  pid=$!
  window "^MFT読み込み中$" >/dev/null || fail "no loading dialog"
  main=$(window "^Zorvik ファイル一覧") || fail "no window during the load"
  "$wmclose" "$main"
  closed=$SECONDS
  exited() { ! kill -0 "$pid" 2>/dev/null; }
  wait_for 10 exited || fail "the close during the load did not end the program"
  status=0; wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "close during the load: exit status $status"
  grep -q "stop requested" "$tmp/close.log" || fail "the close came after the load, or did not stop it"
  grep -Eq '^rcFrame=[0-9-]+,[0-9-]+,[0-9]+,[0-9]+$' "$tmp"/q/*-zvFSProf.ini || fail "rcFrame not stored"
  echo "the close during the load ended the program $((SECONDS - closed)) s later"
  rm -rf "$tmp/q"; mkdir -p "$tmp/q"
fi

started=$SECONDS
taskset -c "$pin" "$zorvik" -Q"$tmp/q" "$tmp/large.img" 2>"$tmp/stderr.txt" &
pid=$!
main=$(window "^Zorvik ファイル一覧 \(.*/large\.img\)$") || fail "the window did not open on the volume"
wait_for 60 hidden "^MFT読み込み中$" || fail "the load did not end"
eval "$(xdotool getwindowgeometry --shell "$main")"
# The list's rows, below the header and above the status line and the buttons.
rows_drawn() { [ "$(ink "$main" 20 80 $((WIDTH - 60)) $((HEIGHT - 200)))" != 0 ]; }
wait_for 20 rows_drawn || fail "the list shows no rows $((SECONDS - started)) s after the start"
# The status line (the row count) between the list and the buttons.
count_drawn() { [ "$(ink "$main" 10 $((HEIGHT - 58)) $((WIDTH - 20)) 20)" != 0 ]; }
wait_for 5 count_drawn || fail "the status line shows no count"
echo "rows drawn $((SECONDS - started)) s after the start"
keys "$main" ctrl+q
status=0; wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status"
echo "PASS"
