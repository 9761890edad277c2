"""Session set-up of the end-to-end suite: one Wine environment for the whole run, an output
folder per test, a scratch folder per test on drive C:.

Environment: TARVEK_WIN_BUILD / TARVEK_HOST_BUILD (the builds, see harness/build.py),
TARVEK_E2E_RESULTS (where the tests' output folders go; default <win build>/e2e-results),
TARVEK_E2E_KEEP=1 (keep the prefix and display folder after the run), TARVEK_E2E_TZ (the
time zone, default UTC)."""

import os
import re
import shutil
import time
from pathlib import Path

import pytest

from harness.build import BuildTree
from harness.session import WineSession
from harness.winenv import refusal_of_32bit_programs

# Figures gathered during the run, printed in the summary: name -> seconds.
TIMINGS = {}


def results_root():
    build = BuildTree()
    return Path(os.environ.get("TARVEK_E2E_RESULTS", build.win / "e2e-results"))


@pytest.fixture(scope="session")
def wine():
    build = BuildTree()
    missing = build.missing_harness_programs()
    if missing:
        pytest.exit("cross build outputs missing: " + ", ".join(map(str, missing)), 2)
    refusal = refusal_of_32bit_programs()
    if refusal:
        pytest.skip("Wine tests skipped: " + refusal)
    session = WineSession(build, keep=os.environ.get("TARVEK_E2E_KEEP") == "1")
    session.start()
    TIMINGS.update(("set-up: " + k, v) for k, v in session.timings.items())
    yield session
    session.stop()


def _test_folder_name(request):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)[:100]


@pytest.fixture
def out_dir(request):
    """The test's own output folder (logs, screenshots), emptied at the start of the test."""
    folder = results_root() / Path(request.node.fspath).stem / _test_folder_name(request)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


@pytest.fixture
def scratch(wine, request):
    """A fresh folder on drive C: for the test (host path; wine.to_windows gives its name)."""
    folder = wine.drive_c / "tests" / _test_folder_name(request)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def pytest_terminal_summary(terminalreporter):
    if TIMINGS:
        terminalreporter.section("Wine timings")
        for name, seconds in TIMINGS.items():
            terminalreporter.write_line("%-40s %7.2f s" % (name, seconds))


@pytest.fixture
def stopwatch():
    """Measures a block: `with stopwatch("name"): ...` records its seconds in the summary."""

    class Stopwatch:
        def __call__(self, name):
            self.name = name
            return self

        def __enter__(self):
            self.began = time.monotonic()

        def __exit__(self, *exc):
            TIMINGS[self.name] = time.monotonic() - self.began

    return Stopwatch()
