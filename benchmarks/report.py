"""Renders benchmarks/results.md from results.json (bench.py) and memory.json
(memory.py). ``python benchmarks/report.py [DIR]`` rewrites DIR/results.md."""
from __future__ import annotations

import json
import os
import sys

LIBS = ["osterbrook", "albumentations", "torchvision", "pillow", "pillow-simd", "opencv", "numpy"]
E2E_TITLES = {
    "e2e_a": "(a) JPEG bytes → decode → RandomResizedCrop 224 → HorizontalFlip → Normalize → CHW float",
    "e2e_b": "(b) as (a) with a PNG-encoded label mask",
    "e2e_c": "(c) as (a) from a file path",
    "e2e_d": "(d) 64x64 image, one HorizontalFlip (p=1); numpy = np.flip(img, 1).copy()",
}


def vbmi_note(result) -> str:
    # Runs before this field was recorded say nothing about it.
    if "avx512_vbmi" not in result:
        return ""
    return (", AVX-512 VBMI: yes (the 512-bit kernels ran)" if result["avx512_vbmi"]
            else ", AVX-512 VBMI: no (AVX2 kernels)")


def fmt(v):
    if v is None:
        return "—"
    if v >= 100:
        return f"{v:,.0f}"
    return f"{v:.1f}"


def table(cases, with_ratio=True):
    libs = [lib for lib in LIBS if any(lib in c["libs"] for c in cases)]
    head = "| case | " + " | ".join(libs) + (" | ratio | fastest peer |" if with_ratio else " |")
    sep = "|---|" + "---:|" * len(libs) + ("---:|---|" if with_ratio else "")
    rows = [head, sep]
    for c in cases:
        cells = [fmt(c["libs"][lib]["per_second"]) if lib in c["libs"] else "—" for lib in libs]
        row = f"| {c['label']} | " + " | ".join(cells)
        if with_ratio:
            ratio = c.get("ratio")
            row += f" | {ratio:.2f}x | {c.get('fastest_peer') or '—'} |" if ratio is not None else " | — | — |"
        else:
            row += " |"
        rows.append(row)
    return "\n".join(rows)


def targets(result):
    """The performance goals, each with its measured figure and whether it is met."""
    cases = {c["label"]: c for c in result["cases"]}
    lines = []

    def mark(ok):
        return "met" if ok else "**not met**"

    per = [c for c in result["cases"] if c["kind"] == "transform" and c["size"] == "500x375" and c["ratio"] is not None]
    if per:
        slow = [c for c in per if c["ratio"] < 1]
        lines.append(f"Goal: every transform at least as fast as the fastest peer (500x375): "
                     f"{len(per) - len(slow)}/{len(per)} — {mark(not slow)}")
    med = result.get("median_ratio_500x375")
    if med is not None:
        lines.append(f"Goal: median ratio ≥ 2x on 500x375 RGB: {med:.2f}x — {mark(med >= 2)}")
    a = cases.get("e2e_a")
    if a and a.get("ratio") is not None:
        lines.append(f"Goal: end-to-end (a) ≥ 1.3x the fastest peer: {a['ratio']:.2f}x vs {a['fastest_peer']} — "
                     f"{mark(a['ratio'] >= 1.3)}")
    threads = (result.get("threads_e2e_c") or {}).get("osterbrook")
    host = (result.get("threads_e2e_c") or {}).get("host (SHA-256, no imaging)") or {}
    if threads and "scaling" in threads:
        context = []
        if "scaling_pooled" in threads:
            context.append(f"pooled {threads['scaling_pooled']:.2f}x")
        if "scaling" in host:
            context.append(f"the machine's own 2-core scaling then {host['scaling']:.2f}x")
        lines.append(f"Goal: (c) 2 threads ≥ 1.8x one thread: {threads['scaling']:.2f}x"
                     + (f" ({', '.join(context)})" if context else "") + " — "
                     f"{mark(threads['scaling'] >= 1.8)}"
                     + (" (measured on a busy machine, see the thread table)" if threads.get("cpu_per_wall_2", 2) < 1.5
                        else ""))
    gil = result.get("gil_probe") or {}
    if len(gil) == 3:
        none, path, held = (gil[k]["median_late_ms"] for k in gil)
        lines.append(f"GIL probe: a Python thread wakes {path:.2f} ms late (median) while path-target calls run "
                     f"beside it, {none:.2f} ms with nothing beside it and {held:.2f} ms beside array-target "
                     f"calls that hold the GIL — "
                     + ("the GIL is released during path calls" if path < 0.5 * held else "inconclusive"))
    if result.get("e2e_d_time_vs_numpy_flip") is not None:
        t = result["e2e_d_time_vs_numpy_flip"]
        lines.append(f"Goal: (d) 64x64 flip within 2x the time of np.flip(img, 1).copy(): {t:.2f}x the time — "
                     f"{mark(t <= 2)}")
    for label in ("Resize_224x224 1920x1080", "Resize_960x540 1920x1080"):
        c = cases.get(label)
        if c and "pillow-simd" in c["libs"] and "osterbrook" in c["libs"]:
            r = c["libs"]["osterbrook"]["per_second"] / c["libs"]["pillow-simd"]["per_second"]
            lines.append(f"Goal: resizer ≥ Pillow-SIMD AVX2 on 1920x1080 → {label.split('_')[1].split()[0]} "
                         f"(antialiased bilinear): {r:.2f}x — {mark(r >= 1)}")
    return lines


def markdown(result, memory=None):
    out = []
    quick = " (quick mode: short smoke run, not representative)" if result.get("quick") else ""
    out.append(f"# Osterbrook benchmark results{quick}\n")
    out.append(f"- Date: {result['date']}")
    out.append(f"- CPU: {result['cpu']} ({result['cores']} cores, AVX2: {'yes' if result['avx2'] else 'no'}"
               f"{vbmi_note(result)})")
    la, le = result["load_average_start"], result["load_average_end"]
    # The run itself keeps about one core busy, so only the load it found at
    # its start tells whether something else was running.
    busy = la[0] > 0.5
    out.append(f"- Load average (1/5/15 min) at start {la}, at end {le} (the end includes the run's own threads)"
               + (": **the machine was not idle** (other work was running), figures are noisy"
                  if busy else ""))
    out.append("- Versions: " + ", ".join(f"{k} {v}" for k, v in result["versions"].items()))
    out.append(f"- Single thread everywhere (cv2.setNumThreads(1), torch.set_num_threads(1), OMP/MKL/OpenBLAS 1), "
               f"libraries interleaved and rotated per repetition, {result['repetitions']} repetitions of "
               f"~{result['batch_seconds']} s batches; figures are the median images per CPU second of the "
               f"process (the calls run on one thread, so this is per core, and other processes taking the CPU "
               f"do not count against a library; wall-clock rates are in results.json). "
               f"Osterbrook runs its pipelines in `\"{result['mode']}\"` mode with NumPy arrays in and out; "
               f"torchvision gets uint8 CHW tensors and Pillow PIL images, so they pay no conversions.")
    out.append("- ratio = osterbrook / fastest peer (numpy excluded); > 1 means we are faster.")
    out.append("- Images: scikit-image's bundled photographs chelsea, coffee, astronaut and rocket, resized to "
               "500x375 (INTER_AREA) and upscaled to 1920x1080 (bicubic); each call takes the next photo.\n")

    ratios = [c["ratio"] for c in result["cases"] if c["kind"] == "transform" and c["size"] == "500x375"
              and c["ratio"] is not None]
    summary = []
    if result.get("median_ratio_500x375") is not None:
        behind = sorted((c for c in result["cases"] if c["kind"] == "transform" and c["ratio"] is not None
                         and c["ratio"] < 1), key=lambda c: c["ratio"])
        summary.append(f"**Median ratio, 22 transforms at 500x375 RGB: {result['median_ratio_500x375']:.2f}x** "
                       f"({sum(r >= 1 for r in ratios)} of {len(ratios)} at least as fast as the fastest peer); "
                       f"over all transform cases: {result['median_ratio_all_transform_cases']:.2f}x.")
        if behind:
            summary.append("Behind the fastest peer: " + ", ".join(
                f"{c['label']} {c['ratio']:.2f}x ({c['fastest_peer']})" for c in behind) + ".")
    e2e = {c["name"]: c for c in result["cases"] if c["kind"] == "e2e"}
    if "e2e_a" in e2e and e2e["e2e_a"]["ratio"] is not None:
        summary.append(f"End-to-end (a): {e2e['e2e_a']['ratio']:.2f}x the fastest peer ({e2e['e2e_a']['fastest_peer']}).")
    if result.get("e2e_d_time_vs_numpy_flip") is not None:
        summary.append(f"(d) per-call time of a 64x64 flip: {result['e2e_d_time_vs_numpy_flip']:.2f}x the time "
                       f"of `np.flip(img, 1).copy()`.")
    threads = result.get("threads_e2e_c") or {}
    if "osterbrook" in threads and "scaling" in threads["osterbrook"]:
        summary.append(f"(c) path sources on 2 threads: {threads['osterbrook']['scaling']:.2f}x our 1-thread "
                       f"throughput.")
    out.append("## Summary\n")
    out.extend(f"- {s}" for s in targets(result))
    out.extend(f"- {s}" for s in summary)
    out.append("")

    groups = [
        ("Per-transform, 500x375 RGB (images/s)", lambda c: c["kind"] == "transform" and c["size"] == "500x375"),
        ("Per-transform, 1920x1080 RGB (images/s)", lambda c: c["kind"] == "transform" and c["size"] == "1920x1080"
         and not c["name"].startswith("Resize_")),
        ("Resizer: antialiased bilinear downscale of 1920x1080 (images/s)",
         lambda c: c["name"].startswith("Resize_")),
        ("End-to-end (calls/s)", lambda c: c["kind"] == "e2e"),
        ("Codecs, 500x375 photos (images/s)", lambda c: c["kind"] == "codec"),
    ]
    for title, pred in groups:
        cases = [c for c in result["cases"] if pred(c)]
        if not cases:
            continue
        out.append(f"## {title}\n")
        out.append(table(cases))
        out.append("")
        if title.startswith("Codecs"):
            out.append("- Decoders return RGB (OpenCV with IMREAD_COLOR_RGB where it has it; Pillow `Image.open` + "
                       "`load()`, no NumPy conversion); encoders: JPEG quality 90, PNG compression level 6 "
                       "(OpenCV gets BGR arrays prepared beforehand).")
            for c in cases:
                if c.get("output_bytes"):
                    out.append(f"- {c['label']} mean output size: " + ", ".join(
                        f"{lib} {size:,} B" for lib, size in c["output_bytes"].items()))
            out.append("")
        if title.startswith("End-to-end"):
            out.extend(f"- {E2E_TITLES[c['name']]}" for c in cases if c["name"] in E2E_TITLES)
            out.append("- Peers: albumentations = cv2.imdecode + A.Compose(..., ToTensorV2); torchvision = "
                       "torchvision.io.decode_jpeg/decode_png + v2.Compose; pillow/pillow-simd = Image.open + "
                       "resize(box=...) + NumPy normalize; opencv = cv2.imdecode + slice + cv2.resize + NumPy.")
            out.append("")
    if threads:
        out.append("## (c) Path sources from 1 and 2 threads (calls/s)\n")
        measured = result.get("threads_measured")
        if measured:
            out.append(f"Measured separately on {measured['date']}, load average at start "
                       f"{measured['load_average_start']}, at end {measured['load_average_end']}.\n")
        out.append("CPU/wall is the process's CPU seconds per elapsed second: close to 2 when both threads "
                   "compute at once (the GIL is released), close to 1 when they take turns. On a busy machine "
                   "the 2-thread throughput is limited by the cores the other processes leave free.\n")
        if any("scaling_pooled" in r for r in threads.values()):
            out.append("One and two threads are measured in short adjacent blocks, alternating, many times: the "
                       "scaling is the median of the blocks' ratios, the pooled ratio is all calls over all time. "
                       "The host row is SHA-256 of a 256 KiB buffer from 1 and 2 threads (pure computation, GIL "
                       "released): the scaling this machine's two cores allowed during the run.\n")
        out.append("| library | 1 thread | 2 threads | 2 threads / 1 thread | pooled | CPU/wall 1 thread | "
                   "CPU/wall 2 threads |")
        out.append("|---|---:|---:|---:|---:|---:|---:|")
        for lib, r in threads.items():
            if "error" in r:
                out.append(f"| {lib} | — | — | {r['error']} | | | |")
            else:
                pooled = f"{r['scaling_pooled']:.2f}x" if "scaling_pooled" in r else ""
                out.append(f"| {lib} | {fmt(r['one_thread'])} | {fmt(r['two_threads'])} | {r['scaling']:.2f}x | "
                           f"{pooled} | {r.get('cpu_per_wall_1', 0):.2f} | {r.get('cpu_per_wall_2', 0):.2f} |")
        out.append("")
    gil = result.get("gil_probe")
    if gil:
        out.append("GIL probe: a Python thread B sleeps 0.5 ms in a loop and measures how late it wakes up (it "
                   "must take the GIL to continue) while thread A runs osterbrook calls. With path targets the "
                   "call releases the GIL; an array target keeps it, as a control of similar duration. This "
                   "does not depend on a free core.\n")
        out.append("| thread A runs | A's call (ms) | B late, median (ms) | B late, p90 (ms) |")
        out.append("|---|---:|---:|---:|")
        for label, g in gil.items():
            call = f"{g['call_ms']:.2f}" if g.get("call_ms") else "—"
            out.append(f"| {label} | {call} | {g['median_late_ms']:.3f} | {g['p90_late_ms']:.3f} |")
        out.append("")
    if memory:
        out.append("## Memory: resident set size over long runs (MiB)\n")
        out.append(f"Each run is a fresh process ({memory['calls']:,} calls for osterbrook, "
                   f"{memory['peer_calls']:,} for the peers); RSS is read from /proc/self/status at the start "
                   f"(after imports, data and one call), after {memory['warmup']} warm-up calls and at the end; "
                   f"peak is VmHWM. e2e_c2 is (c) from two threads. Processes that import PyTorch start near "
                   f"600 MiB (ours does, for its tensor outputs; e2e_d returns arrays and does not), so the growth "
                   f"columns are the ones to read.\n")
        out.append("| case | library | calls | start | after warm-up | end | end − warm-up | peak |")
        out.append("|---|---|---:|---:|---:|---:|---:|---:|")
        for r in memory["runs"]:
            if "error" in r:
                out.append(f"| {r['case']} | {r['lib']} | — | — | — | — | — | {r['error']} |")
                continue
            out.append(f"| {r['case']} | {r['lib']} | {r['calls']:,} | {r['start']:.1f} | {r['warm']:.1f} | {r['end']:.1f} | "
                       f"{r['end'] - r['warm']:+.1f} | {r['peak']:.1f} |")
        out.append("")
    missing = {}
    for c in result["cases"]:
        for lib, why in c.get("missing", {}).items():
            if why not in ("no such transform", "no Pillow version of this case"):
                missing.setdefault(f"{lib}: {why}", []).append(c["label"])
    notes = result.get("notes", {})
    if notes or missing:
        out.append("## Notes on the peers\n")
        for key, text in notes.items():
            out.append(f"- {key}: {text}")
        for why, labels in missing.items():
            out.append(f"- not run, {why} ({', '.join(labels[:6])}{'…' if len(labels) > 6 else ''})")
        out.append("- A dash means the library has no such operation.")
        out.append("")
    return "\n".join(out)


README_START = "<!-- benchmark summary: written by benchmarks/report.py --readme -->"
README_END = "<!-- end of benchmark summary -->"


def readme_summary(result) -> str:
    """The short form of results.md that the README quotes."""
    out = [README_START, ""]
    la = result["load_average_start"]
    out.append(f"Measured {result['date']} on {result['cpu']} ({result['cores']} cores"
               f"{', AVX2' if result['avx2'] else ''}{', AVX-512 VBMI' if result.get('avx512_vbmi') else ''}), "
               "one thread, images per CPU second"
               + (f"; the machine was busy (load average {la[0]:.1f}), so treat the figures as approximate"
                  if la[0] > 0.5 else "") + ". Full tables: `benchmarks/results.md`."
               + (f" The thread case (c) was rerun alone on {result['threads_measured']['date']}."
                  if result.get("threads_measured") else ""))
    out.append("")
    out.extend(f"- {line}" for line in targets(result))
    out.append("")
    per = [c for c in result["cases"] if c["kind"] == "transform" and c["size"] == "500x375"]
    e2e = [c for c in result["cases"] if c["kind"] in ("e2e", "codec") or c["name"].startswith("Resize_")]
    out.append("| case | osterbrook | fastest peer | ratio |")
    out.append("|---|---:|---|---:|")
    for c in per + e2e:
        if c.get("ratio") is None:
            continue
        peer = c["fastest_peer"]
        out.append(f"| {c['label']} | {fmt(c['libs']['osterbrook']['per_second'])} | {peer} "
                   f"{fmt(c['libs'][peer]['per_second'])} | {c['ratio']:.2f}x |")
    out.append("")
    out.append(README_END)
    return "\n".join(out)


def update_readme(result, path) -> None:
    with open(path) as f:
        text = f.read()
    start, end = text.find(README_START), text.find(README_END)
    if start < 0 or end < 0:
        print(f"{path} has no benchmark summary markers; not updated")
        return
    text = text[:start] + readme_summary(result) + text[end + len(README_END):]
    with open(path, "w") as f:
        f.write(text)


def render(directory: str) -> str:
    """Rewrites DIR/results.md from the JSON files there and returns it."""
    with open(os.path.join(directory, "results.json")) as f:
        result = json.load(f)
    memory = None
    mem_path = os.path.join(directory, "memory.json")
    if os.path.exists(mem_path):
        with open(mem_path) as f:
            memory = json.load(f)
    md = markdown(result, memory)
    with open(os.path.join(directory, "results.md"), "w") as f:
        f.write(md + "\n")
    return md


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    args = [a for a in sys.argv[1:] if a != "--readme"]
    directory = args[0] if args else here
    quick = os.environ.get("BENCH_QUICK") == "1"
    if quick and os.path.abspath(directory) == here:
        directory = os.path.join(here, ".quick")
    print(render(directory))
    if "--readme" in sys.argv:
        with open(os.path.join(directory, "results.json")) as f:
            result = json.load(f)
        if result.get("quick"):
            print("quick run: README.md left unchanged")
        else:
            update_readme(result, os.path.join(here, "..", "README.md"))
            print("README.md benchmark summary updated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
