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

# Augments the sample images with the CLI and draws out/demo/gallery.png.
demo: setup
	.venv/bin/python scripts/demo.py

clean:
	rm -rf build .venv
