"""A decode depends only on its bytes: nothing carries over from earlier
decodes on the same thread (the JPEG decoder instance is kept per thread).

Regression: libjpeg keeps the quantization and Huffman tables a file defines;
a later file without its own tables decoded with them (found by the
decode_image fuzz target: the same bytes decoded once, then failed).
"""

import io
import threading

import numpy as np
import pytest
from PIL import Image

import osterbrook
from osterbrook import _osterbrook as native


def jpeg(seed, **options):
    buffer = io.BytesIO()
    pixels = np.random.default_rng(seed).integers(0, 256, (16, 24, 3), dtype=np.uint8)
    Image.fromarray(pixels).save(buffer, format="JPEG", **options)
    return buffer.getvalue()


def without_segments(data, marker):
    """The file with every segment of the given marker (before the first scan) removed."""
    out, pos = bytearray(data[:2]), 2
    while data[pos + 1] != 0xDA:
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        if data[pos + 1] != marker:
            out += data[pos:pos + 2 + length]
        pos += 2 + length
    return bytes(out + data[pos:])


def outcome(data):
    try:
        return native.decode_image(data).tobytes()
    except ValueError as error:
        return str(error)


def fresh_outcome(data):
    """The outcome on a new thread, whose decoder instance has seen nothing."""
    result = []
    worker = threading.Thread(target=lambda: result.append(outcome(data)))
    worker.start()
    worker.join()
    return result[0]


@pytest.mark.parametrize("marker", [0xDB, 0xC4], ids=["no-quantization-tables", "no-huffman-tables"])
@pytest.mark.parametrize("progressive", [False, True], ids=["baseline", "progressive"])
def test_tables_of_an_earlier_file_are_not_used(marker, progressive):
    stripped = without_segments(jpeg(1, progressive=progressive), marker)
    expected = fresh_outcome(stripped)
    if marker == 0xDB:
        assert expected == "TurboJPEG error: Quantization table 0x00 was not defined"
    for earlier in (jpeg(2), jpeg(3, progressive=True), jpeg(4, quality=20)):
        native.decode_image(earlier)
        assert outcome(stripped) == expected
    # The same inside a pipeline, where the decoder is the calling thread's.
    pipe = osterbrook.Pipeline([], seed=0, targets=[osterbrook.image(carrier="encoded")])
    pipe(jpeg(5), key=0)
    try:
        inside = pipe(stripped, key=0).tobytes()
    except ValueError as error:
        inside = str(error).removeprefix("target 0: ")
    assert inside == expected
