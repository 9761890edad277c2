"""Screenshots of the test display: the whole screen, or one window found by its caption."""

import re
import struct
import subprocess
import zlib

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


def png_pixels(path):
    """The (r, g, b) pixels of an 8-bit, non-interlaced RGB, RGBA or palette PNG (the kinds
    that `import` writes), row by row."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ScreenshotError("not a PNG: %s" % path)
    pos, packed, palette = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            packed += body
        pos += 12 + length
    step = {2: 3, 3: 1, 6: 4}.get(colour)
    if depth != 8 or interlace or step is None:
        raise ScreenshotError("unsupported PNG kind in %s" % path)
    raw, stride = zlib.decompress(packed), width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):  # undo the row filter (PNG filter types 1 to 4)
            a = line[i - step] if i >= step else 0
            b, c = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                near = min((abs(p - a), 0, a), (abs(p - b), 1, b), (abs(p - c), 2, c))[2]
                line[i] = (line[i] + near) & 255
        if colour == 3:
            rows.append([palette[v] for v in line])
        else:
            rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        previous = line
    return rows


# Least number of pixels of an icon's colour that make it count as shown.
ICON_PIXELS = 100


def message_box_icon(path):
    """Which icon a screenshot of one message box shows, by its colours: "error" (the red
    circle), "warning" (the orange triangle) or None (neither)."""
    red = orange = 0
    for row in png_pixels(path):
        for r, g, b in row:
            if r > 180 and b < 90:
                red += g < 90
                orange += 90 <= g <= 200
    if max(red, orange) < ICON_PIXELS:
        return None
    return "error" if red > orange else "warning"
