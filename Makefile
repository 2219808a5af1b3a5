.PHONY: setup test native-test py-test demo clean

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

demo: setup
	.venv/bin/python scripts/smoke.py

clean:
	rm -rf build .venv
