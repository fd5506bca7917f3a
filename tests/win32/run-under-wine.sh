#!/usr/bin/env bash
# Runs a Windows program under wine in a fresh prefix of its own, without a display, and
# answers with the program's exit code. The prefix (and the wine server that serves it,
# with every process still running in it) is removed afterwards, so runs never share
# state with each other or with any other wine user of the machine.
#   run-under-wine.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail

prefix=$(mktemp -d "${TMPDIR:-/tmp}/lumorel-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine: the prefix would otherwise offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Wine's null display driver: windows can be created, found, shown and hidden with no
# display at all (without it, creating a window fails).
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null

set +e
wine "$@"
rc=$?
set -e
exit "$rc"
