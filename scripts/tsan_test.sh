#!/usr/bin/env bash
# Builds the extension module with ThreadSanitizer and runs the concurrency
# tests against it (eight threads on one pipeline, through its workspace pool,
# sequence lock and the per-thread JPEG decoders). The interpreter is
# not instrumented: the runtime is preloaded, and since the interpreter lock
# and every lock of the module are pthread mutexes, ThreadSanitizer sees the
# ordering they impose. Any report fails the run.
#   bash scripts/tsan_test.sh [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build/tsan}
export PATH="$ROOT/.venv/bin:$PATH"

TSAN="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTERBROOK_BUILD_PYTHON=ON \
      -DOSTERBROOK_BUILD_TESTS=OFF -DPython_EXECUTABLE="$ROOT/.venv/bin/python" \
      -DCMAKE_C_FLAGS="$TSAN" -DCMAKE_CXX_FLAGS="$TSAN" -DCMAKE_EXE_LINKER_FLAGS="$TSAN" \
      -DCMAKE_MODULE_LINKER_FLAGS="$TSAN" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-2}"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:suppressions=$ROOT/scripts/tsan.supp"

. scripts/stage_package.sh
stage_package "$BUILD_DIR"

echo "== concurrency tests against $STAGE/osterbrook (ThreadSanitizer)"
cd "$STAGE"
exec env LD_PRELOAD="$(gcc -print-file-name=libtsan.so)" PYTHONPATH="$ROOT/$STAGE" \
    "$ROOT/.venv/bin/pytest" -q -p no:cacheprovider --rootdir "$ROOT" \
    "$ROOT/tests/test_concurrency.py" "$ROOT/tests/test_file_targets.py" "$@"
