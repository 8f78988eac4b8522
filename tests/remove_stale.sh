#!/usr/bin/env bash
# Removes what killed test runs of one build tree left behind: each sandbox of tests/run_isolated.sh
# whose owner (the process id in its name, bm-test.TREE.PID.XXXXXX) is gone, after stopping every
# process still running from it (sshd, ssh-agent, the D-Bus session, gnome-keyring, an app: each
# carries the sandbox in its environment or on its command line). A sandbox whose owner still runs
# belongs to a test running now and is left alone, and so is every other build tree's.
#   remove_stale.sh TREE
set -uo pipefail
tree=${1:?build tree tag}
[[ $tree =~ ^[A-Za-z0-9_-]+$ ]] || { echo "bad tree tag: $tree" >&2; exit 2; }
shopt -s nullglob
stale=()
for dir in "${TMPDIR:-/tmp}"/bm-test."$tree".*; do
  [[ -d $dir && ! -L $dir ]] || continue
  owner=${dir#*/bm-test."$tree".}
  owner=${owner%%.*}
  [[ $owner =~ ^[0-9]+$ ]] || continue
  kill -0 "$owner" 2>/dev/null && continue
  stale+=("$dir")
done
[[ ${#stale[@]} -eq 0 ]] && exit 0
# Stops (SIGKILL: nothing of a dead test is worth flushing) every process carrying a stale sandbox
# in its environment, or naming it on its command line (sshd starts its children with an
# environment of its own, so a listener is known by its configuration's path).
stop_processes() {
  local p v s cmd carries
  for p in /proc/[0-9]*; do
    [[ ${p#/proc/} == "$$" ]] && continue
    cmd=$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)
    for s in "${stale[@]}"; do
      carries=0
      [[ $cmd == *"$s/"* ]] && carries=1
      if ((!carries)); then
        while IFS= read -r -d '' v; do
          if [[ $v == "BM_TEST_SANDBOX=$s" ]]; then carries=1; break; fi
        done 2>/dev/null <"$p/environ"
      fi
      if ((carries)); then
        echo "stopping ${p#/proc/} (${cmd:0:100})"
        kill -KILL "${p#/proc/}" 2>/dev/null
        [[ $cmd =~ ^([^ ]*/)?Xvfb\ :([0-9]+)\  ]] && x_servers+=("${BASH_REMATCH[2]}:${p#/proc/}")
        break
      fi
    done
  done
}
# An X server ends by removing its lock and socket from /tmp (always /tmp, whatever TMPDIR says);
# killed, it leaves them: those of a server stopped here go too, each only while its lock names it.
x_servers=()
stop_processes
sleep 0.2
stop_processes >/dev/null  # what forked while the first pass ran
for x in "${x_servers[@]}"; do
  display=${x%%:*} pid=${x#*:}
  lock=/tmp/.X$display-lock
  if [[ -f $lock && $(tr -d ' \n' <"$lock") == "$pid" ]]; then
    echo "removing $lock"
    rm -f "$lock" "/tmp/.X11-unix/X$display"
  fi
done
for s in "${stale[@]}"; do
  echo "removing $s"
  rm -rf "$s"
done
exit 0
