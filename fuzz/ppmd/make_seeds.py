"""Writes the seed corpus of the PPMd fuzzer into the folder named on the command line: streams
from the python peer's encoder (orders 2 to 16, restart and cut-off, 1 MiB, text, binary,
random and repetitive data, some long enough to exhaust the model memory several times), the
PPMd entries of the archives from other projects, and the damaged inputs among them."""
import io
import os
import random
import struct
import sys
import zipfile

import ppmd

OUTSIDE = os.environ.get("TARVEK_OUTSIDE_DATA", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "testdata", "outside"))


def word(order, megabytes, method):
    return struct.pack("<H", (order - 1) | (megabytes - 1) << 4 | method << 12)


def encode(data, order, method):
    out = io.BytesIO()
    e = ppmd.Ppmd8Encoder(out, order, 1 << 20, method)
    e.encode(data)
    e.flush()
    return word(order, 1, method) + out.getvalue()


def samples():
    text = b""
    for name in sorted(os.listdir("/usr/share/common-licenses")):
        path = os.path.join("/usr/share/common-licenses", name)
        if os.path.isfile(path) and not os.path.islink(path):
            text += open(path, "rb").read()
    binary = open("/usr/bin/7zz", "rb").read()[:600000]
    rng = random.Random(7)
    noise = bytes(rng.getrandbits(8) for _ in range(200000))
    repeated = (b"abcabcabd" * 5000 + b"\0" * 20000 + b"xyz" * 3000) * 2
    return {"text": text, "binary": binary, "random": noise, "repeated": repeated}


def raw_entries(path):
    """(name, compressed bytes) of the method 98 entries of a Zip archive."""
    blob = open(path, "rb").read()
    try:
        z = zipfile.ZipFile(path)
    except zipfile.BadZipFile:
        return []
    found = []
    for info in z.infolist():
        if info.compress_type != 98:
            continue
        at = info.header_offset
        name_len, extra_len = struct.unpack("<HH", blob[at + 26:at + 30])
        start = at + 30 + name_len + extra_len
        found.append((info.filename, blob[start:start + info.compress_size]))
    return found


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    def put(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    data = samples()
    put("empty-stream", encode(b"", 6, 0))
    for kind, full in data.items():
        for order in (2, 3, 4, 6, 8, 12, 16):
            for method in (0, 1):
                put("%s-small-o%d-m%d" % (kind, order, method), encode(full[:3000], order, method))
    # Longer inputs make the 1 MiB model run out of memory: random data about every 50 kB,
    # text under cut-off every 25 kB.
    for kind, size, order, method in (("random", 70000, 2, 0), ("random", 70000, 6, 1),
                                      ("random", 70000, 16, 1), ("text", 150000, 6, 1),
                                      ("text", 150000, 16, 1), ("binary", 120000, 4, 0),
                                      ("binary", 120000, 16, 1)):
        put("%s-long-o%d-m%d" % (kind, order, method), encode(data[kind][:size], order, method))
    for name in sorted(os.listdir(OUTSIDE) if os.path.isdir(OUTSIDE) else []):
        path = os.path.join(OUTSIDE, name)
        if "crash" in name:
            blob = open(path, "rb").read()
            put("outside-" + name, blob)
            put("outside-" + name + "-data", blob[35:])
            continue
        for i, (entry, raw) in enumerate(raw_entries(path)):
            put("outside-%s-%d" % (name, i), raw)


main()
