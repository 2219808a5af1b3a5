"""The pickling hooks: _snapshot_next_key and the static _restore."""

import threading

import numpy as np
import pytest

from osterbrook._osterbrook import Pipeline

TARGETS = [{"role": "image", "carrier": "array", "outputs": [{"type": "return_array"}]}]
SPECS = [{"type": "HorizontalFlip"}, {"type": "Solarize", "threshold": 100, "p": 0.5}]


def raises(exception, message, call, *args, **kwargs):
    with pytest.raises(exception) as info:
        call(*args, **kwargs)
    assert type(info.value) is exception
    assert str(info.value) == message


class BigInt(int):
    pass


class IndexOnly:
    def __index__(self):
        return 1


def test_fresh_pipeline_starts_at_key_zero():
    pipeline = Pipeline(SPECS, 7, targets=TARGETS)
    assert pipeline._snapshot_next_key() == 0
    assert pipeline._snapshot_next_key() == 0  # reading changes nothing


@pytest.mark.parametrize("next_key", [0, 1, 3, 2**63, 2**64 - 1, BigInt(5)])
def test_restore_sets_the_next_key(next_key):
    restored = Pipeline._restore(SPECS, 7, "reference", TARGETS, next_key)
    snapshot = restored._snapshot_next_key()
    assert snapshot == next_key
    assert type(snapshot) is int


def test_restore_accepts_keywords_and_builds_like_the_constructor():
    restored = Pipeline._restore(specs=SPECS, seed=2**64 - 1, mode="staged-reuse", targets=TARGETS, next_key=3)
    assert type(restored) is Pipeline
    assert restored.explain() == Pipeline(SPECS, 2**64 - 1, "staged-reuse", TARGETS).explain()


def test_restore_from_a_subclass_still_builds_the_base_class():
    class Custom(Pipeline):
        pass

    restored = Custom._restore(SPECS, 0, "reference", TARGETS, 2)
    assert type(restored) is Pipeline
    assert Custom([], 0, targets=TARGETS)._restore([], 0, "compiled", TARGETS, 1)._snapshot_next_key() == 1


def test_restored_pipelines_are_independent():
    first = Pipeline._restore(SPECS, 0, "reference", TARGETS, 3)
    second = Pipeline._restore(SPECS, 0, "reference", TARGETS, 9)
    assert first is not second
    assert (first._snapshot_next_key(), second._snapshot_next_key()) == (3, 9)


STRICT_REJECTED = [True, False, -1, 2**64, -(2**64), 1.0, "1", None, np.uint64(1), np.int64(1), IndexOnly(), [1]]


@pytest.mark.parametrize("seed", STRICT_REJECTED, ids=repr)
def test_restore_seed_must_be_a_genuine_u64_int(seed):
    raises(ValueError, "seed must be an unsigned 64-bit integer", Pipeline._restore, SPECS, seed, "reference",
           TARGETS, 0)


@pytest.mark.parametrize("next_key", STRICT_REJECTED, ids=repr)
def test_restore_next_key_must_be_a_genuine_u64_int(next_key):
    raises(ValueError, "next_key must be an unsigned 64-bit integer", Pipeline._restore, SPECS, 0, "reference",
           TARGETS, next_key)


def test_constructor_is_lenient_where_restore_is_strict():
    Pipeline(SPECS, True, targets=TARGETS)
    Pipeline(SPECS, np.uint64(1), targets=TARGETS)


# (args, exception, message): restore checks run in the order of its steps.
RESTORE_ORDER = [
    ((SPECS, -1, 5, None, -1), TypeError, "argument 'mode': 'int' object cannot be converted to 'PyString'"),
    ((SPECS, -1, "fast", None, -1), ValueError, "seed must be an unsigned 64-bit integer"),
    ((SPECS, 0, "fast", None, -1), ValueError, "next_key must be an unsigned 64-bit integer"),
    ((SPECS, 0, "fast", None, 0), TypeError, "'NoneType' object cannot be converted to 'PyList'"),
    ((SPECS, 0, "fast", (TARGETS[0],), 0), TypeError, "'tuple' object cannot be converted to 'PyList'"),
    ((SPECS, 0, "fast", [], 0), ValueError, "a pipeline requires at least one target"),
    (([{"type": "Nope"}], 0, "fast", TARGETS, 0), ValueError,
     "mode must be 'reference', 'compiled', 'staged-fresh', or 'staged-reuse'"),
    (([{"type": "Nope"}], 0, "compiled", TARGETS, 0), ValueError, "unknown transform type: Nope"),
    (([{"type": "Invert", "p": 3}], 0, "compiled", TARGETS, 0), ValueError, "probability must be in [0, 1]"),
    ((None, 0, "compiled", TARGETS, 0), TypeError, "'NoneType' object cannot be converted to 'PyList'"),
]


@pytest.mark.parametrize("args, exception, message", RESTORE_ORDER)
def test_restore_reports_the_first_failing_step(args, exception, message):
    raises(exception, message, Pipeline._restore, *args)


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "Pipeline._restore() missing 5 required positional arguments: "
             "'specs', 'seed', 'mode', 'targets', and 'next_key'"),
    ((SPECS, 0, "reference", TARGETS), {},
     "Pipeline._restore() missing 1 required positional argument: 'next_key'"),
    ((SPECS, 0, "reference"), {},
     "Pipeline._restore() missing 2 required positional arguments: 'targets' and 'next_key'"),
    ((SPECS, 0, "reference", TARGETS, 0, 1), {},
     "Pipeline._restore() takes 5 positional arguments but 6 were given"),
    ((SPECS, 0, "reference", TARGETS), {"key": 0}, "Pipeline._restore() got an unexpected keyword argument 'key'"),
    ((SPECS, 0, "reference", TARGETS, 0), {"seed": 0},
     "Pipeline._restore() got multiple values for argument 'seed'"),
])
def test_restore_argument_binding(args, kwargs, message):
    raises(TypeError, message, Pipeline._restore, *args, **kwargs)


def test_snapshot_from_many_threads():
    pipeline = Pipeline._restore(SPECS, 0, "reference", TARGETS, 41)
    seen = []
    lock = threading.Lock()

    def read():
        for _ in range(200):
            value = pipeline._snapshot_next_key()
            with lock:
                seen.append(value)

    threads = [threading.Thread(target=read) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert set(seen) == {41}
