import threading

import numpy as np
import pytest

from osterbrook import _osterbrook as native

ARRAY_IMAGE = {"role": "image", "carrier": "array", "outputs": [{"type": "return_array"}]}
ARRAY_MASK = {"role": "mask", "carrier": "array", "fill": 0, "outputs": [{"type": "return_array"}]}
RANDOM_FLIPS = [
    {"type": "HorizontalFlip", "p": 0.5},
    {"type": "VerticalFlip", "p": 0.5},
    {"type": "Invert", "p": 0.5},
]


def make_image(h=6, w=7, c=3, seed=0):
    rng = np.random.default_rng(seed)
    shape = (h, w) if c is None else (h, w, c)
    return rng.integers(0, 256, size=shape, dtype=np.uint8)


def pipeline(specs=(), targets=(ARRAY_IMAGE,), seed=7, mode="reference"):
    return native.Pipeline(list(specs), seed, mode, list(targets))


class Bind:
    def __init__(self, source, *destinations):
        self._source = source
        self._write_bindings = tuple(Dest(d) for d in destinations)


class Dest:
    def __init__(self, path):
        self._destination = path


# ---------------------------------------------------------------- preflight errors

@pytest.mark.parametrize(
    "bindings, exc, message",
    [
        ([make_image()], TypeError, "'list' object cannot be converted to 'PyTuple'"),
        ((), TypeError, "expected 1 target bindings, received 0"),
        ((make_image(), make_image()), TypeError, "expected 1 target bindings, received 2"),
        ((make_image().astype(np.float32),), TypeError, "target 0 must be a NumPy uint8 array"),
        (([[1, 2]],), TypeError, "target 0 must be a NumPy uint8 array"),
        ((np.zeros((0, 5), np.uint8),), ValueError, "target 0 must be a non-empty HW, HWC1, or HWC RGB array"),
        ((np.zeros((4, 4, 4), np.uint8),), ValueError, "target 0 must be a non-empty HW, HWC1, or HWC RGB array"),
        ((np.zeros((4,), np.uint8),), ValueError, "target 0 must be a non-empty HW, HWC1, or HWC RGB array"),
    ],
)
def test_array_binding_errors(bindings, exc, message):
    with pytest.raises(exc) as info:
        pipeline().apply_targets(bindings)
    assert str(info.value) == message


def test_mask_array_must_be_two_dimensional():
    pipe = pipeline(targets=[ARRAY_IMAGE, ARRAY_MASK])
    with pytest.raises(ValueError, match=r"^target 1 must be a non-empty HW array$"):
        pipe.apply_targets((make_image(), np.zeros((6, 7, 1), np.uint8)))


@pytest.mark.parametrize(
    "name, label",
    [
        ("left eye", 'target 0 ("left eye")'),
        ('say "hi"', 'target 0 ("say \\"hi\\"")'),
        ("back\\slash", 'target 0 ("back\\\\slash")'),
        ("tab\there\nnl\r", 'target 0 ("tab\\there\\nnl\\r")'),
        ("bell\x07", 'target 0 ("bell\\u{7}")'),
        ("héllo", 'target 0 ("héllo")'),
    ],
)
def test_labels_escape_target_names(name, label):
    pipe = pipeline(targets=[dict(ARRAY_IMAGE, name=name)])
    with pytest.raises(TypeError) as info:
        pipe.apply_targets(("not an array",))
    assert str(info.value) == f"{label} must be a NumPy uint8 array"


def test_dimension_mismatch_between_targets():
    pipe = pipeline(targets=[ARRAY_IMAGE, ARRAY_MASK])
    with pytest.raises(ValueError, match=r"^target 1 dimensions do not match the initial coordinate frame$"):
        pipe.apply_targets((make_image(10, 10), np.zeros((10, 12), np.uint8)))


ENCODED_IMAGE = {"role": "image", "carrier": "encoded", "outputs": [{"type": "return_array"}]}
PATH_IMAGE = {"role": "image", "carrier": "path", "outputs": [{"type": "return_array"}]}


def test_encoded_source_type_and_limit():
    with pytest.raises(TypeError, match=r"^encoded data must be bytes, bytearray, or memoryview$"):
        pipeline(targets=[ENCODED_IMAGE]).apply_targets(("abc",))
    limited = pipeline(targets=[dict(ENCODED_IMAGE, max_encoded_bytes=1024)])
    for data in (bytes(2048), bytearray(2048), memoryview(bytes(2048))):
        with pytest.raises(ValueError) as info:
            limited.apply_targets((data,))
        assert str(info.value) == "encoded target 0 has 2048 bytes, exceeding the configured limit of 1024"


def test_path_source_limits_and_read_errors(tmp_path):
    big = tmp_path / "big.png"
    big.write_bytes(bytes(5000))
    limited = pipeline(targets=[dict(PATH_IMAGE, max_encoded_bytes=1024)])
    with pytest.raises(ValueError) as info:
        limited.apply_targets((str(big),))
    assert str(info.value) == "target 0: encoded image has 1025 bytes, exceeding the configured limit of 1024"

    missing = tmp_path / "missing.png"
    with pytest.raises(OSError) as info:
        pipeline(targets=[PATH_IMAGE]).apply_targets((missing,))
    assert str(info.value).startswith(f"target 0: failed to read source '{missing}': ")

    with pytest.raises(TypeError, match=r"^target 0 source must be a local path$"):
        pipeline(targets=[PATH_IMAGE]).apply_targets((12,))


WRITE_IMAGE = {"role": "image", "carrier": "array", "outputs": [{"type": "write"}]}


@pytest.mark.parametrize(
    "output, destination, message",
    [
        ({"type": "write"}, "out", "format is required for target 0 destination without a JPEG or PNG suffix"),
        ({"type": "write"}, ".png", "format is required for target 0 destination without a JPEG or PNG suffix"),
        ({"type": "write", "format": "jpeg"}, "out.png", "target 0 output format conflicts with the destination suffix"),
        ({"type": "write", "quality": 90}, "out.png", "quality is only valid for JPEG"),
        ({"type": "write", "compression": 3}, "out.jpg", "compression is only valid for PNG"),
        ({"type": "write", "format": "png"}, "..", "target 0 destination must have a file name"),
    ],
)
def test_write_sink_errors(tmp_path, monkeypatch, output, destination, message):
    monkeypatch.chdir(tmp_path)
    pipe = pipeline(targets=[dict(WRITE_IMAGE, outputs=[output])])
    with pytest.raises(ValueError) as info:
        pipe.apply_targets((Bind(make_image(), destination),))
    assert str(info.value) == message


def test_write_destination_checks(tmp_path, monkeypatch):
    pipe = pipeline(targets=[WRITE_IMAGE])
    missing = tmp_path / "nowhere" / "x.png"
    with pytest.raises(ValueError) as info:
        pipe.apply_targets((Bind(make_image(), missing),))
    assert str(info.value) == f"target 0 destination parent '{tmp_path / 'nowhere'}' is not a directory"

    (tmp_path / "dir.png").mkdir()
    with pytest.raises(ValueError) as info:
        pipe.apply_targets((Bind(make_image(), tmp_path / "dir.png"),))
    assert str(info.value) == f"target 0 destination '{tmp_path / 'dir.png'}' is a directory"

    with pytest.raises(TypeError, match=r"^expected 1 Write bindings for target 0, received 0$"):
        pipe.apply_targets((make_image(),))

    two = pipeline(targets=[WRITE_IMAGE, dict(WRITE_IMAGE, role="mask", fill=0)])
    monkeypatch.chdir(tmp_path)
    (tmp_path / "o").mkdir()
    with pytest.raises(ValueError, match=r"^duplicate target destination 'o//x.png'$"):
        two.apply_targets((Bind(make_image(), "o/x.png"), Bind(make_image(c=None), "o//x.png")))
    with pytest.raises(ValueError, match=r"^Mask Write output must use PNG$"):
        two.apply_targets((Bind(make_image(), "a.png"), Bind(make_image(c=None), "b.jpg")))
    assert not any(p.is_file() for p in tmp_path.rglob("*"))


# ---------------------------------------------------------------- results

def test_empty_pipeline_returns_equal_copy_with_input_shape():
    pipe = pipeline(targets=[dict(ARRAY_IMAGE, outputs=[{"type": "return_array"}, {"type": "return_tensor"}])])
    for image in (make_image(), make_image(c=None), make_image(c=1)):
        hwc, chw = pipe.apply_targets((image,))[0]
        assert hwc.shape == image.shape and hwc.dtype == np.uint8
        np.testing.assert_array_equal(hwc, image)
        planar = image.reshape(image.shape[0], image.shape[1], -1).transpose(2, 0, 1)
        assert chw.shape == planar.shape
        np.testing.assert_array_equal(chw, planar)


def test_sibling_return_outputs_do_not_share_memory():
    outputs = [{"type": "return_array"}, {"type": "return_array"}, {"type": "return_tensor"}, {"type": "return_tensor"}]
    pipe = pipeline(targets=[dict(ARRAY_IMAGE, outputs=outputs)])
    a, b, c, d = pipe.apply_targets((make_image(),))[0]
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(c, d)
    assert not np.shares_memory(a, b) and not np.shares_memory(c, d)
    a[...] = 0
    assert b.any()


def test_mask_tensor_output_is_the_hw_mask():
    mask_target = dict(ARRAY_MASK, outputs=[{"type": "return_tensor"}, {"type": "return_array"}])
    pipe = pipeline(targets=[ARRAY_IMAGE, mask_target])
    mask = make_image(c=None, seed=3)
    (_,), (tensor, array) = pipe.apply_targets((make_image(), mask))
    assert tensor.shape == mask.shape and tensor.dtype == np.uint8
    np.testing.assert_array_equal(tensor, mask)
    assert not np.shares_memory(tensor, array)


def test_input_is_never_modified_and_non_contiguous_input_is_accepted():
    pipe = pipeline(specs=[{"type": "Invert", "p": 1.0}, {"type": "HorizontalFlip", "p": 1.0}])
    image = make_image()
    before = image.copy()
    (out,), = pipe.apply_targets((image,))
    np.testing.assert_array_equal(image, before)
    np.testing.assert_array_equal(out, 255 - image[:, ::-1])
    strided = np.ascontiguousarray(make_image(7, 6)).transpose(1, 0, 2)
    (out2,), = pipe.apply_targets((strided,))
    np.testing.assert_array_equal(out2, 255 - strided[:, ::-1])


def test_image_and_mask_share_the_geometry_of_a_call():
    pipe = pipeline(specs=RANDOM_FLIPS[:2], targets=[ARRAY_IMAGE, ARRAY_MASK])
    image = make_image(8, 9)
    mask = image[:, :, 0].copy()
    for key in range(16):
        (out_image,), (out_mask,) = pipe.apply_targets((image, mask), key=key)
        np.testing.assert_array_equal(out_image[:, :, 0], out_mask)


# ---------------------------------------------------------------- keys

def test_keyless_calls_follow_the_sequence_and_explicit_keys_do_not_advance_it():
    pipe = pipeline(specs=RANDOM_FLIPS)
    image = make_image(5, 5)
    by_key = [pipe.apply_targets((image,), key=k)[0][0] for k in range(6)]
    assert len({b.tobytes() for b in by_key}) > 1
    for k in range(3):
        np.testing.assert_array_equal(pipe.apply_targets((image,))[0][0], by_key[k])
    assert pipe._snapshot_next_key() == 3
    restored = native.Pipeline._restore(RANDOM_FLIPS, 7, "reference", [ARRAY_IMAGE], 3)
    np.testing.assert_array_equal(restored.apply_targets((image,))[0][0], by_key[3])


def test_failed_keyless_call_does_not_consume_its_key(tmp_path):
    pipe = pipeline(specs=RANDOM_FLIPS)
    with pytest.raises(TypeError):
        pipe.apply_targets(("bad",))
    assert pipe._snapshot_next_key() == 0
    path_pipe = native.Pipeline(RANDOM_FLIPS, 7, "reference", [PATH_IMAGE])
    with pytest.raises(OSError):
        path_pipe.apply_targets((tmp_path / "missing.png",))
    assert path_pipe._snapshot_next_key() == 0


def test_key_wraps_at_the_top_of_the_range():
    pipe = native.Pipeline._restore(RANDOM_FLIPS, 7, "reference", [ARRAY_IMAGE], 2**64 - 1)
    pipe.apply_targets((make_image(),))
    assert pipe._snapshot_next_key() == 0


@pytest.mark.parametrize("key, exc", [(-1, OverflowError), (2**64, OverflowError), ("1", TypeError), (1.5, TypeError)])
def test_key_conversion_errors(key, exc):
    with pytest.raises(exc) as info:
        pipeline().apply_targets((make_image(),), key=key)
    if exc is TypeError:
        assert str(info.value).startswith("argument 'key': ")


def test_threads_with_explicit_keys_match_sequential_calls():
    pipe = pipeline(specs=RANDOM_FLIPS)
    image = make_image(16, 16)
    expected = {k: pipe.apply_targets((image,), key=k)[0][0].tobytes() for k in range(64)}
    results = {}

    def work(keys):
        for k in keys:
            results[k] = pipe.apply_targets((image,), key=k)[0][0].tobytes()

    threads = [threading.Thread(target=work, args=(range(i, 64, 4),)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


def test_keyless_calls_from_threads_take_distinct_consecutive_keys():
    pipe = pipeline(specs=RANDOM_FLIPS)
    image = make_image(16, 16)
    reference = pipeline(specs=RANDOM_FLIPS)
    expected = sorted(reference.apply_targets((image,), key=k)[0][0].tobytes() for k in range(40))
    results = []
    lock = threading.Lock()

    def work():
        for _ in range(10):
            out = pipe.apply_targets((image,))[0][0].tobytes()
            with lock:
                results.append(out)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(results) == expected
    assert pipe._snapshot_next_key() == 40
