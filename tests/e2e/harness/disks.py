"""Disks for the spanned-set tests: the disk folders that `mksfx --span` writes (disk1/,
disk2/, ... beside the program), their volume labels, and the removable drive that holds one of
them at a time.

A disk is "inserted" by the fixture diskchanger.exe, which sends Wine's mount-manager request
that points the drive at a folder and reads the folder's label (.windows-label) again, so that
a program already running sees the new disk at its next look.  Before a run it is run directly
(insert); during a run the UI driver runs it from a rule (insert_action), right before the rule
answers the disk prompt.

    built = build_set(wine, scratch / "set", archive, 60_000, auto=True)
    run = run_set(wine, out_dir, built.folders)       # answers every "Please insert disk"
    assert prompts(run) == [INSERT_DISK % (2, "A")] and other_boxes(run) == []

    rules = [on_prompt(2, insert_action(wine, bad_copy), 'press "OK"')]   # tried first
"""

import re
import shutil
from collections import namedtuple
from pathlib import Path

from harness import driver, outcome

# The drive the sets are read from: removable in every prefix of the suite.
DRIVE = "A"

# Bound on one diskchanger run outside the driver.
CHANGE_TIMEOUT = 30

# A disk so large that any test archive fits on disk 1.
HUGE_DISK = 1 << 30

# A set as built: its disk folders (disk 1 first, labelled), the bytes each disk holds, and
# the size of the program's file alone (the stub and its customization block).
BuiltSet = namedtuple("BuiltSet", "folders capacity program_size")

# The prompts of a disk change, as the program words them.
INSERT_DISK = "Please insert disk %d in drive %s:."
WRONG_LABEL = ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
               "Insert disk number %d.")


def disk_label(number):
    """The volume label of disk `number` of a set."""
    return "PKBACK# %03d" % number


def set_label(folder, label):
    """Gives the disk folder `folder` the volume label `label` (read when it is inserted)."""
    (Path(folder) / ".windows-label").write_text(label + "\n")


def disk_folders(set_folder):
    """The disk folders mksfx wrote into `set_folder`, disk 1 first."""
    folders = [p for p in Path(set_folder).iterdir()
               if p.is_dir() and re.fullmatch(r"disk\d+", p.name)]
    return sorted(folders, key=lambda p: int(p.name[4:]))


def label_set(set_folder):
    """Labels every disk folder of the set as its disk and returns them, disk 1 first."""
    folders = disk_folders(set_folder)
    for number, folder in enumerate(folders, 1):
        set_label(folder, disk_label(number))
    return folders


def build_set(wine, set_folder, source, extra, exe_volumes=False, **options):
    """Builds `source` as a spanned set OUT.exe in `set_folder` with the builder's `options`, on
    disks that hold the program's file and `extra` bytes more (so that the end of disk 1 of a
    set of ".ZIP" volumes falls `extra` bytes into its ".ZIP" volume), and labels the disks.
    ".EXE" volumes with `exe_volumes`."""
    set_folder = Path(set_folder)
    probe = set_folder / "probe"
    probe.mkdir(parents=True)
    wine.build_sfx(probe / "OUT.exe", source, extra=["--span", str(HUGE_DISK)], **options)
    program_size = (probe / "disk1" / "OUT.exe").stat().st_size
    shutil.rmtree(probe)
    capacity = program_size + extra
    switches = ["--span", str(capacity)] + (["--exe-volumes"] if exe_volumes else [])
    wine.build_sfx(set_folder / "OUT.exe", source, extra=switches, **options)
    return BuiltSet(label_set(set_folder), capacity, program_size)


def _changer(wine):
    program = wine.build.fixture("diskchanger")
    if not program.is_file():
        raise RuntimeError("%s is not built (cmake --build %s --target e2e)" % (
            program, wine.build.win))
    return program


def insert(wine, folder, letter=DRIVE):
    """Points drive `letter` at the disk folder `folder` now (between runs)."""
    folder = Path(folder).resolve()
    result = wine.wine([_changer(wine), letter + ":", folder], timeout=CHANGE_TIMEOUT)
    if result.returncode != 0:
        raise RuntimeError("diskchanger %s: %s failed (%d): %s" % (
            letter, folder, result.returncode, result.stderr.decode(errors="replace")))


def insert_action(wine, folder, letter=DRIVE):
    """The UI-driver action that points drive `letter` at `folder` during a run."""
    line = '%s %s: "%s"' % (wine.to_windows(_changer(wine)), letter, Path(folder).resolve())
    return "exec " + driver.quote(line)


def on_prompt(number, *actions, letter=DRIVE):
    """A rule that answers the prompt for disk `number` with `actions` (script actions)."""
    return 'on text=%s %s' % (driver.quote(INSERT_DISK % (number, letter)), " ".join(actions))


def on_wrong_label(number, *actions):
    """A rule that answers the incorrect-label prompt for disk `number` with `actions`."""
    return 'on text=%s %s' % (driver.quote(WRONG_LABEL % number), " ".join(actions))


def program_on_drive(name, letter=DRIVE):
    """The Windows path of the program `name` in the root of the drive."""
    return "%s:\\%s" % (letter, name)


def run_set(wine, out_dir, folders, rules=(), name="run", **options):
    """Inserts disk 1 (`folders` are the set's disk folders), runs A:\\OUT.exe under the driver
    and answers each prompt for a disk by inserting it and pressing OK; `rules` are tried first.
    Options as for outcome.run_sfx.  Returns the DriveResult."""
    insert(wine, folders[0])
    answers = [on_prompt(n, insert_action(wine, folder), 'press "OK"')
               for n, folder in enumerate(folders[1:], 2)]
    return outcome.run_sfx(wine, program_on_drive("OUT.exe"), out_dir,
                           rules=list(rules) + answers, name=name, **options)


def is_disk_prompt(text):
    return text.startswith("Please insert disk") or text.startswith(WRONG_LABEL[:20])


def prompts(run):
    """The texts of the program's disk prompts, in order."""
    return [t for t in outcome.box_texts(run) if is_disk_prompt(t)]


def other_boxes(run):
    """The texts of the program's message boxes other than its disk prompts, in order."""
    return [t for t in outcome.box_texts(run) if not is_disk_prompt(t)]
