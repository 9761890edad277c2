"""The helpers for finished self-extractors, end to end: build one with mksfx, run it in
automatic mode under the driver, and compare what it unzipped with the reference tools.
Skipped until the builder and the stub are built."""

import zipfile

import pytest

from harness import sfx


@pytest.fixture
def sfx_tools(wine):
    if not wine.build.mksfx.is_file() or not wine.build.stub.is_file():
        pytest.skip("mksfx or the stub is not built yet")


def test_automatic_run_unzips_what_the_reference_unzips(wine, out_dir, scratch, sfx_tools,
                                                        tmp_path):
    archive = tmp_path / "in.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("docs/readme.txt", (2010, 1, 2, 3, 4, 6)), b"read me\r\n" * 50)
        z.writestr(zipfile.ZipInfo("data.bin", (2015, 6, 7, 8, 9, 10)), bytes(range(256)) * 40)
    target = scratch / "target"
    program = wine.build_sfx(scratch / "auto.exe", archive, folder=wine.to_windows(target),
                             auto=True)
    run = wine.drive(program, out_dir=out_dir, timeout=30)
    assert run.exit_code == 0 and not run.timed_out
    wine.reference_extract(archive, tmp_path / "reference")
    assert sfx.tree_differences(target, tmp_path / "reference") == []


def test_interactive_run_through_the_main_dialog(wine, out_dir, scratch, sfx_tools, tmp_path):
    source = tmp_path / "source"
    (source / "sub").mkdir(parents=True)
    (source / "a.txt").write_bytes(b"alpha\n" * 1000)
    (source / "sub" / "b.txt").write_bytes(b"beta\n")
    target = scratch / "target"
    program = wine.build_sfx(scratch / "manual.exe", source, folder=wine.to_windows(target))
    dialog = 'caption="Tarvek Self-Extractor - manual.exe"'
    rules = ['on %s press "&Unzip"' % dialog,
             'on caption="Tarvek Self-Extractor" text="2 file(s) unzipped successfully" '
             'press "OK"',
             # The status line holds the result once the run is over, and Unzip (1) is
             # enabled again only after the result's box; the dialog stays open.
             'on %s enabled=1 text="2 file(s) unzipped successfully" press "&Close"' % dialog]
    run = wine.drive(program, out_dir=out_dir, rules=rules, timeout=30)
    assert run.exit_code == 0 and not run.timed_out
    assert [a["label"] for a in run.actions] == ["&Unzip", "OK", "&Close"]
    assert (target / "a.txt").read_bytes() == b"alpha\n" * 1000
    assert (target / "sub" / "b.txt").read_bytes() == b"beta\n"
