#!/usr/bin/env bash
# Runs one test program in a sandbox of its own: a temporary HOME (so ~/.ssh/known_hosts and the
# configuration folder are private), no inherited agent, and a private D-Bus session whose Secret
# Service is a fresh, unlocked gnome-keyring. The sandbox goes when the program ends, whatever its
# result, so the D-Bus session is run as a child here, never exec'd (that would drop the trap).
set -euo pipefail
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/bm-test.XXXXXX")
# gnome-keyring-daemon forks away from the D-Bus session and may still be writing its keyrings when
# the session ends: stop every process that carries this sandbox in its environment, then remove the
# folder (again for a moment, should one of them still be flushing).
cleanup() {
  local p v
  for p in /proc/[0-9]*; do
    [[ ${p#/proc/} == "$$" ]] && continue
    while IFS= read -r -d '' v; do
      if [[ $v == "BM_TEST_SANDBOX=$sandbox" ]]; then kill "${p#/proc/}" 2>/dev/null || true; break; fi
    done 2>/dev/null <"$p/environ" || true
  done
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$sandbox" 2>/dev/null && return 0
    sleep 0.2
  done
  rm -rf "$sandbox"
}
trap cleanup EXIT
mkdir -p "$sandbox/home" "$sandbox/run"
chmod 700 "$sandbox/run"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run" BM_TEST_SANDBOX="$sandbox"
unset XDG_CONFIG_HOME SSH_AUTH_SOCK SSH_AGENT_PID DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- sh -c '
  printf "test-keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@" || status=$?
exit "$status"
