#!/usr/bin/env bash
# Configures and builds everything into build/ (the page first: the binary embeds it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_type=${BUILD_TYPE:-RelWithDebInfo}
(cd "$here/ui" && npm run --silent build)
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@" >/dev/null
cmake --build "$here/build" -j"$(nproc)"
