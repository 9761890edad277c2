"""Writes raw Deflate and Deflate64 streams for the inflate fuzzer's seeds into the folder named
on the command line, one file each, named NAME.deflate or NAME.deflate64: the entries of Zip
archives made here by 7-Zip (Deflate64 and Deflate at several levels), Info-ZIP and Python's
zipfile from text, binary and far-repeating data, and those of the archives from other projects
(TARVEK_OUTSIDE_DATA, else shared/testdata/outside beside the repository).  Encrypted entries
are left out.  A peer that is not installed is passed over."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from seed_sources import license_text, outside_archives, raw_entries  # noqa: E402

# No stream longer than this is kept (the fuzzer reads only the first -max_len bytes of a seed).
LONGEST = 65536


def samples():
    text = license_text()
    binary = open(sys.executable, "rb").read()[:40000]
    rng = random.Random(21)
    noise = bytes(rng.getrandbits(8) for _ in range(3000))
    # Repeats 40 KiB apart and a run longer than 64 KiB: Deflate64's far distances and lengths.
    far = text[:40000] + noise + text[:40000] + b"r" * 70000 + noise
    return {"text.txt": text[:60000], "binary.bin": binary, "far.bin": far,
            "small.txt": text[:700], "noise.bin": noise}


def make_archives(work, files):
    """The archives the peers make of `files` (names in `work`)."""
    made = []
    sevenzip = shutil.which("7zz")
    for method, level in (("Deflate64", 9), ("Deflate64", 5), ("Deflate", 9), ("Deflate", 1)):
        if not sevenzip:
            break
        out = os.path.join(work, "7z-%s-%d.zip" % (method, level))
        subprocess.run([sevenzip, "a", "-tzip", "-mm=" + method, "-mx=%d" % level, out] + files,
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        made.append(out)
    if shutil.which("zip"):
        for level in (9, 1):
            out = os.path.join(work, "infozip-%d.zip" % level)
            subprocess.run(["zip", "-q", "-%d" % level, out] + files, cwd=work, check=True)
            made.append(out)
    out = os.path.join(work, "python.zip")
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in files:
            z.write(os.path.join(work, name), name)
    made.append(out)
    return made


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tarvek-inflate-seeds-")
    try:
        files = []
        for name, data in samples().items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            files.append(name)
        archives = make_archives(work, files)
        for path in archives + outside_archives():
            for i, method, raw in raw_entries(path, (8, 9)):
                if len(raw) > LONGEST:
                    continue
                name = "%s-%d.%s" % (os.path.basename(path), i,
                                     "deflate64" if method == 9 else "deflate")
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(raw)
    finally:
        shutil.rmtree(work)


main()
