"""Pipelines with encoded and path sources, and encode and write outputs."""
import io
import os
import threading

import numpy as np
import pytest
from PIL import Image

from osterbrook import _osterbrook as native


def make_image(h=12, w=10, seed=0):
    return np.random.default_rng(seed).integers(0, 256, size=(h, w, 3), dtype=np.uint8)


def png_bytes(array, mode=None, **save):
    buffer = io.BytesIO()
    Image.fromarray(array, mode=mode).save(buffer, format="PNG", **save)
    return buffer.getvalue()


def target(role="image", carrier="encoded", outputs=({"type": "return_array"},), **extra):
    declared = {"role": role, "carrier": carrier, "outputs": list(outputs), **extra}
    if role == "mask":
        declared.setdefault("fill", 0)
    return declared


class Bind:
    def __init__(self, source, *destinations):
        self._source = source
        self._write_bindings = tuple(type("Dest", (), {"_destination": d})() for d in destinations)


def test_encoded_png_image_and_mask_round_trip():
    image = make_image()
    mask = (np.arange(120, dtype=np.uint8).reshape(12, 10) % 7)
    pipe = native.Pipeline([{"type": "HorizontalFlip", "p": 1.0}], 1, "reference",
                           [target(), target(role="mask")])
    (out_image,), (out_mask,) = pipe.apply_targets((png_bytes(image), png_bytes(mask)))
    np.testing.assert_array_equal(out_image, image[:, ::-1])
    np.testing.assert_array_equal(out_mask, mask[:, ::-1])


def test_gray_decode_mode_gives_a_two_dimensional_image(tmp_path):
    path = tmp_path / "in.png"
    path.write_bytes(png_bytes(make_image()))
    pipe = native.Pipeline([], 1, "reference", [target(carrier="path", decode_mode="gray")])
    (out,), = pipe.apply_targets((path,))
    assert out.shape == (12, 10) and out.dtype == np.uint8


def test_indexed_png_mask_keeps_palette_indices():
    indices = (np.arange(120, dtype=np.uint8).reshape(12, 10) % 5)
    palette_image = Image.fromarray(indices, mode="P")
    palette_image.putpalette([v for i in range(256) for v in (255 - i, i, 0)])
    buffer = io.BytesIO()
    palette_image.save(buffer, format="PNG")
    pipe = native.Pipeline([], 1, "reference", [target(role="mask")])
    (out,), = pipe.apply_targets((buffer.getvalue(),))
    np.testing.assert_array_equal(out, indices)


def jpeg_bytes(array):
    buffer = io.BytesIO()
    Image.fromarray(array).save(buffer, format="JPEG")
    return buffer.getvalue()


@pytest.mark.parametrize(
    "data, exc, message",
    [
        (lambda: jpeg_bytes(make_image()), ValueError, "target 0: semantic masks must use PNG input"),
        (lambda: png_bytes(np.zeros((4, 4, 4), np.uint8)), ValueError,
         "target 0: semantic masks must use grayscale or indexed PNG without alpha"),
        (lambda: png_bytes(np.zeros((4, 4), np.uint16)), ValueError,
         "target 0: semantic masks must use 1, 2, 4, or 8-bit samples"),
        (lambda: b"GIF89a....", ValueError, "target 0: input is not a supported JPEG or PNG image"),
    ],
)
def test_mask_source_rules(data, exc, message):
    pipe = native.Pipeline([], 1, "reference", [target(role="mask")])
    with pytest.raises(exc) as info:
        pipe.apply_targets((data(),))
    assert str(info.value) == message


def test_codec_errors_are_labelled():
    pipe = native.Pipeline([], 1, "reference", [target(name="photo")])
    with pytest.raises(ValueError) as info:
        pipe.apply_targets((b"\x89PNG\r\n\x1a\nbroken",))
    assert str(info.value).startswith('target 0 ("photo"): ')


def test_sixteen_bit_image_source_is_refused():
    pipe = native.Pipeline([], 1, "reference", [target()])
    data = png_bytes(np.zeros((4, 4), np.uint16))
    with pytest.raises((TypeError, ValueError)):
        pipe.apply_targets((data,))


def test_encode_write_and_return_outputs_of_one_target(tmp_path):
    outputs = [{"type": "encode", "format": "png"}, {"type": "write"}, {"type": "return_array"}]
    pipe = native.Pipeline([{"type": "Invert", "p": 1.0}], 1, "reference", [target(carrier="array", outputs=outputs)])
    image = make_image()
    destination = tmp_path / "x.png"
    encoded, written, array = pipe.apply_targets((Bind(image, destination),))[0]
    assert written is None
    np.testing.assert_array_equal(array, 255 - image)
    assert destination.read_bytes() == encoded
    np.testing.assert_array_equal(native.decode_image(encoded), 255 - image)
    assert [p.name for p in tmp_path.iterdir()] == ["x.png"]


def test_write_format_comes_from_the_suffix(tmp_path):
    pipe = native.Pipeline([], 1, "reference", [target(carrier="array", outputs=[{"type": "write"}])])
    destination = tmp_path / "out.JPG"
    pipe.apply_targets((Bind(make_image(), destination),))
    assert destination.read_bytes()[:2] == b"\xff\xd8"


def test_write_replaces_an_existing_file(tmp_path):
    destination = tmp_path / "out.png"
    destination.write_bytes(b"old content")
    pipe = native.Pipeline([], 1, "reference", [target(carrier="array", outputs=[{"type": "write"}])])
    pipe.apply_targets((Bind(make_image(), destination),))
    np.testing.assert_array_equal(native.read_image(destination), make_image())


def write_pipeline():
    return native.Pipeline([], 1, "reference", [target(carrier="array", outputs=[{"type": "write"}])])


def test_temporary_sibling_names_and_collision_limit(tmp_path):
    # Occupy every name this process could pick next: ".NAME.osterbrook-PID-N".
    destination = tmp_path / "out.png"
    destination.write_bytes(b"old")
    pid = os.getpid()
    taken = [tmp_path / f".out.png.osterbrook-{pid}-{n}" for n in range(5000)]
    for name in taken:
        name.touch()
    with pytest.raises(OSError) as caught:
        write_pipeline().apply_targets((Bind(make_image(), destination),))
    assert str(caught.value).endswith(f"'{destination}': could not allocate a temporary sibling file")
    assert destination.read_bytes() == b"old"
    assert all(name.stat().st_size == 0 for name in taken)  # none was overwritten
    for name in taken:
        name.unlink()
    write_pipeline().apply_targets((Bind(make_image(), destination),))
    assert os.listdir(tmp_path) == ["out.png"]


def test_concurrent_writers_leave_one_complete_file(tmp_path):
    destination = tmp_path / "shared.png"
    images = [make_image(64, 64, seed) for seed in range(4)]
    expected = {native.encode_image(image, "png") for image in images}
    pipe = write_pipeline()
    errors = []

    def writer(image):
        try:
            for _ in range(5):
                pipe.apply_targets((Bind(image, destination),))
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=writer, args=(image,)) for image in images]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert destination.read_bytes() in expected
    assert os.listdir(tmp_path) == ["shared.png"]


def test_path_pipelines_from_threads_match_sequential_calls(tmp_path):

    paths = []
    for i in range(6):
        path = tmp_path / f"in{i}.png"
        path.write_bytes(png_bytes(make_image(seed=i)))
        paths.append(path)
    specs = [{"type": "HorizontalFlip", "p": 0.5}, {"type": "Invert", "p": 0.5}]
    pipe = native.Pipeline(specs, 3, "reference", [target(carrier="path")])
    expected = [pipe.apply_targets((p,), key=k)[0][0] for k, p in enumerate(paths)]
    results = [None] * len(paths)

    def work(indices):
        for k in indices:
            results[k] = pipe.apply_targets((paths[k],), key=k)[0][0]

    threads = [threading.Thread(target=work, args=(range(i, len(paths), 2),)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)


def test_encoded_output_requires_uint8_pipeline():
    with pytest.raises(ValueError, match="^encoded pipeline output requires an always-HWC RGB uint8 result$"):
        native.Pipeline([{"type": "Normalize", "mean": [0.5], "std": [0.5], "p": 0.5}], 1, "reference",
                        [target(carrier="array", outputs=[{"type": "encode", "format": "png"}])])
