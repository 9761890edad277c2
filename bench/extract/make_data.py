"""The extraction benchmark's data, made deterministically from files of a Debian machine and
cached: two trees, the Zip file of each (Info-ZIP `zip -6`, zlib's default level, entries in a
fixed order) and, for the small-file tree, the pack that the floor program reads.

  large  a few dozen large files: concatenated manual pages and C headers (text) and large
         programs and libraries of /usr/lib and /usr/bin (binaries); the Zip file is about
         100 MB
  small  thousands of small files (at most 64 KiB each) in their own folder trees: manual
         pages, package documentation, small libraries, programs and other binary files;
         about 100 MB of data

Manual pages and documents that the machine keeps gzip-compressed are taken uncompressed.
Every file and folder gets the same modification time, and `zip` runs in UTC, so the same
machine always yields the same bytes.  A data set is rebuilt only when its stamp file is missing
or records another RECIPE_VERSION.
"""

import gzip
import json
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

# Bump whenever the recipe below changes, so that cached data of the old recipe is rebuilt.
RECIPE_VERSION = 3

# Every file and folder of both trees is stamped with this time (UTC): 2024-03-05 10:20:30.
TREE_TIME = 1709634030

# The large-file set: LARGE_TEXT_PARTS text files of manual pages and as many of C headers, each
# of LARGE_TEXT_PART_SIZE bytes, then binaries of these sizes up to the budget.
LARGE_TEXT_PARTS = 8
LARGE_TEXT_PART_SIZE = 6 << 20
LARGE_BINARY_MIN, LARGE_BINARY_MAX = 3 << 20, 24 << 20
LARGE_BINARY_BUDGET = 200 << 20

# The small-file set: how many files of each kind, each at most SMALL_MAX bytes.
SMALL_MAX = 64 << 10
SMALL_COUNTS = {"man": 4000, "doc": 2000, "elf": 2500, "data": 1500}
SMALL_RUN = 8  # files taken from one place of a pool at a time

# A name component that every file system and both platforms take as it is: no device names,
# no trailing dot, nothing that needs quoting.
SAFE_COMPONENT = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9._+-]{0,79}$")
DEVICE_STEMS = {"con", "prn", "aux", "nul", "conin$", "conout$"} | \
    {"com%d" % i for i in range(1, 10)} | {"lpt%d" % i for i in range(1, 10)}
MAX_RELATIVE_PATH = 150

MAN_SECTIONS = ["man%d" % i for i in range(1, 9)]


class DataError(RuntimeError):
    """The data could not be made (a tool failed, or the machine has too few source files)."""


def source_files(root):
    """Regular files under `root` (symbolic links left out), in sorted path order."""
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not os.path.islink(path) and os.path.isfile(path):
                yield Path(path)


def read_plain(path):
    """The file's bytes, uncompressed when it is stored gzip-compressed."""
    data = path.read_bytes()
    if path.suffix == ".gz":
        try:
            return gzip.decompress(data)
        except (OSError, EOFError):
            return None
    return data


def plain_name(path):
    return path.name[:-3] if path.suffix == ".gz" else path.name


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def safe_relative(parts):
    """The relative path made of `parts` when every part is safe and it is short enough."""
    for part in parts:
        if not SAFE_COMPONENT.match(part) or part.endswith(".") or \
                part.split(".")[0].lower() in DEVICE_STEMS:
            return None
    relative = "/".join(parts)
    return relative if len(relative) <= MAX_RELATIVE_PATH else None


class TreeWriter:
    """Writes files under a tree's root, refusing a path that clashes, regardless of case, with
    one already written (Windows would take both for the same file or folder): a file where a
    file or folder is, a folder where a file is, or a folder spelt in another case."""

    def __init__(self, root):
        self.root = root
        self.files = set()  # lower-cased relative paths of the files written
        self.folders = {}  # lower-cased relative path of each folder -> its spelling

    def add(self, relative, data):
        key = relative.lower()
        parts = relative.split("/")
        folders = {"/".join(parts[:i]).lower(): "/".join(parts[:i]) for i in range(1, len(parts))}
        if key in self.files or key in self.folders or folders.keys() & self.files or \
                any(self.folders.get(k, v) != v for k, v in folders.items()):
            return False
        target = self.root / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        self.files.add(key)
        self.folders.update(folders)
        return True


def man_pages():
    """English manual pages of sections 1 to 8 (gzip-compressed files), in sorted order."""
    out = []
    for section in MAN_SECTIONS:
        out += [p for p in source_files(Path("/usr/share/man") / section) if p.suffix == ".gz"]
    return out


def header_files():
    """The C headers of /usr/include, in sorted order."""
    return [p for p in source_files("/usr/include") if p.suffix == ".h"]


def build_large(root):
    writer = TreeWriter(root)
    for label, sources in (("manual", man_pages()), ("headers", header_files())):
        pieces = iter(sources)
        for part in range(1, LARGE_TEXT_PARTS + 1):
            text = bytearray()
            while len(text) < LARGE_TEXT_PART_SIZE:
                piece = next(pieces, None)
                if piece is None:
                    raise DataError("too few %s files for the large text parts" % label)
                text += read_plain(piece) or b""
            writer.add("text/%s-%02d.txt" % (label, part), bytes(text[:LARGE_TEXT_PART_SIZE]))
    candidates = [p for root_dir in ("/usr/lib", "/usr/bin") for p in source_files(root_dir)
                  if LARGE_BINARY_MIN <= p.stat().st_size <= LARGE_BINARY_MAX and is_elf(p)]
    total, names = 0, set()
    # Every second candidate, then the others, until the budget is spent: the choice covers
    # both folders instead of the first few libraries of one package.  A second file of the
    # same name (the same library in two places) is left out.
    for path in candidates[0::2] + candidates[1::2]:
        if total >= LARGE_BINARY_BUDGET:
            break
        name = re.sub(r"[^A-Za-z0-9._+-]", "_", path.name)
        if name in names:
            continue
        names.add(name)
        writer.add("binary/%02d-%s" % (len(names), name), path.read_bytes())
        total += path.stat().st_size
    if total < LARGE_BINARY_BUDGET:
        raise DataError("too few large binaries in /usr/lib and /usr/bin")


def small_candidates():
    """The pools of the small-file set, each a list of (relative path, source path)."""
    pools = {"man": [], "doc": [], "elf": [], "data": []}
    for page in man_pages():
        pools["man"].append((("man", page.parent.name, plain_name(page)), page))
    for path in source_files("/usr/share/doc"):
        pools["doc"].append((("doc",) + path.relative_to("/usr/share/doc").parent.parts +
                             (plain_name(path),), path))
    for base, label in (("/usr/lib", "lib"), ("/usr/bin", "bin")):
        for path in source_files(base):
            if path.suffix == ".gz" or path.stat().st_size > SMALL_MAX:
                continue
            kind = "elf" if is_elf(path) else "data"
            if kind == "data" and b"\0" not in path.read_bytes()[:4096]:
                continue  # binary files only: the text comes from the manuals and documents
            pools[kind].append(((label,) + path.relative_to(base).parts, path))
    return pools


def build_small(root):
    writer = TreeWriter(root)
    for kind, items in small_candidates().items():
        usable = [(parts, path) for parts, path in items if safe_relative(parts)]
        wanted = SMALL_COUNTS[kind]
        runs = wanted // SMALL_RUN
        written = 0
        # Runs of neighbouring candidates (mostly files of one folder, as an installed package
        # has them) chosen at even steps through the sorted pool; a candidate that cannot be
        # used is passed over.
        for run in range(runs):
            start = run * len(usable) // runs
            taken = 0
            for parts, path in usable[start:start + 2 * SMALL_RUN]:
                if taken == SMALL_RUN:
                    break
                data = read_plain(path)
                if data is not None and len(data) <= SMALL_MAX and \
                        writer.add(safe_relative(parts), data):
                    taken += 1
            written += taken
        if written < wanted * 9 // 10:
            raise DataError("too few usable %s files for the small-file set (%d)" % (kind, written))


def tree_entries(root):
    """The tree's folders and files as Zip names ("dir/" for folders), each folder before what
    it holds, in sorted order."""
    entries = []
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        relative = Path(folder).relative_to(root)
        if relative.parts:
            entries.append(relative.as_posix() + "/")
        entries += [(relative / name).as_posix() for name in sorted(files)]
    return entries


def stamp_tree(root):
    for folder, _, files in os.walk(root):
        for name in files:
            os.utime(os.path.join(folder, name), (TREE_TIME, TREE_TIME))
        os.utime(folder, (TREE_TIME, TREE_TIME))


def make_zip(root, entries, zip_path):
    if zip_path.exists():
        zip_path.unlink()
    listing = "".join(e.rstrip("/") + "\n" for e in entries)
    result = subprocess.run(["zip", "-6", "-q", str(zip_path), "-@"], cwd=root,
                            input=listing.encode(), env=dict(os.environ, TZ="UTC"),
                            capture_output=True)
    if result.returncode != 0:
        raise DataError("zip failed: " + result.stderr.decode(errors="replace"))


def dos_time(seconds):
    """The MS-DOS (time, date) of a Unix time, in UTC as the Zip file holds it."""
    t = time.gmtime(seconds)
    return (t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2,
            (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday)


def make_pack(root, entries, pack_path):
    """The floor program's input: the tree's folders and files in Zip order (see floor.cpp)."""
    with open(pack_path, "wb") as pack:
        for entry in entries:
            name = entry.rstrip("/").replace("/", "\\").encode()
            if entry.endswith("/"):
                pack.write(b"D" + len(name).to_bytes(2, "little") + name)
                continue
            path = root / entry
            data = path.read_bytes()
            time_field, date_field = dos_time(int(path.stat().st_mtime))
            pack.write(b"F" + len(name).to_bytes(2, "little") + name +
                       time_field.to_bytes(2, "little") + date_field.to_bytes(2, "little") +
                       len(data).to_bytes(4, "little") + data)
        pack.write(b"E")


class DataSet:
    """One cached data set: its tree, Zip file, pack (small set only) and summary."""

    def __init__(self, cache, name):
        self.name = name
        self.folder = Path(cache).resolve() / name
        self.tree = self.folder / "tree"
        self.zip = self.folder / (name + ".zip")
        self.pack = self.folder / (name + ".pack")
        self.stamp = self.folder / "stamp.json"

    @property
    def summary(self):
        """files, folders, data bytes and zip bytes, as recorded when the set was made."""
        return json.loads(self.stamp.read_text())

    def is_current(self):
        try:
            return self.summary["recipe"] == RECIPE_VERSION and self.zip.is_file() and \
                (self.name != "small" or self.pack.is_file())
        except (OSError, ValueError, KeyError):
            return False

    def make(self, log=print):
        if self.is_current():
            return
        log("making the %s data set in %s ..." % (self.name, self.folder))
        shutil.rmtree(self.folder, ignore_errors=True)
        self.tree.mkdir(parents=True)
        (build_large if self.name == "large" else build_small)(self.tree)
        stamp_tree(self.tree)
        entries = tree_entries(self.tree)
        make_zip(self.tree, entries, self.zip)
        if self.name == "small":
            make_pack(self.tree, entries, self.pack)
        files = [e for e in entries if not e.endswith("/")]
        summary = {"recipe": RECIPE_VERSION, "files": len(files),
                   "folders": len(entries) - len(files),
                   "data_bytes": sum((self.tree / f).stat().st_size for f in files),
                   "zip_bytes": self.zip.stat().st_size}
        self.stamp.write_text(json.dumps(summary))


def data_sets(cache, names=("large", "small"), log=print):
    """The named data sets under `cache`, by name, each made when missing or out of date."""
    sets = {name: DataSet(cache, name) for name in names}
    for data_set in sets.values():
        data_set.make(log)
    return sets
