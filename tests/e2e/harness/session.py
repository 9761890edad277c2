"""The `wine` object that the suite's tests get: the Wine environment of the run together
with the built programs and the helpers that drive them."""

import time

from harness import driver, screens, sfx
from harness.build import BuildTree
from harness.winenv import WineEnvironment


class WineSession(WineEnvironment):
    """WineEnvironment plus: build (the programs' paths), drive(), screenshot(), build_sfx(),
    reference_extract() and timings of the set-up."""

    def __init__(self, build=None, keep=False, locale=None):
        super().__init__(keep=keep, locale=locale)
        self.build = build or BuildTree()

    def start(self):
        super().start()
        # The first program with a window makes Wine start its desktop process; do it here so
        # that no test pays for it or sees it among the program's children.
        began = time.monotonic()
        self.drive(self.build.fixture("fx_boxes"), name="warm-up", timeout=60)
        self.timings["warm-up run"] = time.monotonic() - began

    def drive(self, program, arguments="", name="run", **kwargs):
        """Runs `program` (a host path, or a Windows path given as str starting with a drive
        letter) with `arguments` under the UI driver; see driver.drive for the options."""
        command = program if isinstance(program, str) and program[1:2] == ":" else \
            self.to_windows(program)
        line = command if " " not in command else '"%s"' % command
        if arguments:
            line += " " + arguments
        return self.drive_command(line, name=name, **kwargs)

    def drive_command(self, command_line, **kwargs):
        """Runs an exact command line under the UI driver; see driver.drive."""
        return driver.drive(self, self.build.uidriver, command_line, **kwargs)

    def screenshot(self, path, caption=None):
        return screens.screenshot(self, path, caption)

    def build_sfx(self, output, source, **options):
        return sfx.build_sfx(self.build, output, source, **options)

    def reference_extract(self, zip_path, dest, **options):
        return sfx.reference_extract(zip_path, dest, self.env["TZ"], **options)
