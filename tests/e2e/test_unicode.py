"""Names from every language, end to end in the ANSI code page 1252: a self-extractor started
from a path outside that code page, unzipping into such a folder (typed, the user's TMP, the
program's own folder), and entries whose names are marked as UTF-8 (flag bit 11, or a Unicode
Path extra field whose CRC-32 is the entry's raw name), each created under its exact name,
shown in Unicode in the boxes and the status line."""

import shutil
import struct
import subprocess
import zipfile
import zlib

import pytest

from harness import archives, outcome
from harness.build import BuildTree
from harness.session import WineSession
from test_extract_errors import NAME_TOO_LONG
from test_launch import ARCHIVER_KEY, read_record, split_command_line
from test_paths import relative_tree, unzip_guarded

DATE = (2023, 4, 5, 6, 7, 8)

# Names in Polish, German, Cyrillic, Greek, Japanese and an emoji (a surrogate pair in UTF-16),
# none of them all in code page 1252.
NAMES = ["Zażółć gęślą jaźń.txt", "Größe/Übersicht €.txt", "Привет/мир.txt", "Ελληνικά.txt",
         "日本語/テスト.txt", "📦 paczka.txt"]

# The flag bit 11 that marks a name as UTF-8, and the Unicode Path extra field's id.
UTF8_FLAG = 0x800
UNICODE_PATH = 0x7075


def content(name):
    return ("contents of %s\r\n" % name).encode("utf-8") * 40


def tree(names=NAMES):
    return {name: content(name) for name in names}


def expected_tree(names):
    wanted = set(names)
    wanted |= {name.rsplit("/", 1)[0] for name in names if "/" in name}
    return sorted(wanted)


def assert_unzipped(target, names=NAMES):
    assert relative_tree(target) == expected_tree(names)
    for name in names:
        assert (target / name).read_bytes() == content(name), name


def unicode_path_block(raw, name):
    """The Unicode Path extra block of an entry whose header stores `raw`: version 1, the CRC-32
    of `raw`, the UTF-8 name."""
    data = struct.pack("<BI", 1, zlib.crc32(raw)) + name.encode("utf-8")
    return struct.pack("<HH", UNICODE_PATH, len(data)) + data


def unicode_path_zip(output, entries):
    """A Zip file as Info-ZIP writes one on Windows: each name in the OEM code page in its header
    (no flag) and in UTF-8 in a Unicode Path block.  `entries`: (raw name, extra field, data),
    the extra field made with unicode_path_block or empty."""
    with zipfile.ZipFile(output, "w") as z:
        for raw, block, data in entries:
            info = archives.RawNameInfo(raw, DATE)
            info.extra = block
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return output


def entry_flags(archive):
    with zipfile.ZipFile(archive) as z:
        return {i.filename: i.flag_bits for i in z.infolist()}


# --- the program's own path --------------------------------------------------------------------

# Where the program is started from, relative to the test's folder on C:.
PROGRAM_PATHS = ["users/Łukasz/Downloads/setup.exe", "日本語.exe", "Установка.exe",
                 "📦 paczka/instalator.exe"]


@pytest.mark.parametrize("where", PROGRAM_PATHS)
def test_program_starts_from_a_path_outside_the_code_page(wine, out_dir, scratch, tmp_path,
                                                          where):
    # Before, the path was taken in the ANSI code page, with "?" for each missing character,
    # and the program could not open its own file ("header corrupt").
    archive = archives.python_zip(tmp_path / "a.zip", [("plain.txt", b"plain\r\n", DATE,
                                                        zipfile.ZIP_DEFLATED)])
    program = scratch / where
    program.parent.mkdir(parents=True, exist_ok=True)
    target = scratch / "out"
    wine.build_sfx(program, archive, folder=wine.to_windows(target))
    main = outcome.dialog_caption(program)
    rules = ['on caption="%s" press "&Unzip"' % main, 'on again caption="%s" press "&Close"' % main]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_cleanly(run)
    assert outcome.box_texts(run) == ["1 file(s) unzipped successfully"]
    assert (target / "plain.txt").read_bytes() == b"plain\r\n"
    # The caption and the prompt name the file as it is named.
    assert main in outcome.set_texts(run)
    name = program.name
    prompt = [t for t in outcome.set_texts(run) if t.startswith("To unzip all files in ")]
    assert prompt and name in prompt[0]


# --- the unzip folder ----------------------------------------------------------------------------

FOLDERS = ["Zielona Góra/wynik", "Ελληνικά/日本語", "📦/Привет"]


@pytest.mark.parametrize("folder", FOLDERS)
def test_a_typed_folder_outside_the_code_page(wine, out_dir, scratch, tmp_path, folder):
    archive = archives.python_zip(tmp_path / "a.zip", [(n, d, DATE, zipfile.ZIP_DEFLATED)
                                                       for n, d in tree().items()])
    program = wine.build_sfx(scratch / "typed.exe", archive, folder="C:\\kept")
    target = scratch / folder
    main = outcome.dialog_caption(program)
    typed = wine.to_windows(target).replace("\\", "\\\\")
    rules = ['on caption="%s" set 106 "%s" press "&Unzip"' % (main, typed),
             'on again caption="%s" press "&Close"' % main]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_cleanly(run)
    assert outcome.box_texts(run) == ["%d file(s) unzipped successfully" % len(NAMES)]
    assert_unzipped(target)


def test_the_default_folder_from_a_tmp_outside_the_code_page(wine, out_dir, scratch, tmp_path):
    # A user whose profile path has characters outside the ANSI code page: TMP is read as wide
    # text, shown in the folder field, and the files land there.
    archive = archives.python_zip(tmp_path / "a.zip", [(n, d, DATE, zipfile.ZIP_DEFLATED)
                                                       for n, d in tree().items()])
    program = wine.build_sfx(scratch / "temp.exe", archive, auto=True)
    temp = scratch / "users" / "Łukasz" / "AppData" / "Local" / "Temp"
    temp.mkdir(parents=True)
    run = outcome.run_sfx(wine, program, out_dir, env={"TMP": wine.to_windows(temp) + "\\",
                                                       "TEMP": "C:\\other"})
    assert outcome.ended_cleanly(run)
    assert outcome.box_texts(run) == []
    shown = run.shown(outcome.dialog_caption(program))
    assert shown and shown[0].text_of(106) == wine.to_windows(temp)
    assert_unzipped(temp)


def test_the_programs_own_folder_outside_the_code_page(wine, out_dir, scratch, tmp_path):
    # The builder's "." is the program's folder, which the program entered at start-up.
    archive = archives.python_zip(tmp_path / "a.zip", [("plain.txt", b"plain\r\n", DATE,
                                                        zipfile.ZIP_STORED)])
    folder = scratch / "Программы" / "日本"
    folder.mkdir(parents=True)
    program = wine.build_sfx(folder / "here.exe", archive, folder=".", auto=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run)
    assert (folder / "plain.txt").read_bytes() == b"plain\r\n"


# --- entry names ---------------------------------------------------------------------------------

def from_python(folder, names):
    """Python's zipfile marks every name that is not ASCII with flag bit 11."""
    return archives.python_zip(folder / "python.zip", [(n, content(n), DATE, zipfile.ZIP_DEFLATED)
                                                       for n in names])


def from_folder(folder, names):
    """mksfx packs the folder itself, marking the names that are not ASCII with flag bit 11."""
    source = folder / "source"
    archives.write_tree(source, tree(names))
    return source


def from_seven_zip(folder, names):
    return archives.seven_zip(folder / "7z.zip", from_folder(folder, names))


def from_unicode_path(folder, names):
    """Names in the OEM code page 437 where it has the characters, "?" elsewhere, each with its
    Unicode Path block."""
    entries = []
    for name in names:
        raw = name.encode("cp437", errors="replace")
        entries.append((raw, unicode_path_block(raw, name), content(name)))
    return unicode_path_zip(folder / "unicode-path.zip", entries)


# Each source, and whether its names are marked with flag bit 11 (None: a folder, no Zip file).
SOURCES = {"Python zipfile": (from_python, True), "7-Zip": (from_seven_zip, True),
           "Info-ZIP Unicode Path": (from_unicode_path, False), "mksfx folder": (from_folder, None)}


def unzip_auto(wine, out_dir, scratch, source, boxes=(), code=outcome.EXIT_DONE, **options):
    """Builds a program from `source` that unzips into scratch/out at once (with the builder's
    further `options`), runs it, checks that it ended with exit code `code`, showing the texts
    `boxes` in message boxes (none by default); returns the run and the target folder."""
    target = scratch / "out"
    program = wine.build_sfx(scratch / "names.exe", source, folder=wine.to_windows(target),
                             auto=True, **options)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_with(run, code) and outcome.box_texts(run) == list(boxes)
    return run, target


@pytest.mark.parametrize("source", list(SOURCES))
def test_marked_names_are_created_exactly(wine, out_dir, scratch, tmp_path, source):
    make, marked = SOURCES[source]
    archive = make(tmp_path, NAMES)
    if marked is not None:
        flags = [f & UTF8_FLAG != 0 for n, f in entry_flags(archive).items() if not n.isascii()]
        assert flags and all(f == marked for f in flags)
    run, target = unzip_auto(wine, out_dir, scratch, archive)
    assert_unzipped(target)
    # The status line names each file as it is named.
    for name in NAMES:
        assert "Unzipping " + name.rsplit("/", 1)[-1] in outcome.set_texts(run)


def test_a_unicode_path_block_of_another_name_is_not_taken(wine, out_dir, scratch, tmp_path):
    # A tool that did not know the field renamed the entry and kept the block: its CRC-32 is the
    # old name's, so the header's name (OEM bytes, taken in the ANSI code page) is the one.
    raw = "Übersicht.txt".encode("cp1252")
    archive = unicode_path_zip(tmp_path / "stale.zip", [
        (raw, unicode_path_block(b"old.txt", "Привет.txt"), b"renamed\r\n"),
        (b"first.txt", unicode_path_block(b"first.txt", "Ελληνικά.txt"), b"first\r\n"),
    ])
    run, target = unzip_auto(wine, out_dir, scratch, archive)
    assert relative_tree(target) == sorted(["Übersicht.txt", "Ελληνικά.txt"])
    assert (target / "Übersicht.txt").read_bytes() == b"renamed\r\n"


def test_the_overwrite_question_names_the_file_in_unicode(wine, out_dir, scratch, tmp_path):
    # The existing file is found by its Unicode name, and the question shows that name.
    name = "Привет/日本語 📦.txt"
    archive = from_python(tmp_path, [name])
    target = scratch / "out"
    (target / "Привет").mkdir(parents=True)
    (target / name).write_bytes(b"old\r\n")
    program = wine.build_sfx(scratch / "ask.exe", archive, folder=wine.to_windows(target),
                             auto=True)
    question = "File %s already exists.  Overwrite file?" % wine.to_windows(target / name)
    run = outcome.run_sfx(wine, program, out_dir,
                          rules=['on text~="already exists.  Overwrite file?" press "&Yes"'])
    assert outcome.ended_cleanly(run)
    assert question in outcome.box_texts(run)
    assert (target / name).read_bytes() == content(name)


# --- the builder's texts -------------------------------------------------------------------------

# id -> (message, title, about text, default folder under the test's folder) as given to mksfx,
# and the same as the program must show them.  UTF-8 texts are marked so by mksfx; bytes that are
# no UTF-8 are a text in the ANSI code page, shown as before.
TEXTS = {
    "UTF-8": (("Добро пожаловать в установку", "Установка программы",
               "О программе: Ελληνικά, 日本語 📦", "Программы/日本"), None),
    "ANSI": ((b"Bienvenue \xe0 l'installation", b"Installation", b"\xc0 propos: caf\xe9",
              b"R\xe9sum\xe9"), "cp1252"),
}


@pytest.mark.parametrize("case", list(TEXTS))
def test_the_builders_texts_are_shown_as_written(wine, out_dir, scratch, tmp_path, case):
    given, ansi = TEXTS[case]
    message, title, about, folder = (t.decode(ansi) if ansi else t for t in given)
    target = scratch / folder
    # The folder's own part as given, after the test's folder (ASCII).
    folder_given = (wine.to_windows(scratch) + "\\").encode() + \
        (given[3] if ansi else given[3].replace("/", "\\").encode())
    archive = archives.python_zip(tmp_path / "a.zip", [("plain.txt", b"plain\r\n", DATE,
                                                        zipfile.ZIP_STORED)])
    program = wine.build_sfx(scratch / "texts.exe", archive, message=given[0], title=given[1],
                             about=given[2], title_caption=True, folder=folder_given)
    rules = ['on caption="%s" text="%s" press "OK"' % (title, message),
             'on caption="%s" has=112 press "&About"' % title,
             'on again caption="%s" has=112 press "&Unzip"' % title,
             'on again caption="%s" has=112 press "&Close"' % title]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_cleanly(run)
    boxes = outcome.box_texts(run)
    assert len(boxes) == 2 and boxes[0].startswith(about + "\n\n")
    assert boxes[1] == "1 file(s) unzipped successfully"
    assert [b.text for b in run.message_boxes() if b.caption == title] == [message]
    assert title in outcome.set_texts(run)
    assert (target / "plain.txt").read_bytes() == b"plain\r\n"


# --- look-alikes and names that are no UTF-8 ---------------------------------------------------------

# Names marked as UTF-8 whose characters only look like dots, slashes, backslashes and colons:
# to the wide calls each is a character of its own, so each is one file inside the target, under
# exactly this name.  (Converted to the ANSI code page with best fit, they would be "..", "/",
# "\\" and ":", and climb out.)
LOOK_ALIKES = [
    "\uff0e\uff0e\uff0fescape-fullwidth.txt",      # full-width full stops and solidus
    "\uff0e\uff0e\uff3cescape-fullwidth-back.txt",  # a full-width reverse solidus
    "\u2024\u2024\u2215escape-leaders.txt",         # one-dot leaders, a division slash
    "\u2024\u2024\u29f5escape-operator.txt",        # a reverse solidus operator
    "\ufe52\ufe52\u2044escape-small.txt",           # small full stops, a fraction slash
    "C\uff1aescape-colon.txt",                      # a full-width colon
    "\uff23\uff2f\uff2e.txt",                       # CON in full-width letters
]

# Names marked as UTF-8 that are no UTF-8: each is refused, like a name that would leave the
# target, and the entries around them are unzipped.
NOT_UTF8 = [
    b"caf\xe9.txt",                 # a byte of code page 1252
    b"\xc0\xae\xc0\xae/overlong.txt",  # overlong dots: ".." in disguise
    b"\xed\xa0\x80surrogate.txt",   # an encoded surrogate
    b"\xf4\x90\x80\x80past.txt",    # past U+10FFFF
    b"cut\xe2\x82",                 # a sequence cut short
    b"\xc0\xaf",                    # an overlong "/"
    # Stray leads of four-byte sequences, after as many letters as make a path's worth of
    # characters when each is weighed as two: taken whole and refused, not cut.
    b"a" * 200 + b"\xf0" * 40,
]


class FlaggedRawNameInfo(archives.RawNameInfo):
    """An entry whose name is written as the given bytes, marked as UTF-8 whatever they are."""

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits | UTF8_FLAG


def flagged_zip(output, names):
    """A Zip file whose entries all carry flag bit 11, each name's bytes as given (str in UTF-8),
    each file holding its own name."""
    with zipfile.ZipFile(output, "w") as z:
        for name in names:
            raw = name if isinstance(name, bytes) else name.encode("utf-8")
            info = FlaggedRawNameInfo(raw, DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, b"entry " + raw + b"\r\n")
    return output


def test_look_alikes_stay_inside_and_names_that_are_no_utf8_are_refused(wine, out_dir, scratch,
                                                                       tmp_path):
    names = ([n for pair in zip(NOT_UTF8, LOOK_ALIKES) for n in pair]
             + NOT_UTF8[len(LOOK_ALIKES):] + LOOK_ALIKES[len(NOT_UTF8):])
    archive = flagged_zip(tmp_path / "look-alikes.zip", names + ["kept.txt"])
    run, target, appeared = unzip_guarded(wine, out_dir, scratch, archive)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert appeared == set()
    assert "%d file(s) unzipped successfully" % (len(LOOK_ALIKES) + 1) in outcome.set_texts(run)
    assert relative_tree(target) == sorted(LOOK_ALIKES + ["kept.txt"])
    for name in LOOK_ALIKES:
        assert (target / name).read_bytes() == b"entry " + name.encode("utf-8") + b"\r\n"


# --- a double-byte ANSI code page ----------------------------------------------------------------

@pytest.fixture(scope="module")
def wine_932(tmp_path_factory):
    """A Wine environment of its own whose ANSI code page is 932 (Japanese): Wine needs a host
    locale for it, made here into a folder of the test's own."""
    locales = tmp_path_factory.mktemp("locales")
    subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", str(locales / "ja_JP.UTF-8")],
                   check=True, capture_output=True, timeout=120)
    session = WineSession(BuildTree(), locale={"LANG": "ja_JP.UTF-8", "LC_ALL": "ja_JP.UTF-8",
                                               "LOCPATH": str(locales)})
    session.start()
    yield session
    session.stop()


# Unmarked names in code page 932 (their bytes in the header) and the names they are: "表" and
# "ソ" end in the byte of "\\" (0x5C), which is no separator inside them; full-width dots and a
# full-width solidus are characters of their own, as the code page's bytes convert exactly.
NAMES_932 = ["表示/ソフト.txt", "日本語.txt", "．．／外.txt"]
# A name marked as UTF-8 whose letters code page 932 does not have.
NAME_OUTSIDE_932 = "Zażółć/Привет.txt"


def test_a_run_in_code_page_932(wine_932, out_dir, tmp_path):
    wine = wine_932
    scratch = wine.drive_c / "日本語" / "フォルダ"
    scratch.mkdir(parents=True)
    entries = [(n.encode("cp932"), content(n)) for n in NAMES_932]
    with zipfile.ZipFile(tmp_path / "932.zip", "w") as z:
        for raw, data in entries:
            z.writestr(archives.RawNameInfo(raw, DATE), data)
        z.writestr(zipfile.ZipInfo(NAME_OUTSIDE_932, DATE), content(NAME_OUTSIDE_932))
    target = scratch / "展開"
    program = wine.build_sfx(scratch / "セットアップ.exe", tmp_path / "932.zip",
                             folder=wine.to_windows(target), auto=True)
    run = outcome.run_sfx(wine, program, out_dir)
    assert outcome.ended_cleanly(run) and outcome.box_texts(run) == []
    assert outcome.dialog_caption(program) in outcome.set_texts(run)
    assert_unzipped(target, NAMES_932 + [NAME_OUTSIDE_932])


# --- programs started afterwards -------------------------------------------------------------------

def test_the_command_afterwards_with_names_outside_the_code_page(wine, out_dir, scratch,
                                                                  tmp_path):
    # The command, its arguments, the "-args=" text and the unzip folder it starts in are
    # passed on as they are named (fx_record writes them down in UTF-8).
    source = tmp_path / "payload"
    source.mkdir()
    shutil.copy(wine.build.fixture("fx_record"), source / "установка.exe")
    target = scratch / "Папка 日本"
    program = wine.build_sfx(scratch / "run.exe", source, command="установка.exe",
                             args="--имя=Łódź", folder=wine.to_windows(target), auto=True)
    run = wine.drive(program, '-args="ещё 📦"', out_dir=out_dir, timeout=20)
    assert run.exit_code == 0 and not run.timed_out and run.message_boxes() == []
    command_line, folder = read_record(target / "установка.record")
    started, given = split_command_line(command_line)
    assert started.endswith("установка.exe")
    assert given == "--имя=Łódź ещё 📦"
    assert folder == wine.to_windows(target)


def test_run_tarvek_from_a_path_outside_the_code_page(wine, out_dir, scratch, tmp_path):
    # The registered archiver and the program's own path are both outside the code page.
    archiver = scratch / "Архиватор" / "tarvek.exe"
    archiver.parent.mkdir()
    shutil.copy(wine.build.fixture("fx_record"), archiver)
    archive = archives.python_zip(tmp_path / "a.zip", [("plain.txt", b"plain\r\n", DATE,
                                                        zipfile.ZIP_STORED)])
    (scratch / "Łukasz").mkdir()
    program = wine.build_sfx(scratch / "Łukasz" / "run 日本.exe", archive)
    registered = '"%s" "%%1"' % wine.to_windows(archiver)
    result = wine.wine(["reg", "add", ARCHIVER_KEY, "/ve", "/d", registered, "/f"])
    assert result.returncode == 0, result.stderr
    try:
        rules = ['on caption="%s" press "Run &Tarvek"' % outcome.dialog_caption(program)]
        run = wine.drive(program, out_dir=out_dir, timeout=20, rules=rules)
    finally:
        wine.wine(["reg", "delete", "HKCR\\tarvek", "/f"])
    # Started, the archiver takes over: the dialog ends without unzipping.
    assert outcome.ended_with(run, outcome.EXIT_CANCELLED) and run.message_boxes() == []
    command_line, _ = read_record(archiver.with_suffix(".record"))
    assert command_line == '"%s" "%s"' % (wine.to_windows(archiver), wine.to_windows(program))


def test_a_folder_chosen_with_browse_outside_the_code_page(wine, out_dir, scratch, tmp_path):
    archive = archives.python_zip(tmp_path / "a.zip", [(n, d, DATE, zipfile.ZIP_DEFLATED)
                                                       for n, d in tree().items()])
    program = wine.build_sfx(scratch / "browse.exe", archive, folder="C:\\kept")
    target = scratch / "Wybór" / "日本語 📦"
    target.mkdir(parents=True)
    main = outcome.dialog_caption(program)
    chosen = wine.to_windows(target).replace("\\", "\\\\")
    # Shown, the browser may still apply its own first selection, and it opens the levels of its
    # tree down to the folder through messages of its own: the folder is selected twice, half a
    # second apart, and OK waits as long again.
    select = 'select "%s" wait 500' % chosen
    rules = ['on caption="%s" press "&Browse..."' % main,
             'on text="Unzip to Folder:" %s %s press "OK"' % (select, select),
             'on again caption="%s" press "&Unzip"' % main,
             'on again caption="%s" press "&Close"' % main]
    run = outcome.run_sfx(wine, program, out_dir, rules=rules)
    assert outcome.ended_cleanly(run)
    assert [a for a in run.actions if a["action"] == "select"][0]["ok"]
    assert outcome.box_texts(run) == ["%d file(s) unzipped successfully" % len(NAMES)]
    assert run.shown(main)[-1].text_of(106) == wine.to_windows(target)
    assert_unzipped(target)


def test_a_unicode_path_name_longer_than_a_name_may_be_ends_the_run(wine, out_dir, scratch,
                                                                     tmp_path):
    # The block's name is counted in characters as the platform counts them: one of 261
    # Cyrillic letters ends the run as a name of 261 bytes in the header does, and is never cut
    # to fit.  (The builder refuses such a name itself; it is told to pack it.)
    archive = unicode_path_zip(tmp_path / "long.zip", [
        (b"first.txt", b"", b"first\r\n"),
        (b"long.txt", unicode_path_block(b"long.txt", "ж" * 261), b"long\r\n"),
    ])
    run, target = unzip_auto(wine, out_dir, scratch, archive, boxes=[NAME_TOO_LONG],
                             code=outcome.EXIT_RUN_FAILED, allow_bad_names=True)
    assert relative_tree(target) == ["first.txt"]
