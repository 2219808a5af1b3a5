"""Resizing checked against Pillow and OpenCV, and masks that follow their image.

The resizer goes through a whole pipeline call, as users reach it:

- antialiased bilinear `Resize` against Pillow's BILINEAR (also antialiased when
  shrinking) and plain bilinear against OpenCV's INTER_LINEAR: on smooth images
  at least 99% of the bytes lie within one level (the filters agree; coefficient
  precision and rounding are each library's own);
- nearest picks the source pixel whose area contains the destination centre.

Mask alignment: with nearest interpolation on the image, a mask equal to the
image's channel 0 (and a mask fill equal to the image fill) must come back equal
to the image's channel 0 after every geometric transform, with both borders.
"""

import cv2
import numpy as np
import pytest
from PIL import Image

from osterbrook import _osterbrook as native

IMAGE_TARGET = {"role": "image", "carrier": "array", "outputs": [{"type": "return_array"}]}


def smooth_image(height, width, channels, phase=0.0):
    """Low-frequency content covering most of the byte range."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    planes = []
    for c in range(channels):
        value = (
            127.5
            + 90.0 * np.sin(x / (width / 2.3 + 1.0) + phase + c)
            * np.cos(y / (height / 1.7 + 1.0) - 0.5 * c)
            + 30.0 * np.sin((x + y) / (width + height) * 3.0 + c)
        )
        planes.append(np.clip(np.rint(value), 0, 255).astype(np.uint8))
    return planes[0] if channels == 1 else np.stack(planes, axis=-1)


def resize_through_pipeline(image, height, width, interpolation, antialias, mode="reference"):
    spec = {"type": "Resize", "height": height, "width": width, "interpolation": interpolation,
            "antialias": antialias}
    pipeline = native.Pipeline([spec], 0, mode, [IMAGE_TARGET])
    ((result,),) = pipeline.apply_targets((image,), 0)
    return result


# (source height, width) -> (destination height, width): down, up, mixed, odd sizes.
SIZES = [
    ((37, 53), (17, 23)),
    ((64, 48), (21, 13)),
    ((101, 77), (10, 9)),
    ((13, 17), (31, 40)),
    ((9, 11), (27, 35)),
    ((20, 50), (35, 19)),
    ((33, 33), (33, 33)),
]


def share_within_one_level(ours, theirs):
    assert ours.shape == theirs.shape and ours.dtype == theirs.dtype == np.uint8
    difference = np.abs(ours.astype(np.int16) - theirs.astype(np.int16))
    return float(np.mean(difference <= 1)), int(difference.max())


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("source, destination", SIZES)
def test_antialiased_bilinear_matches_pillow(source, destination, channels):
    image = smooth_image(*source, channels)
    ours = resize_through_pipeline(image, *destination, "bilinear", True)
    theirs = np.asarray(Image.fromarray(image).resize(destination[::-1], Image.Resampling.BILINEAR))
    share, worst = share_within_one_level(ours, theirs)
    assert share >= 0.99, f"{share:.2%} within one level of Pillow, worst difference {worst}"


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("source, destination", SIZES)
def test_plain_bilinear_matches_opencv(source, destination, channels):
    image = smooth_image(*source, channels)
    ours = resize_through_pipeline(image, *destination, "bilinear", False)
    theirs = cv2.resize(image, destination[::-1], interpolation=cv2.INTER_LINEAR)
    share, worst = share_within_one_level(ours, theirs)
    assert share >= 0.99, f"{share:.2%} within one level of OpenCV, worst difference {worst}"


@pytest.mark.parametrize("antialias", [False, True])
@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("source, destination", SIZES + [((1, 9), (4, 2)), ((7, 1), (3, 5))])
def test_nearest_takes_the_pixel_under_the_destination_centre(source, destination, channels, antialias):
    rng = np.random.default_rng(sum(source) * 7 + channels)
    shape = source if channels == 1 else source + (channels,)
    image = rng.integers(0, 256, size=shape, dtype=np.uint8)
    ours = resize_through_pipeline(image, *destination, "nearest", antialias)
    # Destination pixel i covers the centre (i + 0.5) * in / out of the source, exactly in integers.
    rows = (2 * np.arange(destination[0]) + 1) * source[0] // (2 * destination[0])
    cols = (2 * np.arange(destination[1]) + 1) * source[1] // (2 * destination[1])
    np.testing.assert_array_equal(ours, image[rows][:, cols])


@pytest.mark.parametrize("mode", ["reference", "compiled", "staged-fresh"])
def test_resize_is_the_same_in_every_mode(mode):
    image = smooth_image(41, 29, 3)
    for interpolation, antialias in [("bilinear", True), ("bilinear", False), ("nearest", False)]:
        want = resize_through_pipeline(image, 19, 57, interpolation, antialias)
        got = resize_through_pipeline(image, 19, 57, interpolation, antialias, mode)
        np.testing.assert_array_equal(got, want)


# ---------------------------------------------------------------- masks follow their image

FILL = 201


def geometric_transforms(border):
    """Every geometric transform with nearest interpolation, applied on every call."""
    fill = [FILL, 17, 99]
    return {
        "Resize down": {"type": "Resize", "height": 11, "width": 14, "interpolation": "nearest", "antialias": True},
        "Resize up": {"type": "Resize", "height": 40, "width": 29, "interpolation": "nearest", "antialias": False},
        "LongestMaxSize": {"type": "LongestMaxSize", "max_size": 31, "interpolation": "nearest", "antialias": True},
        "RandomCrop": {"type": "RandomCrop", "height": 9, "width": 12},
        "RandomResizedCrop": {"type": "RandomResizedCrop", "height": 15, "width": 21, "scale": [0.2, 0.9],
                              "ratio": [0.6, 1.6], "interpolation": "nearest", "antialias": True},
        "CenterCrop": {"type": "CenterCrop", "height": 10, "width": 7},
        "HorizontalFlip": {"type": "HorizontalFlip", "p": 1.0},
        "VerticalFlip": {"type": "VerticalFlip", "p": 1.0},
        "PadIfNeeded": {"type": "PadIfNeeded", "min_height": 30, "min_width": None, "pad_height_divisor": None,
                        "pad_width_divisor": 8, "position": "random", "border_mode": border, "fill": fill},
        "Affine": {"type": "Affine", "degrees": [-60, 60], "translate": [0.2, 0.15], "scale": [0.6, 1.4],
                   "shear": [[-20, 20], [-15, 15]], "interpolation": "nearest", "border_mode": border, "fill": fill},
        "RandomRotation": {"type": "RandomRotation", "degrees": [-180, 180], "interpolation": "nearest",
                           "border_mode": border, "fill": fill},
        "Perspective": {"type": "Perspective", "scale": [0.05, 0.3], "interpolation": "nearest",
                        "border_mode": border, "fill": fill},
        "GridDistortion": {"type": "GridDistortion", "num_steps": 5, "distort_limit": [-0.5, 0.5],
                           "interpolation": "nearest", "border_mode": border, "fill": fill},
    }


def channel_fill(spec, channels):
    spec = dict(spec)
    if "fill" in spec and channels == 1:
        spec["fill"] = [FILL]
    return spec


def labelled_image(height, width, channels, seed):
    rng = np.random.default_rng(seed)
    shape = (height, width) if channels == 1 else (height, width, channels)
    return rng.integers(0, 256, size=shape, dtype=np.uint8)


def check_mask_follows(specs, channels, mode, size=(23, 18), keys=range(6)):
    targets = [IMAGE_TARGET, {"role": "mask", "carrier": "array", "fill": FILL, "outputs": [{"type": "return_array"}]}]
    pipeline = native.Pipeline(specs, 1234, mode, targets)
    for key in keys:
        image = labelled_image(*size, channels, key)
        mask = np.ascontiguousarray(image if channels == 1 else image[..., 0])
        (out_image,), (out_mask,) = pipeline.apply_targets((image, mask), key)
        channel0 = out_image if channels == 1 else out_image[..., 0]
        assert out_mask.shape == channel0.shape, f"key {key}"
        differ = np.argwhere(out_mask != channel0)
        assert differ.size == 0, f"key {key}: {len(differ)} pixels differ, first at {differ[0].tolist()}"


@pytest.mark.parametrize("mode", ["reference", "compiled"])
@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("border", ["constant", "reflect101"])
@pytest.mark.parametrize("name", list(geometric_transforms("constant")))
def test_mask_follows_each_geometric_transform(name, border, channels, mode):
    spec = channel_fill(geometric_transforms(border)[name], channels)
    check_mask_follows([spec], channels, mode)


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("border", ["constant", "reflect101"])
def test_mask_follows_a_chain_of_geometric_transforms(border, channels):
    transforms = geometric_transforms(border)
    names = ["PadIfNeeded", "Affine", "RandomResizedCrop", "HorizontalFlip", "Perspective", "Resize up",
             "GridDistortion", "RandomRotation", "CenterCrop"]
    specs = [channel_fill(transforms[n], channels) for n in names]
    check_mask_follows(specs, channels, "compiled", size=(31, 26), keys=range(10))
