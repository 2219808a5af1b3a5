#!/usr/bin/env bash
# Builds the native tests and the extension module with AddressSanitizer and
# UndefinedBehaviorSanitizer (GCC), runs the native tests with leak detection,
# then the whole Python suite against the instrumented module, the sanitizer
# runtimes preloaded into the interpreter. Any report fails the run.
#   bash scripts/sanitize_test.sh [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build/sanitize}
export PATH="$ROOT/.venv/bin:$PATH"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTERBROOK_SANITIZE=ON \
      -DOSTERBROOK_BUILD_TESTS=ON -DOSTERBROOK_BUILD_PYTHON=ON -DPython_EXECUTABLE="$ROOT/.venv/bin/python" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-2}"

# halt_on_error turns every UBSan finding into a failure; ASan already aborts.
# allocator_may_return_null: the suite provokes huge allocations on purpose and
# expects the engine's own "allocation failed" errors, not an ASan abort.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
COMMON_ASAN=abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1

echo "== native tests (ASan + UBSan + LeakSanitizer)"
# One process for all cases (ctest would start one per case, each paying the
# sanitizer start-up); leaks are checked when it exits.
ASAN_OPTIONS=$COMMON_ASAN:detect_leaks=1 "$BUILD_DIR/augment_native_tests" --gtest_brief=1

# The package as installed, with the instrumented module in place of the normal one.
. scripts/stage_package.sh
stage_package "$BUILD_DIR"

# The interpreter is not instrumented: the runtimes go in first through
# LD_PRELOAD. CPython keeps objects alive until exit on purpose, so leak
# detection is off here; the native tests above and the stress tests cover leaks.
RUNTIMES="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
echo "== Python suite against $STAGE/osterbrook"
cd "$STAGE"
env LD_PRELOAD="$RUNTIMES" ASAN_OPTIONS="$COMMON_ASAN:detect_leaks=0" PYTHONPATH="$ROOT/$STAGE" \
    "$ROOT/.venv/bin/python" -c 'import osterbrook, sys; print("module:", osterbrook._osterbrook.__file__); sys.exit(0 if "/stage/" in osterbrook._osterbrook.__file__ else 1)'
exec env LD_PRELOAD="$RUNTIMES" ASAN_OPTIONS="$COMMON_ASAN:detect_leaks=0" PYTHONPATH="$ROOT/$STAGE" \
    "$ROOT/.venv/bin/pytest" -q -p no:cacheprovider --rootdir "$ROOT" "$ROOT/tests" "$@"
