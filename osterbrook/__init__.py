"""Osterbrook: deterministic, bit-exact native image augmentation."""

from ._osterbrook import boundary, registered_transform_names

__all__ = ["boundary", "registered_transform_names"]
