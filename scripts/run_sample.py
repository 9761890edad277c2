"""The main job of scripts/run: build a self-extractor from the sample folder and run it under
Wine through the UI driver, showing what a user would see."""

import filecmp
import shutil
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "tests" / "e2e"))

from harness.session import WineSession  # noqa: E402

RESULTS = TOP / "build" / "run"


def show(run):
    for window in run.shown():
        print("  window %r" % window.caption)
        for control in window.controls:
            if control.text and control.visible:
                print("    [%s %d] %s" % (control.cls, control.id, control.text.replace("\n", "\\n")))


def main():
    if RESULTS.exists():
        shutil.rmtree(RESULTS)
    RESULTS.mkdir(parents=True)
    wine = WineSession()
    wine.start()
    try:
        target = wine.drive_c / "sample-out"
        program = wine.build_sfx(wine.drive_c / "sample.exe", TOP / "scripts" / "sample",
                                 folder=wine.to_windows(target),
                                 message="This installs the Tarvek sample files.")
        dialog = 'caption="Tarvek Self-Extractor - sample.exe"'
        rules = ['on text="This installs the Tarvek sample files." press "OK"',
                 'on %s shot "dialog" press "&Unzip"' % dialog,
                 'on text~="unzipped successfully" press "OK"',
                 'on %s enabled=1 press "&Close"' % dialog]
        print("Running %s under Wine (%s)" % (wine.to_windows(program), wine.env["DISPLAY"]))
        run = wine.drive(program, rules=rules, out_dir=RESULTS, name="sample", timeout=60,
                         shot_window=True)
        show(run)
        print("exit code: %s%s" % (run.exit_code, " (timed out)" if run.timed_out else ""))
        same = not filecmp.dircmp(target, TOP / "scripts" / "sample").diff_files
        print("unzipped files match the sample: %s" % ("yes" if same else "NO"))
        print("screenshot and driver log: %s" % RESULTS)
        return 0 if run.exit_code == 0 and same and not run.timed_out else 1
    finally:
        wine.stop()


if __name__ == "__main__":
    sys.exit(main())
