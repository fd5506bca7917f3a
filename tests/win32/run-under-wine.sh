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

. "$(dirname "$0")/../support/private-display.sh"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/lumorel-wine.XXXXXX")
# The virtual X server's files, beside the prefix (wine makes the prefix itself, in an
# empty folder).
xfiles=$(mktemp -d "${TMPDIR:-/tmp}/lumorel-wine-x.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  stop_private_display
  rm -rf "$prefix" "$xfiles"
}
trap cleanup EXIT

start_private_display "$xfiles" 1024x768x24 || { echo "run-under-wine: no display" >&2; exit 1; }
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
