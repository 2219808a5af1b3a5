"""Decompression bombs: tiny files that declare huge images, compressed data
that expands enormously, progressive JPEGs with thousands of scans.

Each case decodes in a fresh interpreter that reports its peak resident memory
(VmHWM; ru_maxrss would include the parent's, which survives fork and exec)
before and after the decode, so the growth is what the decode itself
committed. The bombs must be refused (or, for harmless trailing data,
decoded) without committing anything near the size they declare.
"""

import io
import json
import shutil
import struct
import subprocess
import sys
import textwrap
import zlib

import numpy as np
import pytest
from PIL import Image

MIB = 1 << 20

# Reads the file, then decodes it; prints the outcome and the peak growth.
CHILD = textwrap.dedent("""
    import json, sys
    import osterbrook
    from osterbrook import _osterbrook as native
    data = open(sys.argv[1], "rb").read()
    kwargs = json.loads(sys.argv[2])
    via = sys.argv[3]
    if via == "pipeline":
        pipe = osterbrook.Pipeline([{"type": "HorizontalFlip", "p": 1.0}], seed=0, targets=[
            osterbrook.image(carrier="encoded", **kwargs)])
    def peak_kib():
        with open("/proc/self/status") as status:
            return int(status.read().split("VmHWM:")[1].split()[0])
    before = peak_kib()
    try:
        if via == "pipeline":
            out = pipe(data, key=0)
        else:
            out = native.decode_image(data, **kwargs)
        outcome = "decoded %s" % (out.shape,)
    except ValueError as error:
        outcome = "ValueError: %s" % error
    after = peak_kib()
    print(json.dumps({"outcome": outcome, "growth_kib": after - before}))
""")


def sanitized():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


def decode_in_child(tmp_path, data, via="function", **kwargs):
    path = tmp_path / "bomb.bin"
    path.write_bytes(data)
    done = subprocess.run([sys.executable, "-c", CHILD, str(path), json.dumps(kwargs), via],
                          capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.strip().splitlines()[-1])
    print(f"{len(data)} bytes -> {report['outcome']}; peak memory growth {report['growth_kib'] / 1024:.1f} MiB")
    return report["outcome"], report["growth_kib"] * 1024


def committed_at_most(growth, declared):
    # Under AddressSanitizer every allocation also writes its shadow (1/8 of
    # its size) and the allocator keeps more: allow a quarter of the size.
    budget = 64 * MIB + declared // 4 if sanitized() else 24 * MIB
    assert growth <= budget, f"committed {growth / MIB:.1f} MiB of a declared {declared / MIB:.0f} MiB"


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, color_type=2, depth=8, idat=zlib.compress(b"\0" * 64), extra=()):
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + ihdr + b"".join(extra) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def jpeg(width, height, progressive=False):
    """A valid 8 x 8 JPEG whose frame header claims width x height."""
    buffer = io.BytesIO()
    Image.fromarray(np.full((8, 8, 3), 77, np.uint8)).save(buffer, format="JPEG", progressive=progressive)
    data = bytearray(buffer.getvalue())
    at = data.find(b"\xff\xc2" if progressive else b"\xff\xc0")
    data[at + 5:at + 9] = struct.pack(">HH", height, width)
    return bytes(data)


# (case, file, options, what must come out, declared bytes the decode must not commit)
DECLARED = [
    ("png rgb 9000x9000", png(9000, 9000), {"max_pixels": None}, "ValueError: Not enough image data", 9000 * 9000 * 3),
    ("png gray16 12000x10000", png(12000, 10000, 0, 16), {"max_pixels": None, "mode": "unchanged"},
     "ValueError: Not enough image data", 12000 * 10000 * 2),
    ("png rgba 16384x16384 (exactly the memory limit)", png(16384, 16384, 6), {"max_pixels": None},
     "ValueError: Not enough image data", 1 << 30),
    ("jpeg 9000x9000", jpeg(9000, 9000), {"max_pixels": None},
     "ValueError: TurboJPEG error: Corrupt JPEG data: premature end of data segment", 9000 * 9000 * 3),
    ("progressive jpeg 9000x9000", jpeg(9000, 9000, True), {"max_pixels": None},
     "ValueError: TurboJPEG error: Corrupt JPEG data: premature end of data segment", 9000 * 9000 * 3),
    ("png text chunk declaring 1 GiB", png(8, 8, extra=[struct.pack(">I", 0x3FFFFFFF) + b"tEXtk\0v"]),
     {}, "ValueError: PNG data is truncated", 1 << 30),
]


@pytest.mark.parametrize("case, data, options, outcome, declared", DECLARED, ids=[c[0] for c in DECLARED])
def test_tiny_files_declaring_huge_images(tmp_path, case, data, options, outcome, declared):
    assert len(data) < 1024
    got, growth = decode_in_child(tmp_path, data, **options)
    assert got == outcome
    committed_at_most(growth, declared)


@pytest.mark.parametrize("data, options, outcome", [
    (png(100_000, 100_000), {}, "ValueError: image has 10000000000 pixels, exceeding the configured limit"),
    (png(100_000, 100_000), {"max_pixels": None}, "ValueError: decoded image exceeds the supported memory limit"),
    (png(16384, 16385, 6), {"max_pixels": None}, "ValueError: decoded image exceeds the supported memory limit"),
    (jpeg(65000, 65000), {}, "ValueError: image has 4225000000 pixels, exceeding the configured limit"),
    (jpeg(65000, 65000), {"max_pixels": None}, "ValueError: decoded image exceeds the supported memory limit"),
    (jpeg(4000, 3000), {"max_pixels": 1_000_000}, "ValueError: image has 12000000 pixels, exceeding the configured limit"),
], ids=["png-default-limit", "png-memory-limit", "png-one-row-over", "jpeg-default-limit", "jpeg-memory-limit",
        "jpeg-caller-limit"])
def test_sizes_over_the_limits_are_refused_before_decoding(tmp_path, data, options, outcome):
    got, growth = decode_in_child(tmp_path, data, **options)
    assert got == outcome
    committed_at_most(growth, 0)


def zeros_stream(total):
    """A valid zlib stream of `total` zero bytes, made quickly: after a full
    flush the compressor's output for another 16 MiB of zeros is always the
    same bytes, so that block is repeated instead of recompressed."""
    piece = 16 * MIB
    compressor = zlib.compressobj(9)
    whole, rest = divmod(total, piece)
    parts, adler = [], 1
    if whole:
        first = compressor.compress(bytes(piece)) + compressor.flush(zlib.Z_FULL_FLUSH)
        parts.append(first)
        if whole > 1:
            repeated = compressor.compress(bytes(piece)) + compressor.flush(zlib.Z_FULL_FLUSH)
            parts.extend([repeated] * (whole - 1))
    tail = compressor.compress(bytes(rest)) + compressor.flush()
    for _ in range(whole):
        adler = zlib.adler32(bytes(piece), adler)
    adler = zlib.adler32(bytes(rest), adler)
    # The compressor's checksum covers only what it saw; put the real one.
    return b"".join(parts) + tail[:-4] + struct.pack(">I", adler)


@pytest.fixture(scope="module")
def gray_zlib_bomb():
    """20000 x 20000 gray zeros (400 MB of pixels) in about 400 KB."""
    return png(20000, 20000, 0, 8, zeros_stream(20001 * 20000 + 16 * MIB))


def test_zlib_bomb_is_refused_by_the_pixel_limit_before_inflating(tmp_path, gray_zlib_bomb):
    assert len(gray_zlib_bomb) < 600_000
    got, growth = decode_in_child(tmp_path, gray_zlib_bomb)  # the default limit, 100 million pixels
    assert got == "ValueError: image has 400000000 pixels, exceeding the configured limit"
    committed_at_most(growth, 0)
    got, growth = decode_in_child(tmp_path, gray_zlib_bomb, via="pipeline", max_pixels=1_000_000)
    assert got == "ValueError: target 0: image has 400000000 pixels, exceeding the configured limit"
    committed_at_most(growth, 0)


def test_image_data_far_longer_than_the_image_is_not_kept(tmp_path):
    # 64 x 64 declared, 128 MiB of zeros in the stream: only the rows are kept.
    data = png(64, 64, 0, 8, zeros_stream(128 * MIB))
    got, growth = decode_in_child(tmp_path, data, mode="gray")
    assert got == "decoded (64, 64)"
    committed_at_most(growth, 128 * MIB)


# ---------------------------------------------------------------- many scans


def scan_units(data):
    """(header, scans) of a JPEG: a scan is its tables and SOS segments and
    the entropy-coded data after them."""
    pos, start, header_end, units = 2, None, None, []
    while data[pos + 1] != 0xD9:
        marker = data[pos + 1]
        if marker in (0xC4, 0xDA, 0xDD) and start is None:
            start = pos
            header_end = pos if header_end is None else header_end
        pos += 2 + int.from_bytes(data[pos + 2:pos + 4], "big")
        if marker == 0xDA:
            while not (data[pos] == 0xFF and data[pos + 1] != 0x00 and not 0xD0 <= data[pos + 1] <= 0xD7):
                pos += 1
            units.append(data[start:pos])
            start = None
    return data[:header_end], units


def many_scan_jpeg(folder, size):
    """A valid progressive JPEG of 2080 scans: every AC coefficient of every
    component sent on its own and refined bit plane by bit plane (from bit 10,
    the highest the encoder accepts). cjpeg takes
    at most 100 scans per script, so the scans of several files (same image,
    same tables) are put together after the DC scan of the first."""
    picture = np.random.default_rng(3).integers(0, 256, (size, size, 3), dtype=np.uint8)
    source = folder / "source.ppm"
    Image.fromarray(picture).save(source)
    groups = [(c, k) for c in range(3) for k in range(1, 64)]
    header, scans = None, []
    for first in range(0, len(groups), 8):
        lines = ["0,1,2: 0 0 0 0;"]
        for c, k in groups[first:first + 8]:
            lines.append(f"{c}: {k} {k} 0 10;")
            lines += [f"{c}: {k} {k} {al + 1} {al};" for al in range(9, -1, -1)]
        script = folder / "scans.txt"
        script.write_text("\n".join(lines) + "\n")
        out = folder / "part.jpg"
        subprocess.run(["cjpeg", "-sample", "1x1", "-scans", str(script), "-outfile", str(out), str(source)],
                       check=True)
        file_header, units = scan_units(out.read_bytes())
        if header is None:
            header, scans = file_header, units
        else:
            scans += units[1:]
    return header + b"".join(scans) + b"\xff\xd9", len(scans), picture


def test_progressive_jpeg_with_thousands_of_scans_is_refused_at_the_scan_limit(tmp_path):
    if shutil.which("cjpeg") is None:
        pytest.skip("cjpeg (Debian package libjpeg-turbo-progs) is not installed")
    data, count, _ = many_scan_jpeg(tmp_path, 512)
    assert count == 2080
    got, growth = decode_in_child(tmp_path, data)
    assert got == "ValueError: TurboJPEG error: Progressive JPEG image has more than 100 scans"
    # The coefficients of a 512 x 512 4:4:4 image take 1.5 MiB; nothing like
    # one buffer per scan is kept.
    committed_at_most(growth, 0)
    # Pillow's decoder has no such limit: the file itself is valid.
    with Image.open(io.BytesIO(data)) as image:
        image.load()


def test_the_measurement_sees_what_a_real_decode_commits(tmp_path):
    # The control for every budget above: a valid 6000 x 4000 gray image
    # (24 MB of samples, 24 KB of file) shows up in full.
    data = png(6000, 4000, 0, 8, zeros_stream(6001 * 4000))
    got, growth = decode_in_child(tmp_path, data, mode="gray")
    assert got == "decoded (4000, 6000)"
    assert growth >= 6000 * 4000


@pytest.mark.parametrize("width, height", [(64, 48), (1, 1), (7, 3)])
def test_reading_stops_shortly_after_the_last_row(width, height):
    # libpng inflates the image data to its end before it returns the last
    # row; the decoder stops it after a small budget instead. Visible here:
    # the stream goes on in a second IDAT chunk with a broken checksum, far
    # past the image, which is never reached, so the file still decodes.
    pixels = np.random.default_rng(width).integers(0, 256, (height, width), dtype=np.uint8)
    raw = b"".join(b"\0" + row.tobytes() for row in pixels)
    compressor = zlib.compressobj(9)
    stream = compressor.compress(raw) + compressor.compress(bytes(256 * MIB)) + compressor.flush()
    cut = len(stream) // 2
    assert cut > 100 * 1024
    second = bytearray(chunk(b"IDAT", stream[cut:]))
    second[-1] ^= 1
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", stream[:cut]) + bytes(second) + chunk(b"IEND", b""))
    from osterbrook import _osterbrook as native
    np.testing.assert_array_equal(native.decode_image(data, mode="unchanged"), pixels)
    # Without the long tail, the checksum of the image data is still checked.
    plain = bytearray(png(width, height, 0, 8, zlib.compress(raw)))
    plain[-12 - 1] ^= 1  # the IDAT chunk's CRC, just before IEND
    with pytest.raises(ValueError, match="^IDAT: CRC error$"):
        native.decode_image(bytes(plain), mode="unchanged")
