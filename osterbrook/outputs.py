"""Builders for output declarations.

Each function returns the plain dictionary that the native ``Pipeline``
expects in a target's ``"outputs"`` list, so ``osterbrook.outputs.array()``
and ``{"type": "return_array"}`` are interchangeable::

    osterbrook.image(outputs=[osterbrook.outputs.array(), osterbrook.outputs.encode("png")])
"""

from __future__ import annotations

from typing import Any, Dict, Optional

__all__ = ["array", "tensor", "encode", "write"]

OutputSpec = Dict[str, Any]


def _declaration(kind: str, name: Optional[str], **options: Any) -> OutputSpec:
    # Options left at None are omitted: an absent key and a None value mean the
    # same thing to the engine, and shorter dictionaries read better in explain().
    declaration: OutputSpec = {"type": kind}
    declaration.update((key, value) for key, value in options.items() if value is not None)
    if name is not None:
        declaration["name"] = name
    return declaration


def array(name: Optional[str] = None) -> OutputSpec:
    """Return the result as a channel-last NumPy array.

    Images come back as ``(H, W)`` or ``(H, W, C)`` ``uint8`` arrays
    (``float32`` after ``Normalize``); masks as ``(H, W)`` ``uint8`` arrays.
    """
    return _declaration("return_array", name)


def tensor(name: Optional[str] = None) -> OutputSpec:
    """Return the result channel-first, as a ``torch.Tensor`` when PyTorch is
    importable (sharing memory with the native result, no copy), otherwise as
    the ``(C, H, W)`` NumPy array. Masks keep their ``(H, W)`` shape."""
    return _declaration("return_tensor", name)


def encode(
    format: str,
    *,
    quality: Optional[int] = None,
    compression: Optional[int] = None,
    name: Optional[str] = None,
) -> OutputSpec:
    """Return the result encoded as ``bytes``.

    ``format`` is "jpeg" or "png"; ``quality`` (JPEG, default 95) and
    ``compression`` (PNG, 0-9, default 6) are optional. Masks must use PNG.
    """
    return _declaration("encode", name, format=format, quality=quality, compression=compression)


def write(
    format: Optional[str] = None,
    *,
    quality: Optional[int] = None,
    compression: Optional[int] = None,
    name: Optional[str] = None,
) -> OutputSpec:
    """Write the result to a file given per call with ``osterbrook.Bind``.

    Without ``format`` the format follows the destination's suffix
    (``.jpg``/``.jpeg`` or ``.png``). Files are replaced atomically; the
    call's value for this output is ``None``.
    """
    return _declaration("write", name, format=format, quality=quality, compression=compression)
