"""The command-line pre-scan, end to end: each raw command line (passed verbatim by the UI
driver) either lets the main dialog come, shows the builder's information text ("-info"), or
is refused with "Invalid command line parameter (%s)." quoting the refused text, each with its
exit code ("-info" 0, a refusal 5, a dialog closed before unzipping 4).  What the accepted
"-args=" texts become is checked where the command runs (test_launch.py)."""

import shutil
import zipfile

import pytest

from harness import screens
from harness.outcome import EXIT_BAD_COMMAND_LINE, EXIT_CANCELLED, EXIT_DONE

CAPTION = "Tarvek Self-Extractor"
INFO = "Build 7 of the sample package"


def refusal(text):
    """The refusal box's text for a refused text: string 55 in a 500-character buffer."""
    return ("Invalid command line parameter (%s)." % text)[:499]


ARGS_256 = '-args="%s"' % ("a" * 256)
ARGS_257 = '-args="%s"' % ("a" * 257)
LONG_TOKEN = "/" + "x" * 600
LONGEST_FOLDER = "-folder=C:\\" + "f" * 256  # a path of the 259 characters a path may have
LONG_FOLDER = LONGEST_FOLDER + "f"

# Command line after the program's name -> what it leads to: "dialog", "info", or the text
# the refusal quotes.
CASES = [
    ("", "dialog"),
    ("-info", "info"),
    ("-INFO", "info"),
    ("-InFo", "info"),
    ("-infomation", "info"),  # a prefix match
    ("-info -args=", "info"),  # the rest of the line is not looked at
    ('-args="a b" -info', "info"),
    ("/info", refusal("/info")),
    ("-inf", refusal("-inf")),
    ("info", refusal("info")),
    ('-args="quoted text"', "dialog"),
    ('/args="slash form"', "dialog"),
    ('-ARGS="upper case"', "dialog"),
    ('-args="-x /y  z"', "dialog"),  # nothing inside the quotes is interpreted
    ('-args="one" -args="two"', "dialog"),
    ('-args="one"   /args="two"', "dialog"),
    (ARGS_256, "dialog"),
    (ARGS_257, refusal(ARGS_257)),
    ('-args=""', refusal('-args=""')),
    ('-args="" -info', refusal('-args="" -info')),  # refused from the switch to the end
    ("-args=", refusal("-args=")),
    ("-args=plain", refusal("-args=plain")),
    ("/args=plain words", refusal("/args=plain words")),
    ('-args="no closing quote', refusal('-args="no closing quote')),
    ('-args="a"x', refusal("x")),  # a character right after the closing quote
    ('-args="a" x', refusal("x")),
    ('-args="a"\t-args="b"', refusal('\t-args="b"')),  # only blanks separate
    ("/x%d%s", refusal("/x%d%s")),  # the refused text is not a format
    (LONG_TOKEN, refusal(LONG_TOKEN)),  # cut to fit the message buffer
    # The switches for unattended runs: whole words, values quoted or up to a blank.
    ("-OVERWRITE", "dialog"),
    ('/folder="C:\\x y" -args="z"', "dialog"),
    ("-autox", refusal("-autox")),
    ("/quietly", refusal("/quietly")),
    ("-overwrite\t-auto", refusal("-overwrite\t-auto")),
    ("-folder=", refusal("-folder=")),
    ('-folder="" -auto', refusal('-folder="" -auto')),
    ('-folder="C:\\open', refusal('-folder="C:\\open')),
    ('-folder="C:\\a"b', refusal("b")),
    ("-folder=C:\\a b", refusal("b")),
    ("-folders=C:\\a", refusal("-folders=C:\\a")),
    (LONGEST_FOLDER, "dialog"),
    (LONG_FOLDER, refusal(LONG_FOLDER)),
    ("-log= -auto", refusal("-log= -auto")),
    ('"-OVERWRITE" "/folder=C:\\x y"', "dialog"),  # switches quoted as a whole
    ('"-overwrite"x', refusal("x")),
    ('"-overwrite', refusal('"-overwrite')),
    ('"-folder=C:\\open', refusal('"-folder=C:\\open')),
    ('"-info"', refusal('"-info"')),  # "-info" and "-args=" keep their one form
    ('"-args="a""', refusal('"-args="a""')),
]


@pytest.fixture(scope="module")
def program(wine, tmp_path_factory):
    """One self-extractor at a path without blanks, built once."""
    archive = tmp_path_factory.mktemp("cmdline") / "one.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("readme.txt", b"read me\r\n")
    folder = wine.drive_c / "tests" / "cmdline-shared"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return wine.build_sfx(folder / "cmdline.exe", archive, info=INFO)


@pytest.mark.parametrize("arguments,outcome", CASES,
                         ids=["%02d:%s" % (i, c[0][:30]) for i, c in enumerate(CASES)])
def test_pre_scan(wine, out_dir, program, arguments, outcome):
    dialog = "%s - %s" % (CAPTION, program.name)
    rules = ['on caption="%s" press "OK"' % CAPTION, 'on caption="%s" press "&Close"' % dialog]
    run = wine.drive(program, arguments, out_dir=out_dir, rules=rules)
    code = {"dialog": EXIT_CANCELLED, "info": EXIT_DONE}.get(outcome, EXIT_BAD_COMMAND_LINE)
    assert run.exit_code == code and not run.timed_out
    boxes = [(b.caption, b.text, b.buttons, b.owner) for b in run.message_boxes()]
    if outcome == "dialog":
        assert boxes == [] and run.shown(dialog)
        return
    expected = INFO if outcome == "info" else outcome
    assert boxes == [(CAPTION, expected, ["OK"], None)]
    assert not run.shown(dialog), "the dialog came after the box"


@pytest.mark.parametrize("arguments,code", [("-info", EXIT_DONE),
                                            ("/info", EXIT_BAD_COMMAND_LINE)])
def test_info_and_refusal_boxes_have_no_icon(wine, out_dir, program, arguments, code):
    run = wine.drive(program, arguments, out_dir=out_dir, shot_window=True,
                     rules=['on caption="%s" shot "box" press "OK"' % CAPTION])
    assert run.exit_code == code
    assert screens.message_box_icon(out_dir / "run-box.png") is None
