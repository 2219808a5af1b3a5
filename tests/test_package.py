"""The Python package over the extension: exports, declaration helpers,
bindings, result shapes, keys and tensor delivery."""

import ast
import pickle
import sys
import types
from pathlib import Path

import numpy as np
import pytest

import osterbrook
from osterbrook import Bind, _osterbrook, outputs, sample_key
from osterbrook import tensors as tensor_module

try:
    import torch
except ImportError:  # torch is optional
    torch = None

needs_torch = pytest.mark.skipif(torch is None, reason="PyTorch is not installed")

# Continuous random parameters, so that different keys give different pixels.
SPECS = [
    {"type": "Affine", "degrees": [-20, 20], "translate": [0.1, 0.1], "scale": [0.9, 1.1],
     "shear": [[-5, 5], [0, 0]], "interpolation": "bilinear", "border_mode": "constant", "fill": [0]},
    {"type": "ColorJitter", "brightness": [0.7, 1.3], "contrast": [0.7, 1.3], "saturation": [0.7, 1.3],
     "hue": [-0.1, 0.1]},
    {"type": "GaussianNoise", "mean": [0, 0], "std": [3, 9], "per_channel": True},
]
IMAGE_FUNCTIONS = ["read_image", "decode_image", "encode_image", "write_image"]


def sample_image(height=24, width=32, seed=0):
    return np.random.default_rng(seed).integers(0, 256, (height, width, 3), dtype=np.uint8)


def sample_mask(height=24, width=32):
    return (np.arange(height * width, dtype=np.uint32).reshape(height, width) // 97 % 5).astype(np.uint8)


def as_numpy(value):
    return value.numpy() if torch is not None and isinstance(value, torch.Tensor) else value


def assert_same(left, right):
    """Equal results: arrays (or tensors) with equal dtype, shape and bytes,
    equal bytes, None, or tuples of those."""
    if isinstance(left, tuple):
        assert isinstance(right, tuple) and len(left) == len(right)
        for a, b in zip(left, right):
            assert_same(a, b)
        return
    left, right = as_numpy(left), as_numpy(right)
    if isinstance(left, np.ndarray):
        assert isinstance(right, np.ndarray)
        assert left.dtype == right.dtype and left.shape == right.shape
        assert np.array_equal(left, right)
    else:
        assert left == right


# --- Exports -------------------------------------------------------------------


@pytest.mark.parametrize("name", ["registered_transform_names", "boundary"])
def test_module_functions_are_reexported_unchanged(name):
    assert getattr(osterbrook, name) is getattr(_osterbrook, name)


@pytest.mark.parametrize("name", IMAGE_FUNCTIONS)
def test_image_functions_are_reexported_when_the_module_has_them(name):
    if hasattr(_osterbrook, name):
        assert getattr(osterbrook, name) is getattr(_osterbrook, name)
        assert name in osterbrook.__all__
    else:
        with pytest.raises(AttributeError, match="not available"):
            getattr(osterbrook, name)
        assert name not in osterbrook.__all__


def test_every_name_in_all_exists():
    for name in osterbrook.__all__:
        assert hasattr(osterbrook, name), name


def _stub_names(path):
    tree = ast.parse(path.read_text())
    names = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    members = {
        node.name
        for cls in tree.body
        if isinstance(cls, ast.ClassDef) and cls.name == "Pipeline"
        for node in cls.body
        if isinstance(node, ast.FunctionDef)
    }
    return names, members


def test_typing_files_are_installed_and_cover_the_module():
    package = Path(osterbrook.__file__).parent
    assert (package / "py.typed").is_file()
    names, pipeline_members = _stub_names(package / "_osterbrook.pyi")
    exported = {name for name in dir(_osterbrook) if not name.startswith("_")}
    assert exported <= names, f"missing from _osterbrook.pyi: {sorted(exported - names)}"
    assert set(IMAGE_FUNCTIONS) | {"Pipeline", "registered_transform_names", "boundary"} <= names
    assert {"__new__", "apply_targets", "explain", "_snapshot_next_key", "_restore"} <= pipeline_members
    package_names, _ = _stub_names(package / "__init__.pyi")
    assert {"Pipeline", "Bind", "image", "mask", "sample_key"} | set(IMAGE_FUNCTIONS) <= package_names | set(
        ast.literal_eval(_all_literal(package / "__init__.pyi"))
    )


def _all_literal(path):
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, (ast.Assign, ast.AnnAssign)):
            target = node.targets[0] if isinstance(node, ast.Assign) else node.target
            if isinstance(target, ast.Name) and target.id == "__all__":
                return ast.unparse(node.value)
    raise AssertionError("__init__.pyi has no __all__")


# --- Declaration helpers ---------------------------------------------------------


@pytest.mark.parametrize(
    "built, expected",
    [
        (outputs.array(), {"type": "return_array"}),
        (outputs.tensor(name="t"), {"type": "return_tensor", "name": "t"}),
        (outputs.encode("jpeg", quality=90), {"type": "encode", "format": "jpeg", "quality": 90}),
        (outputs.encode("png", compression=0), {"type": "encode", "format": "png", "compression": 0}),
        (outputs.write(), {"type": "write"}),
        (outputs.write("png", compression=3, name="w"), {"type": "write", "format": "png", "compression": 3, "name": "w"}),
        (osterbrook.image(), {"role": "image", "carrier": "array", "outputs": [{"type": "return_array"}]}),
        (
            osterbrook.image(outputs.tensor(), carrier="path", decode_mode="gray", max_pixels=10, name="rgb"),
            {"role": "image", "carrier": "path", "outputs": [{"type": "return_tensor"}], "name": "rgb",
             "decode_mode": "gray", "max_pixels": 10},
        ),
        (osterbrook.mask(), {"role": "mask", "carrier": "array", "outputs": [{"type": "return_array"}], "fill": 0}),
        (
            osterbrook.mask(255, [outputs.array(), outputs.encode("png")], carrier="encoded", max_encoded_bytes=5),
            {"role": "mask", "carrier": "encoded", "max_encoded_bytes": 5, "fill": 255,
             "outputs": [{"type": "return_array"}, {"type": "encode", "format": "png"}]},
        ),
    ],
)
def test_declaration_helpers_build_the_plain_dictionaries(built, expected):
    assert built == expected
    assert type(built) is dict


def test_helpers_copy_the_output_declarations_they_are_given():
    shared = outputs.array()
    declaration = osterbrook.image(outputs=[shared])
    declaration["outputs"][0]["name"] = "changed"
    assert shared == {"type": "return_array"}


# --- Binding objects -------------------------------------------------------------


@pytest.mark.parametrize(
    "write, destinations",
    [
        (None, ()),
        ("out.png", ("out.png",)),
        (b"out.png", (b"out.png",)),
        (Path("a/out.jpg"), (Path("a/out.jpg"),)),
        (["a.png", Path("b.jpg")], ("a.png", Path("b.jpg"))),
    ],
)
def test_bind_follows_the_binding_protocol(write, destinations):
    source = np.zeros((2, 2, 3), np.uint8)
    binding = Bind(source, write=write)
    assert binding._source is source
    assert isinstance(binding._write_bindings, tuple)
    assert tuple(item._destination for item in binding._write_bindings) == destinations
    assert binding.destinations == destinations
    restored = pickle.loads(pickle.dumps(binding))
    assert restored.destinations == destinations and np.array_equal(restored.source, source)


# --- Keys ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "index, epoch, key",
    [(0, 0, 0), (5, 0, 5), (0, 1, 1 << 40), (7, 3, (3 << 40) + 7), ((1 << 40) - 1, (1 << 24) - 1, (1 << 64) - 1)],
)
def test_sample_key_layout(index, epoch, key):
    assert sample_key(index, epoch) == key
    assert sample_key(np.int64(index), epoch=np.uint32(epoch)) == key


@pytest.mark.parametrize(
    "index, epoch, error",
    [(-1, 0, ValueError), (1 << 40, 0, ValueError), (0, 1 << 24, ValueError), (0, -1, ValueError),
     (True, 0, ValueError), (0, False, ValueError), (1.0, 0, TypeError), ("1", 0, TypeError)],
)
def test_sample_key_rejects_out_of_range_values(index, epoch, error):
    with pytest.raises(error):
        sample_key(index, epoch)


@pytest.mark.parametrize("info, expected", [(None, None), (types.SimpleNamespace(id=1, num_workers=3), (1, 3))])
def test_current_worker_reads_the_dataloader_worker_info(monkeypatch, info, expected):
    fake = types.ModuleType("torch.utils.data")
    fake.get_worker_info = lambda: info
    monkeypatch.setitem(sys.modules, "torch.utils.data", fake)
    assert osterbrook.current_worker() == expected


def test_current_worker_without_torch_loaded(monkeypatch):
    monkeypatch.delitem(sys.modules, "torch.utils.data", raising=False)
    assert osterbrook.current_worker() is None


# --- Tensors -----------------------------------------------------------------------


@needs_torch
def test_as_tensor_shares_memory_with_the_array():
    array = np.arange(24, dtype=np.uint8).reshape(2, 3, 4)
    tensor = tensor_module.as_tensor(array)
    assert isinstance(tensor, torch.Tensor) and tuple(tensor.shape) == (2, 3, 4)
    assert tensor.data_ptr() == array.ctypes.data
    array[0, 0, 0] = 200
    assert int(tensor[0, 0, 0]) == 200


def test_as_tensor_without_torch_returns_the_array(monkeypatch):
    monkeypatch.setattr(tensor_module, "_torch", None)
    array = np.zeros((3, 2, 2), np.float32)
    assert tensor_module.as_tensor(array) is array
    assert tensor_module.torch_available() is False


# --- Pipeline (needs the engine) ---------------------------------------------------


def test_pipeline_keeps_its_constructor_arguments():
    specs = [dict(spec) for spec in SPECS]
    targets = [osterbrook.image(), osterbrook.mask(fill=3)]
    pipe = osterbrook.Pipeline(specs, 11, "compiled", targets)
    specs[0]["degrees"] = [0, 0]
    targets.pop()
    assert pipe.transforms == SPECS and pipe.targets == [osterbrook.image(), osterbrook.mask(fill=3)]
    assert (pipe.seed, pipe.mode) == (11, "compiled")
    pipe.transforms.clear()
    assert pipe.transforms == SPECS
    assert isinstance(pipe.native, _osterbrook.Pipeline)


def test_pipeline_defaults_to_one_array_image_and_accepts_tuples():
    pipe = osterbrook.Pipeline(tuple(SPECS), np.uint64(5))
    assert pipe.targets == [osterbrook.image()] and pipe.seed == 5 and type(pipe.seed) is int
    assert pipe.mode == "reference"
    out = pipe(sample_image(), key=1)
    assert isinstance(out, np.ndarray) and out.shape == (24, 32, 3)


@pytest.mark.parametrize(
    "specs, targets, error, message",
    [
        ([{"type": "Blur"}], None, ValueError, "unknown transform type: Blur"),
        (SPECS, [], ValueError, "a pipeline requires at least one target"),
        (SPECS, [{"role": "image", "carrier": "array"}], ValueError, "missing transform field: outputs"),
    ],
)
def test_pipeline_reports_the_engine_errors(specs, targets, error, message):
    with pytest.raises(error, match=message):
        osterbrook.Pipeline(specs, 0, targets=targets)


def test_explain_is_forwarded():
    pipe = osterbrook.Pipeline(SPECS, 0, targets=[osterbrook.image(), osterbrook.mask()])
    explanation = pipe.explain()
    assert explanation == pipe.native.explain()
    assert explanation["schema_version"] == 5
    assert [step["name"] for step in explanation["steps"]] == [spec["type"] for spec in SPECS]
    assert [target["role"] for target in explanation["targets"]] == ["image", "mask"]


def _kinds(value):
    if isinstance(value, tuple):
        return tuple(_kinds(item) for item in value)
    if torch is not None and isinstance(value, torch.Tensor):
        return "tensor"
    return {np.ndarray: "array", bytes: "bytes", type(None): "none"}[type(value)]


TENSOR = "tensor" if torch is not None else "array"


@pytest.mark.parametrize(
    "targets, shape",
    [
        ([osterbrook.image()], "array"),
        ([osterbrook.image(), osterbrook.mask()], ("array", "array")),
        ([osterbrook.image(outputs=[outputs.array(), outputs.encode("png")])], ("array", "bytes")),
        ([osterbrook.image(outputs=[outputs.array(), outputs.encode("png")]), osterbrook.mask()],
         (("array", "bytes"), "array")),
        (
            [osterbrook.image(outputs=[outputs.array(), outputs.tensor()]),
             osterbrook.mask(outputs=[outputs.array(), outputs.tensor()])],
            (("array", TENSOR), ("array", TENSOR)),
        ),
        ([osterbrook.mask(outputs=outputs.encode("png")), osterbrook.image(outputs=outputs.tensor())],
         ("bytes", TENSOR)),
    ],
)
def test_call_returns_a_natural_shape(targets, shape):
    pipe = osterbrook.Pipeline(SPECS, 3, targets=targets)
    sources = tuple(sample_image() if target["role"] == "image" else sample_mask() for target in targets)
    result = pipe(*sources, key=9)
    assert _kinds(result) == shape
    full = pipe.apply_targets(sources, key=9)
    natural = tuple(outs[0] if len(outs) == 1 else outs for outs in full)
    assert_same(result, natural[0] if len(natural) == 1 else natural)
    # The wrapper only reshapes: the engine's own result for the same key is equal.
    assert_same(full, pipe.native.apply_targets(sources, 9))


def test_helpers_and_dictionaries_declare_the_same_pipeline():
    helpers = [osterbrook.image(outputs=[outputs.array(), outputs.encode("png")]), osterbrook.mask(fill=4)]
    plain = [
        {"role": "image", "carrier": "array", "outputs": [{"type": "return_array"}, {"type": "encode", "format": "png"}]},
        {"role": "mask", "fill": 4, "carrier": "array", "outputs": [{"type": "return_array"}]},
    ]
    left, right = osterbrook.Pipeline(SPECS, 8, targets=helpers), osterbrook.Pipeline(SPECS, 8, targets=plain)
    assert left.explain() == right.explain()
    assert_same(left(sample_image(), sample_mask(), key=2), right(sample_image(), sample_mask(), key=2))


def test_masks_follow_the_image_geometry():
    flip = [{"type": "HorizontalFlip", "p": 1.0}]
    pipe = osterbrook.Pipeline(flip, 0, targets=[osterbrook.image(), osterbrook.mask()])
    image, mask = sample_image(), sample_mask()
    flipped_image, flipped_mask = pipe(image, mask)
    assert np.array_equal(flipped_image, image[:, ::-1]) and np.array_equal(flipped_mask, mask[:, ::-1])


# --- Keys through the pipeline (needs the engine) ------------------------------------


def _digest(value):
    return as_numpy(value).tobytes()


def test_keyless_calls_take_the_sequence_then_the_epoch_stream():
    pipe = osterbrook.Pipeline(SPECS, 21)
    image = sample_image()
    by_key = {key: _digest(pipe(image, key=key)) for key in (0, 1, sample_key(0, 2), sample_key(1, 2), 5)}
    assert len(set(by_key.values())) == len(by_key), "different keys should give different results"
    assert pipe.next_key == 0
    assert [_digest(pipe(image)) for _ in range(2)] == [by_key[0], by_key[1]]
    assert pipe.next_key == 2 and pipe.epoch is None
    pipe.set_epoch(2)
    assert pipe.key_for(1) == sample_key(1, 2)
    assert [_digest(pipe(image)) for _ in range(2)] == [by_key[sample_key(0, 2)], by_key[sample_key(1, 2)]]
    assert _digest(pipe(image, key=5)) == by_key[5]  # an explicit key always wins
    assert pipe.next_key == 2  # the stream does not touch the native sequence


def _stream_keys(worker, workers, epoch, count):
    return [sample_key(n * workers + worker, epoch) for n in range(count)]


@pytest.mark.parametrize("how", ["set_worker", "dataloader"])
def test_worker_streams_interleave_without_overlap(monkeypatch, how):
    pipe = osterbrook.Pipeline(SPECS, 4)
    image = sample_image()
    if how == "set_worker":
        pipe.set_worker(1, 3)
    else:
        fake = types.ModuleType("torch.utils.data")
        fake.get_worker_info = lambda: types.SimpleNamespace(id=1, num_workers=3)
        monkeypatch.setitem(sys.modules, "torch.utils.data", fake)
    pipe.set_epoch(1)
    got = [_digest(pipe(image)) for _ in range(3)]
    assert got == [_digest(pipe(image, key=key)) for key in _stream_keys(1, 3, 1, 3)]


def _keyless_digest_as_worker(pipe, image, connection):
    fake = types.ModuleType("torch.utils.data")
    fake.get_worker_info = lambda: types.SimpleNamespace(id=2, num_workers=3)
    sys.modules["torch.utils.data"] = fake
    connection.send(_digest(pipe(image)))
    connection.close()


@pytest.mark.skipif(sys.platform == "win32", reason="needs fork")
def test_a_forked_worker_does_not_inherit_the_parents_plain_calls():
    # The parent's keyless calls settle that it is no DataLoader worker; a
    # forked child that is one must still take its worker stream.
    import multiprocessing

    pipe = osterbrook.Pipeline(SPECS, 4)
    image = sample_image()
    assert _digest(pipe(image)) == _digest(pipe(image, key=0))
    context = multiprocessing.get_context("fork")
    receiver, sender = context.Pipe(duplex=False)
    child = context.Process(target=_keyless_digest_as_worker, args=(pipe, image, sender))
    child.start()
    try:
        assert receiver.poll(120)
        received = receiver.recv()
    finally:
        child.join(120)
        if child.is_alive():
            child.kill()
    assert received == _digest(pipe(image, key=_stream_keys(2, 3, 0, 1)[0]))
    assert received != _digest(pipe(image, key=1))  # the native sequence's next key


def test_set_worker_validates_and_resets():
    pipe = osterbrook.Pipeline(SPECS, 4)
    for worker, workers in [(2, 2), (-1, 2), (0, 0)]:
        with pytest.raises(ValueError):
            pipe.set_worker(worker, workers)
    with pytest.raises(ValueError):
        pipe.set_epoch(-1)
    pipe.set_worker(0, 2)
    pipe.set_worker(None)
    image = sample_image()
    assert _digest(pipe(image)) == _digest(pipe(image, key=0))  # back to the native sequence


def test_a_failed_stream_call_does_not_use_up_its_key():
    pipe = osterbrook.Pipeline(SPECS, 6)
    pipe.set_epoch(0)
    with pytest.raises(TypeError, match="target 0 must be a NumPy uint8 array"):
        pipe(np.zeros((4, 4, 3), np.float32))
    image = sample_image()
    assert _digest(pipe(image)) == _digest(pipe(image, key=sample_key(0, 0)))


# --- Files and bytes (needs the engine) ----------------------------------------------


def test_write_outputs_take_their_destinations_from_bind(tmp_path):
    encoded = osterbrook.encode_image(sample_image(), "png")
    source = tmp_path / "in.png"
    source.write_bytes(encoded)
    targets = [osterbrook.image(carrier="path", outputs=[outputs.write(), outputs.encode("png"), outputs.write("jpeg")])]
    pipe = osterbrook.Pipeline(SPECS, 2, targets=targets)
    written, data, jpeg = pipe(Bind(source, write=[tmp_path / "a.png", tmp_path / "b.out"]), key=3)
    assert written is None and jpeg is None
    assert (tmp_path / "a.png").read_bytes() == data
    assert (tmp_path / "b.out").read_bytes()[:2] == b"\xff\xd8"
    assert not [path for path in tmp_path.iterdir() if ".osterbrook-" in path.name]
    with pytest.raises(TypeError, match="expected 2 Write bindings for target 0, received 1"):
        pipe(Bind(source, write=tmp_path / "c.png"), key=3)


def test_encoded_sources_and_outputs():
    image = sample_image()
    pipe = osterbrook.Pipeline(SPECS, 2, targets=[osterbrook.image(carrier="encoded", outputs=outputs.encode("png"))])
    data = pipe(osterbrook.encode_image(image, "png"), key=1)
    reference = osterbrook.Pipeline(SPECS, 2)(image, key=1)
    assert np.array_equal(osterbrook.decode_image(data), reference)


# --- Tensors through the pipeline (needs the engine) ---------------------------------


class _Spy:
    """Records the native results so a test can look at the buffers it returned."""

    def __init__(self, native):
        self.native, self.results = native, []

    def apply_targets(self, *args):
        self.results.append(self.native.apply_targets(*args))
        return self.results[-1]


@needs_torch
def test_tensor_outputs_share_the_native_chw_buffer():
    normalize = SPECS + [{"type": "Normalize", "mean": [0.5], "std": [0.25]}]
    pipe = osterbrook.Pipeline(normalize, 1, targets=[osterbrook.image(outputs.tensor()), osterbrook.mask(outputs=outputs.tensor())])
    spy = _Spy(pipe.native)
    pipe._native = spy
    image_tensor, mask_tensor = pipe(sample_image(), sample_mask(), key=4)
    (native_image,), (native_mask,) = spy.results[0]
    assert isinstance(image_tensor, torch.Tensor) and image_tensor.dtype == torch.float32
    assert tuple(image_tensor.shape) == (3, 24, 32) and tuple(mask_tensor.shape) == (24, 32)
    assert image_tensor.data_ptr() == native_image.ctypes.data
    assert mask_tensor.data_ptr() == native_mask.ctypes.data


def test_tensor_outputs_without_torch_are_chw_arrays(monkeypatch):
    monkeypatch.setattr(tensor_module, "_torch", None)
    pipe = osterbrook.Pipeline(SPECS, 1, targets=[osterbrook.image(outputs=[outputs.tensor(), outputs.array()])])
    chw, hwc = pipe(sample_image(), key=4)
    assert isinstance(chw, np.ndarray) and chw.shape == (3, 24, 32) and chw.flags.c_contiguous
    assert np.array_equal(chw, hwc.transpose(2, 0, 1))
