"""Draws the small sample images and semantic masks under examples/data/.

Synthetic scenes: a colour gradient background with a few filled shapes. Each
shape has a class label in the mask (0 background, 1 disc, 2 box, 3 triangle,
4 band), so augmented masks can be checked against their images by eye.
The files are committed; rerun this script only to change them:

    .venv/bin/python scripts/make_sample_data.py
"""

from __future__ import annotations

import math
import random
from pathlib import Path
from typing import Tuple

from PIL import Image, ImageDraw

ROOT = Path(__file__).resolve().parents[1]
DATA = ROOT / "examples" / "data"
WIDTH, HEIGHT = 160, 120

Colour = Tuple[int, int, int]


def gradient(top_left: Colour, bottom_right: Colour, angle: float) -> Image.Image:
    """A linear gradient between two colours along the direction ``angle``."""
    image = Image.new("RGB", (WIDTH, HEIGHT))
    dx, dy = math.cos(angle), math.sin(angle)
    span = abs(dx) * (WIDTH - 1) + abs(dy) * (HEIGHT - 1)
    offset = min(0.0, dx * (WIDTH - 1)) + min(0.0, dy * (HEIGHT - 1))
    pixels = image.load()
    assert pixels is not None
    for y in range(HEIGHT):
        for x in range(WIDTH):
            t = (x * dx + y * dy - offset) / span
            pixels[x, y] = tuple(round(a + (b - a) * t) for a, b in zip(top_left, bottom_right))
    return image


def scene(seed: int, background: Tuple[Colour, Colour], angle: float) -> Tuple[Image.Image, Image.Image]:
    rng = random.Random(seed)
    image = gradient(*background, angle)
    labels = Image.new("L", (WIDTH, HEIGHT), 0)
    # Faint grid lines on the background make warps easy to see.
    grid = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    lines = ImageDraw.Draw(grid)
    for x in range(0, WIDTH, 16):
        lines.line([(x, 0), (x, HEIGHT)], fill=(255, 255, 255, 80), width=1)
    for y in range(0, HEIGHT, 16):
        lines.line([(0, y), (WIDTH, y)], fill=(255, 255, 255, 80), width=1)
    image = Image.alpha_composite(image.convert("RGBA"), grid).convert("RGB")
    draw, mask = ImageDraw.Draw(image), ImageDraw.Draw(labels)

    def colour() -> Colour:
        return (rng.randrange(30, 256), rng.randrange(30, 256), rng.randrange(30, 256))

    # A diagonal band (label 4), a box (2), a disc (1) and a triangle (3), in
    # drawing order so later shapes cover earlier ones in both rasters alike.
    band_y = rng.randrange(10, HEIGHT - 30)
    band = [(0, band_y), (WIDTH, band_y + 18), (WIDTH, band_y + 28), (0, band_y + 10)]
    draw.polygon(band, fill=colour())
    mask.polygon(band, fill=4)

    x0, y0 = rng.randrange(4, WIDTH // 2), rng.randrange(4, HEIGHT // 2)
    box = [x0, y0, x0 + rng.randrange(24, 44), y0 + rng.randrange(18, 34)]
    draw.rectangle(box, fill=colour(), outline=(20, 20, 20), width=2)
    mask.rectangle(box, fill=2)

    cx, cy, r = rng.randrange(30, WIDTH - 30), rng.randrange(26, HEIGHT - 26), rng.randrange(12, 22)
    disc = [cx - r, cy - r, cx + r, cy + r]
    draw.ellipse(disc, fill=colour(), outline=(250, 250, 250), width=2)
    mask.ellipse(disc, fill=1)

    tx, ty = rng.randrange(20, WIDTH - 20), rng.randrange(50, HEIGHT - 4)
    triangle = [(tx - 18, ty), (tx + 18, ty), (tx, ty - 30)]
    draw.polygon(triangle, fill=colour())
    mask.polygon(triangle, fill=3)
    return image, labels


SAMPLES = [
    # name, file format, seed, gradient colours, gradient angle
    ("harbour", "png", 11, ((18, 52, 110), (160, 210, 235)), math.pi / 2),
    ("meadow", "jpeg", 23, ((40, 110, 40), (230, 220, 120)), math.pi / 3),
    ("sunset", "png", 37, ((240, 120, 40), (60, 20, 90)), math.pi / 2.4),
    ("quarry", "jpeg", 41, ((120, 110, 100), (230, 225, 215)), 0.0),
]


def main() -> None:
    images, masks = DATA / "images", DATA / "masks"
    images.mkdir(parents=True, exist_ok=True)
    masks.mkdir(parents=True, exist_ok=True)
    for name, file_format, seed, colours, angle in SAMPLES:
        image, labels = scene(seed, colours, angle)
        if file_format == "png":
            image.save(images / f"{name}.png", optimize=True)
        else:
            image.save(images / f"{name}.jpg", quality=88, optimize=True)
        labels.save(masks / f"{name}.png", optimize=True)
    total = sum(path.stat().st_size for path in DATA.rglob("*") if path.is_file())
    print(f"wrote {len(SAMPLES)} images and masks to {DATA} ({total / 1024:.1f} KiB)")


if __name__ == "__main__":
    main()
