"""Osterbrook: deterministic, bit-exact native image augmentation.

Quick start::

    import osterbrook

    pipe = osterbrook.Pipeline(
        [{"type": "HorizontalFlip", "p": 0.5},
         {"type": "RandomRotation", "degrees": [-10, 10], "interpolation": "bilinear",
          "border_mode": "reflect101", "fill": [0]}],
        seed=1234,
        targets=[osterbrook.image(), osterbrook.mask(fill=0)],
    )
    image_out, mask_out = pipe(image, mask, key=0)

The native extension is ``osterbrook._osterbrook``; this package re-exports
its functions and wraps its ``Pipeline`` class.
"""

from __future__ import annotations

from typing import Any, List

from . import _osterbrook, outputs
from ._osterbrook import Pipeline as NativePipeline
from ._osterbrook import (
    boundary,
    decode_image,
    encode_image,
    read_image,
    registered_transform_names,
    write_image,
)
from .binding import Bind, Destination
from .keys import current_worker, sample_key
from .pipeline import Pipeline
from .targets import image, mask
from .tensors import torch_available

__version__ = "0.1.0"

__all__: List[str] = [
    "Bind",
    "Destination",
    "NativePipeline",
    "Pipeline",
    "boundary",
    "current_worker",
    "decode_image",
    "encode_image",
    "image",
    "mask",
    "outputs",
    "read_image",
    "registered_transform_names",
    "sample_key",
    "torch_available",
    "write_image",
]


def __getattr__(name: str) -> Any:
    raise AttributeError(f"module 'osterbrook' has no attribute {name!r}")
