#!/usr/bin/env bash
# Runs one test program in a sandbox of its own: a temporary HOME (so ~/.ssh/known_hosts and the
# configuration folder are private), a temporary TMPDIR (every folder the test makes lands inside the
# sandbox), no inherited agent, and a private D-Bus session whose Secret Service is a fresh, unlocked
# gnome-keyring. The sandbox goes when the program ends, whatever its result, so the D-Bus session is
# run as a child here, never exec'd (that would drop the trap).
#
#   run_isolated.sh [--tree=TAG] [--light] PROGRAM ARGS...
# --tree names the build tree the sandbox belongs to (tests/remove_stale.sh removes only that tree's
# sandboxes); --light leaves out the D-Bus session and keyring (tests that need neither).
#
# A test that outlives its time is killed by ctest with SIGKILL, which no trap sees: the program under
# test dies with this script (a parent-death signal down the chain), and the sandbox, whose name
# carries this script's process id, is then stale and removed with whatever still runs from it by
# tests/remove_stale.sh (ctest's clean-up step).
set -euo pipefail
tree=manual light=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --tree=*) tree=${1#--tree=}; shift ;;
    --light) light=1; shift ;;
    *) break ;;
  esac
done
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/bm-test.$tree.$$.XXXXXX")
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
# sshd's session processes (running as the test user) read and list the test's folders under tmp, as
# they would under /tmp; HOME and the runtime folder stay private.
chmod 755 "$sandbox"
mkdir -p "$sandbox/home" "$sandbox/run" "$sandbox/tmp"
chmod 700 "$sandbox/home" "$sandbox/run"
chmod 1777 "$sandbox/tmp"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run" TMPDIR="$sandbox/tmp" BM_TEST_SANDBOX="$sandbox"
unset XDG_CONFIG_HOME SSH_AUTH_SOCK SSH_AGENT_PID DBUS_SESSION_BUS_ADDRESS
status=0
if [[ $light == 1 ]]; then
  setpriv --pdeathsig KILL -- "$@" || status=$?
else
  # The session bus listens inside the sandbox (the stock configuration puts its socket in /tmp,
  # where a bus killed with its test would leave it).
  sed "s#<listen>unix:tmpdir=/tmp</listen>#<listen>unix:dir=$sandbox/run</listen>#" \
    /usr/share/dbus-1/session.conf >"$sandbox/bus.conf"
  setpriv --pdeathsig KILL -- dbus-run-session --config-file="$sandbox/bus.conf" -- sh -c '
    printf "test-keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    exec setpriv --pdeathsig KILL -- "$@"' sh "$@" || status=$?
fi
exit "$status"
