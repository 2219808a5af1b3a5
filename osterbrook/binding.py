"""Binding objects: a source together with the files its write outputs go to."""

from __future__ import annotations

import os
from typing import Any, Iterable, Tuple, Union

__all__ = ["Bind", "Destination"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Destination:
    """Where one ``write`` output of a call goes (a path-like object)."""

    __slots__ = ("_destination",)

    def __init__(self, path: PathLike) -> None:
        self._destination = path

    @property
    def path(self) -> PathLike:
        return self._destination

    def __fspath__(self) -> Union[str, bytes]:
        return os.fspath(self._destination)

    def __repr__(self) -> str:
        return f"Destination({self._destination!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Destination) and other._destination == self._destination

    def __hash__(self) -> int:
        return hash(self._destination)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Destination, (self._destination,))


def _destinations(write: Union[PathLike, Destination, Iterable[Union[PathLike, Destination]], None]) -> Tuple[Destination, ...]:
    if write is None:
        return ()
    # A single path is the common case; str and bytes are iterable but are one path.
    if isinstance(write, (str, bytes, os.PathLike, Destination)):
        write = (write,)
    return tuple(item if isinstance(item, Destination) else Destination(item) for item in write)


class Bind:
    """A call's source for one target plus the destinations of its ``write`` outputs.

    ``write`` holds one path per ``write`` output of the target, in the order
    of the outputs (a single path is accepted for one output)::

        pipe = osterbrook.Pipeline(specs, seed=0, targets=[
            osterbrook.image(carrier="path", outputs=osterbrook.outputs.write()),
        ])
        pipe(osterbrook.Bind("in.jpg", write="out/in_0.jpg"), key=0)

    The engine checks every destination (suffix, parent directory, duplicates)
    before it reads any input, and replaces each file atomically.
    """

    __slots__ = ("_source", "_write_bindings")

    def __init__(self, source: Any, write: Union[PathLike, Destination, Iterable[Union[PathLike, Destination]], None] = None) -> None:
        self._source = source
        self._write_bindings = _destinations(write)

    @property
    def source(self) -> Any:
        return self._source

    @property
    def destinations(self) -> Tuple[PathLike, ...]:
        return tuple(binding.path for binding in self._write_bindings)

    def __repr__(self) -> str:
        source = self._source
        if hasattr(source, "__array_interface__"):
            shown = f"<array {source.shape} {source.dtype}>"
        elif isinstance(source, (bytearray, memoryview)) or (isinstance(source, bytes) and len(source) > 64):
            shown = f"<{len(source)} encoded bytes>"
        else:
            shown = repr(source)
        return f"Bind({shown}, write={list(self.destinations)!r})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Bind, (self._source, self._write_bindings))
