"""Mouse clicks on the test display as a person makes them, through the X server's XTEST
extension: Wine turns them into real button messages (WM_LBUTTONDOWN, WM_NCLBUTTONDOWN) in the
program's queue, which the driver's `press` (a posted command) never produces.

    left, top, width, height = window_geometry(wine, "Caption")
    click(wine, left + width // 2, top + 8)
"""

import ctypes
import re
import subprocess

# Bound on one xwininfo call.
XWININFO_TIMEOUT = 30
# The left mouse button.
LEFT_BUTTON = 1


class XInputError(RuntimeError):
    """The display or the window could not be reached."""


def window_geometry(wine, caption):
    """(left, top, width, height) on the screen of the top-level window with that caption."""
    result = subprocess.run(["xwininfo", "-name", caption], env=wine.environment(),
                            capture_output=True, text=True, timeout=XWININFO_TIMEOUT)
    values = {}
    for key, label in (("left", "Absolute upper-left X"), ("top", "Absolute upper-left Y"),
                       ("width", "Width"), ("height", "Height")):
        match = re.search(r"%s:\s+(-?\d+)" % label, result.stdout)
        if not match:
            raise XInputError("no window captioned %r" % caption)
        values[key] = int(match.group(1))
    return values["left"], values["top"], values["width"], values["height"]


def click(wine, x, y):
    """Moves the pointer to (x, y) on the test display and clicks the left button there."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_ulong]
    display = x11.XOpenDisplay(wine.display.encode())
    if not display:
        raise XInputError("cannot open display %s" % wine.display)
    try:
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        xtst.XTestFakeButtonEvent(display, LEFT_BUTTON, 1, 0)
        xtst.XTestFakeButtonEvent(display, LEFT_BUTTON, 0, 0)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
