"""Small raster toolkit for the game's pictures: indexed images, XPM read/write, PNG output.

Pure Python 3 (no third-party modules), so it runs wherever the build runs.
An image is a grid of palette indices 0..15, or None where it is transparent.
"""
import math
import os
import struct
import zlib

# The game's first palette, normal and intensified, and the second palette, normal and
# intensified. Pictures are stored with the colours of PAL1; the game swaps palettes at run time.
PAL1 = [(0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128),
        (128, 64, 0), (128, 128, 128), (64, 64, 64), (0, 0, 255), (0, 255, 0), (0, 255, 255),
        (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255)]
PAL1I = [(0, 0, 0), (0, 0, 255), (0, 255, 0), (0, 255, 255), (255, 0, 0), (255, 0, 255),
         (255, 128, 0), (196, 196, 196), (128, 128, 128), (128, 128, 255), (128, 255, 128),
         (128, 255, 255), (255, 128, 128), (255, 128, 255), (255, 255, 128), (255, 255, 255)]
PAL2 = [(0, 0, 0), (0, 128, 0), (128, 0, 0), (128, 64, 0), (0, 0, 128), (0, 128, 128),
        (128, 0, 128), (128, 128, 128), (64, 64, 64), (0, 255, 0), (255, 0, 0), (255, 255, 0),
        (0, 0, 255), (0, 255, 255), (255, 0, 255), (255, 255, 255)]
PAL2I = [(0, 0, 0), (0, 255, 0), (255, 0, 0), (255, 128, 0), (0, 0, 255), (0, 255, 255),
         (255, 0, 255), (196, 196, 196), (128, 128, 128), (128, 255, 128), (255, 128, 128),
         (255, 255, 128), (128, 128, 255), (128, 255, 255), (255, 128, 255), (255, 255, 255)]
PALETTES = {"pal1": PAL1, "pal1i": PAL1I, "pal2": PAL2, "pal2i": PAL2I}

# Named palette indices, for readable drawing code.
BLACK, NAVY, DGREEN, TEAL, DRED, PURPLE, BROWN, GREY = range(8)
DGREY, BLUE, GREEN, CYAN, RED, MAGENTA, YELLOW, WHITE = range(8, 16)

# XPM pixel characters: the palette index in hex, '.' for transparent. A person editing an
# XPM by hand therefore reads the palette index straight off the character.
IDX_CHARS = "0123456789abcdef"
NONE_CHAR = "."


def hexrgb(rgb):
    return "#%02X%02X%02X" % rgb


class Img:
    def __init__(self, w, h, fill=None):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def copy(self):
        o = Img(self.w, self.h)
        o.px = [row[:] for row in self.px]
        return o

    def get(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            return self.px[y][x]
        return None

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def setif(self, x, y, c):
        """Sets a pixel only where the image is already opaque."""
        if self.get(x, y) is not None:
            self.set(x, y, c)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def ellipse(self, cx, cy, rx, ry, c, only_opaque=False):
        """Fills the ellipse tested at pixel centres; cx, cy may be fractional."""
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                dx = (x + 0.5 - cx) / rx
                dy = (y + 0.5 - cy) / ry
                if dx * dx + dy * dy <= 1.0:
                    if only_opaque:
                        self.setif(x, y, c)
                    else:
                        self.set(x, y, c)

    def poly(self, pts, c, only_opaque=False):
        """Fills a polygon (even-odd rule) tested at pixel centres."""
        ys = [p[1] for p in pts]
        for y in range(int(min(ys)) - 1, int(max(ys)) + 2):
            yc = y + 0.5
            xs = []
            n = len(pts)
            for i in range(n):
                (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
                if (y0 <= yc < y1) or (y1 <= yc < y0):
                    xs.append(x0 + (yc - y0) * (x1 - x0) / (y1 - y0))
            xs.sort()
            for i in range(0, len(xs) - 1, 2):
                for x in range(int(math.floor(xs[i])) - 1, int(math.ceil(xs[i + 1])) + 1):
                    if xs[i] <= x + 0.5 < xs[i + 1]:
                        if only_opaque:
                            self.setif(x, y, c)
                        else:
                            self.set(x, y, c)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx = 1 if x0 < x1 else -1
        sy = 1 if y0 < y1 else -1
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def blit(self, other, dx, dy):
        for y in range(other.h):
            for x in range(other.w):
                c = other.px[y][x]
                if c is not None:
                    self.set(x + dx, y + dy, c)

    def outline(self, c, diagonal=False):
        """Adds colour c on every transparent pixel that touches an opaque one."""
        add = []
        nb = [(1, 0), (-1, 0), (0, 1), (0, -1)]
        if diagonal:
            nb += [(1, 1), (1, -1), (-1, 1), (-1, -1)]
        for y in range(self.h):
            for x in range(self.w):
                if self.px[y][x] is None:
                    if any(self.get(x + a, y + b) is not None for a, b in nb):
                        add.append((x, y))
        for x, y in add:
            self.px[y][x] = c
        return self

    def recolor(self, mapping):
        for row in self.px:
            for i, c in enumerate(row):
                if c in mapping:
                    row[i] = mapping[c]
        return self

    def mirror_h(self):
        o = Img(self.w, self.h)
        o.px = [row[::-1] for row in self.px]
        return o

    def mirror_v(self):
        o = Img(self.w, self.h)
        o.px = [row[:] for row in self.px[::-1]]
        return o

    def rot_cw(self):
        o = Img(self.h, self.w)
        for y in range(self.h):
            for x in range(self.w):
                o.px[x][self.h - 1 - y] = self.px[y][x]
        return o

    def rot_ccw(self):
        o = Img(self.h, self.w)
        for y in range(self.h):
            for x in range(self.w):
                o.px[self.w - 1 - x][y] = self.px[y][x]
        return o

    def crop(self, x0, y0, w, h):
        o = Img(w, h)
        for y in range(h):
            for x in range(w):
                o.px[y][x] = self.get(x0 + x, y0 + y)
        return o

    def opaque(self):
        return [(x, y) for y in range(self.h) for x in range(self.w) if self.px[y][x] is not None]

    def bbox(self):
        pts = self.opaque()
        if not pts:
            return None
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        return min(xs), min(ys), max(xs), max(ys)


def from_ascii(rows, legend):
    """Builds an image from rows of characters; legend maps a character to an index or None."""
    h = len(rows)
    w = max(len(r) for r in rows)
    img = Img(w, h)
    for y, r in enumerate(rows):
        for x, ch in enumerate(r):
            img.px[y][x] = legend.get(ch, None)
    return img


# ---------------------------------------------------------------------------------------------
# XPM

def write_xpm(path, img, name=None, colours=None):
    """Writes an XPM 3 file with one character per pixel.

    colours: dict char -> '#RRGGBB' or 'None'; by default the 16 palette colours (hex index
    characters) and '.' for None, all listed so that a person can paint with any of them.
    """
    if name is None:
        name = os.path.splitext(os.path.basename(path))[0]
    name = "".join(ch if ch.isalnum() else "_" for ch in name)
    if not name[0].isalpha():
        name = "p_" + name
    if colours is None:
        colours = {NONE_CHAR: "None"}
        for i, rgb in enumerate(PAL1):
            colours[IDX_CHARS[i]] = hexrgb(rgb)
        def ch_of(c):
            return NONE_CHAR if c is None else IDX_CHARS[c]
    else:
        inv = {}
        for ch, v in colours.items():
            inv[v] = ch
        def ch_of(c):
            return inv["None"] if c is None else inv[hexrgb(PAL1[c]) if isinstance(c, int) else c]
    lines = ["/* XPM */", "static char *%s[] = {" % name,
             '"%d %d %d 1",' % (img.w, img.h, len(colours))]
    for ch, v in colours.items():
        lines.append('"%s c %s",' % (ch, v))
    for y in range(img.h):
        row = "".join(ch_of(c) for c in img.px[y])
        lines.append('"%s"%s' % (row, "," if y < img.h - 1 else ""))
    lines.append("};")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def write_mask_xpm(path, cleared, w, h):
    """A mask picture: 'X' (drawn black) where the frame is cleared, '.' (None) where it is kept."""
    img = Img(w, h)
    for x, y in cleared:
        if 0 <= x < w and 0 <= y < h:
            img.px[y][x] = 0
    write_xpm(path, img, colours={".": "None", "X": "#000000"})


def read_xpm(path):
    """Reads an XPM 3 file. Returns (w, h, rows of colour strings), colour = '#RRGGBB' or 'None'.

    Raises ValueError with a reason on anything malformed."""
    with open(path) as f:
        text = f.read()
    strings = []
    i = 0
    n = len(text)
    while i < n:
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise ValueError("unterminated comment")
            i = j + 2
        elif text[i] == '"':
            j = text.find('"', i + 1)
            if j < 0:
                raise ValueError("unterminated string")
            strings.append(text[i + 1:j])
            i = j + 1
        else:
            i += 1
    if not text.lstrip().startswith("/* XPM */"):
        raise ValueError("not an XPM 3 file (missing /* XPM */)")
    if not strings:
        raise ValueError("no values line")
    vals = strings[0].split()
    if len(vals) < 4:
        raise ValueError("bad values line")
    w, h, nc, cpp = (int(v) for v in vals[:4])
    if cpp not in (1, 2):
        raise ValueError("chars per pixel must be 1 or 2")
    if len(strings) < 1 + nc + h:
        raise ValueError("file too short")
    cmap = {}
    for s in strings[1:1 + nc]:
        key = s[:cpp]
        parts = s[cpp:].split()
        if "c" not in parts:
            raise ValueError("colour %r has no 'c' key" % key)
        val = parts[parts.index("c") + 1]
        if val.lower() == "none":
            val = "None"
        else:
            val = val.upper()
        cmap[key] = val
    rows = []
    for s in strings[1 + nc:1 + nc + h]:
        if len(s) != w * cpp:
            raise ValueError("row of length %d, expected %d" % (len(s), w * cpp))
        row = []
        for x in range(w):
            k = s[x * cpp:(x + 1) * cpp]
            if k not in cmap:
                raise ValueError("pixel key %r not in the colour table" % k)
            row.append(cmap[k])
        rows.append(row)
    return w, h, rows


def xpm_to_img(path):
    """Reads an XPM drawn in the PAL1 colours into an indexed image (ValueError otherwise)."""
    w, h, rows = read_xpm(path)
    lut = {hexrgb(rgb): i for i, rgb in enumerate(PAL1)}
    img = Img(w, h)
    for y in range(h):
        for x in range(w):
            v = rows[y][x]
            if v == "None":
                img.px[y][x] = None
            elif v in lut:
                img.px[y][x] = lut[v]
            else:
                raise ValueError("colour %s at (%d,%d) is not a palette colour" % (v, x, y))
    return img


# ---------------------------------------------------------------------------------------------
# PNG (for looking at the pictures)

def write_png_rgb(path, w, h, rgb_rows):
    """rgb_rows: list of rows, each a list of (r, g, b)."""
    raw = bytearray()
    for row in rgb_rows:
        raw.append(0)
        for r, g, b in row:
            raw += bytes((r, g, b))

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


class Sheet:
    """An RGB canvas for contact sheets."""

    def __init__(self, w, h, bg=(40, 40, 48)):
        self.w, self.h = w, h
        self.px = [[bg] * w for _ in range(h)]

    def put(self, img, x0, y0, pal, scale=1, transparent_bg=None):
        for y in range(img.h):
            for x in range(img.w):
                c = img.px[y][x]
                if c is None:
                    if transparent_bg is None:
                        continue
                    col = transparent_bg
                else:
                    col = pal[c]
                for sy in range(scale):
                    yy = y0 + y * scale + sy
                    if not 0 <= yy < self.h:
                        continue
                    row = self.px[yy]
                    for sx in range(scale):
                        xx = x0 + x * scale + sx
                        if 0 <= xx < self.w:
                            row[xx] = col

    def fill(self, x0, y0, x1, y1, col):
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                self.px[y][x] = col

    def save(self, path):
        write_png_rgb(path, self.w, self.h, self.px)
