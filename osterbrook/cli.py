"""Command-line interface: ``osterbrook augment`` (also ``python -m osterbrook``).

``osterbrook augment PIPELINE INPUT OUTPUT`` reads a pipeline from a JSON
file, augments every JPEG/PNG file of a folder (or matching a glob) N times
and writes the results, with their masks when a masks folder is given, into
OUTPUT. Files are read, augmented, encoded and written by the engine with the
GIL released, on ``--workers`` threads. Copy c of the i-th input (inputs
sorted by path) uses the key ``sample_key(i, epoch=c)``, so a rerun with the
same seed writes the same bytes.
"""

from __future__ import annotations

import argparse
import glob
import json
import os
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import outputs
from .binding import Bind
from .keys import sample_key
from .pipeline import Pipeline
from .targets import image, mask

__all__ = ["main", "load_pipeline_file", "collect_inputs"]

IMAGE_SUFFIXES = (".jpg", ".jpeg", ".png")
EXIT_OK, EXIT_FAILED_FILES, EXIT_USAGE = 0, 1, 2


class UsageError(Exception):
    """A problem with the command's arguments or pipeline file (exit status 2)."""


@dataclass
class PipelineFile:
    transforms: List[Dict[str, Any]]
    seed: Optional[int]
    mode: Optional[str]


def load_pipeline_file(path: str) -> PipelineFile:
    """Reads a pipeline file: either a JSON list of transform dictionaries, or
    an object {"transforms": [...], "seed": 0, "mode": "reference"} whose
    "seed" and "mode" are optional."""
    try:
        with open(path, encoding="utf-8") as handle:
            document = json.load(handle)
    except OSError as error:
        raise UsageError(f"cannot read pipeline file {path!r}: {error.strerror or error}") from None
    except json.JSONDecodeError as error:
        raise UsageError(f"pipeline file {path!r} is not valid JSON: {error}") from None
    if isinstance(document, list):
        return PipelineFile(document, None, None)
    if isinstance(document, dict) and isinstance(document.get("transforms"), list):
        seed, mode = document.get("seed"), document.get("mode")
        if seed is not None and (isinstance(seed, bool) or not isinstance(seed, int)):
            raise UsageError(f"pipeline file {path!r}: \"seed\" must be an integer")
        if mode is not None and not isinstance(mode, str):
            raise UsageError(f"pipeline file {path!r}: \"mode\" must be a string")
        return PipelineFile(document["transforms"], seed, mode)
    raise UsageError(
        f"pipeline file {path!r} must hold a list of transforms or an object with a \"transforms\" list"
    )


def _is_image_file(path: Path) -> bool:
    return path.suffix.lower() in IMAGE_SUFFIXES and path.is_file()


def collect_inputs(spec: str) -> List[Path]:
    """The JPEG/PNG files of a folder (not recursive) or matching a glob
    pattern (``**`` recurses), sorted by path so that indices are stable."""
    folder = Path(spec)
    if folder.is_dir():
        candidates = list(folder.iterdir())
    else:
        candidates = [Path(match) for match in glob.glob(spec, recursive=True)]
    return sorted((path for path in candidates if _is_image_file(path)), key=lambda path: str(path))


def _mask_index(folder: Path) -> Dict[str, Path]:
    # Masks are matched by file name: the image's own name when it is a PNG,
    # otherwise (or failing that) its stem with a .png suffix.
    if not folder.is_dir():
        raise UsageError(f"masks folder {str(folder)!r} is not a directory")
    return {path.name: path for path in folder.iterdir() if path.suffix.lower() == ".png" and path.is_file()}


def _find_mask(index: Dict[str, Path], image_path: Path) -> Optional[Path]:
    for name in (image_path.name, image_path.stem + ".png", image_path.stem + ".PNG"):
        if name in index and name.lower().endswith(".png"):
            return index[name]
    return None


@dataclass
class Job:
    index: int
    source: Path
    mask: Optional[Path]
    destinations: List[Tuple[Path, Optional[Path]]]  # per copy: image file, mask file


def _plan_jobs(
    inputs: List[Path], masks_folder: Optional[Path], out: Path, copies: int, output_format: Optional[str]
) -> List[Job]:
    mask_files = _mask_index(masks_folder) if masks_folder is not None else None
    width = max(3, len(str(copies - 1)))
    suffix = {"jpeg": ".jpg", "png": ".png", None: None}[output_format]
    jobs: List[Job] = []
    seen: Dict[str, Path] = {}
    for index, path in enumerate(inputs):
        extension = suffix or path.suffix.lower()
        names = [f"{path.stem}_{copy:0{width}d}{extension}" for copy in range(copies)]
        if names[0] in seen:
            raise UsageError(f"inputs {str(seen[names[0]])!r} and {str(path)!r} would write the same output files")
        seen[names[0]] = path
        matched = _find_mask(mask_files, path) if mask_files is not None else None
        destinations = [
            (out / name, (out / "masks" / (Path(name).stem + ".png")) if mask_files is not None else None)
            for name in names
        ]
        jobs.append(Job(index, path, matched, destinations))
    return jobs


def _build_pipeline(spec: PipelineFile, args: argparse.Namespace, with_masks: bool) -> Pipeline:
    image_output = outputs.write(args.format, quality=args.quality)
    targets = [image(outputs=image_output, carrier="path", name="image")]
    if with_masks:
        targets.append(mask(args.mask_fill, outputs=outputs.write("png"), carrier="path", name="mask"))
    seed = args.seed if args.seed is not None else (spec.seed if spec.seed is not None else 0)
    mode = args.mode or spec.mode or "reference"
    try:
        return Pipeline(spec.transforms, seed, mode, targets)
    except (ValueError, TypeError, OverflowError) as error:
        raise UsageError(f"invalid pipeline: {error}") from None


def _default_workers() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # platforms without affinity masks
        return max(1, os.cpu_count() or 1)


def _progress(total: int, enabled: bool) -> Any:
    from tqdm import tqdm

    return tqdm(total=total, unit="img", desc="augment", disable=not enabled, file=sys.stderr, dynamic_ncols=True)


def _report(bar: Any, message: str) -> None:
    bar.write(message, file=sys.stderr)


def augment(args: argparse.Namespace) -> int:
    if args.copies < 1:
        raise UsageError("--copies must be at least 1")
    if args.workers is not None and args.workers < 1:
        raise UsageError("--workers must be at least 1")
    if args.quality is not None and args.format != "jpeg":
        raise UsageError("--quality needs --format jpeg")
    spec = load_pipeline_file(args.pipeline)
    inputs = collect_inputs(args.input)
    if not inputs:
        raise UsageError(f"no JPEG or PNG files found for {args.input!r}")
    out = Path(args.output)
    masks_folder = Path(args.masks) if args.masks else None
    jobs = _plan_jobs(inputs, masks_folder, out, args.copies, args.format)
    pipe = _build_pipeline(spec, args, masks_folder is not None)
    try:
        out.mkdir(parents=True, exist_ok=True)
        if masks_folder is not None:
            (out / "masks").mkdir(exist_ok=True)
    except OSError as error:
        raise UsageError(f"cannot create output folder {str(out)!r}: {error.strerror or error}") from None

    failures: Dict[int, str] = {}
    failures_lock = threading.Lock()
    written = 0

    def run(job: Job, copy: int) -> Optional[str]:
        with failures_lock:
            if job.index in failures:
                return None  # already reported; its other copies would fail the same way
        if masks_folder is not None and job.mask is None:
            return f"no mask named {job.source.stem}.png in {str(masks_folder)!r}"
        image_file, mask_file = job.destinations[copy]
        bindings: Tuple[Any, ...] = (Bind(job.source, write=image_file),)
        if mask_file is not None:
            bindings += (Bind(job.mask, write=mask_file),)
        try:
            pipe.apply_targets(bindings, key=sample_key(job.index, epoch=copy))
        except (ValueError, TypeError, OSError, RuntimeError) as error:
            return str(error)
        return ""

    workers = args.workers or _default_workers()
    started = time.monotonic()
    tasks = [(job, copy) for copy in range(args.copies) for job in jobs]
    with _progress(len(tasks), not args.quiet) as bar, ThreadPoolExecutor(max_workers=workers) as pool:
        pending = {pool.submit(run, job, copy): job for job, copy in tasks}
        try:
            for future in as_completed(pending):
                job = pending[future]
                outcome = future.result()
                if outcome == "":
                    written += 1
                elif outcome is not None:
                    with failures_lock:
                        first = job.index not in failures
                        failures.setdefault(job.index, outcome)
                    if first:
                        _report(bar, f"error: {job.source}: {outcome}")
                bar.update(1)
        except KeyboardInterrupt:
            for future in pending:
                future.cancel()
            raise

    elapsed = time.monotonic() - started
    succeeded = len(jobs) - len(failures)
    with_masks = " with their masks" if masks_folder is not None else ""
    print(
        f"augmented {succeeded} of {len(jobs)} inputs: {written} copies{with_masks} written to {out} "
        f"({args.copies} per input, seed {pipe.seed}, {workers} threads, {elapsed:.2f} s)"
    )
    if failures:
        print(f"{len(failures)} input{'s' if len(failures) != 1 else ''} failed:", file=sys.stderr)
        for index in sorted(failures):
            print(f"  {jobs[index].source}: {failures[index]}", file=sys.stderr)
        return EXIT_FAILED_FILES
    return EXIT_OK


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="osterbrook", description="Deterministic native image augmentation.")
    parser.add_argument("--version", action="version", version="osterbrook 0.1.0")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    command = commands.add_parser(
        "augment",
        help="write N augmented copies of every image in a folder",
        description=(
            "Augment every JPEG/PNG file of INPUT (a folder, or a glob pattern in quotes) COPIES times with "
            "the pipeline of PIPELINE (a JSON list of transform dictionaries, or an object with "
            "\"transforms\" and optional \"seed\" and \"mode\"). Outputs are OUTPUT/<name>_<copy>.<ext>, "
            "masks OUTPUT/masks/<name>_<copy>.png. The same seed reproduces the same bytes."
        ),
    )
    command.add_argument("pipeline", metavar="PIPELINE", help="pipeline JSON file")
    command.add_argument("input", metavar="INPUT", help="folder or glob pattern of JPEG/PNG images")
    command.add_argument("output", metavar="OUTPUT", help="output folder (created if missing)")
    command.add_argument("--masks", metavar="DIR", help="folder of PNG masks matched to the images by file name")
    command.add_argument("-n", "--copies", type=int, default=1, help="augmented copies per input (default 1)")
    command.add_argument("--seed", type=int, help="pipeline seed (default: the file's \"seed\", else 0)")
    command.add_argument("--mode", help="execution mode (default: the file's \"mode\", else reference)")
    command.add_argument(
        "--workers", type=int, help="threads working at once (default: the number of usable CPU cores)"
    )
    command.add_argument(
        "--format", choices=("jpeg", "png"), help="output format (default: the same as each input)"
    )
    command.add_argument("--quality", type=int, help="JPEG quality 1-100 (with --format jpeg; default 95)")
    command.add_argument("--mask-fill", type=int, default=0, help="label for uncovered mask pixels (default 0)")
    command.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    command.set_defaults(handler=augment)
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Entry point of the ``osterbrook`` console script; returns the exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        return int(args.handler(args))
    except UsageError as error:
        print(f"osterbrook {args.command}: error: {error}", file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
