"""Pipeline construction: argument binding, target and output declarations, mode,
transform dictionaries, and the order in which their errors are reported."""

import weakref

import numpy as np
import pytest

from osterbrook import _osterbrook
from osterbrook._osterbrook import Pipeline


def image_target(**overrides):
    declaration = {"role": "image", "carrier": "array", "outputs": [{"type": "return_array"}]}
    declaration.update(overrides)
    return declaration


def mask_target(**overrides):
    declaration = {"role": "mask", "fill": 0, "carrier": "array", "outputs": [{"type": "return_array"}]}
    declaration.update(overrides)
    return declaration


def path_image(**overrides):
    return image_target(carrier="path", **overrides)


TARGETS = [image_target()]


def build(specs=(), seed=0, mode="reference", targets=TARGETS):
    return Pipeline(list(specs), seed, mode, targets)


def raises(exception, message, call, *args, **kwargs):
    with pytest.raises(exception) as info:
        call(*args, **kwargs)
    assert type(info.value) is exception
    assert str(info.value) == message


# ---------------------------------------------------------------------------
# Transform dictionaries: keys of every type in reading order, each with its
# form and a valid value.

FIELDS = {
    "Resize": [("height", "int", 4), ("width", "int", 6), ("interpolation", "str", "bilinear"),
               ("antialias", "bool", True)],
    "LongestMaxSize": [("max_size", "int", 8), ("interpolation", "str", "nearest"), ("antialias", "bool", False)],
    "RandomCrop": [("height", "int", 2), ("width", "int", 2)],
    "RandomResizedCrop": [("height", "int", 4), ("width", "int", 4), ("scale", "pair", [0.5, 1.0]),
                          ("ratio", "pair", (0.75, 1.25)), ("interpolation", "str", "bilinear"),
                          ("antialias", "bool", True)],
    "HorizontalFlip": [],
    "VerticalFlip": [],
    "CenterCrop": [("height", "int", 2), ("width", "int", 2)],
    "PadIfNeeded": [("min_height", "optional int", 8), ("min_width", "optional int", None),
                    ("pad_height_divisor", "optional int", None), ("pad_width_divisor", "optional int", 4),
                    ("position", "str", "top_left"), ("border_mode", "str", "reflect101"),
                    ("fill", "byte list", [0])],
    "CoarseDropout": [("num_holes_range", "int pair", [1, 2]), ("hole_height_unit", "str", "pixels"),
                      ("hole_height_range", "int pair", [1, 3]), ("hole_width_unit", "str", "fraction"),
                      ("hole_width_range", "pair", [0.1, 0.2]), ("fill", "byte list", [7, 8, 9])],
    "ColorJitter": [("brightness", "pair", [0.8, 1.2]), ("contrast", "pair", [0.8, 1.2]),
                    ("saturation", "pair", [0.8, 1.2]), ("hue", "pair", [-0.1, 0.1])],
    "Affine": [("degrees", "pair", [-10, 10]), ("translate", "pair", [0.3, 0.1]), ("scale", "pair", [0.9, 1.1]),
               ("shear", "pair of pairs", [[0, 0], [-5, 5]]), ("interpolation", "str", "nearest"),
               ("border_mode", "str", "constant"), ("fill", "byte list", [0])],
    "RandomRotation": [("degrees", "pair", [-10, 10]), ("interpolation", "str", "bilinear"),
                       ("border_mode", "str", "constant"), ("fill", "byte list", [0])],
    "GaussianNoise": [("mean", "pair", [0, 0]), ("std", "pair", [1, 2]), ("per_channel", "bool", True)],
    "Sharpen": [("alpha", "pair", [0.1, 0.2]), ("lightness", "pair", [0.5, 1.0])],
    "Perspective": [("scale", "pair", [0.05, 0.1]), ("interpolation", "str", "bilinear"),
                    ("border_mode", "str", "constant"), ("fill", "byte list", [0])],
    "GridDistortion": [("num_steps", "int", 5), ("distort_limit", "pair", [-0.3, 0.3]),
                       ("interpolation", "str", "bilinear"), ("border_mode", "str", "reflect101"),
                       ("fill", "byte list", [0])],
    "GaussianBlur": [("kernel_size", "int", 3), ("sigma", "pair", [0.5, 1.0])],
    "Grayscale": [],
    "Invert": [],
    "Solarize": [("threshold", "byte", 128)],
    "Posterize": [("bits", "byte", 4)],
    "Normalize": [("mean", "number list", [0.5]), ("std", "number list", [0.25])],
}

# The error an `object()` value raises, by form.
OBJECT_ERRORS = {
    "int": "'object' object cannot be interpreted as an integer",
    "optional int": "'object' object cannot be interpreted as an integer",
    "byte": "'object' object cannot be interpreted as an integer",
    "pair": "'object' object cannot be converted to 'Sequence'",
    "int pair": "'object' object cannot be converted to 'Sequence'",
    "pair of pairs": "'object' object cannot be converted to 'Sequence'",
    "number list": "'object' object cannot be converted to 'Sequence'",
    "byte list": "'object' object cannot be converted to 'Sequence'",
    "bool": "'object' object cannot be converted to 'PyBool'",
    "str": "'object' object cannot be converted to 'PyString'",
}


def valid_spec(type_name, **overrides):
    spec = {"type": type_name}
    spec.update({key: value for key, _, value in FIELDS[type_name]})
    spec.update(overrides)
    return spec


KEYED = [(type_name, index) for type_name, fields in FIELDS.items() for index in range(len(fields))]


def keyed_id(case):
    return f"{case[0]}-{FIELDS[case[0]][case[1]][0]}"


def test_registered_names_are_the_parsed_types():
    assert _osterbrook.registered_transform_names() == list(FIELDS)


@pytest.mark.parametrize("type_name", list(FIELDS))
def test_every_type_builds_from_a_complete_dictionary(type_name):
    build([valid_spec(type_name)])
    # Keys a type does not read are ignored.
    build([valid_spec(type_name, name="x", kernel=object(), p=0.25)])


@pytest.mark.parametrize("case", KEYED, ids=keyed_id)
def test_missing_key_is_reported_before_any_later_key_is_read(case):
    type_name, index = case
    fields = FIELDS[type_name]
    spec = {"type": type_name}
    spec.update({key: value for key, _, value in fields[:index]})
    spec.update({key: object() for key, _, _ in fields[index + 1:]})
    raises(ValueError, f"missing transform field: {fields[index][0]}", build, [spec])


@pytest.mark.parametrize("case", KEYED, ids=keyed_id)
def test_wrong_value_type_is_reported_in_reading_order(case):
    type_name, index = case
    fields = FIELDS[type_name]
    spec = {"type": type_name}
    spec.update({key: value for key, _, value in fields[:index]})
    spec.update({key: object() for key, _, _ in fields[index:]})
    raises(TypeError, OBJECT_ERRORS[fields[index][1]], build, [spec])


@pytest.mark.parametrize("type_name", list(FIELDS))
def test_probability_is_converted_before_the_type_specific_keys(type_name):
    raises(TypeError, "must be real number, not object", build, [{"type": type_name, "p": object()}])


@pytest.mark.parametrize("type_name", list(FIELDS))
def test_probability_reaches_the_compiler(type_name):
    raises(ValueError, "probability must be in [0, 1]", build, [valid_spec(type_name, p=7.0)])


# (spec, exception, message): malformed transform dictionaries.
MALFORMED_SPECS = [
    ({}, ValueError, "missing transform field: type"),
    ({"p": 0.5}, ValueError, "missing transform field: type"),
    ({"type": 3}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ({"type": None}, TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    ({"type": "resize"}, ValueError, "unknown transform type: resize"),
    ({"type": "Resize "}, ValueError, "unknown transform type: Resize "),
    ({"type": ""}, ValueError, "unknown transform type: "),
    # "p" is read before the type is recognised.
    ({"type": "Nope", "p": "high"}, TypeError, "must be real number, not str"),
    ({"type": "Invert", "p": None}, TypeError, "must be real number, not NoneType"),
    ({"type": "Invert", "p": [0.5]}, TypeError, "must be real number, not list"),
    ({"type": "Resize", "height": 10, "width": 10, "interpolation": "bilinear"},
     ValueError, "missing transform field: antialias"),
    (valid_spec("Resize", antialias=1), TypeError, "'int' object cannot be converted to 'PyBool'"),
    (valid_spec("Resize", antialias=0), TypeError, "'int' object cannot be converted to 'PyBool'"),
    (valid_spec("Resize", antialias=None), TypeError, "'NoneType' object cannot be converted to 'PyBool'"),
    (valid_spec("Resize", antialias=np.int64(1)), TypeError, "'int64' object cannot be converted to 'PyBool'"),
    (valid_spec("Resize", height=10.0), TypeError, "'float' object cannot be interpreted as an integer"),
    (valid_spec("Resize", height="10"), TypeError, "'str' object cannot be interpreted as an integer"),
    (valid_spec("Resize", height=None), TypeError, "'NoneType' object cannot be interpreted as an integer"),
    (valid_spec("Resize", height=-1), OverflowError, "can't convert negative int to unsigned"),
    (valid_spec("Resize", width=2**64), OverflowError, "int too big to convert"),
    (valid_spec("Resize", interpolation="Bilinear"), ValueError, "interpolation must be 'nearest' or 'bilinear'"),
    (valid_spec("Resize", interpolation="area"), ValueError, "interpolation must be 'nearest' or 'bilinear'"),
    (valid_spec("Resize", interpolation=1), TypeError, "'int' object cannot be converted to 'PyString'"),
    (valid_spec("Affine", degrees=10), TypeError, "'int' object cannot be converted to 'Sequence'"),
    (valid_spec("Affine", degrees=[-10, 10, 0]), ValueError, "expected a sequence of length 2 (got 3)"),
    (valid_spec("Affine", degrees=[]), ValueError, "expected a sequence of length 2 (got 0)"),
    (valid_spec("Affine", degrees={"a": 1, "b": 2}), TypeError, "'dict' object cannot be converted to 'Sequence'"),
    (valid_spec("Affine", degrees={1, 2}), TypeError, "'set' object cannot be converted to 'Sequence'"),
    # A str is a sequence and fails on its elements.
    (valid_spec("Affine", degrees="ab"), TypeError, "must be real number, not str"),
    (valid_spec("Affine", degrees="abc"), ValueError, "expected a sequence of length 2 (got 3)"),
    (valid_spec("Affine", degrees=[0, None]), TypeError, "must be real number, not NoneType"),
    (valid_spec("Affine", shear=[0, 0]), TypeError, "'int' object cannot be converted to 'Sequence'"),
    (valid_spec("Affine", shear=[[0, 0]]), ValueError, "expected a sequence of length 2 (got 1)"),
    (valid_spec("Affine", shear=[[0, 0], [0, 0, 0]]), ValueError, "expected a sequence of length 2 (got 3)"),
    (valid_spec("Affine", border_mode="reflect"), ValueError, "border_mode must be 'constant' or 'reflect101'"),
    (valid_spec("Affine", border_mode="Constant"), ValueError, "border_mode must be 'constant' or 'reflect101'"),
    (valid_spec("PadIfNeeded", position="middle"), ValueError,
     "position must be 'center', 'top_left', 'top_right', 'bottom_left', 'bottom_right', or 'random'"),
    ({key: value for key, value in valid_spec("PadIfNeeded").items() if key != "pad_width_divisor"},
     ValueError, "missing transform field: pad_width_divisor"),
    (valid_spec("PadIfNeeded", min_width="4"), TypeError, "'str' object cannot be interpreted as an integer"),
    (valid_spec("CoarseDropout", hole_height_unit="percent", hole_height_range=object()),
     ValueError, "hole_height_unit must be 'fraction' or 'pixels'"),
    (valid_spec("CoarseDropout", hole_width_unit="Pixels", hole_width_range=object()),
     ValueError, "hole_width_unit must be 'fraction' or 'pixels'"),
    (valid_spec("CoarseDropout", hole_height_unit="pixels", hole_height_range=[0.1, 0.2]),
     TypeError, "'float' object cannot be interpreted as an integer"),
    (valid_spec("CoarseDropout", num_holes_range=[1.0, 2]),
     TypeError, "'float' object cannot be interpreted as an integer"),
    (valid_spec("CoarseDropout", num_holes_range=[-1, 2]), OverflowError, "can't convert negative int to unsigned"),
    ({"type": "CoarseDropout", "num_holes_range": [1, 2], "hole_height_unit": "pixels"},
     ValueError, "missing transform field: hole_height_range"),
    ({"type": "CoarseDropout", "num_holes_range": [1, 2], "hole_height_unit": "fraction"},
     ValueError, "missing transform field: hole_height_range"),
    (valid_spec("CoarseDropout", fill="ab"), TypeError, "Can't extract `str` to `Vec`"),
    (valid_spec("CoarseDropout", fill=""), TypeError, "Can't extract `str` to `Vec`"),
    (valid_spec("CoarseDropout", fill=0), TypeError, "'int' object cannot be converted to 'Sequence'"),
    (valid_spec("CoarseDropout", fill=[256]), OverflowError, "unsigned byte integer is greater than maximum"),
    (valid_spec("CoarseDropout", fill=[0, -1, 0]), OverflowError, "unsigned byte integer is less than minimum"),
    (valid_spec("CoarseDropout", fill=[0.5]), TypeError, "'float' object cannot be interpreted as an integer"),
    (valid_spec("GaussianNoise", per_channel="yes"), TypeError, "'str' object cannot be converted to 'PyBool'"),
    (valid_spec("Solarize", threshold=256), OverflowError, "unsigned byte integer is greater than maximum"),
    (valid_spec("Solarize", threshold=-1), OverflowError, "unsigned byte integer is less than minimum"),
    (valid_spec("Solarize", threshold=2**70), OverflowError, "Python int too large to convert to C long"),
    (valid_spec("Posterize", bits=4.0), TypeError, "'float' object cannot be interpreted as an integer"),
    (valid_spec("Normalize", mean="ab"), TypeError, "Can't extract `str` to `Vec`"),
    (valid_spec("Normalize", std=0.25), TypeError, "'float' object cannot be converted to 'Sequence'"),
    (valid_spec("Normalize", std=[0.25, "x"]), TypeError, "must be real number, not str"),
    (valid_spec("Normalize", max_pixel_value=None), TypeError, "must be real number, not NoneType"),
    (valid_spec("Normalize", max_pixel_value="255"), TypeError, "must be real number, not str"),
    (valid_spec("GaussianBlur", sigma=(1.0,)), ValueError, "expected a sequence of length 2 (got 1)"),
    (valid_spec("GaussianBlur", sigma=[10**400, 1]), OverflowError, "int too large to convert to float"),
]


@pytest.mark.parametrize("spec, exception, message", MALFORMED_SPECS)
def test_malformed_transform_dictionary(spec, exception, message):
    raises(exception, message, build, [spec])


class DictSubclass(dict):
    pass


class IndexOnly:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FloatLike:
    def __float__(self):
        return 0.5


# Values that every form accepts beyond the plain Python types.
ACCEPTED_SPECS = [
    {"type": "HorizontalFlip", "p": 1},
    {"type": "HorizontalFlip", "p": True},
    {"type": "Invert", "p": np.float32(0.25)},
    {"type": "Invert", "p": FloatLike()},
    {"type": "Invert", "p": IndexOnly(1)},
    {"type": "Invert", "name": "x", "height": object()},
    valid_spec("Resize", height=np.int64(4), width=IndexOnly(5)),
    valid_spec("Resize", height=True),
    valid_spec("Resize", antialias=np.bool_(False)),
    valid_spec("Resize", antialias=np.True_),
    valid_spec("Affine", degrees=(-10, 10)),
    valid_spec("Affine", degrees=np.array([-10.0, 10.0])),
    valid_spec("Affine", degrees=range(0, 2)),
    valid_spec("Affine", shear=((0, 0), np.zeros(2))),
    valid_spec("Affine", fill=b"\x00\x01\x02"),
    valid_spec("Affine", fill=bytearray([5])),
    valid_spec("Affine", fill=(np.uint8(255),)),
    valid_spec("PadIfNeeded", min_height=None, pad_height_divisor=32),
    valid_spec("CoarseDropout", hole_height_unit="fraction", hole_height_range=[0.1, 1.0]),
    valid_spec("CoarseDropout", num_holes_range=(np.uint16(1), 3)),
    valid_spec("Normalize", mean=(0.485, 0.456, 0.406), std=np.array([0.2, 0.2, 0.2]), max_pixel_value=1),
    valid_spec("Normalize", mean=[], std=[], p=0.0) | {"mean": [0.5]} | {"std": [1]},
    DictSubclass(valid_spec("Solarize", threshold=0)),
    valid_spec("Solarize", threshold=255),
]


@pytest.mark.parametrize("spec", ACCEPTED_SPECS, ids=lambda spec: spec["type"])
def test_accepted_value_forms(spec):
    build([spec])


def test_default_probabilities_as_explained():
    explanation = build([{"type": "HorizontalFlip"}, {"type": "VerticalFlip"}, {"type": "HorizontalFlip", "p": 1},
                         {"type": "Invert", "p": 0.3}]).explain()
    if "steps" not in explanation:
        pytest.skip("the explanation renderer does not list steps yet")
    assert [step["probability"] for step in explanation["steps"]] == [0.5, 1.0, 1.0, 0.30000001192092896]


def test_parsed_values_reach_the_compiler():
    # Each case would compile if the value were lost or defaulted on the way.
    cases = [
        (valid_spec("Resize", height=0, p=7.0), "dimensions must be positive"),
        (valid_spec("GaussianBlur", p=2, sigma=[0, 1]), "probability must be in [0, 1]"),
        (valid_spec("LongestMaxSize", max_size=2**32), "dimensions exceed the native backend limit"),
        (valid_spec("RandomResizedCrop", scale=[0.5, 1.5]), "scale must be an ordered finite positive range at most 1"),
        (valid_spec("RandomResizedCrop", ratio=[0.75, 0.5]), "ratio must be an ordered finite positive range"),
        (valid_spec("PadIfNeeded", min_height=8, pad_height_divisor=8),
         "PadIfNeeded height requires exactly one positive minimum or divisor"),
        (valid_spec("PadIfNeeded", min_width=4, pad_width_divisor=None, fill=[1, 2]),
         "fill requires one or three values"),
        (valid_spec("CoarseDropout", hole_height_range=[0, 4]),
         "CoarseDropout hole_height_range must be an ordered positive range"),
        (valid_spec("CoarseDropout", hole_width_range=[0.2, 1.2]),
         "CoarseDropout hole_width_range must be an ordered finite positive range at most 1"),
        (valid_spec("ColorJitter", hue=[-0.6, 0]), "ColorJitter hue must be an ordered finite range in [-0.5, 0.5]"),
        (valid_spec("Affine", shear=[[-90, 0], [0, 0]]),
         "Affine shear must contain finite ordered ranges within (-90, 90)"),
        (valid_spec("Affine", translate=[1.5, 0]), "Affine translate values must be finite and in [0, 1]"),
        (valid_spec("GaussianNoise", std=[-1, 1]), "GaussianNoise std must be an ordered finite non-negative range"),
        (valid_spec("Sharpen", alpha=[0.1, 1.5]), "Sharpen alpha values must be in [0, 1]"),
        (valid_spec("Perspective", scale=[0, 0.5]), "Perspective scale values must be in [0, 0.5)"),
        (valid_spec("GridDistortion", num_steps=0), "GridDistortion num_steps must be positive"),
        (valid_spec("Posterize", bits=200), "Posterize bits must be in [1, 8]"),
        (valid_spec("Normalize", max_pixel_value=0),
         "Normalize mean must be finite; std and max_pixel_value must be finite and positive"),
        (valid_spec("Normalize", mean=[0.1, 0.2]), "mean requires one or three values"),
        (valid_spec("RandomRotation", fill=[]), "fill requires one or three values"),
    ]
    for spec, message in cases:
        raises(ValueError, message, build, [spec])


def test_normalize_must_be_terminal_and_is_checked_before_transform_rules():
    raises(ValueError, "Normalize must be terminal", build,
           [valid_spec("Normalize"), valid_spec("Resize", height=0)])


# ---------------------------------------------------------------------------
# Target and output declarations.

# (targets, exception, message)
MALFORMED_TARGETS = [
    ([], ValueError, "a pipeline requires at least one target"),
    ((image_target(),), TypeError, "'tuple' object cannot be converted to 'PyList'"),
    ({"role": "image"}, TypeError, "'dict' object cannot be converted to 'PyList'"),
    ([("role", "image")], TypeError, "'tuple' object cannot be converted to 'PyDict'"),
    ([image_target(), None], TypeError, "'NoneType' object cannot be converted to 'PyDict'"),
    ([{"carrier": "array", "outputs": [{"type": "return_array"}]}], ValueError, "missing transform field: role"),
    ([image_target(role=None)], TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    ([image_target(role="Image")], ValueError, "target role must be 'image' or 'mask'"),
    ([{"role": "mask", "carrier": "array", "outputs": [{"type": "return_array"}]}],
     ValueError, "missing transform field: fill"),
    ([mask_target(fill=256)], ValueError, "Mask fill must be an integer in [0, 255]"),
    ([mask_target(fill=-1)], ValueError, "Mask fill must be an integer in [0, 255]"),
    ([mask_target(fill=1.5)], ValueError, "Mask fill must be an integer in [0, 255]"),
    ([mask_target(fill=None)], ValueError, "Mask fill must be an integer in [0, 255]"),
    ([mask_target(fill="0")], ValueError, "Mask fill must be an integer in [0, 255]"),
    ([mask_target(fill=2**80)], ValueError, "Mask fill must be an integer in [0, 255]"),
    # The fill comes before the outputs.
    ([mask_target(fill=300, outputs=[])], ValueError, "Mask fill must be an integer in [0, 255]"),
    ([{"role": "image", "carrier": "array"}], ValueError, "missing transform field: outputs"),
    ([image_target(outputs=None)], TypeError, "'NoneType' object cannot be converted to 'PyList'"),
    ([image_target(outputs=({"type": "return_array"},))], TypeError, "'tuple' object cannot be converted to 'PyList'"),
    ([image_target(outputs=[])], ValueError, "a target requires at least one output"),
    ([image_target(outputs=["return_array"])], TypeError, "'str' object cannot be converted to 'PyDict'"),
    # The outputs come before the carrier.
    ([{"role": "image", "outputs": [{"type": "return_array"}]}], ValueError, "missing transform field: carrier"),
    ([image_target(carrier="disk", outputs=[])], ValueError, "a target requires at least one output"),
    ([image_target(carrier=None)], TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    ([image_target(carrier=b"array")], TypeError, "'bytes' object cannot be converted to 'PyString'"),
    ([image_target(carrier="disk")], ValueError, "source must be 'array', 'encoded', or 'path'"),
    ([image_target(carrier="Array")], ValueError, "source must be 'array', 'encoded', or 'path'"),
    # Limits are converted and checked before the carrier's value is matched.
    ([image_target(carrier="disk", max_pixels=-1)], OverflowError, "can't convert negative int to unsigned"),
    ([image_target(carrier="disk", max_pixels=0)], ValueError, "max_pixels must be positive or None"),
    ([image_target(max_pixels=1.5)], TypeError, "'float' object cannot be interpreted as an integer"),
    ([image_target(max_encoded_bytes=2**64)], OverflowError, "int too big to convert"),
    ([image_target(max_pixels=0, max_encoded_bytes=0)], ValueError, "max_pixels must be positive or None"),
    ([image_target(max_pixels=10, max_encoded_bytes=0)], ValueError, "max_encoded_bytes must be positive or None"),
    ([image_target(max_pixels=0)], ValueError, "max_pixels must be positive or None"),
    ([image_target(max_pixels=10)], ValueError, "Array does not accept decode limits"),
    ([image_target(max_encoded_bytes=10)], ValueError, "Array does not accept decode limits"),
    ([mask_target(max_pixels=10)], ValueError, "Array does not accept decode limits"),
    ([image_target(decode_mode="gray")], ValueError, "decode_mode is only valid for encoded/path images"),
    ([image_target(decode_mode="bogus")], ValueError, "decode_mode is only valid for encoded/path images"),
    ([mask_target(carrier="path", decode_mode="gray")], ValueError, "decode_mode is only valid for encoded/path images"),
    ([path_image(decode_mode="RGB")], ValueError, "decode_mode must be rgb or gray"),
    ([path_image(decode_mode="grey")], ValueError, "decode_mode must be rgb or gray"),
    ([path_image(decode_mode=3)], TypeError, "'int' object cannot be converted to 'PyString'"),
    ([image_target(decode_mode=3)], TypeError, "'int' object cannot be converted to 'PyString'"),
    ([image_target(name=7)], TypeError, "'int' object cannot be converted to 'PyString'"),
    # The first failing declaration wins.
    ([image_target(), image_target(role="video"), image_target(carrier="disk")],
     ValueError, "target role must be 'image' or 'mask'"),
]


@pytest.mark.parametrize("targets, exception, message", MALFORMED_TARGETS)
def test_malformed_target_declaration(targets, exception, message):
    raises(exception, message, build, [], 0, "reference", targets)


def outputs_of(*outputs, role="image", carrier="array"):
    if role == "mask":
        return [mask_target(carrier=carrier, outputs=list(outputs))]
    return [image_target(carrier=carrier, outputs=list(outputs))]


# (targets, exception, message)
MALFORMED_OUTPUTS = [
    (outputs_of({"format": "png"}), ValueError, "missing transform field: type"),
    (outputs_of({"type": None}), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    (outputs_of({"type": "return_array", "format": 1}), TypeError, "'int' object cannot be converted to 'PyString'"),
    (outputs_of({"type": "return_array", "quality": 256}), OverflowError,
     "unsigned byte integer is greater than maximum"),
    (outputs_of({"type": "return_array", "compression": -1}), OverflowError,
     "unsigned byte integer is less than minimum"),
    (outputs_of({"type": "return_array", "quality": "high"}), TypeError,
     "'str' object cannot be interpreted as an integer"),
    (outputs_of({"type": "return_array", "name": b"x"}), TypeError, "'bytes' object cannot be converted to 'PyString'"),
    # Every option is converted before the type is matched.
    (outputs_of({"type": "bogus", "quality": 300}), OverflowError, "unsigned byte integer is greater than maximum"),
    (outputs_of({"type": "bogus"}), ValueError,
     "output type must be 'return_array', 'return_tensor', 'encode', or 'write'"),
    (outputs_of({"type": "Encode", "format": "png"}), ValueError,
     "output type must be 'return_array', 'return_tensor', 'encode', or 'write'"),
    (outputs_of({"type": "return_array", "quality": 1}), ValueError, "return outputs do not accept codec options"),
    (outputs_of({"type": "return_tensor", "format": "png"}), ValueError, "return outputs do not accept codec options"),
    (outputs_of({"type": "return_tensor", "compression": 0}), ValueError,
     "return outputs do not accept codec options"),
    (outputs_of({"type": "encode"}), ValueError, "Encode requires a format"),
    (outputs_of({"type": "encode", "format": None}), ValueError, "Encode requires a format"),
    (outputs_of({"type": "encode", "format": "jpg"}), ValueError, "format must be 'jpeg' or 'png'"),
    (outputs_of({"type": "encode", "format": "PNG"}), ValueError, "format must be 'jpeg' or 'png'"),
    (outputs_of({"type": "encode", "format": "png", "quality": 90}), ValueError, "quality is only valid for JPEG"),
    (outputs_of({"type": "encode", "format": "jpeg", "compression": 6}), ValueError,
     "compression is only valid for PNG"),
    (outputs_of({"type": "encode", "format": "jpeg"}, role="mask"), ValueError, "Mask Encode output must use PNG"),
    (outputs_of({"type": "encode", "format": "gif"}, role="mask"), ValueError, "format must be 'jpeg' or 'png'"),
    (outputs_of({"type": "write", "format": "jpg"}), ValueError, "format must be 'jpeg' or 'png'"),
    (outputs_of({"type": "write", "format": "jpeg"}, role="mask"), ValueError, "Mask Write output must use PNG"),
    (outputs_of({"type": "return_array"}, {"type": "return_array", "quality": 5}), ValueError,
     "return outputs do not accept codec options"),
]


@pytest.mark.parametrize("targets, exception, message", MALFORMED_OUTPUTS)
def test_malformed_output_declaration(targets, exception, message):
    raises(exception, message, build, [], 0, "reference", targets)


class ListSubclass(list):
    pass


ACCEPTED_TARGETS = [
    [image_target(max_pixels=None, max_encoded_bytes=None, decode_mode=None, name=None)],
    [image_target(name="photo", fill="ignored for images", extra=object())],
    [image_target(carrier="encoded", max_pixels=10, max_encoded_bytes=2**64 - 1, decode_mode="gray")],
    [path_image(decode_mode="rgb", max_pixels=np.uint32(1))],
    [mask_target(fill=255, carrier="path")],
    [mask_target(fill=True)],
    [mask_target(fill=np.uint8(3), decode_mode=None)],
    [DictSubclass(image_target())],
    ListSubclass([image_target(outputs=ListSubclass([{"type": "return_tensor"}]))]),
    outputs_of({"type": "return_array", "name": "x"}, {"type": "return_array", "format": None, "quality": None,
                                                      "compression": None, "name": None}),
    outputs_of({"type": "return_tensor"}, {"type": "return_array"}, role="mask"),
    outputs_of({"type": "encode", "format": "png", "compression": 255}, {"type": "encode", "format": "jpeg",
                                                                         "quality": 0}),
    outputs_of({"type": "encode", "format": "png", "quality": None}, role="mask"),
    # Write options are reconciled with the destination per call, not here.
    outputs_of({"type": "write", "format": "png", "quality": 90}),
    outputs_of({"type": "write"}, {"type": "write", "compression": 3, "quality": 4}, role="mask"),
    outputs_of({"type": "write", "format": None}, carrier="path"),
    [DictSubclass(image_target(outputs=[DictSubclass({"type": "return_array"})]))],
]


@pytest.mark.parametrize("targets", ACCEPTED_TARGETS)
def test_accepted_target_declarations(targets):
    build([], 0, "reference", targets)


def test_declarations_are_read_from_a_snapshot_of_the_caller_lists():
    # Conversions can run Python code; mutating the lists meanwhile must be harmless.
    targets = [image_target()]
    specs = []

    class Shrinking:
        def __index__(self):
            targets.clear()
            specs.clear()
            return 1

    targets.append(image_target(carrier="path", max_pixels=Shrinking()))
    specs.append({"type": "Solarize", "threshold": Shrinking()})
    Pipeline(specs, 0, targets=targets)


# ---------------------------------------------------------------------------
# Whole-pipeline rules after parsing.

NORMALIZE_LAST = [valid_spec("Resize"), valid_spec("Normalize")]


@pytest.mark.parametrize("output", [{"type": "encode", "format": "png"}, {"type": "write"},
                                    {"type": "write", "format": "jpeg"}])
@pytest.mark.parametrize("p", [1.0, 0.5, 1e-6])
def test_encoded_image_output_rejects_a_normalize_that_may_run(output, p):
    specs = [valid_spec("Resize"), valid_spec("Normalize", p=p)]
    targets = outputs_of({"type": "return_array"}, output)
    raises(ValueError, "encoded pipeline output requires an always-HWC RGB uint8 result", build, specs, 0,
           "reference", targets)


def test_normalize_probability_defaults_to_one_for_the_encoded_output_check():
    targets = outputs_of({"type": "encode", "format": "png"})
    raises(ValueError, "encoded pipeline output requires an always-HWC RGB uint8 result", build,
           [{"type": "Normalize", "mean": [0.5], "std": [0.5]}], 0, "reference", targets)


@pytest.mark.parametrize("specs, targets", [
    ([valid_spec("Resize"), valid_spec("Normalize", p=0.0)], outputs_of({"type": "encode", "format": "png"})),
    (NORMALIZE_LAST, outputs_of({"type": "return_tensor"}, {"type": "return_array"})),
    # Masks never carry float results.
    (NORMALIZE_LAST, outputs_of({"type": "encode", "format": "png"}, {"type": "write"}, role="mask")),
    ([valid_spec("Resize")], outputs_of({"type": "encode", "format": "jpeg"}, {"type": "write"})),
])
def test_encoded_outputs_accepted_when_results_stay_uint8(specs, targets):
    build(specs, 0, "reference", targets)


def test_encoded_output_check_follows_compilation():
    targets = outputs_of({"type": "encode", "format": "png"})
    raises(ValueError, "probability must be in [0, 1]", build, [valid_spec("Normalize", p=2.0)], 0, "reference",
           targets)


def test_decode_mode_reaches_the_compiler_as_a_channel_choice():
    pad = valid_spec("PadIfNeeded", fill=[0, 0, 255], p=0.5)
    raises(ValueError, "target 1: PadIfNeeded fill has three values and requires RGB", build, [pad], 0,
           "reference", [image_target(), path_image(decode_mode="gray")])
    # An RGB decode, an array source, or a transform that never runs leaves the pipeline valid.
    build([pad], 0, "reference", [path_image(decode_mode="rgb"), image_target()])
    build([pad], 0, "reference", [image_target(carrier="encoded")])
    build([valid_spec("PadIfNeeded", fill=[0, 0, 255], p=0.0)], 0, "reference", [path_image(decode_mode="gray")])


# ---------------------------------------------------------------------------
# Mode and the order of the construction steps.

@pytest.mark.parametrize("mode", ["reference", "compiled", "staged-fresh", "staged-reuse"])
def test_every_mode_builds(mode):
    build([valid_spec("Resize"), valid_spec("HorizontalFlip")], 0, mode)
    Pipeline([], 1, mode=mode, targets=TARGETS)


MODE_MESSAGE = "mode must be 'reference', 'compiled', 'staged-fresh', or 'staged-reuse'"

# (args, kwargs, exception, message)
ORDERING = [
    # A bad mode is reported after the targets but before the transform dictionaries.
    (([], 0, "fast", [image_target(role="video")]), {}, ValueError, "target role must be 'image' or 'mask'"),
    (([], 0, "fast", []), {}, ValueError, "a pipeline requires at least one target"),
    (([{"type": "Nope"}], 0, "fast", TARGETS), {}, ValueError, MODE_MESSAGE),
    (((), 0, "fast", TARGETS), {}, ValueError, MODE_MESSAGE),
    (([], 0, "Reference", TARGETS), {}, ValueError, MODE_MESSAGE),
    (([], 0, "staged_fresh", TARGETS), {}, ValueError, MODE_MESSAGE),
    # Argument conversion comes before everything else.
    (([{"type": "Nope"}], -1, "fast"), {"targets": None}, OverflowError, "can't convert negative int to unsigned"),
    (([], 0, 5), {"targets": None}, TypeError, "argument 'mode': 'int' object cannot be converted to 'PyString'"),
    (([], 0), {"mode": "fast"}, ValueError, "targets are required"),
    # Targets before transforms, the binding's target check before compilation.
    (([valid_spec("Resize", height=0)], 0), {"targets": []}, ValueError, "a pipeline requires at least one target"),
    (([valid_spec("Resize", height=0)], 0), {"targets": [image_target(carrier="disk")]}, ValueError,
     "source must be 'array', 'encoded', or 'path'"),
    # Transforms are parsed in list order, all before compilation.
    (([valid_spec("Resize", height=0), {"type": "Nope"}], 0, "reference", TARGETS), {}, ValueError,
     "unknown transform type: Nope"),
    (([{"type": "Nope"}, {"type": "Invert", "p": None}], 0, "reference", TARGETS), {}, ValueError,
     "unknown transform type: Nope"),
    (((valid_spec("Invert"),), 0, "reference", TARGETS), {}, TypeError,
     "'tuple' object cannot be converted to 'PyList'"),
    ((None, 0, "reference", TARGETS), {}, TypeError, "'NoneType' object cannot be converted to 'PyList'"),
    (([valid_spec("Invert"), "Invert"], 0, "reference", TARGETS), {}, TypeError,
     "'str' object cannot be converted to 'PyDict'"),
    (([valid_spec("Invert"), None], 0, "reference", TARGETS), {}, TypeError,
     "'NoneType' object cannot be converted to 'PyDict'"),
    # Compilation: the first invalid transform, with the rule order of its kind.
    (([valid_spec("Resize", height=0, p=2.0)], 0, "reference", TARGETS), {}, ValueError,
     "dimensions must be positive"),
    (([valid_spec("GaussianBlur", p=2.0, sigma=[-1, 1])], 0, "reference", TARGETS), {}, ValueError,
     "probability must be in [0, 1]"),
    (([valid_spec("Invert", p=-0.5), valid_spec("Resize", height=0)], 0, "reference", TARGETS), {}, ValueError,
     "probability must be in [0, 1]"),
]


@pytest.mark.parametrize("args, kwargs, exception, message", ORDERING)
def test_first_failing_step_is_reported(args, kwargs, exception, message):
    raises(exception, message, Pipeline, *args, **kwargs)


# ---------------------------------------------------------------------------
# Argument binding and conversion.

BINDING = [
    ((), {}, "Pipeline.__new__() missing 2 required positional arguments: 'specs' and 'seed'"),
    (([],), {}, "Pipeline.__new__() missing 1 required positional argument: 'seed'"),
    ((), {"seed": 0, "targets": TARGETS}, "Pipeline.__new__() missing 1 required positional argument: 'specs'"),
    (([], 0, "reference", TARGETS, 5), {},
     "Pipeline.__new__() takes from 2 to 4 positional arguments but 5 were given"),
    (([], 0, "reference", TARGETS, 5, 6), {},
     "Pipeline.__new__() takes from 2 to 4 positional arguments but 6 were given"),
    (([], 0), {"x": 1}, "Pipeline.__new__() got an unexpected keyword argument 'x'"),
    (([], 0), {"targets": TARGETS, "key": 1}, "Pipeline.__new__() got an unexpected keyword argument 'key'"),
    (([], 0), {"seed": 1}, "Pipeline.__new__() got multiple values for argument 'seed'"),
    (([], 0, "reference"), {"mode": "compiled"}, "Pipeline.__new__() got multiple values for argument 'mode'"),
    # Keywords are matched before the positional count is judged, as for a Python function.
    (([], 0, "reference", TARGETS, 5), {"specs": []}, "Pipeline.__new__() got multiple values for argument 'specs'"),
    (([], 0, "reference", TARGETS, 5), {"y": 1}, "Pipeline.__new__() got an unexpected keyword argument 'y'"),
    # Conversion errors name the argument when they are TypeErrors.
    (([], 1.0), {"targets": TARGETS}, "argument 'seed': 'float' object cannot be interpreted as an integer"),
    (([], "1"), {"targets": TARGETS}, "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (([], None), {"targets": TARGETS}, "argument 'seed': 'NoneType' object cannot be interpreted as an integer"),
    (([], 0, None, TARGETS), {}, "argument 'mode': 'NoneType' object cannot be converted to 'PyString'"),
    (([], 0), {"mode": b"reference", "targets": TARGETS},
     "argument 'mode': 'bytes' object cannot be converted to 'PyString'"),
    # The seed is converted before the mode.
    (([], 1.5, 7), {}, "argument 'seed': 'float' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("args, kwargs, message", BINDING)
def test_constructor_argument_errors(args, kwargs, message):
    raises(TypeError, message, Pipeline, *args, **kwargs)


def test_argument_type_errors_keep_the_conversion_error_as_cause():
    with pytest.raises(TypeError) as info:
        Pipeline([], 1.0, targets=TARGETS)
    assert isinstance(info.value.__cause__, TypeError)


@pytest.mark.parametrize("seed, exception, message", [
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (2**64, OverflowError, "int too big to convert"),
    (-(2**70), OverflowError, "can't convert negative int to unsigned"),
])
def test_seed_range_errors_pass_through(seed, exception, message):
    raises(exception, message, Pipeline, [], seed, targets=TARGETS)


@pytest.mark.parametrize("seed", [0, 1, 2**64 - 1, True, False, np.uint64(2**64 - 1), np.int8(3), IndexOnly(9)])
def test_seed_accepts_any_integer_in_u64(seed):
    Pipeline([], seed, targets=TARGETS)


def test_keyword_and_positional_forms_are_equivalent():
    Pipeline(specs=[], seed=0, mode="compiled", targets=TARGETS)
    Pipeline([], 0, "compiled", TARGETS)
    Pipeline(targets=TARGETS, seed=0, specs=[])


@pytest.mark.parametrize("kwargs", [{}, {"targets": None}, {"mode": "compiled", "targets": None}])
def test_targets_are_required(kwargs):
    raises(ValueError, "targets are required", Pipeline, [valid_spec("Invert")], 0, **kwargs)


@pytest.mark.parametrize("method, args, kwargs, message", [
    ("apply_targets", (), {}, "Pipeline.apply_targets() missing 1 required positional argument: 'bindings'"),
    ("apply_targets", ((), None, 1), {},
     "Pipeline.apply_targets() takes from 1 to 2 positional arguments but 3 were given"),
    ("apply_targets", ((),), {"bindings": ()}, "Pipeline.apply_targets() got multiple values for argument 'bindings'"),
    ("apply_targets", ((),), {"seed": 1}, "Pipeline.apply_targets() got an unexpected keyword argument 'seed'"),
    ("explain", (1,), {}, "Pipeline.explain() takes 0 positional arguments but 1 was given"),
    ("explain", (), {"verbose": True}, "Pipeline.explain() got an unexpected keyword argument 'verbose'"),
    ("_snapshot_next_key", (None, None), {},
     "Pipeline._snapshot_next_key() takes 0 positional arguments but 2 were given"),
])
def test_method_argument_errors(method, args, kwargs, message):
    pipeline = build()
    raises(TypeError, message, getattr(pipeline, method), *args, **kwargs)


# ---------------------------------------------------------------------------
# Module and class surface.

def test_module_registers_the_class_first_then_the_functions():
    names = [name for name in vars(_osterbrook) if not name.startswith("__")]
    assert names[:7] == ["Pipeline", "registered_transform_names", "boundary", "read_image", "decode_image",
                         "encode_image", "write_image"]


def test_text_signatures():
    assert Pipeline.__text_signature__ == '(specs, seed, mode="reference", targets=None)'
    assert Pipeline.apply_targets.__text_signature__ == "($self, bindings, key=None)"
    assert Pipeline.explain.__text_signature__ == "($self)"
    assert Pipeline._restore.__text_signature__ == "(specs, seed, mode, targets, next_key)"
    assert Pipeline._snapshot_next_key.__text_signature__ == "($self)"


def test_class_has_no_instance_dict_and_no_weak_references():
    pipeline = build()
    assert Pipeline.__name__ == "Pipeline"
    with pytest.raises(AttributeError):
        pipeline.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(pipeline)


def test_internal_fault_derives_directly_from_base_exception():
    fault = _osterbrook.InternalFault
    assert fault.__bases__ == (BaseException,)
    assert not issubclass(fault, Exception)


def test_subclasses_construct_instances_of_themselves():
    class Custom(Pipeline):
        pass

    custom = Custom([], 0, targets=TARGETS)
    assert type(custom) is Custom
    raises(TypeError, "Pipeline.__new__() missing 1 required positional argument: 'seed'", Custom, [])


def test_explain_returns_a_new_dictionary_each_time():
    pipeline = build([valid_spec("Resize")])
    first = pipeline.explain()
    assert isinstance(first, dict)
    assert pipeline.explain() is not first


def test_a_pipeline_is_independent_of_the_arguments_it_was_built_from():
    specs = [valid_spec("Resize")]
    targets = [image_target()]
    pipeline = Pipeline(specs, 0, targets=targets)
    specs[0]["height"] = 0
    targets.clear()
    assert pipeline._snapshot_next_key() == 0
    assert pipeline.explain() == Pipeline([valid_spec("Resize")], 0, targets=[image_target()]).explain()
