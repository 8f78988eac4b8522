#!/usr/bin/env bash
# Fresh Debian 12: install what is needed, build, start the app.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
# Always the release updater settings, also over a build folder last configured by scripts/test.sh.
source "$here/config/updater-release.env"
release_updater=(
  -DBRACKMOOR_UPDATE_ENDPOINT="$BRACKMOOR_UPDATE_ENDPOINT"
  -DBRACKMOOR_UPDATE_PUBKEY="$BRACKMOOR_UPDATE_PUBKEY"
  -DBRACKMOOR_UPDATE_CA_FILE="$BRACKMOOR_UPDATE_CA_FILE"
)
"$here/scripts/build.sh" "${release_updater[@]}"
exec "$here/build/brackmoor" "$@"
