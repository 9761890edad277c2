"""Writes the seed corpus of the start-up fuzzer into the folder named on the command line: each
seed is a StubHeader (58 bytes) followed by the head of a program file that holds the same
header after MS-DOS and NT headers, then a customization block made with zlib (all eight fields,
fewer, empty ones, fields at and past their capacities, a block that inflates to exactly the
most the fields hold and to one byte more, stored and fixed-code blocks), with and without the
self-check from the end of the NT headers."""
import os
import struct
import sys
import zlib

MARKER = b"QJX\x01sfx\x02"
LFANEW = 0x80
NT_HEADERS = 248
CRC_FROM_SECTIONS = 1 << 11
TITLE = 1 << 4
CAPACITIES = (261, 257, 257, 100, 514, 65, 516, 512)
MOST_INFLATED = 4100


def header(stored_crc, first_local, customization, flags):
    return (MARKER + struct.pack("<IIIIII", stored_crc, first_local, customization, 0, 1000, flags)
            + bytes(10) + struct.pack("<H", 1) + bytes(10) + struct.pack("<I", 0x1000))


def deflate(data, level=9, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def program_file(block, flags):
    """The file's head with the block after it, and the header that places them."""
    dos = b"MZ" + bytes(58) + struct.pack("<I", LFANEW) + bytes(LFANEW - 64)
    nt = b"PE\0\0" + bytes(NT_HEADERS - 4)
    head = dos + nt
    offset = len(head) + 58
    first_local = offset + len(block)
    record = header(0x12345678, first_local, offset, flags)
    return record + head + record + block


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    fields = [b"C:\\Temp\\unzipped", b"setup.exe", b"/quiet", b"", b"Ready to unzip?",
              b"A title", b"About this program", b"built by the tests"]
    texts = {
        "all": b"\0".join(fields) + b"\0",
        "three": b"\0".join(fields[:3]) + b"\0",
        "unterminated": b"\0".join(fields[:2]),
        "empty": b"",
        "full": b"\0".join(b"x" * (c - 1) for c in CAPACITIES) + b"\0",
        "over": b"\0".join(b"y" * c for c in CAPACITIES) + b"\0",
        "most": b"z" * (MOST_INFLATED - 1) + b"\0",
        "one-more": b"z" * MOST_INFLATED + b"\0",
    }
    n = 0
    for name, text in texts.items():
        for kind, block in (("dynamic", deflate(text)), ("stored", deflate(text, 0)),
                            ("fixed", deflate(text, 9, zlib.Z_FIXED))):
            for flags in (0, CRC_FROM_SECTIONS | TITLE):
                with open(os.path.join(folder, "%s-%s-%d" % (name, kind, n)), "wb") as f:
                    f.write(program_file(block, flags))
                n += 1


main()
