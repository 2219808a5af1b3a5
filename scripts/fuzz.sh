#!/usr/bin/env bash
# Coverage-guided fuzzing of the extension module with atheris (libFuzzer).
#   FUZZ_SECONDS=60 bash scripts/fuzz.sh [TARGET...]
# Builds the module with clang for libFuzzer coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer (trapping), then runs every target (default: all
# of fuzz/harness.py) for FUZZ_SECONDS each. A crash, a hang (-timeout), an
# uncaught C++ exception (abort), memory growth past -rss_limit_mb or a broken
# invariant of the harness is a failure: the input is copied to
# tests/fuzz_regressions/TARGET/, which the normal test suite replays.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
BUILD_DIR=${BUILD_DIR:-build/fuzz}
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(decode_image pipeline_decode construction apply_targets)
export PATH="$ROOT/.venv/bin:$PATH"
PY="$ROOT/.venv/bin/python"

if ! command -v clang++ >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang >/dev/null
fi
"$PY" -c "import atheris" >/dev/null 2>&1 || "$PY" -m pip install -q atheris

# Trap mode needs no UBSan runtime next to atheris's ASan+libFuzzer runtime;
# a trap ends the run as a crash with its input saved.
SAN="-fsanitize=fuzzer-no-link,address -fsanitize=undefined -fno-sanitize=vptr -fsanitize-trap=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOSTERBROOK_BUILD_PYTHON=ON -DOSTERBROOK_BUILD_TESTS=OFF -DPython_EXECUTABLE="$PY" \
    -DCMAKE_C_FLAGS="$SAN" -DCMAKE_CXX_FLAGS="$SAN" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=fuzzer-no-link,address" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-2}"

. scripts/stage_package.sh
stage_package "$BUILD_DIR"

SEEDS="$BUILD_DIR/seeds"
"$PY" fuzz/make_seeds.py "$SEEDS"

RUNTIME="$("$PY" -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so"
# CPython holds memory until exit on purpose: leaks are caught by the RSS
# limit here and by the leak-checked native tests of `make sanitize-test`.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=0:handle_abort=1
export PYTHONPATH="$ROOT/$STAGE"

status=0
summary=()
for target in "${TARGETS[@]}"; do
  corpus="$BUILD_DIR/corpus/$target"
  artifacts="$BUILD_DIR/artifacts/$target"
  log="$BUILD_DIR/$target.log"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  echo "== $target for ${FUZZ_SECONDS}s (log: $log)"
  set +e
  (cd "$BUILD_DIR" && LD_PRELOAD="$RUNTIME" "$PY" "$ROOT/fuzz/run.py" "$target" "$ROOT/$corpus" "$ROOT/$SEEDS/$target" \
      -max_total_time="$FUZZ_SECONDS" -timeout=25 -rss_limit_mb=3072 -malloc_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$ROOT/$artifacts/") >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  [ -z "$runs" ] && runs=$(grep -oE '#[0-9]+' "$log" | tail -1 | tr -d '#')
  found=$(find "$artifacts" -type f | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    mkdir -p "tests/fuzz_regressions/$target"
    for file in "$artifacts"/*; do
      [ -f "$file" ] || continue
      cp "$file" "tests/fuzz_regressions/$target/$(basename "$file")"
      echo "   kept tests/fuzz_regressions/$target/$(basename "$file")"
    done
    grep -E 'ERROR|Finding|Traceback|==[0-9]+==|deadly|timeout|out-of-memory' "$log" | head -20 || true
  fi
  summary+=("$(printf '%-16s executions %-10s findings %s (exit %s)' "$target" "${runs:-?}" "$found" "$rc")")
done

echo "== summary (${FUZZ_SECONDS}s per target)"
printf '%s\n' "${summary[@]}"
exit $status
