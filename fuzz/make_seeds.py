"""Writes small seed inputs for every fuzz target into DIR/<target>/.

    python fuzz/make_seeds.py DIR

Seeds are made with Pillow at run time (nothing binary is kept in the
repository): PNGs of every colour type and bit depth, interlaced, with
transparency; JPEGs baseline, progressive, gray, CMYK and of several
subsamplings. Each target's seed carries the same header bytes its harness
reads before the payload.
"""

import io
import os
import sys

import numpy as np
from PIL import Image


def images():
    rng = np.random.default_rng(0)
    yy, xx = np.mgrid[0:13, 0:11]
    ramp = ((yy * 19 + xx * 7) % 256).astype(np.uint8)
    rgb = np.stack([ramp, ramp[::-1], rng.integers(0, 256, ramp.shape, dtype=np.uint8)], axis=2)
    out = []

    def save(image, fmt, **options):
        buffer = io.BytesIO()
        image.save(buffer, format=fmt, **options)
        out.append(buffer.getvalue())

    save(Image.fromarray(ramp), "PNG")
    save(Image.fromarray(rgb), "PNG")
    save(Image.fromarray(rgb), "PNG", optimize=True)
    save(Image.fromarray(np.dstack([rgb, ramp])), "PNG")
    save(Image.fromarray(ramp > 128).convert("1"), "PNG")
    save(Image.fromarray(ramp).convert("P"), "PNG", bits=4)
    save(Image.fromarray(rgb).quantize(16), "PNG", transparency=3)
    save(Image.fromarray(ramp.astype(np.uint16) * 257), "PNG")
    save(Image.fromarray(ramp).convert("LA"), "PNG")
    save(Image.fromarray(ramp), "PNG", transparency=7)
    for subsampling in (0, 1, 2):
        save(Image.fromarray(rgb), "JPEG", quality=80, subsampling=subsampling)
    save(Image.fromarray(rgb), "JPEG", quality=60, progressive=True)
    save(Image.fromarray(ramp), "JPEG", quality=70)
    save(Image.fromarray(rgb).convert("CMYK"), "JPEG", quality=70)
    return out


def main() -> None:
    root = sys.argv[1]
    encoded = images()
    seeds = {
        "decode_image": [bytes([mode, limit]) + data for data in encoded for mode, limit in ((0, 4), (2, 3))],
        "pipeline_decode": [bytes([variant, 128, 0]) + data + data for data in encoded for variant in (0, 3, 6, 13)],
        "construction": [bytes(range(k, k + 64)) for k in range(0, 192, 16)],
        "apply_targets": [bytes((k * 37 + i) % 256 for i in range(256)) for k in range(12)],
    }
    for target, items in seeds.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for i, data in enumerate(items):
            with open(os.path.join(folder, f"seed-{i:03d}"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
