"""Real-world image corpora fetched from Debian packages for the decoder tests.

Nothing is stored in the repository: the files are unpacked once into
build/corpora/ (ignored by git) and reused by later runs.

- PngSuite, with its deliberately broken x*.png files, and libspng's
  collection of crashers, from the libspng source package (apt-get source,
  through a private apt configuration that adds only a deb-src entry).
- The image test files of the Go source (golang-1.19-src, apt-get download):
  a PngSuite subset, broken PNGs, and JPEGs of every chroma subsampling,
  progressive, CMYK, Adobe RGB, gray and truncated.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tarfile
import tempfile
from pathlib import Path
from typing import Optional

ROOT = Path(__file__).resolve().parent.parent
CACHE = ROOT / "build" / "corpora"
DEBIAN_MIRROR = "http://deb.debian.org/debian"
GO_SOURCE_PACKAGES = ("golang-1.19-src",)


def _run(args, cwd, timeout=300) -> Optional[str]:
    """None on success, else the reason it failed."""
    try:
        done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    if done.returncode != 0:
        return (done.stderr or done.stdout).strip().splitlines()[-1:] or ["exit status %d" % done.returncode]
    return None


def _suite_name() -> str:
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("VERSION_CODENAME="):
                    return line.split("=", 1)[1].strip().strip('"') or "bookworm"
    except OSError:
        pass
    return "bookworm"


def fetch_libspng_source() -> tuple[Optional[Path], str]:
    """(folder holding tests/images and tests/crashers, reason when missing)."""
    target = CACHE / "libspng"
    if (target / "tests" / "images").is_dir():
        return target, ""
    if shutil.which("apt-get") is None:
        return None, "apt-get is not available"
    with tempfile.TemporaryDirectory() as work:
        lists = Path(work) / "lists"
        (lists / "partial").mkdir(parents=True)
        sources = Path(work) / "src.sources"
        sources.write_text(f"Types: deb-src\nURIs: {DEBIAN_MIRROR}\nSuites: {_suite_name()}\nComponents: main\n"
                           "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")
        options = ["-o", f"Dir::Etc::SourceList={sources}", "-o", "Dir::Etc::SourceParts=/nonexistent",
                   "-o", f"Dir::State::Lists={lists}", "-o", "APT::Sandbox::User=root"]
        reason = _run(["apt-get", *options, "update"], work)
        if reason is None:
            reason = _run(["apt-get", *options, "source", "--download-only", "libspng"], work)
        if reason is not None:
            return None, f"cannot fetch the libspng source package: {reason}"
        archives = sorted(Path(work).glob("libspng_*.orig.tar.*"))
        if not archives:
            return None, "the libspng source package has no original archive"
        staging = Path(work) / "unpacked"
        with tarfile.open(archives[0]) as archive:
            members = [m for m in archive.getmembers() if "/tests/" in m.name and m.isfile() and m.name.endswith(".png")]
            archive.extractall(staging, members=members)
        top = next(staging.iterdir())
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.rmtree(target, ignore_errors=True)
        shutil.move(str(top), target)
    return target, ""


def fetch_go_image_testdata() -> tuple[Optional[Path], str]:
    """(the Go source's src/image folder, reason when missing)."""
    target = CACHE / "go-image"
    if (target / "testdata").is_dir():
        return target, ""
    if shutil.which("apt-get") is None or shutil.which("dpkg-deb") is None:
        return None, "apt-get and dpkg-deb are not available"
    with tempfile.TemporaryDirectory() as work:
        reason = "no Go source package configured"
        for package in GO_SOURCE_PACKAGES:
            download = ["apt-get", "-o", "APT::Sandbox::User=root", "download", package]
            reason = _run(download, work)
            if reason is not None and os.geteuid() == 0:
                # A fresh machine may have no package lists yet.
                _run(["apt-get", "update", "-qq"], work)
                reason = _run(download, work)
            if reason is None:
                break
        if reason is not None:
            return None, f"cannot download the Go source package: {reason}"
        deb = next(Path(work).glob("*.deb"))
        extract = Path(work) / "root"
        extract.mkdir()
        unpack = subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -x -C '{extract}' --wildcards "
                                "'*/src/image/testdata/*' '*/src/image/png/testdata/*'",
                                shell=True, capture_output=True, text=True)
        if unpack.returncode != 0:
            return None, f"cannot unpack {deb.name}: {unpack.stderr.strip()}"
        image = next(extract.glob("usr/share/go-*/src/image"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.rmtree(target, ignore_errors=True)
        shutil.move(str(image), target)
    return target, ""


if __name__ == "__main__":
    for fetch in (fetch_libspng_source, fetch_go_image_testdata):
        folder, why = fetch()
        print(fetch.__name__, folder or why)
        if folder:
            print("  files:", sum(1 for _ in folder.rglob("*") if _.is_file()))
    os.sys.exit(0)
