#!/usr/bin/python3
"""Draws the self-extractor's icon and writes it as a Windows .ico file.

The picture is a folder closed by a zipper, drawn from a few rounded rectangles laid out on a
48-unit grid and snapped to whole pixels at each size.  The icon group holds nine images:
48, 32 and 16 pixels at 32 bits per pixel (anti-aliased, with an alpha channel), at 8 bits
(a palette of the picture's own colours) and at 4 bits (the standard 16-colour palette).
The 32-bit images are PNG files, which the system's icon loader has read since Windows Vista:
as bitmaps they would take 15 KB of the program's 96, as PNG files they take under 3.  Every
palette image is a bottom-up BITMAPINFOHEADER bitmap of twice its height followed by its 1-bit
AND mask (set where the image is transparent).

Usage: make_icon.py <output.ico>
"""

import struct
import sys
import zlib

SIZES = (48, 32, 16)
DEPTHS = (32, 8, 4)
GRID = 48        # layout units per icon side
SUPERSAMPLE = 4  # samples per pixel side for the anti-aliased images

# The standard 16-colour palette (index order of the 4-bit display palette).
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, SILVER, GREY, YELLOW, WHITE = 0, 3, 7, 8, 11, 15

# Colours of the picture: (true colour, nearest sensible index of the 16-colour palette).
OUTLINE = ((86, 52, 10), BLACK)
BACK = ((214, 148, 38), OLIVE)
FRONT = ((252, 204, 84), YELLOW)
HIGHLIGHT = ((255, 232, 160), WHITE)
TRACK = ((70, 70, 78), BLACK)
TOOTH = ((208, 210, 216), SILVER)
SLIDER = ((236, 238, 244), WHITE)
PULL = ((140, 144, 156), GREY)


def scene(size):
    """The shapes of the picture at `size` pixels, back to front.

    Each shape is (x0, y0, x1, y1, corner radius, colour) in pixels; edges lie on whole pixels.
    """
    def snap(units):
        return round(units * size / GRID)

    line = max(1, round(size / 32))  # outline width in pixels
    shapes = []

    def box(x0, y0, x1, y1, radius, colour, outlined=True):
        x0, y0, x1, y1 = snap(x0), snap(y0), snap(x1), snap(y1)
        r = radius * size / GRID
        if outlined:
            shapes.append((x0, y0, x1, y1, r, OUTLINE))
            x0, y0, x1, y1 = x0 + line, y0 + line, x1 - line, y1 - line
            r = max(0.0, r - line)
        shapes.append((x0, y0, x1, y1, r, colour))

    # Back of the folder with its tab.
    box(2, 4, 21, 13, 3, BACK)
    box(2, 8, 46, 42, 3, BACK)
    # Front of the folder, with a light edge along its top.
    box(2, 13, 46, 46, 3, FRONT)
    shapes.append((snap(2) + line, snap(13) + line, snap(46) - line, snap(13) + 2 * line, 0,
                   HIGHLIGHT))
    # The zipper down the middle of the front: teeth reaching in from alternate sides over a
    # dark track, each tooth two thirds of the track's width.
    left, right = snap(19.5), snap(28.5)
    third = (right - left) / 3
    top, bottom = snap(13) + line, snap(46) - line
    shapes.append((left, top, right, bottom, 0, TRACK))
    tooth = max(1, round(size / 16))
    y, side = top, 0
    while y + tooth <= bottom:
        x0, x1 = (left, right - third) if side == 0 else (left + third, right)
        shapes.append((round(x0), y, round(x1), y + tooth, 0, TOOTH))
        y += tooth
        side ^= 1
    # The slider at the top of the zipper and its pull tab hanging over the teeth (left out at
    # the smallest size, where it would hide them).
    if size > 16:
        box(20.5, 19, 27.5, 30, 3, PULL)
    box(18, 13, 30, 22, 2, SLIDER)
    return shapes


def inside(shape, x, y):
    """True when the point (x, y) lies in the rounded rectangle `shape`."""
    x0, y0, x1, y1, r, _ = shape
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    # Distance from the nearest corner's centre, for points in a corner square.
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def render_true_colour(size):
    """RGBA rows, top first: the shapes painted with anti-aliasing."""
    shapes = scene(size)
    n = SUPERSAMPLE
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            red = green = blue = alpha = 0.0
            for sy in range(n):
                for sx in range(n):
                    x, y = px + (sx + 0.5) / n, py + (sy + 0.5) / n
                    for shape in reversed(shapes):
                        if inside(shape, x, y):
                            colour = shape[5][0]
                            red += colour[0]
                            green += colour[1]
                            blue += colour[2]
                            alpha += 1
                            break
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(red / alpha), round(green / alpha), round(blue / alpha),
                            round(255 * alpha / (n * n))))
        rows.append(row)
    return rows


def render_flat(size):
    """Rows of (true colour, 16-colour index) or None (transparent), top first: each pixel takes
    the frontmost shape under its centre, so edges stay sharp for the palette images."""
    shapes = scene(size)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hit = None
            for shape in reversed(shapes):
                if inside(shape, px + 0.5, py + 0.5):
                    hit = shape[5]
                    break
            row.append(hit)
        rows.append(row)
    return rows


def pack_bits(values, bits):
    """A row of pixel values packed `bits` per pixel, high bits first, padded to 4 bytes."""
    out = bytearray()
    accumulator, filled = 0, 0
    for value in values:
        accumulator = (accumulator << bits) | value
        filled += bits
        if filled == 8:
            out.append(accumulator)
            accumulator, filled = 0, 0
    if filled:
        out.append(accumulator << (8 - filled))
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def bitmap_header(size, depth, image_bytes, palette_entries):
    # BITMAPINFOHEADER: the height counts the colour bitmap and the AND mask.
    return struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, depth, 0, image_bytes, 0, 0,
                       palette_entries, 0)


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png_image(rows):
    """RGBA rows, top first, as a PNG file: 8 bits per channel, no filter, best compression."""
    size = len(rows)
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)  # width, height, RGBA, no interlace
    raw = b''.join(b'\0' + bytes(c for p in row for c in p) for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', header) +
            png_chunk(b'IDAT', zlib.compress(raw, 9)) + png_chunk(b'IEND', b''))


def icon_image(size, depth):
    """One image of the icon group: a PNG file (32 bits), or header, palette, colour bitmap
    and AND mask."""
    if depth == 32:
        return png_image(render_true_colour(size))
    rows = render_flat(size)
    transparent = [[p is None for p in row] for row in rows]
    if depth == 4:
        colours = VGA
        indices = [[0 if p is None else p[1] for p in row] for row in rows]
    else:
        colours = [(0, 0, 0)]
        for row in rows:
            for p in row:
                if p is not None and p[0] not in colours:
                    colours.append(p[0])
        indices = [[0 if p is None else colours.index(p[0]) for p in row] for row in rows]
    entries = 1 << depth
    palette = b''.join(struct.pack('<BBBB', c[2], c[1], c[0], 0) for c in colours)
    palette += b'\0' * (4 * (entries - len(colours)))
    colour = b''.join(pack_bits(row, depth) for row in reversed(indices))
    mask = b''.join(pack_bits([1 if t else 0 for t in row], 1) for row in reversed(transparent))
    header = bitmap_header(size, depth, len(colour) + len(mask), entries)
    return header + palette + colour + mask


def write_icon(path):
    images = [(size, depth, icon_image(size, depth)) for depth in DEPTHS for size in SIZES]
    directory = struct.pack('<HHH', 0, 1, len(images))  # ICONDIR: reserved, type 1 (icon), count
    offset = len(directory) + 16 * len(images)
    entries = b''
    for size, depth, data in images:
        # ICONDIRENTRY: width, height, colour count (0 for 256 and more), reserved, planes,
        # bits per pixel, image bytes, image offset.
        entries += struct.pack('<BBBBHHII', size % 256, size % 256,
                               16 if depth == 4 else 0, 0, 1, depth, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as out:
        out.write(directory + entries + b''.join(data for _, _, data in images))


def main(arguments):
    if len(arguments) != 2:
        sys.stderr.write('usage: make_icon.py <output.ico>\n')
        return 1
    write_icon(arguments[1])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
