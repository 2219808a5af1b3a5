"""Pipeline write outputs under failures of the file system.

Whatever goes wrong, the destination holds either its old content or the whole
new file, no ".osterbrook-" sibling is left behind after an error, and the
error names the destination.
"""
import contextlib
import os
import resource
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import uuid

import numpy as np
import pytest

import osterbrook

OLD = b"old content of the destination"


def make_image(h=48, w=40, seed=0):
    return np.random.default_rng(seed).integers(0, 256, size=(h, w, 3), dtype=np.uint8)


def write_pipeline(carrier="array"):
    return osterbrook.Pipeline([{"type": "Invert"}], seed=1, targets=[
        osterbrook.image(carrier=carrier, outputs=osterbrook.outputs.write("png")),
    ])


def siblings(directory):
    return sorted(name for name in os.listdir(directory) if ".osterbrook-" in name)


def expect_write_failure(call, destination):
    with pytest.raises(OSError) as caught:
        call()
    assert str(caught.value).startswith(f"failed to write destination '{destination}': ")
    return str(caught.value)


@contextlib.contextmanager
def read_only_directory(path):
    """A directory in which no file can be created, also for root."""
    if os.geteuid() != 0:
        os.chmod(path, 0o555)
        try:
            yield
        finally:
            os.chmod(path, 0o755)
        return
    # Root ignores permission bits; the immutable attribute stops it too.
    done = subprocess.run(["chattr", "+i", str(path)], capture_output=True)
    if done.returncode != 0:
        pytest.skip(f"cannot make a directory read-only as root here: {done.stderr.decode().strip()}")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", str(path)], check=True)


def test_read_only_directory_keeps_the_old_file(tmp_path):
    destination = tmp_path / "out.png"
    destination.write_bytes(OLD)
    pipe = write_pipeline()
    with read_only_directory(tmp_path):
        message = expect_write_failure(lambda: pipe(osterbrook.Bind(make_image(), write=destination), key=0),
                                       destination)
        assert "os error" in message
    assert destination.read_bytes() == OLD
    assert siblings(tmp_path) == []


def test_directory_vanishing_after_the_checks(tmp_path):
    # The source is a named pipe: the call blocks reading it after every
    # destination check has passed, and the directory goes away meanwhile.
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    destination = out_dir / "x.png"
    source = tmp_path / "source.fifo"
    os.mkfifo(source)
    encoded = osterbrook.encode_image(make_image(), "png")
    pipe = write_pipeline(carrier="path")
    outcome = {}

    def call():
        try:
            pipe(osterbrook.Bind(str(source), write=destination), key=0)
        except OSError as error:
            outcome["error"] = str(error)

    worker = threading.Thread(target=call)
    worker.start()
    with open(source, "wb") as feed:  # opens once the call has started reading
        out_dir.rmdir()
        feed.write(encoded)
    worker.join()
    assert outcome["error"].startswith(f"failed to write destination '{destination}': ")
    assert "No such file or directory" in outcome["error"]
    assert sorted(os.listdir(tmp_path)) == ["source.fifo"]


def test_failed_second_target_keeps_the_first_written_file(tmp_path):
    # Files are written in delivery order: an earlier complete file stays, the
    # failing destination keeps its old content.
    good = tmp_path / "good.png"
    locked_dir = tmp_path / "locked"
    locked_dir.mkdir()
    bad = locked_dir / "bad.png"
    bad.write_bytes(OLD)
    pipe = osterbrook.Pipeline([], seed=1, targets=[
        osterbrook.image(outputs=osterbrook.outputs.write("png")),
        osterbrook.image(outputs=osterbrook.outputs.write("png")),
    ])
    image = make_image()
    with read_only_directory(locked_dir):
        expect_write_failure(lambda: pipe(osterbrook.Bind(image, write=good), osterbrook.Bind(image, write=bad), key=0),
                             bad)
    assert good.read_bytes() == osterbrook.encode_image(image, "png")
    assert bad.read_bytes() == OLD
    assert siblings(tmp_path) == [] and siblings(locked_dir) == []


# The child writes a large file under a small RLIMIT_FSIZE; with SIGXFSZ
# ignored, write() fails with EFBIG instead of killing the process.
FSIZE_CHILD = textwrap.dedent("""
    import os, resource, signal, sys
    import numpy as np
    import osterbrook
    directory = sys.argv[1]
    destination = os.path.join(directory, "big.png")
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))
    pipe = osterbrook.Pipeline([], seed=1, targets=[osterbrook.image(outputs=osterbrook.outputs.write("png", compression=0))])
    image = np.random.default_rng(0).integers(0, 256, size=(200, 200, 3), dtype=np.uint8)
    try:
        pipe(osterbrook.Bind(image, write=destination), key=0)
    except OSError as error:
        print(error)
        sys.exit(0)
    print("no error")
    sys.exit(1)
""")


def test_file_size_limit_fails_cleanly(tmp_path):
    destination = tmp_path / "big.png"
    destination.write_bytes(OLD)
    done = subprocess.run([sys.executable, "-c", FSIZE_CHILD, str(tmp_path)], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    message = done.stdout.strip()
    assert message.startswith(f"failed to write destination '{destination}': "), message
    assert "File too large" in message
    assert destination.read_bytes() == OLD
    assert siblings(tmp_path) == []


@pytest.fixture
def small_tmpfs(tmp_path):
    """A 256 KiB tmpfs, when this process may mount one."""
    mount_point = tmp_path / "small"
    mount_point.mkdir()
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(mount_point)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", str(mount_point)], check=True)


def test_full_file_system_fails_cleanly(small_tmpfs):
    destination = small_tmpfs / "out.png"
    destination.write_bytes(OLD)
    filler = small_tmpfs / "filler"
    with open(filler, "wb") as f:  # leaves a few pages free
        f.write(b"\0" * (200 * 1024))
    pipe = osterbrook.Pipeline([], seed=1, targets=[
        osterbrook.image(outputs=osterbrook.outputs.write("png", compression=0)),
    ])
    image = make_image(200, 200)
    message = expect_write_failure(lambda: pipe(osterbrook.Bind(image, write=destination), key=0), destination)
    assert "No space left on device" in message
    assert destination.read_bytes() == OLD
    assert siblings(small_tmpfs) == []
    # Once there is room again the same call succeeds.
    filler.unlink()
    pipe(osterbrook.Bind(image, write=destination), key=0)
    assert destination.read_bytes() == osterbrook.encode_image(image, "png", compression=0)


# Writes two alternating large files to one destination for ever; the parent
# kills it at arbitrary moments.
REWRITER_CHILD = textwrap.dedent("""
    import sys
    import numpy as np
    import osterbrook
    destination = sys.argv[1]
    pipe = osterbrook.Pipeline([], seed=1, targets=[osterbrook.image(outputs=osterbrook.outputs.write("png", compression=0))])
    images = [np.full((400, 400, 3), value, np.uint8) for value in (10, 200)]
    print("ready", flush=True)
    k = 0
    while True:
        pipe(osterbrook.Bind(images[k % 2], write=destination), key=0)
        k += 1
""")


@pytest.mark.parametrize("kill_signal", [signal.SIGKILL, signal.SIGTERM, signal.SIGINT])
def test_interrupted_writer_never_leaves_a_partial_destination(tmp_path, kill_signal):
    destination = tmp_path / "out.png"
    destination.write_bytes(OLD)
    allowed = {OLD} | {osterbrook.encode_image(np.full((400, 400, 3), v, np.uint8), "png", compression=0)
                       for v in (10, 200)}
    rng = np.random.default_rng(5)
    for _ in range(6):
        child = subprocess.Popen([sys.executable, "-c", REWRITER_CHILD, str(destination)], stdout=subprocess.PIPE,
                                 cwd=tmp_path)
        assert child.stdout.readline().strip() == b"ready"
        threading.Event().wait(float(rng.uniform(0.0, 0.15)))
        child.send_signal(kill_signal)
        child.wait(timeout=60)
        child.stdout.close()
        assert destination.read_bytes() in allowed
        if kill_signal == signal.SIGINT:
            # KeyboardInterrupt is raised once the native call returns: the
            # write in progress completes and leaves nothing behind.
            assert siblings(tmp_path) == []
        # A killed process cannot clean up its temporary file; any it left is
        # complete or partial but never under the destination's name.
        for name in siblings(tmp_path):
            assert name.startswith(".out.png.osterbrook-")
            os.unlink(tmp_path / name)


# Writes one file through a pipeline, under strace.
SYNC_CHILD = textwrap.dedent("""
    import sys
    import numpy as np
    import osterbrook
    pipe = osterbrook.Pipeline([], seed=1, targets=[osterbrook.image(outputs=osterbrook.outputs.write("png"))])
    pipe(osterbrook.Bind(np.zeros((4, 4, 3), np.uint8), write=sys.argv[1]), key=0)
""")


def test_rename_is_followed_by_a_flush_of_the_directory(tmp_path):
    # The data is flushed before the rename; the directory entry the rename
    # creates is made durable by flushing the parent directory after it.
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    log = tmp_path / "trace"
    done = subprocess.run(["strace", "-f", "-o", str(log), "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
                           sys.executable, "-c", SYNC_CHILD, str(out_dir / "x.png")],
                          capture_output=True, text=True, cwd=tmp_path, timeout=120)
    if done.returncode != 0 and "PTRACE" in done.stderr.upper():
        pytest.skip(f"strace cannot trace here: {done.stderr.strip()[:200]}")
    assert done.returncode == 0, done.stderr
    lines = [line.split(None, 1)[1] for line in log.read_text().splitlines() if " " in line]
    rename = next(i for i, line in enumerate(lines) if line.startswith("rename") and str(out_dir / "x.png") in line)
    temporary_fd = next(line.rsplit("= ", 1)[1] for line in lines[:rename]
                        if line.startswith("openat(") and ".x.png.osterbrook-" in line)
    assert any(line.startswith(f"fsync({temporary_fd})") for line in lines[:rename])
    directory_open = next(i for i, line in enumerate(lines) if i > rename and line.startswith("openat(")
                          and f'"{out_dir}/"' in line and "O_DIRECTORY" in line)
    directory_fd = lines[directory_open].rsplit("= ", 1)[1]
    assert any(line.startswith(f"fsync({directory_fd})") for line in lines[directory_open:])
