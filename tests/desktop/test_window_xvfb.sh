#!/usr/bin/env bash
# The real program under Xvfb: opens the options and the version dialog from the
# main window with the keyboard, closes the window, and checks the profile it
# wrote and its exit status; then a fatal signal and an exception, each of which
# must end the program with 1 without writing the settings.
#   test_window_xvfb.sh ZORVIK TMPDIR
set -euo pipefail
zorvik=$1
tmp=$2/window-xvfb
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
  echo "SKIP: xvfb-run or xdotool missing"; exit 0
fi
if [ -z "${ZV_INSIDE_XVFB:-}" ]; then
  export ZV_INSIDE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
unset QT_QPA_PLATFORM
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; kill "${pid:-0}" 2>/dev/null; exit 1; }

# Waits for a visible window whose title matches $1; prints its id.
window() {
  local id
  for _ in $(seq 1 200); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Waits until no visible window matches $1.
gone() {
  for _ in $(seq 1 200); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
keys() { xdotool windowfocus --sync "$1" 2>/dev/null || true; sleep 0.3; shift; xdotool key --delay 150 "$@"; }

rm -rf "$tmp"; mkdir -p "$tmp"
"$zorvik" -Q"$tmp" &
pid=$!
main=$(window "^Zorvik ファイル一覧$") || fail "no main window"
drv=$(window "^検索対象ドライブ一覧$") || fail "no drive list at start"
keys "$drv" Escape                                   # nothing named, nothing chosen
gone "^検索対象ドライブ一覧$" || fail "drive list stays"
keys "$main" Tab space                               # from ドライブ一覧 to オプション
opt=$(window "^オプション$") || fail "no options dialog"
keys "$opt" space Return                             # first box on, OK
gone "^オプション$" || fail "options dialog stays"
keys "$main" Tab space                               # Ver
ver=$(window "^バージョン情報$") || fail "no version dialog"
keys "$ver" Return                                   # 閉じる
gone "^バージョン情報$" || fail "version dialog stays"
keys "$main" Escape                                  # Esc closes the window
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
profile=$(ls "$tmp"/*-zvFSProf.ini)
grep -qx 'fMFTExcludeSys=1' "$profile" || { cat "$profile"; fail "the options' box did not reach the profile"; }
grep -qx 'iHelpFontHeight=18' "$profile" || fail "help font height not written"
grep -Eq '^rcMFT=[0-9-]+,[0-9-]+,[0-9]+,[0-9]+$' "$profile" || fail "window rectangle not written"
ls "$tmp"/log/ZVFS_$(date +%Y%m%d).log >/dev/null || fail "no dated debug log"

for fault in signal exception; do
  rm -rf "$tmp"; mkdir -p "$tmp"
  ZORVIK_TEST_FAULT=$fault "$zorvik" -Q"$tmp" 2>/dev/null &
  pid=$!
  if [ "$fault" = exception ]; then
    box=$(window "^Zorvik$") || fail "no crash box"
    keys "$box" Return
  fi
  status=0; wait "$pid" || status=$?
  [ "$status" -eq 1 ] || fail "$fault: exit status $status"
  ! grep -q 'iHelpFontHeight' "$tmp"/*-zvFSProf.ini 2>/dev/null || fail "$fault: settings were written"
  if [ "$fault" = signal ]; then ls "$tmp"/log/ZVFS_crash_*.log >/dev/null || fail "no crash report"; fi
done
echo "PASS"
