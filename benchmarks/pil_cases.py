"""Pillow implementations of the benchmark cases.

Imported by bench.py for Pillow and by pil_worker.py, which runs in the
Pillow-SIMD environment: the same code times both. Needs only NumPy and PIL.
Every factory takes the shared data (see ``Data``) and the image size name and
returns a function of no arguments that processes the next image.
"""
from __future__ import annotations

import io
import itertools
import math
import os
import random

import numpy as np
from PIL import Image, ImageDraw, ImageEnhance, ImageFilter, ImageOps

BILINEAR = Image.Resampling.BILINEAR if hasattr(Image, "Resampling") else Image.BILINEAR
NEAREST = Image.Resampling.NEAREST if hasattr(Image, "Resampling") else Image.NEAREST
FLIP_LR = Image.Transpose.FLIP_LEFT_RIGHT if hasattr(Image, "Transpose") else Image.FLIP_LEFT_RIGHT
FLIP_TB = Image.Transpose.FLIP_TOP_BOTTOM if hasattr(Image, "Transpose") else Image.FLIP_TOP_BOTTOM
AFFINE = Image.Transform.AFFINE if hasattr(Image, "Transform") else Image.AFFINE
PERSPECTIVE = Image.Transform.PERSPECTIVE if hasattr(Image, "Transform") else Image.PERSPECTIVE
MESH = Image.Transform.MESH if hasattr(Image, "Transform") else Image.MESH

MEAN = np.array([0.485, 0.456, 0.406], np.float32)
STD = np.array([0.229, 0.224, 0.225], np.float32)


class Data:
    """The images written by bench.py into one directory (see ``bench.prepare_data``)."""

    def __init__(self, directory: str) -> None:
        self.dir = directory
        self.names = sorted(f[:-4] for f in os.listdir(directory) if f.endswith(".jpg"))
        self._arrays = {}

    def arrays(self, size: str):
        if size not in self._arrays:
            self._arrays[size] = [np.load(os.path.join(self.dir, f"{n}_{size}.npy")) for n in self.names]
        return self._arrays[size]

    def pil(self, size: str):
        return [Image.fromarray(a) for a in self.arrays(size)]

    def read(self, name: str) -> bytes:
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def jpegs(self):
        return [self.read(f"{n}.jpg") for n in self.names]

    def pngs(self):
        return [self.read(f"{n}.png") for n in self.names]

    def mask_pngs(self):
        return [self.read(f"{n}_mask.png") for n in self.names]

    def paths(self):
        return [os.path.join(self.dir, f"{n}.jpg") for n in self.names]


# Sizes used by the size-dependent cases, per image size name.
def pad_target(size: str):
    return (512, 512) if size == "500x375" else (1152, 2048)


def longest_target(w: int, h: int, max_size: int = 256):
    scale = max_size / max(w, h)
    return max(1, round(w * scale)), max(1, round(h * scale))


def rrc_box(w: int, h: int, rng: random.Random, scale=(0.08, 1.0), ratio=(3 / 4, 4 / 3)):
    """RandomResizedCrop parameters as torchvision draws them."""
    area = w * h
    log_ratio = (math.log(ratio[0]), math.log(ratio[1]))
    for _ in range(10):
        target_area = area * rng.uniform(*scale)
        aspect = math.exp(rng.uniform(*log_ratio))
        cw = int(round(math.sqrt(target_area * aspect)))
        ch = int(round(math.sqrt(target_area / aspect)))
        if 0 < cw <= w and 0 < ch <= h:
            x = rng.randint(0, w - cw)
            y = rng.randint(0, h - ch)
            return x, y, x + cw, y + ch
    side = min(w, h)
    return (w - side) // 2, (h - side) // 2, (w - side) // 2 + side, (h - side) // 2 + side


def _open_rgb(source):
    img = Image.open(source)
    img.load()
    return img if img.mode == "RGB" else img.convert("RGB")


def _cycle(items):
    it = itertools.cycle(items)
    return lambda: next(it)


def _affine_coeffs(w, h, angle, tx, ty, scale, shx, shy):
    """Inverse affine map (output -> input) around the centre, as PIL wants it."""
    a = math.radians(angle)
    sx, sy = math.radians(shx), math.radians(shy)
    # forward: T(c + t) * R * Sh * S * T(-c)
    m = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    m = m @ np.array([[1, math.tan(sx), 0], [math.tan(sy), 1, 0], [0, 0, 1]])
    m = m @ np.diag([scale, scale, 1.0])
    cx, cy = w * 0.5, h * 0.5
    m = np.array([[1, 0, cx + tx], [0, 1, cy + ty], [0, 0, 1]]) @ m @ np.array([[1, 0, -cx], [0, 1, -cy], [0, 0, 1]])
    inv = np.linalg.inv(m)
    return tuple(inv[:2].reshape(-1))


def _perspective_coeffs(src, dst):
    """Coefficients mapping output corners ``dst`` to input corners ``src``."""
    a = []
    b = []
    for (x, y), (u, v) in zip(dst, src):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        b += [u, v]
    return tuple(np.linalg.solve(np.array(a, float), np.array(b, float)))


def _hue_shift(img, shift):
    h, s, v = img.convert("HSV").split()
    np_h = np.asarray(h, dtype=np.uint8)
    np_h = (np_h.astype(np.int16) + int(shift * 255)).astype(np.uint8)
    return Image.merge("HSV", (Image.fromarray(np_h, "L"), s, v)).convert("RGB")


def _grid_mesh(w, h, rng, steps=5, limit=0.3):
    """A PIL MESH: the output cell grid mapped to source quads whose grid lines are
    moved by random factors, like a grid distortion."""
    xs = [0.0]
    for _ in range(steps):
        xs.append(xs[-1] + (w / steps) * (1 + rng.uniform(-limit, limit)))
    ys = [0.0]
    for _ in range(steps):
        ys.append(ys[-1] + (h / steps) * (1 + rng.uniform(-limit, limit)))
    xs = [x * w / xs[-1] for x in xs]
    ys = [y * h / ys[-1] for y in ys]
    mesh = []
    for j in range(steps):
        for i in range(steps):
            box = (w * i // steps, h * j // steps, w * (i + 1) // steps, h * (j + 1) // steps)
            quad = (xs[i], ys[j], xs[i], ys[j + 1], xs[i + 1], ys[j + 1], xs[i + 1], ys[j])
            mesh.append((box, quad))
    return mesh


def _normalize_chw(img):
    arr = np.asarray(img, dtype=np.float32)
    arr = (arr * np.float32(1 / 255) - MEAN) / STD
    return np.ascontiguousarray(arr.transpose(2, 0, 1))


def transform_case(name: str, data: Data, size: str):
    """Returns a function for the Pillow version of transform ``name``, or None."""
    images = data.pil(size)
    nxt = _cycle(images)
    rng = random.Random(0)
    w, h = images[0].size

    if name == "Resize":
        return lambda: nxt().resize((224, 224), BILINEAR)
    if name.startswith("Resize_"):
        tw, th = (int(v) for v in name.split("_")[1].split("x"))
        return lambda: nxt().resize((tw, th), BILINEAR)
    if name == "LongestMaxSize":
        target = longest_target(w, h)
        return lambda: nxt().resize(target, BILINEAR)
    if name == "RandomCrop":
        def run():
            x, y = rng.randint(0, w - 224), rng.randint(0, h - 224)
            return nxt().crop((x, y, x + 224, y + 224))
        return run
    if name == "CenterCrop":
        box = ((w - 224) // 2, (h - 224) // 2, (w - 224) // 2 + 224, (h - 224) // 2 + 224)
        return lambda: nxt().crop(box)
    if name == "RandomResizedCrop":
        return lambda: nxt().resize((224, 224), BILINEAR, box=rrc_box(w, h, rng))
    if name == "HorizontalFlip":
        return lambda: nxt().transpose(FLIP_LR)
    if name == "VerticalFlip":
        return lambda: nxt().transpose(FLIP_TB)
    if name == "PadIfNeeded":
        th, tw = pad_target(size)
        left, top = (tw - w) // 2, (th - h) // 2
        border = (left, top, tw - w - left, th - h - top)
        return lambda: ImageOps.expand(nxt(), border=border, fill=0)
    if name == "CoarseDropout":
        def run():
            img = nxt().copy()
            draw = ImageDraw.Draw(img)
            for _ in range(rng.randint(1, 8)):
                hh = int(h * rng.uniform(0.05, 0.15))
                hw = int(w * rng.uniform(0.05, 0.15))
                y, x = rng.randint(0, h - hh), rng.randint(0, w - hw)
                draw.rectangle((x, y, x + hw - 1, y + hh - 1), fill=(0, 0, 0))
            return img
        return run
    if name == "ColorJitter":
        def run():
            img = ImageEnhance.Brightness(nxt()).enhance(rng.uniform(0.8, 1.2))
            img = ImageEnhance.Contrast(img).enhance(rng.uniform(0.8, 1.2))
            img = ImageEnhance.Color(img).enhance(rng.uniform(0.8, 1.2))
            return _hue_shift(img, rng.uniform(-0.05, 0.05))
        return run
    if name == "Affine":
        def run():
            coeffs = _affine_coeffs(w, h, rng.uniform(-15, 15), rng.uniform(-0.1, 0.1) * w,
                                    rng.uniform(-0.1, 0.1) * h, rng.uniform(0.9, 1.1),
                                    rng.uniform(-10, 10), rng.uniform(-5, 5))
            return nxt().transform((w, h), AFFINE, coeffs, BILINEAR, fillcolor=0)
        return run
    if name == "RandomRotation":
        return lambda: nxt().rotate(rng.uniform(-30, 30), BILINEAR, fillcolor=0)
    if name == "Sharpen":
        return lambda: ImageEnhance.Sharpness(nxt()).enhance(2.0)
    if name == "Perspective":
        def run():
            d = rng.uniform(0.05, 0.1)
            src = [(0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1)]
            dst = [(rng.uniform(0, d) * w, rng.uniform(0, d) * h),
                   (w - 1 - rng.uniform(0, d) * w, rng.uniform(0, d) * h),
                   (w - 1 - rng.uniform(0, d) * w, h - 1 - rng.uniform(0, d) * h),
                   (rng.uniform(0, d) * w, h - 1 - rng.uniform(0, d) * h)]
            return nxt().transform((w, h), PERSPECTIVE, _perspective_coeffs(src, dst), BILINEAR, fillcolor=0)
        return run
    if name == "GridDistortion":
        return lambda: nxt().transform((w, h), MESH, _grid_mesh(w, h, rng), BILINEAR, fillcolor=0)
    if name == "GaussianBlur":
        return lambda: nxt().filter(ImageFilter.GaussianBlur(radius=rng.uniform(0.5, 1.5)))
    if name == "Grayscale":
        return lambda: nxt().convert("L").convert("RGB")
    if name == "Invert":
        return lambda: ImageOps.invert(nxt())
    if name == "Solarize":
        return lambda: ImageOps.solarize(nxt(), 128)
    if name == "Posterize":
        return lambda: ImageOps.posterize(nxt(), 4)
    return None


def e2e_case(name: str, data: Data):
    """End-to-end cases with Pillow doing everything and NumPy normalizing."""
    rng = random.Random(0)
    if name in ("e2e_a", "e2e_c"):
        if name == "e2e_a":
            nxt = _cycle(data.jpegs())
            opener = lambda: _open_rgb(io.BytesIO(nxt()))
        else:
            nxt = _cycle(data.paths())
            opener = lambda: _open_rgb(nxt())

        def run():
            img = opener()
            w, h = img.size
            img = img.resize((224, 224), BILINEAR, box=rrc_box(w, h, rng))
            if rng.random() < 0.5:
                img = img.transpose(FLIP_LR)
            return _normalize_chw(img)
        return run
    if name == "e2e_b":
        pairs = _cycle(list(zip(data.jpegs(), data.mask_pngs())))

        def run():
            jpg, png = pairs()
            img = _open_rgb(io.BytesIO(jpg))
            mask = Image.open(io.BytesIO(png))
            mask.load()
            w, h = img.size
            box = rrc_box(w, h, rng)
            img = img.resize((224, 224), BILINEAR, box=box)
            mask = mask.resize((224, 224), NEAREST, box=box)
            if rng.random() < 0.5:
                img, mask = img.transpose(FLIP_LR), mask.transpose(FLIP_LR)
            return _normalize_chw(img), np.asarray(mask)
        return run
    if name == "e2e_d":
        img = Image.fromarray(np.load(os.path.join(data.dir, "small64.npy")))
        return lambda: img.transpose(FLIP_LR)
    return None


def codec_case(name: str, data: Data):
    if name == "decode_jpeg":
        nxt = _cycle(data.jpegs())
        return lambda: _open_rgb(io.BytesIO(nxt()))
    if name == "decode_png":
        nxt = _cycle(data.pngs())
        return lambda: _open_rgb(io.BytesIO(nxt()))
    if name in ("encode_jpeg", "encode_png"):
        nxt = _cycle(data.pil("500x375"))

        def run():
            out = io.BytesIO()
            if name == "encode_jpeg":
                nxt().save(out, "JPEG", quality=90)
            else:
                nxt().save(out, "PNG", compress_level=6)
            return out.getvalue()
        return run
    return None


def make(kind: str, name: str, data: Data, size: str):
    if kind == "transform":
        return transform_case(name, data, size)
    if kind == "e2e":
        return e2e_case(name, data)
    if kind == "codec":
        return codec_case(name, data)
    return None
