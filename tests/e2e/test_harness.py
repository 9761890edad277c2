"""The harness's own helpers: path mapping, the planted DLLs, tree comparison and the
reference extraction the self-extractor's output is compared with."""

import os
import zipfile
from pathlib import Path

import pytest

from harness import sfx


def test_paths_map_both_ways(wine, tmp_path):
    inside = wine.drive_c / "probe" / "out"
    assert wine.to_windows(inside) == "C:\\probe\\out"
    assert wine.to_host("C:\\probe\\out") == inside
    assert wine.to_windows(tmp_path) == "Z:" + str(tmp_path).replace("/", "\\")
    assert wine.to_host(wine.to_windows(tmp_path)) == Path(os.path.realpath(tmp_path))
    wine.define_drive("m", tmp_path / "disk", label="PKBACK# 001", serial=0x1234ABCD)
    assert wine.to_host("M:\\sub\\x.txt") == Path(os.path.realpath(tmp_path / "disk/sub/x.txt"))
    assert (tmp_path / "disk" / ".windows-label").read_text() == "PKBACK# 001\n"
    wine.undefine_drive("m")
    assert not (wine.prefix / "dosdevices" / "m:").is_symlink()
    with pytest.raises(ValueError):
        wine.to_host("relative\\name")


def test_planted_dlls_leave_their_markers(wine, out_dir, scratch):
    for dll in ("comctl32", "shell32", "uxtheme"):
        (scratch / (dll + ".dll")).write_bytes((wine.build.planted_dlls / (dll + ".dll")).read_bytes())
    program = scratch / "fx_plant.exe"
    program.write_bytes(wine.build.fixture("fx_plant").read_bytes())
    run = wine.drive(program, out_dir=out_dir, cwd=wine.to_windows(scratch),
                     dll_overrides="comctl32,shell32,uxtheme=n,b", trace="+loaddll")
    assert run.exit_code == 0
    assert sorted(p.name for p in scratch.glob("*.loaded")) == \
        ["comctl32.dll.loaded", "shell32.dll.loaded", "uxtheme.dll.loaded"]
    # The trace writes names as C strings, each backslash doubled.
    folder = wine.to_windows(scratch).lower().replace("\\", "\\\\")
    loaded = [line.lower() for line in run.stderr.splitlines()
              if "Loaded L" in line and line.endswith(": native")]
    for dll in ("comctl32", "shell32", "uxtheme"):
        assert any(folder + "\\\\" + dll + ".dll" in line for line in loaded), dll


def make_tree(root, files):
    for name, (data, mtime) in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (mtime, mtime))


@pytest.mark.parametrize("change,difference", [
    ({}, []),
    ({"a/x.txt": (b"X", 1000000000)}, ["bytes differ: a/x.txt (1 vs 1 bytes)"]),
    ({"a/x.txt": (b"x", 1000000002)}, ["time differs: a/x.txt (1000000002 vs 1000000000, +2 s)"]),
    ({"extra.bin": (b"", 1000000000)}, ["unexpected: extra.bin"]),
])
def test_tree_differences(tmp_path, change, difference):
    files = {"a/x.txt": (b"x", 1000000000), "b.bin": (b"\0" * 10, 1000000000)}
    make_tree(tmp_path / "expected", files)
    make_tree(tmp_path / "actual", dict(files, **change))
    assert sfx.tree_differences(tmp_path / "actual", tmp_path / "expected") == difference
    make_tree(tmp_path / "short", {"b.bin": files["b.bin"]})
    assert sfx.tree_differences(tmp_path / "short", tmp_path / "expected") == \
        ["missing: a", "missing: a/x.txt"]


@pytest.mark.parametrize("tool", ["7zz", "unzip"])
def test_reference_extraction_keeps_bytes_and_times(wine, tmp_path, tool):
    archive = tmp_path / "in.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("dir/file.txt", (2001, 2, 3, 4, 5, 6)), b"hello " * 100)
        z.writestr(zipfile.ZipInfo("top.bin", (2020, 7, 1, 12, 0, 0)), bytes(range(256)))
    wine.reference_extract(archive, tmp_path / "out", tool=tool)
    expected = tmp_path / "expected"
    make_tree(expected, {"dir/file.txt": (b"hello " * 100, 981173106),
                         "top.bin": (bytes(range(256)), 1593604800)})
    if wine.env["TZ"] == "UTC":
        assert sfx.tree_differences(tmp_path / "out", expected) == []
    else:
        assert sfx.tree_differences(tmp_path / "out", expected, times=False) == []


def test_mksfx_command_line(wine):
    args = sfx.mksfx_command(wine.build, "out.exe", "in.zip", folder="C:\\x", ask="yesno",
                             auto=True, hidden=False, title=None)
    assert args == [str(wine.build.mksfx), "--stub", str(wine.build.stub), "--folder", "C:\\x",
                    "--ask", "yesno", "--auto", "-o", "out.exe", "in.zip"]
    with pytest.raises(TypeError):
        sfx.mksfx_command(wine.build, "out.exe", "in.zip", colour="red")
