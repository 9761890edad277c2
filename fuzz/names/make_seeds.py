"""Writes the seed corpus of the entry-name fuzzer into the folder named on the command line:
each seed is a form byte (0: the name is UTF-8, as under flag bit 11 or from a Unicode Path
block; 1: its bytes are in the ANSI code page 1252) and the name's bytes: names that are
refused, names that are accepted, and look-alikes of dots, slashes and colons."""
import os
import sys

NAMES = [
    "readme.txt", "docs/guide/intro.txt", "a\\b\\c.txt", "../evil.txt", "a/../../b",
    "..\\..\\Windows\\win.ini", "/etc/passwd", "\\\\server\\share\\x", "C:x.txt", "C:\\x.txt",
    "b/x:ads", "a/CON.txt", "con", "Aux.h", "nul .txt", "COM1", "lpt9.log", "COM0", "COM10",
    "CONIN$", "conout$.x", "COM\u00b9", "lpt\u00b3.txt", "...", ". .", "a/. ./b", "a. /b",
    "./a", "a/./b", "\uff0e\uff0e/x", "\uff0e\uff0e\uff0fx", "a\uff3cb", "x\uff1ay",
    "\u2024\u2024/x", "a\u2215b", "a\u29f5b", "\ufe52\ufe52/x", "\u2025/x", "caf\u00e9.txt",
    "\u041f\u0440\u0438\u0432\u0435\u0442.txt", "\u65e5\u672c\u8a9e/\u30c6\u30b9\u30c8.txt",
    "\U0001f600.txt", "folder/",
]
RAW = [
    b"\xc0\xae\xc0\xae/x", b"\xe0\x80\xae/x", b"\xed\xa0\x80.txt", b"\xf4\x90\x80\x80",
    b"caf\xc3", b"\xff\xfe",
]
ANSI = [b"com\xb9.txt", b"lpt\xb2", b"caf\xe9.txt", b"\x85\x85/x", b"a\x81b", b"..\xa0/x"]


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = [b"\0" + name.encode() for name in NAMES] + [b"\0" + raw for raw in RAW]
    seeds += [b"\1" + name for name in ANSI] + [b"\1" + name.encode() for name in NAMES
                                                if name.isascii()]
    for number, seed in enumerate(seeds):
        with open(os.path.join(folder, "seed-%03d" % number), "wb") as out:
            out.write(seed)


if __name__ == "__main__":
    main(sys.argv[1])
