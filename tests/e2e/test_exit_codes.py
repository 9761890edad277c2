"""The exit codes, one case for each row of the README's table: what happened to the extraction
(0 every entry extracted, also "-info"; 1 an internal error; 2 an error stopped the run; 3 the
program could not start; 4 the user cancelled; 5 an invalid command line parameter), with the
box that told the user.  A dialog's code is its last Unzip command's: an error stays the code
when the user closes the dialog afterwards, and a second Unzip replaces the first one's code.
The other end-to-end tests check the code of every outcome they drive."""

import subprocess
import zipfile

import pytest

from harness import archives, disks, driver, outcome, sfxfile
from harness.archives import ZipRecords, patch
from harness.outcome import (EXIT_BAD_COMMAND_LINE, EXIT_CANCELLED, EXIT_DONE,
                             EXIT_INTERNAL_ERROR, EXIT_RUN_FAILED, EXIT_START_FAILED)

CONTENT = b"read me\r\n" * 20
PASSWORD = "Pw-0451"
INFO = "Build 12 of the package"
MESSAGE = "Ready to unzip the package?"
SUCCESS = "1 file(s) unzipped successfully"
HEADER_CORRUPT = ("Tarvek Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   If you "
           "downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."


@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    path = tmp_path_factory.mktemp("exit-codes") / "plain.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", CONTENT)
    return path


@pytest.fixture(scope="module")
def locked(tmp_path_factory):
    folder = tmp_path_factory.mktemp("exit-codes-locked")
    (folder / "readme.txt").write_bytes(CONTENT)
    subprocess.run(["zip", "-q", "-j", "-P", PASSWORD, str(folder / "locked.zip"),
                    str(folder / "readme.txt")], check=True)
    return folder / "locked.zip"


def bad_crc(image):
    entry = ZipRecords(image.data, image.first_local_header).local[0]
    patch(image.data, entry.field_offset("crc"), "I", entry.crc ^ 1)


def not_completed(image):
    image.completion = 0
    image.update_crc()


def cut_in_the_archive(image):
    """A download that stopped inside the archive (the section table made to fit, so that the
    program starts and its self-check passes)."""
    entry = ZipRecords(image.data, image.first_local_header).local[0]
    cut = sfxfile.SfxFile(archives.cut_file(image.data, entry.data_offset + 10))
    cut.update_crc()
    return cut


def main(dialog, *actions):
    return 'on caption="%s" %s' % (dialog, " ".join(actions))


def again(dialog, *actions):
    return 'on again caption="%s" enabled=1 %s' % (dialog, " ".join(actions))


def typing(text):
    return 'on caption="%s" set 402 %s press "OK"' % (outcome.PASSWORD_CAPTION,
                                                      driver.quote(text))


CANCEL_PASSWORD = 'on caption="%s" press "Cancel"' % outcome.PASSWORD_CAPTION
ANSWER_SUCCESS = 'on text="%s" press "OK"' % SUCCESS

# Case -> (archive, builder options, edit of the finished file (returns a new image or None),
# the file already in the target, command line, rules for the dialog's caption, exit code, the
# program's boxes).  The folder is the test's target; the rules may answer every box with OK.
CASES = {
    "extracted": ("plain", dict(auto=True), None, False, "", lambda d: [], EXIT_DONE, []),
    "extracted, then Close": (
        "plain", {}, None, False, "",
        lambda d: [main(d, 'press "&Unzip"'), ANSWER_SUCCESS, again(d, 'press "&Close"')],
        EXIT_DONE, [SUCCESS]),
    "-info": ("plain", dict(info=INFO), None, False, "-info", lambda d: [], EXIT_DONE, [INFO]),
    "internal error": ("plain", dict(title="t" * 65, extra=["--allow-full-fields"]), None,
                       False, "", lambda d: [], EXIT_INTERNAL_ERROR,
                       ["Tarvek internal error in file sfxhead line 2963",
                        sfxfile.closing_notice()]),
    "bad CRC": ("plain", dict(auto=True), bad_crc, False, "", lambda d: [], EXIT_RUN_FAILED,
                None),
    # The dialog ends with "Unzip Aborted" after the error box.
    "bad CRC after Unzip": ("plain", {}, bad_crc, False, "",
                            lambda d: [main(d, 'press "&Unzip"')], EXIT_RUN_FAILED, None),
    "wrong password": ("locked", dict(auto=True), None, False, "",
                       lambda d: [typing("not it")], EXIT_RUN_FAILED,
                       ["Incorrect password specified"]),
    "no folder, then Close": (
        "plain", {}, None, False, "",
        lambda d: [main(d, 'set 106 "" press "&Unzip"'), again(d, 'press "&Close"')],
        EXIT_RUN_FAILED, ["No folder specified."]),
    "header corrupt": ("plain", dict(about="About"),
                       lambda image: image.flip(image.customization_offset + 1), False, "",
                       lambda d: [], EXIT_START_FAILED, [HEADER_CORRUPT]),
    "cut short": ("plain", {}, cut_in_the_archive, False, "", lambda d: [], EXIT_START_FAILED,
                  [DAMAGED]),
    "incomplete": ("plain", {}, not_completed, False, "", lambda d: [], EXIT_START_FAILED,
                   [INCOMPLETE]),
    "No at the message": ("plain", dict(message=MESSAGE, ask="yesno"), None, False, "",
                          lambda d: ['on text="%s" press "&No"' % MESSAGE], EXIT_CANCELLED,
                          [MESSAGE]),
    "Cancel at the message": ("plain", dict(message=MESSAGE, ask="okcancel"), None, False, "",
                              lambda d: ['on text="%s" press "Cancel"' % MESSAGE],
                              EXIT_CANCELLED, [MESSAGE]),
    "Close before unzipping": ("plain", {}, None, False, "",
                               lambda d: [main(d, 'press "&Close"')], EXIT_CANCELLED, []),
    "Cancel at an overwrite question": (
        "plain", dict(auto=True), None, True, "",
        lambda d: ['on text~="already exists.  Overwrite file?" press "Cancel"'],
        EXIT_CANCELLED, None),
    "password cancelled, then Close": (
        "locked", {}, None, False, "",
        lambda d: [main(d, 'press "&Unzip"'), CANCEL_PASSWORD, again(d, 'press "&Close"')],
        EXIT_CANCELLED, []),
    # A second Unzip decides, whichever way.
    "extracted, then a password cancelled": (
        "locked", {}, None, False, "",
        lambda d: [main(d, 'press "&Unzip"'), typing(PASSWORD), ANSWER_SUCCESS,
                   again(d, 'press "&Unzip"'), CANCEL_PASSWORD, again(d, 'press "&Close"')],
        EXIT_CANCELLED, [SUCCESS]),
    "a password cancelled, then extracted": (
        "locked", {}, None, False, "",
        lambda d: [main(d, 'press "&Unzip"'), CANCEL_PASSWORD, again(d, 'press "&Unzip"'),
                   typing(PASSWORD), ANSWER_SUCCESS, again(d, 'press "&Close"')],
        EXIT_DONE, [SUCCESS]),
    "invalid parameter": ("plain", {}, None, False, "/bogus", lambda d: [],
                          EXIT_BAD_COMMAND_LINE, ["Invalid command line parameter (/bogus)."]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_exit_code(wine, out_dir, scratch, plain, locked, case):
    source, options, edit, existing, arguments, rules, code, boxes = CASES[case]
    target = scratch / "target"
    program = wine.build_sfx(scratch / "codes.exe", {"plain": plain, "locked": locked}[source],
                             folder=wine.to_windows(target), **options)
    if edit:
        image = sfxfile.SfxFile.load(program)
        image = edit(image) or image
        image.save(program)
    if existing:
        target.mkdir()
        (target / "readme.txt").write_bytes(b"there before\r\n")
    run = outcome.run_sfx(wine, program, out_dir, rules=rules(outcome.dialog_caption(program)),
                          arguments=arguments, timeout=30)
    assert outcome.ended_with(run, code), (run.exit_code, outcome.box_texts(run))
    if boxes is not None:
        assert outcome.box_texts(run) == boxes
    if code == EXIT_DONE and not arguments:
        assert (target / "readme.txt").read_bytes() == CONTENT
    if existing:
        assert (target / "readme.txt").read_bytes() == b"there before\r\n"


def test_abort_at_a_disk_prompt_at_start_up_is_a_cancel(wine, out_dir, scratch, plain):
    # A set on one disk started from drive C:, whose label is no set's: the incorrect-label
    # prompt comes before the dialog, and Abort ends the program.
    (scratch / "set").mkdir()
    wine.build_sfx(scratch / "set" / "OUT.exe", plain, folder=wine.to_windows(scratch / "target"),
                   auto=True, extra=["--span", str(disks.HUGE_DISK)])
    program = scratch / "set" / "disk1" / "OUT.exe"
    run = outcome.run_sfx(wine, program, out_dir,
                          rules=['on text=%s press "Abort"' % driver.quote(disks.WRONG_LABEL % 1)])
    assert outcome.ended_with(run, EXIT_CANCELLED)
    assert outcome.box_texts(run) == [disks.WRONG_LABEL % 1]
    assert not run.shown(outcome.dialog_caption(program))
    assert not (scratch / "target").exists()
