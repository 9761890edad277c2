"""The main dialog as a person sees it, end to end: its caption and texts, the About, Help and
folder-browser boxes, the progress meter (shown at once for a big archive, after the delay for
a smaller one), the abort question after a real click or key during a run, screenshots of both
states; automatic and hidden modes, which need nobody, and hidden mode's early ends."""

import json
import random
import shutil
import threading
import time
import zipfile

import pytest

from harness import archives, outcome, screens, xinput
from harness.sfxfile import patched, product_string

# Control ids of the main dialog: the Unzip button, the message, the overwrite check box, the
# long command's line, the folder label and field, the command's check box, the status line
# and the meter.
UNZIP = 1
MESSAGE = 101
OVERWRITE = 102
COMMAND_NAME = 103
FOLDER_LABEL = 105
FOLDER = 106
RUN_COMMAND = 111
STATUS = 109
METER = 201

RUN_AFTER = "When &done unzipping open: "

# The question a click or key on the dialog asks during a run.
ABORT_QUESTION = "Abort unzip operation?"

# Size of the file of slow_archive().
SLOW_FILE_SIZE = 16_000_000


@pytest.fixture(scope="module")
def small_archive(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dialog")
    return archives.python_zip(folder / "small.zip", [
        ("readme.txt", archives.sample_text(4000, 41), (2020, 2, 2, 2, 2, 2), zipfile.ZIP_DEFLATED),
        ("data/table.bin", archives.sample_noise(3000, 42), (2020, 2, 2, 2, 2, 4), 0)])


def slow_archive():
    """A Zip file of one PPMd entry of 16 MB of random letters, digits and blanks, which takes
    seconds to decode on any machine: PPMd codes such text at a few MB/s, where Deflate data
    can be written out in less than the meter's delay.  (Word text was too quick: its small
    vocabulary decoded at 50 MB/s on a fast machine, and the run ended before the abort test's
    second click, leaving its success box unanswered.)"""
    def make(folder):
        rng = random.Random("slow")
        text = bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz0123456789 \r\n", k=SLOW_FILE_SIZE))
        archives.write_tree(folder / "source", {"large.txt": text})
        return archives.seven_zip(folder / "slow.zip", folder / "source", "-mm=PPMd")
    return archives.cached("slow-characters", make)


def main_states(run, program):
    return [w for w in run.windows if w.caption == outcome.dialog_caption(program)]


@pytest.mark.parametrize("file_name,command,shown_name,label,below", [
    # A command of up to 10 characters is part of the check box's label.
    ("short.exe", "setup.exe", "short.exe", RUN_AFTER + "setup.exe", ""),
    ("exactly-twenty-four1.exe", "tenletters", "exactly-twenty-four1.exe",
     RUN_AFTER + "tenletters", ""),
    # A longer one is shown below it; a file name of more than 24 characters is not named.
    ("exactly-twenty-five12.exe", "install.exe", "this self-extractor file", RUN_AFTER,
     "install.exe"),
    ("no-command.exe", None, "no-command.exe", None, ""),
], ids=["command in label", "24 characters", "25 characters", "no command"])
def test_texts_of_the_dialog_and_its_boxes(wine, out_dir, scratch, small_archive, file_name,
                                           command, shown_name, label, below):
    program = wine.build_sfx(scratch / file_name, small_archive, folder="C:\\unzipped",
                             command=command, about="About text of the builder")
    main = outcome.dialog_caption(program)
    rules = ['on caption="%s" press "&About"' % main,
             'on again caption="%s" press "&Help"' % main,
             'on again caption="%s" press "&Close"' % main]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    first = main_states(run, program)
    first = [w for w in first if w.visible][0]
    assert first.caption == "Tarvek Self-Extractor - " + file_name
    assert first.text_of(MESSAGE) == ("To unzip all files in %s to the specified folder press "
                                      "the Unzip button." % shown_name)
    assert first.text_of(FOLDER) == "C:\\unzipped"
    assert first.text_of(FOLDER_LABEL) == "Unzip to &folder: "
    assert first.text_of(OVERWRITE) == "&Overwrite files without prompting"
    assert first.text_of(COMMAND_NAME) == below
    assert first.text_of(STATUS) == ""
    assert not first.control(METER).visible
    if command is None:
        assert not first.control(RUN_COMMAND).visible
    else:
        assert first.text_of(RUN_COMMAND) == label and first.control(RUN_COMMAND).checked == 1
    assert [b for b in first.buttons if b != label] == [
        "&Browse...", "&Overwrite files without prompting", "&Unzip", "Run &Tarvek", "&Close",
        "&About", "&Help"]
    assert outcome.box_texts(run) == [
        "About text of the builder\n\n%s\n" % product_string(43),
        "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the "
        "folder specified in the \"Unzip To Folder\" field. This folder will be created if it "
        "does not exist.\n\nYou can also unzip this file with a standard zip utility like "
        "Tarvek." % file_name]
    assert all(b.owner == first.hwnd for b in run.message_boxes())
    assert not (scratch / "unzipped").exists()


def test_about_without_builder_text(wine, out_dir, scratch, small_archive):
    program = wine.build_sfx(scratch / "plain.exe", small_archive)
    main = outcome.dialog_caption(program)
    run = outcome.run_sfx(wine, program, out_dir, rules=[
        'on caption="%s" press "&About"' % main, 'on again caption="%s" press "&Close"' % main])
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    assert outcome.box_texts(run) == [product_string(43)]


def test_browse_opens_the_folder_browser(wine, out_dir, scratch, small_archive):
    # Cancelled, the browser leaves the folder field as it was.
    program = wine.build_sfx(scratch / "browse.exe", small_archive, folder="C:\\kept")
    main = outcome.dialog_caption(program)
    rules = ['on caption="%s" press "&Browse..."' % main,
             'on text="Unzip to Folder:" press "Cancel"',
             'on again caption="%s" press "&Close"' % main]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    browsers = [w for w in run.windows if "Unzip to Folder:" in w.text and w.visible]
    assert browsers and browsers[0].owner == main_states(run, program)[0].hwnd
    assert [a.get("label") for a in run.actions] == ["&Browse...", "Cancel", "&Close"]
    assert main_states(run, program)[-1].text_of(FOLDER) == "C:\\kept"


def meter_timeline(run, program):
    """(the first state of the main dialog during the run, ms from the Unzip press to the first
    state that shows the meter or None) for an interactive run."""
    pressed = next(a["t"] for a in run.actions if a.get("label") == "&Unzip")
    during = [w for w in main_states(run, program) if w.t >= pressed and
              not w.control(UNZIP).enabled]
    shown = [w for w in during if w.control(METER).visible]
    return during[0], (shown[0].t - pressed if shown else None)


def unzip_and_close(wine, out_dir, program):
    """Runs `program`, presses Unzip, answers the success box and closes the dialog."""
    main = outcome.dialog_caption(program)
    return outcome.run_sfx(wine, program, out_dir, timeout=90, rules=[
        'on caption="%s" press "&Unzip"' % main,
        'on again caption="%s" enabled=1 text~="unzipped successfully" press "&Close"' % main])


def interactive(wine, scratch, archive, name):
    return wine.build_sfx(scratch / name, archive, folder=wine.to_windows(scratch / "target"))


def test_meter_at_once_for_a_big_archive(wine, out_dir, scratch):
    # The archive's end record lies beyond 0x80000.
    program = interactive(wine, scratch, slow_archive(), "big.exe")
    run = unzip_and_close(wine, out_dir, program)
    assert outcome.ended_cleanly(run)
    first, _ = meter_timeline(run, program)
    assert first.control(METER).visible and not first.control(STATUS).visible
    assert outcome.box_texts(run) == ["1 file(s) unzipped successfully"]


@pytest.mark.parametrize("total,shown", [(4_000_000_000, True), (1000, False)],
                         ids=["less than a third done", "more than a third done"])
def test_meter_after_the_delay(wine, out_dir, scratch, total, shown):
    # The big archive's file with its end record offset cleared (the start-up check is then
    # skipped, and 0 is below 0x80000) and its total size set: at the delay's tick the run is
    # still going, and what it has written is below a third of the total, or not.
    program = interactive(wine, scratch, slow_archive(), "delayed.exe")
    patched(program, program, end_record_offset=0, total_uncompressed=total)
    run = unzip_and_close(wine, out_dir, program)
    assert outcome.ended_cleanly(run)
    first, shown_after = meter_timeline(run, program)
    assert not first.control(METER).visible and first.control(STATUS).visible
    if shown:
        assert shown_after is not None and shown_after >= 450
    else:
        assert shown_after is None
    # Until then, or throughout, the status line names the entry.
    assert "Unzipping large.txt" in outcome.set_texts(run)


def test_no_meter_for_a_quick_run(wine, out_dir, scratch, small_archive):
    program = interactive(wine, scratch, small_archive, "quick.exe")
    run = unzip_and_close(wine, out_dir, program)
    assert outcome.ended_cleanly(run)
    assert not any(w.control(METER).visible for w in main_states(run, program))
    last = main_states(run, program)[-1]
    assert last.control(STATUS).visible
    assert last.text_of(STATUS) == "2 file(s) unzipped successfully"


def test_screenshots_of_the_dialog_and_the_meter(wine, out_dir, scratch):
    # The command names no file: after the run its error box is answered and the dialog ends.
    program = wine.build_sfx(scratch / "example.exe", slow_archive(),
                             folder="C:\\Program Files\\Example", command="setup.exe")
    main = outcome.dialog_caption(program)
    rules = ['on caption="%s" shot "dialog" press "&Unzip" wait 300 shot "meter"' % main]
    try:
        run = outcome.run_sfx(wine, program, out_dir, rules=rules, shot_window=True, timeout=90)
    finally:
        shutil.rmtree(wine.drive_c / "Program Files" / "Example", ignore_errors=True)
    assert not run.timed_out
    assert not any(e["event"] == "shot-timeout" for e in run.events)
    for shot in ("dialog", "meter"):
        width, height = screens.png_size(out_dir / ("run-%s.png" % shot))
        assert 200 < width < 1024 and 100 < height < 768


def log_events(log):
    """The complete lines of a driver log that is still being written."""
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text().split("\n")[:-1] if line.strip()]


def wait_for_action(log, label, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(e.get("event") == "action" and e.get("label") == label for e in log_events(log)):
            return True
        time.sleep(0.02)
    return False


def slow_program(wine, scratch, name):
    """A self-extractor `name` of slow_archive() unzipping to scratch/target: its file, its main
    dialog's caption and the output file it writes."""
    program = wine.build_sfx(scratch / name, slow_archive(),
                             folder=wine.to_windows(scratch / "target"))
    return program, outcome.dialog_caption(program), scratch / "target" / "large.txt"


def size_of(path):
    return path.stat().st_size if path.exists() else 0


def run_with_person(wine, program, out_dir, rules, person):
    """Runs `program` under `rules` while person(log) acts in a thread of its own, timed by the
    driver's log: clicks or keys as a person makes them, or a look at the output."""
    helper = threading.Thread(target=person, args=(out_dir / "run.log",))
    helper.start()
    run = outcome.run_sfx(wine, program, out_dir, rules=rules, timeout=90)
    helper.join()
    return run


def run_under_way(log):
    """Waits until the driver has pressed Unzip, and 0.4 s more; false when it never did."""
    if not wait_for_action(log, "&Unzip"):
        return False
    time.sleep(0.4)
    return True


def test_click_during_a_run_asks_whether_to_abort(wine, out_dir, scratch):
    # The first click (on the title bar) is answered No and the run goes on; the second (in the
    # middle of the dialog) Yes: the run ends after the block just written, the file stays.
    program, main, output = slow_program(wine, scratch, "abort.exe")
    rules = ['on caption="%s" press "&Unzip"' % main,
             'on text="%s" press "&No"' % ABORT_QUESTION,
             'on text="%s" press "&Yes"' % ABORT_QUESTION]
    sizes = {}

    def person(log):
        if not run_under_way(log):
            return
        left, top, width, height = xinput.window_geometry(wine, main)
        xinput.click(wine, left + width // 2, top + 8)
        if not wait_for_action(log, "&No"):
            return
        sizes["at No"] = size_of(output)
        time.sleep(0.4)
        sizes["before Yes"] = size_of(output)
        xinput.click(wine, left + width // 2, top + height // 2)

    run = run_with_person(wine, program, out_dir, rules, person)
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    assert outcome.box_texts(run) == [ABORT_QUESTION] * 2
    assert all(b.buttons == ["&Yes", "&No"] and b.owner == main_states(run, program)[0].hwnd
               for b in run.message_boxes())
    assert [a.get("label") for a in run.actions] == ["&Unzip", "&No", "&Yes"]
    assert sizes["before Yes"] > sizes["at No"]
    assert outcome.ABORTED in outcome.set_texts(run)
    # PPMd output goes out in blocks of 65,536 bytes; the run stopped after one of them.
    final = output.stat().st_size
    assert 0 < final < SLOW_FILE_SIZE and final % 65536 == 0


@pytest.mark.parametrize("chord", [("Alt_L",), ("Alt_L", "F4"), ("a",)],
                         ids=["Alt", "Alt+F4", "plain key"])
def test_key_during_a_run_asks_whether_to_abort(wine, out_dir, scratch, chord):
    # Keys struck on the dialog during a run, system keys too: a tapped Alt, dispatched as
    # usual, put the dialog into menu mode, which stalled the run until Escape, and Alt+F4 ended
    # the dialog after the run without a question.  Each key going down asks; the question is
    # answered No, and the run goes on to its end, the dialog staying open until Close is
    # pressed.  (Wine's message box closes itself on Alt+F4 as if answered No: the F4 struck
    # with the Alt reaches the question's box, which then has the focus, before the driver
    # answers it.)
    program, main, output = slow_program(wine, scratch, "keys.exe")
    rules = ['on caption="%s" press "&Unzip"' % main,
             'on repeat text="%s" press "&No"' % ABORT_QUESTION,
             'on again caption="%s" enabled=1 text~="unzipped successfully" press "&Close"' % main]
    sizes = {}

    def person(log):
        if not run_under_way(log):
            return
        sizes["at the keys"] = size_of(output)
        xinput.keys(wine, *chord)
        wait_for_action(log, "&No", timeout=2)
        sizes["answered"] = size_of(output)
        time.sleep(0.4)
        sizes["after"] = size_of(output)

    run = run_with_person(wine, program, out_dir, rules, person)
    assert outcome.ended_cleanly(run)
    questions = outcome.set_texts(run).count(ABORT_QUESTION)
    answered = [a.get("label") for a in run.actions].count("&No")
    assert 1 <= questions <= len(chord) and answered <= questions
    assert answered == 1 or len(chord) > 1
    assert [a.get("label") for a in run.actions] == \
        ["&Unzip"] + ["&No"] * answered + ["OK", "&Close"]
    assert outcome.box_texts(run)[-1] == "1 file(s) unzipped successfully"
    assert set(outcome.box_texts(run)[:-1]) <= {ABORT_QUESTION}
    assert 0 < sizes["at the keys"] < SLOW_FILE_SIZE
    assert sizes["after"] > sizes["answered"]
    source = slow_archive().parent / "source" / "large.txt"
    assert output.read_bytes() == source.read_bytes()


@pytest.mark.parametrize("how", ["close", "post 0x0112 0xF060", 'press "&Close"'],
                         ids=["WM_CLOSE", "SC_CLOSE", "Close command"])
def test_request_to_close_during_a_run_asks_whether_to_abort(wine, out_dir, scratch, how):
    # Requests to close the dialog during a run (what the window menu, a task list or a person's
    # Alt+F4 sends, and the Close command that the dialog manager makes of WM_CLOSE): dispatched
    # as usual, they ended the dialog after the run without a question.  The first is answered
    # No and the run goes on; the second, made 600 ms later, Yes: the run ends after the block
    # just written.
    program, main, output = slow_program(wine, scratch, "close.exe")
    rules = ['on caption="%s" press "&Unzip" wait 400 %s' % (main, how),
             'on text="%s" press "&No"' % ABORT_QUESTION,
             'on again caption="%s" enabled=2 wait 600 %s' % (main, how),
             'on text="%s" press "&Yes"' % ABORT_QUESTION]
    sizes = {}

    def watch(log):
        for answer in ("&No", "&Yes"):
            if wait_for_action(log, answer):
                sizes[answer] = output.stat().st_size

    run = run_with_person(wine, program, out_dir, rules, watch)
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    assert outcome.box_texts(run) == [ABORT_QUESTION] * 2
    assert [a["label"] for a in run.actions if a.get("label") in ("&No", "&Yes")] == \
        ["&No", "&Yes"]
    assert sizes["&Yes"] > sizes["&No"]
    assert outcome.ABORTED in outcome.set_texts(run)
    final = output.stat().st_size
    assert 0 < final < SLOW_FILE_SIZE and final % 65536 == 0


def test_automatic_mode_needs_nobody(wine, out_dir, scratch, small_archive):
    program = wine.build_sfx(scratch / "auto.exe", small_archive,
                             folder=wine.to_windows(scratch / "target"), auto=True)
    run = outcome.run_sfx(wine, program, out_dir, answer_ok=False)
    assert outcome.ended_cleanly(run) and run.actions == [] and outcome.box_texts(run) == []
    assert main_states(run, program) and any(w.visible for w in main_states(run, program))
    assert sorted(p.name for p in (scratch / "target").rglob("*")) == \
        ["data", "readme.txt", "table.bin"]


def test_hidden_mode_shows_nothing(wine, out_dir, scratch, small_archive):
    program = wine.build_sfx(scratch / "hidden.exe", small_archive,
                             folder=wine.to_windows(scratch / "target"), hidden=True,
                             message="Never shown")
    run = outcome.run_sfx(wine, program, out_dir, answer_ok=False)
    assert outcome.ended_cleanly(run) and run.actions == []
    assert not any(w.visible for w in run.windows)
    assert sorted(p.name for p in (scratch / "target").rglob("*")) == \
        ["data", "readme.txt", "table.bin"]


def test_hidden_mode_ends_when_no_folder_is_found(wine, out_dir, scratch, small_archive):
    # No folder from the builder, TMP and TEMP unset and the Windows folder's TEMP a file: the
    # field stays empty, the error box shows (over the invisible dialog), and the dialog ends.
    program = wine.build_sfx(scratch / "hidden.exe", small_archive, hidden=True)
    with outcome.windows_temp(wine, "file"):
        run = outcome.run_sfx(wine, program, out_dir, unset=["TMP", "TEMP"], timeout=20)
    assert not run.timed_out and outcome.program_exit_code(run, program) == outcome.EXIT_RUN_FAILED
    assert outcome.box_texts(run) == ["No folder specified."]
    states = main_states(run, program)
    assert states and not any(w.visible for w in states)


def test_hidden_mode_ends_when_the_password_is_cancelled(wine, out_dir, scratch, tmp_path):
    archives.write_tree(tmp_path / "source", {"secret.txt": b"secret\r\n"})
    archive = archives.seven_zip(tmp_path / "secret.zip", tmp_path / "source", password="pw")
    target = scratch / "target"
    program = wine.build_sfx(scratch / "hidden.exe", archive, folder=wine.to_windows(target),
                             hidden=True)
    run = outcome.run_sfx(wine, program, out_dir, timeout=20,
                          rules=['on caption="%s" press "Cancel"' % outcome.PASSWORD_CAPTION])
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    assert [a.get("label") for a in run.actions] == ["Cancel"]
    assert not any(w.visible for w in main_states(run, program))
    assert not target.exists()
