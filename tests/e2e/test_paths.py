"""Nothing escapes the target folder, end to end: entries whose names would lead out of it or
reach something other than a file in it (a ".." component, a component of only dots and
blanks, a ":" anywhere, a device name) are skipped without a message while the entries around
them are unzipped; afterwards no file or folder has appeared anywhere else on drive C: or in
the home folder the prefix links into."""

import os
import zipfile

import pytest

from harness import archives, outcome
from harness.archives import sample_text

DATE = (2022, 2, 22, 22, 22, 22)

# Entries the program must skip, each with what makes it dangerous.  They have data, some of
# it deflated, so that skipping it is part of what is tested.
REFUSED_FILES = [
    "../escape.txt",                    # a ".." component climbs out of the target
    "docs/../../escape-deeper.txt",     # the same further in
    "..\\escape-backslash.txt",         # "\" separates as "/" does
    "sub/..",                           # ".." as the last component
    ".. /blank-dots.txt",               # ".." and a blank: Windows strips the blank
    ".../three-dots.txt",               # "...": Windows strips trailing dots
    ". ./dot-blank-dot.txt",            # only dots and blanks
    "docs/.. ",                         # the same as the last component
    "....",                             # only dots
    "C:x.txt",                          # a drive-qualified name: the drive's current folder
    "C:\\rooted.txt",                   # an absolute path
    "C:/windows/escape-windows.txt",    # an absolute path with "/"
    "kept.txt:stream",                  # an alternate data stream of a file in the target
    "con.txt",                          # device names, with or without an extension,
    "Aux .log",                         # blanks before the dot ignored,
    "lpt1",                             # in any case,
    "docs/NUL",                         # in any component,
    "COM9.txt",
    "CONIN$",
    "conout$.txt",
    "PRN.x.y",
    b"COM\xb9.txt",                     # COM and LPT with a superscript one, two or three
    b"com\xb2",                         # (bytes of code page 1252) like a digit,
    b"Com\xb3 .log",
    b"LPT\xb9",
    b"lpt\xb2.txt",
    b"docs/lPt\xb3.x.y",
]
REFUSED_FOLDERS = ["../up/", "docs/../../up-deeper/", "... /", "con/", "C:/rooted-folder/",
                   "x:y/", b"lpt\xb2/"]

# Entries near those that are ordinary names, and what they become under the target.
ALLOWED = {
    "kept.txt": "kept.txt",
    "docs/readme.txt": "docs/readme.txt",
    "/leading-separator.txt": "leading-separator.txt",
    "a..b.txt": "a..b.txt",
    "...txt": "...txt",
    ".hidden": ".hidden",
    "x/./y.txt": "x/y.txt",
    "com0.txt": "com0.txt",
    "lpt10.txt": "lpt10.txt",
    "con1.txt": "con1.txt",
    "conx/inner.txt": "conx/inner.txt",
    b"com\xb0.txt": "com\u00b0.txt",       # a degree sign is no digit,
    b"lpt\xb9\xb2.txt": "lpt\u00b9\u00b2.txt",  # two superscripts are no port,
    b"con\xb9.txt": "con\u00b9.txt",       # and CON takes none
}
ALLOWED_FOLDERS = {"empty/": "empty", "deep/er/": "deep/er"}


def raw(name):
    """An entry name as the archive holds it: a str is written in ASCII, bytes as they are."""
    return name if isinstance(name, bytes) else name.encode()


def entries():
    """Refused and allowed entries, interleaved, each with its own content."""
    refused = REFUSED_FILES + REFUSED_FOLDERS
    allowed = list(ALLOWED) + list(ALLOWED_FOLDERS)
    out = []
    for number in range(max(len(refused), len(allowed))):
        for names, tag in ((refused, b"refused"), (allowed, b"allowed")):
            if number < len(names):
                name = names[number]
                data = None if raw(name).endswith(b"/") else tag + b" " + raw(name) + \
                    b"\r\n" + sample_text(300 + 700 * (number % 3), number)
                method = zipfile.ZIP_DEFLATED if number % 2 else zipfile.ZIP_STORED
                out.append((name, data, DATE, method))
    return out


def listing(wine):
    """Every path on drive C: and in the home folder, links not followed."""
    found = set()
    for top in (wine.drive_c, wine.root / "home"):
        for folder, dirs, files in os.walk(top):
            found.update(os.path.join(folder, name) for name in dirs + files)
    return found


def unzip_guarded(wine, out_dir, scratch, archive):
    """Unzips `archive` into scratch/deep/target with the program in scratch (the current
    folder of C: during the run); returns the run and every path that appeared outside the
    target folder.  The builder refuses such names itself: it is told to pack them, so that the
    program's own refusals are tried."""
    target = scratch / "deep" / "target"
    program = wine.build_sfx(scratch / "guarded.exe", archive, folder=wine.to_windows(target),
                             auto=True, allow_bad_names=True)
    before = listing(wine)
    run = outcome.run_sfx(wine, program, out_dir)
    # The target folder and the level above it are made by the run; all else must be inside.
    appeared = {p for p in listing(wine) - before if not p.startswith(str(target) + os.sep)}
    appeared -= {str(target), str(target.parent)}
    return run, target, appeared


def relative_tree(target):
    return sorted(p.relative_to(target).as_posix() for p in target.rglob("*"))


def test_refused_names_are_skipped_and_the_rest_unzips(wine, out_dir, scratch, tmp_path):
    archive = archives.python_zip(tmp_path / "names.zip", entries())
    run, target, appeared = unzip_guarded(wine, out_dir, scratch, archive)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert appeared == set()
    assert "%d file(s) unzipped successfully" % len(ALLOWED) in outcome.set_texts(run)
    wanted = set(ALLOWED.values()) | set(ALLOWED_FOLDERS.values())
    wanted |= {name.rsplit("/", 1)[0] for name in wanted if "/" in name}
    wanted |= {"deep"}
    assert relative_tree(target) == sorted(wanted)
    by_output = {v: k for k, v in ALLOWED.items()}
    for output, name in by_output.items():
        assert (target / output).read_bytes().startswith(b"allowed " + raw(name) + b"\r\n")


@pytest.mark.parametrize("name,left", [
    # "good.txt", and a name that climbs forty levels with "..\" into C:\Temp.
    ("sharpcompress-Zip.Evil.zip", ["good.txt"]),
    # The one entry "../ka.txt".
    ("dotnet-nameRooted.zip", []),
])
def test_outside_archives_that_climb_out(wine, out_dir, scratch, name, left):
    archive = archives.OUTSIDE / name
    if not archive.is_file():
        pytest.skip("no archives from other projects at %s" % archives.OUTSIDE)
    run, target, appeared = unzip_guarded(wine, out_dir, scratch, archive)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert appeared == set()
    assert "%d file(s) unzipped successfully" % len(left) in outcome.set_texts(run)
    assert (relative_tree(target) if target.exists() else []) == left
