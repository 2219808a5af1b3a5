.PHONY: setup test native-test py-test demo clean fuzz sanitize-test tsan-test stress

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

clean:
	rm -rf build .venv
