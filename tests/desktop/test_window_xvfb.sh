#!/usr/bin/env bash
# The real program under Xvfb, driven with xdotool like a user: opens on a fixture
# volume, types into both search boxes, sorts by a header click (and reverses),
# restricts the list to a directory, opens the drive list, adds an image and loads
# it with "並列読み込み" switched on, stops a slow load, opens the options and the
# version dialog, checks that Esc never ends the program, closes the window with
# Ctrl+Q, and checks the profile it wrote and its exit
# status. The context menu is the one of the user's menu file. Started without a
# drive it opens the drive list. Then a fatal signal and
# an exception, each of which must end the program with 1 without writing the
# settings. A volume that fails next to one that loads leaves the other loaded.
# Every wait polls with a deadline; the list is read back through the
# clipboard (Ctrl+C in the list).
#   test_window_xvfb.sh ZORVIK TMPDIR FIXTURES SLOW_READ_LIB
# Exits 77 (skipped) with the reason when a tool is missing or Xvfb cannot start.
set -euo pipefail
zorvik=$1
tmp=$2/window-xvfb
fixtures=$3
slowlib=$4
for tool in Xvfb xdotool xclip xz; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
rm -rf "$tmp"; mkdir -p "$tmp"

source "$(dirname "$0")/xvfb_session.sh"
start_xvfb

# The list's rows: Alt+D (the directory box), Tab Tab (its clear button, the list),
# Ctrl+A, Ctrl+C, then Alt+F back to the file-name box. Columns: 0 MFT#, 3 the
# directory, 4 the name.
rows() {
  printf '' | xclip -selection clipboard
  keys "$main" alt+d Tab Tab ctrl+a ctrl+c alt+f
  # The copy starts with the column titles.
  { xclip -o -selection clipboard 2>/dev/null || true; } | tail -n +2
}
names() { rows | cut -f5 | tr '\n' ' '; }
names_are() { [ "$(names)" = "$1" ]; }
title_has() { xdotool getwindowname "$main" 2>/dev/null | grep -q -- "$1"; }
# Clicks the middle of the file list's header section of the name column (the
# default widths: 70 40 30 240 340; the header lies 47 px below the window's top).
click_name_header() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove --sync $((X + 11 + 380 + 170)) $((Y + 47)) click 1
}

xz -dc "$fixtures/basic.img.xz" > "$tmp/basic.img"
xz -dc "$fixtures/rec4k.img.xz" > "$tmp/rec4k.img"
cp "$tmp/basic.img" "$tmp/slow.img"
mkdir -p "$tmp/q"

# Opened on a fixture: search, sort, restrict.
LD_PRELOAD=$slowlib ZV_FAILREAD_FILE="$tmp/slow.img" ZV_FAILREAD_DELAY_MS=1000 \
  "$zorvik" -Q"$tmp/q" "$tmp/basic.img" 2>"$tmp/stderr.txt" &
pid=$!
main=$(window "^Zorvik ファイル一覧 \(.*/basic\.img\)$") || fail "the window did not open on basic.img"
keys "$main" alt+f
xdotool type --delay 80 "txt"
keys "$main" alt+d
xdotool type --delay 80 "sizes"
wait_for 30 names_are "empty.txt tiny.txt resident600.txt " || fail "search: rows $(names)"
click_name_header
wait_for 10 names_are "empty.txt resident600.txt tiny.txt " || fail "sort by name: $(names)"
click_name_header
wait_for 10 names_are "tiny.txt resident600.txt empty.txt " || fail "reversed sort: $(names)"
# このdirのみ by its mnemonic, Alt+T (the list's focused row is the first match).
keys "$main" alt+t
wait_for 10 title_has '\\sizes$' || fail "restriction: title $(xdotool getwindowname "$main")"

# The drive list: add rec4k.img, switch 並列読み込み on, reload (basic.img, the last
# load, is checked already).
open_drive_list() {
  keys "$main" alt+l                                   # ドライブ一覧(&L)
  drv=$(window "^検索対象ドライブ一覧$") || fail "no drive list"
}
add_image() {
  keys "$drv" Tab Tab Tab space                        # list, 全部選択, 全部解除, イメージを追加…
  chooser=$(window "^イメージを追加$") || fail "no file chooser"
  keys "$chooser" ctrl+a
  xdotool type --delay 20 "$1"
  keys "$chooser" Return
  gone "^イメージを追加$" || fail "file chooser stays"
  # The chooser is unmapped before the drive list ends its modal loop; focus given to
  # the drive list in between is lost, and its keys would go to the wrong control.
  sleep 1
}
open_drive_list
add_image "$tmp/rec4k.img"
keys "$drv" Tab space Return                           # 並列読み込み on, 再読み込み
gone "^検索対象ドライブ一覧$" || fail "drive list stays"
window "^Zorvik ファイル一覧 \(.*/basic\.img\)\(.*/rec4k\.img\)" >/dev/null ||
  fail "basic.img and rec4k.img not loaded: $(xdotool getwindowname "$main")"

# A slow load, stopped with Esc: nothing stays loaded. Every read of slow.img takes
# a second (adding it reads it too), so its load lasts several seconds.
open_drive_list
add_image "$tmp/slow.img"
keys "$drv" Return
loading=$(window "^MFT読み込み中$") || fail "no loading dialog"
keys "$loading" Escape
gone "^MFT読み込み中$" || fail "the stop did not end the load"
wait_for 10 title_has 'ファイル一覧$' || fail "a volume stayed after the stop: $(xdotool getwindowname "$main")"
keys "$main" Escape                                    # a second Esc right after it

# Options and version by their mnemonics.
keys "$main" alt+o                                     # オプション(&O)
opt=$(window "^オプション$") || fail "no options dialog"
keys "$opt" space Return                               # first box on, OK
gone "^オプション$" || fail "options dialog stays"
keys "$main" alt+v                                     # Ver(&V)
ver=$(window "^バージョン情報$") || fail "no version dialog"
keys "$ver" Return                                     # 閉じる
gone "^バージョン情報$" || fail "version dialog stays"
# Esc never ends the program: in the search box after typing (it clears the box),
# after F1 opened the help, after the context-menu key. Ctrl+Q does.
keys "$main" alt+f
xdotool type --delay 80 "zz"
keys "$main" Escape F1 Escape Menu Escape Escape
sleep 1
kill -0 "$pid" 2>/dev/null || fail "Esc ended the program"
shown "^Zorvik ファイル一覧" || fail "Esc closed the window"
keys "$main" ctrl+q
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
profile=$(ls "$tmp"/q/*-zvFSProf.ini)
for line in 'fMFTExcludeSys=1' 'fDriveParallelLoad=1' 'iHelpFontHeight=18'; do
  grep -qx "$line" "$profile" || { cat "$profile"; fail "$line not in the profile"; }
done
for key in rcMFT rcFrame rcDrive rcLoadingMFT; do
  grep -Eq "^$key=[0-9-]+,[0-9-]+,[0-9]+,[0-9]+$" "$profile" || { cat "$profile"; fail "$key not written"; }
done
ls "$tmp"/q/log/ZVFS_$(date +%Y%m%d).log >/dev/null || fail "no dated debug log"

# The context menu is the user's menu file: its one item, by its key Z, copies the
# focused row's name (the installed menu has no item with that key).
rm -rf "$tmp/q"; mkdir -p "$tmp/q"
printf '[MFTMenu]\nCopyName=名前だけ(&Z)\n' > "$tmp/q/zvFSMenu.ini"
"$zorvik" -Q"$tmp/q" "$tmp/basic.img" 2>/dev/null &
pid=$!
main=$(window "^Zorvik ファイル一覧 \(.*/basic\.img\)$") || fail "menu file: basic.img not loaded"
wait_for 30 eval '[ -n "$(names)" ]' || fail "menu file: no rows"
listed=" $(names)"
printf '' | xclip -selection clipboard
keys "$main" alt+d Tab Tab Menu
clip() { xclip -o -selection clipboard 2>/dev/null || true; }
# Z until the menu has taken it (a Z before the menu is up goes to the list and does nothing).
copied() { xdotool key z; sleep 0.3; [ -n "$(clip)" ]; }
wait_for 10 copied || fail "menu file: nothing copied"
case "$listed" in *" $(clip) "*) ;; *) fail "menu file: copied '$(clip)', not a name of: $listed" ;; esac
keys "$main" ctrl+q
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "menu file: exit status $status"

# Without a drive the drive list opens at start; cancelled, the window stays empty.
rm -rf "$tmp/q"; mkdir -p "$tmp/q"
"$zorvik" -Q"$tmp/q" 2>/dev/null &
pid=$!
drv=$(window "^検索対象ドライブ一覧$") || fail "no drive list at start"
keys "$drv" Escape
gone "^検索対象ドライブ一覧$" || fail "drive list stays"
main=$(window "^Zorvik ファイル一覧$") || fail "no empty window after the drive list"
keys "$main" ctrl+q
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status without a drive"

# One volume that cannot be read costs only itself: its box, then the window holds
# the other one (either order).
head -c 1048576 /dev/zero > "$tmp/zero.img"
for order in "zero.img basic.img" "basic.img zero.img"; do
  rm -rf "$tmp/q"; mkdir -p "$tmp/q"
  (cd "$tmp" && exec "$zorvik" -Q"$tmp/q" $order 2>/dev/null) &
  pid=$!
  box=$(window "^Zorvik$") || fail "$order: no failure box"
  keys "$box" Return
  main=$(window "^Zorvik ファイル一覧 \(.*/basic\.img\)$") || fail "$order: basic.img not loaded"
  keys "$main" ctrl+q
  status=0; wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$order: exit status $status"
done

for fault in signal exception; do
  rm -rf "$tmp/q"; mkdir -p "$tmp/q"
  ZORVIK_TEST_FAULT=$fault "$zorvik" -Q"$tmp/q" 2>/dev/null &
  pid=$!
  if [ "$fault" = exception ]; then
    box=$(window "^Zorvik$") || fail "no crash box"
    keys "$box" Return
  fi
  status=0; wait "$pid" || status=$?
  [ "$status" -eq 1 ] || fail "$fault: exit status $status"
  ! grep -q 'iHelpFontHeight' "$tmp"/q/*-zvFSProf.ini 2>/dev/null || fail "$fault: settings were written"
  if [ "$fault" = signal ]; then ls "$tmp"/q/log/ZVFS_crash_*.log >/dev/null || fail "no crash report"; fi
done
pid=
echo "PASS"
