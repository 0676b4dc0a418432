# Sourced by the Xvfb tests: a display of their own and the helpers that drive
# and watch the program's windows with xdotool. Needs $tmp (an empty folder);
# sets DISPLAY and an EXIT trap that ends $pid (the program) and the server.

# -noreset: by default the server resets when its last client leaves, and a
# program started at that moment (the next run after one that crashed) cannot
# connect and aborts. Xvfb writes its number to fd 3 once it accepts clients.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb=$!
  trap 'kill "${pid:-}" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$tmp/display" ]; then
    echo "SKIP: Xvfb could not start: $(tail -3 "$tmp/xvfb.log" | tr '\n' ' ')"; exit 77
  fi
  export DISPLAY=":$(tr -d '\n' < "$tmp/display")"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  export LC_ALL=C.UTF-8
}

fail() {
  echo "FAIL: $*"
  xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | sed 's/^/  window: /' || true
  exit 1
}
# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
hidden() { ! shown "$1"; }
# Waits for a visible window whose title matches the regular expression $1; prints its id.
window() {
  wait_for 30 shown "$1" || return 1
  xdotool search --onlyvisible --name "$1" | head -1
}
gone() { wait_for 30 hidden "$1"; }
# keys WINDOW KEY...: focuses the window, then presses the keys one after the other.
keys() {
  local w=$1; shift
  xdotool windowfocus --sync "$w" 2>/dev/null || true
  xdotool key --delay 120 "$@"
}
# ink WINDOW X Y W H: the share of dark pixels (text) in that part of the window
# as it is on the screen, 0 to 1: what the program has really drawn there.
ink() {
  import -window "$1" "$tmp/ink.png" 2>/dev/null || { echo 0; return; }
  convert "$tmp/ink.png" -crop "$4x$5+$2+$3" +repage -colorspace Gray -threshold 50% -format '%[fx:1-mean]' info:
}
