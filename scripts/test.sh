#!/usr/bin/env bash
# Fresh Debian 12: install what is needed, build, run every test (backend under ctest, the libFuzzer
# targets for FUZZ_SECONDS each, page under node --test).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
"$here/scripts/build.sh" -DBRACKMOOR_TESTS=ON
status=0
(cd "$here/build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
"$here/scripts/fuzz.sh" || status=1
(cd "$here/ui" && npm test --silent) || status=1
exit $status
