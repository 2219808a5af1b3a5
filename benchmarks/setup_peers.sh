#!/usr/bin/env bash
# Creates (or reuses) the virtual environments that hold the peer libraries and
# installs Osterbrook from this checkout into the main one.
#   benchmarks/.venv-peers        albumentations + OpenCV, torch/torchvision (CPU),
#                                 Pillow, scikit-image (sample photos), osterbrook
#   benchmarks/.venv-pillow-simd  Pillow-SIMD built from its sdist (AVX2 when the CPU
#                                 has it); optional, the run continues without it.
set -uo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
PEERS=benchmarks/.venv-peers
SIMD=${PILLOW_SIMD_VENV:-benchmarks/.venv-pillow-simd}
LOG=benchmarks/.setup-logs
mkdir -p "$LOG"

# The build needs the same system packages as the package itself.
BOOTSTRAP_SYSTEM_ONLY=1 bash scripts/bootstrap.sh >/dev/null || { echo "installing the system packages failed"; exit 1; }

if [ ! -x "$PEERS/bin/python" ]; then
  "$PYTHON" -m venv "$PEERS" || exit 1
fi
PY="$PEERS/bin/python"
if ! "$PY" -c "import albumentations, cv2, torch, torchvision, PIL, skimage, psutil" >/dev/null 2>&1; then
  echo "installing the peer libraries into $PEERS (torch is large: this takes a while once)"
  "$PY" -m pip install -q --upgrade pip
  "$PY" -m pip install -q numpy "scikit-build-core>=0.10" cmake ninja tqdm psutil threadpoolctl \
      albumentations==2.0.8 opencv-python-headless pillow scikit-image || exit 1
  "$PY" -m pip install -q torch==2.14.1 torchvision==0.29.1 || exit 1
  # albumentations pulls in opencv-python-headless; make sure no GUI OpenCV shadows it.
fi

# Osterbrook from this checkout, rebuilt when the sources changed.
stamp="$PEERS/.osterbrook-rev"
SOURCES=(core io pyext osterbrook CMakeLists.txt pyproject.toml)
rev="$( (git rev-parse "${SOURCES[@]/#/HEAD:}"; git status --porcelain -- "${SOURCES[@]}"; git diff -- "${SOURCES[@]}") 2>/dev/null | md5sum | cut -c1-16)"
# (imported from another directory: here the source package would shadow the installed one)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$rev" ] || ! (cd / && "$OLDPWD/$PY" -c "import osterbrook") >/dev/null 2>&1; then
  echo "installing osterbrook from this checkout into $PEERS"
  "$PY" -m pip install -q --no-build-isolation . >"$LOG/osterbrook.log" 2>&1 \
    || { echo "osterbrook install failed, see $LOG/osterbrook.log"; tail -20 "$LOG/osterbrook.log"; exit 1; }
  echo "$rev" >"$stamp"
fi

# Pillow-SIMD: a separate small venv, since it replaces the PIL package of Pillow.
# A failed build is remembered in $SIMD/.failed (remove it, or the folder, to try again).
if [ -f "$SIMD/.failed" ] && ! [ -f "$SIMD/.built" ]; then
  echo "Pillow-SIMD: an earlier build failed ($(cat "$SIMD/.failed")); running without it"
elif [ "${SKIP_PILLOW_SIMD:-0}" != "1" ] && ! [ -f "$SIMD/.built" ]; then
  if [ ! -x "$SIMD/bin/python" ]; then "$PYTHON" -m venv "$SIMD"; fi
  CFLAGS_SIMD="-O2"
  if grep -qw avx2 /proc/cpuinfo; then CFLAGS_SIMD="-O2 -mavx2"; fi
  echo "building Pillow-SIMD from its sdist (CC='cc $CFLAGS_SIMD')"
  # Its build needs the JPEG, zlib and PNG headers (installed by bootstrap) and setuptools.
  if "$SIMD/bin/python" -m pip install -q numpy >"$LOG/pillow-simd.log" 2>&1 \
     && CC="cc $CFLAGS_SIMD" "$SIMD/bin/python" -m pip install --no-binary pillow-simd \
          --no-cache-dir pillow-simd >>"$LOG/pillow-simd.log" 2>&1 \
     && "$SIMD/bin/python" -c "import PIL.Image, PIL.ImageFilter" >>"$LOG/pillow-simd.log" 2>&1; then
    echo "$CFLAGS_SIMD" >"$SIMD/.built"
    echo "Pillow-SIMD $("$SIMD/bin/python" -c 'import PIL; print(PIL.__version__)') built"
  else
    { grep -iE "error[: ]" "$LOG/pillow-simd.log" | grep -v "subprocess-exited-with-error" | head -1 \
        | sed 's/^ *//' | cut -c1-200; echo "see $LOG/pillow-simd.log"; } | paste -sd ';' >"$SIMD/.failed"
    echo "Pillow-SIMD build failed; continuing without it. Last lines of $LOG/pillow-simd.log:"
    tail -15 "$LOG/pillow-simd.log" | sed 's/^/    /'
  fi
fi
exit 0
