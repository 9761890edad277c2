"""The output files end to end: the overwrite question and its three answers, overwriting
without prompting, what cannot be overwritten (a read-only file, a folder), the files' time
stamps (out-of-range MS-DOS fields repaired), and a second Unzip that extracts again."""

import os
import stat
import subprocess
import time
import zipfile

import pytest

from harness import archives, driver, outcome, screens, sfx
from harness.archives import ZipRecords, patch, sample_text
from harness.sfxfile import SfxFile

NEW_DATE = (2023, 4, 5, 6, 7, 8)
OLD_MTIME = 1000000000  # 2001-09-09, an even second

NAMES = ["a.txt", "b.txt", "c.txt", "d.txt"]
NEW = {name: b"new " + name.encode() + b"\r\n" + sample_text(2000, n)
       for n, name in enumerate(NAMES)}
OLD = {name: b"old " + name.encode() + b"\r\n" for name in NAMES}


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    folder = tmp_path_factory.mktemp("output")
    return archives.python_zip(folder / "four.zip", [
        (name, NEW[name], NEW_DATE, zipfile.ZIP_DEFLATED) for name in NAMES])


def existing(target, names):
    """Puts the old version of `names` into `target`, dated OLD_MTIME."""
    target.mkdir(parents=True, exist_ok=True)
    for name in names:
        path = target / name
        path.write_bytes(OLD[name])
        os.utime(path, (OLD_MTIME, OLD_MTIME))


@pytest.fixture
def read_only():
    """Makes a file read-only for the program.  Wine shows a file without write permission as
    read-only, but when the suite runs as root the system would still let Wine write it; the
    file is then also made immutable (chattr +i) for the test's duration."""
    made = []

    def make(path):
        path.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        if os.geteuid() == 0:
            if subprocess.run(["chattr", "+i", str(path)], capture_output=True).returncode:
                pytest.skip("running as root without the right to make a file immutable")
            made.append(path)

    yield make
    for path in made:
        subprocess.run(["chattr", "-i", str(path)], check=True)


def question(wine, target, name):
    return "File %s\\%s already exists.  Overwrite file?" % (wine.to_windows(target), name)


def test_overwrite_question_yes_no_cancel(wine, out_dir, scratch, archive):
    target = scratch / "target"
    existing(target, ["a.txt", "b.txt", "c.txt"])
    program = wine.build_sfx(scratch / "ask.exe", archive, folder=wine.to_windows(target))
    rules = ['on caption="%s" press "&Unzip"' % outcome.dialog_caption(program)]
    rules += ['on text=%s shot "question" press %s' % (
        driver.quote(question(wine, target, name)), driver.quote(answer))
        for name, answer in (("a.txt", "&Yes"), ("b.txt", "&No"), ("c.txt", "Cancel"))]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules, shot_window=True)
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    boxes = run.message_boxes()
    assert [b.text for b in boxes] == [question(wine, target, n) for n in NAMES[:3]]
    assert all(b.buttons == ["&Yes", "&No", "Cancel"] for b in boxes)
    assert screens.message_box_icon(out_dir / "run-question.png") is None
    # Yes replaced the file; No kept it as it was; Cancel ended the run there, without a
    # message, and the dialog with it.
    assert (target / "a.txt").read_bytes() == NEW["a.txt"]
    for name in ("b.txt", "c.txt"):
        assert (target / name).read_bytes() == OLD[name]
        assert int((target / name).stat().st_mtime) == OLD_MTIME
    assert not (target / "d.txt").exists()
    assert outcome.ABORTED in outcome.set_texts(run)


@pytest.mark.filterwarnings("ignore:Duplicate name")  # zipfile's, and meant
@pytest.mark.parametrize("second", ["dup.txt", "DUP.TXT"])
def test_overwrite_question_for_an_earlier_entry_of_the_same_archive(wine, out_dir, scratch,
                                                                    tmp_path, second):
    """An archive holding a name twice (in the same or another case) asks before the second
    overwrites the first, although the writer thread may not have made the first yet: a stored
    file of 28 blocks before them keeps it busy while the decoder reads on."""
    archive = archives.python_zip(tmp_path / "dup.zip", [
        ("big.bin", os.urandom(28 * 28672), NEW_DATE, zipfile.ZIP_STORED),
        ("dup.txt", b"first", NEW_DATE, zipfile.ZIP_STORED),
        (second, b"second", NEW_DATE, zipfile.ZIP_STORED)])
    target = scratch / "target"
    program = wine.build_sfx(scratch / "dup.exe", archive, folder=wine.to_windows(target),
                             allow_bad_names=True)
    main = outcome.dialog_caption(program)
    rules = ['on caption="%s" press "&Unzip"' % main,
             'on text=%s press "&Yes"' % driver.quote(question(wine, target, second)),
             'on again caption="%s" enabled=1 text~="unzipped successfully" press "&Close"'
             % main]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_cleanly(run)
    assert outcome.box_texts(run) == [question(wine, target, second),
                                      "3 file(s) unzipped successfully"]
    [made] = [p for p in target.iterdir() if p.name.lower() == "dup.txt"]
    assert made.read_bytes() == b"second"


# Spellings of a name that make the same file as the name itself: the platform compares names
# without regard to case, drops the dots and blanks that end a level, and skips "." levels.
SAME_FILE_SPELLINGS = [lambda name: name, str.upper, lambda name: name + ".",
                       lambda name: "./" + name, lambda name: name + " "]


@pytest.mark.filterwarnings("ignore:Duplicate name")  # zipfile's, and meant
def test_every_name_given_twice_is_asked_about(wine, out_dir, scratch, tmp_path):
    """120 names each given twice in a row (the second time in one of SAME_FILE_SPELLINGS),
    every question answered No, in a folder that already holds 4,000 files, so that looking a
    name up there takes the platform about as long as creating one: the writer thread finishes
    the first file of a pair while the question for the second looks for it on the disk.
    Every second entry must be asked about, and no first file replaced."""
    pairs = ["pair%03d.txt" % i for i in range(120)]
    entries = []
    for number, name in enumerate(pairs):
        second = SAME_FILE_SPELLINGS[number % len(SAME_FILE_SPELLINGS)](name)
        entries.append((name, b"first " + name.encode(), NEW_DATE, zipfile.ZIP_STORED))
        entries.append((second, b"second " + name.encode(), NEW_DATE, zipfile.ZIP_STORED))
    archive = archives.python_zip(tmp_path / "pairs.zip", entries)
    target = scratch / "target"
    target.mkdir()
    crowd = ["old%04d.dat" % i for i in range(4000)]
    for name in crowd:
        (target / name).write_bytes(b"old")
    program = wine.build_sfx(scratch / "pairs.exe", archive, folder=wine.to_windows(target),
                             allow_bad_names=True)
    main = outcome.dialog_caption(program)
    rules = ['on caption="%s" press "&Unzip"' % main,
             'on repeat text~="already exists.  Overwrite file?" press "&No"',
             'on caption="%s" enabled=1 text~="unzipped successfully" press "&Close"' % main]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules, timeout=180)
    assert outcome.ended_cleanly(run)
    asked = [question(wine, target, entries[2 * n + 1][0].replace("/", "\\"))
             for n in range(len(pairs))]
    texts = outcome.box_texts(run)
    replaced = [name for name in pairs
                if (target / name).read_bytes() != b"first " + name.encode()]
    assert (len([t for t in texts if t in asked]), replaced) == (len(pairs), [])
    assert texts == asked + ["%d file(s) unzipped successfully" % len(pairs)]
    assert sorted(p.name for p in target.iterdir()) == sorted(crowd + pairs)


@pytest.mark.filterwarnings("ignore:Duplicate name")  # zipfile's, and meant
def test_names_given_twice_are_overwritten_in_archive_order(wine, out_dir, scratch, tmp_path):
    """Without prompting, each name given twice in a row (in another case) ends with the second
    entry's data under the first entry's name, as one file after the other would leave it,
    although opener threads may create the second before the first: the writer then deletes that
    file and creates the first's, and no create fails."""
    pairs = ["p%02d.txt" % i for i in range(96)]
    entries = [("big.bin", os.urandom(8 * 28672), NEW_DATE, zipfile.ZIP_STORED)]
    for name in pairs:
        entries.append((name, b"first " + name.encode(), NEW_DATE, zipfile.ZIP_STORED))
        entries.append((name.upper(), b"second " + name.encode(), NEW_DATE, zipfile.ZIP_STORED))
    archive = archives.python_zip(tmp_path / "twice.zip", entries)
    target = scratch / "target"
    program = wine.build_sfx(scratch / "twice.exe", archive, folder=wine.to_windows(target),
                             overwrite=True, auto=True, allow_bad_names=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert sorted(p.name for p in target.iterdir()) == sorted(["big.bin"] + pairs)
    for name in pairs:
        assert (target / name).read_bytes() == b"second " + name.encode()


def test_overwrite_without_prompting(wine, out_dir, scratch, archive):
    target = scratch / "target"
    existing(target, NAMES)
    program = wine.build_sfx(scratch / "silent.exe", archive, folder=wine.to_windows(target),
                             overwrite=True, auto=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    # The dialog unzips at once, so a reading of the box may time out (None) while it is busy.
    checks = [w.control(102).checked for w in run.shown(outcome.dialog_caption(program))]
    assert 1 in checks and 0 not in checks
    for name in NAMES:
        assert (target / name).read_bytes() == NEW[name]


@pytest.mark.parametrize("obstacle", ["read-only file", "folder"])
def test_what_cannot_be_overwritten(wine, out_dir, scratch, archive, read_only, obstacle):
    # A read-only file, replaced without prompting, and a folder named like the file, replaced
    # after Yes: both cannot be created.
    target = scratch / "target"
    if obstacle == "folder":
        (target / "b.txt").mkdir(parents=True)
        existing(target, ["a.txt"])
    else:
        existing(target, ["a.txt", "b.txt"])
        read_only(target / "b.txt")
    program = wine.build_sfx(scratch / "obstacle.exe", archive, folder=wine.to_windows(target),
                             overwrite=obstacle != "folder", auto=True)
    rules = ['on repeat text~="already exists.  Overwrite file?" press "&Yes"']
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    error = "Can't create output file: %s\\b.txt" % wine.to_windows(target)
    asked = [question(wine, target, n) for n in ("a.txt", "b.txt")] if obstacle == "folder" \
        else []
    assert outcome.box_texts(run) == asked + [error]
    assert outcome.ABORTED in outcome.set_texts(run)
    assert (target / "a.txt").read_bytes() == NEW["a.txt"]
    if obstacle != "folder":
        assert (target / "b.txt").read_bytes() == OLD["b.txt"]
    assert not (target / "c.txt").exists()


# MS-DOS time and date fields as stored, and the time stamp the file must get.
def dos(year, month, day):
    return (year - 1980) << 9 | month << 5 | day


TIMES = {
    "time 0xFFFF": (0xFFFF, dos(2010, 5, 6), "2010-05-06 23:59:58"),
    "month 0": (0x0000, dos(2011, 0, 15), "2011-01-15 00:00:00"),
    "day 0": (12 << 11 | 34 << 5 | 28, dos(2012, 3, 0), "2012-03-01 12:34:56"),
    "month 13": (0x0000, dos(2013, 13, 2), "2013-12-02 00:00:00"),
    "seconds field 30": (1 << 11 | 30, dos(2014, 6, 7), "2014-06-07 01:00:58"),
    # 31 April does not exist: the file keeps the time the system gave it.
    "April 31": (0x0000, dos(2015, 4, 31), None),
}


def test_time_stamps_repaired(wine, out_dir, scratch, tmp_path):
    if wine.env["TZ"] != "UTC":
        pytest.skip("the expected times are written for a system clock in UTC")
    names = {case: "t%d.txt" % n for n, case in enumerate(TIMES)}
    source = archives.python_zip(tmp_path / "times.zip", [
        (name, case.encode(), (2000, 1, 1, 0, 0, 0), zipfile.ZIP_STORED)
        for case, name in names.items()])
    target = scratch / "target"
    program = wine.build_sfx(scratch / "times.exe", source, folder=wine.to_windows(target),
                             auto=True)
    image = SfxFile.load(program)
    records = ZipRecords(image.data, image.first_local_header)
    for case, (dos_time, dos_date, _) in TIMES.items():
        record = records.entry(names[case])
        patch(image.data, record.field_offset("time"), "H", dos_time)
        patch(image.data, record.field_offset("date"), "H", dos_date)
    image.save(program)
    began = time.time()
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    for case, (_, _, stamp) in TIMES.items():
        mtime = (target / names[case]).stat().st_mtime
        if stamp is None:
            assert began - 5 <= mtime <= time.time() + 5, case
        else:
            assert time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(mtime)) == stamp, case


def test_second_unzip_extracts_again(wine, out_dir, scratch, archive):
    # The second run meets every file: No for one of them, so the count it reports (its own,
    # not the sum of both runs) differs from the first run's.
    target = scratch / "target"
    program = wine.build_sfx(scratch / "twice.exe", archive, folder=wine.to_windows(target))
    main = outcome.dialog_caption(program)
    rules = [
        'on caption="%s" press "&Unzip"' % main,
        'on text=%s press "&No"' % driver.quote(question(wine, target, "b.txt")),
        'on repeat text~="already exists.  Overwrite file?" press "&Yes"',
        'on caption="%s" enabled=1 text="4 file(s) unzipped successfully" press "&Unzip"' % main,
        'on caption="%s" enabled=1 text="3 file(s) unzipped successfully" press "&Close"' % main,
    ]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_cleanly(run)
    assert outcome.box_texts(run) == ["4 file(s) unzipped successfully"] + [
        question(wine, target, name) for name in NAMES] + ["3 file(s) unzipped successfully"]
    for name in NAMES:
        assert (target / name).read_bytes() == NEW[name]


def test_second_unzip_makes_again_the_folders_removed_since_the_first(wine, out_dir, scratch,
                                                                       tmp_path):
    # Folders found or made by one run are not searched for again within that run; a new run
    # must not trust them: here they are gone before the second Unzip.
    names = ["top.txt", "sub/one.txt", "sub/deeper/two.txt", "sub/deeper/three.txt"]
    archive = archives.python_zip(tmp_path / "nested.zip", [
        (name, name.encode(), NEW_DATE, zipfile.ZIP_DEFLATED) for name in names])
    target = scratch / "target"
    program = wine.build_sfx(scratch / "nested.exe", archive, folder=wine.to_windows(target),
                             overwrite=True)
    main = outcome.dialog_caption(program)
    remove = 'cmd /c rmdir /s /q "%s"' % wine.to_windows(target / "sub")
    rules = [
        'on caption="%s" press "&Unzip"' % main,
        'on caption="%s" enabled=1 text="4 file(s) unzipped successfully" exec %s press "&Unzip"'
        % (main, driver.quote(remove)),
        'on again caption="%s" enabled=1 text="4 file(s) unzipped successfully" press "&Close"'
        % main,
    ]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_cleanly(run)
    assert [a["ok"] for a in run.actions if a["action"] == "exec"] == [True]
    assert outcome.box_texts(run) == ["4 file(s) unzipped successfully"] * 2
    for name in names:
        assert (target / name).read_bytes() == name.encode(), name


# A tree whose files and folders each have their own time, odd seconds among them (the MS-DOS
# time counts two-second steps, the extended timestamp seconds), in summer and winter time.
ZONE_TREE = {"top.txt": b"top\r\n", "sub/": None, "sub/inner.txt": b"inner\r\n",
             "sub/deeper/": None, "sub/deeper/leaf.txt": b"leaf\r\n", "empty/": None}
ZONE_TIMES = {"top.txt": 1719835261, "sub": 1736939043, "sub/inner.txt": 1736939045,
              "sub/deeper": 1704067199, "sub/deeper/leaf.txt": 1720000001, "empty": 1690000007}
BUILD_ZONE = "Europe/Berlin"


def zone_tree(root):
    archives.write_tree(root, ZONE_TREE)
    for name, mtime in sorted(ZONE_TIMES.items(), key=lambda item: -item[0].count("/")):
        os.utime(root / name, (mtime, mtime))
    return root


@pytest.mark.parametrize("builder", ["mksfx from a folder", "Info-ZIP zip"])
def test_times_do_not_depend_on_the_zone_the_archive_was_made_in(wine, out_dir, scratch,
                                                                 tmp_path, builder):
    """Built in another time zone than the one it runs in, every file and folder gets its own
    time to the second from the extended timestamp, the folders once their contents are in (a
    file made in a folder changes the folder's time).  Without the timestamp's time every file
    was an hour or two off, the MS-DOS local time of the builder's zone, and the folders kept the
    time of the run."""
    if wine.env["TZ"] == BUILD_ZONE:
        pytest.skip("the archive must be made in another zone than the program runs in")
    source = zone_tree(tmp_path / "tree")
    env = dict(os.environ, TZ=BUILD_ZONE)
    program = scratch / "zones.exe"
    target = scratch / "target"
    if builder == "Info-ZIP zip":
        zipped = tmp_path / "zones.zip"
        subprocess.run(["zip", "-r", "-q", str(zipped), "."], cwd=source, env=env, check=True)
        source = zipped
    subprocess.run(sfx.mksfx_command(wine.build, program, source,
                                     folder=wine.to_windows(target), auto=True),
                   env=env, check=True, capture_output=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    got = {name: int((target / name).stat().st_mtime) for name in ZONE_TIMES}
    assert got == ZONE_TIMES


def test_folder_entries_get_their_ms_dos_time_after_their_contents(wine, out_dir, scratch,
                                                                   tmp_path):
    """An archive without extended timestamps (Python's zipfile) dates its folders from their
    entries' MS-DOS times, although their files are written after them."""
    if wine.env["TZ"] != "UTC":
        pytest.skip("the expected times are written for a system clock in UTC")
    when = (2019, 8, 7, 6, 5, 4)
    source = tmp_path / "folders.zip"
    with zipfile.ZipFile(source, "w") as z:
        for name in ("docs/", "docs/more/"):
            z.writestr(zipfile.ZipInfo(name, when), b"")
        for name in ("docs/a.txt", "docs/more/b.txt"):
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), b"text\r\n")
    target = scratch / "target"
    program = wine.build_sfx(scratch / "folders.exe", source, folder=wine.to_windows(target),
                             auto=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    for name in ("docs", "docs/more"):
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime((target / name).stat().st_mtime))
        assert stamp == "2019-08-07 06:05:04", name
    assert int((target / "docs/a.txt").stat().st_mtime) == 1577934246


@pytest.mark.parametrize("again", ["dup/", "DUP/"])
def test_a_folder_listed_twice_gets_the_time_of_its_later_entry(wine, out_dir, scratch, tmp_path,
                                                               again):
    """A folder whose entry comes twice, spelt in another case the second time, ends with the
    time of the later entry, as when the folders are stamped one after the other: the threads
    that stamp folder times side by side never share one folder out between them (dealt out in
    turn by their place in the list, the first entry would fall to the thread started last and
    the second to the one that stamps at once, and the earlier time could win)."""
    if wine.env["TZ"] != "UTC":
        pytest.skip("the expected times are written for a system clock in UTC")
    other = (2011, 1, 1, 0, 0, 0)
    folders = [("a/", other), ("b/", other), ("c/", other), ("Dup/", (2012, 2, 2, 2, 2, 2)),
               (again, (2019, 8, 7, 6, 5, 4))] + [(name + "/", other) for name in "efghijk"]
    source = tmp_path / "twice.zip"
    with zipfile.ZipFile(source, "w") as z:
        for name, when in folders:
            z.writestr(zipfile.ZipInfo(name, when), b"")
        z.writestr(zipfile.ZipInfo("e/x.txt", other), b"text\r\n")  # a folder set alone is refused
    target = scratch / "target"
    program = wine.build_sfx(scratch / "twice.exe", source, folder=wine.to_windows(target),
                             auto=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert sorted(p.name for p in target.iterdir()) == sorted(["Dup"] + list("abcefghijk"))
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime((target / "Dup").stat().st_mtime))
    assert stamp == "2019-08-07 06:05:04"
