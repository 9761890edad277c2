"""Starting other programs: the builder's command after a successful run (its arguments with
the "-args=" text, the working folder, the verb "Install", a missing program, a document
without an association, an unzip folder that cannot be entered), and Run Tarvek with the
archiver's registration in its plain and quoted forms, or without one.

The programs started are copies of the fixture fx_record, which writes its command line and
current folder into "<its path without .exe>.record"."""

import re
import shutil
import zipfile

import pytest

from harness import driver, outcome, screens, sfxfile

CAPTION = "Tarvek Self-Extractor"
ARCHIVER_KEY = "HKCR\\tarvek\\shell\\open\\command"


def main_caption(program):
    return "%s - %s" % (CAPTION, program.name)


def presses(run):
    return [a["label"] for a in run.actions if a["action"] == "press"]


def read_record(path):
    """(command line, current folder) that fx_record wrote, or None when it did not run."""
    if not path.exists():
        return None
    command_line, folder, rest = path.read_text(encoding="utf-8").split("\n")
    assert rest == ""
    return command_line, folder


def split_command_line(line):
    """(program, parameters or None) of a command line whose program may be quoted."""
    match = re.fullmatch(r'("[^"]*"|[^ ]+)(?: (.*))?', line)
    assert match, line
    return match.group(1).strip('"'), match.group(2)


def reg(wine, *args):
    result = wine.wine(["reg"] + list(args))
    assert result.returncode == 0, result.stdout + result.stderr
    return result


@pytest.fixture(scope="module")
def shared(wine):
    folder = wine.drive_c / "tests" / "launch-shared"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


@pytest.fixture(scope="module")
def payload(wine, tmp_path_factory):
    """A folder for the archives: setup.exe (fx_record), a document of the registered test
    type, a document of a type nobody knows, and a text file."""
    source = tmp_path_factory.mktemp("launch") / "payload"
    source.mkdir()
    shutil.copy(wine.build.fixture("fx_record"), source / "setup.exe")
    (source / "manual.tvkdoc").write_bytes(b"a document\r\n")
    (source / "notes.zzq").write_bytes(b"nobody opens this\r\n")
    (source / "readme.txt").write_bytes(b"read me\r\n")
    return source


@pytest.fixture(scope="module")
def empty_archive(tmp_path_factory):
    path = tmp_path_factory.mktemp("launch-empty") / "empty.zip"
    zipfile.ZipFile(path, "w").close()
    return path


@pytest.fixture
def build(wine, scratch, payload):
    """Builds a self-extractor of the payload that unzips into scratch/target; returns
    (program, target folder)."""
    def build_one(source=payload, **options):
        target = scratch / "target"
        program = wine.build_sfx(scratch / "package.exe", source,
                                 folder=wine.to_windows(target), **options)
        return program, target
    return build_one


# --- the after-extraction command ----------------------------------------------------------

# Builder's arguments of 100 characters: joined to them with one blank, an "-args=" text of 155
# characters fills the 256 characters of the field; one of 156 is refused.
LONG_FIELD = "--" + "b" * 98
ARGS_AT_LIMIT = "c" * 155


@pytest.mark.parametrize("field,arguments,parameters", [
    ("--alpha  beta", '-args="x y"', "--alpha  beta x y"),
    (LONG_FIELD, '-args="%s"' % ARGS_AT_LIMIT, LONG_FIELD + " " + ARGS_AT_LIMIT),
    ("", '-args="x y"', "x y"),
    ("--alpha", "", "--alpha"),
    ("", "", None),
    ("--alpha", '-args="one" /args="two -z"', "--alpha two -z"),
], ids=["both", "both at the limit", "args text alone", "field alone", "neither", "last switch"])
def test_command_gets_its_arguments_and_the_args_text(wine, out_dir, build, field, arguments,
                                                      parameters):
    program, target = build(command="setup.exe", args=field or None, auto=True)
    run = wine.drive(program, arguments, out_dir=out_dir, timeout=20)
    assert run.exit_code == 0 and not run.timed_out
    # Automatic mode: no success box, and the dialog ends after starting the command.
    assert run.message_boxes() == []
    assert [(c["image"].lower(), c["code"]) for c in run.children] == [("setup.exe", 0)]
    command_line, folder = read_record(target / "setup.record")
    started, given = split_command_line(command_line)
    assert started.lower().endswith("setup.exe")
    assert given == parameters
    assert folder.lower() == wine.to_windows(target).lower()


def test_args_text_that_cannot_join_the_builders_arguments_is_refused(wine, out_dir, build):
    # It once passed the pre-scan, and the run ended with an internal error after the files
    # were unzipped, without running the command.
    program, target = build(command="setup.exe", args=LONG_FIELD, auto=True)
    switch = '-args="%s"' % (ARGS_AT_LIMIT + "c")
    run = wine.drive(program, switch, out_dir=out_dir, timeout=20,
                     rules=['on caption="%s" press "OK"' % CAPTION])
    assert run.exit_code == outcome.EXIT_BAD_COMMAND_LINE and not run.timed_out
    assert [(b.caption, b.text, b.owner) for b in run.message_boxes()] == \
        [(CAPTION, "Invalid command line parameter (%s)." % switch, None)]
    assert not run.shown(main_caption(program))
    assert run.children == [] and not target.exists()


def test_command_after_an_interactive_run(wine, out_dir, build):
    program, target = build(command="setup.exe")
    dialog = main_caption(program)
    rules = ['on caption="%s" press "&Unzip"' % dialog,
             'on caption="%s" text="4 file(s) unzipped successfully" press "OK"' % CAPTION]
    run = wine.drive(program, out_dir=out_dir, rules=rules, timeout=20)
    assert run.exit_code == 0 and not run.timed_out
    assert presses(run) == ["&Unzip", "OK"]  # the dialog ended by itself
    (state, *_) = run.shown(dialog)
    assert state.text_of(111) == "When &done unzipping open: setup.exe"
    assert state.control(111).checked == 1
    assert read_record(target / "setup.record") is not None


@pytest.fixture(scope="module")
def document_type(wine, shared):
    """The extension .tvkdoc registered with the verbs open and Install, each starting a copy
    of fx_record (viewer.exe) with the verb's name and the document."""
    viewer = shared / "viewer" / "viewer.exe"
    viewer.parent.mkdir()
    shutil.copy(wine.build.fixture("fx_record"), viewer)
    name = wine.to_windows(viewer)
    reg(wine, "add", "HKCR\\.tvkdoc", "/ve", "/d", "tvkdocfile", "/f")
    for verb in ("open", "Install"):
        reg(wine, "add", "HKCR\\tvkdocfile\\shell\\%s\\command" % verb, "/ve", "/d",
            '"%s" %s "%%1"' % (name, verb.lower()), "/f")
    yield viewer.with_suffix(".record")
    reg(wine, "delete", "HKCR\\.tvkdoc", "/f")
    reg(wine, "delete", "HKCR\\tvkdocfile", "/f")


@pytest.mark.parametrize("install_verb,verb", [(False, "open"), (True, "install")])
def test_document_opens_with_the_chosen_verb(wine, out_dir, build, document_type,
                                             install_verb, verb):
    document_type.unlink(missing_ok=True)
    program, target = build(command="manual.tvkdoc", args="--page 3", auto=True,
                            install_verb=install_verb)
    run = wine.drive(program, out_dir=out_dir, timeout=20)
    assert run.exit_code == 0 and not run.timed_out and run.message_boxes() == []
    command_line, _ = read_record(document_type)
    match = re.fullmatch(r'"([^"]+)" (\w+) "([^"]+)"(.*)', command_line)
    assert match, command_line
    assert match.group(2) == verb
    assert match.group(3).lower().endswith("manual.tvkdoc")


def _failed_start(wine, out_dir, program):
    """Runs an automatic self-extractor whose command cannot start; returns its one box (with
    a screenshot) and the main dialog's handle."""
    run = wine.drive(program, out_dir=out_dir, shot_window=True, timeout=20,
                     rules=['on caption="%s" shot "box" press "OK"' % CAPTION])
    assert run.exit_code == 0 and not run.timed_out
    assert run.children == []
    (box,) = run.message_boxes()
    assert (box.caption, box.buttons) == (CAPTION, ["OK"])
    assert box.owner == run.shown(main_caption(program))[0].hwnd
    return box, screens.message_box_icon(out_dir / "run-box.png")


def test_missing_program_reports_the_error_number(wine, out_dir, build):
    program, _ = build(command="nosuch.exe", auto=True)
    box, icon = _failed_start(wine, out_dir, program)
    assert box.text == "Error 2 running command nosuch.exe"
    assert icon is None


def test_document_without_association(wine, out_dir, build):
    program, _ = build(command="notes.zzq", auto=True)
    box, icon = _failed_start(wine, out_dir, program)
    assert box.text == ("Cannot use command file notes.zzq\nWindows does not have a program "
                        "associated to run with it.")
    assert icon == "error"


FOLDER_ERROR = 'Error changing to "Unzip To" folder'


def test_unzip_folder_that_cannot_be_entered_in_automatic_mode(wine, out_dir, build,
                                                                empty_archive):
    # An empty archive makes no folder, so the run succeeds and the folder is missing.
    program, target = build(source=empty_archive, command="setup.exe", auto=True,
                            allow_empty=True)
    run = wine.drive(program, out_dir=out_dir, timeout=20,
                     rules=['on caption="%s" press "OK"' % CAPTION])
    assert run.exit_code == 0 and not run.timed_out
    assert [b.text for b in run.message_boxes()] == [FOLDER_ERROR]
    assert run.children == [] and not target.exists()
    assert presses(run) == ["OK"]  # the dialog closed itself afterwards


def test_unzip_folder_that_cannot_be_entered_keeps_the_dialog(wine, out_dir, build,
                                                              empty_archive):
    program, _ = build(source=empty_archive, command="setup.exe", allow_empty=True)
    dialog = main_caption(program)
    done = "0 file(s) unzipped successfully"
    rules = ['on caption="%s" press "&Unzip"' % dialog,
             'on caption="%s" text="%s" press "OK"' % (CAPTION, done),
             'on text=%s shot "box" press "OK"' % driver.quote(FOLDER_ERROR),
             'on caption="%s" enabled=1 text="%s" press "&Close"' % (dialog, done)]
    run = wine.drive(program, out_dir=out_dir, rules=rules, shot_window=True, timeout=20)
    assert run.exit_code == 0 and not run.timed_out
    assert [b.text for b in run.message_boxes()] == [done, FOLDER_ERROR]
    assert presses(run) == ["&Unzip", "OK", "OK", "&Close"]
    assert screens.message_box_icon(out_dir / "run-box.png") is None


# --- Run Tarvek -----------------------------------------------------------------------------

@pytest.fixture(scope="module")
def archivers(wine, shared):
    """Copies of fx_record standing in for the full archiver: one at a path without blanks,
    one under "C:\\Program Files"; the registration is removed afterwards."""
    plain = shared / "archiver" / "tarvek.exe"
    plain.parent.mkdir()
    shutil.copy(wine.build.fixture("fx_record"), plain)
    spaced = wine.drive_c / "Program Files" / "Tarvek" / "tarvek.exe"
    spaced.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(wine.build.fixture("fx_record"), spaced)
    yield {"plain": plain, "spaced": spaced}
    wine.wine(["reg", "delete", "HKCR\\tarvek", "/f"])
    shutil.rmtree(spaced.parent, ignore_errors=True)


@pytest.fixture(scope="module")
def run_program(wine, shared, payload):
    return wine.build_sfx(shared / "run.exe", payload)


# Registered value (with {plain} / {spaced} for the archivers' paths) -> the program part of
# the command line that starts the archiver.
REGISTRATIONS = [
    ("{plain} %1", "{plain}"),
    ("{plain} /open %1 --more", "{plain}"),
    ("{plain}", "{plain}"),
    ('"{spaced}" "%1"', '"{spaced}"'),
    ('"{spaced}"', '"{spaced}"'),
]


@pytest.mark.parametrize("value,program_part", REGISTRATIONS,
                         ids=["plain-placeholder", "plain-arguments", "plain-alone",
                              "quoted-placeholder", "quoted-alone"])
def test_run_tarvek_starts_the_registered_archiver(wine, out_dir, archivers, run_program,
                                                   value, program_part):
    names = {k: wine.to_windows(v) for k, v in archivers.items()}
    reg(wine, "add", ARCHIVER_KEY, "/ve", "/d", value.format(**names), "/f")
    for path in archivers.values():
        path.with_suffix(".record").unlink(missing_ok=True)
    dialog = main_caption(run_program)
    run = wine.drive(run_program, out_dir=out_dir, timeout=20,
                     rules=['on caption="%s" press "Run &Tarvek"' % dialog])
    # Started: the dialog ended, nothing unzipped.
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    assert run.message_boxes() == []
    started = archivers["spaced" if "spaced" in program_part else "plain"]
    command_line, _ = read_record(started.with_suffix(".record"))
    assert command_line == '%s "%s"' % (program_part.format(**names),
                                        wine.to_windows(run_program))


def test_run_tarvek_without_registration(wine, out_dir, archivers, run_program):
    wine.wine(["reg", "delete", "HKCR\\tarvek", "/f"])
    dialog = main_caption(run_program)
    rules = ['on caption="%s" press "Run &Tarvek"' % dialog,
             'on caption="%s" shot "box" press "OK"' % CAPTION,
             'on again caption="%s" press "&Close"' % dialog]
    run = wine.drive(run_program, out_dir=out_dir, rules=rules, shot_window=True, timeout=20)
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    (box,) = run.message_boxes()
    assert box.text.startswith("Tarvek not found on your system.\n\n")
    assert box.text == sfxfile.product_string(27) and box.buttons == ["OK"]
    assert box.owner == run.shown(dialog)[0].hwnd
    assert screens.message_box_icon(out_dir / "run-box.png") is None
    # The dialog stayed open: Close was pressed on it after the box.
    assert presses(run) == ["Run &Tarvek", "OK", "&Close"]
    assert run.children == []


def test_run_tarvek_with_an_archiver_that_cannot_start(wine, out_dir, archivers, run_program):
    reg(wine, "add", ARCHIVER_KEY, "/ve", "/d", "C:\\nowhere\\tarvek.exe %1", "/f")
    dialog = main_caption(run_program)
    run = wine.drive(run_program, out_dir=out_dir, timeout=20,
                     rules=['on caption="%s" press "Run &Tarvek" wait 1500 press "&Close"'
                            % dialog])
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    assert run.message_boxes() == [] and run.children == []
    assert presses(run) == ["Run &Tarvek", "&Close"]  # no message, the dialog stayed
