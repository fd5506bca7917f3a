# Sourced by the test runners that need a display: starts a virtual X server of its own
# (never the user's display, never another test's) and exports DISPLAY for it.
#
#   . tests/support/private-display.sh
#   start_private_display WORKDIR [SCREEN]   # sets DISPLAY and xvfb_pid, or fails
#   stop_private_display
#
# Xvfb picks a free display number itself and writes it, with a newline, to the given
# descriptor once it is ready: here a file in WORKDIR, read once the line is whole. (A
# pipe read with a time limit can lose the line: a limit that strikes between its two
# bytes leaves the number in the cut read and an empty line in the next.) A busy machine
# may take a while: it waits as long as the server lives, up to two minutes. A server
# that dies before it is ready is started again, up to three times in all.
#
# The server never resets when its last client goes (-noreset). Without it, now and then a
# program's first X call waited for ever: the server had taken the connection and never
# served it, mostly just after the program before had gone.

xvfb_pid=

start_private_display() {
  local dir=$1 screen=${2:-1280x1024x24} display= attempt _
  # A server that dies before it is ready is started again: servers started at the same
  # moment now and then fail to compile their keymap ("XKB: Failed to compile keymap").
  for attempt in 1 2 3; do
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 1200); do
      if [ -s "$dir/display" ] && [ -z "$(tail -c 1 "$dir/display")" ]; then
        display=$(head -n 1 "$dir/display")
        break
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$display" ] && break
    stop_private_display
    [ "$attempt" -lt 3 ] && sleep "0.$((RANDOM % 9 + 1))"
  done
  if [ -z "$display" ]; then
    echo "the virtual X server did not start:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$display"
  unset WAYLAND_DISPLAY
}

stop_private_display() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
}
