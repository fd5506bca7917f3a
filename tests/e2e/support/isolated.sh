#!/usr/bin/env bash
# Runs one end-to-end test of the program on a virtual X display of its own and, where the
# system allows it, in a network namespace of its own (loopback only). The program's
# instance guard is an abstract Unix socket, which a network namespace keeps to itself,
# and each test has its own home and secret store: tests run so can run side by side.
# Where no namespace can be made, the tests take turns on LOCKFILE instead, as two
# programs under test would otherwise meet through the guard.
#   isolated.sh LOCKFILE COMMAND [ARGUMENTS...]
set -euo pipefail

lock=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${LUMOREL_E2E_NETNS:-}" ] && unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare -n env LUMOREL_E2E_NETNS=1 bash "$here/isolated.sh" "$lock" "$@"
fi
[ -n "${LUMOREL_E2E_NETNS:-}" ] && ip link set lo up

. "$here/../../support/private-display.sh"
xfiles=$(mktemp -d "${TMPDIR:-/tmp}/lumorel-e2e-x.XXXXXX")
cleanup() {
  stop_private_display
  rm -rf "$xfiles"
}
trap cleanup EXIT
start_private_display "$xfiles" || exit 1
# Where a test that finds the program stuck looks for the display server's side.
export LUMOREL_E2E_XVFB_PID=$xvfb_pid LUMOREL_E2E_XVFB_LOG=$xfiles/xvfb.log

set +e
if [ -n "${LUMOREL_E2E_NETNS:-}" ]; then
  "$@"
else
  flock "$lock" "$@"
fi
rc=$?
set -e
exit "$rc"
