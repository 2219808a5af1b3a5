"""Runs Pillow cases on request, for timing a PIL that lives in another
environment (Pillow-SIMD). bench.py starts it with that environment's Python:

    python pil_worker.py DATA_DIR

and sends one JSON request per line: {"op": "setup", "kind", "name", "size"},
{"op": "run", "n": N} (answers the seconds N calls took) or {"op": "quit"}.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pil_cases  # noqa: E402


def main() -> None:
    data = pil_cases.Data(sys.argv[1])
    fn = None
    import PIL

    print(json.dumps({"version": PIL.__version__}), flush=True)
    for line in sys.stdin:
        req = json.loads(line)
        op = req["op"]
        if op == "quit":
            break
        try:
            if op == "setup":
                fn = pil_cases.make(req["kind"], req["name"], data, req.get("size", "500x375"))
                if fn is not None:
                    fn()
                answer = {"ok": fn is not None}
            elif op == "run":
                n = req["n"]
                start, cpu = time.perf_counter(), time.process_time()
                for _ in range(n):
                    fn()
                answer = {"seconds": time.perf_counter() - start, "cpu_seconds": time.process_time() - cpu}
            else:
                answer = {"error": f"unknown op {op}"}
        except Exception as exc:  # reported to the harness, which skips the case
            answer = {"ok": False, "error": f"{type(exc).__name__}: {exc}"}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
