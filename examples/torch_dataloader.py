"""Training-style data loading: osterbrook inside a PyTorch DataLoader with worker processes.

The dataset holds the sample images and masks of examples/data/. Each item is
augmented with its dataset index as the explicit key (``pipe.key_for(index)``),
so the augmentation of a sample depends only on (seed, epoch, index): not on
the number of workers, on which worker loads it, nor on the start method.
``dataset.set_epoch(epoch)`` before each epoch gives every epoch new
augmentations that are again reproducible.

With ``--keyless`` the items are augmented without a key: inside a DataLoader
worker the pipeline then takes keys from its own per-worker stream (worker w
of n takes every n-th key of the epoch), so workers never repeat each other.

Run:  .venv/bin/python examples/torch_dataloader.py [--workers 2] [--epochs 2]
"""

from __future__ import annotations

import argparse
import hashlib
import json
import sys
from pathlib import Path
from typing import Any, Dict, List, Tuple

import numpy as np
import torch
from torch.utils.data import DataLoader, Dataset, get_worker_info

import osterbrook

DATA = Path(__file__).resolve().parent / "data"

TRANSFORMS: List[Dict[str, Any]] = [
    {"type": "RandomResizedCrop", "height": 96, "width": 128, "scale": [0.4, 1.0], "ratio": [1.0, 1.6],
     "interpolation": "bilinear", "antialias": True},
    {"type": "HorizontalFlip", "p": 0.5},
    {"type": "Affine", "degrees": [-20, 20], "translate": [0.1, 0.1], "scale": [0.9, 1.1],
     "shear": [[-5, 5], [0, 0]], "interpolation": "bilinear", "border_mode": "reflect101", "fill": [0]},
    {"type": "ColorJitter", "brightness": [0.7, 1.3], "contrast": [0.7, 1.3], "saturation": [0.7, 1.3],
     "hue": [-0.05, 0.05], "p": 0.8},
    {"type": "GaussianNoise", "mean": [0, 0], "std": [2, 8], "per_channel": True, "p": 0.5},
    {"type": "Normalize", "mean": [0.485, 0.456, 0.406], "std": [0.229, 0.224, 0.225]},
]


def make_pipeline(seed: int = 1234) -> osterbrook.Pipeline:
    # The image comes back as a float32 CHW torch.Tensor (no copy from the
    # native buffer); the mask as an (H, W) uint8 tensor.
    return osterbrook.Pipeline(
        TRANSFORMS,
        seed=seed,
        targets=[
            osterbrook.image(outputs=osterbrook.outputs.tensor()),
            osterbrook.mask(fill=0, outputs=osterbrook.outputs.tensor()),
        ],
    )


def load_samples(repeat_first: int = 0) -> Tuple[List[np.ndarray], List[np.ndarray]]:
    """The sample images and masks; with ``repeat_first`` > 0, that many copies
    of the first sample only, so that every difference between items comes
    from the augmentation."""
    names = sorted(path.name for path in (DATA / "images").iterdir())
    images = [osterbrook.read_image(DATA / "images" / name) for name in names]
    masks = [osterbrook.read_image(DATA / "masks" / (Path(name).stem + ".png"), mode="unchanged") for name in names]
    if repeat_first:
        return [images[0]] * repeat_first, [masks[0]] * repeat_first
    return images, masks


class SegmentationDataset(Dataset):
    def __init__(self, images: List[np.ndarray], masks: List[np.ndarray], keyless: bool = False) -> None:
        self.images, self.masks = images, masks
        self.pipeline = make_pipeline()
        self.keyless = keyless

    def __len__(self) -> int:
        return len(self.images)

    def set_epoch(self, epoch: int) -> None:
        # Called in the main process before each epoch; the DataLoader copies
        # the dataset (and its pipeline) into the workers when iteration starts.
        self.pipeline.set_epoch(epoch)

    def __getitem__(self, index: int) -> Dict[str, Any]:
        key = None if self.keyless else self.pipeline.key_for(index)
        image, mask = self.pipeline(self.images[index], self.masks[index], key=key)
        info = get_worker_info()
        return {"image": image, "mask": mask, "index": index, "worker": -1 if info is None else info.id}


def digest(image: torch.Tensor, mask: torch.Tensor) -> str:
    return hashlib.sha256(image.numpy().tobytes() + mask.numpy().tobytes()).hexdigest()[:16]


def run(workers: int = 2, epochs: int = 2, keyless: bool = False, start_method: str = "",
        repeat_first: int = 0, batch_size: int = 2) -> List[List[Dict[str, Any]]]:
    """Iterates the loader for ``epochs`` epochs; per epoch, one record per sample."""
    images, masks = load_samples(repeat_first)
    dataset = SegmentationDataset(images, masks, keyless=keyless)
    loader = DataLoader(
        dataset,
        batch_size=batch_size,
        shuffle=False,
        num_workers=workers,
        multiprocessing_context=(start_method or None) if workers else None,
    )
    epochs_seen = []
    for epoch in range(epochs):
        dataset.set_epoch(epoch)
        records = []
        for batch in loader:
            assert batch["image"].dtype == torch.float32 and batch["image"].shape[1:] == (3, 96, 128)
            for image, mask, index, worker in zip(batch["image"], batch["mask"], batch["index"], batch["worker"]):
                records.append({"index": int(index), "worker": int(worker), "digest": digest(image, mask)})
        epochs_seen.append(records)
    return epochs_seen


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--epochs", type=int, default=2)
    parser.add_argument("--batch-size", type=int, default=2)
    parser.add_argument("--keyless", action="store_true", help="no explicit keys: per-worker key streams")
    parser.add_argument("--start-method", choices=("fork", "spawn", "forkserver"), default="")
    parser.add_argument("--repeat-first", type=int, default=0, metavar="N",
                        help="use N copies of the first sample instead of all samples")
    parser.add_argument("--json", action="store_true", help="print the records as JSON")
    args = parser.parse_args()
    epochs = run(args.workers, args.epochs, args.keyless, args.start_method, args.repeat_first, args.batch_size)
    if args.json:
        json.dump(epochs, sys.stdout)
        print()
        return 0
    for epoch, records in enumerate(epochs):
        for record in records:
            print(f"epoch {epoch} sample {record['index']} (worker {record['worker']}): {record['digest']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
