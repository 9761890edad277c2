"""Reading and patching a finished self-extractor: the StubHeader found by its marker, its
fields (layout of base/stub_header.h), single bytes anywhere in the file, the stored CRC-32
recomputed the way the program checks it, a crafted customization block, and the entry point
of the PE header.  Also the texts whose wording is the product's own (the About box's product
statement, the not-found text of Run Tarvek, the internal error's closing notice), read from
resources/strings.txt and resources/product.conf.

    image = SfxFile.load(path)
    image.flags |= sfxfile.TITLE_CAPTION
    image.update_crc()
    image.save(path)
"""

import re
import struct
import zlib
from pathlib import Path

from harness.build import REPOSITORY

# The eight bytes that start the StubHeader; they occur once in a finished file.
MARKER = b"QJX\x01sfx\x02"

# StubHeader fields: name -> (offset in the record, struct format), little-endian.
FIELDS = {
    "stored_crc": (8, "<I"),
    "first_local_header": (12, "<I"),
    "customization_offset": (16, "<I"),
    "end_record_offset": (20, "<I"),
    "total_uncompressed": (24, "<I"),
    "flags": (28, "<I"),
    "completion": (42, "<H"),
    "stored_entry_point": (54, "<I"),
}

# SfxFlags bits.
OVERWRITE = 1 << 1
TITLE = 1 << 4
ENCRYPTED = 1 << 8
AUTO = 1 << 9
CRC_FROM_SECTIONS = 1 << 11
SPANNED = 1 << 12
EXE_VOLUMES = 1 << 15
INSTALL_VERB = 1 << 17
TITLE_CAPTION = 1 << 18
ASK_QUESTION = 1 << 19
ASK_OK_CANCEL = 1 << 20
HIDDEN = 1 << 22

# PE layout: e_lfanew in the MS-DOS header, the size of the PE32 NT headers, and where
# AddressOfEntryPoint, TimeDateStamp and CheckSum lie inside them.
LFANEW_OFFSET = 60
NT_HEADERS_SIZE = 248
ENTRY_POINT_OFFSET = 40
TIME_DATE_STAMP_OFFSET = 8
CHECKSUM_OFFSET = 88


class SfxFileError(ValueError):
    """The file is not a finished self-extractor (no marker, or the marker twice), or a
    patch does not fit it."""


class SfxFile:
    """A finished self-extractor held in memory.  The StubHeader fields are attributes
    (stored_crc, first_local_header, ..., flags, completion, stored_entry_point); assigning one
    patches the bytes.  Nothing reaches the disk before save()."""

    def __init__(self, data):
        object.__setattr__(self, "data", bytearray(data))
        at = self.data.find(MARKER)
        if at < 0:
            raise SfxFileError("no StubHeader marker")
        if self.data.find(MARKER, at + 1) >= 0:
            raise SfxFileError("the StubHeader marker occurs twice")
        object.__setattr__(self, "header", at)  # file offset of the StubHeader

    @classmethod
    def load(cls, path):
        return cls(Path(path).read_bytes())

    def save(self, path):
        Path(path).write_bytes(bytes(self.data))
        return Path(path)

    def __getattr__(self, name):
        if name not in FIELDS:
            raise AttributeError(name)
        offset, fmt = FIELDS[name]
        return struct.unpack_from(fmt, self.data, self.header + offset)[0]

    def __setattr__(self, name, value):
        if name not in FIELDS:
            raise AttributeError("no StubHeader field %r" % name)
        offset, fmt = FIELDS[name]
        struct.pack_into(fmt, self.data, self.header + offset, value)

    def field_offset(self, name):
        """The file offset of a StubHeader field."""
        return self.header + FIELDS[name][0]

    # --- bytes --------------------------------------------------------------------------------

    def flip(self, offset, mask=0xFF):
        """Changes the byte at `offset` (XOR with `mask`)."""
        self.data[offset] ^= mask

    def append(self, extra):
        """Adds bytes after the end of the file; returns the offset of the first one."""
        at = len(self.data)
        self.data.extend(extra)
        return at

    def put_customization(self, inflated):
        """Stores a raw Deflate stream of `inflated` at the start of the customization block.
        The block keeps its length, so the stream must fit; the inflater stops at the stream's
        end and never uses the old bytes after it."""
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        stream = packer.compress(inflated) + packer.flush()
        room = self.first_local_header - self.customization_offset
        if len(stream) > room:
            raise SfxFileError("a %d-byte block does not fit in %d bytes" % (len(stream), room))
        self.data[self.customization_offset:self.customization_offset + len(stream)] = stream

    # --- PE headers ---------------------------------------------------------------------------

    @property
    def nt_headers(self):
        """File offset of the NT headers (e_lfanew)."""
        return struct.unpack_from("<I", self.data, LFANEW_OFFSET)[0]

    @property
    def entry_point(self):
        """AddressOfEntryPoint of the PE header."""
        return struct.unpack_from("<I", self.data, self.nt_headers + ENTRY_POINT_OFFSET)[0]

    @property
    def pe_checksum(self):
        """CheckSum of the optional header."""
        return struct.unpack_from("<I", self.data, self.nt_headers + CHECKSUM_OFFSET)[0]

    # --- the self-check -----------------------------------------------------------------------

    def crc_range(self):
        """(start, end) of the bytes the self-check covers: from 0, or with flag bit 11 from
        the section table on, to the first local header."""
        start = self.nt_headers + NT_HEADERS_SIZE if self.flags & CRC_FROM_SECTIONS else 0
        return start, self.first_local_header

    def computed_crc(self):
        """The CRC-32 the program computes over its CRC range, the stored CRC taken as zero."""
        start, end = self.crc_range()
        image = bytearray(self.data[:end])
        crc_at = self.field_offset("stored_crc")
        image[crc_at:crc_at + 4] = bytes(4)
        return zlib.crc32(bytes(image[start:end])) & 0xFFFFFFFF

    def update_crc(self):
        """Stores the CRC that matches the file as it is now (after patches)."""
        self.stored_crc = self.computed_crc()


def patched(source, target, crc=True, **fields):
    """Copies the self-extractor `source` to `target` with StubHeader fields set (flags=...,
    completion=...); with `crc` the stored CRC is made to match again.  Returns target."""
    image = SfxFile.load(source)
    for name, value in fields.items():
        setattr(image, name, value)
    if crc:
        image.update_crc()
    return image.save(target)


# --- the product's own wording ---------------------------------------------------------------

RESOURCES = REPOSITORY / "resources"
# Built-in string ids 0 to 55.
STRING_COUNT = 56
# Bytes looked at from each offset in the search for the strings' stream: more than its length.
STREAM_SEARCH = 16384


def product_settings():
    """The settings of resources/product.conf (name -> value): version, web_site,
    report_request, support_email, postal_address."""
    settings = {}
    for line in (RESOURCES / "product.conf").read_text().splitlines():
        match = re.match(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*?)\s*$", line)
        if match and not line.lstrip().startswith("#"):
            settings[match.group(1)] = match.group(2)
    return settings


def string_table():
    """The built-in strings of resources/strings.txt (id -> text; ids not listed are empty),
    with the product settings filled in."""
    settings = product_settings()
    texts, current = {}, None
    for line in (RESOURCES / "strings.txt").read_text().splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        match = re.match(r"(\d+)\s+(.*)$", line)
        if match:
            current, line = int(match.group(1)), match.group(2)
            texts[current] = ""
        for piece in re.findall(r'"((?:[^"\\]|\\.)*)"', line):
            texts[current] += re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1),
                                     piece)
    return {i: re.sub(r"\$\{(\w+)\}", lambda m: settings[m.group(1)], texts.get(i, ""))
            for i in range(STRING_COUNT)}


def product_string(string_id):
    """A string of resources/strings.txt whose wording is the product's own (27, the not-found
    text; 43, the product statement)."""
    return string_table()[string_id]


def stub_with_string(stub, target, string_id, text):
    """Copies the stub `stub` to `target` with its built-in string `string_id` reading `text`,
    which must be as long as the string it replaces, so that the other strings keep their
    places.  The raw Deflate stream of the strings is found in the file, inflated, changed and
    deflated again as the build deflates it (zlib at level 9); the new stream must not be
    longer than the old one.  Returns `target`."""
    strings = string_table()
    old = strings[string_id].encode()
    if len(text) != len(old):
        raise SfxFileError("string %d has %d characters, not %d" % (string_id, len(old),
                                                                    len(text)))
    start = (strings[0] + "\0" + strings[1] + "\0").encode()
    at = sum(len(strings[i]) + 1 for i in range(string_id))
    data = bytearray(Path(stub).read_bytes())
    for offset in range(len(data)):
        inflater = zlib.decompressobj(-15)
        try:
            content = inflater.decompress(bytes(data[offset:offset + STREAM_SEARCH]))
        except zlib.error:
            continue
        if inflater.eof and content.startswith(start) and content[at:at + len(old)] == old:
            break
    else:
        raise SfxFileError("no string table in %s" % stub)
    length = STREAM_SEARCH - len(inflater.unused_data)
    content = content[:at] + text.encode() + content[at + len(old):]
    packer = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    stream = packer.compress(content) + packer.flush()
    if len(stream) > length:
        raise SfxFileError("the changed strings need %d bytes, not %d" % (len(stream), length))
    data[offset:offset + length] = stream + bytes(length - len(stream))
    Path(target).write_bytes(bytes(data))
    return Path(target)


def closing_notice():
    """The second box of an internal error: a line break, the request to save the report, an
    empty line and the three contact lines."""
    s = product_settings()
    return ("\nPlease save the file VIRID32.IVU %s\n\nInternet: %s\nWeb: %s\nPostal mail: %s" %
            (s["report_request"], s["support_email"], s["web_site"], s["postal_address"]))
