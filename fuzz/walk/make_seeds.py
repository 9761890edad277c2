"""Writes the seed corpus of the walk's fuzzer into the folder named on the command line: the
builder's reader's seeds (archives made by 7-Zip, Info-ZIP and Python, and the other projects'
archives), each as a single-file archive, and those Python can read as spanned sets: a spanning
marker in front, cut into two to four volumes where a spanning writer ends one (inside an
entry's data, at a local header, at the central directory), and as sets to be walked whole
and again cut inside their entries' data.
Archives encrypted with the password "secret" get the run's password."""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
LARGEST = 65536  # the fuzzer's -max_len
SPANNED = 0x01
PASSWORD = 0x08
CUT_DATA = 0x10
SPAN_MARKER = b"PK\x07\x08"


def settings(name, volumes):
    value = PASSWORD if "encrypted" in name else 0
    if volumes > 1:
        value |= SPANNED | (volumes - 1) << 1
    return bytes([value])


def spanned_set(name, archive, cuts):
    """The seed of `archive` behind a spanning marker, cut at the offsets `cuts`."""
    data = SPAN_MARKER + archive
    lengths, at = [], 0
    for cut in cuts:
        lengths.append(cut - at)
        at = cut
    return settings(name, len(cuts) + 1) + b"".join(struct.pack("<H", n) for n in lengths) + data


def record_cuts(archive):
    """Where a spanning writer may end a volume in `archive` (offsets behind the marker): inside
    each entry's data, at each local header but the first, and at the central directory; none
    when Python cannot read it."""
    try:
        infos = zipfile.ZipFile(io.BytesIO(archive)).infolist()
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError, EOFError):
        return [], [], None
    inside, boundaries = [], []
    for i, info in enumerate(infos):
        at = info.header_offset
        if archive[at:at + 4] != b"PK\x03\x04":
            return [], [], None
        name_len, extra_len = struct.unpack("<HH", archive[at + 26:at + 30])
        start = at + 30 + name_len + extra_len
        if info.compress_size > 1:
            inside.append(len(SPAN_MARKER) + start + info.compress_size // 2)
        if i:
            boundaries.append(len(SPAN_MARKER) + at)
    central = archive.find(b"PK\x01\x02")
    return inside, boundaries, len(SPAN_MARKER) + central if central >= 0 else None


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tarvek-walk-seeds-") as archives:
        subprocess.run([sys.executable, os.path.join(HERE, "..", "mksfx-zip", "make_seeds.py"),
                        archives], check=True)
        for name in sorted(os.listdir(archives)):
            archive = open(os.path.join(archives, name), "rb").read()
            if len(archive) + 1 <= LARGEST:
                with open(os.path.join(folder, "single-" + name), "wb") as f:
                    f.write(settings(name, 1) + archive)
            if len(archive) + len(SPAN_MARKER) + 8 > LARGEST:
                continue
            inside, boundaries, central = record_cuts(archive)
            sets = {"2": inside[-1:], "3": boundaries[:1] + inside[-1:],
                    "4": inside[:1] + boundaries[-1:] + ([central] if central else [])}
            # The same archive walked whole and cut inside its entries' data.
            for picks in ([7], [1, 40000], [3, 300, 5000, 65535]):
                with open(os.path.join(folder, "cut%d-%s" % (len(picks), name)), "wb") as f:
                    f.write(bytes([CUT_DATA | settings(name, 1)[0] | (len(picks) - 1) << 1]) +
                            b"".join(struct.pack("<H", p) for p in picks) + SPAN_MARKER + archive)
            for label, cuts in sets.items():
                cuts = sorted(set(cuts))
                if len(cuts) + 1 == int(label):
                    with open(os.path.join(folder, "spanned%s-%s" % (label, name)), "wb") as f:
                        f.write(spanned_set(name, archive, cuts))


main()
