"""One pipeline shared by eight threads gives exactly the results of
sequential calls: explicit keys, keyless calls (each key of the sequence used
exactly once), array and path targets, write outputs. The light versions run in
the normal suite; `make stress` runs thousands of calls per thread and checks
that memory stays flat over 100,000 calls.
"""

import os
import threading

import numpy as np
import pytest

import osterbrook

THREADS = 8

SPECS = [
    {"type": "RandomResizedCrop", "height": 24, "width": 20, "scale": [0.3, 1.0], "ratio": [0.75, 1.33],
     "interpolation": "bilinear", "antialias": True},
    {"type": "HorizontalFlip"},
    {"type": "Affine", "degrees": [-20, 20], "translate": [0.1, 0.1], "scale": [0.9, 1.1],
     "shear": [[-5, 5], [-5, 5]], "interpolation": "bilinear", "border_mode": "reflect101", "fill": [0]},
    {"type": "GaussianNoise", "mean": [0, 0], "std": [4, 12], "per_channel": True},
]


def make_image(seed, h=40, w=36):
    return np.random.default_rng(seed).integers(0, 256, size=(h, w, 3), dtype=np.uint8)


def make_mask(seed, h=40, w=36):
    return np.random.default_rng(seed + 1000).integers(0, 6, size=(h, w), dtype=np.uint8)


def run_threads(work, count=THREADS):
    errors = []

    def guarded(index):
        try:
            work(index)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def as_bytes(result):
    return tuple(tuple(np.ascontiguousarray(o).tobytes() if o is not None else None for o in target)
                 for target in result)


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    folder = tmp_path_factory.mktemp("sources")
    paths = []
    for i in range(16):
        image_path = folder / f"image{i}.png"
        mask_path = folder / f"mask{i}.png"
        image_path.write_bytes(osterbrook.encode_image(make_image(i), "png"))
        mask_path.write_bytes(osterbrook.encode_image(make_mask(i), "png"))
        paths.append((image_path, mask_path))
    return paths


def mixed_pipeline():
    # An array image and a path mask: the call holds the interpreter lock.
    return osterbrook.Pipeline(SPECS, seed=11, targets=[
        osterbrook.image(outputs=[osterbrook.outputs.array(), osterbrook.outputs.encode("png")]),
        osterbrook.mask(fill=0, carrier="path"),
    ])


def path_pipeline():
    # Paths only: the call runs without the interpreter lock.
    return osterbrook.Pipeline(SPECS, seed=11, targets=[
        osterbrook.image(carrier="path", outputs=[osterbrook.outputs.array(), osterbrook.outputs.encode("jpeg")]),
        osterbrook.mask(fill=0, carrier="path"),
    ])


def explicit_key_calls(pipe, bindings_for, calls_per_thread):
    """Every thread makes its own calls with explicit keys; all must equal the
    sequential results."""
    total = THREADS * calls_per_thread
    expected = [as_bytes(pipe.apply_targets(bindings_for(k), key=k)) for k in range(total)]
    got = [None] * total

    def work(index):
        for k in range(index, total, THREADS):
            got[k] = as_bytes(pipe.apply_targets(bindings_for(k), key=k))

    run_threads(work)
    mismatched = [k for k in range(total) if got[k] != expected[k]]
    assert mismatched == []


def keyless_calls(make_pipe, bindings, calls_per_thread):
    """Keyless calls on one pipeline from eight threads use every key of the
    sequence exactly once; each result is the sequential result of its key."""
    total = THREADS * calls_per_thread
    reference = make_pipe()
    by_result = {as_bytes(reference.apply_targets(bindings, key=k)): k for k in range(total)}
    assert len(by_result) == total  # every key gives a different result here
    pipe = make_pipe()
    keys = [[] for _ in range(THREADS)]

    def work(index):
        for _ in range(calls_per_thread):
            result = as_bytes(pipe.apply_targets(bindings))
            keys[index].append(by_result.get(result, -1))

    run_threads(work)
    used = sorted(k for thread_keys in keys for k in thread_keys)
    assert used == list(range(total))
    assert pipe.next_key == total
    # Within one thread the keys only go up: the sequence is taken in order.
    for thread_keys in keys:
        assert thread_keys == sorted(thread_keys)


@pytest.mark.parametrize("kind", ["mixed", "paths"])
def test_threads_with_explicit_keys_match_sequential_calls(sources, kind):
    pipe = mixed_pipeline() if kind == "mixed" else path_pipeline()

    def bindings_for(k):
        image_path, mask_path = sources[k % len(sources)]
        return (make_image(k % len(sources)) if kind == "mixed" else image_path, mask_path)

    explicit_key_calls(pipe, bindings_for, 25)


@pytest.mark.parametrize("kind", ["mixed", "paths"])
def test_keyless_threads_take_each_key_once(sources, kind):
    image_path, mask_path = sources[0]
    make = mixed_pipeline if kind == "mixed" else path_pipeline
    bindings = (make_image(0) if kind == "mixed" else image_path, mask_path)
    keyless_calls(make, bindings, 20)


def test_keyed_and_keyless_calls_at_once(sources):
    # Half the threads use explicit keys, half the sequence, on one pipeline.
    pipe = path_pipeline()
    image_path, mask_path = sources[3]
    bindings = (image_path, mask_path)
    calls = 20
    reference = path_pipeline()
    expected = {k: as_bytes(reference.apply_targets(bindings, key=k)) for k in range(1000, 1000 + 4 * calls)}
    sequence = {as_bytes(reference.apply_targets(bindings, key=k)): k for k in range(4 * calls)}
    keyed, keyless = {}, []

    def work(index):
        for i in range(calls):
            if index % 2 == 0:
                k = 1000 + (index // 2) * calls + i
                keyed[k] = as_bytes(pipe.apply_targets(bindings, key=k))
            else:
                keyless.append(sequence.get(as_bytes(pipe.apply_targets(bindings)), -1))

    run_threads(work)
    assert keyed == expected
    assert sorted(keyless) == list(range(4 * calls))


def test_concurrent_writers_to_separate_and_shared_destinations(tmp_path, sources):
    pipe = osterbrook.Pipeline(SPECS, seed=5, targets=[
        osterbrook.image(carrier="path", outputs=osterbrook.outputs.write("png")),
    ])
    shared = tmp_path / "shared.png"
    calls = 10

    def work(index):
        for i in range(calls):
            k = index * calls + i
            image_path = sources[k % len(sources)][0]
            pipe(osterbrook.Bind(image_path, write=tmp_path / f"out{k}.png"), key=k)
            pipe(osterbrook.Bind(image_path, write=shared), key=k)

    run_threads(work)
    reference = osterbrook.Pipeline(SPECS, seed=5, targets=[
        osterbrook.image(carrier="path", outputs=osterbrook.outputs.encode("png")),
    ])
    expected = [reference(sources[k % len(sources)][0], key=k) for k in range(THREADS * calls)]
    for k in range(THREADS * calls):
        assert (tmp_path / f"out{k}.png").read_bytes() == expected[k]
    # The shared destination holds one complete result, whichever came last.
    assert shared.read_bytes() in expected
    assert not [name for name in os.listdir(tmp_path) if ".osterbrook-" in name]


# ---------------------------------------------------------------- stress (make stress)


@pytest.mark.stress
@pytest.mark.parametrize("kind", ["mixed", "paths"])
def test_stress_explicit_keys(sources, kind):
    pipe = mixed_pipeline() if kind == "mixed" else path_pipeline()

    def bindings_for(k):
        image_path, mask_path = sources[k % len(sources)]
        return (make_image(k % len(sources)) if kind == "mixed" else image_path, mask_path)

    explicit_key_calls(pipe, bindings_for, 500)


@pytest.mark.stress
@pytest.mark.parametrize("kind", ["mixed", "paths"])
def test_stress_keyless(sources, kind):
    image_path, mask_path = sources[0]
    make = mixed_pipeline if kind == "mixed" else path_pipeline
    keyless_calls(make, (make_image(0) if kind == "mixed" else image_path, mask_path), 400)


def resident_kib():
    with open("/proc/self/status") as status:
        return int(status.read().split("VmRSS:")[1].split()[0])


@pytest.mark.stress
def test_stress_memory_stays_flat_over_100000_calls(tmp_path, sources):
    # Array, encoded and path sources, return, encode and write outputs, keyed
    # and keyless, from eight threads. After a warm-up (pools, caches, the
    # allocator's arenas) the resident size must not keep growing.
    array_pipe = mixed_pipeline()
    encoded_pipe = osterbrook.Pipeline(SPECS, seed=3, targets=[
        osterbrook.image(carrier="encoded", outputs=[osterbrook.outputs.tensor()]),
        osterbrook.mask(fill=0, carrier="encoded"),
    ])
    path_pipe = path_pipeline()
    write_pipe = osterbrook.Pipeline(SPECS, seed=3, targets=[
        osterbrook.image(carrier="path", outputs=osterbrook.outputs.write("jpeg")),
    ])
    images = [make_image(i) for i in range(len(sources))]
    encoded = [(p.read_bytes(), m.read_bytes()) for p, m in sources]
    bad = b"\x89PNG\r\n\x1a\n" + b"\0" * 40  # failing calls must not leak either

    def call(index, i):
        s = (index * 7 + i) % len(sources)
        roll = i % 50
        key = None if roll % 5 == 0 else index * 1_000_000 + i
        if roll < 25:
            array_pipe.apply_targets((images[s], sources[s][1]), key)
        elif roll < 40:
            encoded_pipe.apply_targets(encoded[s], key)
        elif roll < 47:
            path_pipe.apply_targets(sources[s], key)
        elif roll < 48:
            write_pipe(osterbrook.Bind(sources[s][0], write=tmp_path / f"t{index}.jpg"), key=key)
        else:
            with pytest.raises(ValueError):
                encoded_pipe.apply_targets((bad, encoded[s][1]), key)

    def phase(calls_per_thread, offset):
        run_threads(lambda index: [call(index, offset + i) for i in range(calls_per_thread)])

    phase(1250, 0)  # 10,000 warm-up calls
    start = resident_kib()
    samples = []
    for block in range(9):  # 90,000 more
        phase(1250, 1250 * (block + 1))
        samples.append(resident_kib())
    print(f"resident KiB after warm-up {start}, then {samples}")
    assert max(samples) - start < 16 * 1024
    assert samples[-1] - samples[3] < 4 * 1024
