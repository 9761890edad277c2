"""Start-up's integrity checks and failures: the CRC-32 self-check inside and outside its range
with and without flag bit 11 (the builder's default), a stored CRC of 0, the completion word,
the entry-point and end-record checks, a missing customization block, and the internal error
with its two boxes and the report file "VIRID32.IVU" (fields that fill their whole buffer, a
failure while the main dialog is open after a password was typed, and one during a run, after
which the files already decoded are still written out); each with its exit code."""

import datetime
import re
import shutil
import subprocess
import threading
import time
import zipfile
from pathlib import Path

import pytest

from harness import archives, screens, sfxfile, stall
from harness.outcome import (ANSWER_OK, EXIT_BAD_COMMAND_LINE, EXIT_CANCELLED, EXIT_DONE,
                             EXIT_RUN_FAILED, EXIT_START_FAILED)
from harness.archives import ZipRecords, patch

CAPTION = "Tarvek Self-Extractor"
HEADER_CORRUPT = ("Tarvek Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   If you "
           "downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
INFO = "Built 2024-05-06 by the release job"

# The report file: eleven lines, CR LF line ends, lines 2 and 4 with an LF of their own first.
REPORT = re.compile(
    r"Tarvek internal error in file sfxhead line (?P<line>\d+)\r\n"
    r"\nCurrent date/time: (?P<date>\d\d/\d\d/\d{4} \d\d:\d\d)\r\n"
    r"Module name = (?P<module>[^\r\n]*)\r\n"
    r"\nOperating System Version (?P<major>\d+)\.(?P<minor>\d\d)\r\n"
    r"(?P<platform>Windows NT|Win32s|Windows 95/98)\r\n"
    r" Version (?P<major2>\d+)\.(?P<minor2>\d+)\r\n"
    r"Memory in use = (?P<load>\d+)%\r\n"
    r"Total physical memory = (?P<phys>\d+) Kbytes\r\n"
    r"Physical memory available = (?P<avail_phys>\d+) Kbytes\r\n"
    r"Total virtual memory = (?P<virtual>\d+) Kbytes\r\n"
    r"Virtual memory available = (?P<avail_virtual>\d+) Kbytes\r\n")


def main_caption(program):
    return "%s - %s" % (CAPTION, Path(program).name)


class StartUp:
    """What one run of a self-extractor showed up to its main dialog, which is closed at once:
    the message boxes (caption, text, buttons, owner), whether the dialog came, the icon of the
    last box, and the exit code."""

    def __init__(self, run, program, out_dir):
        self.run = run
        self.code = run.exit_code
        self.boxes = [(b.caption, b.text, b.buttons, b.owner) for b in run.message_boxes()]
        self.dialog = bool(run.shown(main_caption(program)))
        shot = out_dir / "run-box.png"
        self.icon = screens.message_box_icon(shot) if shot.exists() else None


def start_up(wine, out_dir, program, arguments=""):
    """Runs `program`, answers its one box with OK and closes its main dialog.  (A second box
    would stay unanswered and the run would time out.)"""
    rules = ['on caption="%s" shot "box" press "OK"' % CAPTION,
             'on caption="%s" press "&Close"' % main_caption(program)]
    run = wine.drive(program, arguments, out_dir=out_dir, rules=rules, shot_window=True)
    assert not run.timed_out
    return StartUp(run, program, out_dir)


def assert_refused_with(outcome, text):
    """One error box with `text`, no owner, no dialog, and the exit code of a failed start."""
    assert outcome.boxes == [(CAPTION, text, ["OK"], None)]
    assert outcome.icon == "error"
    assert not outcome.dialog
    assert outcome.code == EXIT_START_FAILED


def assert_dialog_without_boxes(outcome):
    """The dialog and no box; closed before unzipping, the run counts as cancelled."""
    assert outcome.boxes == [] and outcome.dialog
    assert outcome.code == EXIT_CANCELLED


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    path = tmp_path_factory.mktemp("failures") / "one.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", b"read me\r\n" * 20)
    return path


@pytest.fixture(scope="module")
def base(wine, archive):
    """Two good self-extractors built once, the CRC range starting at 0 ("whole") and, by
    default, at the section table ("sections"): name -> path.  Tests patch copies of them."""
    folder = wine.drive_c / "tests" / "failures-shared"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return {"whole": wine.build_sfx(folder / "whole.exe", archive, info=INFO,
                                    check_whole_file=True),
            "sections": wine.build_sfx(folder / "sections.exe", archive, info=INFO)}


def test_recomputed_crc_and_entry_point_agree_with_the_builder(base):
    # The patches below rely on sfxfile computing the CRC as the program checks it.
    for path in base.values():
        image = sfxfile.SfxFile.load(path)
        assert image.computed_crc() == image.stored_crc != 0
        assert image.entry_point == image.stored_entry_point
        assert 0 < image.customization_offset < image.first_local_header < image.end_record_offset
        assert image.data[image.end_record_offset:image.end_record_offset + 4] == b"PK\x05\x06"
    assert sfxfile.SfxFile.load(base["sections"]).flags & sfxfile.CRC_FROM_SECTIONS


def _change(image, where):
    if where == "dos-header":
        image.flip(0x1C)  # reserved words of the MS-DOS header
    elif where == "nt-headers":
        image.flip(image.nt_headers + sfxfile.TIME_DATE_STAMP_OFFSET)
    elif where == "customization-block":
        image.flip(image.customization_offset + 1)
    elif where == "appended":
        image.append(b"bytes after the Zip data")


@pytest.mark.parametrize("where,kind,passes", [
    ("dos-header", "whole", False),
    ("dos-header", "sections", True),
    ("nt-headers", "whole", False),
    ("nt-headers", "sections", True),
    ("customization-block", "whole", False),
    ("customization-block", "sections", False),
    ("appended", "whole", True),
    ("appended", "sections", True),
])
def test_self_check_covers_its_range_only(wine, out_dir, scratch, base, where, kind, passes):
    image = sfxfile.SfxFile.load(base[kind])
    _change(image, where)
    program = image.save(scratch / "changed.exe")
    outcome = start_up(wine, out_dir, program)
    if passes:
        assert_dialog_without_boxes(outcome)
    else:
        assert_refused_with(outcome, HEADER_CORRUPT)


def test_stored_crc_zero_checks_nothing(wine, out_dir, scratch, base):
    image = sfxfile.SfxFile.load(base["whole"])
    for where in ("dos-header", "nt-headers", "appended"):
        _change(image, where)
    image.stored_crc = 0
    outcome = start_up(wine, out_dir, image.save(scratch / "unchecked.exe"))
    assert_dialog_without_boxes(outcome)


def test_info_switch_on_a_damaged_file_shows_the_header_error(wine, out_dir, scratch, base):
    image = sfxfile.SfxFile.load(base["whole"])
    _change(image, "customization-block")
    outcome = start_up(wine, out_dir, image.save(scratch / "damaged.exe"), "-info")
    assert_refused_with(outcome, HEADER_CORRUPT)


@pytest.mark.parametrize("arguments,box", [
    ("", (INCOMPLETE, "error", EXIT_START_FAILED)),
    # The command line is read before the completion word.
    ("-info", (INFO, None, EXIT_DONE)),
    ("/bad", ("Invalid command line parameter (/bad).", None, EXIT_BAD_COMMAND_LINE)),
])
def test_completion_word_zero(wine, out_dir, scratch, base, arguments, box):
    program = sfxfile.patched(base["whole"], scratch / "incomplete.exe", completion=0)
    outcome = start_up(wine, out_dir, program, arguments)
    assert outcome.boxes == [(CAPTION, box[0], ["OK"], None)]
    assert outcome.icon == box[1] and not outcome.dialog and outcome.code == box[2]


@pytest.mark.parametrize("arguments", ["", "-info"])
def test_changed_entry_point_is_damage(wine, out_dir, scratch, base, arguments):
    # The entry-point check runs before the command line is read.
    image = sfxfile.SfxFile.load(base["sections"])
    program = sfxfile.patched(base["sections"], scratch / "moved.exe",
                              stored_entry_point=image.entry_point + 0x10)
    assert_refused_with(start_up(wine, out_dir, program, arguments), DAMAGED)


@pytest.mark.parametrize("case,passes", [
    ("one-byte-late", False),
    ("past-the-end", False),
    ("at-digital-signature", True),
    ("at-central-header", False),
    ("unchecked", True),
])
def test_end_record_offset(wine, out_dir, scratch, base, case, passes):
    image = sfxfile.SfxFile.load(base["whole"])
    if case == "one-byte-late":
        image.end_record_offset += 1
    elif case == "past-the-end":
        image.end_record_offset = len(image.data) + 100
    elif case == "at-digital-signature":
        image.end_record_offset = image.append(b"PK\x05\x05\x00\x00")
    elif case == "at-central-header":
        image.end_record_offset = image.append(b"PK\x01\x02" + bytes(42))
    else:
        image.end_record_offset = 0
    image.update_crc()
    outcome = start_up(wine, out_dir, image.save(scratch / "ends.exe"))
    if passes:
        assert_dialog_without_boxes(outcome)
    else:
        assert_refused_with(outcome, DAMAGED)


def test_no_customization_block_leaves_every_field_empty(wine, out_dir, scratch, archive):
    program = wine.build_sfx(scratch / "bare.exe", archive, folder="C:\\elsewhere",
                             command="setup.exe", args="-q", message="Hello", title="Title",
                             about="About text", info=INFO, title_caption=True)
    image = sfxfile.SfxFile.load(program)
    image.customization_offset = 0
    image.update_crc()
    image.save(program)
    temp = scratch / "temp"
    temp.mkdir()
    # Bit 18 is still set, and with the title field empty the dialog is captioned "Setup".
    rules = ['on caption="Setup" press "&About"',
             'on caption="%s" shot "about" press "OK"' % CAPTION,
             'on again caption="Setup" press "&Close"']
    run = wine.drive(program, out_dir=out_dir, rules=rules, shot_window=True,
                     env={"TMP": wine.to_windows(temp)})
    assert run.exit_code == EXIT_CANCELLED and not run.timed_out
    # No message before the dialog: the only box is About's, with the statement alone.
    assert [(b.caption, b.text) for b in run.message_boxes()] == \
        [(CAPTION, sfxfile.product_string(43))]
    (first, *_) = run.shown("Setup")
    assert first.text_of(106) == wine.to_windows(temp)
    assert not first.control(111).visible and first.control(111).checked == 0
    # And "-info" shows an empty information text.
    outcome = start_up(wine, out_dir, program, "-info")
    assert outcome.boxes == [(CAPTION, "", ["OK"], None)] and outcome.code == EXIT_DONE


def _fields(*texts):
    """An inflated customization block: the texts, each with its NUL."""
    return b"".join(t + b"\0" for t in texts)


@pytest.fixture(scope="module")
def roomy(wine, base, archive):
    """A self-extractor whose customization block is long enough to hold crafted ones: its
    About text is a few hundred characters that do not compress."""
    about = "".join(chr(33 + (i * 7919 + i // 3) % 90) for i in range(400))
    return wine.build_sfx(base["whole"].parent / "roomy.exe", archive, about=about)


@pytest.mark.parametrize("inflated", [
    _fields(b"C:\\exact", b"", b"", b"", b"", b"", b"", b"").ljust(4100, b"\0"),
    _fields(b"C:\\exact"),  # the other fields are missing
    b"C:\\exact",  # and the one there lacks its NUL
], ids=["inflates-to-4100", "one-field", "unterminated"])
def test_crafted_customization_block_is_read(wine, out_dir, scratch, roomy, inflated):
    image = sfxfile.SfxFile.load(roomy)
    image.put_customization(inflated)
    image.update_crc()
    program = image.save(scratch / "crafted.exe")
    dialog = main_caption(program)
    rules = ['on caption="%s" press "&About"' % dialog,
             'on caption="%s" press "OK"' % CAPTION,
             'on again caption="%s" press "&Close"' % dialog]
    run = wine.drive(program, out_dir=out_dir, rules=rules)
    assert run.exit_code == EXIT_CANCELLED and not run.timed_out
    assert run.shown(dialog)[0].text_of(106) == "C:\\exact"
    # No message, and About shows the product statement alone: the missing fields are empty.
    assert [b.text for b in run.message_boxes()] == [sfxfile.product_string(43)]


@pytest.mark.parametrize("case", ["inflates-to-4101", "stored-as-1257-bytes"])
def test_customization_block_beyond_its_limits_is_corrupt(wine, out_dir, scratch, roomy,
                                                          case):
    image = sfxfile.SfxFile.load(roomy)
    if case == "inflates-to-4101":
        image.put_customization(_fields(b"C:\\x").ljust(4101, b"\0"))
    else:
        image.customization_offset = image.first_local_header - 1257
    image.update_crc()
    outcome = start_up(wine, out_dir, image.save(scratch / "crafted.exe"))
    assert_refused_with(outcome, HEADER_CORRUPT)


# --- fields that fill their buffers ----------------------------------------------------------

def _text(length, pattern="0123456789"):
    return (pattern * (length // len(pattern) + 1))[:length]


# mksfx option, buffer capacity in characters (terminator included) and the internal error's
# line number, fields 1 to 8 (field 4 has no builder option).
FIELDS = [("folder", 261, 2925), ("command", 257, 2932), ("args", 257, 2937),
          ("message", 514, 2953), ("title", 65, 2963), ("about", 516, 2967),
          ("info", 512, 2970)]


def _field_text(option, length):
    return "C:\\" + _text(length - 3) if option == "folder" else _text(length)


def test_fields_one_short_of_capacity_are_taken_whole(wine, out_dir, scratch, archive):
    texts = {option: _field_text(option, capacity - 1) for option, capacity, _ in FIELDS}
    program = wine.build_sfx(scratch / "full.exe", archive, title_caption=True,
                             allow_bad_names=True, **texts)
    title = texts["title"]
    rules = ['on caption="%s" text="%s" press "OK"' % (title, texts["message"]),
             'on caption="%s" press "&Close"' % title]
    run = wine.drive(program, out_dir=out_dir, rules=rules)
    assert run.exit_code == EXIT_CANCELLED and not run.timed_out
    assert [(b.caption, b.text) for b in run.message_boxes()] == [(title, texts["message"])]
    (dialog, *_) = [w for w in run.shown(title) if not w.is_message_box]
    assert dialog.text_of(106) == texts["folder"]
    assert dialog.text_of(103) == texts["command"]  # longer than 10: shown below the box
    assert dialog.text_of(111) == "When &done unzipping open: "
    outcome = start_up(wine, out_dir, program, "-info")
    assert outcome.boxes == [(CAPTION, texts["info"], ["OK"], None)] and outcome.code == EXIT_DONE


def _check_report(path, program, line, began, ended, platform="Windows NT"):
    """The report's exact format and values; its text as read."""
    text = path.read_bytes().decode("latin-1")
    match = REPORT.fullmatch(text)
    assert match, "report not in the expected format:\n%r" % text
    assert int(match["line"]) == line
    stamp = datetime.datetime.strptime(match["date"], "%m/%d/%Y %H:%M")
    assert began.replace(second=0, microsecond=0) <= stamp <= ended
    assert match["module"].lower() == program.lower()
    assert (match["major"], int(match["minor"])) == (match["major2"], int(match["minor2"]))
    assert match["platform"] == platform
    assert 0 <= int(match["load"]) <= 100
    assert int(match["avail_phys"]) <= int(match["phys"]) > 0
    assert int(match["avail_virtual"]) <= int(match["virtual"]) > 0
    return text


def _internal_error_rules(shots=False):
    """Rules that answer the two boxes, with screenshots "first" and "notice" when `shots`."""
    def shot(name):
        return ' shot "%s"' % name if shots else ""
    return ['on text~="Tarvek internal error in file"%s press "OK"' % shot("first"),
            'on text~="Please save the file VIRID32.IVU"%s press "OK"' % shot("notice")]


@pytest.mark.parametrize("option,capacity,line", FIELDS, ids=[f[0] for f in FIELDS])
def test_field_that_fills_its_buffer_is_an_internal_error(wine, out_dir, scratch, archive,
                                                         option, capacity, line):
    program = wine.build_sfx(scratch / "over.exe", archive,
                             extra=["--allow-full-fields", "--allow-bad-names"],
                             **{option: _field_text(option, capacity)})
    began = datetime.datetime.utcnow()
    run = wine.drive(program, out_dir=out_dir, rules=_internal_error_rules())
    ended = datetime.datetime.utcnow()
    assert run.exit_code == 1 and not run.timed_out
    # Both boxes before the dialog exists, so without an owner.
    assert [(b.caption, b.text, b.buttons, b.owner) for b in run.message_boxes()] == [
        (CAPTION, "Tarvek internal error in file sfxhead line %d" % line, ["OK"], None),
        (CAPTION, sfxfile.closing_notice(), ["OK"], None)]
    assert not run.shown(main_caption(program))
    # The report lands in the program's folder, the current directory of start-up.
    _check_report(scratch / "VIRID32.IVU", wine.to_windows(program), line, began, ended)


# Programs (by file name) for which Wine reports another Windows version.
OLD_VERSIONS = {"tvk-report-win31.exe": "win31", "tvk-report-win95.exe": "win95",
                "tvk-report-win98.exe": "win98", "tvk-report-nt40.exe": "nt40",
                "tvk-win31.exe": "win31"}


@pytest.fixture(scope="module")
def old_versions(wine, tmp_path_factory):
    """Registers OLD_VERSIONS with Wine for the module's tests, and removes them afterwards."""
    keys = ["HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + n for n in OLD_VERSIONS]
    folder = tmp_path_factory.mktemp("versions")

    def import_reg(name, body):
        path = folder / name
        path.write_text(("REGEDIT4\n\n" + body).replace("\n", "\r\n"))
        result = wine.wine(["regedit", "/S", wine.to_windows(path)])
        assert result.returncode == 0, result.stderr
    import_reg("set.reg", "".join('[%s]\n"Version"="%s"\n\n' % (k, v)
                                  for k, v in zip(keys, OLD_VERSIONS.values())))
    yield
    import_reg("unset.reg", "".join("[-%s]\n\n" % k for k in keys))


@pytest.mark.parametrize("version,platform,reported,own", [
    ("win31", "Win32s", "3.10", "3.10"),
    ("win95", "Windows 95/98", "4.00", "4.0"),
    ("win98", "Windows 95/98", "4.10", "4.10"),
    ("nt40", "Windows NT", "4.00", "4.0"),
])
def test_report_names_the_platform(wine, out_dir, scratch, archive, old_versions, version,
                                   platform, reported, own):
    # The title fills its buffer: the internal error comes before the platform version test.
    name = "tvk-report-%s.exe" % version
    assert OLD_VERSIONS[name] == version
    program = wine.build_sfx(scratch / name, archive, title=_text(65),
                             extra=["--allow-full-fields"])
    began = datetime.datetime.utcnow()
    run = wine.drive(program, out_dir=out_dir, rules=_internal_error_rules())
    ended = datetime.datetime.utcnow()
    assert run.exit_code == 1 and not run.timed_out
    text = _check_report(scratch / "VIRID32.IVU", wine.to_windows(program), 2963, began, ended,
                         platform)
    assert "\nOperating System Version %s\r\n%s\r\n Version %s\r\n" % (
        reported, platform, own) in text


NEEDS_WINDOWS = "This 32-bit self-extracting Zip file requires Windows 95, 98, NT, or 2000."


@pytest.mark.parametrize("arguments,completion,box", [
    ("", 1, (NEEDS_WINDOWS, None, EXIT_START_FAILED)),
    # The command line is read before the version test, the completion word after it.
    ("-info", 1, (INFO, None, EXIT_DONE)),
    ("", 0, (NEEDS_WINDOWS, None, EXIT_START_FAILED)),
])
def test_platform_older_than_version_4_is_refused(wine, out_dir, scratch, base, old_versions,
                                                  arguments, completion, box):
    program = sfxfile.patched(base["whole"], scratch / "tvk-win31.exe", completion=completion)
    outcome = start_up(wine, out_dir, program, arguments)
    assert outcome.boxes == [(CAPTION, box[0], ["OK"], None)]
    assert outcome.icon == box[1] and not outcome.dialog and outcome.code == box[2]


def test_internal_error_boxes_carry_the_warning_icon(wine, out_dir, scratch, archive):
    program = wine.build_sfx(scratch / "over.exe", archive, title=_text(65),
                             extra=["--allow-full-fields"])
    run = wine.drive(program, out_dir=out_dir, rules=_internal_error_rules(shots=True),
                     shot_window=True)
    assert run.exit_code == 1
    assert screens.message_box_icon(out_dir / "run-first.png") == "warning"
    assert screens.message_box_icon(out_dir / "run-notice.png") == "warning"


def test_internal_error_in_the_dialog_after_a_password(wine, out_dir, scratch, tmp_path):
    # An encrypted archive and an about text that fills its field: with the product statement
    # it does not fit the About box's buffer, so About, pressed after a successful run, is an
    # internal error while the dialog is open, after a password was typed.
    (tmp_path / "readme.txt").write_bytes(b"secret contents\r\n")
    archive = tmp_path / "locked.zip"
    subprocess.run(["zip", "-q", "-j", "-P", "Sesame-42", str(archive),
                    str(tmp_path / "readme.txt")], check=True)
    target = scratch / "target"
    program = wine.build_sfx(scratch / "locked.exe", archive, folder=wine.to_windows(target),
                             about=_text(515))
    assert sfxfile.SfxFile.load(program).flags & sfxfile.ENCRYPTED
    dialog = main_caption(program)
    rules = ['on caption="%s" press "&Unzip"' % dialog,
             'on caption="Tarvek Self-Extractor - Password" set 402 "Sesame-42" press "OK"',
             'on text="1 file(s) unzipped successfully" press "OK"',
             'on again caption="%s" enabled=1 press "&About"' % dialog] + _internal_error_rules()
    began = datetime.datetime.utcnow()
    run = wine.drive(program, out_dir=out_dir, rules=rules)
    ended = datetime.datetime.utcnow()
    assert run.exit_code == 1 and not run.timed_out
    assert (target / "readme.txt").read_bytes() == b"secret contents\r\n"
    owner = run.shown(dialog)[0].hwnd
    boxes = [(b.text, b.owner) for b in run.message_boxes()]
    assert boxes[0] == ("1 file(s) unzipped successfully", owner)
    assert re.fullmatch(r"Tarvek internal error in file sfxhead line \d+", boxes[1][0])
    assert boxes[1:] == [(boxes[1][0], owner), (sfxfile.closing_notice(), owner)]
    # No command was run, so the current directory is still the program's folder.
    assert not (target / "VIRID32.IVU").exists()
    line = int(boxes[1][0].rsplit(" ", 1)[1])
    report = _check_report(scratch / "VIRID32.IVU", wine.to_windows(program), line, began, ended)
    assert "Sesame" not in report


@pytest.mark.parametrize("earlier_failure", [False, True],
                         ids=["queued files", "a failure of the writer's before"])
def test_internal_error_during_a_run_writes_out_what_was_queued(wine, out_dir, scratch, tmp_path,
                                                                earlier_failure):
    """An internal error in the middle of a run, while the writer thread is held up in the first
    file and the files after it are queued (and made ahead, empty, by the opener threads): the
    last entry's bad-CRC message does not fit its buffer, in a stub whose string 30 asks for a
    name 499 characters wide.  Before the first box, the queued files are written out whole, as
    they were decoded before the failure; then the two boxes owned by the dialog, the report in
    the program's folder, and exit code 1.  A name among them that cannot be created came before
    the internal error and ends the run instead, with its own message; nothing after it stays."""
    held_data = archives.sample_noise(3 * 28672, 51)
    names = ["f%02d.txt" % i for i in range(10)] + ["bad-crc.txt"]
    if earlier_failure:
        names.insert(5, "aa<b>d.txt")
    date = (2020, 5, 6, 7, 8, 10)
    archive = archives.python_zip(tmp_path / "queued.zip", [("held.bin", held_data, date, 0)] + [
        (name, b"data of " + name.encode(), date, 0) for name in names])
    target = scratch / "target"
    target.mkdir()
    wide = "%499s".ljust(len(sfxfile.string_table()[30]))
    stub = sfxfile.stub_with_string(wine.build.stub, tmp_path / "wide.exe", 30, wide)
    program = wine.build_sfx(scratch / "queued.exe", archive, stub=stub, no_crc=True, auto=True,
                             folder=wine.to_windows(target), overwrite=True)
    image = sfxfile.SfxFile.load(program)
    last = ZipRecords(image.data, image.first_local_header).local[-1]
    patch(image.data, last.field_offset("crc"), "I", last.crc ^ 1)
    image.save(program)
    held = stall.StalledFile(target / "held.bin")
    received = []

    def release():
        if held.wait_for_writes():
            time.sleep(1)  # the boxes would long be answered
            received.append(held.release(len(held_data)))

    releaser = threading.Thread(target=release)
    releaser.start()
    began = datetime.datetime.utcnow()
    try:
        run = wine.drive(program, out_dir=out_dir, rules=_internal_error_rules() + [ANSWER_OK])
    finally:
        releaser.join()
        held.close()
    ended = datetime.datetime.utcnow()
    assert [len(r) for r in received] == [len(held_data)] and received[0] == held_data
    owner = run.shown(main_caption(program))[0].hwnd
    boxes = [(b.text, b.owner) for b in run.message_boxes()]
    if earlier_failure:
        assert run.exit_code == EXIT_RUN_FAILED and not run.timed_out
        assert boxes == [("Can't create output file: %s\\aa<b>d.txt" % wine.to_windows(target),
                          owner)]
        written = names[:5]
        assert not (scratch / "VIRID32.IVU").exists()
    else:
        assert run.exit_code == 1 and not run.timed_out
        assert boxes == [("Tarvek internal error in file sfxhead line 4096", owner),
                         (sfxfile.closing_notice(), owner)]
        written = names
        _check_report(scratch / "VIRID32.IVU", wine.to_windows(program), 4096, began, ended)
    assert sorted(p.name for p in target.iterdir()) == sorted(["held.bin"] + written)
    for name in written:
        assert (target / name).read_bytes() == b"data of " + name.encode(), name
