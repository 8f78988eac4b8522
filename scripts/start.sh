#!/usr/bin/env bash
# Fresh Debian 12: install what is needed, build, start the app.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
if [[ -f "$here/src/desktop/CMakeLists.txt" ]]; then
  "$here/scripts/build.sh"
  exec "$here/build/brackmoor" "$@"
fi
# Until the desktop shell is built, the backend runs headless: one JSON command per input line.
"$here/scripts/build.sh" -DBRACKMOOR_TESTS=ON
exec "$here/build/tests/brackmoor-cli"
