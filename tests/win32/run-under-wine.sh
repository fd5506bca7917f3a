#!/usr/bin/env bash
# Runs a Windows program under wine in a fresh prefix of its own and answers with the
# program's exit code. The prefix (and the wine server that serves it, with every process
# still running in it) is removed afterwards, so runs never share state with each other or
# with any other wine user of the machine.
#
# Top-level windows need a display driver: wine's null driver refuses them, so the run gets
# a private virtual X server of its own (never the user's display).
#   run-under-wine.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail

prefix=$(mktemp -d "${TMPDIR:-/tmp}/lumorel-wine.XXXXXX")
xvfb_pid=
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$prefix"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the given descriptor.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 1 100); do
  if read -r -t 0.1 display <&"$display_fd" && [ -n "$display" ]; then break; fi
done
exec {display_fd}<&-
if [ -z "$display" ]; then echo "run-under-wine: the virtual X server did not start" >&2; exit 1; fi

export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine: the prefix would otherwise offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

set +e
wine "$@"
rc=$?
set -e
exit "$rc"
