"""Spanned sets end to end, extraction across the disks: a set built by `mksfx --span` is
started from the removable drive A: with disk 1 inserted, every "Please insert disk %d in drive
A:." is answered by changing the disk and pressing OK, and what is unzipped must equal what a
reference tool unzips from the same archive, byte for byte, whichever record a disk's end cuts:
a local header (after its signature), entry data, a header that ends the disk exactly (the next
refill finds nothing left on the old disk), the data before a data descriptor; an entry passed
over with No across two disk boundaries; encrypted data whose keystream runs across disks.  A
volume that ends too early ends the run with read error 2 and leaves only bytes that were read.
"""

import itertools
import shutil
import struct

import pytest

from harness import archives, disks, driver, outcome, sfx
from harness.archives import sample_noise, sample_text
from harness.sfxfile import SfxFile

# The files of the set: a small text first (so that disk 1's end can fall into its records or
# the next one's), noise larger than two disks (stored), a folder, more text, a last file.
TREE = {
    "a.txt": sample_text(9000, 71),
    "big.bin": sample_noise(230_000, 72),
    "docs/": None,
    "docs/notes.txt": sample_text(60_000, 73),
    "z.txt": sample_text(500, 74),
}
FILES = [name for name, data in TREE.items() if data is not None]
PASSWORD = "span-Xq3-secret"


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    return archives.write_tree(tmp_path_factory.mktemp("span") / "source", TREE)


@pytest.fixture(scope="module")
def streamed(source, tmp_path_factory):
    """The tree zipped to a pipe by Info-ZIP: every entry with a data descriptor; .bin stored."""
    return archives.info_zip(tmp_path_factory.mktemp("span") / "in.zip", source, "-n", ".bin",
                             streamed=True)


@pytest.fixture(scope="module")
def layout(wine, streamed, tmp_path_factory):
    """Where each entry's record lies in the archive data (offsets from its first local header),
    as mksfx lays them out: the local records of a single-file self-extractor of the archive."""
    program = wine.build_sfx(tmp_path_factory.mktemp("span") / "single.exe", streamed)
    sfx_file = SfxFile.load(program)
    start = sfx_file.first_local_header
    records = archives.ZipRecords(sfx_file.data, start)
    return {r.name.decode(): {"start": r.offset - start, "data": r.data_offset - start,
                              "data_end": r.data_offset - start + r.compressed_size}
            for r in records.local}


@pytest.fixture(scope="module")
def reference(wine, streamed, tmp_path_factory):
    folder = tmp_path_factory.mktemp("span") / "reference"
    wine.reference_extract(streamed, folder)
    return folder


def build(wine, scratch, archive, extra, exe_volumes=False):
    """The set of `archive` in scratch/set, on disks of the program's size and `extra` bytes,
    unzipping at once into scratch/target."""
    return disks.build_set(wine, scratch / "set", archive, extra, exe_volumes=exe_volumes,
                           folder=wine.to_windows(scratch / "target"), auto=True)


@pytest.mark.parametrize("exe_volumes", [False, True], ids=["zip-volumes", "exe-volumes"])
def test_every_disk_is_asked_for_and_everything_unzipped(wine, out_dir, scratch, streamed,
                                                         reference, exe_volumes):
    built = build(wine, scratch, streamed, 60_000, exe_volumes=exe_volumes)
    assert len(built.folders) >= 3
    run = disks.run_set(wine, out_dir, built.folders)
    assert outcome.ended_cleanly(run)
    assert disks.prompts(run) == [disks.INSERT_DISK % (n, "A")
                                  for n in range(2, len(built.folders) + 1)]
    assert all(b.buttons == ["OK", "Cancel"] for b in run.message_boxes())
    assert sfx.tree_differences(scratch / "target", reference) == []
    assert "%d file(s) unzipped successfully" % len(FILES) in outcome.set_texts(run)


# Where disk 1's end falls (an offset in the archive data, from the layout), and what the first
# ".ZIP" volume then holds of the archive data: its length, and the bytes it must end with.
CUTS = {
    # The header does not fit: its signature ends the disk, the rest starts disk 2.
    "inside-a-local-header": (lambda at: at["big.bin"]["start"] + 12,
                              lambda at: (at["big.bin"]["start"] + 4, archives.LOCAL_SIG)),
    # The header ends the disk exactly: the first refill of the data finds nothing left.
    "header-ends-the-disk": (lambda at: at["big.bin"]["data"],
                             lambda at: (at["big.bin"]["data"], b"")),
    "inside-entry-data": (lambda at: at["big.bin"]["data"] + 1000,
                          lambda at: (at["big.bin"]["data"] + 1000, b"")),
    # The data would end within 16 bytes of the disk's end: its last byte moves to disk 2 with
    # the descriptor, which the program passes with a seek where the data ended.
    "inside-a-data-descriptor": (lambda at: at["a.txt"]["data_end"] + 8,
                                 lambda at: (at["a.txt"]["data_end"] - 1, b"")),
}


@pytest.mark.parametrize("cut", sorted(CUTS))
def test_disk_end_cutting_a_record(wine, out_dir, scratch, streamed, layout, reference, cut):
    where, expected_end = CUTS[cut]
    # With ".ZIP" volumes disk 1 holds the program's file, then the spanning marker and the
    # archive data up to the disk's end.
    marker = 4
    built = build(wine, scratch, streamed, marker + where(layout))
    first = (built.folders[0] / "OUT.ZIP").read_bytes()
    length, tail = expected_end(layout)
    assert len(first) == marker + length and first.endswith(tail)
    if cut == "inside-a-data-descriptor":
        second = (built.folders[1] / "OUT.ZIP").read_bytes()
        assert second[1:5] == archives.DESCRIPTOR_SIG
    run = disks.run_set(wine, out_dir, built.folders)
    assert outcome.ended_cleanly(run)
    assert disks.other_boxes(run) == []
    assert sfx.tree_differences(scratch / "target", reference) == []


def test_entry_skipped_with_no_across_two_disk_boundaries(wine, out_dir, scratch, streamed,
                                                          layout, reference):
    """big.bin's data starts on disk 1 and ends on disk 3: answered No, it is passed over with
    the skip of a spanned set, which asks for disks 2 and 3, and the walk goes on after it."""
    built = build(wine, scratch, streamed, 4 + layout["big.bin"]["data"] + 25_000)
    # The ".ZIP" volumes one after the other are the spanning marker and the archive data.
    disk_ends = list(itertools.accumulate((f / "OUT.ZIP").stat().st_size for f in built.folders))
    assert 4 + layout["big.bin"]["data"] < disk_ends[0]
    assert disk_ends[1] < 4 + layout["big.bin"]["data_end"] <= disk_ends[2]
    target = scratch / "target"
    target.mkdir()
    (target / "big.bin").write_bytes(b"keep me")
    question = "File %s already exists.  Overwrite file?" % wine.to_windows(target / "big.bin")
    run = disks.run_set(wine, out_dir, built.folders,
                      rules=["on text=%s press \"&No\"" % driver.quote(question)])
    assert outcome.ended_cleanly(run)
    boxes = [b.text for b in run.message_boxes()]
    assert boxes == [question] + [disks.INSERT_DISK % (n, "A")
                                  for n in range(2, len(built.folders) + 1)]
    assert (target / "big.bin").read_bytes() == b"keep me"
    expected = scratch / "expected"
    shutil.copytree(reference, expected)
    (expected / "big.bin").write_bytes(b"keep me")
    differences = sfx.tree_differences(target, expected)
    assert [d for d in differences if not d.startswith("time differs: big.bin")] == []
    assert "%d file(s) unzipped successfully" % (len(FILES) - 1) in outcome.set_texts(run)


def test_encrypted_data_runs_across_the_disks(wine, out_dir, scratch, source, tmp_path):
    archive = archives.info_zip(tmp_path / "secret.zip", source, "-n", ".bin", password=PASSWORD,
                                streamed=True)
    reference = tmp_path / "reference"
    wine.reference_extract(archive, reference, password=PASSWORD)
    built = build(wine, scratch, archive, 50_000)
    password = 'on caption="%s" set 402 %s press "OK"' % (outcome.PASSWORD_CAPTION,
                                                         driver.quote(PASSWORD))
    run = disks.run_set(wine, out_dir, built.folders, rules=[password])
    assert outcome.ended_cleanly(run)
    assert disks.other_boxes(run) == []
    assert sfx.tree_differences(scratch / "target", reference) == []


def test_volume_that_ends_too_early_is_a_read_error(wine, out_dir, scratch, streamed, layout):
    """Disk 2's volume is cut short inside big.bin's data and the later disks hold empty
    volumes: the refill that finds nothing on the next disk ends the run with read error 2, and
    big.bin holds only bytes that were on the disks, none invented."""
    built = build(wine, scratch, streamed, 4 + layout["big.bin"]["data"] + 500)
    second = built.folders[1] / "OUT.ZIP"
    kept = second.read_bytes()[:50_000]
    second.write_bytes(kept)
    for folder in built.folders[2:]:
        (folder / "OUT.ZIP").write_bytes(b"")
    run = disks.run_set(wine, out_dir, built.folders)
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert disks.other_boxes(run) == [outcome.read_error("A:\\OUT.exe", 2)]
    assert outcome.ABORTED in outcome.set_texts(run)
    # big.bin is stored: its bytes on disks 1 and 2 are a prefix of the file.
    first = (built.folders[0] / "OUT.ZIP").read_bytes()
    on_disks = first[4 + layout["big.bin"]["data"]:] + kept
    assert len(on_disks) == 500 + 50_000 and TREE["big.bin"].startswith(on_disks)
    written = (scratch / "target" / "big.bin").read_bytes()
    assert on_disks.startswith(written)
    assert not (scratch / "target" / "docs").exists()



def test_exe_disk_1_padded_before_a_record(wine, out_dir, scratch, tmp_path):
    """With ".EXE" volumes disk 1 is the program's file, which may end only at a multiple of its
    file alignment: when the next record does not fit before that point (and its signature
    alone would not end the file there), the file is padded with zeros and the record starts
    disk 2.  The program steps over the zeros (4 bytes at a time, then a short read) and goes on
    at disk 2."""
    options = {"folder": wine.to_windows(scratch / "target"), "auto": True}

    def archive_with_first_file_of(size):
        tree = {"a.bin": sample_noise(size, 75), "big.bin": TREE["big.bin"], "z.txt": TREE["z.txt"]}
        source = archives.write_tree(tmp_path / ("tree-%d" % size), tree)
        archive = archives.info_zip(tmp_path / ("in-%d.zip" % size), source, "-n", ".bin",
                                    streamed=True)
        single = SfxFile.load(wine.build_sfx(tmp_path / ("single-%d.exe" % size), archive,
                                             **options))
        records = archives.ZipRecords(single.data, single.first_local_header)
        return archive, single, records.entry("a.bin").end

    # Disk 1 ends two alignment steps after the program's own part; a.bin's record is sized to
    # end 12 bytes before that, where big.bin's header does not fit.
    archive, single, end = archive_with_first_file_of(1000)
    alignment = struct.unpack_from("<I", single.data, single.nt_headers + 60)[0]
    program_part = -(-single.first_local_header // alignment) * alignment
    disk_end = program_part + 2 * alignment
    archive, single, end = archive_with_first_file_of(1000 + disk_end - 12 - end)
    assert end == disk_end - 12
    built = disks.build_set(wine, scratch / "set", archive, 2 * alignment + 100,
                            exe_volumes=True, **options)
    first = (built.folders[0] / "OUT.exe").read_bytes()
    assert len(first) == disk_end and first[-12:] == bytes(12)
    assert (built.folders[1] / "OUT.EXE").read_bytes()[:4] == archives.LOCAL_SIG
    reference = tmp_path / "reference"
    wine.reference_extract(archive, reference)
    run = disks.run_set(wine, out_dir, built.folders)
    assert outcome.ended_cleanly(run)
    assert disks.other_boxes(run) == []
    assert sfx.tree_differences(scratch / "target", reference) == []
