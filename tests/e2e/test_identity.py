"""The finished program's identity as the system reads it: the version resource and the icon
that mksfx's --product-name, --company, ... and --icon give it (read back by fx_identity through
the system's own version and shell functions), a program built with --admin, and the main
dialog at 150 % (144 DPI): its frame, controls and font drawn at that scale
(docs/dialog-150.png is that test's screenshot)."""

import shutil
import struct
from pathlib import Path

import pytest

from harness import outcome, screens

# The icon: a 16x16 and a 32x32 bitmap image of two colours (blue, green, red bytes).
SMALL_COLOUR = (0x10, 0x20, 0x30)
LARGE_COLOUR = (0xC0, 0x80, 0x40)


def bitmap_image(size, colour):
    """An icon image: a BITMAPINFOHEADER of 32 bits per pixel, the pixels and the mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes(colour + (0xFF,)) * (size * size)
    return header + pixels + b"\0" * (4 * size)


def write_icon(path):
    images = [(16, bitmap_image(16, SMALL_COLOUR)), (32, bitmap_image(32, LARGE_COLOUR))]
    head = struct.pack("<HHH", 0, 1, len(images))
    at = 6 + 16 * len(images)
    for size, data in images:
        head += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), at)
        at += len(data)
    Path(path).write_bytes(head + b"".join(data for _, data in images))


def identity_of(wine, program):
    """What fx_identity prints for `program`, as a dict, and its exit code."""
    result = wine.wine([wine.build.fixture("fx_identity"), wine.to_windows(program)])
    lines = result.stdout.decode("utf-8").splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line), result.returncode


@pytest.fixture
def source(tmp_path):
    folder = tmp_path / "source"
    folder.mkdir()
    (folder / "readme.txt").write_bytes(b"read me\r\n")
    return folder


def test_version_resource_and_icon_as_the_system_reads_them(wine, scratch, source, tmp_path):
    if not wine.build.fixture("fx_identity").is_file():
        pytest.skip("fx_identity is not built")
    write_icon(tmp_path / "demo.ico")
    program = wine.build_sfx(
        scratch / "demo.exe", source,
        extra=["--icon", str(tmp_path / "demo.ico"), "--product-name", "Démo Suite",
               "--product-version", "2.5", "--file-version", "2.5.0.17", "--company",
               "Example Ltd", "--description", "Installs the demo", "--copyright",
               "© 2026 Example"])
    shown, code = identity_of(wine, program)
    assert code == 0
    assert shown == {
        "icon-groups": "1", "icon-size": "32x32", "icon-centre": "%02X%02X%02X" % LARGE_COLOUR[::-1],
        "fixed-file": "2.5.0.17", "fixed-product": "2.5.0.0",
        "ProductName": "Démo Suite", "ProductVersion": "2.5", "FileVersion": "2.5.0.17",
        "CompanyName": "Example Ltd", "FileDescription": "Installs the demo",
        "LegalCopyright": "© 2026 Example", "OriginalFilename": "demo.exe"}

    plain = wine.build_sfx(scratch / "plain.exe", source)
    shown, code = identity_of(wine, plain)
    assert code == 1, "no version resource without the options"
    # The program's own icon, whose true-colour images are PNG files: at its centre the grey
    # pull tab of the zipper.
    assert (shown["icon-groups"], shown["icon-size"], shown["icon-centre"]) == (
        "1", "32x32", "8C909C")


def test_program_that_asks_for_administrator_rights_runs(wine, out_dir, scratch, source):
    target = scratch / "target"
    program = wine.build_sfx(scratch / "admin.exe", source, folder=wine.to_windows(target),
                             auto=True, extra=["--admin"])
    run = wine.drive(program, out_dir=out_dir, timeout=30)
    assert run.exit_code == 0 and not run.timed_out
    assert (target / "readme.txt").read_bytes() == b"read me\r\n"


def set_dpi(wine, dpi):
    wine.wine(["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
               "REG_DWORD", "/d", str(dpi), "/f"], check=True)
    wine.restart_server()


def test_main_dialog_at_150_percent(wine, out_dir, scratch, source):
    program = wine.build_sfx(scratch / "scaled.exe", source, folder="C:\\Program Files\\Demo")
    rules = ['on caption="%s" shot "dialog" press "&Close"' % outcome.dialog_caption(program)]
    sizes = {}
    try:
        for dpi in (96, 144):
            set_dpi(wine, dpi)
            run = wine.drive(program, out_dir=out_dir, rules=rules, name="dpi%d" % dpi,
                             shot_window=True, timeout=60)
            assert run.exit_code == outcome.EXIT_CANCELLED and not run.timed_out
            sizes[dpi] = screens.png_size(out_dir / ("dpi%d-dialog.png" % dpi))
    finally:
        set_dpi(wine, 96)
    ratio = sizes[144][0] / sizes[96][0], sizes[144][1] / sizes[96][1]
    assert 1.35 < ratio[0] < 1.65 and 1.35 < ratio[1] < 1.65, sizes
