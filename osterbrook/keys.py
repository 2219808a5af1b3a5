"""Call keys: how the randomness of each call is chosen.

The random parameters of a call depend only on the pipeline seed and the
call's 64-bit key. A call without a key takes the next key of a sequence.
This module holds the helpers that turn "which sample, which epoch, which
worker" into keys, so that copies of a pipeline in several processes never
repeat each other's keys and a rerun gets the same ones.

Key layout used by the helpers: the epoch in the high 24 bits, a sample
number within the epoch in the low 40 bits.
"""

from __future__ import annotations

import operator
import sys
from typing import Optional, Tuple

__all__ = ["sample_key", "current_worker", "EPOCH_BITS", "INDEX_BITS"]

INDEX_BITS = 40
EPOCH_BITS = 24
_INDEX_LIMIT = 1 << INDEX_BITS
_EPOCH_LIMIT = 1 << EPOCH_BITS


def _checked(value: object, name: str, limit: int) -> int:
    number = operator.index(value)  # type: ignore[arg-type]
    if isinstance(value, bool) or not 0 <= number < limit:
        raise ValueError(f"{name} must be an integer in [0, {limit - 1}]")
    return int(number)


def sample_key(index: int, epoch: int = 0) -> int:
    """The key of sample ``index`` in epoch ``epoch``: ``epoch * 2**40 + index``.

    Using the dataset index as the key makes every sample's augmentation a
    pure function of (seed, epoch, index): it does not depend on how many
    workers load the data, in which order, or how often the pipeline was
    copied. Different epochs give different augmentations.
    """
    return (_checked(epoch, "epoch", _EPOCH_LIMIT) << INDEX_BITS) | _checked(index, "index", _INDEX_LIMIT)


def current_worker() -> Optional[Tuple[int, int]]:
    """``(worker_id, num_workers)`` inside a PyTorch DataLoader worker, else None.

    PyTorch is never imported here: a process that has not imported
    ``torch.utils.data`` cannot be one of its workers.
    """
    data = sys.modules.get("torch.utils.data")
    get_worker_info = getattr(data, "get_worker_info", None)
    if get_worker_info is None:
        return None
    info = get_worker_info()
    if info is None:
        return None
    return int(info.id), int(info.num_workers)
