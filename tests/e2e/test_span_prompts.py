"""Spanned sets end to end, the disks and their prompts: the labels the program takes for which
disk ("PKBACK# 001", "PKBACK#.002"; "PKBACK#002" is no label of a set, "PKBACK# 12A" is disk
12), the wrong disk of the set inserted, the incorrect-label prompt's Retry, Ignore and Abort,
the Cancel of "Please insert disk %d in drive %s.", a set started from a hard disk (Ignore at
every prompt takes the volume files beside the program), what the writer thread still has to
do when a disk is needed (done before the prompt: an earlier failure instead of the prompt,
files on the disk that was in the drive), and Run Tarvek on a set, which opens the ".zip" file
of the same name when the archive lies in ".ZIP" volumes."""

import shutil
import threading
import time

import pytest

from harness import archives, disks, driver, outcome, stall
from harness.archives import sample_noise, sample_text

# Three disks with the default disk size of these tests: a.txt and the start of big.bin on
# disk 1, the rest of big.bin across disks 2 and 3, z.txt on disk 3.
TREE = {
    "a.txt": sample_text(5000, 81),
    "big.bin": sample_noise(150_000, 82),
    "z.txt": sample_text(300, 83),
}
DISK_EXTRA = 4000
ARCHIVER_KEY = "HKCR\\tarvek\\shell\\open\\command"
HEADER_CORRUPT = ("Tarvek Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    source = archives.write_tree(tmp_path_factory.mktemp("span") / "source", TREE)
    return archives.info_zip(tmp_path_factory.mktemp("span") / "in.zip", source, "-n", ".bin",
                             streamed=True)


def build(wine, scratch, archive, exe_volumes=False, auto=True, extra=DISK_EXTRA):
    """The set of `archive` in scratch/set (on three disks with the default disk size),
    unzipping into scratch/target (at once with `auto`)."""
    built = disks.build_set(wine, scratch / "set", archive, extra, exe_volumes=exe_volumes,
                            folder=wine.to_windows(scratch / "target"), auto=auto)
    if extra == DISK_EXTRA:
        assert len(built.folders) == 3
    return built


def copy_of_disk(folder, name, label):
    """A copy of the disk folder `folder` beside it under `name`, labelled `label` (no label file
    for None)."""
    copy = folder.parent / name
    shutil.copytree(folder, copy)
    (copy / ".windows-label").unlink()
    if label is not None:
        disks.set_label(copy, label)
    return copy


def expect_everything(scratch):
    for name, data in TREE.items():
        assert (scratch / "target" / name).read_bytes() == data, name


def expect_ran(run):
    """Every disk change of the run worked."""
    changes = [a for a in run.actions if a["action"] == "exec"]
    assert changes and all(a["ok"] for a in changes)


PROMPT_2 = disks.INSERT_DISK % (2, "A")
PROMPT_3 = disks.INSERT_DISK % (3, "A")
WRONG_2 = disks.WRONG_LABEL % 2

# The label of the disk inserted first when disk 2 is asked for -> the prompts of the run when
# the right disk 2 comes next (after the second prompt, with OK or Retry).
LABELS = {
    "PKBACK#.002": [PROMPT_2, PROMPT_3],
    "PKBACK# 2A": [PROMPT_2, PROMPT_3],
    "PKBACK#002": [PROMPT_2, WRONG_2, PROMPT_3],
    "PKBACK 002": [PROMPT_2, WRONG_2, PROMPT_3],
    "": [PROMPT_2, WRONG_2, PROMPT_3],
    "PKBACK# 12A": [PROMPT_2, PROMPT_2, PROMPT_3],
    "PKBACK# 003": [PROMPT_2, PROMPT_2, PROMPT_3],
}


@pytest.mark.parametrize("label", sorted(LABELS), ids=lambda label: repr(label))
def test_label_of_the_disk_in_the_drive(wine, out_dir, scratch, archive, label):
    built = build(wine, scratch, archive)
    first = copy_of_disk(built.folders[1], "first", label)
    right = disks.insert_action(wine, built.folders[1])
    rules = [disks.on_prompt(2, disks.insert_action(wine, first), 'press "OK"'),
             disks.on_prompt(2, right, 'press "OK"'),
             disks.on_wrong_label(2, right, 'press "Retry"')]
    run = disks.run_set(wine, out_dir, built.folders, rules=rules)
    assert outcome.ended_cleanly(run)
    assert disks.prompts(run) == LABELS[label]
    assert disks.other_boxes(run) == []
    expect_ran(run)
    expect_everything(scratch)


def test_prompt_buttons(wine, out_dir, scratch, archive):
    built = build(wine, scratch, archive)
    bad = copy_of_disk(built.folders[1], "bad", "PKBACK#002")
    rules = [disks.on_prompt(2, disks.insert_action(wine, bad), 'press "OK"'),
             disks.on_wrong_label(2, disks.insert_action(wine, built.folders[1]),
                                  'press "Retry"')]
    run = disks.run_set(wine, out_dir, built.folders, rules=rules)
    assert outcome.ended_cleanly(run)
    insert, wrong = run.message_boxes()[:2]
    assert insert.text == PROMPT_2 and insert.buttons == ["OK", "Cancel"]
    assert wrong.text == WRONG_2
    assert [b.replace("&", "") for b in wrong.buttons] == ["Abort", "Retry", "Ignore"]
    # During the run the prompts belong to the main dialog.
    dialog = run.shown(outcome.dialog_caption("OUT.exe"))[0].hwnd
    assert insert.owner == dialog and wrong.owner == dialog


def test_ignore_takes_the_disk_in_the_drive(wine, out_dir, scratch, archive):
    built = build(wine, scratch, archive)
    unlabelled = copy_of_disk(built.folders[1], "unlabelled", None)
    rules = [disks.on_prompt(2, disks.insert_action(wine, unlabelled), 'press "OK"'),
             disks.on_wrong_label(2, 'press "Ignore"'),
             # The unlabelled disk is still in the drive when disk 3 is wanted.
             disks.on_wrong_label(3, disks.insert_action(wine, built.folders[2]),
                                  'press "Retry"')]
    run = disks.run_set(wine, out_dir, built.folders, rules=rules)
    assert outcome.ended_cleanly(run)
    assert disks.prompts(run) == [PROMPT_2, WRONG_2, disks.WRONG_LABEL % 3]
    expect_everything(scratch)


# How the run is stopped at the prompt for disk 2 -> the rules that do it.
STOPS = {
    "cancel": lambda wine, bad: [disks.on_prompt(2, 'press "Cancel"')],
    "abort": lambda wine, bad: [disks.on_prompt(2, disks.insert_action(wine, bad), 'press "OK"'),
                                disks.on_wrong_label(2, 'press "Abort"')],
}


@pytest.mark.parametrize("stop", sorted(STOPS))
def test_stopping_at_a_disk_prompt_ends_the_run(wine, out_dir, scratch, archive, stop):
    built = build(wine, scratch, archive)
    bad = copy_of_disk(built.folders[1], "bad", "PKBACK#002")
    run = disks.run_set(wine, out_dir, built.folders, rules=STOPS[stop](wine, bad))
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    assert disks.other_boxes(run) == []  # no message after the prompt
    assert outcome.ABORTED in outcome.set_texts(run)
    target = scratch / "target"
    assert (target / "a.txt").read_bytes() == TREE["a.txt"]
    assert TREE["big.bin"].startswith((target / "big.bin").read_bytes())
    assert not (target / "z.txt").exists()


# The file that holds the writer thread up at the start of the tests below (see harness/stall),
# three blocks, so that the decoder reads on to the end of disk 1 while the writer is still in it.
HELD = archives.sample_noise(3 * 28672, 84)
# Data that starts on disk 1 and goes on on disk 2.
ACROSS = archives.sample_noise(60_000, 85)
# Bytes of the archive on disk 1: the held file, the next few entries and the start of ACROSS.
ACROSS_EXTRA = 110_000


def build_held_set(wine, scratch, tmp_path, entries, folder):
    """A set of two disks of HELD, `entries` (name -> bytes, all stored) and "across.bin",
    unzipping into `folder` at once, overwriting without prompting."""
    date = (2020, 5, 6, 7, 8, 10)
    archive = archives.python_zip(tmp_path / "held.zip", [
        (name, data, date, 0) for name, data in
        [("held.bin", HELD)] + list(entries.items()) + [("across.bin", ACROSS)]])
    built = disks.build_set(wine, scratch / "set", archive, ACROSS_EXTRA, folder=folder,
                            auto=True, overwrite=True)
    assert len(built.folders) == 2
    return built


def run_held(wine, out_dir, built, held):
    """Runs the set, answering every prompt, and lets the held writer go on a second after it
    first wrote, by which time the decoder has long reached the end of disk 1."""
    def release():
        if held.wait_for_writes():
            time.sleep(1)
            held.release(len(HELD))

    releaser = threading.Thread(target=release)
    releaser.start()
    try:
        return disks.run_set(wine, out_dir, built.folders)
    finally:
        releaser.join()
        held.close()


def test_failure_of_an_earlier_entry_comes_before_a_disk_prompt(wine, out_dir, scratch,
                                                                 tmp_path):
    """A name that cannot be created is queued behind the held file when disk 2 is needed: the
    run ends with that name's message, and the user is not asked for a disk first."""
    target = scratch / "target"
    built = build_held_set(wine, scratch, tmp_path, {"aa<b>d.txt": b"bad"},
                           wine.to_windows(target))
    target.mkdir()
    run = run_held(wine, out_dir, built, stall.StalledFile(target / "held.bin"))
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == [
        "Can't create output file: %s\\aa<b>d.txt" % wine.to_windows(target)]
    assert outcome.ABORTED in outcome.set_texts(run)
    assert sorted(p.name for p in target.iterdir()) == ["held.bin"]


def test_files_before_a_disk_prompt_are_written_to_the_disk_then_in_the_drive(
        wine, out_dir, scratch, tmp_path):
    """Unzipping into the set's own drive (folder "."): what was decoded before the prompt for
    disk 2 lands on disk 1, although the writer is held up until after the disk was changed.
    (The files in "sub" cannot be made ahead of the writer, which has to make "sub" first.)"""
    small = {"sub/f%02d.txt" % i: b"small %d" % i for i in range(10)}
    built = build_held_set(wine, scratch, tmp_path, small, ".")
    run = run_held(wine, out_dir, built, stall.StalledFile(built.folders[0] / "held.bin"))
    assert outcome.ended_cleanly(run)
    assert disks.prompts(run) == [PROMPT_2] and disks.other_boxes(run) == []
    first, second = built.folders
    for name, data in small.items():
        assert (first / name).read_bytes() == data, name
    assert (first / "across.bin").read_bytes() == ACROSS
    assert not (second / "sub").exists() and not (second / "across.bin").exists()


def test_right_disk_without_its_volume_file(wine, out_dir, scratch, archive):
    """Disk 2 has the right label but no OUT.ZIP: the header-corrupt error ends the run."""
    built = build(wine, scratch, archive)
    (built.folders[1] / "OUT.ZIP").unlink()
    run = disks.run_set(wine, out_dir, built.folders)
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert disks.prompts(run) == [PROMPT_2]
    assert disks.other_boxes(run) == [HEADER_CORRUPT]
    assert outcome.ABORTED in outcome.set_texts(run)
    assert (scratch / "target" / "a.txt").read_bytes() == TREE["a.txt"]


@pytest.mark.parametrize("exe_volumes", [False, True], ids=["zip-volumes", "exe-volumes"])
def test_started_from_a_hard_disk_with_ignore(wine, out_dir, scratch, archive, exe_volumes):
    """A set on one disk copied to drive C:, whose label is no set's: every look for disk 1
    (two at start-up without an owner, one when the run starts, owned by the dialog) shows the
    incorrect-label prompt, and Ignore goes on with the files beside the program."""
    built = build(wine, scratch, archive, exe_volumes=exe_volumes, extra=disks.HUGE_DISK)
    assert len(built.folders) == 1
    program = scratch / "hd" / "OUT.exe"
    shutil.copytree(built.folders[0], program.parent)
    rules = ['on repeat text=%s press "Ignore"' % driver.quote(disks.WRONG_LABEL % 1)]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_cleanly(run)
    boxes = run.message_boxes()
    assert [b.text for b in boxes] == [disks.WRONG_LABEL % 1] * 3
    dialog = run.shown(outcome.dialog_caption(program))[0].hwnd
    assert [b.owner for b in boxes] == [None, None, dialog]
    expect_everything(scratch)


@pytest.fixture
def archiver(wine, scratch):
    """fx_record registered as the full archiver; the registration is removed afterwards."""
    program = scratch / "archiver" / "tarvek.exe"
    program.parent.mkdir()
    shutil.copy(wine.build.fixture("fx_record"), program)
    result = wine.wine(["reg", "add", ARCHIVER_KEY, "/ve", "/d",
                        wine.to_windows(program) + " %1", "/f"])
    assert result.returncode == 0, result.stderr
    yield program
    wine.wine(["reg", "delete", "HKCR\\tarvek", "/f"])


@pytest.mark.parametrize("exe_volumes,opened", [(False, "A:\\OUT.zip"), (True, "A:\\OUT.exe")],
                         ids=["zip-volumes", "exe-volumes"])
def test_run_tarvek_on_a_set(wine, out_dir, scratch, archive, archiver, exe_volumes, opened):
    built = build(wine, scratch, archive, exe_volumes=exe_volumes, auto=False)
    disks.insert(wine, built.folders[0])
    rules = ['on caption="%s" press "Run &Tarvek"' % outcome.dialog_caption("OUT.exe")]
    run = outcome.run_sfx(wine, disks.program_on_drive("OUT.exe"), out_dir, rules=rules)
    # The archiver started: the dialog ended, nothing unzipped.
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    assert outcome.box_texts(run) == []
    record = archiver.with_suffix(".record").read_text(encoding="latin-1").split("\n")
    assert record[0] == '%s "%s"' % (wine.to_windows(archiver), opened)
