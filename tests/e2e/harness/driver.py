"""Running a Windows program under the UI driver (tests/e2e/uidriver) and reading its log.

A run writes three files into the test's output folder: NAME.script (what the driver was
told), NAME.log (its JSON-lines log) and NAME.stderr (Wine's and the driver's messages, and the
WINEDEBUG trace when one was asked for).  Screenshots asked for with the script action
`shot "x"` are taken while the program waits, as NAME-x.png.

The log has one JSON object per line, each with "t" (milliseconds since the driver started)
and "event":
  start        pid, command (as given to CreateProcess), timeout
  process      pid, parent, image: a process of the job, the program first
  window       hwnd, pid, owner, caption, visible, enabled, controls [{id, class, text,
               visible, enabled, checked?}]: a dialog's state whenever it differs from the
               one logged before for that hwnd (construction steps included)
  gone         hwnd: the dialog no longer exists
  action       rule (its script line), hwnd, action, id?, label?, text?, ms?, ok
  shot-timeout rule: the harness did not take a requested screenshot in time
  abandoned    rule, hwnd: a paused action sequence lost its dialog
  exit         pid, code, main
  timeout / linger-kill   pids: the processes killed at the time limit / after the linger
  error        message: the driver could not go on
  end          code (the program's exit code, null when it was killed), timeout
"""

import json
import os
import resource
import signal
import subprocess
import time
from pathlib import Path

from harness import screens

# Time allowed to the driver beyond its own time limit: starting Wine, killing the process
# tree and writing the last events.
DRIVER_MARGIN = 30

# Processes that Wine itself starts inside a program's job when the program opens its first
# window; they are not the program's children.
WINE_HELPERS = {"explorer.exe", "conhost.exe", "winedbg.exe", "rpcss.exe", "services.exe"}

# Dialog control id of the text of a message box, and of its icon.
MESSAGE_TEXT_ID = 0xFFFF
MESSAGE_ICON_ID = 1088


class DriverError(RuntimeError):
    """The driver did not run to its end (bad script, no start, no log)."""


class Control:
    """One control of a dialog as the driver recorded it."""

    def __init__(self, record):
        self.id = record["id"]
        self.cls = record["class"]
        self.text = record["text"]
        self.visible = record["visible"]  # its own WS_VISIBLE bit
        self.enabled = record["enabled"]
        self.checked = record.get("checked")  # 0/1/2 for check boxes, else None

    def __repr__(self):
        return "Control(%d %s %r)" % (self.id, self.cls, self.text)


class Window:
    """One recorded state of a dialog or message box."""

    def __init__(self, event):
        self.t = event["t"]  # milliseconds since the driver started
        self.hwnd = event["hwnd"]
        self.pid = event["pid"]
        self.owner = event["owner"]  # the owner's hwnd, or None
        self.caption = event["caption"]
        self.visible = event["visible"]
        self.enabled = event["enabled"]
        self.controls = [Control(c) for c in event["controls"]]

    def control(self, control_id):
        """The control with that id, or None."""
        for c in self.controls:
            if c.id == control_id:
                return c
        return None

    def text_of(self, control_id):
        c = self.control(control_id)
        return None if c is None else c.text

    @property
    def is_message_box(self):
        return self.control(MESSAGE_TEXT_ID) is not None

    @property
    def text(self):
        """A message box's message; for another dialog the texts of its statics, one a line."""
        if self.is_message_box:
            return self.text_of(MESSAGE_TEXT_ID)
        return "\n".join(c.text for c in self.controls if c.cls.lower() == "static" and c.text)

    @property
    def buttons(self):
        """Labels of the visible push buttons and check boxes, in window order."""
        return [c.text for c in self.controls if c.cls.lower() == "button" and c.visible]

    @property
    def has_icon(self):
        return self.control(MESSAGE_ICON_ID) is not None and self.is_message_box

    def __repr__(self):
        return "Window(%s %r %r vis=%s en=%s)" % (self.hwnd, self.caption, self.text,
                                                  self.visible, self.enabled)


class DriveResult:
    """What one driven run showed and did."""

    def __init__(self, events, files):
        self.events = events  # every log event, in order
        self.files = files  # the run's files: script, log, stderr
        self.windows = [Window(e) for e in events if e["event"] == "window"]
        self.actions = [e for e in events if e["event"] == "action"]
        starts = [e for e in events if e["event"] == "start"]
        self.main_pid = starts[0]["pid"] if starts else None
        end = events[-1]
        self.exit_code = end["code"]  # the program's exit code; None when it was killed
        self.timed_out = end["timeout"]
        self.exits = {e["pid"]: e["code"] for e in events if e["event"] == "exit"}
        self.processes = [e for e in events if e["event"] == "process"]

    @property
    def children(self):
        """Processes started by the program (Wine's own helpers left out), each a dict with
        pid, parent, image and code (None when it was not seen to end)."""
        out = []
        for p in self.processes:
            if p["pid"] == self.main_pid or p["image"].lower() in WINE_HELPERS:
                continue
            out.append(dict(p, code=self.exits.get(p["pid"])))
        return out

    def shown(self, caption=None):
        """The distinct visible states, optionally only those with that caption."""
        return [w for w in self.windows if w.visible and (caption is None or w.caption == caption)]

    def message_boxes(self):
        """Each message box once, in the order of appearance, as its first visible state."""
        seen, out = set(), []
        for w in self.windows:
            if w.visible and w.is_message_box and w.hwnd not in seen:
                seen.add(w.hwnd)
                out.append(w)
        return out

    def last_state(self, hwnd):
        states = [w for w in self.windows if w.hwnd == hwnd]
        return states[-1] if states else None

    @property
    def stderr(self):
        return Path(self.files["stderr"]).read_text(errors="replace")


def quote(text):
    """A script string literal."""
    escaped = (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
               .replace("\r", "\\r").replace("\t", "\\t"))
    return '"%s"' % escaped


def read_log(path):
    events = []
    with open(path, encoding="utf-8") as log:
        for line in log:
            if line.strip():
                events.append(json.loads(line))
    return events


def drive(wine, uidriver, command_line, rules=(), out_dir=None, name="run", timeout=30,
          cwd=None, env=None, wine_env=None, dll_overrides=None, trace=None, linger=None,
          poll=None, settle=None, shot_window=False, file_size_limit=None):
    """Runs `command_line` (exact, as CreateProcess gets it) under the UI driver.

    rules: script lines ("on ...", see tests/e2e/uidriver/script.h), tried in order.  timeout:
    seconds until the driver kills the whole process tree; linger: seconds the program's
    children may outlive it; poll: seconds between two looks; settle: seconds a dialog must
    stay unchanged before it is answered (the driver's default is 0.1).  cwd: the program's current folder (Windows path).
    env: variables of the program's Windows environment (for TMP, TEMP...).  wine_env:
    variables of the Unix environment that Wine itself reads; dll_overrides is added to the
    session's WINEDLLOVERRIDES (use "n,b", never "n" alone: the driver needs the builtins
    too); trace is a WINEDEBUG setting such as "+loaddll", whose output lands in NAME.stderr.
    shot_window: a script's `shot` captures the dialog it was fired on instead of the screen.
    file_size_limit: bytes beyond which no file may grow that the driver or the program writes
    (the Unix process limit, with its signal ignored, so that such a write falls short or fails
    as on a full disk); the session's Wine server, already running, is not bound by it.
    Returns a DriveResult; raises DriverError when the driver itself failed.
    """
    out_dir = Path(out_dir or wine.root / "runs")
    out_dir.mkdir(parents=True, exist_ok=True)
    script = out_dir / (name + ".script")
    log = out_dir / (name + ".log")
    stderr = out_dir / (name + ".stderr")
    lines = ["run " + command_line, "timeout %d" % int(timeout * 1000)]
    if cwd:
        lines.append("dir " + str(cwd))
    if linger is not None:
        lines.append("linger %d" % int(linger * 1000))
    if poll is not None:
        lines.append("poll %d" % int(poll * 1000))
    if settle is not None:
        lines.append("settle %d" % int(settle * 1000))
    lines += ["env %s=%s" % item for item in (env or {}).items()]
    lines += list(rules)
    script.write_text("\n".join(lines) + "\n", encoding="utf-8")
    if log.exists():
        log.unlink()

    unix_env = dict(wine_env or {})
    if dll_overrides:
        unix_env["WINEDLLOVERRIDES"] = wine.env["WINEDLLOVERRIDES"] + ";" + dll_overrides
    if trace:
        unix_env["WINEDEBUG"] = trace
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    with open(stderr, "wb") as err:
        process = subprocess.Popen(
            ["wine", str(uidriver), wine.to_windows(script), wine.to_windows(log)],
            env=wine.environment(unix_env), stdin=subprocess.DEVNULL, stdout=err, stderr=err,
            preexec_fn=limit_file_size if file_size_limit else None)
        _follow(process, wine, log, out_dir, name, timeout + DRIVER_MARGIN, shot_window)
    files = {"script": script, "log": log, "stderr": stderr}
    events = read_log(log) if log.exists() else []
    if not events or events[-1]["event"] != "end":
        errors = [e["message"] for e in events if e["event"] == "error"]
        raise DriverError("the UI driver did not finish (exit %s): %s\n%s" % (
            process.returncode, "; ".join(errors), stderr.read_text(errors="replace")[-2000:]))
    return DriveResult(events, files)


def _follow(process, wine, log, out_dir, name, limit, shot_window):
    """Waits for the driver, taking the screenshots it asks for, and kills it past `limit`."""
    deadline = time.monotonic() + limit
    done = 0  # log lines already looked at
    captions = {}  # hwnd -> the caption last logged for it
    while True:
        finished = process.poll() is not None
        if log.exists():
            # Every line ends with a newline: what follows the last one is still being written.
            complete = log.read_text(encoding="utf-8", errors="replace").split("\n")[:-1]
            for line in complete[done:]:
                event = json.loads(line) if line.strip() else {}
                if event.get("event") == "window":
                    captions[event["hwnd"]] = event["caption"]
                if event.get("event") == "action" and event.get("action") == "shot":
                    shot = out_dir / ("%s-%s.png" % (name, event["text"]))
                    caption = captions.get(event["hwnd"]) if shot_window else None
                    screens.screenshot(wine, shot, caption)
                    Path(str(log) + "." + event["text"] + ".done").touch()
            done = max(done, len(complete))
        if finished:
            return
        if time.monotonic() > deadline:
            process.kill()
            process.wait()
            return
        try:
            process.wait(0.02)
        except subprocess.TimeoutExpired:
            pass
