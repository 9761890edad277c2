"""Errors of the extraction path, end to end: each reaches the user as its own message box, the
run ends with "Unzip Aborted" in the status line, the program with exit code 0, and what was
unzipped before the error stays.  Most cases are one-byte or cut-off edits of one good finished
file; the rest are archives that are wrong in themselves (a method the program cannot decode,
names that cannot be created, a drive that does not exist) or disks that cannot take them (a
write that fails, also while the user is about to abort)."""

import threading
import time
import zipfile
import zlib

import pytest

from harness import archives, outcome, screens, stall, xinput
from harness.archives import (METHOD_DEFLATE, METHOD_DEFLATE64, METHOD_PPMD, METHOD_STORED,
                              ZipRecords, deflate_bomb, patch, ppmd_stream, sample_noise,
                              sample_text)
from harness.sfxfile import ENCRYPTED, SfxFile

PASSWORD = "open sesame"

# The good archive that the edits start from: a stored entry, a deflated one of more than one
# reader chunk, and one in a folder.
FIRST = sample_text(1000, 21)
SECOND = sample_text(40000, 22)
THIRD = sample_text(500, 23)
ENTRIES = [("first.txt", FIRST, (2019, 1, 2, 3, 4, 6), zipfile.ZIP_STORED),
           ("second.txt", SECOND, (2019, 2, 3, 4, 5, 6), zipfile.ZIP_DEFLATED),
           ("third/fourth.txt", THIRD, (2019, 3, 4, 5, 6, 8), zipfile.ZIP_DEFLATED)]

# Answers the password dialog, for the edits that make an entry encrypted.
TYPE_PASSWORD = 'on caption="%s" set 402 "%s" press "OK"' % (outcome.PASSWORD_CAPTION, PASSWORD)


@pytest.fixture(scope="module")
def good_program(wine, tmp_path_factory):
    """The finished file the edits start from: automatic, unzipping into its own folder, built
    without a stored CRC so that the self-check lets every edit through."""
    folder = tmp_path_factory.mktemp("errors")
    archive = archives.python_zip(folder / "good.zip", ENTRIES)
    return wine.build_sfx(folder / "good.exe", archive, folder=".", auto=True, no_crc=True)


INVALID_HEADER = "Invalid ZIP header.  Possible cause: file transfer error."
UNSUPPORTED = "Unsupported compression method"
NAME_TOO_LONG = ("Zip file contains filenames longer than are allowed by\nWindows. Tarvek "
                 "Self-Extractor cannot process this\nZip file.")
ALL_FILES = {"first.txt": 1000, "second.txt": 40000, "third/fourth.txt": 500}


def read_error(code):
    return lambda exe, target: outcome.read_error(exe, code)


def bad_crc(name):
    return lambda exe, target: ("ZIP damaged: file %s\\%s: Bad CRC.  Possible cause: file "
                                "transfer error." % (target, name))


def set_field(entry, field, value, fmt="H"):
    """An edit that sets a field of local header `entry` (its index)."""
    return lambda data, r: patch(data, r.local[entry].field_offset(field), fmt, value)


def set_byte(offset_of, change):
    """An edit that replaces the byte at offset_of(records) by change(old byte)."""
    def edit(data, r):
        at = offset_of(r)
        data[at] = change(data[at])
    return edit


def skip_back_to_own_header(data, r):
    """Renames the first entry "../st.txt", which is refused, so that its data is skipped, and
    sets its compressed size to 2^32 minus the length of its header and name: as a signed
    relative seek that skip would lead back to its own local header, and the walk would go
    round it forever."""
    first = r.local[0]
    patch(data, first.name_offset, "9s", b"../st.txt")
    patch(data, first.field_offset("compressed_size"), "I",
          2**32 - (first.data_offset - first.offset))


# Each edit: what it does to the finished file (`edit` of its bytes and Zip records, and/or
# `cut`: the file ends at that offset, with the end-record check of start-up switched off since
# the end record is gone), the message it must produce (a text, or a function of the program's
# and the target folder's Windows paths) and the files that must be there afterwards with
# their sizes (None: any size).
EDITS = {
    # The name of the first entry ends after 3 of its 9 bytes.
    "name cut short": dict(cut=lambda r: r.local[0].name_offset + 3,
                           message=read_error(1), files={}),
    # The second local header ends after 10 of its 30 bytes.
    "local header cut short": dict(cut=lambda r: r.local[1].offset + 10,
                                   message=read_error(4), files={"first.txt": 1000}),
    # The first (stored) entry's data ends 100 bytes early: its file is made, nothing written.
    "entry data cut short": dict(cut=lambda r: r.local[0].data_offset + 900,
                                 message=read_error(2), files={"first.txt": 0}),
    # Two bytes of the second entry's signature are left.
    "signature cut short": dict(cut=lambda r: r.local[1].offset + 2,
                                message=read_error(9), files={"first.txt": 1000}),
    # The first central directory header ends inside its fixed part.
    "central header cut short": dict(cut=lambda r: r.central[0] + 20,
                                     message=read_error(6), files=ALL_FILES),
    # The end record ends inside its fixed part.
    "end record cut short": dict(cut=lambda r: r.end_record + 10,
                                 message=read_error(7), files=ALL_FILES),
    # The first entry is marked encrypted (and the archive with it), and the file ends 5 bytes
    # into its 12-byte encryption header.
    "encryption header cut short": dict(
        edit=set_field(0, "flags", archives.FLAG_ENCRYPTED), encrypted=True,
        cut=lambda r: r.local[0].data_offset + 5, message=read_error(14), files={}),
    # The second local header's signature is not one the walk knows.
    "unknown signature": dict(edit=set_byte(lambda r: r.local[1].offset + 3, lambda b: 0x09),
                              message=INVALID_HEADER, files={"first.txt": 1000}),
    # A data descriptor's signature where a record should start: a single-file archive has no
    # spanning marker, so it is refused like any unknown signature.
    "data descriptor signature in the walk": dict(
        edit=lambda data, r: patch(data, r.local[1].offset, "4s", archives.DESCRIPTOR_SIG),
        message=INVALID_HEADER, files={"first.txt": 1000}),
    # The central directory's first signature is damaged, after every file is out.
    "damaged central directory signature": dict(
        edit=set_byte(lambda r: r.central[0] + 2, lambda b: 0x09),
        message=INVALID_HEADER, files=ALL_FILES),
    # Flag bit 3 on an entry that has no data descriptor: the walk skips 16 bytes of the next
    # local header and lands inside it.
    "data descriptor flag without a descriptor": dict(
        edit=set_field(0, "flags", archives.FLAG_DESCRIPTOR),
        message=INVALID_HEADER, files={"first.txt": 1000}),
    # A skip of more than 2 GiB goes forward, past the end of the file, never back.
    "skip by a size beyond 2 GiB": dict(edit=skip_back_to_own_header, message=read_error(9),
                                        files={}),
    # One bit of the first entry's stored CRC-32 is wrong: the file is complete and stays.
    "bad CRC": dict(edit=set_byte(lambda r: r.local[0].field_offset("crc"), lambda b: b ^ 1),
                    message=bad_crc("first.txt"), files={"first.txt": 1000}),
    # The stored entry's data claims one byte more, the next signature's "P": the copy stops
    # at the entry's uncompressed size.
    "stored size one too large": dict(edit=set_field(0, "compressed_size", 1001, "I"),
                                      message=bad_crc("first.txt"), files={"first.txt": 1000}),
    # The stored entry claims 600 bytes, less than its data: the file ends there.
    "stored uncompressed size smaller than its data": dict(
        edit=set_field(0, "uncompressed_size", 600, "I"), message=bad_crc("first.txt"),
        files={"first.txt": 600}),
    # A byte in the middle of the Deflate stream is changed: what the inflater gave is
    # written, then the CRC-32 tells.
    "damaged Deflate stream": dict(
        edit=set_byte(lambda r: r.local[1].data_offset + r.local[1].compressed_size // 2,
                      lambda b: b ^ 0x5A),
        message=bad_crc("second.txt"), files={"first.txt": 1000, "second.txt": None}),
    # The second entry's method becomes 12 (BZip2): its empty file stays behind.
    "method the program cannot decode": dict(edit=set_field(1, "method", 12),
                                             message=UNSUPPORTED,
                                             files={"first.txt": 1000, "second.txt": 0}),
    # The second entry's method becomes 99 (AES): refused before any file is made.
    "AES method": dict(edit=set_field(1, "method", 99), message=UNSUPPORTED,
                       files={"first.txt": 1000}),
    # The second local header claims a name of 261 bytes.
    "local name of 261 bytes": dict(edit=set_field(1, "name_length", 261),
                                    message=NAME_TOO_LONG, files={"first.txt": 1000}),
    # The first central directory header claims a name of 261 bytes.
    "central name of 261 bytes": dict(
        edit=lambda data, r: patch(data, r.central[0] + 28, "H", 261),
        message=NAME_TOO_LONG, files=ALL_FILES),
}


def edited_copy(good_program, target, edit=None, cut=None, encrypted=False):
    """The good program with one edit, written to `target`."""
    image = SfxFile.load(good_program)
    records = ZipRecords(image.data, image.first_local_header)
    if edit:
        edit(image.data, records)
    if encrypted:
        image.flags |= ENCRYPTED
    if cut:
        image.end_record_offset = 0
        image = SfxFile(archives.cut_file(image.data, cut(records)))
    return image.save(target)


def extracted_files(folder):
    """Relative name -> size of the files under `folder`, the program itself left out."""
    return {p.relative_to(folder).as_posix(): p.stat().st_size for p in folder.rglob("*")
            if p.is_file() and p.suffix != ".exe"}


@pytest.mark.parametrize("case", list(EDITS))
def test_edited_file_ends_the_run_with_its_message(wine, out_dir, scratch, good_program, case):
    edit_case = EDITS[case]
    program = edited_copy(good_program, scratch / "edited.exe", edit_case.get("edit"),
                          edit_case.get("cut"), edit_case.get("encrypted", False))
    run = outcome.run_sfx(wine, program, out_dir, rules=[TYPE_PASSWORD])
    message = edit_case["message"]
    if callable(message):
        message = message(wine.to_windows(program), wine.to_windows(scratch))
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == [message]
    assert outcome.ABORTED in outcome.set_texts(run)
    files = extracted_files(scratch)
    wanted = edit_case["files"]
    assert files.keys() == wanted.keys()
    assert all(files[name] == size for name, size in wanted.items() if size is not None)
    originals = {name: data for name, data, _, _ in ENTRIES}
    for name, size in wanted.items():
        if size is not None and size <= len(originals[name]):
            assert (scratch / name).read_bytes() == originals[name][:size], name


# --- entry data that its decoder fails on, or that decodes to another size ------------------------

DAMAGED = "ZIP damaged: file %s: Bad CRC.  Possible cause: file transfer error."
PPMD_ERROR = "PPMd compression decode error %d detected; unzip operation cancelled."
# What a bomb's headers claim: its file must end at this size.
BOMB_SIZE = 1000000
BEFORE = ("before.txt", b"the file before")
AFTER = ("after.txt", b"the file after")
REFUSED = ("../up.txt", b"a name that leads out of the folder")


def entry(name, method, data, content, size=None):
    """An entry of `data` whose headers claim the CRC-32 of `content` and `size` (by default
    the length of `content`)."""
    return (name, method, data, zlib.crc32(content), len(content) if size is None else size)


def stored_entry(item):
    return entry(item[0], METHOD_STORED, item[1], item[1])


def stored_deflate_blocks(data):
    """Stored Deflate blocks, none of them the last, holding `data`."""
    out = bytearray()
    for at in range(0, len(data), 65535):
        piece = data[at:at + 65535]
        out += bytes([0]) + len(piece).to_bytes(2, "little") + \
            (len(piece) ^ 0xFFFF).to_bytes(2, "little") + piece
    return bytes(out)


def raw_deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def bomb(method):
    """A damaged entry "bomb" of `method` whose data decodes to over 100 MB (stored: 100,000
    bytes of data) while its headers claim BOMB_SIZE bytes of it."""
    letters = b"a" * BOMB_SIZE
    if method == METHOD_STORED:
        data = sample_noise(100000, 31)
        return entry("bomb", method, data, data[:30000]), data[:30000]
    if method == METHOD_PPMD:
        return entry("bomb", method, ppmd_stream(b"a" * (4 << 20)), letters), letters
    stream, _ = deflate_bomb(1600 if method == METHOD_DEFLATE64 else 400000,
                             method == METHOD_DEFLATE64)
    return entry("bomb", method, stream, letters), letters


def short_entry(method):
    """A good entry "short" of `method` whose headers claim one byte more than it holds."""
    text = sample_text(5000, 32)
    if method == METHOD_DEFLATE64:
        data, size = deflate_bomb(3, True)
        text = b"a" * size
    else:
        data = {METHOD_STORED: text, METHOD_DEFLATE: raw_deflate(text),
                METHOD_PPMD: ppmd_stream(text)}[method]
    return entry("short", method, data, text, len(text) + 1), text


def failing_entry(method, data, content=b""):
    """An entry "bad" whose decoder fails on `data` after it gave `content`, which its CRC-32
    and size match."""
    return entry("bad", method, data, content), content


# Entry data that is damaged although its CRC-32 field matches what reaches its file: each case
# makes (the damaged entry, the bytes its file must hold) and gives the message (of the
# damaged file's path).  The archive holds BEFORE, REFUSED (skipped without a message), the
# damaged entry and AFTER; the run must end at the damaged entry, with BEFORE whole and the
# damaged file as far as it is good, and count no file as unzipped.
NOISE = sample_noise(65536, 33)
DECODER_CASES = {
    # Output beyond the declared size: the decoders stop at it.
    "stored bomb": (lambda: bomb(METHOD_STORED), DAMAGED),
    "Deflate bomb": (lambda: bomb(METHOD_DEFLATE), DAMAGED),
    "Deflate64 bomb": (lambda: bomb(METHOD_DEFLATE64), DAMAGED),
    "PPMd bomb": (lambda: bomb(METHOD_PPMD), PPMD_ERROR % 55),
    # A decoder that fails without output, under a CRC-32 field of 0: block type 3 (Inflate's
    # result 2), a stored block whose length check fails (result 1), a PPMd order of 1.
    "Deflate block type 3": (lambda: failing_entry(METHOD_DEFLATE, b"\x07"), DAMAGED),
    "Deflate64 stored block length check": (
        lambda: failing_entry(METHOD_DEFLATE64, bytes([1, 5, 0, 0, 0]) + b"hello"), DAMAGED),
    "PPMd order 1": (lambda: failing_entry(METHOD_PPMD, bytes([0, 0, 1, 2, 3, 4])),
                     PPMD_ERROR % 50),
    # A whole window of stored blocks, then block type 3: the window is written, and the
    # CRC-32 and size are those of its 65,536 bytes.
    "Deflate failing after a window": (
        lambda: failing_entry(METHOD_DEFLATE, stored_deflate_blocks(NOISE) + b"\x07", NOISE),
        DAMAGED),
    # A good stream whose headers claim one byte more than it decodes to.
    "stored short of its size": (lambda: short_entry(METHOD_STORED), DAMAGED),
    "Deflate short of its size": (lambda: short_entry(METHOD_DEFLATE), DAMAGED),
    "Deflate64 short of its size": (lambda: short_entry(METHOD_DEFLATE64), DAMAGED),
    "PPMd short of its size": (lambda: short_entry(METHOD_PPMD), DAMAGED),
}


def unzip_raw(wine, out_dir, scratch, tmp_path, entries):
    # The builder is told to pack a refused name too, which the program passes over.
    archive = archives.raw_zip(tmp_path / "raw.zip", entries)
    target = scratch / "target"
    program = wine.build_sfx(scratch / "raw.exe", archive, folder=wine.to_windows(target),
                             auto=True, allow_bad_names=True)
    return outcome.run_sfx(wine, program, out_dir), target


@pytest.mark.parametrize("case", list(DECODER_CASES))
def test_damaged_entry_data_ends_the_run_whatever_its_crc(wine, out_dir, scratch, tmp_path,
                                                          case):
    make, message = DECODER_CASES[case]
    damaged, kept = make()
    run, target = unzip_raw(wine, out_dir, scratch, tmp_path, [
        stored_entry(BEFORE), stored_entry(REFUSED), damaged, stored_entry(AFTER)])
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    name = damaged[0]
    assert outcome.box_texts(run) == [
        message.replace("%s", wine.to_windows(target) + "\\" + name)]
    texts = outcome.set_texts(run)
    assert outcome.ABORTED in texts
    assert not any("unzipped successfully" in text for text in texts)
    assert extracted_files(target) == {BEFORE[0]: len(BEFORE[1]), name: len(kept)}
    assert (target / BEFORE[0]).read_bytes() == BEFORE[1]
    assert (target / name).read_bytes() == kept


def test_entries_of_exactly_their_declared_size_unzip(wine, out_dir, scratch, tmp_path):
    """The streams of the bombs, each with headers that claim exactly what it decodes to."""
    deflate, deflate_size = deflate_bomb(1000)
    deflate64, deflate64_size = deflate_bomb(16, True)
    contents = {"stored": NOISE, "deflate": b"a" * deflate_size,
                "deflate64": b"a" * deflate64_size, "ppmd": b"a" * (1 << 20)}
    run, target = unzip_raw(wine, out_dir, scratch, tmp_path, [
        entry("stored", METHOD_STORED, NOISE, NOISE),
        entry("deflate", METHOD_DEFLATE, deflate, contents["deflate"]),
        entry("deflate64", METHOD_DEFLATE64, deflate64, contents["deflate64"]),
        entry("ppmd", METHOD_PPMD, ppmd_stream(contents["ppmd"]), contents["ppmd"])])
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert "4 file(s) unzipped successfully" in outcome.set_texts(run)
    for name, content in contents.items():
        assert (target / name).read_bytes() == content, name


def test_bzip2_entry_from_7zip_is_refused(wine, out_dir, scratch, tmp_path):
    archives.write_tree(tmp_path / "source", {"packed.txt": sample_text(20000, 24)})
    archive = archives.seven_zip(tmp_path / "bzip2.zip", tmp_path / "source", "-mm=BZip2")
    program = wine.build_sfx(scratch / "bzip2.exe", archive, folder=wine.to_windows(
        scratch / "target"), auto=True, allow_any_method=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == ["Unsupported compression method"]
    assert outcome.ABORTED in outcome.set_texts(run)
    assert (scratch / "target" / "packed.txt").stat().st_size == 0


@pytest.mark.parametrize("case", ["path of 259", "path of 260", "name of 261"])
def test_long_names(wine, out_dir, scratch, tmp_path, case):
    # An output path (folder, separator, name) may hold 259 characters; one more is refused
    # with the entry's name as in the archive.  A name longer than the 260-byte name buffer is
    # refused before it is read (the local header is patched to claim 261 bytes; the 261st is
    # the first byte of the data).
    target = scratch / "target"
    room = 259 - len(wine.to_windows(target)) - 1
    name = "n" * (room - 4 + (case != "path of 259")) + ".txt"
    if case == "name of 261":
        name = "n" * 256 + ".txt"
    archive = archives.python_zip(tmp_path / "long.zip",
                                  [("short.txt", b"short", (2020, 1, 1, 0, 0, 0), 0),
                                   (name, b"long", (2020, 1, 1, 0, 0, 0), 0)])
    program = wine.build_sfx(scratch / "long.exe", archive, folder=wine.to_windows(target),
                             auto=True, no_crc=True, allow_bad_names=True)
    if case == "name of 261":
        image = SfxFile.load(program)
        record = ZipRecords(image.data, image.first_local_header).local[1]
        patch(image.data, record.field_offset("name_length"), "H", 261)
        image.save(program)
    run = outcome.run_sfx(wine, program, out_dir)
    if case == "path of 259":
        assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
        assert (target / name).read_bytes() == b"long"
        return
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == [NAME_TOO_LONG if case == "name of 261" else
                                        "Can't create output file: " + name]
    assert outcome.ABORTED in outcome.set_texts(run)
    assert sorted(p.name for p in target.iterdir()) == ["short.txt"]


# Files that come before the names that cannot be made.  The files are made by a writer thread
# while the decoder reads on; fewer small files than the writer's queue holds are all queued at
# once, so the decoder is at the end of the archive long before the writer reaches the failing
# name (in a run that asks before overwriting, the decoder would wait for the writer instead).
# While the writer writes the last filler, 24 blocks, the opener threads create the files queued
# after it ahead of the writer, "after.txt" among them.
FILLERS = ["f%02d.txt" % i for i in range(20)]
LAST_FILLER = "f20.bin"
LAST_FILLER_DATA = bytes(range(256)) * (24 * 28672 // 256)
FILLER_DATE = (2020, 5, 6, 7, 8, 10)


# Names that cannot be made, each after FILLERS and followed by "after.txt", which must never be
# written: the run stops at the failing name, with that name's message even when the decoder has
# already found a later entry bad.
@pytest.mark.parametrize("names,failing,message,later_crc_bad", [
    # Windows refuses "<" and ">" in a file name: the file cannot be created.
    (["aa<b>d.txt"], "aa<b>d.txt", "Can't create output file: %s", False),
    # The same, and "after.txt" has a bad CRC, which the decoder finds first.
    (["aa<b>d.txt"], "aa<b>d.txt", "Can't create output file: %s", True),
    # A file "blocker", then an entry that needs a folder "blocker\sub" under it.
    (["blocker", "blocker/sub/x.txt"], "blocker\\sub",
     'Could not create "%s" - unzip operation cancelled.', False),
], ids=["file", "file, then a bad CRC", "folder"])
def test_name_that_cannot_be_created(wine, out_dir, scratch, tmp_path, names, failing, message,
                                     later_crc_bad):
    entries = [(name, b"data of " + name.encode(), FILLER_DATE, 0)
               for name in FILLERS + names + ["after.txt"]]
    entries.insert(len(FILLERS), (LAST_FILLER, LAST_FILLER_DATA, FILLER_DATE, 0))
    archive = archives.python_zip(tmp_path / "names.zip", entries)
    target = scratch / "target"
    program = wine.build_sfx(scratch / "names.exe", archive, folder=wine.to_windows(target),
                             auto=True, overwrite=True, no_crc=later_crc_bad,
                             allow_bad_names=True)
    if later_crc_bad:
        image = SfxFile.load(program)
        last = ZipRecords(image.data, image.first_local_header).local[-1]
        patch(image.data, last.field_offset("crc"), "I", last.crc ^ 1)
        image.save(program)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)

    assert outcome.box_texts(run) == [message % (wine.to_windows(target) + "\\" + failing)]
    assert outcome.ABORTED in outcome.set_texts(run)
    kept = FILLERS + names[:-1]
    assert sorted(p.name for p in target.iterdir()) == sorted(kept + [LAST_FILLER])
    for name in kept:
        assert (target / name).read_bytes() == b"data of " + name.encode()
    assert (target / LAST_FILLER).read_bytes() == LAST_FILLER_DATA


def test_failure_of_an_earlier_entry_comes_before_a_later_question(wine, out_dir, scratch,
                                                                     tmp_path):
    """A name that cannot be created, queued behind a long file, and then a name that is there
    already: the run ends with the first name's message and never asks about the second."""
    archive = archives.python_zip(tmp_path / "ask.zip", [
        (LAST_FILLER, LAST_FILLER_DATA, FILLER_DATE, 0), ("aa<b>d.txt", b"bad", FILLER_DATE, 0),
        ("there.txt", b"new", FILLER_DATE, 0)])
    target = scratch / "target"
    target.mkdir()
    (target / "there.txt").write_bytes(b"old")
    program = wine.build_sfx(scratch / "ask.exe", archive, folder=wine.to_windows(target),
                             auto=True)
    run = outcome.run_sfx(wine, program, out_dir,
                          rules=['on text~="already exists.  Overwrite file?" press "&No"'])
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == [
        "Can't create output file: %s\\aa<b>d.txt" % wine.to_windows(target)]
    assert (target / "there.txt").read_bytes() == b"old"


# Ways of making the disk full for one file: a file the program overwrites that is the host's
# /dev/full (every write fails: the disk is full from the first byte), or a limit on the size of
# any file the program writes (a write that crosses it falls short, the next one fails).
WRITE_FAILURE_LIMIT = 6_000_000
WRITE_FAILURES = {
    "device full": dict(device=True, options={}),
    "file size limit": dict(device=False, options=dict(file_size_limit=WRITE_FAILURE_LIMIT)),
}
# The entry that cannot be written: more than the limit, and of many blocks, each of which the
# writer thread is to write.
FULL_NAME = "full.bin"
FULL_DATA = bytes(WRITE_FAILURE_LIMIT + 2_000_000)


def write_error(wine, target, name):
    return "Error writing to %s\\%s.  Possible cause: disk full." % (wine.to_windows(target), name)


@pytest.mark.parametrize("failure", list(WRITE_FAILURES))
def test_write_failure(wine, out_dir, scratch, tmp_path, failure):
    """A write the disk cannot take ends the run with the write error of that file: the files
    before it are whole, the failing file stays as far as it got, and nothing after it (made
    ahead by the opener threads or not) is on disk."""
    how = WRITE_FAILURES[failure]
    entries = [(name, b"data of " + name.encode(), FILLER_DATE, 0) for name in FILLERS]
    entries += [(FULL_NAME, FULL_DATA, FILLER_DATE, zipfile.ZIP_DEFLATED),
                ("after.txt", b"after", FILLER_DATE, 0),
                ("later/last.txt", b"last", FILLER_DATE, 0)]
    archive = archives.python_zip(tmp_path / "full.zip", entries)
    target = scratch / "target"
    target.mkdir()
    if how["device"]:
        (target / FULL_NAME).symlink_to("/dev/full")
    program = wine.build_sfx(scratch / "full.exe", archive, folder=wine.to_windows(target),
                             auto=True, overwrite=True)
    run = outcome.run_sfx(wine, program, out_dir, **how["options"])
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == [write_error(wine, target, FULL_NAME)]
    assert outcome.ABORTED in outcome.set_texts(run)
    assert sorted(p.name for p in target.iterdir()) == sorted(FILLERS + [FULL_NAME])
    for name in FILLERS:
        assert (target / name).read_bytes() == b"data of " + name.encode()
    if how["device"]:
        assert (target / FULL_NAME).is_symlink()
    else:
        assert (target / FULL_NAME).read_bytes() == FULL_DATA[:WRITE_FAILURE_LIMIT]


def test_write_failure_before_a_confirmed_abort_is_reported(wine, out_dir, scratch, tmp_path):
    """The writer thread fails on a block while the user is about to abort: the run ends with
    the write error, as it would have before the question, not with a silent abort.  The writer
    is held in the file before the failing one, so that the decoder fills the queue and waits;
    the click comes then, and the question once the writer has gone on and failed."""
    held_data = archives.sample_noise(3 * 28672, 31)
    entries = [("held.bin", held_data, FILLER_DATE, 0), (FULL_NAME, b"full" * 300, FILLER_DATE, 0),
               ("zeros.bin", bytes(64 * 28672), FILLER_DATE, zipfile.ZIP_DEFLATED),
               ("after.txt", b"after", FILLER_DATE, 0)]
    archive = archives.python_zip(tmp_path / "abort.zip", entries)
    target = scratch / "target"
    target.mkdir()
    (target / FULL_NAME).symlink_to("/dev/full")
    held = stall.StalledFile(target / "held.bin")
    program = wine.build_sfx(scratch / "abort.exe", archive, folder=wine.to_windows(target),
                             auto=True, overwrite=True)
    main = outcome.dialog_caption(program)
    received = []

    def person():
        if not held.wait_for_writes():
            return
        time.sleep(1)  # the decoder fills the queue behind the held writer and waits
        left, top, width, height = xinput.window_geometry(wine, main)
        xinput.click(wine, left + width // 2, top + height // 2)
        time.sleep(0.5)
        received.append(held.release(len(held_data)))

    clicker = threading.Thread(target=person)
    clicker.start()
    try:
        run = outcome.run_sfx(wine, program, out_dir,
                              rules=['on text="Abort unzip operation?" press "&Yes"'])
    finally:
        clicker.join()
        held.close()
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == ["Abort unzip operation?",
                                      write_error(wine, target, FULL_NAME)]
    assert outcome.ABORTED in outcome.set_texts(run)
    assert [len(r) for r in received] == [len(held_data)] and received[0] == held_data
    assert sorted(p.name for p in target.iterdir()) == ["full.bin", "held.bin"]


def test_drive_that_does_not_exist(wine, out_dir, scratch, tmp_path):
    assert not (wine.prefix / "dosdevices" / "q:").exists()
    archive = archives.python_zip(tmp_path / "one.zip",
                                  [("one.txt", b"one", (2020, 1, 1, 0, 0, 0), 0)])
    program = wine.build_sfx(scratch / "drive.exe", archive, folder="Q:\\target", auto=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == [
        "Drive Q is not a valid drive, unzip operation cancelled."]
    assert outcome.ABORTED in outcome.set_texts(run)


def test_error_box_shows_the_error_icon(wine, out_dir, scratch, good_program):
    program = edited_copy(good_program, scratch / "edited.exe", EDITS["bad CRC"]["edit"])
    run = outcome.run_sfx(wine, program, out_dir, shot_window=True, rules=[
        'on caption="%s" shot "box" press "OK"' % outcome.DISPLAY_NAME])
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert screens.message_box_icon(out_dir / "run-box.png") == "error"
