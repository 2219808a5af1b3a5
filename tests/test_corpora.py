"""Decoding real-world corpora, compared sample for sample with other decoders.

PNG: every valid file of PngSuite (libspng's copy, with the interlaced and
odd-size files) and of the Go image test data is decoded in every mode and
compared with Pillow (8-bit and lower) or OpenCV (16-bit, which Pillow
narrows). The broken x*.png files must be refused with ValueError; libspng's
crashers, the Go invalid-*.png files and thousands of truncated and
bit-flipped variants of the valid files must end in ValueError or an image,
never anything else.

JPEG: the Go test JPEGs (every chroma subsampling, progressive, CMYK, Adobe
RGB, gray, separate DC scans) and files made here with cjpeg (arithmetic
coding, restart markers, more sampling factors) are compared with Pillow;
every truncation of them and 12-bit files must be refused with ValueError.

The corpora come from Debian packages (tests/corpora.py); without them these
tests are skipped with the reason.
"""

import io
import shutil
import struct
import subprocess
import zlib

import numpy as np
import pytest
from PIL import Image

import corpora
from osterbrook import _osterbrook as native

cv2 = pytest.importorskip("cv2")

MODES = ("unchanged", "gray", "rgb", "rgba")


# ------------------------------------------------------------------ corpora


@pytest.fixture(scope="module")
def libspng():
    folder, reason = corpora.fetch_libspng_source()
    if folder is None:
        pytest.skip(reason)
    return folder / "tests"


@pytest.fixture(scope="module")
def go_image():
    folder, reason = corpora.fetch_go_image_testdata()
    if folder is None:
        pytest.skip(reason)
    return folder


def valid_pngs(libspng, go_image):
    files = [p for p in sorted((libspng / "images").glob("*.png")) if not p.name.startswith("x")]
    files += sorted((go_image / "png" / "testdata" / "pngsuite").glob("*.png"))
    files += [p for p in sorted((go_image / "png" / "testdata").glob("*.png")) if not p.name.startswith("invalid")]
    return files


# ------------------------------------------------------------------ PNG reference


def chunks(data):
    pos = 8
    while pos + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def png_header(data):
    width, height, depth, color_type = struct.unpack(">IIBB", data[16:26])
    trns = next((body for kind, body in chunks(data) if kind == b"tRNS"), None)
    return depth, color_type, trns


def reference_rgba(path, data):
    """RGBA samples of the file in its own sample width, from another decoder."""
    depth, color_type, trns = png_header(data)
    if depth == 16:
        # Pillow narrows 16-bit colour to 8 bits; OpenCV keeps every bit.
        raw = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
        if raw.ndim == 2:
            rgb = np.repeat(raw[..., None], 3, axis=2)
        else:
            rgb = raw[..., 2::-1]
        if color_type in (4, 6):
            alpha = raw[..., 3]
        elif trns is not None:
            # The transparent colour, compared on the samples OpenCV decoded.
            key = struct.unpack(">H", trns[:2]) if color_type == 0 else struct.unpack(">HHH", trns[:6])
            sample = rgb[..., :1] if color_type == 0 else rgb
            alpha = np.where(np.all(sample == np.array(key, np.uint16), axis=2), 0, 65535).astype(np.uint16)
        else:
            alpha = np.full(rgb.shape[:2], 65535, np.uint16)
        return np.dstack([rgb, alpha]).astype(np.uint16)
    with Image.open(path) as image:
        rgba = np.array(image.convert("RGBA"))
    if color_type == 0 and depth < 8 and trns is not None:
        # Pillow compares the transparent value with samples already scaled to
        # 0-255; the file's value is in the stored range.
        stored = rgba[..., 0] // (255 // (2 ** depth - 1))
        rgba[..., 3] = np.where(stored == struct.unpack(">H", trns[:2])[0], 0, 255)
    return rgba


def reference_unchanged(path, data, rgba):
    depth, color_type, _ = png_header(data)
    if color_type == 3:
        with Image.open(path) as image:
            return np.array(image)  # palette indices
    if color_type == 0 and depth < 8:
        return (rgba[..., 0] // (255 // (2 ** depth - 1))).astype(np.uint8)  # stored values, not scaled
    keep = {0: [0], 4: [0, 3], 2: [0, 1, 2], 6: [0, 1, 2, 3]}[color_type]
    out = rgba[..., keep]
    return out[..., 0] if len(keep) == 1 else out


def gray_of(rgba):
    r, g, b = (rgba[..., i].astype(np.int64) for i in range(3))
    return ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(rgba.dtype)


def expected_png(path, data):
    rgba = reference_rgba(path, data)
    return {"rgba": rgba, "rgb": rgba[..., :3], "gray": gray_of(rgba),
            "unchanged": reference_unchanged(path, data, rgba)}


def test_pngsuite_agrees_with_reference_decoders(libspng, go_image):
    files = valid_pngs(libspng, go_image)
    assert len(files) > 150
    mismatches = []
    for path in files:
        data = path.read_bytes()
        expected = expected_png(path, data)
        for mode in MODES:
            got = native.decode_image(data, mode=mode, max_pixels=None)
            want = expected[mode]
            if got.dtype != want.dtype or got.shape != want.shape or not np.array_equal(got, want):
                mismatches.append(f"{path.name} {mode}: {got.dtype}{got.shape} vs {want.dtype}{want.shape}")
    assert mismatches == []


def test_broken_pngsuite_files_are_refused(libspng):
    broken = sorted((libspng / "images").glob("x*.png"))
    assert len(broken) >= 14
    for path in broken:
        for mode in MODES:
            with pytest.raises(ValueError):
                native.decode_image(path.read_bytes(), mode=mode)


def decode_outcome(data, mode):
    """The array, or None for a ValueError; any other exception propagates."""
    try:
        return native.decode_image(data, mode=mode, max_pixels=1 << 24)
    except ValueError:
        return None


def test_known_bad_pngs_end_in_an_image_or_a_value_error(libspng, go_image):
    # libspng's crashers (huge chunks, bad CRCs, a missing PLTE, zero width...)
    # and the Go decoder's invalid files.
    files = sorted((libspng / "crashers").glob("*.png")) + sorted((go_image / "png" / "testdata").glob("invalid*.png"))
    assert len(files) >= 25
    for path in files:
        for mode in MODES:
            decode_outcome(path.read_bytes(), mode)


def with_crc(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def test_truncated_and_corrupted_pngs_never_crash(libspng, go_image):
    rng = np.random.default_rng(2024)
    checked = 0
    for path in valid_pngs(libspng, go_image)[::2]:
        data = path.read_bytes()
        whole = native.decode_image(data, mode="rgb", max_pixels=None)
        for cut in sorted(set(rng.integers(1, len(data), 6).tolist()) | {8, 33, len(data) - 12}):
            got = decode_outcome(data[:cut], "rgb")
            # Only a cut after the last image data may still decode, and then
            # to the same image: missing rows are never invented.
            assert got is None or np.array_equal(got, whole), f"{path.name} cut at {cut}"
            checked += 1
        for _ in range(6):
            flipped = bytearray(data)
            flipped[int(rng.integers(8, len(data)))] ^= 1 << int(rng.integers(0, 8))
            for mode in ("unchanged", "rgba"):
                decode_outcome(bytes(flipped), mode)
            checked += 1
    # Header values no decoder should accept, with valid CRCs.
    body = data[8:]
    rest = body[25:]
    for width, height, depth, color, interlace in [(0, 1, 8, 0, 0), (1, 0, 8, 0, 0), (2 ** 31, 1, 8, 0, 0),
                                                   (1, 1, 3, 0, 0), (1, 1, 16, 3, 0), (1, 1, 8, 1, 0),
                                                   (1, 1, 8, 0, 2), (1, 1, 1, 2, 0)]:
        ihdr = with_crc(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, interlace))
        with pytest.raises(ValueError):
            native.decode_image(data[:8] + ihdr + rest)
    assert checked > 500


# ------------------------------------------------------------------ JPEG


def go_jpegs(go_image):
    files = sorted((go_image / "testdata").glob("*.jpeg"))
    assert len(files) >= 25
    return files


@pytest.fixture(scope="module")
def cjpeg_files(tmp_path_factory):
    """JPEGs made with libjpeg-turbo's cjpeg: sampling factors, arithmetic coding, restarts."""
    if shutil.which("cjpeg") is None:
        pytest.skip("cjpeg (Debian package libjpeg-turbo-progs) is not installed")
    folder = tmp_path_factory.mktemp("cjpeg")
    yy, xx = np.mgrid[0:61, 0:83]
    picture = np.dstack([(xx * 3) % 256, (yy * 4) % 256, ((xx + yy) * 5) % 256]).astype(np.uint8)
    picture[20:40, 30:50] = np.random.default_rng(0).integers(0, 256, (20, 20, 3), dtype=np.uint8)
    ppm = folder / "source.ppm"
    Image.fromarray(picture).save(ppm)
    variants = {
        "s444": ["-sample", "1x1"], "s422": ["-sample", "2x1"], "s420": ["-sample", "2x2"],
        "s440": ["-sample", "1x2"], "s411": ["-sample", "4x1"], "s410": ["-sample", "4x2"],
        "s420-progressive": ["-sample", "2x2", "-progressive"], "s444-progressive": ["-sample", "1x1", "-progressive"],
        "arithmetic": ["-arithmetic"], "arithmetic-progressive": ["-arithmetic", "-progressive"],
        "restart": ["-restart", "1"], "optimized": ["-optimize"], "gray": ["-grayscale"], "rgb": ["-rgb"],
        "q100": ["-quality", "100"], "q5": ["-quality", "5"],
    }
    files = []
    for name, options in variants.items():
        out = folder / f"{name}.jpg"
        subprocess.run(["cjpeg", *options, "-outfile", str(out), str(ppm)], check=True)
        files.append(out)
    cmyk = folder / "pillow-cmyk.jpg"
    Image.fromarray(picture).convert("CMYK").save(cmyk, quality=90)
    files.append(cmyk)
    return files


def cmyk_to_rgb(cmyk):
    c, m, y, k = (cmyk[..., i].astype(np.int64) for i in range(4))
    return np.dstack([((255 - k) * (255 - v) + 127) // 255 for v in (c, m, y)]).astype(np.uint8)


def expected_jpeg(path):
    with Image.open(path) as image:
        image.load()
        raw = np.array(image)
        mode = image.mode
    if mode == "CMYK":
        rgb = cmyk_to_rgb(raw)  # Pillow gives CMYK with 0 = no ink, like the module
    elif mode == "L":
        rgb = np.repeat(raw[..., None], 3, axis=2)
    else:
        rgb = raw
    rgba = np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])
    return {"unchanged": raw, "rgb": rgb, "rgba": rgba, "gray": raw if mode == "L" else gray_of(rgba)}


def test_jpegs_agree_with_pillow(go_image, cjpeg_files):
    mismatches = []
    files = go_jpegs(go_image) + cjpeg_files
    for path in files:
        data = path.read_bytes()
        expected = expected_jpeg(path)
        for mode in MODES:
            got = native.decode_image(data, mode=mode)
            want = expected[mode]
            if got.shape != want.shape or not np.array_equal(got, want):
                mismatches.append(f"{path.name} {mode}: {got.shape} vs {want.shape}")
    assert mismatches == []


def test_truncated_jpegs_are_refused(go_image, cjpeg_files):
    for path in go_jpegs(go_image) + cjpeg_files:
        data = path.read_bytes()
        for cut in sorted({2, 20, len(data) // 4, len(data) // 2, len(data) - 300, len(data) - 2}):
            with pytest.raises(ValueError, match="^TurboJPEG error: "):
                native.decode_image(data[:cut])


def sof_precision(data, precision):
    """The same file with the frame header claiming another sample precision."""
    for marker in (b"\xff\xc0", b"\xff\xc1", b"\xff\xc2"):
        at = data.find(marker)
        if at > 0:
            return data[:at + 4] + bytes([precision]) + data[at + 5:]
    raise AssertionError("no frame header")


@pytest.mark.parametrize("progressive", [False, True])
@pytest.mark.parametrize("precision", [12, 16, 0])
def test_jpegs_of_other_precisions_are_refused(precision, progressive):
    buffer = io.BytesIO()
    Image.fromarray(np.full((16, 16, 3), 90, np.uint8)).save(buffer, format="JPEG", progressive=progressive)
    data = sof_precision(buffer.getvalue(), precision)
    for mode in MODES:
        with pytest.raises(ValueError, match=f"^TurboJPEG error: Unsupported JPEG data precision {precision}$"):
            native.decode_image(data, mode=mode)
