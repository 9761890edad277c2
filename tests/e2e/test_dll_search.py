"""DLLs planted beside a self-extractor, as in a download folder: a copy of the marker DLL under
the name of every DLL that the program's load trace shows it loading after its DLL search is
hardened, in the program's folder and in the unzip folder (the current folder of the command
run afterwards).  Through the visible dialog (Browse, About, the password, the success box, a
document opened afterwards), automatic mode (a program run afterwards), hidden mode and "-info",
no planted copy may be loaded; without the hardening the same copies are taken.

The DLLs loaded before the hardening are the program's static imports and the window library's
own import of imm32, all loaded before the program's first instruction; they are not planted.

The trace: WINEDEBUG's loaddll channel ("<pid>:<tid>:trace:loaddll:build_module Loaded
L"C:\\\\...\\\\name.dll" at ...: native", each backslash doubled), and the relay channel limited
to SetDefaultDllDirectories, whose call marks the hardening."""

import collections
import shutil
import zipfile

import pytest

from harness import archives, driver

CAPTION = "Tarvek Self-Extractor"
PASSWORD = "planted"

# The DLLs the load trace showed after the hardening when this test was written.  Each run adds
# the names its own trace shows, and a run that loaded a DLL not yet planted is repeated with
# that one planted too.
KNOWN_LATER_LOADS = {"comctl32.dll", "shell32.dll", "shlwapi.dll", "shcore.dll", "uxtheme.dll",
                     "msimg32.dll", "ole32.dll", "combase.dll", "rpcrt4.dll", "winex11.drv"}

# How often a run is repeated with newly seen DLLs planted before the test gives up.
MAX_PLANTING_ROUNDS = 3

RELAY_KEY = "HKCU\\Software\\Wine\\Debug"


def main_caption(program):
    return "%s - %s" % (CAPTION, program.name)


@pytest.fixture(scope="module")
def relay_marks_the_hardening(wine):
    """Limits the relay channel to the call that hardens the DLL search."""
    result = wine.wine(["reg", "add", RELAY_KEY, "/v", "RelayInclude", "/d",
                        "SetDefaultDllDirectories", "/f"])
    assert result.returncode == 0, result.stderr
    yield
    wine.wine(["reg", "delete", RELAY_KEY, "/v", "RelayInclude", "/f"])


@pytest.fixture(scope="module")
def planted_names():
    """The names planted so far in this module's runs; grows with what the traces show."""
    return set(KNOWN_LATER_LOADS)


@pytest.fixture(scope="module")
def archives_of(wine, tmp_path_factory):
    """A plain and an encrypted archive of readme.txt and setup.exe (fx_record, which exits at
    once), by name."""
    folder = tmp_path_factory.mktemp("dll-search")
    source = folder / "payload"
    source.mkdir()
    (source / "readme.txt").write_bytes(b"read me\r\n")
    shutil.copy(wine.build.fixture("fx_record"), source / "setup.exe")
    plain = folder / "plain.zip"
    with zipfile.ZipFile(plain, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ("readme.txt", "setup.exe"):
            z.write(source / name, name)
    return {"plain": plain,
            "encrypted": archives.info_zip(folder / "encrypted.zip", source, password=PASSWORD)}


def loads(run):
    """(path, after the hardening) of every DLL or program the trace shows the program loading,
    in order; paths in lower case with single backslashes."""
    prefix = "%04x:" % run.main_pid
    hardened, out = False, []
    for line in run.stderr.splitlines():
        if not line.startswith(prefix):
            continue
        if ":Call KERNEL32.SetDefaultDllDirectories(" in line:
            hardened = True
        elif "trace:loaddll:build_module Loaded L\"" in line:
            path = line.split('L"', 1)[1].split('"', 1)[0]
            out.append((path.replace("\\\\", "\\").lower(), hardened))
    return out


def base_name(path):
    return path.rsplit("\\", 1)[-1]


def plant(folders, names, standin):
    for folder in folders:
        folder.mkdir(parents=True, exist_ok=True)
        for name in names:
            shutil.copy(standin, folder / name)


def take_markers(root):
    """The markers left under `root` (relative paths), removed so that the next run starts
    without any."""
    found = sorted(p.relative_to(root).as_posix() for p in root.rglob("*.loaded"))
    for p in root.rglob("*.loaded"):
        p.unlink()
    return found


def run_planted(wine, out_dir, program, walk, names, overrides=True, relay=True):
    """Runs `program` from its own folder with the trace on (with `relay`, the hardening's
    call too).  With `overrides` a planted copy that the loader finds is the one loaded, as on
    Windows; without, Wine's own load order keeps its builtin code, and the trace still shows
    where the copy was found."""
    # WINEDLLOVERRIDES names a DLL without its ".dll".
    modules = sorted(n[:-4] if n.endswith(".dll") else n for n in names)
    overridden = ",".join(modules) + "=n,b" if overrides else None
    return wine.drive(program, walk.arguments, out_dir=out_dir, rules=walk.rules, timeout=30,
                      linger=walk.linger,
                      cwd=wine.to_windows(program.parent), dll_overrides=overridden,
                      trace="+pid,+loaddll" + (",+relay" if relay else ""))


# One way through the program: the archive by name, the builder's options, the program's
# arguments, the driver's rules (with {dialog} for the main dialog's caption and {target} for the
# unzip folder), and how long the programs it starts may go on after it (None: the driver's
# default).
Walk = collections.namedtuple("Walk", "archive options arguments rules linger")

WALKS = {
    # Browse and its OK change the field; About's box; the field set back, Unzip, the password
    # dialog, the success box, and readme.txt opened in its program, which stays open.
    "visible": Walk("encrypted", {"command": "readme.txt"}, "", [
        'on caption="{dialog}" press "&Browse..."',
        'on caption="Browse for Folder" press "OK"',
        'on caption="{dialog}" press "&About"',
        'on caption="%s" button="OK" press "OK"' % CAPTION,
        'on again caption="{dialog}" set 106 {target} press "&Unzip"',
        'on caption="%s - Password" set 402 %s press "OK"' % (CAPTION, driver.quote(PASSWORD)),
        'on repeat caption="%s" button="OK" press "OK"' % CAPTION], 0),
    "automatic": Walk("plain", {"auto": True, "command": "setup.exe"}, "", [], None),
    "hidden": Walk("plain", {"hidden": True}, "", [], None),
    "info": Walk("plain", {"info": "Built for the planting test"}, "-info",
                 ['on caption="%s" button="OK" press "OK"' % CAPTION], None),
}


def prepare(wine, folder, archives_of, name, stub=None):
    """Builds the self-extractor of walk `name` in `folder`; returns it, its unzip folder and
    the walk with its rules filled in."""
    walk = WALKS[name]
    target = folder / "unzipped"
    program = wine.build_sfx(folder / ("%s.exe" % name), archives_of[walk.archive], stub=stub,
                             folder=wine.to_windows(target), **walk.options)
    filled = [r.replace("{dialog}", main_caption(program))
              .replace("{target}", driver.quote(wine.to_windows(target))) for r in walk.rules]
    return program, target, walk._replace(rules=filled)


@pytest.mark.parametrize("name", list(WALKS))
def test_hardened_program_takes_no_planted_dll(wine, out_dir, scratch, relay_marks_the_hardening,
                                               planted_names, archives_of, name):
    program, target, walk = prepare(wine, scratch, archives_of, name)
    folders = [scratch, target]
    for _ in range(MAX_PLANTING_ROUNDS):
        plant(folders, planted_names, wine.build.planted_dlls / "standin.dll")
        run = run_planted(wine, out_dir, program, walk, planted_names)
        loaded = loads(run)
        assert any(after for _, after in loaded), "no hardening in the trace"
        later = {base_name(p) for p, after in loaded if after}
        if later <= planted_names:
            break
        planted_names |= later  # loaded after the hardening without a planted copy: plant one
    else:
        pytest.fail("the trace kept showing new DLLs: %s" % sorted(later - planted_names))

    assert take_markers(scratch) == []
    planted = [wine.to_windows(f).lower() + "\\" for f in folders]
    taken = [p for p, _ in loaded if any(p.startswith(f) for f in planted)]
    assert taken == [wine.to_windows(program).lower()]
    # The whole walk was made.
    assert run.exit_code == 0 and not run.timed_out
    if name == "visible":
        assert [a["label"] for a in run.actions if a["action"] == "press"] == \
            ["&Browse...", "OK", "&About", "OK", "&Unzip", "OK", "OK"]
        assert run.children != [], "readme.txt was not opened"
    if name == "automatic":
        assert (target / "setup.record").exists(), "setup.exe did not run"


def test_default_search_takes_the_planted_dlls(wine, out_dir, scratch, planted_names,
                                               archives_of):
    # The same planting before the build that searches the platform's default way, through the
    # visible path.  Wine's own load order keeps the builtin code, so the run goes on to the end
    # and loads everything the hardened one does; the trace shows where each DLL was found.
    stub = wine.build.win / "tarvek-sfx-unhardened.exe"
    program, target, walk = prepare(wine, scratch, archives_of, "visible", stub)
    plant([scratch, target], planted_names, wine.build.planted_dlls / "standin.dll")
    run = run_planted(wine, out_dir, program, walk, planted_names, overrides=False, relay=False)
    assert run.exit_code == 0 and not run.timed_out
    folder = wine.to_windows(scratch).lower() + "\\"
    loaded = [p for p, _ in loads(run)]
    # Every planted DLL that the program loads is the planted copy, but for the common controls,
    # which the manifest's side-by-side redirection takes from the system's store.
    assert [p for p in loaded if base_name(p) in planted_names and not p.startswith(folder)
            and "\\winsxs\\" not in p] == []
    taken = {base_name(p) for p in loaded if p.startswith(folder)}
    # Among them the delayed imports of the theming and input-method libraries, which the
    # hardening alone does not keep in the system folder.
    assert {"msimg32.dll", "ole32.dll"} <= taken, sorted(taken)
