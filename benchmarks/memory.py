"""Resident memory of long end-to-end runs, one fresh process per case and library.

    benchmarks/.venv-peers/bin/python benchmarks/memory.py [--quick] [--calls N]

Prints RSS at the start (libraries and data loaded), after the warm-up calls and
at the end, plus the peak (VmHWM). A flat line from warm-up to end means the
workspace pool reuses its buffers and nothing leaks. Writes
benchmarks/memory.json and re-renders benchmarks/results.md when results.json
exists.
"""
from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import concurrent.futures  # noqa: E402
import json  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

CASES = ["e2e_a", "e2e_b", "e2e_c", "e2e_c2", "e2e_d"]
LIBS = ["osterbrook", "albumentations", "torchvision", "pillow", "opencv"]


def status_mib(field: str) -> float:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def child(case: str, lib: str, calls: int, warmup: int, data_dir: str) -> None:
    import bench
    import pil_cases

    env = bench.Env(data_dir)
    base = "e2e_c" if case == "e2e_c2" else case
    makers = {"osterbrook": bench.ours_e2e, "albumentations": bench.alb_e2e, "torchvision": bench.tv_e2e,
              "opencv": bench.cv_e2e, "pillow": lambda e, n: pil_cases.e2e_case(n, e.data)}
    fns = [makers[lib](env, base) for _ in range(2 if case == "e2e_c2" else 1)]
    for fn in fns:
        fn()
    start = status_mib("VmRSS")

    def loop(fn, n):
        for _ in range(n):
            fn()

    def run(n):
        if len(fns) == 1:
            loop(fns[0], n)
        else:  # two threads, as in the scaling case
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                for f in [pool.submit(loop, fn, n // 2) for fn in fns]:
                    f.result()

    run(warmup)
    warm = status_mib("VmRSS")
    checkpoints = []
    done = warmup
    step = max(1, (calls - warmup) // 4)
    while done < calls:
        n = min(step, calls - done)
        run(n)
        done += n
        checkpoints.append([done, round(status_mib("VmRSS"), 1)])
    end = status_mib("VmRSS")
    print(json.dumps({"case": case, "lib": lib, "start": start, "warm": warm, "end": end,
                      "peak": status_mib("VmHWM"), "checkpoints": checkpoints}))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", default=os.environ.get("BENCH_QUICK") == "1")
    parser.add_argument("--calls", type=int, default=None)
    parser.add_argument("--peer-calls", type=int, default=None,
                        help="calls for the peers (default: the same as ours)")
    parser.add_argument("--out", default=HERE)
    parser.add_argument("--child", nargs=5, metavar=("CASE", "LIB", "CALLS", "WARMUP", "DATA"))
    args = parser.parse_args()
    if args.quick and os.path.abspath(args.out) == HERE:
        args.out = os.path.join(HERE, ".quick")  # never replace the full results with a smoke run
    os.makedirs(args.out, exist_ok=True)
    if args.child:
        case, lib, calls, warmup, data = args.child
        child(case, lib, int(calls), int(warmup), data)
        return 0

    import bench

    calls = args.calls or (1000 if args.quick else 10000)
    peer_calls = args.peer_calls or (calls if args.quick else 3000)
    warmup = min(500, calls // 10)
    data_dir = tempfile.mkdtemp(prefix="osterbrook-mem-")
    bench.prepare_data(data_dir)
    runs = []
    print(f"{'case':8s} {'library':15s} {'calls':>6s} {'start':>8s} {'warm-up':>8s} {'end':>8s} {'peak':>8s}  MiB")
    for case in CASES:
        for lib in LIBS:
            if case == "e2e_c2" and lib != "osterbrook":
                continue
            if case == "e2e_d" and lib not in ("osterbrook", "albumentations", "torchvision"):
                continue
            n = calls if lib == "osterbrook" else peer_calls
            proc = subprocess.run([sys.executable, __file__, "--child", case, lib, str(n), str(warmup), data_dir],
                                  capture_output=True, text=True)
            if proc.returncode != 0:
                runs.append({"case": case, "lib": lib, "error": proc.stderr.strip().splitlines()[-1][:120]
                             if proc.stderr.strip() else f"exit {proc.returncode}"})
                print(f"{case:8s} {lib:15s} failed: {runs[-1]['error']}")
                continue
            r = json.loads(proc.stdout.strip().splitlines()[-1])
            r["calls"] = n
            runs.append(r)
            print(f"{case:8s} {lib:15s} {n:6d} {r['start']:8.1f} {r['warm']:8.1f} {r['end']:8.1f} {r['peak']:8.1f}"
                  f"  checkpoints {r['checkpoints']}", flush=True)
    result = {"calls": calls, "peer_calls": peer_calls, "warmup": warmup, "runs": runs}
    with open(os.path.join(args.out, "memory.json"), "w") as f:
        json.dump(result, f, indent=1)
    if os.path.exists(os.path.join(args.out, "results.json")):
        import report

        report.render(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
