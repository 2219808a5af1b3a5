"""The four execution modes compute the same pixels.

Random pipelines over all transform types, random images, targets and keys, from
a fixed generator seed so that every run sees the same cases:

- "compiled" gives the same bytes as "reference" (its shortcuts only save copies);
- "staged-fresh" gives the same bytes as "staged-reuse" (recycling only saves allocations);
- all four agree unless a ColorJitter with hue range [0, 0] may run, because the
  reference and compiled modes then use the composed colour matrix and the staged
  modes the stage-by-stage procedure.

A failure prints the case (pipeline, targets, image shape, seed, key) in a form
that can be pasted back into `run_case`.
"""

import random

import numpy as np
import pytest

from osterbrook import _osterbrook as native

MODES = ("reference", "compiled", "staged-fresh", "staged-reuse")
GENERATOR_SEED = 0x5EED_2024
CASE_COUNT = 400
MAX_SIDE = 24  # most sides; larger ones add run time without adding code paths...
WIDE_SIDE = 70  # ...except the vector bodies of row kernels, which some cases reach


# ---------------------------------------------------------------- random cases


def side(rng):
    return rng.randint(1, MAX_SIDE) if rng.random() < 0.75 else rng.randint(MAX_SIDE + 1, WIDE_SIDE)


def probability(rng):
    roll = rng.random()
    if roll < 0.15:
        return 0.0
    if roll < 0.55:
        return 1.0
    return round(rng.uniform(0.05, 0.95), 3)


def ordered(rng, low, high, equal_chance=0.2, digits=3):
    """An ordered pair inside [low, high], sometimes with equal ends."""
    a = round(rng.uniform(low, high), digits)
    if rng.random() < equal_chance:
        return [a, a]
    b = round(rng.uniform(low, high), digits)
    return sorted([a, b])


def fill(rng, channels):
    if channels == 3 and rng.random() < 0.5:
        return [rng.randrange(256) for _ in range(3)]
    return [rng.randrange(256)]


def interpolation(rng):
    return rng.choice(["nearest", "bilinear"])


def border_mode(rng):
    return rng.choice(["constant", "reflect101"])


def longest_max_size(h, w, max_size):
    longest = max(h, w)
    return tuple(max(1, (max_size * side + longest // 2) // longest) for side in (h, w))


def padded_side(side, minimum, divisor):
    if minimum is not None:
        return max(minimum, side)
    return (side + divisor - 1) // divisor * divisor


def make_transform(rng, kind, channels, sizes):
    """One transform dictionary of `kind` with valid random parameters, and the
    function that maps a running size to the size after it runs."""
    same = lambda hw: hw  # noqa: E731
    min_h = min(h for h, _ in sizes)
    min_w = min(w for _, w in sizes)
    if kind == "Resize":
        h, w = side(rng), side(rng)
        spec = {"height": h, "width": w, "interpolation": interpolation(rng), "antialias": rng.random() < 0.5}
        return spec, lambda hw: (h, w)
    if kind == "LongestMaxSize":
        m = side(rng)
        spec = {"max_size": m, "interpolation": interpolation(rng), "antialias": rng.random() < 0.5}
        return spec, lambda hw: longest_max_size(hw[0], hw[1], m)
    if kind in ("RandomCrop", "CenterCrop"):
        # Every size the image may have at this step holds the crop.
        h, w = rng.randint(1, min_h), rng.randint(1, min_w)
        return {"height": h, "width": w}, lambda hw: (h, w)
    if kind == "RandomResizedCrop":
        h, w = side(rng), side(rng)
        spec = {
            "height": h,
            "width": w,
            "scale": ordered(rng, 0.05, 1.0),
            "ratio": ordered(rng, 0.4, 2.5),
            "interpolation": interpolation(rng),
            "antialias": rng.random() < 0.5,
        }
        return spec, lambda hw: (h, w)
    if kind in ("HorizontalFlip", "VerticalFlip", "Grayscale", "Invert"):
        return {}, same
    if kind == "PadIfNeeded":
        axes = {}
        for axis in ("height", "width"):
            if rng.random() < 0.6:
                axes[axis] = (side(rng), None)
            else:
                axes[axis] = (None, rng.randint(1, 7))
        spec = {
            "min_height": axes["height"][0],
            "min_width": axes["width"][0],
            "pad_height_divisor": axes["height"][1],
            "pad_width_divisor": axes["width"][1],
            "position": rng.choice(["center", "top_left", "top_right", "bottom_left", "bottom_right", "random"]),
            "border_mode": border_mode(rng),
            "fill": fill(rng, channels),
        }
        return spec, lambda hw: (padded_side(hw[0], *axes["height"]), padded_side(hw[1], *axes["width"]))
    if kind == "CoarseDropout":
        low = rng.randint(1, 4)
        spec = {"num_holes_range": [low, rng.randint(low, 6)], "fill": fill(rng, channels)}
        for axis in ("height", "width"):
            if rng.random() < 0.5:
                lo = rng.randint(1, 6)
                spec[f"hole_{axis}_unit"] = "pixels"
                spec[f"hole_{axis}_range"] = [lo, rng.randint(lo, 9)]
            else:
                spec[f"hole_{axis}_unit"] = "fraction"
                spec[f"hole_{axis}_range"] = ordered(rng, 0.01, 1.0)
        return spec, same
    if kind == "ColorJitter":
        spec = {
            "brightness": ordered(rng, 0.0, 2.0),
            "contrast": ordered(rng, 0.0, 2.0),
            "saturation": ordered(rng, 0.0, 2.0),
            "hue": [0.0, 0.0] if rng.random() < 0.4 else ordered(rng, -0.5, 0.5),
        }
        return spec, same
    if kind == "Affine":
        spec = {
            "degrees": ordered(rng, -180.0, 180.0),
            "translate": [0.0, 0.0] if rng.random() < 0.3 else [round(rng.uniform(0, 0.5), 3) for _ in range(2)],
            "scale": ordered(rng, 0.5, 1.6),
            "shear": [ordered(rng, -40.0, 40.0), ordered(rng, -40.0, 40.0)],
            "interpolation": interpolation(rng),
            "border_mode": border_mode(rng),
            "fill": fill(rng, channels),
        }
        return spec, same
    if kind == "RandomRotation":
        spec = {
            "degrees": ordered(rng, -180.0, 180.0),
            "interpolation": interpolation(rng),
            "border_mode": border_mode(rng),
            "fill": fill(rng, channels),
        }
        return spec, same
    if kind == "GaussianNoise":
        spec = {"mean": ordered(rng, -20.0, 20.0), "std": ordered(rng, 0.0, 30.0), "per_channel": rng.random() < 0.5}
        return spec, same
    if kind == "Sharpen":
        return {"alpha": ordered(rng, 0.0, 1.0), "lightness": ordered(rng, 0.0, 2.0)}, same
    if kind == "Perspective":
        spec = {
            "scale": ordered(rng, 0.0, 0.45),
            "interpolation": interpolation(rng),
            "border_mode": border_mode(rng),
            "fill": fill(rng, channels),
        }
        return spec, same
    if kind == "GridDistortion":
        spec = {
            "num_steps": rng.randint(1, 8),
            "distort_limit": [0.0, 0.0] if rng.random() < 0.1 else ordered(rng, -0.9, 0.9),
            "interpolation": interpolation(rng),
            "border_mode": border_mode(rng),
            "fill": fill(rng, channels),
        }
        return spec, same
    if kind == "GaussianBlur":
        return {"kernel_size": rng.choice([1, 3, 5, 7, 9]), "sigma": ordered(rng, 0.3, 3.0, equal_chance=0.5)}, same
    if kind == "Solarize":
        return {"threshold": rng.randrange(256)}, same
    if kind == "Posterize":
        return {"bits": rng.randint(1, 8)}, same
    if kind == "Normalize":
        count = 3 if channels == 3 and rng.random() < 0.5 else 1
        spec = {
            "mean": [round(rng.uniform(-1.0, 1.0), 3) for _ in range(count)],
            "std": [round(rng.uniform(0.05, 2.0), 3) for _ in range(count)],
        }
        if rng.random() < 0.3:
            spec["max_pixel_value"] = round(rng.uniform(1.0, 300.0), 2)
        return spec, same
    raise AssertionError(f"no generator for {kind}")


def make_case(rng, index):
    names = native.registered_transform_names()
    channels = rng.choice([1, 3])
    rank = 3 if channels == 3 else rng.choice([2, 3])
    height, width = side(rng), side(rng)
    # Every size the image may have before the next step (a transform with
    # 0 < p < 1 may or may not run), so that crops always fit.
    sizes = {(height, width)}
    specs = []
    kinds = [rng.choice(names[:-1]) for _ in range(rng.randint(0, 6))]
    if rng.random() < 0.25:
        kinds.append("Normalize")  # only ever last
    for kind in kinds:
        params, resize = make_transform(rng, kind, channels, sizes)
        p = probability(rng)
        spec = {"type": kind, **params}
        if kind != "HorizontalFlip" or rng.random() < 0.8:  # HorizontalFlip alone defaults to 0.5
            spec["p"] = p
        else:
            p = 0.5
        after = {resize(hw) for hw in sizes}
        sizes = after if p == 1.0 else (sizes if p == 0.0 else sizes | after)
        specs.append(spec)

    outputs = rng.choice([["return_array"], ["return_tensor"], ["return_array", "return_tensor"],
                          ["return_tensor", "return_array"]])
    targets = [{"role": "image", "carrier": "array", "outputs": [{"type": t} for t in outputs]}]
    shape = (height, width, channels) if rank == 3 else (height, width)
    image_rng = np.random.default_rng(index)
    image = image_rng.integers(0, 256, size=shape, dtype=np.uint8)
    if image_rng.random() < 0.5:  # smooth content exercises resampling and blending more than noise does
        yy, xx = np.mgrid[0:height, 0:width]
        ramp = ((yy * 13 + xx * 7) % 256).astype(np.uint8)
        image = np.broadcast_to(ramp.reshape(ramp.shape + (1,) * (rank - 2)), shape).copy()
        image[::3] ^= 0x55
    arrays = [image]
    if rng.random() < 0.5:
        mask_fill = rng.randrange(256)
        targets.append({"role": "mask", "carrier": "array", "fill": mask_fill, "outputs": [{"type": "return_array"}]})
        arrays.append(image_rng.integers(0, 5, size=(height, width), dtype=np.uint8))
    return {
        "specs": specs,
        "targets": targets,
        "arrays": arrays,
        "seed": rng.getrandbits(64),
        "key": rng.getrandbits(64),
    }


def generate_cases():
    rng = random.Random(GENERATOR_SEED)
    return [make_case(rng, i) for i in range(CASE_COUNT)]


# ---------------------------------------------------------------- running and comparing


def run_case(specs, targets, arrays, seed, key, mode):
    """The outputs of one call as comparable values, or the error it raised."""
    try:
        pipeline = native.Pipeline(specs, seed, mode, targets)
    except Exception as error:  # noqa: BLE001 - the error itself is the result compared
        return ("construction error", type(error).__name__, str(error))
    # Each mode gets its own copies, so that no mode can see another's writes.
    bindings = tuple(np.array(a, copy=True) for a in arrays)
    try:
        results = pipeline.apply_targets(bindings, key)
    except Exception as error:  # noqa: BLE001
        return ("call error", type(error).__name__, str(error))
    for given, original in zip(bindings, arrays):
        assert np.array_equal(given, original), f"mode {mode} wrote into its input"
    return tuple(tuple(canonical(output) for output in target) for target in results)


def canonical(output):
    if output is None:
        return None
    array = np.asarray(output)
    # Bytes, not values: NaN payloads and negative zeros must match too.
    return (str(array.dtype), array.shape, np.ascontiguousarray(array).tobytes())


def may_compose_color(specs):
    return any(s["type"] == "ColorJitter" and s["hue"] == [0.0, 0.0] and s.get("p", 1.0) > 0 for s in specs)


def describe(case):
    shapes = [a.shape for a in case["arrays"]]
    return (
        f"specs={case['specs']!r}\n targets={case['targets']!r}\n shapes={shapes}"
        f"\n seed={case['seed']} key={case['key']}"
    )


def first_difference(a, b):
    if not (isinstance(a, tuple) and isinstance(b, tuple)) or a[:1] in (("construction error",), ("call error",)):
        return f"{a!r:.300} vs {b!r:.300}"
    for t, (ta, tb) in enumerate(zip(a, b)):
        for o, (oa, ob) in enumerate(zip(ta, tb)):
            if oa == ob:
                continue
            if oa is None or ob is None or oa[:2] != ob[:2]:
                return f"target {t} output {o}: {oa and oa[:2]} vs {ob and ob[:2]}"
            dtype = np.dtype(oa[0])
            xa, xb = np.frombuffer(oa[2], dtype), np.frombuffer(ob[2], dtype)
            where = np.flatnonzero(xa.view(np.uint8 if dtype == np.uint8 else np.uint32) !=
                                   xb.view(np.uint8 if dtype == np.uint8 else np.uint32))
            return (f"target {t} output {o} shape {oa[1]}: {where.size} elements differ, first at flat index "
                    f"{where[0]}: {xa[where[0]]} vs {xb[where[0]]}")
    return "different target or output counts"


CASES = generate_cases()


@pytest.mark.parametrize("chunk", range(4))
def test_modes_agree_on_random_pipelines(chunk):
    failures = []
    for index in range(chunk, len(CASES), 4):
        case = CASES[index]
        args = (case["specs"], case["targets"], case["arrays"], case["seed"], case["key"])
        out = {mode: run_case(*args, mode) for mode in MODES}
        pairs = [("compiled", "reference"), ("staged-fresh", "staged-reuse")]
        if not may_compose_color(case["specs"]):
            pairs.append(("staged-reuse", "reference"))
        for a, b in pairs:
            if out[a] != out[b]:
                failures.append(f"case {index}: {a} != {b} ({first_difference(out[a], out[b])})\n {describe(case)}")
    assert not failures, "\n\n".join(failures)


def test_cases_cover_every_transform_and_mostly_succeed():
    """Guards the generator itself: every transform type occurs, both with
    p 0 and p 1 among all, and almost every case runs without error."""
    names = set(native.registered_transform_names())
    seen = {s["type"] for case in CASES for s in case["specs"]}
    assert seen == names
    ps = {s.get("p") for case in CASES for s in case["specs"]}
    assert {0.0, 1.0} <= ps
    errors = []
    for case in CASES:
        out = run_case(case["specs"], case["targets"], case["arrays"], case["seed"], case["key"], "reference")
        if out[:1] in (("construction error",), ("call error",)):
            errors.append((out, describe(case)))
    assert len(errors) <= len(CASES) // 50, errors[:5]
