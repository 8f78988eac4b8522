#!/usr/bin/env bash
# Runs one benchmark in a sandbox of its own, as the tests run (tests/run_isolated.sh), then removes
# the build tree's test account that its sshd made, as ctest's clean-up step does after a test run.
# One at a time per build tree, and not beside a ctest run of it: they all log in as that account.
#   bench/run.sh [--build=DIR] PROGRAM ARGS...      (DIR: the build tree, build/ by default)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
if [[ ${1:-} == --build=* ]]; then
  build=$(cd "${1#--build=}" && pwd) || exit 2
  shift
fi
# The account's name as tests/CMakeLists.txt makes it: the build tree's path hashed.
user=bmt$(printf %s "$build" | md5sum | cut -c1-8)
status=0
"$here/tests/run_isolated.sh" "$@" || status=$?
if getent passwd "$user" >/dev/null; then
  pkill -KILL -u "$user" || true
  userdel -f -r "$user" 2>/dev/null || true
fi
rm -f "$build/test-user.lock"
exit "$status"
