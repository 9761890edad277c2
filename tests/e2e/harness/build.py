"""Where the suite finds the programs it runs: the cross build (the stub, the UI driver, the
fixture programs) and the native build (the builder mksfx).  TARVEK_WIN_BUILD and
TARVEK_HOST_BUILD override the default folders build/win32 and build/host; TARVEK_STUB and
TARVEK_MKSFX name the stub and the builder themselves."""

import os
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[3]


class BuildTree:
    """Paths of the built programs."""

    def __init__(self):
        self.win = Path(os.environ.get("TARVEK_WIN_BUILD", REPOSITORY / "build" / "win32"))
        self.host = Path(os.environ.get("TARVEK_HOST_BUILD", REPOSITORY / "build" / "host"))
        e2e = self.win / "tests" / "e2e"
        self.uidriver = e2e / "uidriver" / "uidriver.exe"
        self.fixtures = e2e / "fixtures"
        self.planted_dlls = self.fixtures / "plant"  # comctl32, shell32, uxtheme, standin.dll
        self.stub = Path(os.environ.get("TARVEK_STUB", self.win / "tarvek-sfx.exe"))
        self.mksfx = Path(os.environ.get("TARVEK_MKSFX", self.host / "tools" / "mksfx" / "mksfx"))

    def fixture(self, name):
        """A fixture program by name, e.g. fixture("fx_boxes")."""
        return self.fixtures / (name + ".exe")

    def missing_harness_programs(self):
        """The driver's and fixtures' files that are not built."""
        wanted = [self.uidriver] + [self.fixture(n) for n in
                                    ("fx_boxes", "fx_forever", "fx_spawn", "fx_plant",
                                     "fx_record")]
        wanted += [self.planted_dlls / (n + ".dll")
                   for n in ("comctl32", "shell32", "uxtheme", "standin")]
        return [p for p in wanted if not p.is_file()]
