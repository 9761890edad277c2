"""Writes the seed corpus of the PPMd fuzzer into the folder named on the command line: streams
from the python peer's encoder (orders 2 to 16, restart and cut-off, 1 MiB, text, binary,
random and repetitive data, some long enough to exhaust the model memory several times), the
PPMd entries of the archives from other projects, and the damaged inputs among them."""
import io
import os
import random
import struct
import sys

import ppmd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from seed_sources import license_text, outside_archives, raw_entries  # noqa: E402


def word(order, megabytes, method):
    return struct.pack("<H", (order - 1) | (megabytes - 1) << 4 | method << 12)


def encode(data, order, method):
    out = io.BytesIO()
    e = ppmd.Ppmd8Encoder(out, order, 1 << 20, method)
    e.encode(data)
    e.flush()
    return word(order, 1, method) + out.getvalue()


def samples():
    text = license_text()
    binary = open("/usr/bin/7zz", "rb").read()[:600000]
    rng = random.Random(7)
    noise = bytes(rng.getrandbits(8) for _ in range(200000))
    repeated = (b"abcabcabd" * 5000 + b"\0" * 20000 + b"xyz" * 3000) * 2
    return {"text": text, "binary": binary, "random": noise, "repeated": repeated}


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
    for path in outside_archives():
        name = os.path.basename(path)
        if "crash" in name:
            blob = open(path, "rb").read()
            put("outside-" + name, blob)
            put("outside-" + name + "-data", blob[35:])
            continue
        for i, (_, _, raw) in enumerate(raw_entries(path, (98,))):
            put("outside-%s-%d" % (name, i), raw)


main()
