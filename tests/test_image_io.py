"""The stand-alone image functions: read_image, decode_image, encode_image, write_image."""

import io
import os
import shutil
import struct
import subprocess
import threading
import zlib

import numpy as np
import pytest
from PIL import Image

from osterbrook import _osterbrook as ob

read_image = ob.read_image
decode_image = ob.decode_image
encode_image = ob.encode_image
write_image = ob.write_image

PIXEL_LIMIT = "pixels, exceeding the configured limit"


# --------------------------------------------------------------------------
# Hand-built PNG files: packed depths, palettes, tRNS and damaged chunks are
# easier to state byte by byte than through an encoder.


def chunk(kind: bytes, data: bytes, good_crc: bool = True) -> bytes:
    crc = zlib.crc32(kind + data)
    if not good_crc:
        crc ^= 1
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def pack_rows(values: np.ndarray, depth: int) -> list[bytes]:
    """Packs one value per sample into rows, leftmost sample in the high bits."""
    if depth >= 8:
        dtype = ">u2" if depth == 16 else np.uint8
        return [row.astype(dtype).tobytes() for row in values]
    rows = []
    per_byte = 8 // depth
    for row in values.reshape(values.shape[0], -1):
        padded = np.zeros(-(-len(row) // per_byte) * per_byte, np.uint8)
        padded[: len(row)] = row
        groups = padded.reshape(-1, per_byte)
        packed = np.zeros(len(groups), np.uint8)
        for k in range(per_byte):
            packed |= (groups[:, k] << (8 - depth * (k + 1))).astype(np.uint8)
        rows.append(packed.tobytes())
    return rows


def make_png(values, depth, color_type, before_idat=(), zdata=None, width=None, height=None) -> bytes:
    values = np.asarray(values)
    height = values.shape[0] if height is None else height
    width = values.shape[1] if width is None else width
    if zdata is None:
        zdata = zlib.compress(b"".join(b"\x00" + row for row in pack_rows(values, depth)))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + b"".join(before_idat)
        + chunk(b"IDAT", zdata)
        + chunk(b"IEND", b"")
    )


def chunk_types(png: bytes) -> list[bytes]:
    types, pos = [], 8
    while pos + 12 <= len(png):
        (length,) = struct.unpack(">I", png[pos : pos + 4])
        types.append(png[pos + 4 : pos + 8])
        pos += 12 + length
    return types


def photo_like(shape, dtype=np.uint8, seed=0):
    rng = np.random.default_rng(seed)
    top = 255 if dtype == np.uint8 else 65535
    h, w = shape[:2]
    y, x = np.mgrid[0:h, 0:w]
    base = (x * 3 + y * 5) * top // (3 * w + 5 * h)
    if len(shape) == 3:
        base = base[..., None] + np.arange(shape[2]) * (top // 7)
    return np.clip(base % (top + 1) + rng.integers(0, top // 40 + 1, shape), 0, top).astype(dtype)


def pillow_png(array, mode=None) -> bytes:
    buffer = io.BytesIO()
    Image.fromarray(array, mode=mode).save(buffer, "PNG")
    return buffer.getvalue()


# --------------------------------------------------------------------------
# Round trips.

LAYOUTS = [(9, 13), (9, 13, 2), (9, 13, 3), (9, 13, 4)]


@pytest.mark.parametrize("shape", LAYOUTS)
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("compression", [0, 1, 6, 9])
def test_png_round_trip_every_layout_and_depth(shape, dtype, compression):
    image = photo_like(shape, dtype, seed=compression)
    png = encode_image(image, "png", compression=compression)
    assert chunk_types(png) == [b"IHDR", b"IDAT", b"IEND"]
    back = decode_image(png, mode="unchanged")
    assert back.dtype == dtype and back.shape == image.shape
    np.testing.assert_array_equal(back, image)
    assert back.flags["C_CONTIGUOUS"] and back.flags["WRITEABLE"]
    if dtype == np.uint8:  # an independent decoder reads the same samples
        np.testing.assert_array_equal(np.asarray(Image.open(io.BytesIO(png))), image)


def test_single_channel_hwc_encodes_as_gray():
    image = photo_like((5, 6, 1))
    back = decode_image(encode_image(image, "png"), mode="unchanged")
    np.testing.assert_array_equal(back, image[..., 0])


@pytest.mark.parametrize("mode", ["L", "LA", "RGB", "RGBA", "P", "1", "I;16"])
def test_pillow_written_pngs_decode_like_pillow(mode):
    source = Image.fromarray(photo_like((21, 17, 3))).convert(mode if mode != "I;16" else "RGB")
    if mode == "I;16":
        source = Image.fromarray(photo_like((21, 17), np.uint16, seed=3))
    buffer = io.BytesIO()
    source.save(buffer, "PNG")
    data = buffer.getvalue()
    reference = Image.open(io.BytesIO(data))
    if mode == "P":
        expected = np.asarray(reference.convert("RGB"))
        np.testing.assert_array_equal(decode_image(data, mode="rgb"), expected)
        np.testing.assert_array_equal(decode_image(data, mode="unchanged"), np.asarray(reference))
    elif mode == "1":
        expected = np.asarray(reference.convert("L"))
        np.testing.assert_array_equal(decode_image(data, mode="gray"), expected)
        np.testing.assert_array_equal(decode_image(data, mode="unchanged"), expected // 255)
    else:
        np.testing.assert_array_equal(decode_image(data, mode="unchanged"), np.asarray(reference))


def test_uint16_write_and_read_back(tmp_path):
    image = photo_like((7, 5, 3), np.uint16)
    path = tmp_path / "wide.png"
    assert write_image(path, image, "png") is None
    back = read_image(path, mode="unchanged")
    assert back.dtype == np.uint16
    np.testing.assert_array_equal(back, image)


def test_sixteen_bit_rgb_in_rgb_mode_keeps_file_values():
    values = np.array([[[0x0102, 0xA0B0, 0xFFFF], [0, 0x8000, 0x1234]]], np.uint16)
    png = make_png(values.reshape(1, 6), 16, 2, width=2)
    for mode in ("rgb", "unchanged"):
        back = decode_image(png, mode=mode)
        assert back.dtype == np.uint16
        np.testing.assert_array_equal(back, values)


# --------------------------------------------------------------------------
# Packed samples, palettes and transparency.


@pytest.mark.parametrize("depth", [1, 2, 4])
def test_packed_gray_unchanged_keeps_stored_values_and_gray_scales(depth):
    top = (1 << depth) - 1
    values = (np.arange(3 * 11).reshape(3, 11) * 5 % (top + 1)).astype(np.uint8)
    png = make_png(values, depth, 0)
    raw = decode_image(png, mode="unchanged")
    assert raw.shape == (3, 11) and raw.dtype == np.uint8
    np.testing.assert_array_equal(raw, values)
    scaled = values.astype(np.uint16) * 255 // top
    np.testing.assert_array_equal(decode_image(png, mode="gray"), scaled)
    np.testing.assert_array_equal(decode_image(png, mode="rgb"), np.repeat(scaled[..., None], 3, axis=2))


def palette_png(depth, with_trns):
    entries = min(1 << depth, 8)
    palette = np.array([[30 * i, 200 - 20 * i, 7 * i + 1] for i in range(entries)], np.uint8)
    indices = (np.arange(2 * 11).reshape(2, 11) * 3 % entries).astype(np.uint8)
    extra = [chunk(b"PLTE", palette.tobytes())]
    alpha = np.full(entries, 255, np.uint8)
    if with_trns:
        alpha[:2] = [0, 128]
        extra.append(chunk(b"tRNS", bytes([0, 128])))
    return make_png(indices, depth, 3, before_idat=extra), indices, palette, alpha


@pytest.mark.parametrize("depth", [1, 2, 4, 8])
@pytest.mark.parametrize("with_trns", [False, True])
def test_indexed_unchanged_gives_indices_and_rgb_gives_colours(depth, with_trns):
    png, indices, palette, alpha = palette_png(depth, with_trns)
    np.testing.assert_array_equal(decode_image(png, mode="unchanged"), indices)
    np.testing.assert_array_equal(decode_image(png, mode="rgb"), palette[indices])
    rgba = np.concatenate([palette[indices], alpha[indices][..., None]], axis=2)
    np.testing.assert_array_equal(decode_image(png, mode="rgba"), rgba)
    np.testing.assert_array_equal(decode_image(png, mode="rgba"), np.asarray(Image.open(io.BytesIO(png)).convert("RGBA")))


@pytest.mark.parametrize("depth", [2, 8, 16])
def test_gray_with_trns_decodes_to_rgba_with_alpha(depth):
    values = np.array([[0, 1, 2], [1, 3, 1]], np.uint16)
    png = make_png(values, depth, 0, before_idat=[chunk(b"tRNS", struct.pack(">H", 1))])
    rgba = decode_image(png, mode="rgba")
    top = 65535 if depth == 16 else 255
    assert rgba.dtype == (np.uint16 if depth == 16 else np.uint8)
    gray = values if depth == 16 else values * 255 // ((1 << depth) - 1)
    np.testing.assert_array_equal(rgba[..., 0], gray)
    np.testing.assert_array_equal(rgba[..., 3], np.where(values == 1, 0, top))
    assert decode_image(png, mode="unchanged").shape == (2, 3)


def test_rgba_png_in_rgb_mode_drops_alpha(tmp_path):
    image = photo_like((6, 4, 4))
    path = tmp_path / "a.png"
    path.write_bytes(encode_image(image, "png"))
    back = read_image(str(path), mode="rgb")
    np.testing.assert_array_equal(back, image[..., :3])
    gray = read_image(path, mode="gray")
    r, g, b = (image[..., i].astype(np.uint32) for i in range(3))
    np.testing.assert_array_equal(gray, (299 * r + 587 * g + 114 * b + 500) // 1000)


def test_gray_png_unchanged_is_two_dimensional(tmp_path):
    path = tmp_path / "g.png"
    path.write_bytes(encode_image(photo_like((3, 8)), "png"))
    assert read_image(path, mode="unchanged").shape == (3, 8)


# --------------------------------------------------------------------------
# Checksums and animation.


def test_wrong_adler32_still_decodes():
    values = photo_like((4, 6, 3))
    zdata = bytearray(zlib.compress(b"".join(b"\x00" + r for r in pack_rows(values.reshape(4, 18), 8))))
    zdata[-1] ^= 0xFF
    png = make_png(values.reshape(4, 18), 8, 2, zdata=bytes(zdata), width=6)
    np.testing.assert_array_equal(decode_image(png), values)


def test_corrupt_ihdr_crc_fails_with_the_decoder_crc_error():
    png = bytearray(make_png(photo_like((2, 2)), 8, 0))
    png[8 + 8 + 13] ^= 1  # the IHDR CRC
    for mode in ("unchanged", "gray", "rgb", "rgba"):
        with pytest.raises(ValueError, match="CRC"):
            decode_image(bytes(png), mode=mode)


def test_damaged_ancillary_chunk_is_skipped():
    values = photo_like((3, 3))
    png = make_png(values, 8, 0, before_idat=[chunk(b"tEXt", b"key\x00value", good_crc=False)])
    np.testing.assert_array_equal(decode_image(png, mode="unchanged"), values)


@pytest.mark.parametrize("mode", ["unchanged", "gray", "rgb", "rgba"])
@pytest.mark.parametrize("color_type,depth", [(0, 1), (3, 4), (2, 8), (6, 16)])
def test_apng_fails_in_every_mode(mode, color_type, depth):
    channels = {0: 1, 3: 1, 2: 3, 6: 4}[color_type]
    values = np.zeros((2, 3 * channels), np.uint16)
    extra = [chunk(b"acTL", struct.pack(">II", 1, 0))]
    if color_type == 3:
        extra.append(chunk(b"PLTE", bytes(3 * 16)))
    png = make_png(values, depth, color_type, before_idat=extra, width=3)
    with pytest.raises(ValueError, match="^animated PNG is not supported$"):
        decode_image(png, mode=mode)


# --------------------------------------------------------------------------
# JPEG.


def test_jpeg_decodes_like_pillow():
    image = photo_like((37, 51, 3))
    data = encode_image(image, "jpeg", quality=90)
    ours = decode_image(data)
    reference = np.asarray(Image.open(io.BytesIO(data)).convert("RGB"))
    np.testing.assert_array_equal(ours, reference)
    assert np.abs(ours.astype(int) - image).mean() < 8
    gray = encode_image(np.ascontiguousarray(image[..., 0]), "jpeg")
    assert decode_image(gray, mode="unchanged").shape == (37, 51)


def test_jpeg_is_baseline_420():
    data = encode_image(np.zeros((2, 2, 3), np.uint8), "jpeg", quality=95)
    reference = Image.open(io.BytesIO(data))
    assert reference.format == "JPEG" and not reference.info.get("progressive")
    assert reference.layer[0][1:3] == (2, 2) and reference.layer[1][1:3] == (1, 1)


def test_cmyk_jpeg_unchanged_is_ink_and_rgb_follows_the_conversion(tmp_path):
    inks = [(0, 0, 0, 0), (0, 0, 0, 255), (128, 0, 0, 0), (255, 128, 64, 32)]
    cmyk = np.zeros((8, 32, 4), np.uint8)
    for i, ink in enumerate(inks):
        cmyk[:, 8 * i : 8 * i + 8] = ink
    path = tmp_path / "cmyk.jpg"
    Image.fromarray(cmyk, mode="CMYK").save(path, quality=100, subsampling=0)

    ours = read_image(path, mode="unchanged")
    assert ours.shape == (8, 32, 4)
    np.testing.assert_array_equal(ours, np.asarray(Image.open(path)))
    np.testing.assert_array_equal(ours, cmyk)  # flat blocks survive quality 100

    rgb = read_image(path, mode="rgb")
    expected = [(255, 255, 255), (0, 0, 0), (127, 255, 255), (0, 111, 167)]
    for i, colour in enumerate(expected):
        assert (rgb[:, 8 * i : 8 * i + 8] == colour).all(), i


def progressive_scans(tmp_path, count):
    """A gray progressive JPEG with exactly `count` scans (count >= 66), via jpegtran."""
    baseline = tmp_path / "baseline.jpg"
    baseline.write_bytes(encode_image(photo_like((24, 40)), "jpeg"))
    script = ["0: 0 0 0 0;"] + [f"0: {k} {k} 0 1;" for k in range(1, 64)]
    singles = count - 65
    script += [f"0: {k} {k} 1 0;" for k in range(1, singles + 1)] + [f"0: {singles + 1} 63 1 0;"]
    script_path = tmp_path / f"scans{count}.txt"
    script_path.write_text("\n".join(script) + "\n")
    out = tmp_path / f"progressive{count}.jpg"
    subprocess.run(["jpegtran", "-scans", str(script_path), "-outfile", str(out), str(baseline)], check=True)
    data = out.read_bytes()
    assert data.count(b"\xff\xda") == count
    return data


@pytest.mark.skipif(shutil.which("jpegtran") is None, reason="jpegtran (libjpeg-turbo-progs) is not installed")
def test_progressive_file_with_exactly_100_scans_decodes(tmp_path):
    # jpegtran caps its scan scripts at 100 entries, so files with more scans
    # are built with the libjpeg API in the native suite (jpeg_test.cpp).
    at_limit = progressive_scans(tmp_path, 100)
    np.testing.assert_array_equal(
        decode_image(at_limit, mode="gray"), np.asarray(Image.open(io.BytesIO(at_limit)).convert("L"))
    )


def test_jpeg_signature_with_garbage_is_a_library_error():
    with pytest.raises(ValueError, match="^TurboJPEG error: "):
        decode_image(b"\xff\xd8" + b"\x12\x34garbage" * 4)


# --------------------------------------------------------------------------
# Limits.


def test_default_pixel_limit_and_none():
    width, height = 10_001, 10_000
    zdata = zlib.compress(b"\x00" * ((width + 7) // 8 + 1) * height)
    png = make_png(np.zeros((1, 1)), 1, 0, zdata=zdata, width=width, height=height)
    with pytest.raises(ValueError, match="^image has 100010000 pixels, exceeding the configured limit$"):
        decode_image(png, mode="unchanged")
    decoded = decode_image(png, mode="unchanged", max_pixels=None)
    assert decoded.shape == (height, width) and not decoded.any()


def test_tiny_file_declaring_a_huge_image_fails_at_once():
    png = make_png(np.zeros((1, 1)), 8, 2, width=100_000, height=100_000, zdata=zlib.compress(b""))
    with pytest.raises(ValueError, match="^image has 10000000000 " + PIXEL_LIMIT + "$"):
        decode_image(png)
    with pytest.raises(ValueError, match="^decoded image exceeds the supported memory limit$"):
        decode_image(png, max_pixels=None)
    with pytest.raises(ValueError, match="^image has 25000000 " + PIXEL_LIMIT + "$"):
        decode_image(make_png(np.zeros((1, 1)), 8, 2, width=5000, height=5000), max_pixels=10_000_000)


def test_pixel_limit_is_inclusive():
    png = encode_image(photo_like((20, 30, 3)), "png")
    assert decode_image(png, max_pixels=600).shape == (20, 30, 3)
    with pytest.raises(ValueError, match="^image has 600 " + PIXEL_LIMIT):
        decode_image(png, max_pixels=599)


def test_encoded_byte_limits(tmp_path):
    # A valid PNG padded to exactly 5,000 bytes with a text chunk.
    data = make_png(photo_like((4, 4)), 8, 0, before_idat=[chunk(b"tEXt", b"pad\x00" + b"x" * (5000 - 101))])
    assert len(data) == 5000
    assert decode_image(data, max_encoded_bytes=5000).shape == (4, 4, 3)
    path = tmp_path / "five-thousand.png"
    path.write_bytes(data)
    with pytest.raises(ValueError) as caught:
        read_image(path, max_encoded_bytes=1024)
    assert str(caught.value) == "encoded image has 1025 bytes, exceeding the configured limit of 1024"
    for wrapped in (data, bytearray(data), memoryview(data)):
        with pytest.raises(ValueError) as caught:
            decode_image(wrapped, max_encoded_bytes=1024)
        assert str(caught.value) == "encoded image has 5000 bytes, exceeding the configured limit of 1024"


def test_encoded_inputs_of_every_accepted_kind():
    image = photo_like((4, 5, 3))
    data = encode_image(image, "png")
    wide = np.frombuffer(data + b"\x00" * (-len(data) % 2), np.uint16)
    for wrapped in (data, bytearray(data), memoryview(data), memoryview(bytearray(data))):
        np.testing.assert_array_equal(decode_image(wrapped, max_encoded_bytes=len(data)), image)
    # A memoryview of another element type counts its bytes.
    with pytest.raises(ValueError, match=f"has {wide.nbytes} bytes"):
        decode_image(memoryview(wide), max_encoded_bytes=len(data) - 1)


# --------------------------------------------------------------------------
# Argument and failure messages.

GOOD_PNG = make_png(np.zeros((2, 2), np.uint8), 8, 0)
RGB = np.zeros((4, 4, 3), np.uint8)


FAILURES = [
    (lambda: decode_image(b""), ValueError, "input is not a supported JPEG or PNG image"),
    (lambda: decode_image(b"GIF89a\x01\x00"), ValueError, "input is not a supported JPEG or PNG image"),
    (lambda: decode_image(GOOD_PNG, mode="RGB"), ValueError, "mode must be 'unchanged', 'gray', 'rgb', or 'rgba'"),
    (lambda: decode_image(GOOD_PNG, mode="x", max_pixels=0), ValueError, "max_pixels must be positive or None"),
    (lambda: decode_image(GOOD_PNG, max_encoded_bytes=0), ValueError, "max_encoded_bytes must be positive or None"),
    (lambda: decode_image("text"), TypeError, "encoded data must be bytes, bytearray, or memoryview"),
    (lambda: decode_image(np.zeros(3, np.uint8)), TypeError, "encoded data must be bytes, bytearray, or memoryview"),
    (lambda: decode_image(GOOD_PNG, mode=3), TypeError, "argument 'mode': 'int' object cannot be converted to 'PyString'"),
    (lambda: read_image("x.png", mode="x", max_pixels=0), ValueError, "max_pixels must be positive or None"),
    (lambda: read_image("x.png", max_encoded_bytes=0), ValueError, "max_encoded_bytes must be positive or None"),
    (lambda: encode_image(RGB.astype(np.float32), "png"), ValueError, "image dtype must be uint8 or uint16"),
    (lambda: encode_image(RGB.astype(">u2"), "png"), ValueError, "image dtype must be uint8 or uint16"),
    (lambda: encode_image([[1, 2]], "png"), ValueError, "image dtype must be uint8 or uint16"),
    (lambda: encode_image(np.zeros((2, 2, 5), np.uint8), "png"), ValueError,
     "image must have between one and four channels"),
    (lambda: encode_image(np.zeros((0, 5), np.uint8), "png"), ValueError,
     "image must have HW or HWC shape with positive dimensions"),
    (lambda: encode_image(np.zeros(5, np.uint8), "png"), ValueError,
     "image must have HW or HWC shape with positive dimensions"),
    (lambda: encode_image(np.zeros((2, 2, 3, 1), np.uint8), "png"), ValueError,
     "image must have HW or HWC shape with positive dimensions"),
    (lambda: encode_image(np.zeros((3, 2), np.uint8).T, "png"), ValueError, "image must be C-contiguous"),
    (lambda: encode_image(RGB, "jpg"), ValueError, "format must be 'jpeg' or 'png'"),
    (lambda: encode_image(RGB, "PNG"), ValueError, "format must be 'jpeg' or 'png'"),
    (lambda: encode_image(RGB, "png", quality=90), ValueError, "quality is only valid for JPEG"),
    (lambda: encode_image(RGB, "jpeg", compression=1), ValueError, "compression is only valid for PNG"),
    (lambda: encode_image(RGB, "jpeg", quality=0), ValueError, "JPEG quality must be between 1 and 100"),
    (lambda: encode_image(RGB, "jpeg", quality=101), ValueError, "JPEG quality must be between 1 and 100"),
    (lambda: encode_image(RGB, "png", compression=10), ValueError, "PNG compression must be between 0 and 9"),
    (lambda: encode_image(np.zeros((2, 2, 4), np.uint8), "jpeg"), ValueError, "JPEG does not support alpha channels"),
    (lambda: encode_image(np.zeros((2, 2, 2), np.uint8), "jpeg"), ValueError, "JPEG does not support alpha channels"),
    (lambda: encode_image(np.zeros((2, 2, 3), np.uint16), "jpeg"), ValueError, "JPEG encoding requires uint8 pixels"),
    (lambda: encode_image(np.zeros((2, 2, 5), np.float32), "jpg"), ValueError, "image dtype must be uint8 or uint16"),
    (lambda: encode_image(RGB, 5), TypeError, "argument 'format': 'int' object cannot be converted to 'PyString'"),
    (lambda: encode_image(RGB, "png", compression="6"), TypeError,
     "argument 'compression': 'str' object cannot be interpreted as an integer"),
    (lambda: write_image("out.png", RGB.T, "png"), ValueError, "image must be C-contiguous"),
    (lambda: write_image("out.png", RGB, "gif"), ValueError, "format must be 'jpeg' or 'png'"),
]


@pytest.mark.parametrize("call,exception,message", FAILURES)
def test_failure_messages(call, exception, message):
    with pytest.raises(exception) as caught:
        call()
    assert type(caught.value) is exception
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: encode_image(RGB, "jpeg", quality=300),
        lambda: encode_image(RGB, "png", compression=-1),
        lambda: decode_image(GOOD_PNG, max_pixels=-1),
        lambda: decode_image(GOOD_PNG, max_pixels=1 << 64),
    ],
)
def test_out_of_range_integers_fail_in_conversion(call):
    with pytest.raises(OverflowError):
        call()


def test_path_arguments(tmp_path):
    path = tmp_path / "p.png"
    path.write_bytes(GOOD_PNG)
    for form in (path, str(path), os.fsencode(path)):
        assert read_image(form, mode="unchanged").shape == (2, 2)
    with pytest.raises(TypeError, match="^argument 'path': "):
        read_image(5)
    missing = tmp_path / "missing.png"
    with pytest.raises(OSError) as caught:
        read_image(missing)
    assert str(caught.value).startswith(f"failed to read source '{missing}': ")
    with pytest.raises(OSError, match="^failed to read source '"):
        read_image(tmp_path)  # a directory


def test_text_signatures():
    assert read_image.__text_signature__ == '(path, mode="rgb", max_pixels=..., max_encoded_bytes=None)'
    assert write_image.__text_signature__ == "(path, image, format, quality=None, compression=None)"


def test_binding_errors_use_the_interpreter_wording():
    with pytest.raises(TypeError):
        decode_image()
    with pytest.raises(TypeError):
        encode_image(RGB, "png", 1, 2, 3)
    with pytest.raises(TypeError):
        encode_image(RGB, "png", level=3)


# --------------------------------------------------------------------------
# Writing.


def test_write_image_replaces_an_existing_file(tmp_path):
    path = tmp_path / "out.png"
    path.write_bytes(b"old contents that are longer than nothing")
    image = photo_like((5, 9, 3))
    assert write_image(path, image, "png") is None
    assert path.read_bytes() == encode_image(image, "png")
    assert write_image(str(path), image, "jpeg", quality=80) is None  # the extension is not compared
    assert path.read_bytes() == encode_image(image, "jpeg", quality=80)
    assert sorted(os.listdir(tmp_path)) == ["out.png"]


def test_write_into_a_missing_directory_fails(tmp_path):
    path = tmp_path / "missing" / "out.png"
    with pytest.raises(OSError) as caught:
        write_image(path, RGB, "png")
    assert str(caught.value).startswith(f"failed to write destination '{path}': ")


def test_failed_write_names_the_destination_and_encoder_failures_write_nothing(tmp_path):
    destination = tmp_path / "taken"
    destination.mkdir()
    with pytest.raises(OSError, match=f"^failed to write destination '{destination}': .*\\(os error 21\\)$"):
        write_image(destination, RGB, "png")
    assert os.listdir(tmp_path) == ["taken"]
    assert os.listdir(destination) == []

    target = tmp_path / "alpha.jpg"
    with pytest.raises(ValueError, match="alpha"):
        write_image(target, np.zeros((2, 2, 4), np.uint8), "jpeg")
    assert not target.exists()


def test_write_image_rewrites_the_file_in_place(tmp_path):
    # A plain write keeps the file's identity: hard links see the new content
    # and the permission bits stay; no temporary sibling is ever made.
    path = tmp_path / "out.png"
    path.write_bytes(b"x" * 10_000)
    path.chmod(0o600)
    link = tmp_path / "link.png"
    os.link(path, link)
    inode = path.stat().st_ino
    write_image(path, RGB, "png")
    assert link.read_bytes() == encode_image(RGB, "png")
    assert path.stat().st_ino == inode
    assert path.stat().st_mode & 0o777 == 0o600
    assert sorted(os.listdir(tmp_path)) == ["link.png", "out.png"]


def test_write_image_into_a_fifo(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    write_image(fifo, RGB, "png")
    reader.join(timeout=10)
    assert received == [encode_image(RGB, "png")]


def test_threads_decode_and_encode_concurrently():
    image = photo_like((48, 40, 3))
    jpeg = encode_image(image, "jpeg")
    png = encode_image(image, "png")
    expected_jpeg = decode_image(jpeg)
    results = []

    def work():
        for _ in range(10):
            results.append(
                np.array_equal(decode_image(jpeg), expected_jpeg)
                and np.array_equal(decode_image(png), image)
                and encode_image(image, "jpeg") == jpeg
            )

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results and all(results)


def test_decoded_arrays_own_their_memory():
    first = decode_image(GOOD_PNG, mode="unchanged")
    first[0, 0] = 7
    assert decode_image(GOOD_PNG, mode="unchanged")[0, 0] == 0
