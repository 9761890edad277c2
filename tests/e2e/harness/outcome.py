"""Running a finished self-extractor under the UI driver and reading what it showed: its message
boxes, and the texts its windows were given, which Wine's window trace records even for a
dialog that ends a moment later (the status line's "Unzip Aborted" is set just before the
dialog ends, too briefly for the driver's snapshots).

    run = run_sfx(wine, program, out_dir)
    assert box_texts(run) == ["Unzipping failed"] and ABORTED in set_texts(run)
"""

import re
import shutil
from contextlib import contextmanager
from pathlib import Path

# The program's display name: the caption of every message box it shows.
DISPLAY_NAME = "Tarvek Self-Extractor"
# The status line after a run that did not complete.
ABORTED = "Unzip Aborted"
# The caption of the password dialog.
PASSWORD_CAPTION = DISPLAY_NAME + " - Password"

# The program's exit codes (the README's table): what happened to the extraction.
EXIT_DONE = 0  # every entry was extracted; also "-info"
EXIT_INTERNAL_ERROR = 1
EXIT_RUN_FAILED = 2  # an error stopped the run
EXIT_START_FAILED = 3  # the file is damaged, changed or incomplete, or the system too old
EXIT_CANCELLED = 4  # the user cancelled, before or during the run
EXIT_BAD_COMMAND_LINE = 5  # an invalid command line parameter

# Answers every box of the program that offers only OK: error boxes and the success box.
ANSWER_OK = 'on repeat caption="%s" button="OK" press "OK"' % DISPLAY_NAME

# Wine's trace channel that logs every window text set (`set_window_text L"..."`).
TEXT_TRACE = "+win"

# One logged text: Wine writes it as a C string with escapes.
TRACED_TEXT = re.compile(r'trace:win:set_window_text L"((?:[^"\\]|\\.)*)"')


def dialog_caption(program):
    """The main dialog's caption for the self-extractor file `program`."""
    return "%s - %s" % (DISPLAY_NAME, Path(program).name)


def run_sfx(wine, program, out_dir, rules=(), name="run", timeout=60, answer_ok=True, unset=(),
            arguments="", **options):
    """Runs `program` under the driver with the window trace on; `rules` are tried before the
    rule that answers OK boxes (left out with answer_ok=False).  `unset` names environment
    variables the program must not have at all: it is then started through cmd.exe, whose
    "set NAME=" removes a variable (the driver's `env` can only set one, perhaps to nothing),
    and the program is the driver's child.  Other options as for wine.drive.  Returns the
    DriveResult."""
    rules = list(rules) + ([ANSWER_OK] if answer_ok else [])
    options = dict(out_dir=out_dir, rules=rules, name=name, timeout=timeout,
                   trace=options.pop("trace", TEXT_TRACE), **options)
    if not unset:
        return wine.drive(program, arguments, **options)
    removals = "".join("set %s=&& " % variable for variable in unset)
    line = 'cmd.exe /c %s"%s"' % (removals, wine.to_windows(program))
    return wine.drive_command(line + (" " + arguments if arguments else ""), **options)


def program_exit_code(run, program):
    """The exit code of `program` in the run, also when it was started through cmd.exe."""
    for child in run.children:
        if child["image"].lower() == Path(program).name.lower():
            return child["code"]
    return run.exit_code


def _unescape(text):
    """A traced text as it was set.  Wine writes a character outside printable ASCII as "\\"
    and its four hex digits, a UTF-16 unit: a character past U+FFFF comes as its two surrogates,
    which are paired up at the end."""
    def one(match):
        c = match.group(1)
        if len(c) == 4:
            return chr(int(c, 16))
        if c.startswith("x"):
            return chr(int(c[1:], 16))
        return {"n": "\n", "r": "\r", "t": "\t"}.get(c, c)
    units = re.sub(r"\\([0-9a-fA-F]{4}|x[0-9a-fA-F]{4}|.)", one, text)
    return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le")


def set_texts(run):
    """Every window text the program set during the run, in order (from the trace)."""
    return [_unescape(m.group(1)) for m in TRACED_TEXT.finditer(run.stderr)]


def box_texts(run):
    """The texts of the program's message boxes, in the order they appeared.  (Whether a box
    shows an icon cannot be read from the driver's log: Wine gives every message box an icon
    control and only sizes it to nothing when there is no icon.)"""
    return [b.text for b in run.message_boxes() if b.caption == DISPLAY_NAME]


def error_texts(run):
    """The texts of the program's error boxes, in order.  Wine gives every message box an icon
    control (sized to nothing when there is no icon), so the driver's log cannot tell an error
    box from another: these are all of the program's boxes, as box_texts gives them."""
    return box_texts(run)


def ended_with(run, code):
    """The program ended by itself (no kill, no crash) with exit code `code`."""
    return not run.timed_out and run.exit_code == code


def ended_cleanly(run):
    """The program ended by itself with exit code 0: every entry was extracted."""
    return ended_with(run, EXIT_DONE)


def read_error(program_windows_path, code):
    """String 36 with the self-extractor's path and the read-error code."""
    return ("Error reading %s.  Possible cause: bad disk or file transfer error. <%d>" %
            (program_windows_path, code))


@contextmanager
def windows_temp(wine, state):
    """Sets up the Windows folder's TEMP for a test: "folder" (an empty folder), "missing"
    (none) or "file" (a file of that name, which makes it unusable); the prefix's own TEMP
    folder is put back afterwards.  Yields its host path."""
    windows = wine.drive_c / "windows"
    temp = next((p for p in windows.iterdir() if p.name.lower() == "temp"), windows / "temp")
    saved = windows / "temp.saved-by-test"
    if temp.exists():
        temp.rename(saved)
    try:
        if state == "folder":
            temp.mkdir()
        elif state == "file":
            temp.write_bytes(b"not a folder\r\n")
        yield temp
    finally:
        # The program may have made the folder in another case: whatever is there goes.
        for p in windows.iterdir():
            if p.name.lower() == "temp":
                if p.is_dir():
                    shutil.rmtree(p)
                else:
                    p.unlink()
        if saved.exists():
            saved.rename(temp)
