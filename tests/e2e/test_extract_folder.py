"""The folder the main dialog proposes when the builder left it empty, end to end: the one TMP
names, else TEMP's, else TEMP in the Windows folder (made when missing), with a trailing
separator removed except at a drive root; and "." as the builder's folder, which is the
program's own folder.  Each case sets, empties or removes the variables under Wine and reads
the folder field of the dialog."""

import zipfile

import pytest

from harness import archives, outcome

UNSET = None

# id -> (TMP, TEMP, the Windows folder's TEMP, the folder field).
CASES = {
    "TMP with a trailing separator": ("C:\\TMP\\", "C:\\other", "folder", "C:\\TMP"),
    "TMP ending in a slash": ("C:\\a\\b/", UNSET, "folder", "C:\\a\\b"),
    "TMP a drive root": ("D:\\", UNSET, "folder", "D:\\"),
    "TMP empty, TEMP taken": ("", "C:\\temp two\\", "folder", "C:\\temp two"),
    "TMP unset, TEMP taken": (UNSET, "C:\\temp three", "folder", "C:\\temp three"),
    "TEMP a drive root": (UNSET, "C:\\", "folder", "C:\\"),
    "both empty": ("", "", "folder", "C:\\windows\\TEMP"),
    "both unset": (UNSET, UNSET, "folder", "C:\\windows\\TEMP"),
    "both unset, no TEMP folder": (UNSET, UNSET, "missing", "C:\\windows\\TEMP"),
    "both unset, TEMP a file": (UNSET, UNSET, "file", ""),
}


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    folder = tmp_path_factory.mktemp("folder")
    return archives.python_zip(folder / "one.zip",
                               [("one.txt", b"one\r\n", (2020, 1, 1, 0, 0, 0), zipfile.ZIP_STORED)])


def first_field(run, program):
    """The folder field (106) of the main dialog as it was first shown."""
    shown = run.shown(outcome.dialog_caption(program))
    assert shown, "the main dialog was never shown"
    return shown[0].text_of(106)


@pytest.mark.parametrize("case", list(CASES))
def test_default_folder(wine, out_dir, scratch, archive, case):
    tmp, temp, windows_temp, expected = CASES[case]
    program = wine.build_sfx(scratch / "default.exe", archive)
    settings = {name: value for name, value in (("TMP", tmp), ("TEMP", temp))
                if value is not UNSET}
    unset = [name for name, value in (("TMP", tmp), ("TEMP", temp)) if value is UNSET]
    main = outcome.dialog_caption(program)
    rules = ['on caption="%s" press "&Close"' % main]
    if expected == "":
        # The field stays empty: Unzip then refuses with an error and the dialog waits.
        rules = ['on caption="%s" press "&Unzip"' % main,
                 'on again caption="%s" enabled=1 press "&Close"' % main]
    with outcome.windows_temp(wine, windows_temp) as folder:
        run = outcome.run_sfx(wine, program, out_dir, rules=rules, env=settings, unset=unset)
        made = any(p.name.lower() == "temp" and p.is_dir() for p in folder.parent.iterdir())
    # Closed before unzipping: cancelled; after "No folder specified.": an error.
    code = outcome.EXIT_RUN_FAILED if expected == "" else outcome.EXIT_CANCELLED
    assert not run.timed_out and outcome.program_exit_code(run, program) == code
    assert first_field(run, program) == expected
    if windows_temp == "missing":
        assert made, "the Windows folder's TEMP was not made"
    if expected == "":
        assert outcome.box_texts(run) == ["No folder specified."]
        assert not (scratch / "one.txt").exists()


def test_dot_is_the_programs_own_folder(wine, out_dir, scratch, archive):
    program = wine.build_sfx(scratch / "dot.exe", archive, folder=".")
    run = outcome.run_sfx(wine, program, out_dir, cwd="C:\\",
                          rules=['on caption="%s" press "&Close"' % outcome.dialog_caption(
                              program)])
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED)
    assert first_field(run, program) == wine.to_windows(scratch)
