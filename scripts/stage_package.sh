# Sourced by the sanitizer and fuzzing scripts: stage_package BUILD_DIR copies the
# Python package next to the instrumented module built in BUILD_DIR and sets
# STAGE to the folder to put on PYTHONPATH (the normal module is left out).
stage_package() {
  STAGE="$1/stage"
  rm -rf "$STAGE"
  mkdir -p "$STAGE"
  cp -r osterbrook "$STAGE/"
  rm -f "$STAGE"/osterbrook/_osterbrook*.so
  cp "$1"/_osterbrook*.so "$STAGE/osterbrook/"
}
