#!/usr/bin/env bash
# Installs everything the build and the tests need, then builds and installs the
# package into .venv. Safe to run again: each step is skipped when already done.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(build-essential cmake pkg-config libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev
              libhwy-dev libgtest-dev libjpeg-turbo-progs)
missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The benchmark environment (benchmarks/setup_peers.sh) needs only the system packages.
if [ "${BOOTSTRAP_SYSTEM_ONLY:-0}" = "1" ]; then
  exit 0
fi

PYTHON=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  "$PYTHON" -m venv .venv
fi
VENV_PY=.venv/bin/python
if ! "$VENV_PY" -c "import numpy, pytest, PIL, cv2, scikit_build_core, tqdm" >/dev/null 2>&1; then
  "$VENV_PY" -m pip install -q --upgrade pip
  "$VENV_PY" -m pip install -q numpy pytest pillow opencv-python-headless tqdm "scikit-build-core>=0.10" cmake ninja
fi

# PyTorch is optional: the tensor and DataLoader tests run when it is present.
# The pinned CPU build installs from this machine's local package store.
if ! "$VENV_PY" -c "import torch" >/dev/null 2>&1; then
  "$VENV_PY" -m pip install -q torch==2.13.0 >/dev/null 2>&1 || echo "PyTorch not installed: its tests will be skipped"
fi

# The persistent build directory makes repeated installs incremental.
"$VENV_PY" -m pip install -q --no-build-isolation .
