"""Times Pillow (or Pillow-SIMD, whichever provides PIL) and OpenCV on the image
written by resize_bench, and compares their outputs with the resizer's.

Run resize_bench first (it writes bench_*.raw into a directory), then:
    python benchmarks/resize_peers.py /tmp
"""
import sys
import time

import numpy as np

DIR = sys.argv[1] if len(sys.argv) > 1 else "/tmp"
CASES = [("224_aa", (224, 224), True), ("960_aa", (960, 540), True), ("224_plain", (224, 224), False),
         ("960_plain", (960, 540), False), ("up_aa", (3840, 2160), True)]


def best(fn, reps=30):
    fastest, result = float("inf"), None
    for _ in range(reps):
        start = time.process_time()
        result = fn()
        fastest = min(fastest, time.process_time() - start)
    return fastest * 1e3, result


def main():
    src = np.fromfile(f"{DIR}/bench_src.raw", dtype=np.uint8).reshape(1080, 1920, 3)
    try:
        import cv2
        cv2.setNumThreads(1)
    except ImportError:
        cv2 = None
    try:
        from PIL import Image
        img = Image.fromarray(src)
    except ImportError:
        Image = None
    for name, (w, h), antialias in CASES:
        ours = np.fromfile(f"{DIR}/bench_{name}.raw", dtype=np.uint8).reshape(h, w, 3)
        line = f"{name:10s}"
        if Image is not None and antialias:
            ms, out = best(lambda: img.resize((w, h), Image.BILINEAR))
            diff = np.abs(np.asarray(out).astype(int) - ours)
            line += f"  PIL {ms:7.3f} ms (max diff {diff.max()})"
        if cv2 is not None:
            flag = cv2.INTER_AREA if antialias else cv2.INTER_LINEAR
            ms, out = best(lambda: cv2.resize(src, (w, h), interpolation=flag))
            line += f"  cv2 {'area' if antialias else 'linear'} {ms:7.3f} ms"
        print(line)


if __name__ == "__main__":
    main()
