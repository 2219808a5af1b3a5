"""Type stubs for the native extension module ``osterbrook._osterbrook``.

The package ``osterbrook`` wraps this module; most code should use
``osterbrook.Pipeline`` rather than the native class directly.
"""

from os import PathLike
from typing import Any, Callable, Dict, List, Optional, Protocol, Tuple, TypeVar, Union

import numpy as np
import numpy.typing as npt

_T = TypeVar("_T")

StrPath = Union[str, bytes, "PathLike[str]", "PathLike[bytes]"]
EncodedData = Union[bytes, bytearray, memoryview]
Source = Union[npt.NDArray[np.uint8], EncodedData, StrPath]
# One delivered output: an array (HWC, HW or CHW; uint8 or float32), encoded
# bytes, or None for a written file.
NativeOutput = Union[npt.NDArray[Any], bytes, None]

class _WriteBinding(Protocol):
    @property
    def _destination(self) -> StrPath: ...

class _Binding(Protocol):
    @property
    def _source(self) -> Source: ...
    @property
    def _write_bindings(self) -> Tuple[_WriteBinding, ...]: ...

Binding = Union[_Binding, Source]

class InternalFault(BaseException):
    """A broken invariant inside native code; never raised for valid input."""


class CallFront:
    """Base of osterbrook.Pipeline: a call whose ``_plain`` flag is set runs
    ``_native`` directly; any other call goes to ``_general_call``."""

    _native: Pipeline
    _plain: bool
    def __call__(self, *sources: Any, key: Optional[int] = ...) -> Any: ...
    @staticmethod
    def _set_worker_probe(probe: Callable[[], Optional[Tuple[int, int]]]) -> None: ...

class Pipeline:
    """A validated, compiled augmentation pipeline.

    ``specs`` is a list of transform dictionaries, ``seed`` an unsigned
    64-bit integer, ``mode`` one of "reference", "compiled", "staged-fresh"
    or "staged-reuse", and ``targets`` a list of target declaration
    dictionaries (required).
    """

    def __new__(
        cls,
        specs: List[Dict[str, Any]],
        seed: int,
        mode: str = "reference",
        targets: Optional[List[Dict[str, Any]]] = None,
    ) -> "Pipeline": ...
    def apply_targets(
        self, bindings: Tuple[Binding, ...], key: Optional[int] = None
    ) -> Tuple[Tuple[NativeOutput, ...], ...]:
        """Runs the pipeline once: one binding per declared target; returns
        one tuple per target holding one value per declared output."""
    def _call(self, bindings: Tuple[Binding, ...], key: Optional[int] = None) -> Any:
        """apply_targets shaped as osterbrook.Pipeline returns it: per target
        its single output or a tuple of outputs; one target's value directly."""
    def explain(self) -> Dict[str, Any]:
        """Describes how the compiled pipeline executes (schema version 5)."""
    def _snapshot_next_key(self) -> int: ...
    @staticmethod
    def _restore(
        specs: List[Dict[str, Any]],
        seed: int,
        mode: str,
        targets: List[Dict[str, Any]],
        next_key: int,
    ) -> "Pipeline": ...

def registered_transform_names() -> List[str]:
    """The 22 transform type names, in a fixed order."""

def boundary(value: _T) -> _T:
    """Returns its argument unchanged (crosses the native boundary once)."""

def read_image(
    path: StrPath,
    mode: str = "rgb",
    max_pixels: Optional[int] = ...,
    max_encoded_bytes: Optional[int] = None,
) -> npt.NDArray[Union[np.uint8, np.uint16]]:
    """Reads and decodes a JPEG or PNG file into an (H, W) or (H, W, C) array."""

def decode_image(
    data: EncodedData,
    mode: str = "rgb",
    max_pixels: Optional[int] = ...,
    max_encoded_bytes: Optional[int] = None,
) -> npt.NDArray[Union[np.uint8, np.uint16]]:
    """Decodes JPEG or PNG bytes into an (H, W) or (H, W, C) array."""

def encode_image(
    image: npt.NDArray[Union[np.uint8, np.uint16]],
    format: str,
    quality: Optional[int] = None,
    compression: Optional[int] = None,
) -> bytes:
    """Encodes an array as JPEG or PNG bytes."""

def write_image(
    path: StrPath,
    image: npt.NDArray[Union[np.uint8, np.uint16]],
    format: str,
    quality: Optional[int] = None,
    compression: Optional[int] = None,
) -> None:
    """Encodes an array and writes it to a file, created or truncated (a plain write, not atomic)."""
