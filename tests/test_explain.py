"""Pipeline.explain(): the explanation dictionary, its targets and its vocabulary."""

import copy

import pytest

from osterbrook import _osterbrook

Pipeline = getattr(_osterbrook, "Pipeline", None)


def _unavailable_reason():
    if Pipeline is None:
        return "the Pipeline class is not available"
    probe = Pipeline([{"type": "Invert"}], 0, targets=[{"role": "image", "carrier": "array",
                                                         "outputs": [{"type": "return_array"}]}])
    if probe.explain().get("transforms") != ["Invert"]:
        return "compile does not store the pipeline explanation"
    return None


_REASON = _unavailable_reason()
pytestmark = pytest.mark.skipif(_REASON is not None, reason=_REASON or "")


# ---------------------------------------------------------------------------
# Builders

def out(kind, **options):
    return {"type": kind, **options}


def image(carrier="array", outputs=("return_array",), **extra):
    return {"role": "image", "carrier": carrier,
            "outputs": [out(o) if isinstance(o, str) else o for o in outputs], **extra}


def mask(carrier="array", outputs=("return_array",), fill=0, **extra):
    return {"role": "mask", "fill": fill, "carrier": carrier,
            "outputs": [out(o) if isinstance(o, str) else o for o in outputs], **extra}


def explain(specs, targets=None, mode="reference"):
    return Pipeline(specs, 0, mode=mode, targets=targets or [image()]).explain()


RESIZE = {"type": "Resize", "height": 8, "width": 8, "interpolation": "bilinear", "antialias": True}
FLIP = {"type": "HorizontalFlip", "p": 1.0}
GRAY = {"type": "Grayscale"}
INVERT = {"type": "Invert"}
AFFINE = {"type": "Affine", "degrees": [-10, 10], "translate": [0.1, 0.2], "scale": [0.9, 1.1],
          "shear": [[0, 0], [0, 0]], "interpolation": "bilinear", "border_mode": "constant", "fill": [0]}
RRC = {"type": "RandomResizedCrop", "height": 8, "width": 8, "scale": [0.5, 1.0], "ratio": [0.75, 1.25],
       "interpolation": "bilinear", "antialias": True}


def normalize(p=1.0, mean=(0.5,), std=(0.25,)):
    return {"type": "Normalize", "mean": list(mean), "std": list(std), "p": p}


def jitter(brightness=(1, 1), contrast=(1, 1), saturation=(1, 1), hue=(0, 0), p=1.0):
    return {"type": "ColorJitter", "brightness": list(brightness), "contrast": list(contrast),
            "saturation": list(saturation), "hue": list(hue), "p": p}


def pad(**overrides):
    spec = {"type": "PadIfNeeded", "min_height": 16, "min_width": 16, "pad_height_divisor": None,
            "pad_width_divisor": None, "position": "center", "border_mode": "constant", "fill": [0]}
    spec.update(overrides)
    return spec


def policies(step):
    return [(p["name"], p["value"]) for p in step["policies"]]


def step_named(explanation, name):
    return next(s for s in explanation["steps"] if s["name"] == name)


def buffer_named(buffers, name):
    return next((b for b in buffers if b["name"] == name), None)


def copy_stages(copies):
    return [(c["stage"], c["count"], c["condition"], c["reason"]) for c in copies]


# ---------------------------------------------------------------------------
# Key order

TOP_KEYS = ["channel_scope", "schema_version", "mode", "sampling", "transforms", "steps", "fusions",
            "unit_specializations", "optimizations", "passes", "pixel_passes", "input", "targets", "fallbacks",
            "python_boundary"]
STEP_KEYS = ["name", "category", "probability", "status", "execution", "pixel_passes", "allocation", "fallback",
             "input_materialization", "kernel_form", "output_slot", "scratch_slots", "selection_reason", "policies"]
CONTRACT_KEYS = ["container", "dtype", "layout", "channels", "contiguous", "ownership"]
BUFFER_KEYS = ["name", "dtype", "layout", "lifecycle", "condition"]
COPY_KEYS = ["stage", "count", "condition", "reason"]
TARGET_KEYS = ["index", "name", "role", "fill", "carrier", "outputs", "input_dtype", "input_layout", "ownership",
               "gil", "pixel_passes", "copies", "buffers"]
IMAGE_TARGET_KEYS = TARGET_KEYS + ["channels", "channel_selection", "channel_alternatives"]
MASK_TARGET_KEYS = TARGET_KEYS[:11] + ["steps"] + TARGET_KEYS[11:]
ALTERNATIVE_KEYS = TARGET_KEYS + ["channels", "steps", "unit_specializations", "raster_elements"]
OUTPUT_TAIL = ["name", "container", "layout", "dtype", "contiguous", "ownership", "terminal_layout", "delivery",
               "copies", "buffers"]
BOUNDARY_KEYS = ["crossings_per_call", "gil", "binding_validation", "augmentation"]


def test_keys_appear_in_schema_order():
    e = explain([RESIZE, FLIP, pad(fill=[1, 2, 3])],
                [image(outputs=["return_array", "return_tensor", out("encode", format="jpeg"),
                                out("encode", format="png"), "write"]),
                 mask(carrier="path", outputs=["write", "return_array"]),
                 image(carrier="encoded", outputs=["return_tensor"])])
    assert list(e) == TOP_KEYS
    assert e["schema_version"] == 5 and type(e["schema_version"]) is int
    assert all(list(s) == STEP_KEYS for s in e["steps"])
    assert all(list(p) == ["name", "value"] for s in e["steps"] for p in s["policies"])
    assert list(e["input"]) == CONTRACT_KEYS
    assert list(e["python_boundary"]) == BOUNDARY_KEYS

    image_target, mask_target, encoded_target = e["targets"]
    assert list(image_target) == IMAGE_TARGET_KEYS
    assert list(mask_target) == MASK_TARGET_KEYS
    assert list(encoded_target) == IMAGE_TARGET_KEYS
    assert list(mask_target["steps"][0]) == ["name", "classification", "raster_policy", "pixel_passes", "fill"]
    for alternative in image_target["channel_alternatives"] + encoded_target["channel_alternatives"]:
        assert list(alternative) == ALTERNATIVE_KEYS
        assert all(list(s) == STEP_KEYS for s in alternative["steps"])

    assert list(image_target["carrier"]) == ["type"]
    assert list(mask_target["carrier"]) == ["type", "mode", "formats", "sample_policy", "max_pixels",
                                            "max_encoded_bytes"]
    assert list(encoded_target["carrier"]) == ["type", "mode", "formats", "max_pixels", "max_encoded_bytes"]

    outputs = image_target["outputs"]
    assert [list(o) for o in outputs] == [
        ["type"] + OUTPUT_TAIL,
        ["type"] + OUTPUT_TAIL,
        ["type", "format", "quality"] + OUTPUT_TAIL,
        ["type", "format", "compression"] + OUTPUT_TAIL,
        ["type", "format", "quality", "compression", "format_inference"] + OUTPUT_TAIL,
    ]
    for target in e["targets"]:
        for record in target["copies"] + [c for o in target["outputs"] for c in o["copies"]]:
            assert list(record) == COPY_KEYS
        for record in target["buffers"] + [b for o in target["outputs"] for b in o["buffers"]]:
            assert list(record) == BUFFER_KEYS


# ---------------------------------------------------------------------------
# Top level

def test_top_level_values():
    e = explain([FLIP, INVERT], [image()], mode="staged-fresh")
    assert e["channel_scope"] == "per-target-immutable-alternatives"
    assert e["mode"] == "staged-fresh"
    assert e["sampling"] == "native-plan-before-execution"
    assert e["transforms"] == ["HorizontalFlip", "Invert"]
    assert e["input"] == {"container": "borrowed-buffer", "dtype": "uint8", "layout": "per-target",
                          "channels": "per-target-channel-alternatives", "contiguous": True, "ownership": "caller"}
    assert e["passes"] == 2
    assert e["fallbacks"] == ["portable-scalar"]


@pytest.mark.parametrize("p, expected", [(0.5, 0.5), (0.3, 0.30000001192092896), (1, 1.0), (0, 0.0)])
def test_probability_is_the_single_precision_value(p, expected):
    step = explain([{"type": "Invert", "p": p}])["steps"][0]
    assert type(step["probability"]) is float
    assert step["probability"] == expected


@pytest.mark.parametrize("targets, expected", [
    ([image(), mask()], 2),                                  # 1 for the image, 1 for the flip of the mask
    ([image(), mask(), mask()], 3),
    ([mask()], 1),
    ([image(), image(carrier="encoded", decode_mode="gray")], 2),
])
def test_call_pixel_passes_sum_targets(targets, expected):
    assert explain([FLIP], targets)["pixel_passes"] == expected


def test_call_pixel_passes_take_the_largest_channel_alternative():
    # Grayscale costs a pass on RGB and nothing on gray images; the resize crop costs two on masks.
    e = explain([GRAY, RRC], [image(), mask()])
    image_target = e["targets"][0]
    assert [a["pixel_passes"] for a in image_target["channel_alternatives"]] == [2, 3]
    assert e["pixel_passes"] == 3 + 2
    gray_only = explain([GRAY, RRC], [image(carrier="encoded", decode_mode="gray")])
    assert gray_only["pixel_passes"] == 2


@pytest.mark.parametrize("targets, one_channel", [
    ([image(carrier="encoded", decode_mode="gray")], True),
    ([image(carrier="path", decode_mode="gray"), image(carrier="encoded", decode_mode="gray")], True),
    ([mask()], True),
    ([mask(), image(carrier="path", decode_mode="gray")], True),
    ([image(carrier="encoded", decode_mode="gray"), image()], False),
    ([image(carrier="encoded")], False),
    ([mask(), image()], False),
])
def test_one_channel_explanation_at_top_level(targets, one_channel):
    e = explain([GRAY], targets)
    step = e["steps"][0]
    if one_channel:
        assert (step["execution"], step["pixel_passes"], step["fallback"]) == ("identity", 0, "none")
        assert policies(step) == [("channels", "identity-one-channel")]
    else:
        assert (step["execution"], step["pixel_passes"]) == ("in-place", 1)
        assert policies(step) == [("coefficients", "bt601-q8"), ("channels", "replicate-rgb")]


FUSED = ["Normalize+terminal-layout:direct-CHW"]


@pytest.mark.parametrize("specs, targets, mode, fusions", [
    ([RESIZE, normalize()], [image(outputs=["return_tensor"])], "compiled", FUSED),
    ([normalize(0.5)], [image(outputs=["return_tensor", "return_tensor"])], "compiled", FUSED),
    ([RESIZE, normalize()], [image(), image(outputs=["return_tensor"])], "compiled", FUSED),
    ([RESIZE, normalize()], [image(outputs=["return_tensor"])], "reference", []),
    ([RESIZE, normalize()], [image(outputs=["return_tensor"])], "staged-reuse", []),
    ([RESIZE, normalize()], [image(outputs=["return_tensor", "return_array"])], "compiled", []),
    ([RESIZE, normalize(0.0)], [image(outputs=["return_tensor"])], "compiled", []),
    ([RESIZE], [image(outputs=["return_tensor"])], "compiled", []),
    ([RESIZE, normalize()], [mask(outputs=["return_tensor"])], "compiled", []),
])
def test_fusions(specs, targets, mode, fusions):
    assert explain(specs, targets, mode)["fusions"] == fusions


@pytest.mark.parametrize("targets, holds", [
    ([image()], True),
    ([image(carrier="encoded"), mask(carrier="array")], True),
    ([image(carrier="encoded"), mask(carrier="path")], False),
    ([image(carrier="path")], False),
])
def test_python_boundary_and_target_gil(targets, holds):
    e = explain([FLIP], targets)
    assert e["python_boundary"] == {
        "crossings_per_call": 1,
        "gil": "held-during-aggregate-array-call" if holds
        else "released-during-acquisition-augmentation-and-delivery",
        "binding_validation": "before-acquisition-and-sampling",
        "augmentation": "held" if holds else "released",
    }
    expected = "held-during-aggregate-array-call" if holds else "released-during-native-work"
    assert [t["gil"] for t in e["targets"]] == [expected] * len(targets)


def test_repeated_calls_are_equal_and_independent():
    pipeline = Pipeline([RESIZE, pad(fill=[1, 2, 3]), normalize(0.5, mean=(0.5, 0.5, 0.5))], 7, mode="compiled",
                        targets=[image(outputs=["return_tensor", "return_array"]), mask(carrier="path")])
    first = pipeline.explain()
    pristine = copy.deepcopy(first)
    assert pipeline.explain() == first
    first["steps"][0]["policies"].clear()
    first["steps"][1]["policies"][0]["value"] = "changed"
    first["targets"][0]["outputs"][0]["copies"].append("x")
    first["targets"][0]["channel_alternatives"][0]["steps"].clear()
    first["targets"][1]["carrier"]["formats"].append("gif")
    first["transforms"].clear()
    first["input"]["layout"] = "changed"
    first["python_boundary"].clear()
    first.clear()
    second = pipeline.explain()
    assert second == pristine
    assert second is not pipeline.explain()


def test_explain_rejects_arguments_and_other_receivers():
    pipeline = Pipeline([], 0, targets=[image()])
    with pytest.raises(TypeError):
        pipeline.explain(1)
    with pytest.raises(TypeError):
        Pipeline.explain(object())


# ---------------------------------------------------------------------------
# Steps

def test_never_step_is_skipped():
    e = explain([dict(RESIZE, p=0), FLIP], [image()], mode="compiled")
    step = e["steps"][0]
    assert step["status"] == "never"
    assert {k: step[k] for k in ("execution", "allocation", "fallback", "input_materialization", "kernel_form",
                                 "output_slot", "scratch_slots", "selection_reason", "pixel_passes")} == {
        "execution": "skipped", "allocation": "none", "fallback": "none", "input_materialization": "not-required",
        "kernel_form": "skipped", "output_slot": "unchanged-u8", "scratch_slots": [],
        "selection_reason": "probability-zero", "pixel_passes": 0}
    assert policies(step)[0] == ("size", "8x8")
    assert e["passes"] == 1
    assert e["fallbacks"] == ["portable-scalar"]


@pytest.mark.parametrize("spec, status", [(dict(INVERT, p=0), "never"), (dict(INVERT, p=1), "always"),
                                          (dict(INVERT, p=0.25), "conditional"), (FLIP, "always"),
                                          ({"type": "HorizontalFlip"}, "conditional")])
def test_status(spec, status):
    assert explain([spec])["steps"][0]["status"] == status


@pytest.mark.parametrize("spec, mode, passes", [
    (jitter(brightness=(0.5, 1.5)), "reference", 1),
    (jitter(contrast=(0.5, 1.5)), "reference", 2),
    (jitter(contrast=(0.5, 1.5)), "compiled", 2),
    (jitter(contrast=(0.5, 1.5)), "staged-fresh", 4),
    (jitter(contrast=(0.5, 1.5)), "staged-reuse", 4),
    (jitter(brightness=(0.5, 1.5)), "staged-reuse", 1),
])
def test_color_jitter_pixel_passes(spec, mode, passes):
    e = explain([spec], mode=mode)
    assert e["steps"][0]["pixel_passes"] == passes


@pytest.mark.parametrize("sigma, allocation", [([1.0, 1.0], "workspace-u16"),
                                               ([0.5, 2.0], "workspace-u16+sampled-kernel")])
def test_gaussian_blur_allocation(sigma, allocation):
    step = explain([{"type": "GaussianBlur", "kernel_size": 5, "sigma": sigma}])["steps"][0]
    assert (step["allocation"], step["pixel_passes"], step["scratch_slots"]) == (allocation, 2, ["blur-temp"])


def test_fallbacks_are_distinct_and_sorted():
    e = explain([RESIZE, INVERT, jitter(hue=(-0.1, 0.1)), RESIZE, jitter(brightness=(0.5, 1.5)),
                 dict(INVERT, p=0), {"type": "Solarize", "threshold": 128}])
    assert e["fallbacks"] == ["hue-portable-scalar", "portable", "portable-or-numeric-safety-scalar",
                              "portable-scalar"]


# ---------------------------------------------------------------------------
# Lowering as reported by explain()

def first_step(specs, mode):
    return explain(specs, mode=mode)["steps"][0]


def lowering_fields(step):
    return (step["kernel_form"], step["input_materialization"], step["selection_reason"])


@pytest.mark.parametrize("specs, mode, expected", [
    ([RESIZE], "compiled", ("borrowed-to-owned", "borrowed-input", "benchmark-policy:elide-entry-copy")),
    ([FLIP], "compiled", ("owned-in-place", "owned-input-copy", "semantic-legality:owned-in-place")),
    ([AFFINE], "compiled", ("owned-to-owned", "owned-input-copy", "benchmark-policy:affine-copy-then-transform")),
    ([{"type": "VerticalFlip"}], "compiled",
     ("borrowed-to-owned", "borrowed-input", "benchmark-policy:elide-entry-copy")),
    ([RESIZE], "reference", ("owned-to-owned", "owned-input-copy", "semantic-legality:owned-to-owned")),
    ([{"type": "VerticalFlip"}], "reference",
     ("owned-in-place", "owned-input-copy", "semantic-legality:owned-in-place")),
    ([RESIZE], "staged-fresh", ("owned-to-owned", "owned-input-copy", "semantic-legality:owned-to-owned")),
    ([FLIP, RESIZE], "compiled", ("owned-in-place", "owned-input-copy", "semantic-legality:owned-in-place")),
])
def test_first_node_selection(specs, mode, expected):
    assert lowering_fields(first_step(specs, mode)) == expected


def test_later_nodes_read_the_previous_output():
    e = explain([RESIZE, RESIZE, INVERT], mode="compiled")
    assert [s["input_materialization"] for s in e["steps"]] == ["borrowed-input", "previous-output",
                                                                "previous-output"]
    assert [s["output_slot"] for s in e["steps"]] == ["working-u8", "scratch-u8", "working-u8"]


def test_no_borrowed_node_in_reference_mode():
    e = explain([RESIZE, {"type": "VerticalFlip"}, RRC, normalize()], mode="reference")
    assert all(s["kernel_form"] != "borrowed-to-owned" for s in e["steps"])


@pytest.mark.parametrize("specs, mode, count, condition, optimizations", [
    ([], "compiled", "1", "always", []),
    ([RESIZE], "compiled", "0", "always-elided", ["input-copy-elision"]),
    ([dict(RESIZE, p=0.5)], "compiled", "0-or-1", "sample-dependent", ["input-copy-elision"]),
    ([dict(RESIZE, p=0)], "compiled", "1", "always", []),
    ([RESIZE], "reference", "1", "always", []),
    ([FLIP], "compiled", "1", "always", []),
])
def test_entry_copy(specs, mode, count, condition, optimizations):
    e = explain(specs, mode=mode)
    native_entry = [c for c in e["targets"][0]["copies"] if c["stage"] == "native-entry"]
    assert copy_stages(native_entry) == [("native-entry", count, condition, "establish-owned-working-buffer")]
    assert e["optimizations"] == optimizations


def test_empty_pipeline():
    e = explain([], [image(), mask()])
    assert (e["transforms"], e["steps"], e["passes"], e["pixel_passes"]) == ([], [], 0, 0)
    assert e["targets"][1]["steps"] == []
    assert [b["name"] for b in e["targets"][0]["buffers"]] == ["target-array-input", "input", "working-u8",
                                                                "target-result"]


@pytest.mark.parametrize("mode, rgb_kernels, gray_kernels", [
    ("reference", ["ColorJitter:composed-color-matrix"], ["ColorJitter:gray-q14-composition"]),
    ("compiled", ["ColorJitter:composed-color-matrix"], ["ColorJitter:gray-q14-composition"]),
    ("staged-fresh", [], []),
    ("staged-reuse", [], []),
])
def test_color_matrix_kernels(mode, rgb_kernels, gray_kernels):
    e = explain([jitter(brightness=(0.8, 1.2))], mode=mode)
    assert e["unit_specializations"] == rgb_kernels
    assert e["steps"][0]["selection_reason"] == "benchmark-policy:composed-color-matrix"
    gray, rgb = e["targets"][0]["channel_alternatives"]
    assert rgb["unit_specializations"] == rgb_kernels
    assert gray["unit_specializations"] == gray_kernels
    assert gray["steps"][0]["selection_reason"] == "benchmark-policy:composed-color-matrix"


def test_color_jitter_with_hue_has_no_named_kernel():
    e = explain([jitter(hue=(-0.1, 0.1))])
    assert e["unit_specializations"] == []
    assert e["steps"][0]["selection_reason"] == "semantic-legality:owned-in-place"


def test_single_channel_normalize():
    e = explain([normalize(0.5)], [image()], mode="reference")
    gray, rgb = e["targets"][0]["channel_alternatives"]
    assert gray["unit_specializations"] == ["single-channel-normalize"]
    assert gray["steps"][0]["output_slot"] == "output-f32-hwc-or-working-u8"
    assert rgb["unit_specializations"] == []
    never = explain([normalize(0.0)])["targets"][0]["channel_alternatives"][0]
    assert never["unit_specializations"] == []


# ---------------------------------------------------------------------------
# Policies

@pytest.mark.parametrize("spec, expected", [
    ({"type": "Resize", "height": 224, "width": 320, "interpolation": "nearest", "antialias": True},
     [("size", "224x320"), ("interpolation", "nearest"), ("antialias", "ignored")]),
    (jitter(brightness=(0.8, 1.2)),
     [("brightness", "[0.8,1.2]"), ("contrast", "[1,1]"), ("saturation", "[1,1]"), ("hue", "[0,0]"),
      ("order", "uniform-random-permutation")]),
    (pad(min_height=100, min_width=None, pad_width_divisor=32, fill=[7]),
     [("height", "minimum-100"), ("width", "multiple-of-32"), ("position", "center"), ("border", "constant"),
      ("fill", "[7]")]),
    (pad(fill=[0, 0, 255], position="top_right", border_mode="reflect101"),
     [("height", "minimum-16"), ("width", "minimum-16"), ("position", "top_right"), ("border", "reflect101"),
      ("fill", "[0,0,255]")]),
    ({"type": "Solarize", "threshold": 128}, [("threshold", "128"), ("comparison", "at-or-above")]),
    (normalize(mean=(0.485, 0.456, 0.406), std=(0.229, 0.224, 0.225)),
     [("max-pixel-value", "255"), ("mean", "[0.485, 0.456, 0.406]"), ("std", "[0.229, 0.224, 0.225]")]),
    (dict(normalize(mean=(1,), std=(2,)), max_pixel_value=1.5),
     [("max-pixel-value", "1.5"), ("mean", "[1.0]"), ("std", "[2.0]")]),
    (AFFINE, [("degrees", "[-10,10]"), ("translate-fraction", "[-0.1,0.1]x[-0.2,0.2]"), ("scale", "[0.9,1.1]"),
              ("shear-degrees", "[0,0]x[0,0]"), ("interpolation", "bilinear"), ("border", "constant"),
              ("fill", "[0]")]),
    ({"type": "CoarseDropout", "num_holes_range": [1, 3], "hole_height_unit": "fraction",
      "hole_height_range": [0.1, 0.3], "hole_width_unit": "pixels", "hole_width_range": [2, 4], "fill": [5]},
     [("holes", "[1,3]"), ("hole-height", "fraction-[0.1,0.3]"), ("hole-width", "pixels-[2,4]"),
      ("size-rounding", "floor-clamped-to-at-least-one"), ("origin", "uniform-inclusive"),
      ("overlap", "allowed"), ("fill", "[5]")]),
    ({"type": "Posterize", "bits": 3}, [("bits", "3")]),
    (FLIP, []),
])
def test_policies(spec, expected):
    assert policies(explain([spec])["steps"][0]) == expected


def test_gaussian_noise_policies_per_channel_count():
    spec = {"type": "GaussianNoise", "mean": [0, 0], "std": [1, 5], "per_channel": False}
    e = explain([spec], [image()])
    names = [name for name, _ in policies(e["steps"][0])]
    assert names == ["mean-uint8", "std-uint8", "distribution", "channels", "rounding"]
    values = dict(policies(e["steps"][0]))
    assert len(values["distribution"]) == 30
    assert values["channels"] == "shared-rgb"
    gray, rgb = e["targets"][0]["channel_alternatives"]
    assert dict(policies(gray["steps"][0]))["channels"] == "one-draw-per-gray-pixel"
    assert dict(policies(rgb["steps"][0]))["channels"] == "shared-rgb"


# ---------------------------------------------------------------------------
# Buffers

def pipeline_buffers(specs, mode="reference"):
    buffers = explain(specs, mode=mode)["targets"][0]["buffers"]
    return [b["name"] for b in buffers if not b["name"].startswith("target-")]


@pytest.mark.parametrize("specs, names", [
    ([INVERT], ["input", "working-u8"]),
    ([RESIZE], ["input", "working-u8", "scratch-u8"]),
    ([dict(RESIZE, p=0)], ["input", "working-u8"]),
    ([{"type": "GaussianNoise", "mean": [0, 0], "std": [1, 2], "per_channel": True}, RRC,
      {"type": "GaussianBlur", "kernel_size": 3, "sigma": [1, 1]},
      {"type": "GridDistortion", "num_steps": 5, "distort_limit": [-0.2, 0.2], "interpolation": "bilinear",
       "border_mode": "constant", "fill": [0]}, normalize(0.5)],
     ["input", "working-u8", "scratch-u8", "blur-temp", "noise-f32-block", "axis-remap", "output-f32"]),
])
def test_pipeline_buffers(specs, names):
    assert pipeline_buffers(specs) == names


@pytest.mark.parametrize("p, mode, condition", [
    (1.0, "compiled", "not-required"),
    (0.5, "compiled", "sample-dependent"),
    (1.0, "reference", "always"),
])
def test_normalize_only_pipeline(p, mode, condition):
    e = explain([normalize(p)], mode=mode)
    target = e["targets"][0]
    assert buffer_named(target["buffers"], "working-u8")["condition"] == condition
    assert target["outputs"][0]["dtype"] == ("float32" if p == 1.0 else "uint8-or-float32")
    assert e["optimizations"] == (["input-copy-elision"] if mode == "compiled" else [])


# ---------------------------------------------------------------------------
# Targets

def test_array_image_target():
    target = explain([FLIP], [image()])["targets"][0]
    assert target["index"] == 0 and target["name"] is None
    assert (target["role"], target["fill"], target["carrier"]) == ("image", None, {"type": "array"})
    assert (target["input_dtype"], target["input_layout"]) == ("uint8", "HW-or-HWC")
    assert target["ownership"] == "owned-contiguous-result"
    assert target["pixel_passes"] == 1
    assert target["outputs"] == [{
        "type": "return_array", "name": None, "container": "NumPy ndarray", "layout": "HW-or-HWC", "dtype": "uint8",
        "contiguous": True, "ownership": "independent-result", "terminal_layout": "semantic-HWC-raster",
        "delivery": "numpy",
        "copies": [{"stage": "output-delivery", "count": "0", "condition": "always",
                    "reason": "transfer-owned-terminal-artifact"}],
        "buffers": [{"name": "terminal-raster", "dtype": "uint8", "layout": "HW-or-HWC",
                     "lifecycle": "transferred-or-isolated", "condition": "always"}],
    }]
    assert copy_stages(target["copies"]) == [
        ("target-acquisition", "0-or-1", "non-contiguous-input", "normalize-array-into-call-owned-storage"),
        ("native-entry", "1", "always", "establish-owned-working-buffer"),
        ("target-python-output", "0-or-1", "sibling-return-isolation", "transfer-or-isolate-returned-storage"),
    ]
    assert target["buffers"] == [
        {"name": "target-array-input", "dtype": "uint8", "layout": "HW-or-HWC",
         "lifecycle": "borrowed-or-normalized-for-call", "condition": "always"},
        {"name": "input", "dtype": "uint8", "layout": "HWC", "lifecycle": "borrowed-for-call", "condition": "always"},
        {"name": "working-u8", "dtype": "uint8", "layout": "HWC", "lifecycle": "owned-per-run-workspace-reusable",
         "condition": "always"},
        {"name": "target-result", "dtype": "uint8", "layout": "per-output", "lifecycle": "owned-per-run",
         "condition": "always"},
    ]
    assert target["channels"] == [1, 3]
    assert target["channel_selection"] == "validated-array-shape-before-sampling"
    gray, rgb = target["channel_alternatives"]
    assert (gray["channels"], gray["raster_elements"], gray["input_layout"]) == (1, "H*W*1", "HW-or-HWC1")
    assert (rgb["channels"], rgb["raster_elements"], rgb["input_layout"]) == (3, "H*W*3", "HWC")
    assert gray["outputs"][0]["layout"] == "HW-or-HWC1"
    assert rgb["outputs"][0]["layout"] == "HWC"
    assert gray["buffers"][0]["layout"] == "HW-or-HWC1"
    assert [s["name"] for s in gray["steps"]] == ["HorizontalFlip"]
    assert "channel_alternatives" not in gray


@pytest.mark.parametrize("role, kinds, counts", [
    ("image", ["return_array", "return_array"], ["1", "0"]),
    ("image", ["return_array", "return_tensor"], ["0", "0"]),
    ("image", ["return_tensor", "return_array", "return_tensor", "return_array"], ["1", "1", "0", "0"]),
    ("image", ["return_array", "write", "return_array"], ["1", None, "0"]),
    ("mask", ["return_array", "return_tensor"], ["1", "0"]),
    ("mask", ["return_tensor", "write", "return_array", "return_array"], ["1", None, "1", "0"]),
])
def test_sibling_return_copies(role, kinds, counts):
    target_declaration = (image if role == "image" else mask)(outputs=kinds)
    target = explain([FLIP], [target_declaration])["targets"][0]
    for output, count in zip(target["outputs"], counts):
        if count is None:
            assert output["copies"] == []
            continue
        reason = "isolate-returned-sibling-storage" if count == "1" else "transfer-owned-terminal-artifact"
        assert copy_stages(output["copies"]) == [("output-delivery", count, "always", reason)]


def test_path_mask_target():
    e = explain([FLIP, pad(fill=[0, 0, 0]), RRC, INVERT],
                [mask(carrier="path", fill=9, name="labels", outputs=["return_array", "return_tensor"])])
    target = e["targets"][0]
    assert target["name"] == "labels"
    assert (target["role"], target["fill"]) == ("mask", 9)
    assert target["carrier"] == {"type": "path", "mode": "unchanged", "formats": ["png"],
                                 "sample_policy": "preserve-grayscale-samples-or-palette-indices",
                                 "max_pixels": None, "max_encoded_bytes": None}
    assert (target["input_dtype"], target["input_layout"]) == ("uint8", "HW")
    assert target["pixel_passes"] == 1 + 1 + 2
    assert target["steps"] == [
        {"name": "HorizontalFlip", "classification": "geometric", "raster_policy": "shared-flip",
         "pixel_passes": 1, "fill": None},
        {"name": "PadIfNeeded", "classification": "geometric", "raster_policy": "shared-offsets-constant-scalar-fill",
         "pixel_passes": 1, "fill": 9},
        {"name": "RandomResizedCrop", "classification": "geometric", "raster_policy": "nearest-no-antialias",
         "pixel_passes": 2, "fill": None},
        {"name": "Invert", "classification": "image-only", "raster_policy": "not-applied", "pixel_passes": 0,
         "fill": None},
    ]
    assert "channels" not in target and "channel_alternatives" not in target
    assert copy_stages(target["copies"]) == [
        ("target-acquisition", "0", "always", "read-file-directly-into-call-owned-storage"),
        ("target-native-entry", "0", "always", "adopt-call-owned-mask-storage"),
        ("target-python-output", "1", "per-return-output", "isolate-returned-mask-storage"),
        ("target-python-output", "1", "per-return-output", "isolate-returned-mask-storage"),
    ]
    assert target["buffers"] == [
        {"name": "target-encoded-input", "dtype": "uint8", "layout": "encoded", "lifecycle": "call-owned-file-read",
         "condition": "always"},
        {"name": "target-decoded-input", "dtype": "uint8", "layout": "HW", "lifecycle": "call-owned",
         "condition": "always"},
        {"name": "target-result", "dtype": "uint8", "layout": "HW", "lifecycle": "owned-per-run",
         "condition": "always"},
    ]
    for output in target["outputs"]:
        assert (output["layout"], output["dtype"], output["terminal_layout"]) == ("HW", "uint8",
                                                                                   "semantic-HW-raster")


def test_mask_steps_fill_and_reflect_policies():
    rotation = {"type": "RandomRotation", "degrees": [-5, 5], "interpolation": "nearest",
                "border_mode": "reflect101", "fill": [0], "p": 0}
    target = explain([pad(border_mode="reflect101"), rotation, AFFINE], [mask(fill=4)])["targets"][0]
    assert [(s["raster_policy"], s["pixel_passes"], s["fill"]) for s in target["steps"]] == [
        ("shared-offsets-reflect101", 1, 4),
        ("shared-geometry-nearest-reflect101", 0, 4),
        ("shared-geometry-nearest-constant-scalar-fill", 1, 4),
    ]
    assert target["pixel_passes"] == 2


def test_array_and_encoded_mask_entries():
    e = explain([FLIP], [mask(), mask(carrier="encoded", max_pixels=100, max_encoded_bytes=2048)])
    array_mask, encoded_mask = e["targets"]
    assert copy_stages(array_mask["copies"])[:2] == [
        ("target-acquisition", "0-or-1", "non-contiguous-input", "normalize-array-into-call-owned-storage"),
        ("target-native-entry", "0-or-1", "contiguous-array-input", "establish-owned-mask-result"),
    ]
    assert array_mask["buffers"][0] == {"name": "target-array-input", "dtype": "uint8", "layout": "HW",
                                        "lifecycle": "borrowed-or-normalized-for-call", "condition": "always"}
    assert encoded_mask["carrier"]["max_pixels"] == 100
    assert encoded_mask["carrier"]["max_encoded_bytes"] == 2048
    assert copy_stages(encoded_mask["copies"])[0] == (
        "target-acquisition", "1", "always", "snapshot-compressed-input-into-call-owned-storage")
    assert encoded_mask["buffers"][0]["lifecycle"] == "call-owned-snapshot"


@pytest.mark.parametrize("role, output, expected", [
    ("image", out("write"), {"format": None, "quality": None, "compression": None, "format_inference": True}),
    ("image", out("write", format="png"),
     {"format": "png", "quality": None, "compression": None, "format_inference": False}),
    ("image", out("write", format="jpeg", quality=80, compression=3),
     {"format": "jpeg", "quality": 80, "compression": 3, "format_inference": False}),
    ("mask", out("write"), {"format": "png", "quality": None, "compression": None, "format_inference": True}),
    ("mask", out("write", format="png", compression=9),
     {"format": "png", "quality": None, "compression": 9, "format_inference": False}),
    ("image", out("encode", format="jpeg"), {"format": "jpeg", "quality": 95}),
    ("image", out("encode", format="jpeg", quality=70), {"format": "jpeg", "quality": 70}),
    ("image", out("encode", format="png"), {"format": "png", "compression": 6}),
    ("mask", out("encode", format="png", compression=1), {"format": "png", "compression": 1}),
])
def test_codec_output_options(role, output, expected):
    declaration = (image if role == "image" else mask)(carrier="path", outputs=[dict(output, name="o")])
    rendered = explain([FLIP], [declaration])["targets"][0]["outputs"][0]
    keys = list(rendered)
    assert keys[1:1 + len(expected)] == list(expected)
    assert {k: rendered[k] for k in expected} == expected
    assert rendered["name"] == "o"
    layout = "HW" if role == "mask" else "HWC"
    if output["type"] == "write":
        assert (rendered["container"], rendered["delivery"]) == ("pathlib.Path", "atomic-file-replace")
        assert rendered["copies"] == []
    else:
        assert (rendered["container"], rendered["delivery"]) == ("bytes", "python-bytes")
        assert copy_stages(rendered["copies"]) == [
            ("output-delivery", "1", "always", "copy-compressed-buffer-into-Python-bytes")]
    assert rendered["buffers"] == [
        {"name": "terminal-raster", "dtype": "uint8", "layout": layout, "lifecycle": "borrowed-during-encoding",
         "condition": "always"},
        {"name": "encoded-output", "dtype": "uint8", "layout": "encoded", "lifecycle": "owned-per-output",
         "condition": "always"},
    ]


def test_output_python_copies_and_encoded_output_buffer():
    target = explain([FLIP], [image(carrier="encoded",
                                    outputs=["return_array", out("encode", format="png"), "write"])])["targets"][0]
    assert copy_stages(target["copies"])[-3:] == [
        ("target-python-output", "0-or-1", "sibling-return-isolation", "transfer-or-isolate-returned-storage"),
        ("target-python-output", "1", "per-encoded-output", "copy-compressed-buffer-into-Python-bytes"),
        ("target-python-output", "0", "per-written-output", "no-Python-raster-transfer"),
    ]
    assert target["buffers"][-1] == {"name": "target-encoded-output", "dtype": "uint8", "layout": "encoded",
                                     "lifecycle": "call-owned", "condition": "always"}
    assert [b["name"] for b in target["buffers"][:2]] == ["target-encoded-input", "target-decoded-input"]
    assert target["buffers"][1]["layout"] == "HWC"
    assert target["carrier"] == {"type": "encoded", "mode": "rgb", "formats": ["jpeg", "png"],
                                 "max_pixels": None, "max_encoded_bytes": None}


TERMINAL_COPY = ("terminal-layout", "1", "always", "materialize-contiguous-CHW-raster")
SAMPLED_COPY = ("terminal-layout", "0-or-1", "sample-dependent", "materialize-contiguous-CHW-when-Normalize-is-skipped")


@pytest.mark.parametrize("specs, mode, outputs, layout, terminal_copy", [
    ([RESIZE, normalize()], "compiled", ["return_tensor"], "direct-CHW", None),
    ([RESIZE, normalize(0.5)], "compiled", ["return_tensor"], "sample-dependent-direct-CHW-or-terminal-copy",
     SAMPLED_COPY),
    ([RESIZE, normalize()], "reference", ["return_tensor"], "terminal-HWC-to-CHW-copy", TERMINAL_COPY),
    ([RESIZE, normalize()], "staged-fresh", ["return_tensor"], "terminal-HWC-to-CHW-copy", TERMINAL_COPY),
    ([RESIZE, normalize()], "compiled", ["return_tensor", "return_array"], "from-shared-HWC-raster", TERMINAL_COPY),
    ([normalize(0.5), ], "compiled", ["return_tensor"], "sample-dependent-direct-CHW-or-terminal-copy",
     SAMPLED_COPY),
    ([RESIZE], "compiled", ["return_tensor"], "terminal-HWC-to-CHW-copy", TERMINAL_COPY),
    ([dict(RESIZE, p=0)], "compiled", ["return_tensor"], "direct-CHW", TERMINAL_COPY),
    ([], "compiled", ["return_tensor"], "direct-CHW", TERMINAL_COPY),
    ([dict(RESIZE, p=0.5)], "compiled", ["return_tensor"], "sample-dependent-direct-CHW-or-terminal-copy",
     TERMINAL_COPY),
    ([RESIZE, normalize(0.0)], "compiled", ["return_tensor"], "terminal-HWC-to-CHW-copy", TERMINAL_COPY),
])
def test_tensor_terminal_layout(specs, mode, outputs, layout, terminal_copy):
    target = explain(specs, [image(outputs=outputs)], mode)["targets"][0]
    assert target["outputs"][0]["terminal_layout"] == layout
    terminal = [c for c in copy_stages(target["copies"]) if c[0] == "terminal-layout"]
    assert terminal == ([terminal_copy] if terminal_copy else [])


@pytest.mark.parametrize("p, mode, layout", [(1.0, "compiled", "CHW"), (0.5, "compiled", "CHW"),
                                             (1.0, "reference", "HWC")])
def test_direct_normalize_writes_planar_float_buffer(p, mode, layout):
    target = explain([RESIZE, normalize(p)], [image(outputs=["return_tensor"])], mode)["targets"][0]
    assert buffer_named(target["buffers"], "output-f32")["layout"] == layout
    assert target["outputs"][0]["layout"] == "CHW"


def test_untouched_compiled_target_needs_no_working_buffer():
    target = explain([dict(RESIZE, p=0)], [image()], "compiled")["targets"][0]
    assert buffer_named(target["buffers"], "working-u8")["condition"] == "not-required"
    target = explain([dict(RESIZE, p=0)], [image()], "reference")["targets"][0]
    assert buffer_named(target["buffers"], "working-u8")["condition"] == "always"


@pytest.mark.parametrize("mode", ["compiled", "reference"])
def test_gray_encoded_target(mode):
    e = explain([FLIP], [image(carrier="encoded", decode_mode="gray", outputs=["return_tensor"])], mode)
    target = e["targets"][0]
    assert target["carrier"]["mode"] == "gray"
    assert target["input_layout"] == "HW"
    assert target["channels"] == [1]
    assert target["channel_selection"] == "decoder-mode-at-compilation"
    assert target["outputs"][0]["terminal_layout"] == "single-channel-owned-layout"
    assert "terminal-layout" not in [c[0] for c in copy_stages(target["copies"])]
    (alternative,) = target["channel_alternatives"]
    assert (alternative["channels"], alternative["input_layout"], alternative["raster_elements"]) == (1, "HW",
                                                                                                       "H*W*1")


@pytest.mark.parametrize("specs, mode, layout, copied", [
    ([FLIP, normalize(0.5)], "reference", "terminal-HWC-to-CHW-copy", True),
    ([FLIP, normalize(0.5)], "compiled", "single-channel-owned-layout", False),
    ([FLIP], "reference", "single-channel-owned-layout", False),
])
def test_gray_tensor_target_with_normalize(specs, mode, layout, copied):
    target = explain(specs, [image(carrier="path", decode_mode="gray", outputs=["return_tensor"])],
                     mode)["targets"][0]
    assert target["outputs"][0]["terminal_layout"] == layout
    assert ("terminal-layout" in [c[0] for c in copy_stages(target["copies"])]) == copied


def test_gray_outputs_and_rgb_outputs():
    e = explain([FLIP], [image(carrier="path", decode_mode="gray", outputs=["return_array"]),
                         image(carrier="path", outputs=["return_array"]), image(outputs=["return_array"])])
    gray, rgb, array = e["targets"]
    assert (gray["input_layout"], gray["outputs"][0]["layout"]) == ("HW", "HW")
    assert (rgb["input_layout"], rgb["outputs"][0]["layout"]) == ("HWC", "HWC")
    assert (array["input_layout"], array["outputs"][0]["layout"]) == ("HW-or-HWC", "HW-or-HWC")
    assert rgb["channels"] == [3]
    assert array["channels"] == [1, 3]


def test_rgb_requirement_restricts_array_targets_to_three_channels():
    target = explain([pad(fill=[0, 0, 255])], [image()])["targets"][0]
    assert target["channels"] == [3]
    assert target["input_layout"] == "HWC"
    assert [a["channels"] for a in target["channel_alternatives"]] == [3]


def test_channel_alternatives_describe_each_channel_count():
    e = explain([GRAY, jitter(brightness=(0.8, 1.2)), jitter(saturation=(0.5, 1.5)),
                 {"type": "Perspective", "scale": [0.0, 0.1], "interpolation": "bilinear",
                  "border_mode": "constant", "fill": [0]}], [image()])
    gray, rgb = e["targets"][0]["channel_alternatives"]
    assert [s["execution"] for s in gray["steps"]] == [
        "identity", "gray-brightness-contrast-preserve-numeric-barriers", "identity", "out-of-place"]
    assert [s["fallback"] for s in gray["steps"]] == ["none", "portable-scalar", "none",
                                                      "runtime-vector-coordinates-or-scalar"]
    gray_components = ("gray-components", "brightness-and-contrast; hue-and-saturation-are-identities")
    assert policies(gray["steps"][1])[-1] == gray_components
    assert policies(gray["steps"][2])[-1] == gray_components
    assert gray["pixel_passes"] == 2
    assert [s["execution"] for s in rgb["steps"]] == ["in-place", "in-place", "in-place", "out-of-place"]
    assert rgb["pixel_passes"] == 4
    assert rgb["steps"] == e["steps"]
    assert e["targets"][0]["pixel_passes"] == 4
