"""Extraction end to end: archives written by other Zip writers, turned into self-extractors and
unzipped in automatic mode under Wine, compared file by file (bytes and modification times)
with what 7-Zip or Info-ZIP's unzip extracts from the same archive."""

import zipfile

import pytest

from harness import archives, outcome, sfx
from harness.archives import sample_noise, sample_text
from harness.sfxfile import SfxFile

# Reader chunk and decoder window sizes: files and compressed streams on both sides of them.
CHUNK = 28672
WINDOW = 65536

# One tree for every writer: sizes around the reader's chunk (incompressible, so that the
# compressed sizes straddle it as well), sizes around the window (text, so that matches reach
# back across it), empty files, empty folders and nested folders.
TREE = {
    "readme.txt": sample_text(5000, 1),
    "chunk/one-less.bin": sample_noise(CHUNK - 1, 2),
    "chunk/exact.bin": sample_noise(CHUNK, 3),
    "chunk/one-more.bin": sample_noise(CHUNK + 1, 4),
    "chunk/stored-block.bin": sample_noise(CHUNK - 5, 5),  # as one stored Deflate block: CHUNK
    "chunk/two-and-one.bin": sample_noise(2 * CHUNK + 1, 6),
    "window/one-less.txt": sample_text(WINDOW - 1, 7),
    "window/exact.txt": sample_text(WINDOW, 8),
    "window/one-more.txt": sample_text(WINDOW + 1, 9),
    "window/several.txt": sample_text(5 * WINDOW + 123, 10),
    "empty.dat": b"",
    "nested/deeper/deepest/leaf.txt": sample_text(300, 11),
    "nested/deeper/empty.txt": b"",
    "nested/empty-folder/": None,
    "empty-folder/": None,
}
FILE_COUNT = sum(1 for data in TREE.values() if data is not None)


def zipfile_entries():
    """TREE as Python zipfile entries: the text files deflated, the rest stored, each with its
    own date."""
    entries = []
    for number, (name, data) in enumerate(sorted(TREE.items())):
        method = zipfile.ZIP_DEFLATED if name.endswith(".txt") else zipfile.ZIP_STORED
        entries.append((name, data, (2000 + number, 1 + number % 12, 1 + number, number % 24,
                                     number, 2 * number), method))
    return entries


# Writer -> (how it makes the archive from the source folder, the reference tool).
WRITERS = {
    "zip-deflate": (lambda out, src: archives.info_zip(out, src), "unzip"),
    "zip-stored": (lambda out, src: archives.info_zip(out, src, "-0"), "unzip"),
    "zip-streamed": (lambda out, src: archives.info_zip(out, src, streamed=True), "unzip"),
    "7zz-deflate-mx9": (lambda out, src: archives.seven_zip(out, src, "-mm=Deflate", "-mx=9"),
                        "7zz"),
    "7zz-deflate64": (lambda out, src: archives.seven_zip(out, src, "-mm=Deflate64"), "7zz"),
    "7zz-copy": (lambda out, src: archives.seven_zip(out, src, "-mm=Copy"), "7zz"),
    "7zz-ppmd": (lambda out, src: archives.seven_zip(out, src, "-mm=PPMd"), "7zz"),
    "7zz-ppmd-order2": (lambda out, src: archives.seven_zip(out, src, "-mm=PPMd", "-mo=2"),
                        "7zz"),
    # A 1 MiB model at order 16 runs out of memory within the larger files.
    "7zz-ppmd-order16-1m": (lambda out, src: archives.seven_zip(out, src, "-mm=PPMd", "-mo=16",
                                                                "-mmem=1m"), "7zz"),
    "python-zipfile": (lambda out, src: archives.python_zip(out, zipfile_entries()), "7zz"),
}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    return archives.write_tree(tmp_path_factory.mktemp("writers") / "source", TREE)


def unzip_automatically(wine, archive, folder, out_dir, timeout=60, rules=(), **options):
    """Builds an automatic self-extractor of `archive` that unzips into `folder` and runs it;
    `options` go to the builder."""
    program = wine.build_sfx(folder.parent / (folder.name + ".exe"), archive,
                             folder=wine.to_windows(folder), auto=True, **options)
    return outcome.run_sfx(wine, program, out_dir, rules=rules, timeout=timeout)


@pytest.mark.parametrize("writer", list(WRITERS))
def test_archive_of_writer_unzips_like_the_reference(wine, out_dir, scratch, tmp_path, source,
                                                     writer):
    make, tool = WRITERS[writer]
    archive = make(tmp_path / (writer + ".zip"), source)
    if writer == "zip-streamed":
        assert all(i.flag_bits & archives.FLAG_DESCRIPTOR
                   for i in zipfile.ZipFile(archive).infolist() if not i.is_dir())
    run = unzip_automatically(wine, archive, scratch / "target", out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert "%d file(s) unzipped successfully" % FILE_COUNT in outcome.set_texts(run)
    wine.reference_extract(archive, tmp_path / "reference", tool=tool)
    assert sfx.tree_differences(scratch / "target", tmp_path / "reference",
                                times=wine.env["TZ"] == "UTC") == []


# Many small entries, so that the walk's records (signatures, fixed parts, names of every
# length, extra fields, encryption headers, data descriptors) fall across the boundaries of its
# 28,672-byte read-ahead at every kind of place; a large entry among them is read past it.
MANY_TREE = dict(
    [("many/%d/%s%d.txt" % (i % 5, "n" * (i * 37 % 97), i), sample_text(i * 53 % 700, 100 + i))
     for i in range(1200)] + [("many/2/large.bin", sample_noise(3 * CHUNK + 17, 99))])
PASSWORD = "Many-7-Small"

# Writer -> how it makes the archive, and the password to type (None: not encrypted).
MANY_WRITERS = {
    "zip-deflate": (lambda out, src: archives.info_zip(out, src), None),  # extra fields
    "zip-streamed": (lambda out, src: archives.info_zip(out, src, streamed=True), None),
    "zip-encrypted": (lambda out, src: archives.info_zip(out, src, password=PASSWORD), PASSWORD),
}


@pytest.mark.parametrize("writer", list(MANY_WRITERS))
def test_many_small_entries_unzip_like_the_reference(wine, out_dir, scratch, tmp_path, writer):
    make, password = MANY_WRITERS[writer]
    source = archives.write_tree(tmp_path / "source", MANY_TREE)
    archive = make(tmp_path / (writer + ".zip"), source)
    rules = ['on caption="%s" set 402 "%s" press "OK"' % (outcome.PASSWORD_CAPTION, password)] \
        if password else []
    run = unzip_automatically(wine, archive, scratch / "target", out_dir, rules=rules)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert "%d file(s) unzipped successfully" % len(MANY_TREE) in outcome.set_texts(run)
    wine.reference_extract(archive, tmp_path / "reference", tool="unzip", password=password)
    assert sfx.tree_differences(scratch / "target", tmp_path / "reference",
                                times=wine.env["TZ"] == "UTC") == []


def test_archive_of_folder_entries_only(wine, out_dir, scratch, tmp_path):
    # Folders are made, nothing is counted, and the run completes.
    date = (2012, 6, 7, 8, 9, 10)
    archive = archives.python_zip(tmp_path / "folders.zip", [
        ("one/", None, date, zipfile.ZIP_STORED), ("one/two/", None, date, zipfile.ZIP_STORED),
        ("three\\four\\", None, date, zipfile.ZIP_STORED)])
    run = unzip_automatically(wine, archive, scratch / "target", out_dir, allow_empty=True)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert "0 file(s) unzipped successfully" in outcome.set_texts(run)
    assert sorted(p.relative_to(scratch / "target").as_posix()
                  for p in (scratch / "target").rglob("*")) == \
        ["one", "one/two", "three", "three/four"]
    assert not any(p.is_file() for p in (scratch / "target").rglob("*"))


def test_file_of_tens_of_megabytes(wine, out_dir, scratch, tmp_path, stopwatch):
    archive = archives.big_archive()
    with stopwatch("unzip %d MB" % (archives.BIG_FILE_SIZE // 1000000)):
        run = unzip_automatically(wine, archive, scratch / "target", out_dir, timeout=180)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    wine.reference_extract(archive, tmp_path / "reference", tool="unzip")
    assert sfx.tree_differences(scratch / "target", tmp_path / "reference",
                                times=wine.env["TZ"] == "UTC") == []


# --- archives from other projects' test suites -------------------------------------------------

# Archives that unzip completely, compared with their central directories (names, sizes,
# CRC-32 of the bytes written, times) and with 7-Zip's extraction (bytes).
GOOD_OUTSIDE = [
    "commons-COMPRESS-380-deflate64-dd.zip", "commons-COMPRESS-380-deflate64.zip",
    "commons-COMPRESS-380-readbeyondmemory.zip", "commons-lorem-ipsum-deflate64.zip",
    "dotnet-backslashes_FromUnix.zip", "dotnet-backslashes_FromWindows.zip",
    "dotnet-dataDescriptor.zip", "dotnet-deflate64.zip", "infozip-testmake.zip",
    "libarchive-length_at_end.zip", "sharpcompress-Zip.deflate64.zip",
    "sharpcompress-Zip.none.datadescriptors.zip",
    # PPMd entries: one, three, order 12 with 32 MiB, and with data descriptors.
    "infozip-testmake_ppmd.zip", "libarchive-ppmd8.zipx", "libarchive-ppmd8_multi.zipx",
    "sharpcompress-Zip.ppmd.zip", "sharpcompress-Zip.ppmd.dd.zip",
]
# Archives that the builder refuses (no end record): their bytes replace the archive of a good
# self-extractor, which then meets them as they are.  The message each must end with:
DAMAGED_OUTSIDE = {
    # A local header made of "0" bytes: method 0x3030 with data, which the program cannot decode.
    "libarchive-malformed1.zip": "Unsupported compression method",
    # Both start with a data descriptor's signature: no record of a single-file archive.
    "libarchive-ppmd8_crash_1.zipx": "Invalid ZIP header.  Possible cause: file transfer error.",
    "libarchive-ppmd8_crash_2.zipx": "Invalid ZIP header.  Possible cause: file transfer error.",
}


@pytest.fixture
def outside():
    if not archives.OUTSIDE.is_dir():
        pytest.skip("no archives from other projects at %s" % archives.OUTSIDE)
    return archives.OUTSIDE


def check_outside_archive(wine, out_dir, scratch, tmp_path, archive):
    target = scratch / "target"
    run = unzip_automatically(wine, archive, target, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    expected = archives.expected_entries(archive)
    found = archives.tree_entries(target)
    if wine.env["TZ"] != "UTC":
        expected = {k: v and v[:2] for k, v in expected.items()}
        found = {k: v and v[:2] for k, v in found.items()}
    assert found == expected
    # The bytes, against 7-Zip's, wherever 7-Zip gives the file the same name.
    wine.reference_extract(archive, tmp_path / "reference")
    compared = 0
    for path in (tmp_path / "reference").rglob("*"):
        name = path.relative_to(tmp_path / "reference").as_posix().replace("\\", "/")
        if path.is_file() and (target / name).is_file():
            assert (target / name).read_bytes() == path.read_bytes(), name
            compared += 1
    assert compared > 0


@pytest.mark.parametrize("name", GOOD_OUTSIDE)
def test_outside_archive_unzips_like_the_reference(wine, out_dir, scratch, tmp_path, outside,
                                                   name):
    check_outside_archive(wine, out_dir, scratch, tmp_path, outside / name)


@pytest.mark.parametrize("name", ["dotnet-WindowsInvalid_FromUnix.zip",
                                  "dotnet-WindowsInvalid_FromWindows.zip"])
def test_outside_name_that_windows_refuses(wine, out_dir, scratch, outside, name):
    # The name "aa<b>d" cannot be created: the run ends with the creation error.
    target = scratch / "target"
    run = unzip_automatically(wine, outside / name, target, out_dir)
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == [
        "Can't create output file: %s\\aa<b>d" % wine.to_windows(target)]
    assert outcome.ABORTED in outcome.set_texts(run)


@pytest.mark.parametrize("name", list(DAMAGED_OUTSIDE))
def test_outside_damaged_archive_ends_with_its_message(wine, out_dir, scratch, tmp_path,
                                                       outside, name):
    base = archives.python_zip(tmp_path / "base.zip", [("x", b"x", (2020, 1, 1, 0, 0, 0), 0)])
    program = wine.build_sfx(scratch / "damaged.exe", base, folder=wine.to_windows(
        scratch / "target"), auto=True, no_crc=True)
    image = SfxFile.load(program)
    image = SfxFile(archives.replace_archive(image.data, image.first_local_header,
                                             (outside / name).read_bytes()))
    image.end_record_offset = 0
    image.save(program)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == [DAMAGED_OUTSIDE[name]]
    assert outcome.ABORTED in outcome.set_texts(run)
