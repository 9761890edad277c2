"""Test archives for the extraction tests: folders of known files zipped by Info-ZIP `zip`,
7-Zip's `7zz` and Python's zipfile, the Zip records of a finished self-extractor found and
patched in place, and what the self-extractor is expected to make of an archive's entries.

    tree = {"docs/a.txt": b"...", "empty/": None}
    write_tree(source, tree)
    info_zip(tmp / "a.zip", source, "-0")
    records = ZipRecords(SfxFile.load(program).data, first_local_header)
"""

import atexit
import calendar
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib
from pathlib import Path

# Modification time of every file write_tree makes unless told otherwise: an even second, so
# that an MS-DOS time (two-second steps) and a tool's exact time stamp agree.
FIXED_MTIME = calendar.timegm((2021, 3, 14, 15, 9, 26))

# Bound on one archiving tool run, and its environment: the session's time zone (UTC), so that
# the MS-DOS times the tools store are the files' times in UTC.
TOOL_TIMEOUT = 300
TOOL_ENV = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "LANG": "C.UTF-8"}

# Archives from other projects' test suites (their README says what each holds).
OUTSIDE = Path(os.environ.get(
    "TARVEK_OUTSIDE_DATA", Path(__file__).resolve().parents[4] / "shared" / "testdata" / "outside"))

# Size of the file of big_archive(): tens of megabytes.
BIG_FILE_SIZE = 40_000_000

# Zip record signatures and the sizes of their fixed parts (signature included).
LOCAL_SIG = b"PK\x03\x04"
CENTRAL_SIG = b"PK\x01\x02"
END_SIG = b"PK\x05\x06"
DESCRIPTOR_SIG = b"PK\x07\x08"
LOCAL_FIXED = 30
CENTRAL_FIXED = 46
DESCRIPTOR_SIZE = 16

# PE layout: e_lfanew; in the NT headers the section count, the optional header's size and
# where the optional header starts; the size of a section header, where its raw size and its
# raw data's file offset lie.
PE_LFANEW = 60
PE_SECTION_COUNT = 6
PE_OPTIONAL_SIZE = 20
PE_OPTIONAL_HEADER = 24
PE_SECTION_HEADER = 40
PE_SECTION_RAW_SIZE = 16
PE_SECTION_RAW_POINTER = 20

# General-purpose flag bits.
FLAG_ENCRYPTED = 1 << 0
FLAG_DESCRIPTOR = 1 << 3

# Words for sample text; a text of them deflates to about a third.
WORDS = ("unzip folder entry archive header window chunk meter stored deflate record disk "
         "volume name path file data byte block table code length value offset signature "
         "the a of to in and is it for on with as").split()


# --- sample data -------------------------------------------------------------------------------

def sample_text(size, seed):
    """`size` bytes of random words and line breaks, the same for the same seed."""
    rng = random.Random(seed)
    pieces, length = [], 0
    while length < size:
        line = " ".join(rng.choices(WORDS, k=rng.randint(4, 14))) + "\r\n"
        pieces.append(line)
        length += len(line)
    return "".join(pieces).encode()[:size]


def large_text(size, seed):
    """`size` bytes of word text like sample_text, made quickly: a few megabytes of it repeated
    (at distances far beyond any Deflate window, so the repeats do not shrink it further)."""
    period = b"".join(sample_text(1 << 20, "%s/%d" % (seed, part)) for part in range(4))
    return (period * (size // len(period) + 1))[:size]


def sample_noise(size, seed):
    """`size` incompressible bytes (Deflate stores them), the same for the same seed."""
    return random.Random(seed).randbytes(size)


def write_tree(root, tree, mtime=FIXED_MTIME):
    """Makes the files and folders of `tree` (relative name -> bytes; a name ending in "/" with
    None is a folder) under `root`, every file and folder dated `mtime`."""
    root = Path(root)
    root.mkdir(parents=True, exist_ok=True)
    for name, data in tree.items():
        path = root / name.rstrip("/")
        if data is None:
            path.mkdir(parents=True, exist_ok=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    for path in sorted(root.rglob("*"), reverse=True):
        os.utime(path, (mtime, mtime))
    return root


# Archives made by cached(), by key, and the folder that holds them until the process ends.
_CACHE = {}
_CACHE_FOLDER = []


def cached(key, make):
    """The path that make(folder) returns, made once per test run for each key: for archives
    that several test modules use and that take seconds to make."""
    if key not in _CACHE:
        if not _CACHE_FOLDER:
            _CACHE_FOLDER.append(Path(tempfile.mkdtemp(prefix="tarvek-archives-")))
            atexit.register(shutil.rmtree, _CACHE_FOLDER[0], True)
        folder = _CACHE_FOLDER[0] / re.sub(r"[^A-Za-z0-9_.-]+", "_", key)
        folder.mkdir()
        _CACHE[key] = make(folder)
    return _CACHE[key]


def big_archive():
    """A Zip file (Info-ZIP, Deflate) of one 40 MB text file, about 8.6 MB: its end record lies
    far beyond 0x80000, and unzipping it takes seconds."""
    def make(folder):
        write_tree(folder / "source", {"large.txt": large_text(BIG_FILE_SIZE, "big")})
        return info_zip(folder / "big.zip", folder / "source")
    return cached("big", make)


# --- archiving tools -------------------------------------------------------------------------

def _run(args, cwd):
    return subprocess.run(args, cwd=cwd, env=TOOL_ENV, check=True, timeout=TOOL_TIMEOUT,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def info_zip(output, source, *options, password=None, streamed=False):
    """Zips everything under `source` with Info-ZIP `zip -r` and `options` (e.g. "-0").  With
    `streamed` the archive is written to a pipe, so that every entry gets flag bit 3 and a data
    descriptor.  Returns the archive's path."""
    output = Path(output).resolve()
    output.unlink(missing_ok=True)
    args = ["zip", "-r", "-q"] + list(options) + (["-P", password] if password else [])
    if streamed:
        names = sorted(p.relative_to(source).as_posix() for p in Path(source).rglob("*"))
        zipper = subprocess.Popen(args + ["-"] + names, cwd=source, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=TOOL_ENV)
        data, _ = zipper.communicate(timeout=TOOL_TIMEOUT)
        if zipper.returncode != 0:
            raise subprocess.CalledProcessError(zipper.returncode, args)
        output.write_bytes(data)
    else:
        _run(args + [str(output), "."], cwd=source)
    return output


def seven_zip(output, source, *switches, password=None):
    """Zips everything under `source` with `7zz a -tzip` and `switches` (e.g. "-mm=Deflate64");
    with `password`, traditional encryption (-mem=ZipCrypto).  Returns the archive's path."""
    output = Path(output).resolve()
    output.unlink(missing_ok=True)
    args = ["7zz", "a", "-tzip", "-bd", "-y"] + list(switches)
    if password is not None:
        args += ["-mem=ZipCrypto", "-p" + password]
    names = sorted(p.name for p in Path(source).iterdir())
    _run(args + [str(output)] + names, cwd=source)
    return output


def python_zip(output, entries):
    """Writes a Zip file with Python's zipfile.  `entries`: (name, data, date_time, method)
    tuples; data None makes a folder entry, method is zipfile.ZIP_STORED or ZIP_DEFLATED.
    Names are str (written ASCII, else UTF-8) or bytes (written exactly so)."""
    output = Path(output)
    with zipfile.ZipFile(output, "w") as z:
        for name, data, date_time, method in entries:
            info = RawNameInfo(name, date_time) if isinstance(name, bytes) else \
                zipfile.ZipInfo(name, date_time)
            info.compress_type = method
            if data is None:
                info.external_attr = 0o40775 << 16 | 0x10
            z.writestr(info, data or b"")
    return output


class RawNameInfo(zipfile.ZipInfo):
    """An entry whose name is written as the given bytes, unchanged and without the UTF-8 flag."""

    __slots__ = ("raw",)

    def __init__(self, raw, date_time):
        super().__init__(raw.decode("latin-1"), date_time)
        self.raw = raw

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


# --- entry data made by hand ---------------------------------------------------------------------

# Zip compression methods.
METHOD_STORED, METHOD_DEFLATE, METHOD_DEFLATE64, METHOD_PPMD = 0, 8, 9, 98


def raw_zip(output, entries):
    """Writes a Zip file whose entries hold the given bytes as their data, whatever they are.
    `entries`: (name, method, data, crc, size) tuples; crc and size are what both headers claim
    for the uncompressed data.  Every entry is dated 2020-01-01 00:00:00."""
    local, central = bytearray(), bytearray()
    for name, method, data, crc, size in entries:
        raw = name.encode()
        fields = struct.pack("<HHHHHIIIHH", 20, 0, method, 0, 0x5021, crc, len(data), size,
                             len(raw), 0)
        central += CENTRAL_SIG + struct.pack("<H", 20) + fields + \
            struct.pack("<HHHII", 0, 0, 0, 0, len(local)) + raw
        local += LOCAL_SIG + fields + raw + data
    end = END_SIG + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central),
                                len(local), 0)
    Path(output).write_bytes(local + central + end)
    return Path(output)


class DeflateBits:
    """A Deflate stream written bit by bit, least significant bit first."""

    def __init__(self):
        self.data, self.pending, self.count = bytearray(), 0, 0

    def put(self, value, count):
        self.pending |= value << self.count
        self.count += count
        while self.count >= 8:
            self.data.append(self.pending & 0xFF)
            self.pending >>= 8
            self.count -= 8

    def put_code(self, code, length):
        """A Huffman code: its most significant bit goes first."""
        self.put(int(format(code, "0%db" % length)[::-1], 2), length)

    def finish(self):
        return bytes(self.data) + (bytes([self.pending]) if self.count else b"")


def deflate_bomb(matches, deflate64=False):
    """A Deflate (or Deflate64) stream of one dynamic block: the literal "a", then `matches`
    matches of the longest length at distance 1, each in 2 bits (258 bytes) or in Deflate64 18
    bits (65,538 bytes), then the end of the block.  Returns it with the number of bytes "a" it
    decodes to: about 1,000 (29,000) times its size."""
    w = DeflateBits()
    w.put(1, 1)   # the last block
    w.put(2, 2)   # dynamic codes
    w.put(29, 5)  # 286 literal/length codes
    w.put(0, 5)   # 1 distance code
    w.put(14, 4)  # 18 code-length code lengths, in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3
    for length in (0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2):  # 13 2 14 1
        w.put(length, 3)
    # The code-length code: 18 is "0", 1 is "10", 2 is "11".  Lengths: "a" (97) and the end of
    # the block (256) 2 bits, length symbol 285 and distance 1 one bit each, the rest none.
    zeros = lambda n: (w.put_code(0, 1), w.put(n - 11, 7))
    zeros(97)
    w.put_code(3, 2)
    zeros(138)
    zeros(20)
    w.put_code(3, 2)
    zeros(28)
    w.put_code(2, 2)
    w.put_code(2, 2)
    # The literal/length code: 285 is "0", "a" is "10", the end of the block "11"; distance 1
    # is "0".
    w.put_code(2, 2)
    for _ in range(matches):
        w.put(0, 1)
        if deflate64:
            w.put(0xFFFF, 16)
        w.put(0, 1)
    w.put_code(3, 2)
    return w.finish(), 1 + matches * (65538 if deflate64 else 258)


def ppmd_stream(data, order=6, megabytes=16):
    """The data of a PPMd entry (Zip method 98, restart on full memory) holding `data`."""
    import io
    import ppmd
    out = io.BytesIO()
    encoder = ppmd.Ppmd8Encoder(out, order, megabytes << 20, 0)
    encoder.encode(data)
    encoder.flush()
    return struct.pack("<H", (order - 1) | (megabytes - 1) << 4) + out.getvalue()


# --- records of a finished file ----------------------------------------------------------------

class LocalRecord:
    """One local header found in a file: `offset` of its signature and its fields."""

    FIELDS = ("version", "flags", "method", "time", "date", "crc", "compressed_size",
              "uncompressed_size", "name_length", "extra_length")

    def __init__(self, data, offset):
        self.offset = offset
        values = struct.unpack_from("<HHHHHIIIHH", data, offset + 4)
        for field, value in zip(self.FIELDS, values):
            setattr(self, field, value)
        self.name = bytes(data[self.name_offset:self.name_offset + self.name_length])

    @property
    def name_offset(self):
        return self.offset + LOCAL_FIXED

    @property
    def data_offset(self):
        return self.name_offset + self.name_length + self.extra_length

    @property
    def end(self):
        """Offset of the next record (after the data and any data descriptor)."""
        end = self.data_offset + self.compressed_size
        return end + (DESCRIPTOR_SIZE if self.flags & FLAG_DESCRIPTOR else 0)

    def field_offset(self, field):
        """File offset of a field of the header."""
        at = 4
        for name, width in zip(self.FIELDS, (2, 2, 2, 2, 2, 4, 4, 4, 2, 2)):
            if name == field:
                return self.offset + at
            at += width
        raise KeyError(field)


class ZipRecords:
    """The records of the Zip archive inside `data` that starts at `start`: local headers in
    order (`local`), central directory header offsets (`central`), the end record's offset."""

    def __init__(self, data, start=0):
        self.local, self.central = [], []
        at = start
        while data[at:at + 4] == LOCAL_SIG:
            record = LocalRecord(data, at)
            self.local.append(record)
            at = record.end
        while data[at:at + 4] == CENTRAL_SIG:
            self.central.append(at)
            lengths = struct.unpack_from("<HHH", data, at + 28)
            at += CENTRAL_FIXED + sum(lengths)
        if data[at:at + 4] != END_SIG:
            raise ValueError("no end record after the central directory at %d" % at)
        self.end_record = at

    def entry(self, name):
        """The local record whose name is `name` (bytes or str)."""
        wanted = name.encode() if isinstance(name, str) else name
        for record in self.local:
            if record.name == wanted:
                return record
        raise KeyError(name)


def cut_file(data, at):
    """The first `at` bytes of the finished file `data` (see fit_last_section)."""
    return fit_last_section(bytearray(data[:at]))


def replace_archive(data, first_local_header, archive):
    """The finished file `data` with everything from its first local header on replaced by the
    bytes `archive` (see fit_last_section).  The StubHeader is left as it was."""
    return fit_last_section(bytearray(data[:first_local_header]) + archive)


def fit_last_section(data):
    """Makes the last section's raw data end with the file, in place, and returns `data`: the
    loader refuses a program whose mapped section data is cut off, and the edits that shorten a
    finished file are meant for the program's own reading of it."""
    nt_headers = struct.unpack_from("<I", data, PE_LFANEW)[0]
    count, = struct.unpack_from("<H", data, nt_headers + PE_SECTION_COUNT)
    optional_size, = struct.unpack_from("<H", data, nt_headers + PE_OPTIONAL_SIZE)
    last = nt_headers + PE_OPTIONAL_HEADER + optional_size + PE_SECTION_HEADER * (count - 1)
    raw_pointer, = struct.unpack_from("<I", data, last + PE_SECTION_RAW_POINTER)
    patch(data, last + PE_SECTION_RAW_SIZE, "I", len(data) - raw_pointer)
    return data


def patch(data, offset, fmt, value):
    """Writes `value` packed little-endian with struct format `fmt` ("B", "H", "I") at offset."""
    struct.pack_into("<" + fmt, data, offset, value)


# --- what the self-extractor should make of an archive ---------------------------------------

def dos_time(date, time):
    """The time stamp the self-extractor gives a file of this MS-DOS date and time, in seconds
    since the epoch, for a system whose local time is UTC: out-of-range fields repaired as it
    repairs them (seconds 29, minutes 59, hours 23 at most; day and month 0 become 1, month 12 at
    most).  None when the date still does not exist (the file then keeps the system's times)."""
    seconds, minutes, hours = min(time & 0x1F, 29), min(time >> 5 & 0x3F, 59), min(time >> 11, 23)
    day, month, year = date & 0x1F or 1, min(date >> 5 & 0x0F or 1, 12), 1980 + (date >> 9)
    if day > calendar.monthrange(year, month)[1]:
        return None
    return calendar.timegm((year, month, day, hours, minutes, seconds * 2))


def windows_name(raw):
    """The host name Wine gives a file whose 8-bit name is `raw`, taken in the ANSI code page
    1252 (the five bytes that code page leaves undefined keep their value as a code point)."""
    return "".join(bytes([b]).decode("cp1252") if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)
                   else chr(b) for b in raw)


def extra_block(extra, block_id):
    """The data of the first block with id `block_id` in the extra field `extra`, or None (also
    when a block runs past the field's end before it)."""
    at = 0
    while at + 4 <= len(extra):
        found, size = struct.unpack_from("<HH", extra, at)
        data = extra[at + 4:at + 4 + size]
        if len(data) < size:
            return None
        if found == block_id:
            return data
        at += 4 + size
    return None


def extended_mtime(extra):
    """The modification time (seconds since 1970, UTC) of an extended-timestamp block (0x5455)
    in the extra field `extra`, or None."""
    data = extra_block(extra, 0x5455)
    if data is None or len(data) < 5 or not data[0] & 1:
        return None
    return struct.unpack_from("<i", data, 1)[0]


def unicode_path(raw, extra):
    """The UTF-8 name of an entry's Unicode Path extra block (id 0x7075) when the block is of
    version 1 and its CRC-32 is that of `raw`, the name in the header; else None."""
    data = extra_block(extra, 0x7075)
    if (data is None or len(data) < 5 or data[0] != 1
            or struct.unpack_from("<I", data, 1)[0] != zlib.crc32(raw)):
        return None
    return data[5:].decode("utf-8")


def entry_name(info):
    """The name the self-extractor gives an entry: its Unicode Path name, else its name in UTF-8
    when flag bit 11 marks it so, else its bytes in the ANSI code page 1252."""
    raw = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
    unicode = unicode_path(raw, info.extra)
    if unicode is not None:
        return unicode
    return raw.decode("utf-8") if info.flag_bits & 0x800 else windows_name(raw)


def expected_entries(zip_path):
    """What extracting `zip_path` should leave, from its central directory: output name (the
    separators "\\" and "/" alike) -> (size, CRC-32, time stamp) for files, None for folders.
    The time is the extended timestamp's where the entry has one, else the MS-DOS time."""
    expected = {}
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            name = entry_name(info).replace("\\", "/")
            parts = name.rstrip("/").split("/")
            for depth in range(1, len(parts)):
                expected.setdefault("/".join(parts[:depth]), None)
            if name.endswith("/"):
                expected[name.rstrip("/")] = None
            else:
                date = (info.date_time[0] - 1980) << 9 | info.date_time[1] << 5 | info.date_time[2]
                time = info.date_time[3] << 11 | info.date_time[4] << 5 | info.date_time[5] // 2
                stamp = extended_mtime(info.extra)
                expected[name] = (info.file_size, info.CRC,
                                  dos_time(date, time) if stamp is None else stamp)
    return expected


def tree_entries(root):
    """The same view of an extracted tree: relative name -> (size, CRC-32, mtime) or None."""
    root = Path(root)
    found = {}
    for path in root.rglob("*"):
        name = path.relative_to(root).as_posix()
        if path.is_dir():
            found[name] = None
        else:
            data = path.read_bytes()
            found[name] = (len(data), zlib.crc32(data), int(path.stat().st_mtime))
    return found

