#!/usr/bin/env bash
# Fresh Debian 12: install what is needed, build, run every test (backend under ctest, the libFuzzer
# targets for FUZZ_SECONDS each, page under node --test).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"

# The test build's updater talks to a loopback server with a key pair and certificate of its own,
# made once here (the end-to-end tests sign with updater-test/test.key and serve with cert.pem and
# key.pem on the endpoint's port). Release values never reach this build, nor these values a release
# build. The port follows from the build tree's path, so test runs of two clones on one machine do not
# meet on it (20000-31999: below the ports the system hands out on its own).
updater_test="$here/build/updater-test"
updater_port=$((20000 + $(printf '%s' "$here/build" | cksum | cut -d' ' -f1) % 12000))
mkdir -p "$updater_test"
if [[ ! -f $updater_test/test.key ]]; then
  minisign -G -W -f -p "$updater_test/test.pub" -s "$updater_test/test.key" >/dev/null
fi
if [[ ! -f $updater_test/cert.pem ]]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$updater_test/key.pem" -out "$updater_test/cert.pem" 2>/dev/null
fi
updater_options=(
  -DBRACKMOOR_UPDATE_ENDPOINT="https://127.0.0.1:$updater_port/updates/stable/latest.json"
  -DBRACKMOOR_UPDATE_PUBKEY="$(base64 -w0 "$updater_test/test.pub")"
  -DBRACKMOOR_UPDATE_CA_FILE="$updater_test/cert.pem"
)
"$here/scripts/build.sh" -DBRACKMOOR_TESTS=ON "${updater_options[@]}"
status=0
(cd "$here/build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
# The unit and integration tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (the asan preset of CMakePresets.json; the page's suites need no second run).
(
  cd "$here"
  cmake --preset asan "${updater_options[@]}" >/dev/null
  cmake --build --preset asan -j"$(nproc)"
  # The preset turns leak reports on (with tests/sanitizers/lsan.supp for third-party libraries):
  # every finding of either sanitizer, a leak at exit too, fails its test.
  ctest --preset asan -j"$(nproc)" --timeout 900
) || status=1
"$here/scripts/fuzz.sh" || status=1
(cd "$here/ui" && npm test --silent) || status=1
exit $status
