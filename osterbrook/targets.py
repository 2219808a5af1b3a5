"""Builders for target declarations.

A pipeline is declared with the targets every call carries, in order: usually
one image and optionally masks that must follow its geometry. These helpers
return the plain dictionaries the engine reads, so they can be mixed freely
with hand-written ones::

    targets = [osterbrook.image(), osterbrook.mask(fill=0)]
    targets = [{"role": "image", "carrier": "array", "outputs": [{"type": "return_array"}]}]
"""

from __future__ import annotations

from typing import Any, Dict, Iterable, List, Mapping, Optional, Union

from . import outputs as _outputs

__all__ = ["image", "mask"]

TargetSpec = Dict[str, Any]
OutputsArgument = Union[Mapping[str, Any], Iterable[Mapping[str, Any]], None]


def _output_list(outputs: OutputsArgument) -> List[Dict[str, Any]]:
    if outputs is None:
        return [_outputs.array()]
    if isinstance(outputs, Mapping):
        return [dict(outputs)]
    return [dict(output) for output in outputs]


def _declaration(role: str, carrier: str, outputs: OutputsArgument, **options: Any) -> TargetSpec:
    declaration: TargetSpec = {"role": role, "carrier": carrier, "outputs": _output_list(outputs)}
    declaration.update((key, value) for key, value in options.items() if value is not None)
    return declaration


def image(
    outputs: OutputsArgument = None,
    *,
    carrier: str = "array",
    name: Optional[str] = None,
    decode_mode: Optional[str] = None,
    max_pixels: Optional[int] = None,
    max_encoded_bytes: Optional[int] = None,
) -> TargetSpec:
    """Declare an image target.

    ``outputs``: one output declaration or a list of them (see
    ``osterbrook.outputs``); default: a single NumPy array.
    ``carrier``: what each call binds to the target, "array" (a ``uint8``
    NumPy array, HW, HWC1 or HWC RGB), "encoded" (JPEG/PNG ``bytes``) or
    "path" (a JPEG/PNG file).
    ``decode_mode``: "rgb" (default) or "gray", for encoded and path images.
    ``max_pixels`` / ``max_encoded_bytes``: decode limits for encoded and
    path images. ``name`` appears in error messages and in ``explain()``.
    """
    return _declaration(
        "image",
        carrier,
        outputs,
        name=name,
        decode_mode=decode_mode,
        max_pixels=max_pixels,
        max_encoded_bytes=max_encoded_bytes,
    )


def mask(
    fill: int = 0,
    outputs: OutputsArgument = None,
    *,
    carrier: str = "array",
    name: Optional[str] = None,
    max_pixels: Optional[int] = None,
    max_encoded_bytes: Optional[int] = None,
) -> TargetSpec:
    """Declare a semantic mask target that follows the image's geometry.

    ``fill`` is the label written where geometric transforms uncover pixels
    outside the source (0-255). Masks are ``(H, W)`` ``uint8`` arrays, or
    grayscale/indexed PNG files or bytes (palette indices are the labels).
    Colour transforms never touch masks; warps sample them with nearest
    neighbour so labels are never blended.
    """
    declaration = _declaration(
        "mask", carrier, outputs, name=name, max_pixels=max_pixels, max_encoded_bytes=max_encoded_bytes
    )
    declaration["fill"] = fill
    return declaration
