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
from ._osterbrook import boundary, registered_transform_names
from .binding import Bind, Destination
from .keys import current_worker, sample_key
from .pipeline import Pipeline
from .targets import image, mask
from .tensors import torch_available

__version__ = "0.1.0"

# The image functions are looked up defensively so that the package still
# imports with an extension built without them.
_IMAGE_FUNCTIONS = ("read_image", "decode_image", "encode_image", "write_image")
for _name in _IMAGE_FUNCTIONS:
    if hasattr(_osterbrook, _name):
        globals()[_name] = getattr(_osterbrook, _name)
del _name

NativePipeline = getattr(_osterbrook, "Pipeline", None)

__all__: List[str] = [
    "Bind",
    "Destination",
    "NativePipeline",
    "Pipeline",
    "boundary",
    "current_worker",
    "image",
    "mask",
    "outputs",
    "registered_transform_names",
    "sample_key",
    "torch_available",
    *(name for name in _IMAGE_FUNCTIONS if name in globals()),
]


def __getattr__(name: str) -> Any:
    if name in _IMAGE_FUNCTIONS:
        raise AttributeError(f"osterbrook.{name} is not available: the extension module was built without it")
    raise AttributeError(f"module 'osterbrook' has no attribute {name!r}")
