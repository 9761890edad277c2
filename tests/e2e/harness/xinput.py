"""Mouse clicks and key strokes on the test display as a person makes them, through the X
server's XTEST extension: Wine turns them into real input messages in the program's queue
(WM_LBUTTONDOWN, WM_NCLBUTTONDOWN, WM_KEYDOWN, WM_SYSKEYDOWN...), which the driver's `press` (a
posted command) never produces.

    left, top, width, height = window_geometry(wine, "Caption")
    click(wine, left + width // 2, top + 8)
    keys(wine, "Alt_L", "F4")   # Alt+F4: Alt held while F4 goes down and up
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


def _libraries():
    """Xlib and its XTEST extension, with the argument types of the calls used here."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
    return x11, xtst


def _send(wine, events):
    """Opens the test display, calls events(x11, xtst, display) and flushes what it queued."""
    x11, xtst = _libraries()
    display = x11.XOpenDisplay(wine.display.encode())
    if not display:
        raise XInputError("cannot open display %s" % wine.display)
    try:
        events(x11, xtst, display)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def click(wine, x, y):
    """Moves the pointer to (x, y) on the test display and clicks the left button there."""
    def events(x11, xtst, display):
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        xtst.XTestFakeButtonEvent(display, LEFT_BUTTON, 1, 0)
        xtst.XTestFakeButtonEvent(display, LEFT_BUTTON, 0, 0)
    _send(wine, events)


def keys(wine, *names):
    """Strikes a chord of keys (X key symbol names such as "Alt_L", "F4", "a") on the window
    that has the keyboard focus: each goes down in the order given, then all go up in the
    reverse order.  One name is a tap of that key."""
    def events(x11, xtst, display):
        codes = []
        for name in names:
            code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
            if not code:
                raise XInputError("no key for %r on display %s" % (name, wine.display))
            codes.append(code)
        for code in codes:
            xtst.XTestFakeKeyEvent(display, code, 1, 0)
        for code in reversed(codes):
            xtst.XTestFakeKeyEvent(display, code, 0, 0)
    _send(wine, events)
