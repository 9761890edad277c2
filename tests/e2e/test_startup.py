"""Start-up of a good self-extractor: the builder's message before the dialog with each of its
button styles and answers, hidden mode, the captions of the message and of the main dialog,
the main dialog's Close, Help and About, and the DLL search that keeps planted copies of
comctl32, shell32 and uxtheme out of the process."""

import shutil
import subprocess
import zipfile

import pytest

from harness import outcome, screens, sfxfile

CAPTION = "Tarvek Self-Extractor"
MESSAGE = "Before we start:  read this."

# Help text (string 38) for a file name.
HELP_TEXT = ('To unzip all files in %s press the "Unzip" button. Files will be unzipped to the '
             'folder specified in the "Unzip To Folder" field. This folder will be created if it '
             'does not exist.\n\nYou can also unzip this file with a standard zip utility like '
             'Tarvek.')


def main_caption(program):
    return "%s - %s" % (CAPTION, program.name)


def presses(run):
    """The labels of the buttons the driver pressed, in order."""
    return [a["label"] for a in run.actions if a["action"] == "press"]


def main_dialog_states(run, caption):
    return [w for w in run.windows if w.caption == caption and not w.is_message_box]


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    path = tmp_path_factory.mktemp("startup") / "one.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", b"read me\r\n" * 20)
    return path


@pytest.fixture(scope="module")
def shared(wine):
    """A folder on C: for the self-extractors that several tests of this module run."""
    folder = wine.drive_c / "tests" / "startup-shared"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


@pytest.fixture(scope="module")
def ask_programs(wine, shared, archive):
    """One self-extractor per message style, built once: name -> path."""
    return {ask: wine.build_sfx(shared / ("ask-%s.exe" % ask), archive, message=MESSAGE,
                                ask=None if ask == "ok" else ask)
            for ask in ("ok", "yesno", "okcancel")}


@pytest.mark.parametrize("ask,answer,buttons,goes_on", [
    ("ok", "OK", ["OK"], True),
    ("yesno", "&No", ["&Yes", "&No"], False),
    ("yesno", "&Yes", ["&Yes", "&No"], True),
    ("okcancel", "Cancel", ["OK", "Cancel"], False),
    ("okcancel", "OK", ["OK", "Cancel"], True),
])
def test_pre_dialog_message_answer_decides_whether_the_dialog_comes(
        wine, out_dir, ask_programs, ask, answer, buttons, goes_on):
    program = ask_programs[ask]
    dialog = main_caption(program)
    rules = ['on caption="%s" text="%s" shot "message" press "%s"' % (CAPTION, MESSAGE, answer),
             'on caption="%s" press "&Close"' % dialog]
    run = wine.drive(program, out_dir=out_dir, rules=rules, shot_window=True)
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    boxes = run.message_boxes()
    assert [(b.caption, b.text, b.buttons, b.owner) for b in boxes] == \
        [(CAPTION, MESSAGE, buttons, None)]
    assert screens.message_box_icon(out_dir / "run-message.png") is None
    dialogs = main_dialog_states(run, dialog)
    if goes_on:
        assert dialogs and dialogs[0].t >= boxes[0].t, "the dialog came before the message"
        assert presses(run) == [answer, "&Close"]
    else:
        assert {w.hwnd for w in run.windows} == {boxes[0].hwnd}, \
            "a declined message must end the run before the dialog"


def test_hidden_mode_never_shows_the_message(wine, out_dir, scratch, archive):
    # The message asks a question: had it been shown, nobody would answer it and the run
    # would time out; hidden mode unzips at once and ends by itself.
    target = scratch / "target"
    program = wine.build_sfx(scratch / "hidden.exe", archive, message=MESSAGE, ask="yesno",
                             hidden=True, folder=wine.to_windows(target))
    run = wine.drive(program, out_dir=out_dir, timeout=20)
    assert run.exit_code == 0 and not run.timed_out
    assert run.message_boxes() == []
    assert not any(w.visible for w in run.windows)
    assert (target / "readme.txt").read_bytes() == b"read me\r\n" * 20


def test_hidden_mode_ends_when_the_password_is_cancelled(wine, out_dir, scratch, tmp_path):
    # Nobody could ever close the invisible dialog, so it ends itself.
    (tmp_path / "readme.txt").write_bytes(b"locked\r\n")
    archive = tmp_path / "locked.zip"
    subprocess.run(["zip", "-q", "-j", "-P", "pw", str(archive), str(tmp_path / "readme.txt")],
                   check=True)
    target = scratch / "target"
    program = wine.build_sfx(scratch / "hidden.exe", archive, hidden=True,
                             folder=wine.to_windows(target))
    run = wine.drive(program, out_dir=out_dir, timeout=20,
                     rules=['on caption="Tarvek Self-Extractor - Password" press "Cancel"'])
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    assert presses(run) == ["Cancel"] and run.message_boxes() == []
    assert not target.exists()


@pytest.mark.parametrize("where", ["folder", "drive-root"])
def test_dot_folder_is_the_current_directory_start_up_made(wine, out_dir, scratch, archive,
                                                           where):
    # Start-up enters the folder that holds the program; for a program in a drive's root the
    # path is cut to "C:", which is that drive's current directory (here the folder the
    # program was started in), not its root.
    if where == "folder":
        program, expected = scratch / "sub" / "dot.exe", scratch / "sub"
        program.parent.mkdir()
    else:
        program, expected = wine.drive_c / ("%s-dot.exe" % scratch.name[:40]), scratch
    try:
        wine.build_sfx(program, archive, folder=".")
        run = wine.drive(program, out_dir=out_dir, cwd=wine.to_windows(scratch),
                         rules=['on caption="%s" press "&Close"' % main_caption(program)])
    finally:
        if where == "drive-root":
            program.unlink(missing_ok=True)
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    assert run.shown(main_caption(program))[0].text_of(106).lower() == \
        wine.to_windows(expected).lower()


def _with_flags(path, set_bits=0, clear_bits=0):
    image = sfxfile.SfxFile.load(path)
    image.flags = (image.flags | set_bits) & ~clear_bits
    image.update_crc()
    image.save(path)


# Title cases: builder options, flag bits patched in afterwards, the caption of the message
# and the caption of the main dialog (None: the usual "Tarvek Self-Extractor - <name>").
TITLE_CASES = {
    "title-on-message": ({"title": "Custom Title"}, 0, 0, "Custom Title", None),
    "title-on-both": ({"title": "Custom Title", "title_caption": True}, 0, 0, "Custom Title",
                      "Custom Title"),
    "empty-title-gives-setup": ({}, sfxfile.TITLE_CAPTION, 0, CAPTION, "Setup"),
    # Bit 4 clear: field 6 is passed over, so neither caption takes the title.
    "title-field-not-taken": ({"title": "Custom Title", "title_caption": True}, 0,
                              sfxfile.TITLE, CAPTION, "Setup"),
}


@pytest.mark.parametrize("case", list(TITLE_CASES))
def test_title_captions(wine, out_dir, scratch, archive, case):
    options, set_bits, clear_bits, message_caption, dialog_caption = TITLE_CASES[case]
    program = wine.build_sfx(scratch / "titled.exe", archive, message=MESSAGE,
                             about="About this package", **options)
    _with_flags(program, set_bits, clear_bits)
    dialog_caption = dialog_caption or main_caption(program)
    about = "About this package\n\n%s\n" % sfxfile.product_string(43)
    rules = ['on text="%s" press "OK"' % MESSAGE,
             'on caption="%s" press "&About"' % dialog_caption,
             'on text~="About this package" press "OK"',
             'on again caption="%s" press "&Close"' % dialog_caption]
    run = wine.drive(program, out_dir=out_dir, rules=rules)
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    # The About text (field 7) is in its place whether or not field 6 was taken.
    assert [(b.caption, b.text) for b in run.message_boxes()] == \
        [(message_caption, MESSAGE), (CAPTION, about)]
    assert presses(run) == ["OK", "&About", "OK", "&Close"]


def test_main_dialog_caption_and_close(wine, out_dir, shared, archive):
    program = wine.build_sfx(shared / "plain.exe", archive)
    dialog = "Tarvek Self-Extractor - plain.exe"
    run = wine.drive(program, out_dir=out_dir, rules=['on caption="%s" press "&Close"' % dialog])
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    assert run.message_boxes() == []
    shown = run.shown(dialog)
    assert shown and shown[0].owner is None
    assert shown[0].text_of(101) == \
        "To unzip all files in plain.exe to the specified folder press the Unzip button."
    assert presses(run) == ["&Close"]


def _press_and_read_box(wine, out_dir, program, button):
    """Presses `button` on the main dialog, answers its box, closes the dialog; returns the
    box and the dialog's first visible state."""
    dialog = main_caption(program)
    rules = ['on caption="%s" press "%s"' % (dialog, button),
             'on caption="%s" shot "box" press "OK"' % CAPTION,
             'on again caption="%s" press "&Close"' % dialog]
    run = wine.drive(program, out_dir=out_dir, rules=rules, shot_window=True)
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    assert presses(run) == [button, "OK", "&Close"]
    (box,) = run.message_boxes()
    assert (box.caption, box.buttons) == (CAPTION, ["OK"])
    assert screens.message_box_icon(out_dir / "run-box.png") is None
    return box, run.shown(dialog)[0]


def test_help_box_names_the_file(wine, out_dir, shared, archive):
    program = wine.build_sfx(shared / "help-me.exe", archive, about="Not in the help")
    box, dialog = _press_and_read_box(wine, out_dir, program, "&Help")
    assert box.text == HELP_TEXT % "help-me.exe"
    assert box.owner == dialog.hwnd


@pytest.mark.parametrize("about", [None, "About: our package\nline two"])
def test_about_box(wine, out_dir, scratch, archive, about):
    program = wine.build_sfx(scratch / "about.exe", archive, about=about)
    box, dialog = _press_and_read_box(wine, out_dir, program, "&About")
    statement = sfxfile.product_string(43)
    assert box.text == (statement if about is None else "%s\n\n%s\n" % (about, statement))
    assert box.owner == dialog.hwnd


# The DLLs a planted copy of which must not be loaded, and the trace's lines of loaded ones:
# "<pid>:<tid>:trace:loaddll:build_module Loaded L"C:\\...\\name.dll" at ...: native".
PLANTED = ("comctl32", "shell32", "uxtheme")


def _loaded_by(run, pid):
    """The DLL paths (lower case, one backslash each) the trace shows process `pid` loading."""
    prefix = "%04x:" % pid
    paths = []
    for line in run.stderr.splitlines():
        if line.startswith(prefix) and "trace:loaddll:build_module Loaded L\"" in line:
            path = line.split('L"', 1)[1].split('"', 1)[0]
            paths.append(path.replace("\\\\", "\\").lower())
    return paths


@pytest.fixture
def planted_folder(wine, scratch):
    """The test's folder with our comctl32, shell32 and uxtheme beside where the program goes."""
    for name in PLANTED:
        shutil.copy(wine.build.planted_dlls / (name + ".dll"), scratch / (name + ".dll"))
    return scratch


def _run_planted(wine, out_dir, program, rules):
    # Started in its own folder, so that a planted DLL loaded before start-up enters that
    # folder leaves its marker there too.
    return wine.drive(program, out_dir=out_dir, rules=rules, timeout=20,
                      cwd=wine.to_windows(program.parent),
                      dll_overrides=",".join(PLANTED) + "=n,b", trace="+pid,+loaddll")


def test_planted_dlls_stay_out_of_the_process(wine, out_dir, planted_folder, archive):
    program = wine.build_sfx(planted_folder / "download.exe", archive)
    dialog = main_caption(program)
    # Browse loads shell32; the browser's OK puts its folder into the field, and the changed
    # dialog is closed.
    rules = ['on caption="%s" press "&Browse..."' % dialog,
             'on caption="Browse for Folder" text="Unzip to Folder:" press "OK"',
             'on caption="%s" press "&Close"' % dialog]
    run = _run_planted(wine, out_dir, program, rules)
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    assert presses(run) == ["&Browse...", "OK", "&Close"]
    states = run.shown(dialog)
    assert states[-1].text_of(106) != states[0].text_of(106), "Browse did not fill the field"
    loaded = _loaded_by(run, run.main_pid)
    folder = wine.to_windows(planted_folder).lower() + "\\"
    assert [p for p in loaded if p.startswith(folder) and not p.endswith(".exe")] == []
    # The system's copies were loaded: the absence of ours is not the absence of any.
    for name in ("comctl32.dll", "shell32.dll", "uxtheme.dll"):
        assert any(p.endswith("\\" + name) for p in loaded), name
    assert list(planted_folder.glob("*.loaded")) == []


def test_default_dll_search_would_take_the_planted_dlls(wine, out_dir, planted_folder, archive):
    # The same program with the platform's default search, as a check that the planted DLLs
    # are taken when nothing keeps them out.  Our shell32 offers no folder browser, so Browse
    # shows nothing and Close follows at once.
    stub = wine.build.win / "tarvek-sfx-unhardened.exe"
    program = wine.build_sfx(planted_folder / "download.exe", archive, stub=stub)
    dialog = main_caption(program)
    run = _run_planted(wine, out_dir, program,
                       ['on caption="%s" press "&Browse..." press "&Close"' % dialog])
    assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
    folder = wine.to_windows(planted_folder).lower() + "\\"
    ours = [p for p in _loaded_by(run, run.main_pid) if p.startswith(folder)]
    assert any(p.endswith(".dll") for p in ours)
    assert list(planted_folder.glob("*.loaded")) != []
