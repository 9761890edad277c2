"""The run-time switches for unattended runs, end to end: "-auto", "-folder=", "-overwrite",
"-quiet" (also "-silent"), "-log=" and the help switch, alone, together and with "-args=".

The package holds readme.txt, data/table.bin and setup.exe (the fixture fx_record, the builder's
command, which writes its command line and folder beside itself); an older readme.txt already
lies in every folder the run may unzip into, so each run shows whether it asked before replacing
it.  Runs start in the test's folder, away from the program's own, so that a relative folder
names a folder of the caller's.  A quiet run must never make a window: the UI driver, which
records every dialog of the program visible or not, sees none."""

import shutil
import subprocess
import zipfile

import pytest

from harness import archives, disks, outcome, sfxfile
from harness.outcome import (EXIT_BAD_COMMAND_LINE, EXIT_DONE, EXIT_INTERNAL_ERROR,
                             EXIT_RUN_FAILED, EXIT_START_FAILED)
from test_exit_codes import bad_crc
from test_launch import read_record, split_command_line

NEW = b"read me\r\n" * 10
OLD = b"there before\r\n"
QUESTION = "File %s already exists.  Overwrite file?"
SUCCESS = "%d file(s) unzipped successfully"
RESULT_DONE = "Exit code 0: every entry was extracted"


@pytest.fixture(scope="module")
def payload(wine, tmp_path_factory):
    source = tmp_path_factory.mktemp("switches") / "payload"
    (source / "data").mkdir(parents=True)
    (source / "readme.txt").write_bytes(NEW)
    (source / "data" / "table.bin").write_bytes(bytes(range(256)) * 8)
    shutil.copy(wine.build.fixture("fx_record"), source / "setup.exe")
    return source


class Places:
    """The folders of one test: the program's own (prog), the builder's unzip folder (builder),
    a folder with a blank for "-folder=" (given), one for a relative "-folder=" (relative, the
    caller's folder being the test's), and the log file's path."""

    def __init__(self, wine, scratch):
        self.wine = wine
        self.scratch = scratch
        self.builder = scratch / "builder"
        self.given = scratch / "given place"
        self.relative = scratch / "rel"
        self.log = scratch / "logs" / "run log.txt"
        self.log.parent.mkdir()
        (scratch / "prog").mkdir()
        for folder in (self.builder, self.given, self.relative):
            folder.mkdir()
            (folder / "readme.txt").write_bytes(OLD)

    def win(self, path):
        return self.wine.to_windows(path)

    def expand(self, arguments):
        return arguments.format(given=self.win(self.given), builder=self.win(self.builder),
                                log=self.win(self.log))

    def log_lines(self):
        return self.log.read_bytes().decode("utf-8").split("\r\n")


@pytest.fixture
def places(wine, scratch):
    return Places(wine, scratch)


def build(wine, places, payload, **options):
    options.setdefault("command", "setup.exe")
    return wine.build_sfx(places.scratch / "prog" / "pack.exe", payload,
                          folder=places.win(places.builder), **options)


def drive(wine, out_dir, places, program, arguments, rules=(), **options):
    return outcome.run_sfx(wine, program, out_dir, rules=rules,
                           arguments=places.expand(arguments), cwd=places.win(places.scratch),
                           timeout=30, **options)


# Command line -> (the folder unzipped into, the dialog visible, Unzip to be pressed, the
# overwrite question asked (and answered No), the "-args=" text the command got).
CASES = [
    ("", "builder", True, True, True, None),
    ("-auto", "builder", True, False, True, None),
    ("-AUTO -overwrite", "builder", True, False, False, None),
    ("/Overwrite", "builder", True, True, False, None),
    ('-folder="{given}"', "given", True, True, True, None),
    ("-folder=rel", "relative", True, True, True, None),  # from the caller's folder
    ("-folder=rel\\ -auto", "relative", True, False, True, None),
    ('-folder="{given}\\" /auto -args="a b"', "given", True, False, True, "a b"),
    ('/FOLDER="{given}" -auto -overwrite -args="x"', "given", True, False, False, "x"),
    ('-folder=rel -folder="{given}" -auto', "given", True, False, True, None),  # the last one
    ('-args="-quiet" -auto', "builder", True, False, True, "-quiet"),  # quoted: no switch
    ("-quiet", "builder", False, False, False, None),
    ("-SILENT -overwrite", "builder", False, False, False, None),
    ('-quiet -folder="{given}" -args="q r"', "given", False, False, False, "q r"),
    ('-args="z" -folder=rel -Quiet -auto', "relative", False, False, False, "z"),
    # Each argument quoted as a whole, as a program that quotes what holds a blank writes it.
    ('"-folder={given}" "/AUTO" -args="p"', "given", True, False, True, "p"),
    ('"-quiet" "-folder={given}\\" "-overwrite"', "given", False, False, False, None),
]


@pytest.mark.parametrize("logged", [False, True], ids=["", "logged"])
@pytest.mark.parametrize("case", CASES, ids=["%02d:%s" % (i, c[0][:40]) for i, c in
                                              enumerate(CASES)])
def test_switches(wine, out_dir, places, payload, case, logged):
    arguments, where, visible, press, asked, args_text = case
    quiet = not visible
    overwrite = "overwrite" in arguments.lower()
    if logged:
        arguments += ' -log="{log}"'
    program = build(wine, places, payload)
    dialog = outcome.dialog_caption(program)
    rules = ['on text~="already exists.  Overwrite file?" press "&No"']
    if press:
        rules.append('on caption="%s" press "&Unzip"' % dialog)
    run = drive(wine, out_dir, places, program, arguments, rules)
    assert outcome.ended_with(run, EXIT_DONE), (run.exit_code, outcome.box_texts(run))

    target = getattr(places, where)
    question = QUESTION % places.win(target / "readme.txt")
    boxes = outcome.box_texts(run)
    assert (question in boxes) == asked
    if quiet:
        assert run.windows == []
    else:
        assert any(w.visible for w in run.shown(dialog))
    assert (target / "readme.txt").read_bytes() == (NEW if overwrite else OLD)
    assert (target / "data" / "table.bin").stat().st_size == 2048
    for other in (places.builder, places.given, places.relative):
        if other != target:
            assert sorted(p.name for p in other.iterdir()) == ["readme.txt"]
            assert (other / "readme.txt").read_bytes() == OLD

    command_line, folder = read_record(target / "setup.record")
    assert split_command_line(command_line)[1] == args_text
    assert folder.lower() == places.win(target).lower()

    if logged:
        # Every box shown is in the log, with the answer a question got; the quiet run's
        # question is answered No there.  The success text is logged also when no box shows it.
        answered = {question: question + " [No]"}
        count = 3 if overwrite else 2
        expected = [answered.get(b, b) for b in boxes]
        if quiet:
            expected = [question + " [No]"] if not overwrite else []
        if SUCCESS % count not in boxes:
            expected.append(SUCCESS % count)
        assert places.log_lines() == expected + [RESULT_DONE, ""]
    else:
        assert not places.log.exists()


def test_quiet_run_over_an_existing_tree(wine, out_dir, places, payload, tmp_path):
    """Kept files are named in the log; new files and folders are made beside them."""
    source = tmp_path / "tree"
    for name in ("a.txt", "keep/b.txt", "keep/deep/c.txt", "new/d.txt", "e.txt"):
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(b"new " + name.encode())
    target = places.given
    for name in ("keep/b.txt", "keep/deep/c.txt", "e.txt"):
        (target / name).parent.mkdir(parents=True, exist_ok=True)
        (target / name).write_bytes(b"old")
    # A hidden build, without "Overwrite files without prompting": the quiet run decides.
    program = build(wine, places, source, command=None, hidden=True)
    run = drive(wine, out_dir, places, program, '-quiet -folder="{given}" -log="{log}"')
    assert outcome.ended_with(run, EXIT_DONE) and run.windows == []
    kept = ["keep\\b.txt", "keep\\deep\\c.txt", "e.txt"]
    for name in kept:
        assert (target / name.replace("\\", "/")).read_bytes() == b"old"
    for name in ("a.txt", "new/d.txt"):
        assert (target / name).read_bytes() == b"new " + name.encode()
    lines = places.log_lines()
    assert sorted(lines[:-3]) == sorted(QUESTION % places.win(target / k) + " [No]" for k in kept)
    assert lines[-3:] == [SUCCESS % 2, RESULT_DONE, ""]


def test_hidden_build_still_asks_without_quiet(wine, out_dir, places, payload):
    """A build flagged hidden keeps its behaviour: the question shows over the invisible dialog."""
    program = build(wine, places, payload, hidden=True)
    run = drive(wine, out_dir, places, program, "",
                ['on text~="already exists.  Overwrite file?" press "&No"'])
    assert outcome.ended_with(run, EXIT_DONE)
    assert outcome.box_texts(run) == [QUESTION % places.win(places.builder / "readme.txt")]
    assert not any(w.visible for w in run.windows if not w.is_message_box)


PASSWORD = "Pw-77"
DAMAGED_CRC = ("ZIP damaged: file %s: Bad CRC.  Possible cause: file transfer error.")
HEADER_CORRUPT = ("Tarvek Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")


def locked_archive(tmp_path):
    (tmp_path / "secret.txt").write_bytes(NEW)
    subprocess.run(["zip", "-q", "-j", "-P", PASSWORD, str(tmp_path / "locked.zip"),
                    str(tmp_path / "secret.txt")], check=True)
    return tmp_path / "locked.zip"


def plain_archive(tmp_path):
    path = tmp_path / "plain.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("fresh.txt", NEW)
    return path


def flip_customization(image):
    image.flip(image.customization_offset + 1)


# Case -> (archive, builder options, edit of the finished file, command line after "-quiet
# -log=...", exit code, the log's lines before the result line ({target} is the unzip folder,
# {program} the program's path)).
QUIET_CASES = {
    "bad CRC": (plain_archive, {}, bad_crc, "", EXIT_RUN_FAILED,
                [DAMAGED_CRC % "{target}\\fresh.txt"]),
    "encrypted, no password": (locked_archive, {}, None, "", EXIT_RUN_FAILED,
                               ["No password specified"]),
    "header corrupt": (plain_archive, dict(about="About"), flip_customization, "",
                       EXIT_START_FAILED, [HEADER_CORRUPT]),
    "internal error": (plain_archive, dict(title="t" * 65, extra=["--allow-full-fields"]), None,
                       "", EXIT_INTERNAL_ERROR,
                       ["Tarvek internal error in file sfxhead line 2963"] +
                       sfxfile.closing_notice().split("\n")),
    "refused before -quiet": (plain_archive, {}, None, "/bogus", EXIT_BAD_COMMAND_LINE,
                              ["Invalid command line parameter (/bogus -quiet -log=\"{log}\")."]),
    "message and question": (plain_archive, dict(message="Install now?", ask="yesno"), None, "",
                             EXIT_DONE, ["Install now?", SUCCESS % 1]),
    "-info": (plain_archive, dict(info="Build 3"), None, "-info", EXIT_DONE, ["Build 3"]),
    # What happens to the command run afterwards does not change the code.
    "command missing": (plain_archive, dict(command="missing.exe"), None, "", EXIT_DONE,
                        [SUCCESS % 1, "Error 2 running command missing.exe"]),
}


@pytest.mark.parametrize("case", list(QUIET_CASES))
def test_quiet_outcomes(wine, out_dir, places, tmp_path, case):
    """Whatever ends a quiet run, nothing is shown, and the log tells it with the exit code."""
    make, options, edit, before, code, lines = QUIET_CASES[case]
    program = wine.build_sfx(places.scratch / "prog" / "pack.exe", make(tmp_path),
                             folder=places.win(places.given), **options)
    if edit:
        image = sfxfile.SfxFile.load(program)
        image = edit(image) or image
        image.save(program)
    arguments = (before + ' -quiet -log="{log}"').strip()
    run = drive(wine, out_dir, places, program, arguments, answer_ok=False)
    assert outcome.ended_with(run, code), run.exit_code
    assert run.windows == []
    meaning = {EXIT_DONE: "every entry was extracted", EXIT_INTERNAL_ERROR: "internal error",
               EXIT_RUN_FAILED: "an error stopped the run",
               EXIT_START_FAILED: "the program could not start",
               EXIT_BAD_COMMAND_LINE: "invalid command line parameter"}[code]
    expected = [line.format(target=places.win(places.given), log=places.win(places.log))
                for line in lines]
    assert places.log_lines() == expected + ["Exit code %d: %s" % (code, meaning), ""]


def test_quiet_disk_prompt_is_an_error(wine, out_dir, places, tmp_path):
    """A spanned set started from a drive whose label is no set's: the prompt for disk 1 would
    wait for a person, so the quiet run ends there as a start-up failure."""
    set_folder = places.scratch / "set"
    set_folder.mkdir()
    wine.build_sfx(set_folder / "OUT.exe", plain_archive(tmp_path),
                   folder=places.win(places.given), extra=["--span", str(disks.HUGE_DISK)])
    program = set_folder / "disk1" / "OUT.exe"
    run = drive(wine, out_dir, places, program, '-quiet -log="{log}"', answer_ok=False)
    assert outcome.ended_with(run, EXIT_START_FAILED) and run.windows == []
    assert places.log_lines() == (disks.WRONG_LABEL % 1).split("\n") + [
        "Exit code 3: the program could not start", ""]
    assert sorted(p.name for p in places.given.iterdir()) == ["readme.txt"]


def usage(program_name):
    return ("Usage: %s [switches]\n\n"
            "-auto\tunzip at once and close\n"
            "-folder=PATH\tunzip into PATH (in double quotes when it holds blanks)\n"
            "-overwrite\treplace existing files without asking\n"
            "-quiet, -silent\tshow nothing and ask nothing: existing files are kept, a "
            "question that needs an answer ends the run as an error\n"
            "-log=FILE\twrite every message and the exit code into FILE\n"
            "-args=\"TEXT\"\tmore arguments for the command run afterwards\n"
            "-info\tshow the build information\n"
            "-help, -?\tshow this text" % program_name)


@pytest.mark.parametrize("arguments", ["-help", "/?", "-HELP -bogus", '-args="a" -?'])
def test_help_box(wine, out_dir, places, payload, arguments):
    program = build(wine, places, payload)
    run = drive(wine, out_dir, places, program, arguments)
    assert outcome.ended_with(run, EXIT_DONE)
    boxes = [(b.caption, b.text, b.buttons, b.owner) for b in run.message_boxes()]
    assert boxes == [(outcome.DISPLAY_NAME, usage(program.name), ["OK"], None)]
    assert not run.shown(outcome.dialog_caption(program))
    assert not (places.builder / "setup.exe").exists()


def test_help_in_a_quiet_run_goes_to_the_log(wine, out_dir, places, payload):
    program = build(wine, places, payload)
    run = drive(wine, out_dir, places, program, '-quiet -? -log="{log}"', answer_ok=False)
    assert outcome.ended_with(run, EXIT_DONE) and run.windows == []
    assert places.log_lines() == usage(program.name).split("\n") + [RESULT_DONE, ""]


def test_log_that_cannot_be_made_is_refused(wine, out_dir, places, payload):
    program = build(wine, places, payload)
    arguments = '-auto -log="{builder}\\no such folder\\x.log"'
    run = drive(wine, out_dir, places, program, arguments)
    assert outcome.ended_with(run, EXIT_BAD_COMMAND_LINE)
    assert outcome.box_texts(run) == [
        "Invalid command line parameter (%s)." % places.expand(arguments)[6:]]
    assert not (places.builder / "setup.exe").exists()


def test_quiet_disk_prompt_during_the_run_is_an_error(wine, out_dir, scratch, tmp_path):
    """A set of two disks with disk 1 in the drive: the quiet run unzips what disk 1 holds and
    ends with an error where it would ask for disk 2."""
    tree = {"a.txt": archives.sample_text(5000, 91), "big.bin": archives.sample_noise(90_000, 92)}
    source = archives.write_tree(tmp_path / "source", tree)
    archive = archives.info_zip(tmp_path / "in.zip", source, "-n", ".bin", streamed=True)
    target = scratch / "target"
    built = disks.build_set(wine, scratch / "set", archive, 20_000,
                            folder=wine.to_windows(target))
    assert len(built.folders) >= 2
    log = scratch / "run.log"
    disks.insert(wine, built.folders[0])
    run = outcome.run_sfx(wine, disks.program_on_drive("OUT.exe"), out_dir, answer_ok=False,
                          arguments='-quiet -log="%s"' % wine.to_windows(log))
    assert outcome.ended_with(run, EXIT_RUN_FAILED) and run.windows == []
    assert log.read_bytes().decode("utf-8").split("\r\n") == [
        disks.INSERT_DISK % (2, "A"), "Exit code 2: an error stopped the run", ""]
    assert (target / "a.txt").read_bytes() == tree["a.txt"]
    assert tree["big.bin"].startswith((target / "big.bin").read_bytes())


def test_relative_log_is_made_in_the_callers_folder(wine, out_dir, places, payload):
    program = build(wine, places, payload, command=None)
    run = drive(wine, out_dir, places, program, "-quiet -overwrite -log=logs\\relative.log")
    assert outcome.ended_with(run, EXIT_DONE) and run.windows == []
    assert (places.scratch / "logs" / "relative.log").read_bytes().decode("utf-8") == \
        "%s\r\n%s\r\n" % (SUCCESS % 3, RESULT_DONE)
    assert not (places.scratch / "prog" / "logs").exists()


def test_quiet_run_without_a_folder_ends_as_an_error(wine, out_dir, places, tmp_path):
    """No folder from the builder, none given, and no temporary folder: the dialog would show
    "No folder specified."; the quiet run logs it and ends."""
    program = wine.build_sfx(places.scratch / "prog" / "pack.exe", plain_archive(tmp_path))
    with outcome.windows_temp(wine, "file"):
        run = drive(wine, out_dir, places, program, '-quiet -log="{log}"', answer_ok=False,
                    unset=["TMP", "TEMP"])
    assert not run.timed_out and outcome.program_exit_code(run, program) == EXIT_RUN_FAILED
    assert run.windows == []
    assert places.log_lines() == ["No folder specified.", "Exit code 2: an error stopped the run",
                                  ""]


def test_log_is_utf8_under_a_name_outside_ascii(wine, out_dir, places, tmp_path):
    """The builder's message in the system's code page (1252 here) reaches the log as UTF-8, and
    the log's own name keeps its accents."""
    program = wine.build_sfx(places.scratch / "prog" / "pack.exe", plain_archive(tmp_path),
                             folder=places.win(places.given), message=b"Caf\xe9 \x80 ready")
    log = places.scratch / "logs" / "r\u00e9sum\u00e9.log"
    run = drive(wine, out_dir, places, program, '-quiet -log="%s"' % places.win(log),
                answer_ok=False)
    assert outcome.ended_with(run, EXIT_DONE) and run.windows == []
    assert log.read_bytes() == ("Caf\u00e9 \u20ac ready\r\n%s\r\n%s\r\n" % (
        SUCCESS % 1, RESULT_DONE)).encode("utf-8")


def test_log_of_a_visible_run_holds_every_answer(wine, out_dir, places, payload):
    """The builder's question, the overwrite question and the success box, each as the user
    answered it."""
    program = build(wine, places, payload, message="Install now?", ask="yesno")
    rules = ['on text="Install now?" press "&Yes"',
             'on text~="already exists.  Overwrite file?" press "&Yes"',
             'on caption="%s" press "&Unzip"' % outcome.dialog_caption(program)]
    run = drive(wine, out_dir, places, program, '-log="{log}"', rules)
    assert outcome.ended_with(run, EXIT_DONE)
    assert places.log_lines() == [
        "Install now? [Yes]",
        QUESTION % places.win(places.builder / "readme.txt") + " [Yes]",
        SUCCESS % 3, RESULT_DONE, ""]
    assert (places.builder / "readme.txt").read_bytes() == NEW
