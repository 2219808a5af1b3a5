"""The demo behind ``make demo``.

1. Runs the command-line tool on the sample images and masks of
   examples/data/: four augmented copies of each, written to
   out/demo/augmented/ (masks in out/demo/augmented/masks/).
2. Draws a gallery, out/demo/gallery.png: for each of several transforms,
   one row with the original and five augmentations (keys 0 to 4), the mask
   laid over each image in colour to show that it follows the geometry.
3. Prints how the demo pipeline executes, from ``Pipeline.explain()``.

Usage: .venv/bin/python scripts/demo.py [--out out/demo]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
from pathlib import Path
from typing import Any, Dict, List, Tuple

import numpy as np
from PIL import Image, ImageDraw, ImageFont

import osterbrook

ROOT = Path(__file__).resolve().parents[1]
DATA = ROOT / "examples" / "data"
PIPELINE_FILE = ROOT / "examples" / "demo_pipeline.json"
SAMPLES = ["harbour.png", "meadow.jpg", "sunset.png", "quarry.jpg"]
COPIES_PER_ROW = 5

# One gallery row per entry: a label and a single transform applied with p = 1.
GALLERY: List[Tuple[str, Dict[str, Any]]] = [
    ("RandomResizedCrop", {"type": "RandomResizedCrop", "height": 120, "width": 160, "scale": [0.25, 1.0],
                           "ratio": [0.75, 1.6], "interpolation": "bilinear", "antialias": True}),
    ("Affine", {"type": "Affine", "degrees": [-30, 30], "translate": [0.1, 0.1], "scale": [0.8, 1.2],
                "shear": [[-10, 10], [-5, 5]], "interpolation": "bilinear", "border_mode": "constant",
                "fill": [0]}),
    ("RandomRotation", {"type": "RandomRotation", "degrees": [-45, 45], "interpolation": "bilinear",
                        "border_mode": "reflect101", "fill": [0]}),
    ("Perspective", {"type": "Perspective", "scale": [0.05, 0.2], "interpolation": "bilinear",
                     "border_mode": "constant", "fill": [0]}),
    ("GridDistortion", {"type": "GridDistortion", "num_steps": 5, "distort_limit": [-0.4, 0.4],
                        "interpolation": "bilinear", "border_mode": "reflect101", "fill": [0]}),
    ("ColorJitter", {"type": "ColorJitter", "brightness": [0.6, 1.4], "contrast": [0.6, 1.4],
                     "saturation": [0.3, 1.7], "hue": [-0.15, 0.15]}),
    ("CoarseDropout", {"type": "CoarseDropout", "num_holes_range": [1, 4], "hole_height_unit": "fraction",
                       "hole_height_range": [0.1, 0.3], "hole_width_unit": "fraction",
                       "hole_width_range": [0.1, 0.3], "fill": [0]}),
    ("GaussianBlur", {"type": "GaussianBlur", "kernel_size": 9, "sigma": [0.5, 3.0]}),
    ("GaussianNoise", {"type": "GaussianNoise", "mean": [0, 0], "std": [5, 30], "per_channel": True}),
    ("Posterize", {"type": "Posterize", "bits": 3, "p": 0.7}),
]

# Mask label colours: 1 disc, 2 box, 3 triangle, 4 band (see scripts/make_sample_data.py).
LABEL_COLOURS = np.array(
    [[0, 0, 0], [255, 40, 40], [40, 220, 60], [50, 90, 255], [255, 220, 0]] + [[255, 255, 255]] * 251,
    dtype=np.uint8,
)


def run_cli(out: Path) -> None:
    """Augments the sample folder with the installed ``osterbrook`` command."""
    out.mkdir(parents=True, exist_ok=True)
    script = Path(sys.executable).with_name("osterbrook")
    command = [str(script)] if script.exists() else [sys.executable, "-m", "osterbrook"]
    command += [
        "augment", str(PIPELINE_FILE), str(DATA / "images"), str(out / "augmented"),
        "--masks", str(DATA / "masks"), "--copies", "4", "--workers", "2", "--quiet",
    ]
    print("$", " ".join(command))
    # Not from the repository root: there `python -m` would find the source
    # folder osterbrook/ (without the built extension) before the installed package.
    subprocess.run(command, check=True, cwd=out)


def overlay(image: np.ndarray, labels: np.ndarray) -> Image.Image:
    """The image with its mask blended in colour where the label is not 0."""
    rgb = image if image.ndim == 3 else np.repeat(image[:, :, None], 3, axis=2)
    colours = LABEL_COLOURS[labels].astype(np.uint16)
    blended = ((rgb.astype(np.uint16) * 3 + colours * 2) // 5).astype(np.uint8)
    return Image.fromarray(np.where(labels[:, :, None] > 0, blended, rgb))


def font(size: int) -> Any:
    try:
        return ImageFont.load_default(size=size)
    except TypeError:  # Pillow before 10.1 has only the fixed bitmap font
        return ImageFont.load_default()


def draw_gallery(path: Path) -> None:
    samples = [
        (osterbrook.read_image(DATA / "images" / name),
         osterbrook.read_image(DATA / "masks" / (Path(name).stem + ".png"), mode="unchanged"))
        for name in SAMPLES
    ]
    cell_w, cell_h = 160, 120
    label_w, header_h, gap = 172, 26, 6
    columns = 1 + COPIES_PER_ROW
    sheet = Image.new(
        "RGB",
        (label_w + columns * (cell_w + gap) + gap, header_h + len(GALLERY) * (cell_h + gap) + gap),
        (250, 250, 248),
    )
    draw = ImageDraw.Draw(sheet)
    title, small = font(15), font(13)
    for column, text in enumerate(["original"] + [f"key {key}" for key in range(COPIES_PER_ROW)]):
        draw.text((label_w + column * (cell_w + gap) + 4, 6), text, fill=(60, 60, 60), font=small)
    for row, (label, spec) in enumerate(GALLERY):
        image, labels = samples[row % len(samples)]
        pipe = osterbrook.Pipeline([spec], seed=7, targets=[osterbrook.image(), osterbrook.mask(fill=0)])
        top = header_h + row * (cell_h + gap)
        draw.text((8, top + cell_h // 2 - 9), label, fill=(20, 20, 20), font=title)
        cells = [(image, labels)] + [pipe(image, labels, key=key) for key in range(COPIES_PER_ROW)]
        for column, (augmented, augmented_mask) in enumerate(cells):
            picture = overlay(augmented, augmented_mask)
            if picture.size != (cell_w, cell_h):
                picture = picture.resize((cell_w, cell_h), Image.Resampling.NEAREST)
            sheet.paste(picture, (label_w + column * (cell_w + gap), top))
    path.parent.mkdir(parents=True, exist_ok=True)
    sheet.save(path)


def describe(pipeline_file: Path) -> None:
    document = json.loads(pipeline_file.read_text())
    pipe = osterbrook.Pipeline(document["transforms"], document.get("seed", 0), document.get("mode", "reference"),
                               targets=[osterbrook.image(), osterbrook.mask()])
    plan = pipe.explain()
    print(f"demo pipeline, mode {plan['mode']}: {plan['passes']} steps that can run, "
          f"{plan['pixel_passes']} pixel passes per call")
    for step in plan["steps"]:
        print(f"  {step['name']:<18} {step['status']:<12} {step['execution']:<13} "
              f"passes={step['pixel_passes']} kernel={step['kernel_form']}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=ROOT / "out" / "demo", help="output folder")
    args = parser.parse_args()
    out: Path = args.out
    run_cli(out)
    gallery = out / "gallery.png"
    draw_gallery(gallery)
    describe(PIPELINE_FILE)
    written = sorted((out / "augmented").glob("*.*"))
    print(f"augmented files: {len(written)} images in {out / 'augmented'} (masks in {out / 'augmented' / 'masks'})")
    print(f"gallery: {gallery}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
