.PHONY: setup test native-test py-test demo bench bench-quick clean fuzz sanitize-test tsan-test stress

FUZZ_SECONDS ?= 60

setup:
	bash scripts/bootstrap.sh

# Every test: native unit tests, then the Python suite.
test: setup
	bash scripts/native_tests.sh
	.venv/bin/pytest -q

native-test: setup
	bash scripts/native_tests.sh

py-test: setup
	.venv/bin/pytest -q

# Augments the sample images with the CLI and draws out/demo/gallery.png.
demo: setup
	.venv/bin/python scripts/demo.py

# Coverage-guided fuzzing (atheris + libFuzzer, clang, ASan/UBSan), FUZZ_SECONDS
# per target; failing inputs are kept in tests/fuzz_regressions/.
fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh $(FUZZ_TARGETS)

# Native tests and the whole Python suite against an ASan+UBSan build.
sanitize-test: setup
	bash scripts/sanitize_test.sh

# The concurrency tests against a ThreadSanitizer build of the module.
tsan-test: setup
	bash scripts/tsan_test.sh

# Long concurrency and memory runs (thousands of threaded calls, 100,000 calls).
stress: setup
	.venv/bin/pytest -q --stress -m stress

# Osterbrook against albumentations, torchvision, Pillow, Pillow-SIMD and OpenCV,
# single-threaded; writes benchmarks/results.json and benchmarks/results.md.
# BENCH_QUICK=1 (or `make bench-quick`) gives a short smoke run.
# A quick run writes to benchmarks/.quick/ so that it never replaces the
# checked-in results.
BENCH_PY = benchmarks/.venv-peers/bin/python
BENCH_OUT ?= benchmarks
bench:
	bash benchmarks/setup_peers.sh
	$(BENCH_PY) benchmarks/bench.py --out $(BENCH_OUT)
	$(BENCH_PY) benchmarks/memory.py --out $(BENCH_OUT)
	$(BENCH_PY) benchmarks/report.py $(BENCH_OUT) --readme

bench-quick:
	$(MAKE) bench BENCH_QUICK=1 BENCH_OUT=benchmarks/.quick

clean:
	rm -rf build .venv
