"""One Wine environment for a whole test run: a private X display, a throwaway 32-bit prefix
with the settings the self-extractor's tests rely on, and a persistent wineserver.

Everything lives in one temporary folder that stop() removes.  The environment is fixed:
WINEDEBUG=-all, DLL overrides that keep Mono, Gecko and the menu builder out, HOME in the
folder, TZ=UTC unless TARVEK_E2E_TZ names another zone (UTC keeps file-time comparisons free
of daylight-saving shifts), LANG=C.UTF-8 (Wine's ANSI code page is then 1252).
"""

import errno
import os
import select
import shutil
import subprocess
import tempfile
import time
from pathlib import Path, PureWindowsPath

# Registry settings of every prefix (see the module's tests for why each one matters):
# no window manager stalls, Wine's own fonts, serial and printer names that do not reach the
# host's devices, A: removable, an association for .txt, and no crash dialog that would keep a
# crashed program on the screen until the time limit.
PREFIX_SETTINGS = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\Fonts]
"Path"="Z:\\usr\\share\\wine\\fonts"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Wine\Ports]
"COM1"="/dev/null"
"COM2"="/dev/null"
"LPT1"="/dev/null"

[HKEY_LOCAL_MACHINE\Software\Wine\Drives]
"a:"="floppy"

[HKEY_CLASSES_ROOT\.txt]
@="txtfile"
"""

# Bounds on the slow steps; each is several times what it takes on the reference machine.
DISPLAY_START_TIMEOUT = 20
PREFIX_CREATE_TIMEOUT = 180
SERVER_TIMEOUT = 60


# Wine's own 32-bit loader as Debian's wine32 package installs it.
WINE_LOADER_32 = Path("/usr/lib/wine/wine")


class WineError(RuntimeError):
    """The Wine environment could not be set up or a Wine command failed."""


def refusal_of_32bit_programs():
    """Why this machine cannot run 32-bit x86 programs, or None when it can (or when Wine's
    32-bit loader is not where Debian puts it, so that the set-up reports what is missing).
    Some virtual machines boot kernels without 32-bit support: there the kernel refuses Wine's
    loader itself with "Exec format error", and no Windows program of the suite can start."""
    try:
        subprocess.run([str(WINE_LOADER_32), "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    except FileNotFoundError:
        return None
    except OSError as error:
        if error.errno != errno.ENOEXEC:
            raise
        return ("this machine's kernel cannot run 32-bit x86 programs (%s: %s), so Wine "
                "cannot start any Windows program here" % (WINE_LOADER_32, error.strerror))
    return None


class WineEnvironment:
    """A display, a prefix and a running wineserver; create with start(), end with stop()."""

    def __init__(self, keep=False, locale=None):
        self.keep = keep  # leave the folder in place at stop() (for looking at a failure)
        # Variables that give Wine another host locale than C.UTF-8 (LANG, LC_ALL, LOCPATH):
        # Wine takes its ANSI and OEM code pages from it when it makes the prefix.
        self.locale = dict(locale or {})
        self.root = None  # the temporary folder holding everything
        self.prefix = None  # WINEPREFIX
        self.env = None  # the environment every Wine command runs with
        self.display = None  # ":N" of our Xvfb
        self.timings = {}  # seconds taken by the set-up steps, by name
        self._xvfb = None

    # --- life cycle -------------------------------------------------------------------------

    def start(self):
        self.root = Path(tempfile.mkdtemp(prefix="tarvek-e2e-"))
        self.prefix = self.root / "prefix"
        home = self.root / "home"
        home.mkdir()
        self._start_display()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "DISPLAY": self.display,
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "TZ": os.environ.get("TARVEK_E2E_TZ", "UTC"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        self.env.update(self.locale)
        began = time.monotonic()
        try:
            self._create_prefix()
            self.timings["prefix"] = time.monotonic() - began
            self.start_server()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.env is not None and self.prefix is not None and self.prefix.exists():
            self._command(["wineserver", "-k"], check=False)
            self._command(["wineserver", "-w"], check=False)
        if self._xvfb is not None:
            self._xvfb.terminate()
            try:
                self._xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self._xvfb.kill()
                self._xvfb.wait()
            self._xvfb = None
        if self.root is not None and not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def start_server(self):
        """Starts the persistent wineserver (`wineserver -p` detaches by itself)."""
        self._command(["wineserver", "-p"])

    def restart_server(self):
        """Ends every Wine process and the server, then starts the server again: needed after
        a drive letter was added or re-pointed in dosdevices."""
        self._command(["wineserver", "-k"], check=False)
        self._command(["wineserver", "-w"], check=False)
        self.start_server()

    # --- running ----------------------------------------------------------------------------

    def environment(self, extra=None):
        """The environment for a Wine command, with `extra` added or replaced."""
        env = dict(self.env)
        env.update(extra or {})
        return env

    def wine(self, args, extra_env=None, timeout=60, **kwargs):
        """Runs `wine ARGS...` to its end and returns the CompletedProcess (output captured).
        Note that Wine re-quotes arguments: use the UI driver for an exact command line."""
        return subprocess.run(["wine"] + [str(a) for a in args], env=self.environment(extra_env),
                              capture_output=True, timeout=timeout, **kwargs)

    # --- paths ------------------------------------------------------------------------------

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    def to_windows(self, host_path):
        """The Windows name of a host path: under drive_c as C:, elsewhere through Z: (the
        prefix maps Z: to /)."""
        path = Path(os.path.abspath(host_path))
        try:
            inside = path.relative_to(self.drive_c)
            return str(PureWindowsPath("C:\\", *inside.parts))
        except ValueError:
            return "Z:" + str(path).replace("/", "\\")

    def to_host(self, windows_path):
        """The host path of a Windows path "X:\\..." through the prefix's drive links."""
        windows = PureWindowsPath(windows_path)
        if not windows.drive or len(windows.drive) != 2:
            raise ValueError("not an absolute drive path: %r" % windows_path)
        link = self.prefix / "dosdevices" / windows.drive.lower()
        base = Path(os.path.realpath(link))
        return base.joinpath(*windows.parts[1:])

    def define_drive(self, letter, folder, label=None, serial=None):
        """Points drive `letter` at a host folder, with an optional volume label and serial
        (hex).  Takes effect after restart_server()."""
        folder = Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        if label is not None:
            (folder / ".windows-label").write_text(label + "\n")
        if serial is not None:
            (folder / ".windows-serial").write_text("%08x\n" % serial)
        self.undefine_drive(letter)
        (self.prefix / "dosdevices" / (letter.lower() + ":")).symlink_to(folder)

    def undefine_drive(self, letter):
        """Removes drive `letter` (takes effect after restart_server())."""
        link = self.prefix / "dosdevices" / (letter.lower() + ":")
        if link.is_symlink() or link.exists():
            link.unlink()

    # --- set-up steps -----------------------------------------------------------------------

    def _command(self, args, check=True, timeout=SERVER_TIMEOUT):
        # Output goes to a file, not a pipe: a wineserver started on the way inherits the
        # output and would hold a pipe open long after the command has ended.
        with tempfile.TemporaryFile() as output:
            result = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=subprocess.STDOUT, timeout=timeout)
            output.seek(0)
            text = output.read().decode(errors="replace")
        if check and result.returncode != 0:
            raise WineError("%s failed (%d): %s" % (" ".join(args), result.returncode, text))
        return result

    def _start_display(self):
        if shutil.which("Xvfb") is None:
            raise WineError("Xvfb is not installed (scripts/setup installs it)")
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + DISPLAY_START_TIMEOUT
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                break
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            raise WineError("Xvfb did not report a display")
        self.display = ":" + number.strip().decode()
        # Without a display that answers, MessageBoxA returns at once and shows nothing.
        probe = subprocess.run(["xwininfo", "-root", "-display", self.display],
                               capture_output=True, timeout=DISPLAY_START_TIMEOUT)
        if probe.returncode != 0:
            raise WineError("display %s does not answer" % self.display)

    def _create_prefix(self):
        self._command(["wineboot", "-i"], timeout=PREFIX_CREATE_TIMEOUT)
        self._command(["wineserver", "-w"], timeout=PREFIX_CREATE_TIMEOUT)
        settings = self.root / "settings.reg"
        settings.write_text(PREFIX_SETTINGS.replace("\n", "\r\n"))
        self._command(["wine", "regedit", "/S", self.to_windows(settings)])
        self._command(["wineserver", "-k"], check=False)
        self._command(["wineserver", "-w"])
        user_reg = (self.prefix / "user.reg").read_text(errors="replace")
        if '"Managed"="N"' not in user_reg:
            raise WineError("the registry settings did not reach the prefix")
