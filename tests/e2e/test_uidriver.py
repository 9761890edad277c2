"""The UI driver against the fixture programs: what it records, how it answers, when it acts
and when it must not, and how it ends programs that do not end."""

import re

import pytest

from harness import driver, screens

# Each message-box kind of fx_boxes: the rule's answer, the buttons a box of that kind shows,
# and the answer's digit in the exit code.
BOX_KINDS = [
    ("ok", "OK", ["OK"], 1),
    ("yesno", "&No", ["&Yes", "&No"], 7),
    ("okcancel", "Cancel", ["OK", "Cancel"], 2),
    ("yesnocancel", "&Yes", ["&Yes", "&No", "Cancel"], 6),
    ("abortretryignore", "&Retry", ["&Abort", "&Retry", "&Ignore"], 4),
]


def test_message_boxes_are_recorded_and_answered_by_label(wine, out_dir):
    steps = " ".join(kind for kind, _, _, _ in BOX_KINDS)
    # The quotes around the kind keep "ok" from matching the "okcancel" box.
    rules = ['on repeat text~=%s press %s' % (driver.quote('"%s"' % kind), driver.quote(answer))
             for kind, answer, _, _ in BOX_KINDS]
    run = wine.drive(wine.build.fixture("fx_boxes"), steps, rules=rules, out_dir=out_dir)
    assert run.exit_code == int("".join(str(d) for _, _, _, d in BOX_KINDS))
    boxes = run.message_boxes()
    assert [b.buttons for b in boxes] == [buttons for _, _, buttons, _ in BOX_KINDS]
    for number, (box, (kind, _, _, _)) in enumerate(zip(boxes, BOX_KINDS), 1):
        assert box.caption == "Fixture Box"
        assert box.text == 'Step %d of 5: "%s" in C:\\fixture' % (number, kind)
        assert box.owner is None and box.enabled
    assert [a["label"] for a in run.actions] == [answer for _, answer, _, _ in BOX_KINDS]


def test_a_run_with_two_boxes(wine, out_dir, stopwatch):
    with stopwatch("one driven run with two message boxes"):
        run = wine.drive(wine.build.fixture("fx_boxes"), "ok yesno", out_dir=out_dir,
                         rules=['on button="OK" press 1', 'on button="&Yes" press 6'])
    assert run.exit_code == 16 and not run.timed_out


def test_disabled_dialog_waits_until_its_box_is_answered(wine, out_dir):
    # The dialog's rule comes first and matches at once by caption: a driver that acted on a
    # dialog disabled by its own message box would press OK under the box (digit 3).
    rules = ['on caption="Fixture Dialog" set 402 "secret" check 102 press "OK"',
             'on text="Question from the dialog?" press "&Yes"']
    run = wine.drive(wine.build.fixture("fx_boxes"), "dialog=secret", rules=rules,
                     out_dir=out_dir)
    assert run.exit_code == 6111  # box: Yes; dialog: OK; box ticked; word typed
    dialog_states = [w for w in run.windows if w.caption == "Fixture Dialog"]
    box = run.message_boxes()[0]
    assert box.owner == dialog_states[0].hwnd
    assert any(not w.enabled for w in dialog_states), "the dialog was never seen disabled"
    first_action = run.actions[0]
    assert first_action["hwnd"] == box.hwnd and first_action["label"] == "&Yes"
    # The edit box was read across processes, and the state was recorded again when the
    # status line changed.
    assert "draft" in [w.text_of(402) for w in dialog_states]
    assert [w.text_of(109) for w in dialog_states if w.visible][-1] == "answered yes"
    assert "waiting" in [w.text_of(109) for w in dialog_states]


def test_hidden_dialog_is_recorded_but_never_answered(wine, out_dir):
    rules = ['on caption="Hidden Fixture" press "OK"', 'on text~="hidden dialog" press "OK"']
    run = wine.drive(wine.build.fixture("fx_boxes"), "hidden", rules=rules, out_dir=out_dir)
    assert run.exit_code == 1  # ended through its box, not through a press on itself
    hidden = [w for w in run.windows if w.caption == "Hidden Fixture"]
    assert hidden and not any(w.visible for w in hidden)
    assert run.message_boxes()[0].owner == hidden[0].hwnd
    assert [a["rule"] for a in run.actions] == [run.actions[0]["rule"]]
    assert run.actions[0]["hwnd"] == run.message_boxes()[0].hwnd


def test_posted_message_reaches_the_dialog(wine, out_dir):
    # WM_COMMAND with IDNO, posted as no button of the box was clicked: the box takes it as No.
    run = wine.drive(wine.build.fixture("fx_boxes"), "yesno", out_dir=out_dir,
                     rules=['on caption="Fixture Box" post 0x0111 7'])
    assert run.exit_code == 7
    assert [(a["action"], a["message"], a["wParam"]) for a in run.actions] == \
        [("post", 0x0111, 7)]


def test_rule_waits_while_its_button_is_missing(wine, out_dir):
    # A rule acts only when every control it presses is there, visible and enabled, as a
    # person would need; here the button never comes, so nothing is pressed until the limit.
    run = wine.drive(wine.build.fixture("fx_boxes"), "ok", out_dir=out_dir, timeout=3,
                     rules=['on caption="Fixture Box" press "&Never"'])
    assert run.timed_out and run.exit_code is None
    assert run.actions == []
    assert run.message_boxes()[0].buttons == ["OK"]


def test_time_limit_kills_a_program_that_never_ends(wine, out_dir):
    run = wine.drive(wine.build.fixture("fx_forever"), "box", out_dir=out_dir, timeout=2)
    assert run.timed_out and run.exit_code is None
    assert run.exits[run.main_pid] == 0xDEAD
    assert run.message_boxes()[0].text == "Nobody answers this box"


@pytest.mark.parametrize("how,code", [("createprocess", 41), ("winexec", 42),
                                      ("shellexecute", 43)])
def test_children_are_followed_and_answered(wine, out_dir, how, code):
    child = wine.to_windows(wine.build.fixture("fx_boxes"))
    run = wine.drive(wine.build.fixture("fx_spawn"), "%s %s yesno" % (how, child),
                     out_dir=out_dir, rules=['on text~="yesno" press "&Yes"'])
    assert run.exit_code == code
    children = run.children
    assert [(c["image"].lower(), c["parent"], c["code"]) for c in children] == \
        [("fx_boxes.exe", run.main_pid, 6)]
    assert run.message_boxes()[0].pid == children[0]["pid"]


def test_children_left_running_are_killed_after_the_linger_time(wine, out_dir):
    child = wine.to_windows(wine.build.fixture("fx_forever"))
    run = wine.drive(wine.build.fixture("fx_spawn"), "createprocess " + child,
                     out_dir=out_dir, linger=1, timeout=20)
    assert run.exit_code == 41 and not run.timed_out
    assert [c["code"] for c in run.children] == [0xDEAD]
    assert any(e["event"] == "linger-kill" for e in run.events)


def test_command_line_and_environment_reach_the_program_unchanged(wine, out_dir):
    # Two blanks inside quotes survive only if nobody re-quotes the line; TMP is a variable
    # Wine would otherwise set from its own registry.
    run = wine.drive_command('cmd.exe /c if "a  b %TMP%"=="a  b C:\\my tmp" exit 7',
                             env={"TMP": "C:\\my tmp"}, out_dir=out_dir)
    assert run.exit_code == 7


def test_crashing_program_ends_the_run_at_once(wine, out_dir):
    run = wine.drive(wine.build.fixture("fx_boxes"), "crash", out_dir=out_dir, timeout=20)
    assert not run.timed_out
    assert run.exit_code >= 0xC0000000  # an exception code, not a kill


@pytest.mark.parametrize("shot_window,size", [(False, (1024, 768)), (True, None)])
def test_screenshot_requested_by_the_script(wine, out_dir, shot_window, size):
    # The box waits, unanswered, until the harness has taken the picture.
    run = wine.drive(wine.build.fixture("fx_boxes"), "ok", out_dir=out_dir, name="shot",
                     rules=['on caption="Fixture Box" shot "box" press "OK"'],
                     shot_window=shot_window)
    assert run.exit_code == 1
    assert not any(e["event"] == "shot-timeout" for e in run.events)
    width, height = screens.png_size(out_dir / "shot-box.png")
    if size:
        assert (width, height) == size
    else:
        assert 50 < width < 1024 and 30 < height < 768  # the box alone


@pytest.mark.parametrize("script_line,message", [
    ("frobnicate 3", "line 3: unknown directive 'frobnicate'"),
    ('on caption="x press "OK"', "line 3: unknown word"),
    ('on caption="x"', "line 3: rule without an action"),
    ('on caption="x" press', "line 3: 'press' needs an argument"),
    ('on caption="x" set "402" "y"', "line 3: 'set' needs a control id"),
    ('on caption="x" press "OK" caption="y"', "line 3: condition 'caption' after an action"),
    ('on text="\\q" press 1', "line 3: unknown escape"),
    ('on caption="x" post 0x0112', "line 3: 'post' needs a message number and a wParam"),
])
def test_script_errors_name_their_line(wine, out_dir, script_line, message):
    with pytest.raises(driver.DriverError, match=re.escape(message)):
        wine.drive(wine.build.fixture("fx_boxes"), out_dir=out_dir, rules=[script_line])


def test_program_that_cannot_start_is_a_driver_error(wine, out_dir):
    with pytest.raises(driver.DriverError, match=re.escape("cannot start the program (error 2)")):
        wine.drive_command("C:\\no\\such\\program.exe", out_dir=out_dir)
