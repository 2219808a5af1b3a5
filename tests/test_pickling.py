"""Pickling, copying and worker processes: copies continue exactly where the
original stood, and key streams keep workers from repeating each other."""

import copy
import hashlib
import json
import multiprocessing
import pickle
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import osterbrook
from osterbrook import sample_key

REPO = Path(__file__).resolve().parents[1]

SPECS = [
    {"type": "RandomRotation", "degrees": [-30, 30], "interpolation": "bilinear", "border_mode": "reflect101",
     "fill": [0]},
    {"type": "ColorJitter", "brightness": [0.7, 1.3], "contrast": [0.7, 1.3], "saturation": [0.7, 1.3],
     "hue": [-0.1, 0.1]},
    {"type": "GaussianNoise", "mean": [0, 0], "std": [3, 9], "per_channel": True},
]
TARGETS = [osterbrook.image(outputs=[osterbrook.outputs.array(), osterbrook.outputs.encode("png")]),
           osterbrook.mask(fill=7)]

START_METHODS = [method for method in ("spawn", "fork") if method in multiprocessing.get_all_start_methods()]


def make_pipeline(seed=77, mode="reference"):
    return osterbrook.Pipeline(SPECS, seed, mode, TARGETS)


def sample():
    rng = np.random.default_rng(5)
    image = rng.integers(0, 256, (20, 28, 3), dtype=np.uint8)
    mask = (np.arange(20 * 28).reshape(20, 28) % 6).astype(np.uint8)
    return image, mask


def digest(result):
    """One hash over every output of a call (arrays, bytes), in order."""
    hasher = hashlib.sha256()

    def feed(value):
        if isinstance(value, tuple):
            for item in value:
                feed(item)
        elif isinstance(value, np.ndarray):
            hasher.update(f"{value.dtype}{value.shape}".encode())
            hasher.update(value.tobytes())
        else:
            hasher.update(repr(type(value)).encode())
            hasher.update(value if isinstance(value, bytes) else b"")

    feed(result)
    return hasher.hexdigest()


def calls(pipe, count, **kwargs):
    image, mask = sample()
    return [digest(pipe(image, mask, **kwargs)) for _ in range(count)]


# --- Round trips ---------------------------------------------------------------

CLONES = {
    **{f"pickle-{protocol}": (lambda p, protocol=protocol: pickle.loads(pickle.dumps(p, protocol)))
       for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1)},
    "deepcopy": copy.deepcopy,
    "copy": copy.copy,
}


@pytest.mark.parametrize("clone", list(CLONES.values()), ids=list(CLONES))
@pytest.mark.parametrize("mode", ["reference", "compiled"])
def test_round_trip_reproduces_the_results_call_for_call(clone, mode):
    original = make_pipeline(mode=mode)
    calls(original, 3)
    copied = clone(original)
    assert copied is not original and copied.native is not original.native
    assert (copied.transforms, copied.seed, copied.mode, copied.targets) == (SPECS, 77, mode, TARGETS)
    assert copied.next_key == original.next_key == 3
    assert calls(copied, 3) == calls(original, 3)
    image, mask = sample()
    assert digest(copied(image, mask, key=12345)) == digest(original(image, mask, key=12345))
    assert copied.explain() == original.explain()


def test_round_trip_keeps_the_epoch_and_worker_stream():
    original = make_pipeline()
    original.set_worker(1, 2)
    original.set_epoch(4)
    calls(original, 2)
    copied = pickle.loads(pickle.dumps(original))
    assert copied.epoch == 4
    assert calls(copied, 3) == calls(original, 3)


def test_round_trip_of_a_wrapper_subclass_keeps_the_class():
    copied = pickle.loads(pickle.dumps(NamedPipeline(SPECS, 1, targets=TARGETS)))
    assert type(copied) is NamedPipeline and copied.label() == "named"


def test_the_largest_next_key_survives_and_wraps():
    pipe = make_pipeline()
    image, mask = sample()
    last = (1 << 64) - 1
    restored = osterbrook.pipeline._restore_pipeline(osterbrook.Pipeline, SPECS, 77, "reference", TARGETS, last)
    assert restored.next_key == last
    assert digest(restored(image, mask)) == digest(pipe(image, mask, key=last))
    assert restored.next_key == 0
    assert pickle.loads(pickle.dumps(restored)).next_key == 0


class NamedPipeline(osterbrook.Pipeline):
    def label(self):
        return "named"


# --- Worker processes ------------------------------------------------------------


def _continue_in_worker(pipe, count):
    """Runs in a child process: the keyless calls a copy makes next, and one keyed call."""
    image, mask = sample()
    return calls(pipe, count), digest(pipe(image, mask, key=99))


def _stream_in_worker(pipe, worker_id, num_workers, count):
    pipe.set_worker(worker_id, num_workers)
    return calls(pipe, count)


@pytest.mark.parametrize("method", START_METHODS)
def test_a_pipeline_sent_to_a_process_continues_its_sequence(method):
    pipe = make_pipeline()
    calls(pipe, 2)
    with multiprocessing.get_context(method).Pool(2) as pool:
        sent = pool.starmap(_continue_in_worker, [(pipe, 3), (pipe, 3)])
    image, mask = sample()
    expected = (calls(pipe, 3), digest(pipe(image, mask, key=99)))
    # Every plain copy continues the same sequence: this is why workers need streams.
    assert sent == [expected, expected]


@pytest.mark.parametrize("method", START_METHODS)
def test_worker_streams_are_distinct_and_reproducible(method):
    pipe = make_pipeline()
    pipe.set_epoch(3)
    jobs = [(pipe, worker, 2, 4) for worker in range(2)]
    with multiprocessing.get_context(method).Pool(2) as pool:
        first = pool.starmap(_stream_in_worker, jobs)
        again = pool.starmap(_stream_in_worker, jobs)
    everything = [d for worker in first for d in worker]
    assert len(set(everything)) == len(everything), "two workers produced the same augmentation"
    assert again == first
    image, mask = sample()
    for worker, digests in enumerate(first):
        expected = [digest(pipe(image, mask, key=key)) for key in (sample_key(n * 2 + worker, 3) for n in range(4))]
        assert digests == expected


def _send_calls(pipe, count, connection):
    connection.send(calls(pipe, count))
    connection.close()


@pytest.mark.skipif("fork" not in START_METHODS, reason="no fork on this platform")
def test_a_fork_during_a_stream_call_does_not_inherit_the_busy_lock():
    pipe = make_pipeline()
    pipe.set_epoch(1)
    context = multiprocessing.get_context("fork")
    receiver, sender = context.Pipe(duplex=False)
    with pipe._stream_lock:  # as if another thread were in the middle of a keyless call
        child = context.Process(target=_send_calls, args=(pipe, 2, sender))
        child.start()
    try:
        assert receiver.poll(120), "the forked copy is stuck on the inherited lock"
        received = receiver.recv()
    finally:
        child.join(120)
        if child.is_alive():
            child.kill()
    assert child.exitcode == 0
    assert received == calls(pipe, 2)


# --- The DataLoader example -------------------------------------------------------
# Eight copies of one picture: a repeated key would show as a repeated digest.

SAME_PICTURE = ["--repeat-first", "8", "--batch-size", "2"]


def _run_dataloader_example(*arguments):
    pytest.importorskip("torch")
    completed = subprocess.run(
        [sys.executable, str(REPO / "examples" / "torch_dataloader.py"), "--json", *SAME_PICTURE, *arguments],
        capture_output=True, text=True, timeout=600, cwd=REPO / "examples",
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout.strip().splitlines()[-1])


_first_runs = {}


def _first_run(*arguments):
    if arguments not in _first_runs:
        _first_runs[arguments] = _run_dataloader_example(*arguments)
    return _first_runs[arguments]


def _digests(epochs):
    return [[record["digest"] for record in epoch] for epoch in epochs]


@pytest.mark.parametrize(
    "arguments", [("--workers", "2"), ("--workers", "2", "--keyless")], ids=["dataset-index-keys", "worker-streams"]
)
def test_dataloader_workers_give_distinct_reproducible_augmentations(arguments):
    first = _first_run("--epochs", "2", *arguments)
    assert {record["worker"] for epoch in first for record in epoch} == {0, 1}
    digests = [digest for epoch in _digests(first) for digest in epoch]
    assert len(digests) == 16 and len(set(digests)) == 16, "a sample or an epoch repeated an augmentation"
    assert _run_dataloader_example("--epochs", "2", *arguments) == first


def test_dataloader_index_keys_do_not_depend_on_the_worker_count():
    in_process = _run_dataloader_example("--epochs", "2", "--workers", "0")
    assert _digests(in_process) == _digests(_first_run("--epochs", "2", "--workers", "2"))


def test_dataloader_worker_streams_do_not_depend_on_the_start_method():
    spawned = _run_dataloader_example("--epochs", "1", "--workers", "2", "--keyless", "--start-method", "spawn")
    forked = _first_run("--epochs", "2", "--workers", "2", "--keyless")
    assert spawned == forked[:1]
