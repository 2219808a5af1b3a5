#!/usr/bin/env bash
# Builds the native library, then times the pixel kernels and their peers.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/native}
export PATH="$PWD/.venv/bin:$PATH"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTERBROOK_BUILD_PYTHON=OFF \
      -DOSTERBROOK_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j 2 --target augment_core >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Icore/src -Icommon benchmarks/pixel_kernels_bench.cpp "$BUILD_DIR/libaugment_core.a" \
    -lhwy -o "$BUILD_DIR/pixel_kernels_bench"
"$BUILD_DIR/pixel_kernels_bench"
if [ -x .venv/bin/python ]; then .venv/bin/python benchmarks/pixel_peers.py; fi
