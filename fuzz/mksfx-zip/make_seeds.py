"""Writes the seed corpus of the builder's Zip-reader fuzzer into the folder named on the command
line: small archives made here by 7-Zip (stored, Deflate, Deflate64, PPMd, encrypted, with a
comment), Info-ZIP (folders, a data descriptor from a stream, an archive comment) and Python's
zipfile (stored and Deflate, data descriptors, extra fields, entry and archive comments, folders,
data in front of the archive), and copies of the archives from other projects
(TARVEK_OUTSIDE_DATA, else shared/testdata/outside beside the repository) that fit the fuzzer's
-max_len.  A peer that is not installed is passed over."""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from seed_sources import outside_archives  # noqa: E402

LARGEST = 65536  # the fuzzer's -max_len


def make_files(work):
    """A small folder tree to archive; returns the top folder's name."""
    top = os.path.join(work, "tree")
    os.makedirs(os.path.join(top, "sub", "deeper"))
    os.makedirs(os.path.join(top, "empty"))
    text = b"".join(b"line %d of a small text file\n" % i for i in range(120))
    files = {"readme.txt": text, "sub/data.bin": bytes(range(256)) * 8, "sub/deeper/tiny": b"x",
             "sub/empty.txt": b"", "Name With Spaces.txt": text[:300]}
    for name, data in files.items():
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    return "tree"


def run(args, cwd, **kwargs):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, **kwargs)


def seven_zip(work, out):
    tool = shutil.which("7zz")
    if not tool:
        return
    for name, args in (("7z-stored", ["-mm=Copy"]), ("7z-deflate", ["-mm=Deflate"]),
                       ("7z-deflate64", ["-mm=Deflate64"]), ("7z-ppmd", ["-mm=PPMd"]),
                       ("7z-encrypted", ["-mm=Deflate", "-psecret"]),
                       ("7z-encrypted-stored", ["-mm=Copy", "-psecret"])):
        run([tool, "a", "-tzip"] + args + [os.path.join(out, name + ".zip"), "tree"], work)


def info_zip(work, out):
    tool = shutil.which("zip")
    if not tool:
        return
    run([tool, "-q", "-r", os.path.join(out, "infozip.zip"), "tree"], work)
    run([tool, "-q", "-r", "-0", "-D", os.path.join(out, "infozip-stored-nofolders.zip"), "tree"],
        work)
    # Read from a pipe, zip writes the entry with a data descriptor.
    run([tool, "-q", os.path.join(out, "infozip-stream.zip"), "-"], work,
        input=b"streamed through a pipe\n" * 20)
    run([tool, "-q", "-z", os.path.join(out, "infozip-comment.zip"), "tree/readme.txt"], work,
        input=b"an archive comment\n")


class Unseekable:
    """A file that cannot seek, so that zipfile writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, data):
        return self.f.write(data)

    def flush(self):
        self.f.flush()


def python_zips(out):
    text = b"".join(b"python line %d\n" % i for i in range(200))
    with zipfile.ZipFile(os.path.join(out, "python-mixed.zip"), "w") as z:
        z.writestr("stored.txt", text, zipfile.ZIP_STORED)
        z.writestr("deflated.txt", text, zipfile.ZIP_DEFLATED)
        z.writestr("folder/", b"")
        z.writestr("folder/inside.txt", b"inside", zipfile.ZIP_DEFLATED)
        info = zipfile.ZipInfo("with-extra.txt", (2001, 2, 3, 4, 5, 6))
        info.extra = b"UT\x05\x00\x01\x00\x00\x00\x00"
        info.comment = b"an entry comment"
        z.writestr(info, b"extra field and comment", zipfile.ZIP_DEFLATED)
        z.comment = b"an archive comment from python"
    with open(os.path.join(out, "python-descriptors.zip"), "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("one.txt", text)
            z.writestr("two.txt", b"two" * 50)
    plain = open(os.path.join(out, "python-mixed.zip"), "rb").read()
    # Data in front of the archive, whose stored offsets do not count it.
    with open(os.path.join(out, "python-prefixed.zip"), "wb") as f:
        f.write(b"MZ data in front of the archive\0" * 4 + plain)
    with zipfile.ZipFile(os.path.join(out, "python-empty-file.zip"), "w") as z:
        z.writestr("empty", b"")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tarvek-mksfx-seeds-")
    try:
        make_files(work)
        seven_zip(work, folder)
        info_zip(work, folder)
        python_zips(folder)
    finally:
        shutil.rmtree(work)
    for path in outside_archives():
        name = os.path.basename(path)
        if name.endswith((".zip", ".zipx")) and os.path.getsize(path) <= LARGEST:
            shutil.copyfile(path, os.path.join(folder, "outside-" + name))
    for name in os.listdir(folder):
        if os.path.getsize(os.path.join(folder, name)) > LARGEST:
            os.remove(os.path.join(folder, name))


main()
