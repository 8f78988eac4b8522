#!/usr/bin/env bash
# Runs one test program in a sandbox of its own: a temporary HOME (so ~/.ssh/known_hosts and the
# configuration folder are private), no inherited agent, and a private D-Bus session whose Secret
# Service is a fresh, unlocked gnome-keyring. The sandbox goes when the program ends, whatever its
# result, so the D-Bus session is run as a child here, never exec'd (that would drop the trap).
set -euo pipefail
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/bm-test.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/run"
chmod 700 "$sandbox/run"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run" BM_TEST_SANDBOX="$sandbox"
unset XDG_CONFIG_HOME SSH_AUTH_SOCK SSH_AGENT_PID DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- sh -c '
  printf "test-keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@" || status=$?
exit "$status"
