"""Times OpenCV/NumPy implementations of the pixel operations on a 500 x 375 RGB
image (the building blocks albumentations uses for uint8 images; albumentations
and torchvision are timed too when installed)."""
import time

import cv2
import numpy as np

cv2.setNumThreads(1)  # the kernels it is compared with run on one thread
H, W = 375, 500
rng = np.random.default_rng(1)
img = rng.integers(0, 256, size=(H, W, 3), dtype=np.uint8)


def median_ms(fn, runs=41):
    fn()
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1e3)
    return sorted(times)[runs // 2]


def jitter_cv2(b=1.2, c=0.8, s=1.3, h=0.1):
    lut = np.clip(np.arange(256) * b, 0, 255).astype(np.uint8)
    out = cv2.LUT(img, lut)
    mean = cv2.cvtColor(out, cv2.COLOR_RGB2GRAY).mean()
    lut = np.clip(np.arange(256) * c + mean * (1 - c), 0, 255).astype(np.uint8)
    out = cv2.LUT(out, lut)
    gray = cv2.cvtColor(cv2.cvtColor(out, cv2.COLOR_RGB2GRAY), cv2.COLOR_GRAY2RGB)
    out = cv2.addWeighted(out, s, gray, 1 - s, 0)
    if h:
        hsv = cv2.cvtColor(out, cv2.COLOR_RGB2HSV)
        lut = ((np.arange(256) + h * 180) % 180).astype(np.uint8)
        hsv[..., 0] = cv2.LUT(hsv[..., 0], lut)
        out = cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)
    return out


sharpen_kernel = np.array([[0, -1, 0], [-1, 5, -1], [0, -1, 0]], np.float32)
mean = np.array([0.485, 0.456, 0.406], np.float32) * 255
std = np.array([0.229, 0.224, 0.225], np.float32) * 255
rotation = cv2.getRotationMatrix2D((W / 2, H / 2), 15, 1.0)
homography = np.array([[1.04, 0.03, -12.0], [-0.02, 1.05, -4.0], [0.00005, 0.00008, 1.0]])
cases = {
    "horizontal flip cv2": lambda: cv2.flip(img, 1),
    "invert cv2": lambda: cv2.bitwise_not(img),
    "pad constant to 512 cv2": lambda: cv2.copyMakeBorder(img, 68, 69, 6, 6, cv2.BORDER_CONSTANT, value=0),
    "pad reflect101 to 512 cv2": lambda: cv2.copyMakeBorder(img, 68, 69, 6, 6, cv2.BORDER_REFLECT_101),
    "rotate 15 bilinear constant cv2": lambda: cv2.warpAffine(img, rotation, (W, H), flags=cv2.INTER_LINEAR),
    "rotate 15 bilinear reflect101 cv2": lambda: cv2.warpAffine(img, rotation, (W, H), flags=cv2.INTER_LINEAR,
                                                                borderMode=cv2.BORDER_REFLECT_101),
    "perspective bilinear cv2": lambda: cv2.warpPerspective(img, homography, (W, H), flags=cv2.INTER_LINEAR),
    "perspective nearest cv2": lambda: cv2.warpPerspective(img, homography, (W, H), flags=cv2.INTER_NEAREST),
    "color jitter (b,c,s,h) cv2 LUT/HSV": lambda: jitter_cv2(),
    "color jitter (b,c,s) cv2": lambda: jitter_cv2(h=0),
    "gaussian blur 5 cv2": lambda: cv2.GaussianBlur(img, (5, 5), 1.0, borderType=cv2.BORDER_REFLECT_101),
    "gaussian blur 7 cv2": lambda: cv2.GaussianBlur(img, (7, 7), 1.5, borderType=cv2.BORDER_REFLECT_101),
    "sharpen cv2 filter2D + blend": lambda: cv2.addWeighted(cv2.filter2D(img, -1, sharpen_kernel), 0.5, img, 0.5, 0),
    "gaussian noise numpy": lambda: np.clip(img + rng.normal(0, 20, img.shape).astype(np.float32), 0, 255).astype(np.uint8),
    "normalize hwc numpy": lambda: (img.astype(np.float32) - mean) / std,
    "normalize chw numpy": lambda: np.ascontiguousarray(((img.astype(np.float32) - mean) / std).transpose(2, 0, 1)),
    "hwc to chw numpy": lambda: np.ascontiguousarray(img.transpose(2, 0, 1)),
}
try:
    import albumentations as A

    for name, t in {
        "A.ColorJitter": A.ColorJitter(0.2, 0.2, 0.2, 0.1, p=1),
        "A.GaussianBlur 5": A.GaussianBlur(blur_limit=(5, 5), p=1),
        "A.Sharpen": A.Sharpen(p=1),
        "A.GaussNoise": A.GaussNoise(p=1),
        "A.Normalize": A.Normalize(p=1),
    }.items():
        cases[name] = lambda t=t: t(image=img)["image"]
except ImportError:
    pass
print(f"{'peer operation':36s} {'ms':>8s}")
for name, fn in cases.items():
    print(f"{name:36s} {median_ms(fn):8.3f}")
