"""Building finished self-extractors with mksfx, and the reference extraction they are
compared with (7-Zip's `7zz x` or Info-ZIP's `unzip`, run in the session's time zone)."""

import os
import subprocess
from pathlib import Path

# Bounds on one builder run and one reference extraction.
MKSFX_TIMEOUT = 120
EXTRACT_TIMEOUT = 300

# mksfx options that take a text, by keyword argument.
TEXT_OPTIONS = {"folder": "--folder", "command": "--command", "args": "--args",
                "message": "--message", "ask": "--ask", "title": "--title", "about": "--about",
                "info": "--info"}

# mksfx switches, by keyword argument.
SWITCHES = {"title_caption": "--title-caption", "overwrite": "--overwrite", "auto": "--auto",
            "hidden": "--hidden", "install_verb": "--install-verb", "no_crc": "--no-crc",
            "crc_from_sections": "--crc-from-sections", "check_whole_file": "--check-whole-file",
            "allow_any_method": "--allow-any-method", "allow_empty": "--allow-empty",
            "allow_bad_names": "--allow-bad-names"}


class MksfxError(RuntimeError):
    """mksfx refused its input or failed; .result holds the CompletedProcess."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


def mksfx_command(build, output, source, stub=None, extra=(), **options):
    """The mksfx command line for the keyword options of build_sfx."""
    args = [str(build.mksfx), "--stub", str(stub or build.stub)]
    for key, value in options.items():
        if key in TEXT_OPTIONS:
            if value is not None:
                args += [TEXT_OPTIONS[key], value]
        elif key in SWITCHES:
            if value:
                args.append(SWITCHES[key])
        else:
            raise TypeError("unknown mksfx option %r" % key)
    return args + list(extra) + ["-o", str(output), str(source)]


def build_sfx(build, output, source, stub=None, extra=(), **options):
    """Builds a self-extractor from a Zip file or a folder; returns its path.  Options are the
    builder's, spelled as keywords: folder=, command=, args=, message=, ask="yesno"|"okcancel",
    title=, about=, info= (texts; bytes are passed as they are) and title_caption, overwrite,
    auto, hidden, install_verb, no_crc, crc_from_sections, check_whole_file, allow_any_method,
    allow_empty, allow_bad_names (switches)."""
    if not build.mksfx.is_file():
        raise MksfxError("mksfx is not built: %s" % build.mksfx, None)
    result = subprocess.run(mksfx_command(build, output, source, stub, extra, **options),
                            capture_output=True, timeout=MKSFX_TIMEOUT)
    if result.returncode != 0:
        raise MksfxError("mksfx failed (%d): %s" % (result.returncode,
                                                     result.stderr.decode(errors="replace")),
                         result)
    return Path(output)


def reference_extract(zip_path, dest, tz, tool="7zz", password=None, check=True):
    """Extracts `zip_path` into `dest` with a peer tool in time zone `tz`; returns the
    CompletedProcess (raises on failure when `check`)."""
    Path(dest).mkdir(parents=True, exist_ok=True)
    if tool == "7zz":
        args = ["7zz", "x", "-y", "-bd", "-o" + str(dest)]
        if password is not None:
            args.append("-p" + password)
        args.append(str(zip_path))
    elif tool == "unzip":
        args = ["unzip", "-o", "-q"]
        if password is not None:
            args += ["-P", password]
        args += [str(zip_path), "-d", str(dest)]
    else:
        raise ValueError("unknown tool %r" % tool)
    env = dict(os.environ, TZ=tz)
    return subprocess.run(args, env=env, capture_output=True, timeout=EXTRACT_TIMEOUT,
                          check=check)


def tree_differences(actual, expected, times=True, folder_times=False, time_tolerance=0):
    """Differences between two extracted trees, as readable lines (empty when they agree):
    the same relative paths, files with the same bytes and, with `times`, the same
    modification time in whole seconds (within `time_tolerance` seconds).  Folder times are
    compared only with `folder_times`: a peer tool may leave them to the system."""
    actual, expected = Path(actual), Path(expected)

    def listing(root):
        return {p.relative_to(root).as_posix(): p for p in root.rglob("*")}

    a, e = listing(actual), listing(expected)
    out = ["missing: " + k for k in sorted(e.keys() - a.keys())]
    out += ["unexpected: " + k for k in sorted(a.keys() - e.keys())]
    for key in sorted(a.keys() & e.keys()):
        pa, pe = a[key], e[key]
        if pa.is_dir() != pe.is_dir():
            out.append("kind differs: " + key)
            continue
        if pa.is_file() and pa.read_bytes() != pe.read_bytes():
            out.append("bytes differ: %s (%d vs %d bytes)" % (key, pa.stat().st_size,
                                                             pe.stat().st_size))
        if times and (pa.is_file() or folder_times):
            ta, te = int(pa.stat().st_mtime), int(pe.stat().st_mtime)
            if abs(ta - te) > time_tolerance:
                out.append("time differs: %s (%d vs %d, %+d s)" % (key, ta, te, ta - te))
    return out
