"""What the fuzzers' seed scripts take their data from: the archives of other projects and the
license texts of the machine, and the raw entries of a Zip archive."""
import os
import struct
import zipfile

# The other projects' archives: TARVEK_OUTSIDE_DATA, else shared/testdata/outside beside the
# repository.
OUTSIDE = os.environ.get("TARVEK_OUTSIDE_DATA", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "testdata", "outside"))


def outside_archives():
    """The paths of the other projects' archives, sorted; none when the folder is missing."""
    if not os.path.isdir(OUTSIDE):
        return []
    return [os.path.join(OUTSIDE, n) for n in sorted(os.listdir(OUTSIDE))]


def license_text():
    """The machine's license texts, one after the other: a few hundred kB of English."""
    text = b""
    for name in sorted(os.listdir("/usr/share/common-licenses")):
        path = os.path.join("/usr/share/common-licenses", name)
        if os.path.isfile(path) and not os.path.islink(path):
            text += open(path, "rb").read()
    return text


def raw_entries(path, methods):
    """(index, method, compressed bytes) of the unencrypted entries of the Zip archive at `path`
    whose method is one of `methods`, as their local headers place them; none when it cannot be
    read."""
    blob = open(path, "rb").read()
    try:
        infos = zipfile.ZipFile(path).infolist()
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
        return []
    found = []
    for i, info in enumerate(infos):
        at = info.header_offset
        if (info.compress_type not in methods or info.flag_bits & 1
                or blob[at:at + 4] != b"PK\x03\x04"):
            continue
        name_len, extra_len = struct.unpack("<HH", blob[at + 26:at + 30])
        start = at + 30 + name_len + extra_len
        found.append((i, info.compress_type, blob[start:start + info.compress_size]))
    return found
