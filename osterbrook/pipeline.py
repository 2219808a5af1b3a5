"""The user-facing ``Pipeline``: the native pipeline plus what Python adds to it.

The native object validates and compiles the transforms once and runs calls;
this wrapper keeps the constructor arguments (the native object does not) so
that it can be pickled and copied, binds one source per declared target,
turns channel-first results into PyTorch tensors, and chooses keys so that
copies in worker processes do not repeat each other.
"""

from __future__ import annotations

import copy
import operator
import os
import threading
import weakref
from typing import TYPE_CHECKING, Any, Dict, List, Mapping, Optional, Sequence, Tuple, Type, TypeVar

from . import _osterbrook
from .keys import EPOCH_BITS, current_worker, sample_key
from .targets import image as _image_target
from .tensors import as_tensor

__all__ = ["Pipeline"]

_P = TypeVar("_P", bound="Pipeline")

# A process forked while another thread held a pipeline's stream lock would
# inherit it locked forever; the child gets fresh locks instead.
_live_pipelines: "weakref.WeakSet[Pipeline]" = weakref.WeakSet()


def _renew_locks_after_fork() -> None:
    for pipeline in list(_live_pipelines):
        pipeline._stream_lock = threading.Lock()


# Plain keyless calls run natively once the process is known not to be a
# DataLoader worker; the native side asks this probe (again after a fork).
_osterbrook.CallFront._set_worker_probe(current_worker)

if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_renew_locks_after_fork)


def _native_class() -> Any:
    native = getattr(_osterbrook, "Pipeline", None)
    if native is None:
        raise RuntimeError("this build of osterbrook._osterbrook does not provide Pipeline")
    return native


def _as_list(value: Any) -> Any:
    # The engine wants lists; tuples and other sequences are a natural thing to
    # pass from Python, so they are converted here. Anything else is passed on
    # unchanged for the engine to reject with its own message.
    if isinstance(value, list):
        return value
    if isinstance(value, Sequence) and not isinstance(value, (str, bytes, bytearray)):
        return list(value)
    return value


def _plain_int(value: Any) -> Any:
    # NumPy integers and other index-like seeds become Python ints (pickling
    # restores with a strict int); anything else goes to the engine unchanged
    # so that it reports the error in its own words.
    if isinstance(value, int):
        return value
    try:
        return operator.index(value)
    except TypeError:
        return value


def _tensor_flags(targets: List[Dict[str, Any]]) -> Tuple[Tuple[bool, ...], ...]:
    return tuple(
        tuple(output.get("type") == "return_tensor" for output in target["outputs"]) for target in targets
    )


def _check_worker(worker_id: int, num_workers: int) -> Tuple[int, int]:
    worker_id = operator.index(worker_id)
    num_workers = operator.index(num_workers)
    if num_workers < 1 or not 0 <= worker_id < num_workers:
        raise ValueError("worker_id must be in [0, num_workers) and num_workers positive")
    return int(worker_id), int(num_workers)


class Pipeline(_osterbrook.CallFront):
    """An augmentation pipeline: transforms, a seed and the targets of every call.

    ``transforms``: a list of transform dictionaries, e.g.
    ``{"type": "HorizontalFlip", "p": 0.5}`` (see the README for all 22).
    ``seed``: an unsigned 64-bit integer; with the call key it fixes every
    random choice. ``mode``: "reference" (default), "compiled",
    "staged-fresh" or "staged-reuse"; all modes give the same bytes.
    ``targets``: the targets every call carries, in order, declared with
    ``osterbrook.image(...)``/``osterbrook.mask(...)`` or as dictionaries;
    default: one array image returned as an array.

    Call it with one source per target: ``image, mask = pipe(image, mask)``.
    A source is a NumPy array, encoded bytes or a path, according to the
    target's carrier, or an ``osterbrook.Bind`` when the target has write
    outputs. A call returns, per target, its single output or a tuple of its
    outputs; a single target gives its value directly, several targets a
    tuple.

    Keys: ``pipe(..., key=k)`` uses the explicit key ``k`` (recommended in
    datasets: ``key=pipe.key_for(index)``). Without a key, calls take the
    keys 0, 1, 2, ... of the pipeline's sequence; inside a PyTorch DataLoader
    worker, after ``set_worker`` or after ``set_epoch``, they take a per-worker,
    per-epoch stream instead so that copies never repeat each other's keys.
    """

    def __init__(
        self,
        transforms: Sequence[Mapping[str, Any]],
        seed: int,
        mode: str = "reference",
        targets: Optional[Sequence[Mapping[str, Any]]] = None,
    ) -> None:
        specs: List[Dict[str, Any]] = copy.deepcopy(_as_list(transforms))
        declared: List[Dict[str, Any]] = (
            [_image_target()] if targets is None else copy.deepcopy(_as_list(targets))
        )
        seed = _plain_int(seed)
        native = _native_class()(specs, seed, mode, declared)
        self._setup(native, specs, int(seed), str(mode), declared)

    def _setup(
        self,
        native: Any,
        transforms: List[Dict[str, Any]],
        seed: int,
        mode: str,
        targets: List[Dict[str, Any]],
        epoch: Optional[int] = None,
        worker: Optional[Tuple[int, int]] = None,
        counter: int = 0,
    ) -> None:
        self._native = native
        self._transforms = transforms
        self._seed = seed
        self._mode = mode
        self._targets = targets
        self._tensor_outputs = _tensor_flags(targets)
        self._any_tensor = any(any(flags) for flags in self._tensor_outputs)
        self._epoch = epoch
        self._worker = worker
        self._counter = counter
        self._plain = self._is_plain()
        self._stream_lock = threading.Lock()
        _live_pipelines.add(self)

    def _is_plain(self) -> bool:
        # No tensor outputs and no key stream of its own: a call is the native call.
        return not self._any_tensor and self._worker is None and self._epoch is None

    # Constructor arguments -------------------------------------------------

    @property
    def transforms(self) -> List[Dict[str, Any]]:
        """A copy of the transform dictionaries the pipeline was built from."""
        return copy.deepcopy(self._transforms)

    @property
    def seed(self) -> int:
        return self._seed

    @property
    def mode(self) -> str:
        return self._mode

    @property
    def targets(self) -> List[Dict[str, Any]]:
        """A copy of the target declarations the pipeline was built from."""
        return copy.deepcopy(self._targets)

    @property
    def native(self) -> Any:
        """The underlying ``osterbrook._osterbrook.Pipeline``."""
        return self._native

    # Keys -----------------------------------------------------------------

    @property
    def next_key(self) -> int:
        """The key of the next keyless call of the pipeline's own sequence."""
        return int(self._native._snapshot_next_key())

    @property
    def epoch(self) -> Optional[int]:
        """The epoch set by ``set_epoch``, or None."""
        return self._epoch

    def set_epoch(self, epoch: int) -> None:
        """Start epoch ``epoch``: ``key_for`` and keyless calls now draw from it.

        Keyless calls then use the keys ``sample_key(n * num_workers +
        worker_id, epoch)`` for n = 0, 1, 2, ... (one worker, id 0, outside a
        DataLoader), so each epoch has its own reproducible augmentations.
        Call it on the dataset's pipeline before iterating each epoch (the
        DataLoader copies the pipeline into its workers when iteration starts,
        unless ``persistent_workers`` is set).
        """
        epoch = operator.index(epoch)
        if isinstance(epoch, bool) or not 0 <= epoch < (1 << EPOCH_BITS):
            raise ValueError(f"epoch must be an integer in [0, {(1 << EPOCH_BITS) - 1}]")
        with self._stream_lock:
            self._epoch = int(epoch)
            self._counter = 0
            self._plain = self._is_plain()

    def set_worker(self, worker_id: Optional[int], num_workers: int = 1) -> None:
        """Give this copy of the pipeline its own key stream among ``num_workers``.

        Worker ``w`` of ``n`` takes every n-th key starting at ``w``, so the
        streams of different workers never overlap. Inside a PyTorch DataLoader
        worker this happens by itself; use it for other process pools (e.g. in
        a ``multiprocessing.Pool`` initializer). ``set_worker(None)`` goes back
        to detecting the DataLoader worker.
        """
        worker = None if worker_id is None else _check_worker(worker_id, num_workers)
        with self._stream_lock:
            self._worker = worker
            self._counter = 0
            self._plain = self._is_plain()

    def key_for(self, index: int) -> int:
        """The explicit key of sample ``index`` in the current epoch (0 before
        any ``set_epoch``): ``osterbrook.sample_key(index, epoch)``."""
        return sample_key(index, self._epoch or 0)

    # Calls ----------------------------------------------------------------

    def apply_targets(self, bindings: Tuple[Any, ...], key: Optional[int] = None) -> Tuple[Tuple[Any, ...], ...]:
        """Run one call and return every output: a tuple with one tuple per
        target holding one value per declared output (``return_tensor``
        outputs already converted to tensors)."""
        results: Tuple[Tuple[Any, ...], ...]
        if key is not None:
            results = self._native.apply_targets(bindings, key)
        else:
            worker = self._worker if self._worker is not None else current_worker()
            if worker is None and self._epoch is None:
                results = self._native.apply_targets(bindings)
            else:
                worker_id, num_workers = worker if worker is not None else (0, 1)
                # Held for the whole call, like the native sequence: keyless calls
                # take consecutive keys and a failed call does not use one up.
                with self._stream_lock:
                    stream_key = sample_key(self._counter * num_workers + worker_id, self._epoch or 0)
                    results = self._native.apply_targets(bindings, stream_key)
                    self._counter += 1
        if not self._any_tensor:
            return results
        return tuple(
            tuple(as_tensor(value) if is_tensor else value for value, is_tensor in zip(outputs, flags))
            for outputs, flags in zip(results, self._tensor_outputs)
        )

    if TYPE_CHECKING:

        def __call__(self, *sources: Any, key: Optional[int] = None) -> Any: ...

    def _general_call(self, *sources: Any, key: Optional[int] = None) -> Any:
        # Calling the pipeline runs natively (the base class) when the call is
        # the native call: no tensor outputs and no key stream of this
        # wrapper's own. Every other call comes here.
        results = self.apply_targets(sources, key)
        if len(results) == 1:  # the common case, without building a tuple
            outputs = results[0]
            return outputs[0] if len(outputs) == 1 else outputs
        return tuple(outputs[0] if len(outputs) == 1 else outputs for outputs in results)

    def explain(self) -> Dict[str, Any]:
        """How the compiled pipeline executes: steps, buffers, copies, targets
        and the Python boundary (a new dictionary on every call)."""
        explanation: Dict[str, Any] = self._native.explain()
        return explanation

    # Copies and pickling --------------------------------------------------

    def __reduce__(self) -> Tuple[Any, ...]:
        with self._stream_lock:
            stream = (self._epoch, self._worker, self._counter)
        next_key = int(self._native._snapshot_next_key())
        return (
            _restore_pipeline,
            (type(self), self._transforms, self._seed, self._mode, self._targets, next_key, stream),
        )

    def __repr__(self) -> str:
        names = ", ".join(str(spec.get("type")) for spec in self._transforms if isinstance(spec, dict))
        roles = ", ".join(f"{target.get('role')}:{target.get('carrier')}" for target in self._targets)
        return f"osterbrook.Pipeline([{names}], seed={self._seed}, mode={self._mode!r}, targets=[{roles}])"


def _restore_pipeline(
    cls: Type[_P],
    transforms: List[Dict[str, Any]],
    seed: int,
    mode: str,
    targets: List[Dict[str, Any]],
    next_key: int,
    stream: Tuple[Optional[int], Optional[Tuple[int, int]], int] = (None, None, 0),
) -> _P:
    """Rebuilds a pickled pipeline: same compiled plan, same next key and key
    stream, so it continues exactly where the original stood."""
    native = _native_class()._restore(transforms, seed, mode, targets, next_key)
    pipeline = cls.__new__(cls)
    epoch, worker, counter = stream
    pipeline._setup(native, transforms, seed, mode, targets, epoch, worker, counter)
    return pipeline
