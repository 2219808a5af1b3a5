"""Osterbrook against its peers, single-threaded, on real photographs.

Run through ``make bench`` (which prepares benchmarks/.venv-peers), or directly
with that environment's Python:

    benchmarks/.venv-peers/bin/python benchmarks/bench.py [--quick] [--only SUBSTRING]

Every case is timed for each library in turn, repetition after repetition
(the order rotates each repetition), and reported as images per second (the
median over repetitions) with our ratio to the fastest peer. Writes
benchmarks/results.json and benchmarks/results.md.

Peers: albumentations (on OpenCV), torchvision transforms v2 (on uint8 CHW
tensors), Pillow (on PIL images), Pillow-SIMD (the same Pillow code, run in a
worker process from benchmarks/.venv-pillow-simd) and plain OpenCV/NumPy.
"""
from __future__ import annotations

import os

# One thread everywhere, set before NumPy, OpenCV or torch load their pools.
for _var in ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS", "NUMEXPR_NUM_THREADS",
             "VECLIB_MAXIMUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import concurrent.futures  # noqa: E402
import datetime  # noqa: E402
import hashlib  # noqa: E402
import io  # noqa: E402
import itertools  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import platform  # noqa: E402
import random  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import threading  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pil_cases  # noqa: E402

warnings.filterwarnings("ignore")

OURS = "osterbrook"
HOST = "host (SHA-256, no imaging)"
ALB = "albumentations"
TV = "torchvision"
PIL = "pillow"
SIMD = "pillow-simd"
CV = "opencv"
LIBS = [OURS, ALB, TV, PIL, SIMD, CV]

TRANSFORMS = [
    "Resize", "LongestMaxSize", "RandomCrop", "RandomResizedCrop", "HorizontalFlip", "VerticalFlip",
    "CenterCrop", "PadIfNeeded", "CoarseDropout", "ColorJitter", "Affine", "RandomRotation",
    "GaussianNoise", "Sharpen", "Perspective", "GridDistortion", "GaussianBlur", "Grayscale", "Invert",
    "Solarize", "Posterize", "Normalize",
]
SIZES = {"500x375": (375, 500), "1920x1080": (1080, 1920)}
PHOTOS = ["chelsea", "coffee", "astronaut", "rocket"]
MEAN = (0.485, 0.456, 0.406)
STD = (0.229, 0.224, 0.225)

# What a peer runs when its operation is not the same algorithm as ours.
NOTES = {
    ("Resize", CV): "INTER_AREA (OpenCV's antialiased downscale)",
    ("LongestMaxSize", CV): "INTER_AREA",
    ("RandomResizedCrop", CV): "slice + INTER_AREA",
    ("Resize", ALB): "INTER_LINEAR, area_for_downscale=image",
    ("CoarseDropout", TV): "RandomErasing: one hole per call (we draw 1-8)",
    ("GaussianNoise", TV): "uint8 -> float -> GaussianNoise(sigma=15/255) -> uint8",
    ("GaussianNoise", CV): "cv2.randn into int16 + saturating add",
    ("Sharpen", TV): "RandomAdjustSharpness(2): PIL's smoothing-kernel blend",
    ("Sharpen", PIL): "ImageEnhance.Sharpness(2)",
    ("Sharpen", CV): "filter2D with the blended 3x3 kernel",
    ("GridDistortion", PIL): "Image.transform MESH of 5x5 quads",
    ("GaussianBlur", PIL): "ImageFilter.GaussianBlur (box-filter approximation)",
    ("Normalize", ALB): "Normalize + ToTensorV2 (returns a strided CHW view, no copy)",
    ("Normalize", CV): "NumPy float32 arithmetic + contiguous CHW copy",
    ("RandomCrop", CV): "NumPy slice + copy",
    ("CenterCrop", CV): "NumPy slice + copy",
    ("CoarseDropout", CV): "NumPy copy + slice fills",
}


# ----------------------------------------------------------------------------
# Data

def prepare_data(directory: str) -> None:
    """Writes the photographs at both sizes (.npy), as JPEG (quality 90) and PNG,
    a label mask per photo (PNG) and a 64x64 crop for the overhead case."""
    import cv2
    import skimage.data

    for name in PHOTOS:
        img = getattr(skimage.data, name)()
        if img.ndim == 2:
            img = np.stack([img] * 3, -1)
        img = np.ascontiguousarray(img[..., :3])
        small = cv2.resize(img, (500, 375), interpolation=cv2.INTER_AREA)
        # 1920x1080 is an upscale of the 512-640 pixel originals (bicubic).
        large = cv2.resize(img, (1920, 1080), interpolation=cv2.INTER_CUBIC)
        np.save(os.path.join(directory, f"{name}_500x375.npy"), small)
        np.save(os.path.join(directory, f"{name}_1920x1080.npy"), large)
        bgr = cv2.cvtColor(small, cv2.COLOR_RGB2BGR)
        cv2.imwrite(os.path.join(directory, f"{name}.jpg"), bgr, [cv2.IMWRITE_JPEG_QUALITY, 90])
        cv2.imwrite(os.path.join(directory, f"{name}.png"), bgr, [cv2.IMWRITE_PNG_COMPRESSION, 6])
        # A plausible segmentation: five labels from the smoothed brightness.
        gray = cv2.GaussianBlur(cv2.cvtColor(small, cv2.COLOR_RGB2GRAY), (0, 0), 6)
        labels = np.digitize(gray, np.quantile(gray, [0.2, 0.4, 0.6, 0.8])).astype(np.uint8)
        cv2.imwrite(os.path.join(directory, f"{name}_mask.png"), labels)
    np.save(os.path.join(directory, "small64.npy"),
            np.load(os.path.join(directory, "chelsea_500x375.npy"))[100:164, 200:264].copy())


# ----------------------------------------------------------------------------
# Timing

class Local:
    """A case implemented in this process."""

    def __init__(self, fn):
        self.fn = fn

    def run(self, n: int):
        """Calls the case n times; returns (wall seconds, process CPU seconds)."""
        fn = self.fn
        start, cpu = time.perf_counter(), time.process_time()
        for _ in range(n):
            fn()
        return time.perf_counter() - start, time.process_time() - cpu


class Worker:
    """The Pillow-SIMD worker process (pil_worker.py in the other environment)."""

    def __init__(self, python: str, data_dir: str) -> None:
        self.proc = subprocess.Popen([python, os.path.join(HERE, "pil_worker.py"), data_dir],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ))
        self.version = json.loads(self.proc.stdout.readline())["version"]

    def ask(self, **req):
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def setup(self, kind: str, name: str, size: str):
        answer = self.ask(op="setup", kind=kind, name=name, size=size)
        if not answer.get("ok"):
            return answer.get("error", "no Pillow version of this case")
        return RemoteCase(self)

    def close(self) -> None:
        try:
            self.ask(op="quit")
        except Exception:
            pass
        self.proc.wait(timeout=10)


class RemoteCase:
    def __init__(self, worker: Worker) -> None:
        self.worker = worker

    def run(self, n: int):
        answer = self.worker.ask(op="run", n=n)
        return answer["seconds"], answer["cpu_seconds"]


def measure(impls, reps: int, target: float):
    """Times every implementation ``reps`` times, interleaved, each repetition a
    batch of calls lasting about ``target`` seconds. Returns {lib: stats}.

    The main figure is calls per CPU second of the process (the harness is
    single-threaded, so this is per core and robust against other processes
    taking the CPU); calls per wall second are kept beside it."""
    batch = {}
    for lib, impl in impls.items():
        impl.run(2)  # warm caches and pools
        t = impl.run(1)[0]
        n = 1
        while t < target / 4 and n < 1 << 20:  # calibrate with growing batches
            n *= 4
            t = impl.run(n)[0]
        batch[lib] = max(1, int(n * target / max(t, 1e-9)))
    cpu_rates = {lib: [] for lib in impls}
    wall_rates = {lib: [] for lib in impls}
    order = list(impls)
    for rep in range(reps):
        for lib in order[rep % len(order):] + order[:rep % len(order)]:
            n = batch[lib]
            wall, cpu = impls[lib].run(n)
            cpu_rates[lib].append(n / max(cpu, 1e-9))
            wall_rates[lib].append(n / max(wall, 1e-9))
    return {lib: {"per_second": statistics.median(cpu_rates[lib]),
                  "per_wall_second": statistics.median(wall_rates[lib]),
                  "samples": [round(x, 1) for x in cpu_rates[lib]], "batch": batch[lib]}
            for lib in impls}


# ----------------------------------------------------------------------------
# Peers and ours

def cycle(items):
    it = itertools.cycle(items)
    return lambda: next(it)


class Env:
    """Inputs shared by the case factories; libraries are imported on first use
    (so that a memory run of one library loads only that library)."""

    def __init__(self, data_dir: str) -> None:
        self.data = pil_cases.Data(data_dir)
        self._tensors = {}

    def __getattr__(self, name):
        if name == "cv2":
            import cv2

            cv2.setNumThreads(1)
            value = cv2
        elif name == "A":
            import albumentations as value
        elif name == "torch":
            import torch as value

            value.set_num_threads(1)
            try:
                value.set_num_interop_threads(1)
            except RuntimeError:
                pass
        elif name == "torchvision":
            self.torch
            import torchvision as value
            import torchvision.io  # noqa: F401
        elif name == "v2":
            self.torchvision
            from torchvision.transforms import v2 as value
        elif name == "ob":
            import osterbrook as value
        else:
            raise AttributeError(name)
        setattr(self, name, value)
        return value

    def arrays(self, size):
        return self.data.arrays(size)

    def tensors(self, size):
        if size not in self._tensors:
            torch = self.torch
            self._tensors[size] = [torch.from_numpy(a).permute(2, 0, 1).contiguous() for a in self.arrays(size)]
        return self._tensors[size]


def ours_spec(name: str, size: str):
    h, w = SIZES[size]
    bil = {"interpolation": "bilinear"}
    warp = {"interpolation": "bilinear", "border_mode": "constant", "fill": [0, 0, 0]}
    if name.startswith("Resize_"):
        tw, th = (int(v) for v in name.split("_")[1].split("x"))
        return {"type": "Resize", "height": th, "width": tw, "antialias": True, **bil}
    pad_h, pad_w = pil_cases.pad_target(size)
    specs = {
        "Resize": {"type": "Resize", "height": 224, "width": 224, "antialias": True, **bil},
        "LongestMaxSize": {"type": "LongestMaxSize", "max_size": 256, "antialias": True, **bil},
        "RandomCrop": {"type": "RandomCrop", "height": 224, "width": 224},
        "RandomResizedCrop": {"type": "RandomResizedCrop", "height": 224, "width": 224, "scale": [0.08, 1.0],
                              "ratio": [0.75, 4 / 3], "antialias": True, **bil},
        "HorizontalFlip": {"type": "HorizontalFlip", "p": 1.0},
        "VerticalFlip": {"type": "VerticalFlip"},
        "CenterCrop": {"type": "CenterCrop", "height": 224, "width": 224},
        "PadIfNeeded": {"type": "PadIfNeeded", "min_height": pad_h, "min_width": pad_w, "pad_height_divisor": None,
                        "pad_width_divisor": None, "position": "center", "border_mode": "constant",
                        "fill": [0, 0, 0]},
        "CoarseDropout": {"type": "CoarseDropout", "num_holes_range": [1, 8], "hole_height_unit": "fraction",
                          "hole_width_unit": "fraction", "hole_height_range": [0.05, 0.15],
                          "hole_width_range": [0.05, 0.15], "fill": [0, 0, 0]},
        "ColorJitter": {"type": "ColorJitter", "brightness": [0.8, 1.2], "contrast": [0.8, 1.2],
                        "saturation": [0.8, 1.2], "hue": [-0.05, 0.05]},
        "Affine": {"type": "Affine", "degrees": [-15, 15], "translate": [0.1, 0.1], "scale": [0.9, 1.1],
                   "shear": [[-10, 10], [-5, 5]], **warp},
        "RandomRotation": {"type": "RandomRotation", "degrees": [-30, 30], **warp},
        "GaussianNoise": {"type": "GaussianNoise", "mean": [0, 0], "std": [10, 20], "per_channel": True},
        "Sharpen": {"type": "Sharpen", "alpha": [0.2, 0.5], "lightness": [0.5, 1.0]},
        "Perspective": {"type": "Perspective", "scale": [0.05, 0.1], **warp},
        "GridDistortion": {"type": "GridDistortion", "num_steps": 5, "distort_limit": [-0.3, 0.3], **warp},
        "GaussianBlur": {"type": "GaussianBlur", "kernel_size": 5, "sigma": [0.5, 1.5]},
        "Grayscale": {"type": "Grayscale"},
        "Invert": {"type": "Invert"},
        "Solarize": {"type": "Solarize", "threshold": 128},
        "Posterize": {"type": "Posterize", "bits": 4},
        "Normalize": {"type": "Normalize", "mean": list(MEAN), "std": list(STD)},
    }
    return specs[name]


def ours_transform(env: Env, name: str, size: str):
    ob = env.ob
    targets = None
    if name == "Normalize":  # float CHW, like the peers' tensors
        targets = [ob.image(outputs=ob.outputs.tensor())]
    pipe = ob.Pipeline([ours_spec(name, size)], seed=0, mode="compiled", targets=targets)
    nxt = cycle(env.arrays(size))
    return lambda: pipe(nxt())


def alb_transform(env: Env, name: str, size: str):
    A, cv2 = env.A, env.cv2
    h, w = SIZES[size]
    lin = dict(interpolation=cv2.INTER_LINEAR)
    warp = dict(interpolation=cv2.INTER_LINEAR, border_mode=cv2.BORDER_CONSTANT, fill=0)
    if name.startswith("Resize_"):
        tw, th = (int(v) for v in name.split("_")[1].split("x"))
        t = A.Resize(th, tw, area_for_downscale="image", p=1, **lin)
    else:
        pad_h, pad_w = pil_cases.pad_target(size)
        makers = {
            "Resize": lambda: A.Resize(224, 224, area_for_downscale="image", p=1, **lin),
            "LongestMaxSize": lambda: A.LongestMaxSize(max_size=256, area_for_downscale="image", p=1, **lin),
            "RandomCrop": lambda: A.RandomCrop(224, 224, p=1),
            "RandomResizedCrop": lambda: A.RandomResizedCrop(size=(224, 224), scale=(0.08, 1.0), ratio=(0.75, 4 / 3),
                                                             area_for_downscale="image", p=1, **lin),
            "HorizontalFlip": lambda: A.HorizontalFlip(p=1),
            "VerticalFlip": lambda: A.VerticalFlip(p=1),
            "CenterCrop": lambda: A.CenterCrop(224, 224, p=1),
            "PadIfNeeded": lambda: A.PadIfNeeded(min_height=pad_h, min_width=pad_w, position="center",
                                                 border_mode=cv2.BORDER_CONSTANT, fill=0, p=1),
            "CoarseDropout": lambda: A.CoarseDropout(num_holes_range=(1, 8), hole_height_range=(0.05, 0.15),
                                                     hole_width_range=(0.05, 0.15), fill=0, p=1),
            "ColorJitter": lambda: A.ColorJitter(brightness=(0.8, 1.2), contrast=(0.8, 1.2), saturation=(0.8, 1.2),
                                                 hue=(-0.05, 0.05), p=1),
            "Affine": lambda: A.Affine(rotate=(-15, 15), translate_percent={"x": (-0.1, 0.1), "y": (-0.1, 0.1)},
                                       scale=(0.9, 1.1), shear={"x": (-10, 10), "y": (-5, 5)}, p=1, **warp),
            "RandomRotation": lambda: A.Rotate(limit=(-30, 30), p=1, **warp),
            "GaussianNoise": lambda: A.GaussNoise(std_range=(10 / 255, 20 / 255), mean_range=(0, 0),
                                                  per_channel=True, noise_scale_factor=1, p=1),
            "Sharpen": lambda: A.Sharpen(alpha=(0.2, 0.5), lightness=(0.5, 1.0), p=1),
            "Perspective": lambda: A.Perspective(scale=(0.05, 0.1), keep_size=True, p=1, **warp),
            "GridDistortion": lambda: A.GridDistortion(num_steps=5, distort_limit=(-0.3, 0.3),
                                                       interpolation=cv2.INTER_LINEAR,
                                                       border_mode=cv2.BORDER_CONSTANT, p=1),
            "GaussianBlur": lambda: A.GaussianBlur(blur_limit=(5, 5), sigma_limit=(0.5, 1.5), p=1),
            "Grayscale": lambda: A.ToGray(num_output_channels=3, p=1),
            "Invert": lambda: A.InvertImg(p=1),
            "Solarize": lambda: A.Solarize(threshold_range=(0.5, 0.5), p=1),
            "Posterize": lambda: A.Posterize(num_bits=4, p=1),
            "Normalize": lambda: A.Compose([A.Normalize(mean=MEAN, std=STD, p=1), A.ToTensorV2()]),
        }
        t = makers[name]()
    nxt = cycle(env.arrays(size))
    return lambda: t(image=nxt())["image"]


def tv_transform(env: Env, name: str, size: str):
    v2, torch = env.v2, env.torch
    BIL = v2.InterpolationMode.BILINEAR
    h, w = SIZES[size]
    if name.startswith("Resize_"):
        tw, th = (int(v) for v in name.split("_")[1].split("x"))
        t = v2.Resize((th, tw), interpolation=BIL, antialias=True)
    elif name == "GridDistortion":
        return None  # no grid distortion in torchvision (ElasticTransform is another transform)
    else:
        pad_h, pad_w = pil_cases.pad_target(size)
        left, top = (pad_w - w) // 2, (pad_h - h) // 2
        lw, lh = pil_cases.longest_target(w, h)
        makers = {
            "Resize": lambda: v2.Resize((224, 224), interpolation=BIL, antialias=True),
            "LongestMaxSize": lambda: v2.Resize((lh, lw), interpolation=BIL, antialias=True),
            "RandomCrop": lambda: v2.RandomCrop(224),
            "RandomResizedCrop": lambda: v2.RandomResizedCrop(224, scale=(0.08, 1.0), ratio=(0.75, 4 / 3),
                                                              interpolation=BIL, antialias=True),
            "HorizontalFlip": lambda: v2.RandomHorizontalFlip(p=1),
            "VerticalFlip": lambda: v2.RandomVerticalFlip(p=1),
            "CenterCrop": lambda: v2.CenterCrop(224),
            "PadIfNeeded": lambda: v2.Pad([left, top, pad_w - w - left, pad_h - h - top], fill=0),
            "CoarseDropout": lambda: v2.RandomErasing(p=1, scale=(0.0025, 0.0225), ratio=(0.5, 2.0), value=0),
            "ColorJitter": lambda: v2.ColorJitter(brightness=(0.8, 1.2), contrast=(0.8, 1.2),
                                                  saturation=(0.8, 1.2), hue=(-0.05, 0.05)),
            "Affine": lambda: v2.RandomAffine(degrees=(-15, 15), translate=(0.1, 0.1), scale=(0.9, 1.1),
                                              shear=(-10, 10, -5, 5), interpolation=BIL, fill=0),
            "RandomRotation": lambda: v2.RandomRotation((-30, 30), interpolation=BIL, fill=0),
            "GaussianNoise": lambda: v2.Compose([v2.ToDtype(torch.float32, scale=True),
                                                 v2.GaussianNoise(mean=0.0, sigma=15 / 255),
                                                 v2.ToDtype(torch.uint8, scale=True)]),
            "Sharpen": lambda: v2.RandomAdjustSharpness(2.0, p=1),
            "Perspective": lambda: v2.RandomPerspective(distortion_scale=0.2, p=1, interpolation=BIL, fill=0),
            "GaussianBlur": lambda: v2.GaussianBlur(5, sigma=(0.5, 1.5)),
            "Grayscale": lambda: v2.Grayscale(num_output_channels=3),
            "Invert": lambda: v2.RandomInvert(p=1),
            "Solarize": lambda: v2.RandomSolarize(128, p=1),
            "Posterize": lambda: v2.RandomPosterize(4, p=1),
            "Normalize": lambda: v2.Compose([v2.ToDtype(torch.float32, scale=True), v2.Normalize(MEAN, STD)]),
        }
        t = makers[name]()
    nxt = cycle(env.tensors(size))
    return lambda: t(nxt())


def cv_transform(env: Env, name: str, size: str):
    cv2 = env.cv2
    h, w = SIZES[size]
    rng = random.Random(0)
    nxt = cycle(env.arrays(size))
    if name.startswith("Resize_"):
        tw, th = (int(v) for v in name.split("_")[1].split("x"))
        return lambda: cv2.resize(nxt(), (tw, th), interpolation=cv2.INTER_AREA)
    if name == "Resize":
        return lambda: cv2.resize(nxt(), (224, 224), interpolation=cv2.INTER_AREA)
    if name == "LongestMaxSize":
        target = pil_cases.longest_target(w, h)
        return lambda: cv2.resize(nxt(), target, interpolation=cv2.INTER_AREA)
    if name == "RandomCrop":
        def run():
            y, x = rng.randint(0, h - 224), rng.randint(0, w - 224)
            return nxt()[y:y + 224, x:x + 224].copy()
        return run
    if name == "CenterCrop":
        y, x = (h - 224) // 2, (w - 224) // 2
        return lambda: nxt()[y:y + 224, x:x + 224].copy()
    if name == "RandomResizedCrop":
        def run():
            x0, y0, x1, y1 = pil_cases.rrc_box(w, h, rng)
            crop = nxt()[y0:y1, x0:x1]
            flag = cv2.INTER_AREA if (x1 - x0) > 224 and (y1 - y0) > 224 else cv2.INTER_LINEAR
            return cv2.resize(crop, (224, 224), interpolation=flag)
        return run
    if name == "HorizontalFlip":
        return lambda: cv2.flip(nxt(), 1)
    if name == "VerticalFlip":
        return lambda: cv2.flip(nxt(), 0)
    if name == "PadIfNeeded":
        pad_h, pad_w = pil_cases.pad_target(size)
        top, left = (pad_h - h) // 2, (pad_w - w) // 2
        return lambda: cv2.copyMakeBorder(nxt(), top, pad_h - h - top, left, pad_w - w - left,
                                          cv2.BORDER_CONSTANT, value=(0, 0, 0))
    if name == "CoarseDropout":
        def run():
            img = nxt().copy()
            for _ in range(rng.randint(1, 8)):
                hh, hw = int(h * rng.uniform(0.05, 0.15)), int(w * rng.uniform(0.05, 0.15))
                y, x = rng.randint(0, h - hh), rng.randint(0, w - hw)
                img[y:y + hh, x:x + hw] = 0
            return img
        return run
    if name in ("Affine", "RandomRotation"):
        def run():
            if name == "Affine":
                m = cv2.getRotationMatrix2D((w / 2, h / 2), rng.uniform(-15, 15), rng.uniform(0.9, 1.1))
                m[0, 2] += rng.uniform(-0.1, 0.1) * w
                m[1, 2] += rng.uniform(-0.1, 0.1) * h
            else:
                m = cv2.getRotationMatrix2D((w / 2, h / 2), rng.uniform(-30, 30), 1.0)
            return cv2.warpAffine(nxt(), m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                                  borderValue=(0, 0, 0))
        return run
    if name == "GaussianNoise":
        noise = np.empty((h, w, 3), np.int16)

        def run():
            cv2.randn(noise, 0, rng.uniform(10, 20))
            return cv2.add(nxt(), noise, dtype=cv2.CV_8U)
        return run
    if name == "Sharpen":
        def run():
            alpha, light = rng.uniform(0.2, 0.5), rng.uniform(0.5, 1.0)
            nochange = np.array([[0, 0, 0], [0, 1, 0], [0, 0, 0]], np.float32)
            effect = np.array([[-1, -1, -1], [-1, 8 + light, -1], [-1, -1, -1]], np.float32)
            return cv2.filter2D(nxt(), -1, (1 - alpha) * nochange + alpha * effect)
        return run
    if name == "Perspective":
        src = np.float32([[0, 0], [w - 1, 0], [w - 1, h - 1], [0, h - 1]])

        def run():
            d = rng.uniform(0.05, 0.1)
            jitter = np.float32([[rng.uniform(0, d) * w, rng.uniform(0, d) * h] for _ in range(4)])
            dst = src + jitter * np.float32([[1, 1], [-1, 1], [-1, -1], [1, -1]])
            m = cv2.getPerspectiveTransform(src, dst)
            return cv2.warpPerspective(nxt(), m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)
        return run
    if name == "GaussianBlur":
        return lambda: cv2.GaussianBlur(nxt(), (5, 5), rng.uniform(0.5, 1.5))
    if name == "Grayscale":
        return lambda: cv2.cvtColor(cv2.cvtColor(nxt(), cv2.COLOR_RGB2GRAY), cv2.COLOR_GRAY2RGB)
    if name == "Invert":
        return lambda: cv2.bitwise_not(nxt())
    if name == "Solarize":
        lut = np.array([255 - v if v >= 128 else v for v in range(256)], np.uint8)
        return lambda: cv2.LUT(nxt(), lut)
    if name == "Posterize":
        lut = np.array([v & 0xF0 for v in range(256)], np.uint8)
        return lambda: cv2.LUT(nxt(), lut)
    if name == "Normalize":
        mean, std = np.float32(MEAN), np.float32(STD)
        return lambda: np.ascontiguousarray(((nxt().astype(np.float32) * np.float32(1 / 255) - mean) / std)
                                            .transpose(2, 0, 1))
    return None  # ColorJitter, GridDistortion: only through albumentations


def pil_local(env: Env, kind: str, name: str, size: str):
    return pil_cases.make(kind, name, env.data, size)


# ----------------------------------------------------------------------------
# End-to-end and codec cases

def rrc_spec():
    return {"type": "RandomResizedCrop", "height": 224, "width": 224, "scale": [0.08, 1.0], "ratio": [0.75, 4 / 3],
            "interpolation": "bilinear", "antialias": True}


E2E_SPECS = [rrc_spec(), {"type": "HorizontalFlip", "p": 0.5},
             {"type": "Normalize", "mean": list(MEAN), "std": list(STD)}]


def ours_e2e(env: Env, name: str):
    ob = env.ob
    if name == "e2e_a":
        pipe = ob.Pipeline(E2E_SPECS, seed=0, mode="compiled",
                           targets=[ob.image(carrier="encoded", outputs=ob.outputs.tensor())])
        nxt = cycle(env.data.jpegs())
        return lambda: pipe(nxt())
    if name == "e2e_b":
        pipe = ob.Pipeline(E2E_SPECS, seed=0, mode="compiled",
                           targets=[ob.image(carrier="encoded", outputs=ob.outputs.tensor()),
                                    ob.mask(fill=0, carrier="encoded", outputs=ob.outputs.tensor())])
        pairs = cycle(list(zip(env.data.jpegs(), env.data.mask_pngs())))
        return lambda: pipe(*pairs())
    if name == "e2e_c":
        pipe = ob.Pipeline(E2E_SPECS, seed=0, mode="compiled",
                           targets=[ob.image(carrier="path", outputs=ob.outputs.tensor())])
        nxt = cycle(env.data.paths())
        return lambda: pipe(nxt())
    if name == "e2e_d":
        pipe = ob.Pipeline([{"type": "HorizontalFlip", "p": 1.0}], seed=0, mode="compiled")
        img = np.load(os.path.join(env.data.dir, "small64.npy"))
        return lambda: pipe(img)


def alb_e2e(env: Env, name: str):
    A, cv2 = env.A, env.cv2
    if name == "e2e_d":
        t = A.HorizontalFlip(p=1)
        img = np.load(os.path.join(env.data.dir, "small64.npy"))
        return lambda: t(image=img)["image"]
    compose = A.Compose([A.RandomResizedCrop(size=(224, 224), scale=(0.08, 1.0), ratio=(0.75, 4 / 3),
                                             interpolation=cv2.INTER_LINEAR, area_for_downscale="image"),
                         A.HorizontalFlip(p=0.5), A.Normalize(mean=MEAN, std=STD), A.ToTensorV2()])
    rgb_flag = getattr(cv2, "IMREAD_COLOR_RGB", None)

    def decode(buf):
        if rgb_flag is not None:
            return cv2.imdecode(np.frombuffer(buf, np.uint8), rgb_flag)
        return cv2.cvtColor(cv2.imdecode(np.frombuffer(buf, np.uint8), cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)

    if name == "e2e_a":
        nxt = cycle(env.data.jpegs())
        return lambda: compose(image=decode(nxt()))["image"]
    if name == "e2e_b":
        pairs = cycle(list(zip(env.data.jpegs(), env.data.mask_pngs())))

        def run():
            jpg, png = pairs()
            mask = cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_UNCHANGED)
            out = compose(image=decode(jpg), mask=mask)
            return out["image"], out["mask"]
        return run
    if name == "e2e_c":
        nxt = cycle(env.data.paths())
        if rgb_flag is not None:
            return lambda: compose(image=cv2.imread(nxt(), rgb_flag))["image"]
        return lambda: compose(image=cv2.cvtColor(cv2.imread(nxt()), cv2.COLOR_BGR2RGB))["image"]


def tv_e2e(env: Env, name: str):
    v2, torch, tvio = env.v2, env.torch, env.torchvision.io
    from torchvision import tv_tensors

    if name == "e2e_d":
        t = v2.RandomHorizontalFlip(p=1)
        img = env.torch.from_numpy(np.load(os.path.join(env.data.dir, "small64.npy"))).permute(2, 0, 1).contiguous()
        return lambda: t(img)
    compose = v2.Compose([v2.RandomResizedCrop(224, scale=(0.08, 1.0), ratio=(0.75, 4 / 3), antialias=True),
                          v2.RandomHorizontalFlip(p=0.5), v2.ToDtype(torch.float32, scale=True),
                          v2.Normalize(MEAN, STD)])
    if name == "e2e_a":
        nxt = cycle([torch.frombuffer(bytearray(b), dtype=torch.uint8) for b in env.data.jpegs()])
        return lambda: compose(tvio.decode_jpeg(nxt()))
    if name == "e2e_b":
        compose = v2.Compose([v2.RandomResizedCrop(224, scale=(0.08, 1.0), ratio=(0.75, 4 / 3), antialias=True),
                              v2.RandomHorizontalFlip(p=0.5),
                              v2.ToDtype({tv_tensors.Image: torch.float32, "others": None}, scale=True),
                              v2.Normalize(MEAN, STD)])
        pairs = cycle([(torch.frombuffer(bytearray(a), dtype=torch.uint8),
                        torch.frombuffer(bytearray(b), dtype=torch.uint8))
                       for a, b in zip(env.data.jpegs(), env.data.mask_pngs())])

        def run():
            jpg, png = pairs()
            return compose(tv_tensors.Image(tvio.decode_jpeg(jpg)), tv_tensors.Mask(tvio.decode_png(png)))
        return run
    if name == "e2e_c":
        nxt = cycle(env.data.paths())
        return lambda: compose(tvio.decode_jpeg(tvio.read_file(nxt())))


def cv_e2e(env: Env, name: str):
    cv2 = env.cv2
    rng = random.Random(0)
    mean, std = np.float32(MEAN), np.float32(STD)
    if name == "e2e_d":
        img = np.load(os.path.join(env.data.dir, "small64.npy"))
        return lambda: cv2.flip(img, 1)

    def crop_resize(img, interp):
        h, w = img.shape[:2]
        x0, y0, x1, y1 = pil_cases.rrc_box(w, h, rng)
        crop = img[y0:y1, x0:x1]
        if interp is None:
            interp = cv2.INTER_AREA if (x1 - x0) > 224 and (y1 - y0) > 224 else cv2.INTER_LINEAR
        return cv2.resize(crop, (224, 224), interpolation=interp)

    def finish(img):
        return np.ascontiguousarray(((img.astype(np.float32) * np.float32(1 / 255) - mean) / std).transpose(2, 0, 1))

    if name in ("e2e_a", "e2e_c"):
        if name == "e2e_a":
            nxt = cycle(env.data.jpegs())
            load = lambda: cv2.cvtColor(cv2.imdecode(np.frombuffer(nxt(), np.uint8), cv2.IMREAD_COLOR),
                                        cv2.COLOR_BGR2RGB)
        else:
            nxt = cycle(env.data.paths())
            load = lambda: cv2.cvtColor(cv2.imread(nxt()), cv2.COLOR_BGR2RGB)

        def run():
            img = crop_resize(load(), None)
            if rng.random() < 0.5:
                img = cv2.flip(img, 1)
            return finish(img)
        return run
    if name == "e2e_b":
        pairs = cycle(list(zip(env.data.jpegs(), env.data.mask_pngs())))

        def run():
            jpg, png = pairs()
            img = cv2.cvtColor(cv2.imdecode(np.frombuffer(jpg, np.uint8), cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
            mask = cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_UNCHANGED)
            h, w = img.shape[:2]
            x0, y0, x1, y1 = pil_cases.rrc_box(w, h, rng)
            interp = cv2.INTER_AREA if (x1 - x0) > 224 and (y1 - y0) > 224 else cv2.INTER_LINEAR
            img = cv2.resize(img[y0:y1, x0:x1], (224, 224), interpolation=interp)
            mask = cv2.resize(mask[y0:y1, x0:x1], (224, 224), interpolation=cv2.INTER_NEAREST)
            if rng.random() < 0.5:
                img, mask = cv2.flip(img, 1), cv2.flip(mask, 1)
            return finish(img), mask
        return run


def numpy_flip(env: Env):
    img = np.load(os.path.join(env.data.dir, "small64.npy"))
    return lambda: np.flip(img, 1).copy()


def ours_codec(env: Env, name: str):
    ob = env.ob
    if name == "decode_jpeg":
        nxt = cycle(env.data.jpegs())
        return lambda: ob.decode_image(nxt())
    if name == "decode_png":
        nxt = cycle(env.data.pngs())
        return lambda: ob.decode_image(nxt())
    nxt = cycle(env.arrays("500x375"))
    if name == "encode_jpeg":
        return lambda: ob.encode_image(nxt(), "jpeg", quality=90)
    return lambda: ob.encode_image(nxt(), "png", compression=6)


def cv_codec(env: Env, name: str):
    cv2 = env.cv2
    rgb_flag = getattr(cv2, "IMREAD_COLOR_RGB", None)
    if name.startswith("decode"):
        nxt = cycle(env.data.jpegs() if name == "decode_jpeg" else env.data.pngs())
        if rgb_flag is not None:
            return lambda: cv2.imdecode(np.frombuffer(nxt(), np.uint8), rgb_flag)
        return lambda: cv2.cvtColor(cv2.imdecode(np.frombuffer(nxt(), np.uint8), cv2.IMREAD_COLOR),
                                    cv2.COLOR_BGR2RGB)
    # Encoders take BGR: converted once here, so OpenCV pays no colour conversion.
    nxt = cycle([cv2.cvtColor(a, cv2.COLOR_RGB2BGR) for a in env.arrays("500x375")])
    if name == "encode_jpeg":
        return lambda: cv2.imencode(".jpg", nxt(), [cv2.IMWRITE_JPEG_QUALITY, 90])[1]
    return lambda: cv2.imencode(".png", nxt(), [cv2.IMWRITE_PNG_COMPRESSION, 6])[1]


def tv_codec(env: Env, name: str):
    torch, tvio = env.torch, env.torchvision.io
    if name.startswith("decode"):
        data = env.data.jpegs() if name == "decode_jpeg" else env.data.pngs()
        nxt = cycle([torch.frombuffer(bytearray(b), dtype=torch.uint8) for b in data])
        return lambda: tvio.decode_image(nxt())
    nxt = cycle(env.tensors("500x375"))
    if name == "encode_jpeg":
        return lambda: tvio.encode_jpeg(nxt(), quality=90)
    return lambda: tvio.encode_png(nxt(), compression_level=6)


# ----------------------------------------------------------------------------
# Cases

def build(env: Env, worker, kind: str, name: str, size: str, extra=None):
    """Returns ({lib: impl}, {lib: reason it is missing})."""
    makers = {
        "transform": {OURS: ours_transform, ALB: alb_transform, TV: tv_transform, CV: cv_transform},
        "e2e": {OURS: lambda e, n, s: ours_e2e(e, n), ALB: lambda e, n, s: alb_e2e(e, n),
                TV: lambda e, n, s: tv_e2e(e, n), CV: lambda e, n, s: cv_e2e(e, n)},
        "codec": {OURS: lambda e, n, s: ours_codec(e, n), CV: lambda e, n, s: cv_codec(e, n),
                  TV: lambda e, n, s: tv_codec(e, n)},
    }[kind]
    impls, missing = {}, {}
    for lib in LIBS:
        try:
            if lib == SIMD:
                if worker is None:
                    missing[lib] = "Pillow-SIMD not built"
                    continue
                impl = worker.setup(kind, name, size)
                if isinstance(impl, str):
                    missing[lib] = impl
                    continue
            elif lib == PIL:
                fn = pil_local(env, kind, name, size)
                impl = Local(fn) if fn is not None else None
            elif lib in makers:
                fn = makers[lib](env, name, size)
                impl = Local(fn) if fn is not None else None
            else:
                impl = None
            if impl is None:
                missing[lib] = "no such transform"
                continue
            if isinstance(impl, Local):
                impl.fn()  # fail here rather than while timing
            impls[lib] = impl
        except Exception as exc:
            missing[lib] = f"{type(exc).__name__}: {exc}"[:200]
    if extra:
        impls.update(extra)
    return impls, missing


def summarize(case: dict) -> None:
    libs = case["libs"]
    peers = {lib: v["per_second"] for lib, v in libs.items() if lib not in (OURS, "numpy")}
    if OURS in libs and peers:
        fastest = max(peers, key=peers.get)
        case["fastest_peer"] = fastest
        case["ratio"] = libs[OURS]["per_second"] / peers[fastest]
    else:
        case["fastest_peer"], case["ratio"] = None, None


def threads_case(env: Env, reps: int, target: float, quick: bool):
    """e2e (c): path sources from 1 and 2 threads, throughput of each library.

    A virtual machine's cores slow down and speed up with the host's other
    work, by more than the effect measured here, over seconds. So the two
    measurements are made in short, adjacent blocks (one thread, then two
    threads, the order alternating), many times; the scaling is the median of
    the blocks' ratios, and the pooled ratio (all calls over all time) is kept
    beside it. The host row is pure computation outside the GIL (SHA-256 of a
    256 KiB buffer): the scaling the machine itself allows at the time.
    """
    results = {}
    calls = 60 if quick else 240
    pairs = max(6, reps * 5)
    for lib, maker in ((OURS, ours_e2e), (ALB, alb_e2e), (TV, tv_e2e), (CV, cv_e2e)):
        try:
            fns = [maker(env, "e2e_c") for _ in range(2)]
            fns[0]()
            fns[1]()
        except Exception as exc:
            results[lib] = {"error": f"{type(exc).__name__}: {exc}"[:200]}
            continue
        results[lib] = {"t1": [], "t2": []}
    pool = concurrent.futures.ThreadPoolExecutor(2)
    makers = {OURS: ours_e2e, ALB: alb_e2e, TV: tv_e2e, CV: cv_e2e}
    fns = {lib: [makers[lib](env, "e2e_c") for _ in range(2)] for lib in results if "error" not in results[lib]}
    counts = {lib: calls for lib in fns}
    if OURS in fns:
        # Ours as a dataset would use it: one pipeline shared by the threads,
        # explicit keys (keyless calls on one pipeline take turns by design).
        ob = env.ob
        pipe = ob.Pipeline(E2E_SPECS, seed=0, mode="compiled",
                           targets=[ob.image(carrier="path", outputs=ob.outputs.tensor())])
        keys = itertools.count()

        def shared(paths):
            nxt = cycle(paths)
            return lambda: pipe(nxt(), key=next(keys))
        fns[OURS] = [shared(env.data.paths()), shared(env.data.paths()[::-1])]
    # The host's own scaling, with calls of about the same length as ours.
    block = bytes(range(256)) * 1024
    fns[HOST] = [lambda: hashlib.sha256(block).digest()] * 2
    results[HOST] = {"t1": [], "t2": []}
    counts[HOST] = calls * 6

    def loop(fn, n):
        for _ in range(n):
            fn()

    def one_thread(lib):
        n = counts[lib]
        start, cpu = time.perf_counter(), time.process_time()
        loop(fns[lib][0], n)
        wall = time.perf_counter() - start
        results[lib]["t1"].append(n / wall)
        results[lib].setdefault("busy1", []).append((time.process_time() - cpu) / wall)

    def two_threads(lib):
        n = counts[lib] // 2
        start, cpu = time.perf_counter(), time.process_time()
        futures = [pool.submit(loop, f, n) for f in fns[lib]]
        for f in futures:
            f.result()
        wall = time.perf_counter() - start
        results[lib]["t2"].append(n * 2 / wall)
        # CPU seconds per wall second: near 2 when both threads compute at
        # once (the GIL is released), near 1 when they take turns.
        results[lib].setdefault("busy2", []).append((time.process_time() - cpu) / wall)

    for lib in fns:  # warm-up: thread pool, caches, lazy imports
        loop(fns[lib][0], 8)
        two_threads(lib)
        del results[lib]["t2"][:], results[lib]["busy2"][:]
    for rep in range(pairs):
        for lib in fns:
            order = (one_thread, two_threads) if rep % 2 == 0 else (two_threads, one_thread)
            for measure in order:
                measure(lib)
    pool.shutdown()
    for lib, r in results.items():
        if "error" in r:
            continue
        r["one_thread"] = statistics.median(r["t1"])
        r["two_threads"] = statistics.median(r["t2"])
        r["block_ratios"] = [b / a for a, b in zip(r["t1"], r["t2"])]
        r["scaling"] = statistics.median(r["block_ratios"])
        # Equal calls per block, so the pooled throughput is the harmonic mean.
        r["scaling_pooled"] = statistics.harmonic_mean(r["t2"]) / statistics.harmonic_mean(r["t1"])
        r["cpu_per_wall_1"] = statistics.median(r["busy1"])
        r["cpu_per_wall_2"] = statistics.median(r["busy2"])
        r["calls_per_block"] = counts[lib]
    return results


def gil_probe(env: Env, seconds: float):
    """Whether a Python thread can run while our native call runs.

    Thread B sleeps 0.5 ms again and again and records how late it wakes up
    (its wake-up must take the GIL). Thread A runs ours in a loop: once with
    path targets (the call releases the GIL), once with an array target of
    about the same duration (the call keeps the GIL, by design). When A keeps
    the GIL, B waits for the end of A's native call; when A releases it, B is
    only as late as the OS scheduler makes it. This does not need a free core,
    so it holds on a busy machine where the 2-thread throughput cannot show it.
    """
    ob = env.ob
    path_pipe = ob.Pipeline(E2E_SPECS, seed=0, mode="compiled",
                            targets=[ob.image(carrier="path", outputs=ob.outputs.tensor())])
    paths = cycle(env.data.paths())
    array_pipe = ob.Pipeline([ours_spec("Resize_224x224", "1920x1080")], seed=0, mode="compiled")
    arrays = cycle(env.arrays("1920x1080"))
    workloads = {"none": None, "path targets (GIL released)": lambda: path_pipe(paths()),
                 "array target (GIL held)": lambda: array_pipe(arrays())}
    out = {}
    for label, work in workloads.items():
        stop = threading.Event()
        durations = []

        def worker():
            while not stop.is_set():
                start = time.perf_counter()
                work()
                durations.append(time.perf_counter() - start)

        thread = threading.Thread(target=worker) if work else None
        if thread:
            thread.start()
        late = []
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            start = time.perf_counter()
            time.sleep(0.0005)
            late.append(time.perf_counter() - start - 0.0005)
        stop.set()
        if thread:
            thread.join()
        late.sort()
        out[label] = {"wakeups": len(late), "median_late_ms": 1e3 * late[len(late) // 2],
                      "p90_late_ms": 1e3 * late[int(len(late) * 0.9)],
                      "call_ms": 1e3 * statistics.median(durations) if durations else None}
    return out


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def cpu_flags() -> set:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def has_avx512_vbmi() -> bool:
    """Whether the 512-bit byte-permute kernels run on this CPU (AVX-512 F, BW and VBMI)."""
    return {"avx512f", "avx512bw", "avx512vbmi"} <= cpu_flags()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", default=os.environ.get("BENCH_QUICK") == "1",
                        help="few short repetitions (smoke run); also BENCH_QUICK=1")
    parser.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""),
                        help="run only the cases whose name contains this text")
    parser.add_argument("--reps", type=int, default=None)
    parser.add_argument("--out", default=HERE, help="directory for results.json and results.md")
    parser.add_argument("--pillow-simd", help="Python of the Pillow-SIMD environment",
                        default=os.path.join(os.environ.get("PILLOW_SIMD_VENV") or os.path.join(HERE, ".venv-pillow-simd"),
                                             "bin", "python"))
    args = parser.parse_args()
    if args.quick and os.path.abspath(args.out) == HERE:
        args.out = os.path.join(HERE, ".quick")  # never replace the full results with a smoke run
    os.makedirs(args.out, exist_ok=True)
    reps = args.reps or (2 if args.quick else 7)
    target = 0.03 if args.quick else 0.25

    data_dir = tempfile.mkdtemp(prefix="osterbrook-bench-")
    prepare_data(data_dir)
    env = Env(data_dir)
    worker = None
    simd_note = ""
    if os.path.exists(args.pillow_simd):
        try:
            worker = Worker(args.pillow_simd, data_dir)
            simd_note = worker.version
        except Exception as exc:
            simd_note = f"worker failed: {exc}"
    else:
        simd_note = "not built (see make bench output)"
    import PIL as pil_module

    env.cv2, env.torch  # single-thread settings before anything runs
    # `make bench` builds the package just before this; the one-minute load
    # average needs a minute or two to forget that build.
    settle_until = time.monotonic() + (0 if args.quick else 150)
    while os.getloadavg()[0] > 0.5 and time.monotonic() < settle_until:
        time.sleep(5)
    load_start = os.getloadavg()
    versions = {
        OURS: env.ob.__version__, ALB: env.A.__version__, "opencv": env.cv2.__version__,
        "torch": env.torch.__version__, TV: env.torchvision.__version__, PIL: pil_module.__version__,
        SIMD: simd_note, "numpy": np.__version__, "python": platform.python_version(),
    }
    print(f"CPU: {cpu_model()}  load average at start: {load_start[0]:.2f}")
    print("versions: " + ", ".join(f"{k} {v}" for k, v in versions.items()))

    cases = []
    plan = [("transform", t, "500x375") for t in TRANSFORMS]
    plan += [("transform", t, "1920x1080") for t in TRANSFORMS]
    plan += [("transform", "Resize_224x224", "1920x1080"), ("transform", "Resize_960x540", "1920x1080")]
    plan += [("e2e", n, "500x375") for n in ("e2e_a", "e2e_b", "e2e_c", "e2e_d")]
    plan += [("codec", n, "500x375") for n in ("decode_jpeg", "decode_png", "encode_jpeg", "encode_png")]
    for kind, name, size in plan:
        label = f"{name} {size}" if kind == "transform" else name
        if args.only and args.only not in label:
            continue
        extra = {"numpy": Local(numpy_flip(env))} if name == "e2e_d" else None
        impls, missing = build(env, worker, kind, name, size, extra)
        if OURS not in impls:
            print(f"{label}: ours failed: {missing.get(OURS)}")
        stats = measure(impls, reps, target)
        case = {"kind": kind, "name": name, "size": size, "label": label, "libs": stats, "missing": missing}
        if name.startswith("encode"):
            # Compressed sizes, to show that the encoders do comparable work.
            sizes = {}
            for lib, impl in impls.items():
                if isinstance(impl, Local):
                    outs = [impl.fn() for _ in range(len(PHOTOS))]
                    sizes[lib] = int(statistics.mean(len(o) if isinstance(o, bytes) else int(o.numel() if hasattr(o, "numel") else o.size) for o in outs))
            case["output_bytes"] = sizes
        summarize(case)
        cases.append(case)
        line = f"{label:28s}" + "".join(f" {lib} {v['per_second']:9.1f}/s" for lib, v in stats.items())
        if case["ratio"] is not None:
            line += f"  ratio {case['ratio']:.2f} vs {case['fastest_peer']}"
        print(line, flush=True)

    threads = None
    if not args.only or args.only in "e2e_c threads":
        threads = threads_case(env, max(2, reps // 2), target, args.quick)
        for lib, r in threads.items():
            if "error" in r:
                print(f"e2e_c threads {lib}: {r['error']}")
            else:
                print(f"e2e_c threads {lib:15s} 1 thread {r['one_thread']:8.1f}/s  2 threads "
                      f"{r['two_threads']:8.1f}/s  scaling {r['scaling']:.2f} (pooled {r['scaling_pooled']:.2f})  "
                      f"cpu/wall {r['cpu_per_wall_1']:.2f} -> {r['cpu_per_wall_2']:.2f}")
    gil = None
    if threads is not None:
        gil = gil_probe(env, 2.0 if args.quick else 6.0)
        for label, r in gil.items():
            call = f", A's call {r['call_ms']:.2f} ms" if r["call_ms"] else ""
            print(f"GIL probe, thread A running {label}: B wakes up late by {r['median_late_ms']:.3f} ms "
                  f"(median), {r['p90_late_ms']:.3f} ms (p90){call}")
    if worker is not None:
        worker.close()

    load_end = os.getloadavg()
    existing = os.path.join(args.out, "results.json")
    if args.only == "threads" and threads is not None and os.path.exists(existing):
        # Rerun of the thread case alone (e.g. when the machine is idle): merged
        # into the results of the last full run.
        with open(existing) as f:
            result = json.load(f)
        result["threads_e2e_c"] = threads
        result["gil_probe"] = gil
        result["threads_measured"] = {
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "load_average_start": [round(x, 2) for x in load_start],
            "load_average_end": [round(x, 2) for x in load_end]}
        with open(existing, "w") as f:
            json.dump(result, f, indent=1)
        import report

        report.render(args.out)
        print(f"merged the thread case into {existing}")
        return 0
    result = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "cpu": cpu_model(), "avx2": "avx2" in cpu_flags(), "avx512_vbmi": has_avx512_vbmi(), "cores": os.cpu_count(),
        "load_average_start": [round(x, 2) for x in load_start], "load_average_end": [round(x, 2) for x in load_end],
        "quick": args.quick, "repetitions": reps, "batch_seconds": target, "versions": versions,
        "mode": "compiled", "cases": cases, "threads_e2e_c": threads, "gil_probe": gil, "notes": {f"{k[0]}/{k[1]}": v for k, v in NOTES.items()},
    }
    transform_ratios = [c["ratio"] for c in cases if c["kind"] == "transform" and c["size"] == "500x375"
                        and c["ratio"] is not None]
    all_ratios = [c["ratio"] for c in cases if c["kind"] == "transform" and c["ratio"] is not None]
    result["median_ratio_500x375"] = statistics.median(transform_ratios) if transform_ratios else None
    result["median_ratio_all_transform_cases"] = statistics.median(all_ratios) if all_ratios else None
    d = next((c for c in cases if c["name"] == "e2e_d"), None)
    if d and OURS in d["libs"] and "numpy" in d["libs"]:
        # our time per call / the time of np.flip(img, 1).copy()
        result["e2e_d_time_vs_numpy_flip"] = d["libs"]["numpy"]["per_second"] / d["libs"][OURS]["per_second"]
    import report

    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(result, f, indent=1)
    report.render(args.out)
    print(f"wrote {os.path.join(args.out, 'results.json')} and results.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
