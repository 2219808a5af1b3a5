"""Fuzz targets for the module, driven by raw bytes.

Every target is a function of one `bytes` value. The fuzzer (`fuzz/run.py`,
atheris) mutates those bytes; the regression test replays the saved crashing
inputs through the same functions without atheris. Choices are read from the
bytes with `ByteRandom`, a `random.Random` whose randomness comes from the
input, so the generators of the mode-equivalence test can be reused.

A target returns normally for any input that the module accepts or refuses
with its documented exceptions; anything else (an unexpected exception, a
broken invariant, and of course a crash of the process) is a finding.
"""

from __future__ import annotations

import math
import os
import pickle
import random
import sys

import numpy as np

import osterbrook
from osterbrook import _osterbrook as native

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "tests"))
import test_mode_equivalence as generators  # noqa: E402

# The exceptions a caller must expect from bad values: invalid configuration or
# input (ValueError), wrong types (TypeError), out-of-range integers (OverflowError).
EXPECTED = (ValueError, TypeError, OverflowError)

DECODE_MODES = ("unchanged", "gray", "rgb", "rgba")
SMALL_PIXEL_LIMITS = (1, 16, 255, 4096, 65536)


class Finding(AssertionError):
    """A broken invariant found by a target."""


class ByteRandom(random.Random):
    """A random.Random that draws from the given bytes, then from zeros."""

    def __init__(self, data: bytes):
        self._data = bytes(data)
        self._pos = 0
        super().__init__(0)

    def seed(self, *args, **kwargs):  # the byte stream is the only state
        pass

    def remaining(self) -> bytes:
        rest = self._data[self._pos:]
        self._pos = len(self._data)
        return rest

    def take(self, count: int) -> bytes:
        chunk = self._data[self._pos:self._pos + count]
        self._pos += len(chunk)
        return chunk

    def getrandbits(self, k: int) -> int:
        if k <= 0:
            return 0
        chunk = self.take((k + 7) // 8)
        return int.from_bytes(chunk, "little") & ((1 << k) - 1)

    def random(self) -> float:
        return self.getrandbits(53) / (1 << 53)


def check_expected(error: BaseException) -> None:
    if isinstance(error, EXPECTED):
        return
    raise Finding(f"unexpected {type(error).__name__}: {error}") from error


# ------------------------------------------------------------------ decode_image


def decode_image_target(data: bytes) -> None:
    """decode_image in every mode with a small pixel limit."""
    if len(data) < 2:
        return
    mode = DECODE_MODES[data[0] % len(DECODE_MODES)]
    limit = SMALL_PIXEL_LIMITS[data[1] % len(SMALL_PIXEL_LIMITS)]
    encoded = data[2:]
    try:
        first = native.decode_image(encoded, mode=mode, max_pixels=limit)
    except BaseException as error:  # noqa: BLE001 - classified below
        check_expected(error)
        return
    if first.dtype not in (np.uint8, np.uint16) or first.ndim not in (2, 3):
        raise Finding(f"decoded array has dtype {first.dtype} and shape {first.shape}")
    if first.shape[0] * first.shape[1] > limit:
        raise Finding(f"decoded {first.shape} past the limit of {limit} pixels")
    channels = 1 if first.ndim == 2 else first.shape[2]
    wanted = {"gray": (1,), "rgb": (3,), "rgba": (4,), "unchanged": (1, 2, 3, 4)}[mode]
    if channels not in wanted:
        raise Finding(f"mode {mode} gave {channels} channels")
    # Decoding is a pure function of the bytes: stale or uninitialised memory
    # would show up as a difference here. The buffer is copied so that the
    # second decode cannot share storage with the first.
    second = native.decode_image(bytearray(encoded), mode=mode, max_pixels=limit)
    if first.shape != second.shape or not np.array_equal(first, second):
        raise Finding("two decodes of the same bytes differ")


# ------------------------------------------------------------------ encoded targets in a pipeline

_DECODE_PIPELINES: dict = {}


def _decode_pipeline(variant: int) -> osterbrook.Pipeline:
    if variant not in _DECODE_PIPELINES:
        decode_mode = ("rgb", "gray")[variant & 1]
        with_mask = bool(variant & 2)
        specs = [
            [{"type": "HorizontalFlip", "p": 0.5}, {"type": "Invert", "p": 0.5}],
            [{"type": "Resize", "height": 9, "width": 7, "interpolation": "bilinear", "antialias": True}],
            [{"type": "Affine", "degrees": [-30, 30], "translate": [0.1, 0.1], "scale": [0.8, 1.2],
              "shear": [[-5, 5], [-5, 5]], "interpolation": "nearest", "border_mode": "reflect101", "fill": [0]},
             {"type": "GaussianBlur", "kernel_size": 3, "sigma": [0.5, 1.0]}],
            [{"type": "PadIfNeeded", "min_height": 20, "min_width": 20, "pad_height_divisor": None,
              "pad_width_divisor": None, "position": "random", "border_mode": "constant", "fill": [3]},
             {"type": "RandomCrop", "height": 16, "width": 16}],
        ][(variant >> 2) % 4]
        targets = [osterbrook.image(carrier="encoded", decode_mode=decode_mode, max_pixels=4096,
                                    max_encoded_bytes=1 << 16,
                                    outputs=[osterbrook.outputs.array(), osterbrook.outputs.encode("png")])]
        if with_mask:
            targets.append(osterbrook.mask(fill=0, carrier="encoded", max_pixels=4096,
                                           outputs=[osterbrook.outputs.array(), osterbrook.outputs.encode("png")]))
        _DECODE_PIPELINES[variant] = osterbrook.Pipeline(specs, seed=7, targets=targets)
    return _DECODE_PIPELINES[variant]


def pipeline_decode_target(data: bytes) -> None:
    """JPEG and PNG bytes decoded inside a pipeline, with encoded mask and image targets."""
    if len(data) < 3:
        return
    pipe = _decode_pipeline(data[0] % 16)
    payload = data[3:]
    if len(pipe.targets) == 2:
        cut = len(payload) * data[1] // 255
        sources = (payload[:cut], payload[cut:])
    else:
        sources = (payload,)
    try:
        result = pipe.apply_targets(sources, key=data[2])
    except BaseException as error:  # noqa: BLE001
        check_expected(error)
        return
    again = pipe.apply_targets(tuple(bytearray(s) for s in sources), key=data[2])
    for target, (out_a, out_b) in enumerate(zip(result, again)):
        array_a, png_a = out_a
        array_b, png_b = out_b
        if not np.array_equal(array_a, array_b) or png_a != png_b:
            raise Finding(f"target {target}: two calls with the same key differ")
        if not np.array_equal(native.decode_image(png_a, mode="unchanged"), array_a):
            raise Finding(f"target {target}: the encoded output does not decode to the array output")


# ------------------------------------------------------------------ construction from dictionaries

KEYS = ("type", "p", "height", "width", "interpolation", "antialias", "max_size", "scale", "ratio",
        "min_height", "min_width", "pad_height_divisor", "pad_width_divisor", "position", "border_mode", "fill",
        "num_holes_range", "hole_height_unit", "hole_width_unit", "hole_height_range", "hole_width_range",
        "brightness", "contrast", "saturation", "hue", "degrees", "translate", "shear", "mean", "std",
        "per_channel", "alpha", "lightness", "num_steps", "distort_limit", "kernel_size", "sigma", "threshold",
        "bits", "max_pixel_value")
TARGET_KEYS = ("role", "carrier", "outputs", "fill", "name", "decode_mode", "max_pixels", "max_encoded_bytes",
               "type", "format", "quality", "compression")
WORDS = ("nearest", "bilinear", "constant", "reflect101", "center", "random", "top_left", "fraction", "pixels",
         "image", "mask", "array", "encoded", "path", "rgb", "gray", "png", "jpeg", "return_array",
         "return_tensor", "encode", "write", "reference", "compiled", "staged-fresh", "staged-reuse", "", "\x00",
         "é")
NUMBERS = (0, 1, -1, 2, 3, 7, 255, 256, 65535, 2 ** 31 - 1, 2 ** 31, 2 ** 32, 2 ** 63 - 1, 2 ** 63, 2 ** 64,
           -2 ** 63, 10 ** 30, 0.0, -0.0, 0.5, 1.0, 1e-300, 1e300, math.inf, -math.inf, math.nan, 0.49999999999,
           89.999999, 90.0, -90.0)


def junk_value(rng: ByteRandom, depth: int = 0):
    kind = rng.randrange(9)
    if kind <= 1:
        return rng.choice(NUMBERS)
    if kind == 2:
        return rng.randint(-300, 300)
    if kind == 3:
        return rng.uniform(-2.0, 2.0)
    if kind == 4:
        return rng.choice(WORDS)
    if kind == 5:
        return rng.choice((None, True, False, b"png", {}, object()))
    if depth < 3:
        items = [junk_value(rng, depth + 1) for _ in range(rng.randrange(4))]
        return items if kind != 6 else tuple(items)
    return None


def junk_dict(rng: ByteRandom, keys) -> dict:
    return {rng.choice(keys) if rng.random() < 0.9 else rng.choice(WORDS + (None, 1, b"type", ("type",))):
            junk_value(rng)
            for _ in range(rng.randrange(6))}


def valid_transform(rng: ByteRandom, channels: int) -> dict:
    kind = rng.choice(native.registered_transform_names())
    params, _ = generators.make_transform(rng, kind, channels, {(rng.randint(1, 64), rng.randint(1, 64))})
    spec = {"type": kind, **params}
    if rng.random() < 0.7:
        spec["p"] = generators.probability(rng)
    return spec


def random_output(rng: ByteRandom) -> dict:
    kind = rng.choice(("return_array", "return_tensor", "encode", "write"))
    out = {"type": kind}
    if kind in ("encode", "write") and rng.random() < 0.7:
        out["format"] = rng.choice(("png", "jpeg", "gif", None))
    if rng.random() < 0.3:
        out["quality"] = rng.choice((1, 50, 95, 100, 0, 101, None))
    if rng.random() < 0.3:
        out["compression"] = rng.choice((0, 6, 9, 10, -1, None))
    if rng.random() < 0.2:
        out["name"] = rng.choice(WORDS)
    return out


def random_target(rng: ByteRandom) -> dict:
    target = {"role": rng.choice(("image", "image", "mask")), "carrier": rng.choice(("array", "encoded", "path")),
              "outputs": [random_output(rng) for _ in range(rng.randint(1, 3))]}
    if target["role"] == "mask" or rng.random() < 0.1:
        target["fill"] = rng.choice((0, 1, 255, 256, -1))
    if rng.random() < 0.3:
        target["decode_mode"] = rng.choice(("rgb", "gray", "rgba"))
    if rng.random() < 0.3:
        target["max_pixels"] = rng.choice((None, 1, 100, 0, 2 ** 64))
    if rng.random() < 0.2:
        target["max_encoded_bytes"] = rng.choice((None, 1, 100, 0))
    if rng.random() < 0.2:
        target["name"] = rng.choice(WORDS)
    return target


def mutate(rng: ByteRandom, value: dict, keys) -> dict:
    value = dict(value)
    for _ in range(rng.randrange(3)):
        roll = rng.randrange(3)
        if roll == 0 and value:
            del value[rng.choice(sorted(value, key=repr))]
        else:
            value[rng.choice(keys)] = junk_value(rng)
    return value


def construction_target(data: bytes) -> None:
    """Pipeline construction from random transform and target dictionaries."""
    rng = ByteRandom(data)
    channels = rng.choice((1, 3))
    specs = []
    for _ in range(rng.randrange(5)):
        roll = rng.randrange(8)
        if roll < 4:
            specs.append(valid_transform(rng, channels))
        elif roll < 7:
            specs.append(mutate(rng, valid_transform(rng, channels), KEYS))
        else:
            specs.append(junk_dict(rng, KEYS) if rng.random() < 0.8 else junk_value(rng))
    if rng.random() < 0.3:
        targets = None
    else:
        targets = []
        for _ in range(rng.randint(1, 3)):
            roll = rng.randrange(6)
            if roll < 3:
                targets.append(random_target(rng))
            elif roll < 5:
                targets.append(mutate(rng, random_target(rng), TARGET_KEYS))
            else:
                targets.append(junk_dict(rng, TARGET_KEYS))
    seed = rng.choice((0, 1, 2 ** 64 - 1, 2 ** 64, -1, 1.5, None, rng.getrandbits(64)))
    mode = rng.choice(("reference", "compiled", "staged-fresh", "staged-reuse", "fast", None, 3))
    try:
        pipe = native.Pipeline(specs, seed, mode, targets)
    except BaseException as error:  # noqa: BLE001
        check_expected(error)
        return
    explanation = pipe.explain()
    if len(explanation["steps"]) != len(specs):
        raise Finding(f"explain() shows {len(explanation['steps'])} steps for {len(specs)} transforms")
    restored = native.Pipeline._restore(specs, seed, mode, targets, pipe._snapshot_next_key())
    if restored.explain() != explanation:
        raise Finding("a restored pipeline explains itself differently")
    wrapped = osterbrook.Pipeline(specs, seed=seed, mode=mode, targets=targets)
    copy = pickle.loads(pickle.dumps(wrapped))
    if copy.explain() != explanation:
        raise Finding("a pickled pipeline explains itself differently")


# ------------------------------------------------------------------ apply_targets


def awkward_binding(rng: ByteRandom, array: np.ndarray):
    """The same pixels in another memory layout, or a value the call must refuse."""
    roll = rng.randrange(12)
    if roll == 0:  # non-contiguous, same values
        wide = np.zeros(array.shape[:1] + (array.shape[1] * 2,) + array.shape[2:], np.uint8)
        wide[:, ::2] = array
        return wide[:, ::2]
    if roll == 1:  # Fortran order
        return np.asfortranarray(array)
    if roll == 2:  # read-only
        view = array.copy()
        view.flags.writeable = False
        return view
    if roll == 3:
        return array.astype(rng.choice((np.uint16, np.float32, np.int8, np.bool_)))
    if roll == 4:
        return array[..., :0] if array.ndim == 3 else array[:0]
    if roll == 5:
        return rng.choice((None, 3, b"", "x", [[1, 2]], memoryview(b"abc")))
    if roll == 6 and array.ndim == 3:
        return np.ascontiguousarray(array[..., :2] if array.shape[2] >= 2 else np.repeat(array, 2, axis=2))
    return array


def apply_targets_target(data: bytes) -> None:
    """apply_targets with random small arrays, keys and random valid pipelines."""
    rng = ByteRandom(data)
    case = generators.make_case(rng, rng.getrandbits(16))
    modes = ("reference", rng.choice(generators.MODES))
    bindings = [awkward_binding(rng, array) for array in case["arrays"]]
    if rng.random() < 0.1:
        bindings.append(case["arrays"][0])  # one binding too many
    key = case["key"] if rng.random() < 0.8 else rng.choice((None, -1, 2 ** 64, 0.5, "1"))
    results = []
    for mode in modes:
        try:
            pipe = native.Pipeline(case["specs"], case["seed"], mode, case["targets"])
        except BaseException as error:  # noqa: BLE001
            check_expected(error)
            return
        before = [np.array(b, copy=True) if isinstance(b, np.ndarray) else b for b in bindings]
        try:
            results.append(pipe.apply_targets(tuple(bindings), key))
        except BaseException as error:  # noqa: BLE001
            check_expected(error)
            results.append(("error", type(error).__name__, str(error)))
        for given, original in zip(bindings, before):
            if isinstance(given, np.ndarray) and not np.array_equal(given, original):
                raise Finding(f"mode {mode} wrote into its input")
    a, b = (canonical_result(r) for r in results)
    if a != b and not generators.may_compose_color(case["specs"]):
        raise Finding(f"modes {modes} differ: {generators.first_difference(a, b)}")


def canonical_result(result):
    if result[:1] == ("error",):
        return result
    return tuple(tuple(generators.canonical(output) for output in target) for target in result)


TARGETS = {
    "decode_image": decode_image_target,
    "pipeline_decode": pipeline_decode_target,
    "construction": construction_target,
    "apply_targets": apply_targets_target,
}
