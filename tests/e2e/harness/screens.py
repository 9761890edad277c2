"""Screenshots of the test display: the whole screen, or one window found by its caption."""

import re
import subprocess

# Bound on one capture; it takes about 0.2 s.
CAPTURE_TIMEOUT = 30


class ScreenshotError(RuntimeError):
    """The capture failed (no such window, or the display is gone)."""


def window_id(wine, caption):
    """The X window id of the mapped top-level window with exactly that caption, or None."""
    result = subprocess.run(["xwininfo", "-name", caption], env=wine.environment(),
                            capture_output=True, text=True, timeout=CAPTURE_TIMEOUT)
    match = re.search(r"Window id: (0x[0-9a-fA-F]+)", result.stdout)
    if not match or "Map State: IsViewable" not in result.stdout:
        return None
    return match.group(1)


def png_size(path):
    """(width, height) of a PNG file, from its header."""
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise ScreenshotError("not a PNG: %s" % path)
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def screenshot(wine, path, caption=None):
    """Writes a PNG of the screen, or of the window captioned `caption`, to `path`."""
    target = "root"
    if caption is not None:
        target = window_id(wine, caption)
        if target is None:
            raise ScreenshotError("no window captioned %r" % caption)
    result = subprocess.run(["import", "-window", target, str(path)], env=wine.environment(),
                            capture_output=True, text=True, timeout=CAPTURE_TIMEOUT)
    if result.returncode != 0:
        raise ScreenshotError("import failed: " + result.stderr.strip())
    return path
