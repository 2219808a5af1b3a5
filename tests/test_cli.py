"""The ``osterbrook augment`` command and the demo built on it."""

import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import osterbrook
from osterbrook import cli

REPO = Path(__file__).resolve().parents[1]

TRANSFORMS = [
    {"type": "RandomRotation", "degrees": [-25, 25], "interpolation": "bilinear", "border_mode": "constant",
     "fill": [0]},
    {"type": "ColorJitter", "brightness": [0.7, 1.3], "contrast": [0.7, 1.3], "saturation": [0.7, 1.3],
     "hue": [-0.1, 0.1]},
]
GOOD = [("a", "png"), ("b", "jpg"), ("c", "png")]


def make_dataset(root, corrupt=False):
    """Three small images with masks (and optionally a corrupt PNG with a valid mask)."""
    images, masks = root / "images", root / "masks"
    images.mkdir(parents=True)
    masks.mkdir()
    rng = np.random.default_rng(3)
    for name, suffix in GOOD:
        Image.fromarray(rng.integers(0, 256, (30, 40, 3), dtype=np.uint8)).save(images / f"{name}.{suffix}")
        Image.fromarray((rng.integers(0, 4, (30, 40))).astype(np.uint8)).save(masks / f"{name}.png")
    if corrupt:
        (images / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"not really a png" * 8)
        Image.fromarray(np.zeros((30, 40), np.uint8)).save(masks / "broken.png")
    pipeline = root / "pipeline.json"
    pipeline.write_text(json.dumps({"transforms": TRANSFORMS, "seed": 5}))
    return pipeline, images, masks


def run(arguments, cwd):
    # Run outside the repository: `python -m` there would import the source
    # folder (without the built extension) instead of the installed package.
    return subprocess.run(
        [sys.executable, "-m", "osterbrook", *map(str, arguments)], capture_output=True, text=True, cwd=cwd,
        timeout=600,
    )


def files(folder):
    return {path.relative_to(folder).as_posix(): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


# --- Without the engine: entry points and argument errors -------------------------


@pytest.mark.parametrize("entry", ["console-script", "module"])
def test_entry_points_show_help(entry, tmp_path):
    if entry == "console-script":
        command = [str(Path(sys.executable).with_name("osterbrook")), "augment", "--help"]
    else:
        command = [sys.executable, "-m", "osterbrook", "augment", "--help"]
    completed = subprocess.run(command, capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert "PIPELINE" in completed.stdout and "--workers" in completed.stdout and "--masks" in completed.stdout


def _write(path, text):
    path.write_text(text)
    return path


@pytest.mark.parametrize(
    "prepare, extra, message",
    [
        (lambda root: root / "missing.json", [], "cannot read pipeline file"),
        (lambda root: _write(root / "p.json", "{not json"), [], "is not valid JSON"),
        (lambda root: _write(root / "p.json", '{"steps": []}'), [], "must hold a list of transforms"),
        (lambda root: _write(root / "p.json", '{"transforms": [], "seed": "1"}'), [], '"seed" must be an integer'),
        (lambda root: _write(root / "p.json", "[]"), ["--quality", "80"], "--quality needs --format jpeg"),
        (lambda root: _write(root / "p.json", "[]"), ["--copies", "0"], "--copies must be at least 1"),
        (lambda root: _write(root / "p.json", "[]"), ["--workers", "0"], "--workers must be at least 1"),
        (lambda root: _write(root / "p.json", "[]"), ["--masks", "nowhere"], "is not a directory"),
    ],
)
def test_argument_errors_exit_with_status_2(tmp_path, capsys, monkeypatch, prepare, extra, message):
    monkeypatch.chdir(tmp_path)
    _, images, _ = make_dataset(tmp_path / "data")
    status = cli.main(["augment", str(prepare(tmp_path)), str(images), str(tmp_path / "out"), *extra])
    assert status == 2
    assert message in capsys.readouterr().err
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    "layout, pattern, message",
    [
        ({}, "images", "no JPEG or PNG files found"),
        ({"x/a.png": b"", "y/a.png": b""}, "*/a.png", "would write the same output files"),
    ],
)
def test_input_selection_errors(tmp_path, capsys, monkeypatch, layout, pattern, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "images").mkdir()
    (tmp_path / "images" / "notes.txt").write_text("not an image")
    for name, data in layout.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(data)
    pipeline = _write(tmp_path / "p.json", "[]")
    assert cli.main(["augment", str(pipeline), pattern, "out"]) == 2
    assert message in capsys.readouterr().err


def test_inputs_are_collected_sorted_from_folders_and_globs(tmp_path):
    for name in ["b.PNG", "a.jpeg", "c.jpg", "d.gif", "e.txt", "sub/f.png"]:
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    assert [p.name for p in cli.collect_inputs(str(tmp_path))] == ["a.jpeg", "b.PNG", "c.jpg"]
    assert [p.name for p in cli.collect_inputs(str(tmp_path / "**" / "*.png"))] == ["f.png"]
    assert [p.name for p in cli.collect_inputs(str(tmp_path / "*.jp*g"))] == ["a.jpeg", "c.jpg"]


# --- With the engine ---------------------------------------------------------------


def test_invalid_pipeline_is_a_usage_error(tmp_path):
    pipeline, images, _ = make_dataset(tmp_path)
    pipeline.write_text(json.dumps([{"type": "Blur"}]))
    completed = run(["augment", pipeline, images, tmp_path / "out", "-q"], tmp_path)
    assert completed.returncode == 2
    assert "invalid pipeline: unknown transform type: Blur" in completed.stderr


def test_a_corrupt_file_is_reported_and_the_batch_finishes(tmp_path):
    pipeline, images, masks = make_dataset(tmp_path, corrupt=True)
    out = tmp_path / "out"
    completed = run(["augment", pipeline, images, out, "--masks", masks, "-n", "2", "--workers", "2"], tmp_path)
    assert completed.returncode == 1
    assert "augmented 3 of 4 inputs" in completed.stdout
    assert "1 input failed" in completed.stderr
    errors = [line for line in completed.stderr.splitlines() if line.startswith("error:")]
    assert len(errors) == 1 and "broken.png" in errors[0]
    expected = {f"{name}_{copy:03d}.{suffix}" for name, suffix in GOOD for copy in range(2)}
    expected |= {f"masks/{name}_{copy:03d}.png" for name, _ in GOOD for copy in range(2)}
    assert set(files(out)) == expected  # nothing for the broken input, no temporary files left


def test_a_missing_mask_counts_as_a_failed_input(tmp_path):
    pipeline, images, masks = make_dataset(tmp_path)
    (masks / "c.png").unlink()
    completed = run(["augment", pipeline, images, tmp_path / "out", "--masks", masks, "-q"], tmp_path)
    assert completed.returncode == 1
    assert "no mask named c.png" in completed.stderr and "augmented 2 of 3 inputs" in completed.stdout


def test_reruns_reproduce_the_bytes_of_the_documented_keys(tmp_path):
    pipeline, images, masks = make_dataset(tmp_path)
    outs = {}
    for label, seed, copies in [("first", 5, 3), ("again", 5, 3), ("other", 6, 3), ("fewer", 5, 2)]:
        out = tmp_path / label
        arguments = ["augment", pipeline, images, out, "--masks", masks, "-n", copies, "--seed", seed, "-q"]
        completed = run(arguments, tmp_path)
        assert completed.returncode == 0, completed.stderr
        outs[label] = files(out)
    assert len(outs["first"]) == 2 * 3 * len(GOOD)
    assert outs["again"] == outs["first"]
    assert outs["fewer"] == {name: data for name, data in outs["first"].items() if "_002." not in name}
    assert outs["other"].keys() == outs["first"].keys() and outs["other"] != outs["first"]
    assert outs["first"]["a_000.png"] != outs["first"]["a_001.png"]
    # Copy c of the i-th input (sorted by path) is the call with key sample_key(i, epoch=c).
    for index, (name, suffix) in enumerate(GOOD):
        image_format = "png" if suffix == "png" else "jpeg"
        pipe = osterbrook.Pipeline(TRANSFORMS, 5, targets=[
            osterbrook.image(carrier="path", outputs=osterbrook.outputs.encode(image_format)),
            osterbrook.mask(carrier="path", outputs=osterbrook.outputs.encode("png")),
        ])
        for copy in range(3):
            image_bytes, mask_bytes = pipe(images / f"{name}.{suffix}", masks / f"{name}.png",
                                           key=osterbrook.sample_key(index, epoch=copy))
            assert outs["first"][f"{name}_{copy:03d}.{suffix}"] == image_bytes
            assert outs["first"][f"masks/{name}_{copy:03d}.png"] == mask_bytes


def test_glob_input_and_output_format(tmp_path):
    pipeline, images, _ = make_dataset(tmp_path)
    out = tmp_path / "out"
    completed = run(["augment", pipeline, images / "*.png", out, "--format", "jpeg", "--quality", "80", "-q"], tmp_path)
    assert completed.returncode == 0, completed.stderr
    written = files(out)
    assert set(written) == {"a_000.jpg", "c_000.jpg"}
    assert all(data[:2] == b"\xff\xd8" for data in written.values())


def test_demo_writes_augmented_files_and_the_gallery(tmp_path):
    out = tmp_path / "demo"
    completed = subprocess.run(
        [sys.executable, str(REPO / "scripts" / "demo.py"), "--out", str(out)],
        capture_output=True, text=True, cwd=tmp_path, timeout=600,
    )
    assert completed.returncode == 0, completed.stderr
    samples = sorted(path.stem for path in (REPO / "examples" / "data" / "images").iterdir())
    written = files(out / "augmented")
    assert {Path(name).stem for name in written if not name.startswith("masks/")} == {
        f"{stem}_{copy:03d}" for stem in samples for copy in range(4)
    }
    assert len([name for name in written if name.startswith("masks/")]) == 4 * len(samples)
    with Image.open(out / "gallery.png") as gallery:
        assert gallery.format == "PNG" and gallery.width > 6 * 160 and gallery.height > 8 * 120
        assert len(np.unique(np.asarray(gallery.convert("L")))) > 50  # drawn pictures, not an empty canvas
