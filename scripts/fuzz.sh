#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/*_fuzz.cpp) with clang into build-fuzz/ and runs each for
# FUZZ_SECONDS seconds (default 30). Exits non-zero when a build fails or a target finds a crash; the
# input that crashed is kept under build-fuzz/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/build-fuzz"
seconds=${FUZZ_SECONDS:-30}

CC=clang CXX=clang++ cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRACKMOOR_FUZZ=ON -DBRACKMOOR_TESTS=OFF >/dev/null
cmake --build "$out" --target fuzz_targets -j"$(nproc)"

mkdir -p "$out/corpus" "$out/artifacts" "$out/logs"
ran=0
failed=()
for source in "$here"/tests/fuzz/*_fuzz.cpp; do
  [[ -e $source ]] || continue
  name=$(basename "$source" .cpp)
  corpus="$out/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d $here/tests/fuzz/corpus/$name ]] && seeds=("$here/tests/fuzz/corpus/$name")
  log="$out/logs/$name.log"
  echo "fuzz: $name for ${seconds}s"
  ran=$((ran + 1))
  # New inputs go to the first corpus folder (kept between runs); the seeds are only read.
  if ! "$out/fuzz/$name" -max_total_time="$seconds" -artifact_prefix="$out/artifacts/$name-" \
      "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 40 "$log"
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED ${failed[*]} (crash inputs in $out/artifacts, logs in $out/logs)"
  exit 1
fi
echo "fuzz: $ran target(s) ran ${seconds}s each without a crash"
