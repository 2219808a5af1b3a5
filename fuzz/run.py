"""Runs one fuzz target under atheris (libFuzzer).

    python fuzz/run.py TARGET [libFuzzer arguments...]

TARGET is one of the names in `harness.TARGETS`. The module under test is
whichever `osterbrook` comes first on the path; `scripts/fuzz.sh` puts a
build instrumented for coverage and AddressSanitizer there.
"""

import os
import sys

import atheris

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

with atheris.instrument_imports(include=["osterbrook", "harness"]):
    import harness


def main() -> None:
    if len(sys.argv) < 2 or sys.argv[1] not in harness.TARGETS:
        sys.exit(f"usage: run.py {{{','.join(harness.TARGETS)}}} [libFuzzer arguments]")
    target = harness.TARGETS[sys.argv[1]]
    print(f"module under test: {harness.native.__file__}", flush=True)
    atheris.Setup([sys.argv[0]] + sys.argv[2:], target)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
