"""Shared test options: the heavy stress runs are opt-in (`make stress`)."""

import pytest


def pytest_addoption(parser):
    parser.addoption("--stress", action="store_true", default=False,
                     help="run the long stress tests (marked 'stress')")


def pytest_configure(config):
    config.addinivalue_line("markers", "stress: long concurrency and memory runs, only with --stress")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--stress"):
        return
    skip = pytest.mark.skip(reason="stress run: use --stress (make stress)")
    for item in items:
        if "stress" in item.keywords:
            item.add_marker(skip)
