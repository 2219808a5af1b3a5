"""Type stubs for the ``osterbrook`` package (the image functions are bound at
import time from the extension module, so type checkers need them spelled out)."""


from . import outputs as outputs
from ._osterbrook import Pipeline as NativePipeline
from ._osterbrook import boundary as boundary
from ._osterbrook import decode_image as decode_image
from ._osterbrook import encode_image as encode_image
from ._osterbrook import read_image as read_image
from ._osterbrook import registered_transform_names as registered_transform_names
from ._osterbrook import write_image as write_image
from .binding import Bind as Bind
from .binding import Destination as Destination
from .keys import current_worker as current_worker
from .keys import sample_key as sample_key
from .pipeline import Pipeline as Pipeline
from .targets import image as image
from .targets import mask as mask
from .tensors import torch_available as torch_available

__version__: str

__all__ = [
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
