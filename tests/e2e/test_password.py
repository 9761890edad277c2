"""Passwords end to end: a self-extractor marked as encrypted asks for the password in its own
dialog when Unzip is pressed and extracts the encrypted entries that other tools wrote; a wrong,
missing or overlong password ends the run with its message; the dialog's OK and Cancel; when a
second Unzip asks again; and the password never leaves the program."""

import os
import subprocess
import time

import pytest

from harness import archives, driver, outcome, sfx
from harness.archives import sample_noise, sample_text
from harness.sfxfile import ENCRYPTED, SfxFile, patched

# A password that occurs nowhere else, so that finding it anywhere is a leak.
PASSWORD = "Qv7-secret-Zr4"
WRONG = "not-the-password"

TREE = {
    "alpha.txt": sample_text(50000, 31),
    "beta.bin": sample_noise(30000, 32),
    "docs/gamma.txt": sample_text(700, 33),
    "empty.txt": b"",
}
FILE_COUNT = len(TREE)

PROMPT_TEXT = "This self-extracting Zip file is password protected.\n\nPlease type the &password:"


def typing(text, repeat=False):
    """A rule that answers the password dialog with `text`."""
    return 'on %scaption="%s" set 402 %s press "OK"' % ("repeat " if repeat else "",
                                                       outcome.PASSWORD_CAPTION,
                                                       driver.quote(text))


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    return archives.write_tree(tmp_path_factory.mktemp("password") / "source", TREE)


# Writer -> how it makes an encrypted archive of the source, and the reference tool.
WRITERS = {
    "7zz-deflate": (lambda o, s: archives.seven_zip(o, s, "-mm=Deflate", password=PASSWORD),
                    "7zz"),
    "7zz-copy": (lambda o, s: archives.seven_zip(o, s, "-mm=Copy", password=PASSWORD), "7zz"),
    "7zz-deflate64": (lambda o, s: archives.seven_zip(o, s, "-mm=Deflate64", password=PASSWORD),
                      "7zz"),
    "7zz-ppmd": (lambda o, s: archives.seven_zip(o, s, "-mm=PPMd", password=PASSWORD), "7zz"),
    "zip": (lambda o, s: archives.info_zip(o, s, password=PASSWORD), "unzip"),
    "zip-stored": (lambda o, s: archives.info_zip(o, s, "-0", password=PASSWORD), "unzip"),
    # Written to a pipe: flag bit 3 and data descriptors, so the check byte is the time's.
    "zip-streamed": (lambda o, s: archives.info_zip(o, s, password=PASSWORD, streamed=True),
                     "unzip"),
}


def password_dialogs(run):
    """The password dialogs of the run, each once, as first seen visible."""
    seen, out = set(), []
    for w in run.shown(outcome.PASSWORD_CAPTION):
        if w.hwnd not in seen:
            seen.add(w.hwnd)
            out.append(w)
    return out


def automatic(wine, archive, target, **options):
    return wine.build_sfx(target.parent / (target.name + ".exe"), archive,
                          folder=wine.to_windows(target), auto=True, **options)


@pytest.mark.parametrize("writer", list(WRITERS))
def test_encrypted_archive_of_writer_unzips_with_the_password(wine, out_dir, scratch, tmp_path,
                                                              source, writer):
    make, tool = WRITERS[writer]
    archive = make(tmp_path / (writer + ".zip"), source)
    target = scratch / "target"
    run = outcome.run_sfx(wine, automatic(wine, archive, target), out_dir,
                          rules=[typing(PASSWORD)])
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    [prompt] = password_dialogs(run)
    assert prompt.text == PROMPT_TEXT and prompt.buttons == ["OK", "Cancel"]
    assert "%d file(s) unzipped successfully" % FILE_COUNT in outcome.set_texts(run)
    wine.reference_extract(archive, tmp_path / "reference", tool=tool, password=PASSWORD)
    assert sfx.tree_differences(target, tmp_path / "reference",
                                times=wine.env["TZ"] == "UTC") == []


@pytest.mark.parametrize("name,password", [
    ("libarchive-traditional_encryption_data.zip", "12345678"),  # Deflate, data descriptors
    ("libzip-encrypt-foo.zip", "foo"),  # stored, and a plain entry after it
    ("libzip-encrypt-1234.zip", "1234"),  # Deflate
])
def test_outside_encrypted_archive_unzips_with_its_password(wine, out_dir, scratch, tmp_path,
                                                            name, password):
    archive = archives.OUTSIDE / name
    if not archive.is_file():
        pytest.skip("no archives from other projects at %s" % archives.OUTSIDE)
    target = scratch / "target"
    run = outcome.run_sfx(wine, automatic(wine, archive, target), out_dir,
                          rules=[typing(password)])
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert len(password_dialogs(run)) == 1
    wine.reference_extract(archive, tmp_path / "reference", password=password)
    assert sfx.tree_differences(target, tmp_path / "reference", times=False) == []
    expected = archives.expected_entries(archive)
    if wine.env["TZ"] == "UTC":
        assert archives.tree_entries(target) == expected


@pytest.mark.parametrize("name", [
    None,  # our own archive
    "commons-password-encrypted.zip",  # other projects' archives, passwords not published
    "dotnet-encrypted_entries_weak.zip",
])
def test_wrong_password_ends_the_run(wine, out_dir, scratch, tmp_path, source, name):
    if name is None:
        archive = archives.seven_zip(tmp_path / "own.zip", source, password=PASSWORD)
    else:
        archive = archives.OUTSIDE / name
        if not archive.is_file():
            pytest.skip("no archives from other projects at %s" % archives.OUTSIDE)
    target = scratch / "target"
    run = outcome.run_sfx(wine, automatic(wine, archive, target), out_dir, rules=[typing(WRONG)])
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert outcome.box_texts(run) == ["Incorrect password specified"]
    assert outcome.ABORTED in outcome.set_texts(run)
    # Every one of these archives starts with an encrypted entry.
    assert not target.exists() or not any(p.is_file() for p in target.rglob("*"))


def mixed_archive(folder, last_plain=True):
    """Info-ZIP archive "mixed.zip": plain "first.txt", encrypted "secret.txt" and, with
    `last_plain`, plain "last.txt" after it."""
    files = {"first.txt": b"first, in the clear\r\n", "secret.txt": sample_text(3000, 34),
             "last.txt": b"last, in the clear\r\n"}
    for name, data in files.items():
        archives.write_tree(folder / name.split(".")[0], {name: data})
    archive = folder / "mixed.zip"
    archive.unlink(missing_ok=True)
    env = archives.TOOL_ENV
    for name, extra in (("first", []), ("secret", ["-P", PASSWORD]), ("last", [])):
        if name == "last" and not last_plain:
            continue
        subprocess.run(["zip", "-q"] + extra + [str(archive), name + ".txt"],
                       cwd=folder / name, env=env, check=True)
    return archive, files


def test_encrypted_entry_in_archive_not_marked_encrypted(wine, out_dir, scratch, tmp_path):
    # No password is asked for; the run ends at the encrypted entry, the one before it stays.
    archive, files = mixed_archive(tmp_path)
    target = scratch / "target"
    program = automatic(wine, archive, target)
    patched(program, program, flags=SfxFile.load(program).flags & ~ENCRYPTED)
    run = outcome.run_sfx(wine, program, out_dir, rules=[typing(PASSWORD)])
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED)
    assert password_dialogs(run) == []
    assert outcome.box_texts(run) == ["No password specified"]
    assert outcome.ABORTED in outcome.set_texts(run)
    assert sorted(p.name for p in target.iterdir()) == ["first.txt"]
    assert (target / "first.txt").read_bytes() == files["first.txt"]


def test_empty_ok_is_ignored(wine, out_dir, scratch, tmp_path, source):
    # OK on an empty field leaves the dialog open: the same dialog then takes the password.
    archive = archives.seven_zip(tmp_path / "own.zip", source, password=PASSWORD)
    target = scratch / "target"
    rule = 'on caption="%s" press "OK" wait 700 set 402 %s press "OK"' % (
        outcome.PASSWORD_CAPTION, driver.quote(PASSWORD))
    run = outcome.run_sfx(wine, automatic(wine, archive, target), out_dir, rules=[rule])
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert not any(e["event"] == "abandoned" for e in run.events)
    [prompt] = password_dialogs(run)
    assert [a["hwnd"] for a in run.actions if a["action"] == "press"] == [prompt.hwnd] * 2
    assert len(list(target.rglob("*.txt"))) == 3


def test_cancel_leaves_the_dialog_waiting(wine, out_dir, scratch, tmp_path, source):
    # Cancel: no run, no message; Unzip is enabled again and the main dialog stays open (here
    # until the time limit ends it).
    archive = archives.seven_zip(tmp_path / "own.zip", source, password=PASSWORD)
    target = scratch / "target"
    program = wine.build_sfx(scratch / "manual.exe", archive, folder=wine.to_windows(target))
    rules = ['on caption="%s" press "&Unzip"' % outcome.dialog_caption(program),
             'on caption="%s" press "Cancel"' % outcome.PASSWORD_CAPTION]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules, timeout=4)
    assert run.timed_out
    assert [a["label"] for a in run.actions] == ["&Unzip", "Cancel"]
    cancelled_at = run.actions[-1]["t"]
    main = [w for w in run.windows if w.caption == outcome.dialog_caption(program)]
    assert main[-1].t > cancelled_at and main[-1].control(1).enabled
    assert outcome.box_texts(run) == []
    assert not target.exists()


@pytest.mark.parametrize("last_plain,prompts", [(False, 2), (True, 1)],
                         ids=["last entry encrypted", "last entry plain"])
def test_second_unzip_asks_again_only_after_an_encrypted_last_entry(
        wine, out_dir, scratch, tmp_path, last_plain, prompts):
    archive, files = mixed_archive(tmp_path, last_plain)
    target = scratch / "target"
    program = wine.build_sfx(scratch / "manual.exe", archive, folder=wine.to_windows(target))
    main = outcome.dialog_caption(program)
    count = len(files) if last_plain else 2
    rules = [
        'on caption="%s" press "&Unzip"' % main,
        typing(PASSWORD, repeat=True),
        # The second run finds every file there: one is kept, the others replaced, so the
        # dialog's state after it differs from the first run's.
        'on text=%s press "&No"' % driver.quote(
            "File %s\\first.txt already exists.  Overwrite file?" % wine.to_windows(target)),
        'on repeat text~="already exists.  Overwrite file?" press "&Yes"',
        'on caption="%s" enabled=1 text="%d file(s) unzipped successfully" press "&Unzip"' %
        (main, count),
        'on caption="%s" enabled=1 text="%d file(s) unzipped successfully" press "&Close"' %
        (main, count - 1),
    ]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules, timeout=30)
    assert outcome.ended_cleanly(run)
    assert len(password_dialogs(run)) == prompts
    assert outcome.box_texts(run)[-1] == "%d file(s) unzipped successfully" % (count - 1)
    for name in ("first.txt", "secret.txt"):
        assert (target / name).read_bytes() == files[name]


def files_containing(wine, secret, since):
    """Files of the prefix and the home folder changed since `since` that hold `secret` (as
    8-bit or UTF-16 text)."""
    needles = (secret.encode(), secret.encode("utf-16-le"))
    found = []
    for top in (wine.prefix, wine.root / "home"):
        for folder, _, names in os.walk(top):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path) or os.path.getmtime(path) < since:
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                if any(n in data for n in needles):
                    found.append(path)
    return found


def texts_shown(run):
    """Every caption and control text the run's windows showed, the password field left out."""
    out = []
    for w in run.windows:
        out.append(w.caption)
        out += [c.text for c in w.controls
                if not (w.caption == outcome.PASSWORD_CAPTION and c.id == 402)]
    return out


@pytest.mark.parametrize("typed", [PASSWORD, "Wr0ng-secret-X9"], ids=["right", "wrong"])
def test_password_is_written_nowhere(wine, out_dir, scratch, tmp_path, source, typed):
    archive = archives.seven_zip(tmp_path / "own.zip", source, password=PASSWORD)
    program = automatic(wine, archive, scratch / "target")
    began = time.time() - 1
    run = outcome.run_sfx(wine, program, out_dir, rules=[typing(typed)])
    assert outcome.ended_with(run, outcome.EXIT_DONE if typed == PASSWORD else
                              outcome.EXIT_RUN_FAILED)
    assert len(password_dialogs(run)) == 1
    assert files_containing(wine, typed, began) == []
    assert not any(typed in text for text in texts_shown(run))


def test_internal_error_report_holds_no_password(wine, out_dir, scratch, tmp_path, source):
    # An about text that fills its field does not fit the About box's buffer with the product
    # statement: About, pressed after a successful run, is an internal error.  Its report file
    # lands in the current folder, the program's own.
    archive = archives.seven_zip(tmp_path / "own.zip", source, password=PASSWORD)
    program = wine.build_sfx(scratch / "own.exe", archive,
                             folder=wine.to_windows(scratch / "target"), about="a" * 515)
    main = outcome.dialog_caption(program)
    began = time.time() - 1
    run = outcome.run_sfx(wine, program, out_dir, rules=[
        'on caption="%s" press "&Unzip"' % main, typing(PASSWORD),
        'on again caption="%s" enabled=1 press "&About"' % main])
    assert run.exit_code == 1 and not run.timed_out
    texts = outcome.box_texts(run)
    assert len(texts) == 3 and texts[1].startswith("Tarvek internal error in file sfxhead line ")
    report = (scratch / "VIRID32.IVU").read_bytes()
    assert report.startswith(texts[1].encode() + b"\r\n")
    assert PASSWORD.encode() not in report
    assert files_containing(wine, PASSWORD, began) == []
    assert not any(PASSWORD in text for text in texts_shown(run))


@pytest.mark.parametrize("length,typed,cut,message", [
    # The longest password a run accepts.
    (99, 99, False, None),
    # One more is refused although it is the right one...
    (100, 100, False, "Incorrect password specified"),
    # ...before the entry's encryption header is read: cut short, it would be a read error.
    (100, 100, True, "Incorrect password specified"),
    # The dialog keeps 254 of 300 characters typed; that is refused like any overlong one,
    # and nothing overflows.
    (254, 300, False, "Incorrect password specified"),
], ids=["99", "100", "100-header-cut", "254-of-300"])
def test_long_passwords(wine, out_dir, scratch, tmp_path, source, length, typed, cut, message):
    password = "".join(chr(ord("A") + i % 26) for i in range(length))
    text = password + "x" * (typed - length)
    archive = archives.seven_zip(tmp_path / "long.zip", source, password=password)
    target = scratch / "target"
    program = automatic(wine, archive, target, no_crc=cut)
    if cut:
        image = SfxFile.load(program)
        first = archives.ZipRecords(image.data, image.first_local_header).local[0]
        image = SfxFile(archives.cut_file(image.data, first.data_offset + 5))
        image.end_record_offset = 0
        image.save(program)
    run = outcome.run_sfx(wine, program, out_dir, rules=[typing(text)])
    assert outcome.ended_with(run, outcome.EXIT_RUN_FAILED if message else outcome.EXIT_DONE)
    [prompt] = password_dialogs(run)
    assert prompt.hwnd == run.actions[0]["hwnd"] and run.actions[0]["text"] == text
    if message is None:
        assert outcome.box_texts(run) == []
        wine.reference_extract(archive, tmp_path / "reference", password=password)
        assert sfx.tree_differences(target, tmp_path / "reference", times=False) == []
    else:
        assert outcome.box_texts(run) == [message]
        assert outcome.ABORTED in outcome.set_texts(run)
