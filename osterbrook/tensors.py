"""Conversion of channel-first results into PyTorch tensors, without copying.

PyTorch is optional: it is imported the first time a ``return_tensor``
output is delivered, and when it cannot be imported the NumPy array is
returned unchanged.
"""

from __future__ import annotations

import threading
from typing import Any

__all__ = ["torch_available", "as_tensor"]

_UNSET = object()
_torch: Any = _UNSET
_lock = threading.Lock()


def _load_torch() -> Any:
    global _torch
    if _torch is _UNSET:
        with _lock:
            if _torch is _UNSET:
                torch: Any
                try:
                    import torch
                except Exception:  # not installed, or an installation that fails to load
                    torch = None
                _torch = torch
    return _torch


def torch_available() -> bool:
    """Whether ``return_tensor`` outputs come back as ``torch.Tensor``."""
    return _load_torch() is not None


def as_tensor(array: Any) -> Any:
    """``torch.from_numpy(array)`` when PyTorch is importable, else ``array``.

    The tensor shares the array's memory; the array owns the native result
    buffer, so no pixel is copied on the way to PyTorch.
    """
    torch = _load_torch()
    if torch is None or array is None or isinstance(array, bytes):
        return array
    return torch.from_numpy(array)
