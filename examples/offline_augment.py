"""Offline augmentation from Python: files in, files out, on several threads.

The targets are declared with the "path" carrier and "write" outputs, so each
call reads, decodes, augments, encodes and atomically writes its files with
the GIL released: plain threads run in parallel. Copy c of the i-th input uses
the key ``sample_key(i, epoch=c)``, so a rerun writes the same bytes. (The
``osterbrook augment`` command does the same with a progress bar.)

A second part shows the "encode" output: augmented PNG bytes collected into a
zip archive without touching the file system for each image.

Run:  .venv/bin/python examples/offline_augment.py [--out out/offline] [--copies 3]
"""

from __future__ import annotations

import argparse
import os
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, Dict, List

import osterbrook

DATA = Path(__file__).resolve().parent / "data"

TRANSFORMS: List[Dict[str, Any]] = [
    {"type": "RandomRotation", "degrees": [-20, 20], "interpolation": "bilinear", "border_mode": "reflect101",
     "fill": [0]},
    {"type": "HorizontalFlip", "p": 0.5},
    {"type": "ColorJitter", "brightness": [0.8, 1.2], "contrast": [0.8, 1.2], "saturation": [0.8, 1.2],
     "hue": [0.0, 0.0]},
]


def augment_folder(out: Path, copies: int, seed: int = 99) -> int:
    pipe = osterbrook.Pipeline(
        TRANSFORMS,
        seed=seed,
        targets=[
            # No format given: it follows each destination's suffix.
            osterbrook.image(carrier="path", outputs=osterbrook.outputs.write()),
            # Masks are PNG files holding labels; they follow the image's geometry.
            osterbrook.mask(fill=0, carrier="path", outputs=osterbrook.outputs.write("png")),
        ],
    )
    images = sorted((DATA / "images").iterdir())
    (out / "masks").mkdir(parents=True, exist_ok=True)

    def job(index: int, copy: int) -> None:
        source = images[index]
        name = f"{source.stem}_{copy}{source.suffix}"
        pipe(
            osterbrook.Bind(source, write=out / name),
            osterbrook.Bind(DATA / "masks" / f"{source.stem}.png", write=out / "masks" / f"{source.stem}_{copy}.png"),
            key=osterbrook.sample_key(index, epoch=copy),
        )

    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        futures = [pool.submit(job, index, copy) for index in range(len(images)) for copy in range(copies)]
        for future in futures:
            future.result()  # re-raises the first failure, with the target's label in its message
    return len(futures)


def augment_into_zip(archive: Path, copies: int, seed: int = 99) -> int:
    pipe = osterbrook.Pipeline(
        TRANSFORMS, seed=seed, targets=[osterbrook.image(carrier="path", outputs=osterbrook.outputs.encode("png"))]
    )
    count = 0
    with zipfile.ZipFile(archive, "w") as bundle:
        for index, source in enumerate(sorted((DATA / "images").iterdir())):
            for copy in range(copies):
                data = pipe(source, key=osterbrook.sample_key(index, epoch=copy))
                bundle.writestr(f"{source.stem}_{copy}.png", data)
                count += 1
    return count


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=Path("out") / "offline")
    parser.add_argument("--copies", type=int, default=3)
    args = parser.parse_args()
    written = augment_folder(args.out, args.copies)
    print(f"wrote {written} augmented images and masks to {args.out}")
    stored = augment_into_zip(args.out / "augmented.zip", args.copies)
    print(f"stored {stored} augmented PNG images in {args.out / 'augmented.zip'}")


if __name__ == "__main__":
    main()
