#!/usr/bin/env python3
"""Renders the picture sources to PNG for looking at them: a contact sheet of every sprite and
glyph, and each level map as the game would draw it at the start of a round.

    python3 tools/art/preview.py OUTDIR [--scale N] [--palette pal1|pal1i|pal2|pal2i|all]

Reads the XPMs through sprites.txt exactly as the converter does, and draws them with the
game's own rule (frame = (frame AND mask) OR image where the image is opaque), so what you see
is what the game shows, including tunnels cut by the blob masks.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from artlib import PALETTES, PAL1, Sheet, hexrgb, read_xpm, Img  # noqa: E402

REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
PIC = os.path.join(REPO, "assets", "pictures")
PAL_HEX = {hexrgb(rgb): i for i, rgb in enumerate(PAL1)}


def load_sprites(root=PIC):
    """Returns {n: (w, h, image bytes list, mask bytes list)} as the game holds them."""
    entries = {}
    for line in open(os.path.join(root, "sprites.txt")):
        line = line.split("#", 1)[0].split()
        if len(line) == 5:
            entries[int(line[0])] = (int(line[1]), int(line[2]), line[3], line[4])

    def spec(n, which):
        s = entries[n][2 + which]
        while s.startswith("same:"):
            s = entries[int(s[5:])][2 + which]
        return s

    out = {}
    for n, (w, h, _, _) in entries.items():
        W, H = 8 * w, 2 * h
        s = spec(n, 0)
        if s == "blank":
            image = [0] * (W * H)
        else:
            _, _, rows = read_xpm(os.path.join(root, s))
            image = [0xFF if v == "None" else PAL_HEX[v] for row in rows for v in row]
        s = spec(n, 1)
        if s == "auto":
            mask = [0xFF if c == 0xFF else 0 for c in image]
        elif s == "zero":
            mask = [0] * (W * H)
        else:
            _, _, rows = read_xpm(os.path.join(root, s))
            mask = [0xFF if v == "None" else 0 for row in rows for v in row]
        out[n] = (w, h, image, mask)
    return out


class Frame:
    """The 640x400 frame of palette indices and the game's drawing rule."""

    def __init__(self):
        self.px = [0] * (640 * 400)

    def putim(self, sprites, x, y, n):
        w, h, image, mask = sprites[n]
        W, H = 8 * w, 2 * h
        for j in range(H):
            fy = 2 * y + j
            if not 0 <= fy < 400:
                continue
            for i in range(W):
                fx = 2 * x + i
                if not 0 <= fx < 640:
                    continue
                c = image[j * W + i]
                if c != 0xFF:
                    k = fy * 640 + fx
                    self.px[k] = (self.px[k] & mask[j * W + i]) | c

    def glyph(self, glyphs, x, y, ch, colour):
        g = glyphs.get(ch)
        if g is None:
            return
        recol = {0: {10: 10, 12: 12}, 1: {10: 10, 12: 2}, 2: {10: 12, 12: 4}, 3: {10: 14, 12: 6}}
        for j in range(24):
            for i in range(24):
                v = g[j][i]
                v = recol[colour].get(v, v)
                self.px[(2 * y + j) * 640 + 2 * x + i] = v

    def text(self, glyphs, s, x, y, colour):
        for ch in s:
            self.glyph(glyphs, x, y, ch.upper(), colour)
            x += 12

    def to_sheet(self, pal):
        s = Sheet(640, 400)
        img = Img(640, 400)
        img.px = [self.px[y * 640:(y + 1) * 640] for y in range(400)]
        s.put(img, 0, 0, pal)
        return s


def load_glyphs(root=PIC):
    names = {" ": "space", ".": "period", ":": "colon", "_": "underscore"}
    for d in "0123456789":
        names[d] = d
    for c in range(ord("A"), ord("Z") + 1):
        names[chr(c)] = chr(c)
    lut = {"#000000": 0, "#00FF00": 10, "#FF0000": 12, "#FFFFFF": 15}
    out = {}
    for ch, name in names.items():
        p = os.path.join(root, "font", name + ".xpm")
        if os.path.exists(p):
            _, _, rows = read_xpm(p)
            out[ch] = [[lut.get(v, 0) for v in row] for row in rows]
    return out


def load_maps(path=os.path.join(REPO, "assets", "maps", "levels.txt")):
    maps = []
    for line in open(path):
        line = line.rstrip("\n").rstrip("\r")
        if not line or line.startswith("#"):
            continue
        if line.startswith("level "):
            maps.append([])
            continue
        maps[-1].append(line.replace(".", " "))
    return maps


# --- a faithful copy of the field drawing, for previews ------------------------------------

def field_words(m):
    f = [[0xFFFF] * 10 for _ in range(15)]
    for h in range(15):
        for v in range(10):
            c = m[v][h]
            w = 0xFFFF
            if c in "SV":
                w &= 0xD03F
            if c in "SH":
                w &= 0xDFE0
            f[h][v] = w
    return f


def draw_field(fr, sp, f):
    def blob(kind, x, y):
        n, dx, dy = {"right": (102, 16, -1), "left": (104, -8, -1), "top": (103, -4, -6),
                     "bottom": (105, -4, 15)}[kind]
        fr.putim(sp, (x + dx) & ~3, y + dy, n)
    for h in range(15):
        for v in range(10):
            x, y = 12 + 20 * h, 18 + 18 * v
            w = f[h][v]
            if w & 0x2000:
                continue
            if (w & 0x0FC0) != 0x0FC0:
                f[h][v] = w = w & 0xD03F
                for i in range(5):
                    blob("bottom", x, y - 15 + 3 * i)
                blob("top", x, y + 3)
            if (w & 0x1F) != 0x1F:
                f[h][v] = w = w & 0xDFE0
                for i in range(4):
                    blob("right", x - 16 + 4 * i, y)
                blob("left", x + 4, y)
            if h < 14 and (f[h + 1][v] & 0x0FDF) != 0x0FDF:
                blob("right", x, y)
            if v < 9 and (f[h][v + 1] & 0x0FDF) != 0x0FDF:
                blob("bottom", x, y)


def render_map(sp, m, level, actors=True, glyphs=None):
    fr = Frame()
    for y in range(14, 199, 4):
        for x in range(0, 301, 20):
            fr.putim(sp, x, y, 93 + level)
    f = field_words(m)
    draw_field(fr, sp, f)
    bags = 0
    for h in range(15):
        for v in range(10):
            if m[v][h] == "C":
                fr.putim(sp, 12 + 20 * h, 21 + 18 * v, 108)
    if actors:
        for h in range(15):
            for v in range(10):
                if m[v][h] == "B" and bags < 7:
                    fr.putim(sp, 12 + 20 * h, 18 + 18 * v, 62)
                    bags += 1
        fr.putim(sp, 12 + 20 * 7, 180, 1)
        fr.putim(sp, 292, 18, 69)
    if glyphs:
        fr.text(glyphs, "  1250", 0, 0, 3)
        for i in range(3):
            fr.putim(sp, 80 + 20 * i, 0, 110)
    return fr


def contact_sheet(sp, glyphs, pal, scale):
    cell_w, cell_h = 48 * scale, 40 * scale
    cols = 12
    rows = (120 + cols - 1) // cols
    gl_rows = (len(glyphs) + 23) // 24
    sheet = Sheet(cols * cell_w, rows * cell_h + gl_rows * 26 * scale + 8, bg=(24, 24, 32))
    earth = sp[94]
    for n in range(120):
        w, h, image, mask = sp[n]
        X = (n % cols) * cell_w + 4
        Y = (n // cols) * cell_h + 4
        # draw on a patch of earth so transparency and masks show
        fr = Img(8 * w, 2 * h)
        for j in range(2 * h):
            for i in range(8 * w):
                e = earth[2][(j % 8) * 40 + (i % 40)]
                if n in (0, 31, 109, 112) or 102 <= n <= 107:
                    bg = e
                elif n in range(94, 102):
                    bg = 0
                else:
                    bg = 0 if (i // 8 + j // 8) % 2 else e
                c = image[j * 8 * w + i]
                fr.px[j][i] = bg if c == 0xFF else (bg & mask[j * 8 * w + i]) | c
        sheet.put(fr, X, Y, pal, scale)
    y0 = rows * cell_h + 4
    for k, ch in enumerate(sorted(glyphs)):
        g = glyphs[ch]
        img = Img(24, 24)
        img.px = [row[:] for row in g]
        colour = 3
        recol = {10: 14, 12: 6}
        img.px = [[recol.get(v, v) for v in row] for row in img.px]
        sheet.put(img, (k % 24) * 26 * scale + 4, y0 + (k // 24) * 26 * scale, pal, scale)
    return sheet


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--scale", type=int, default=2)
    ap.add_argument("--palette", default="pal1")
    ap.add_argument("--maps", action="store_true", help="also render the eight maps")
    args = ap.parse_args()
    sp = load_sprites()
    glyphs = load_glyphs()
    pals = list(PALETTES) if args.palette == "all" else [args.palette]
    os.makedirs(args.outdir, exist_ok=True)
    for p in pals:
        contact_sheet(sp, glyphs, PALETTES[p], args.scale).save(
            os.path.join(args.outdir, "sheet_%s_x%d.png" % (p, args.scale)))
    if args.maps:
        for i, m in enumerate(load_maps()):
            fr = render_map(sp, m, i + 1, glyphs=glyphs)
            for p in pals:
                fr.to_sheet(PALETTES[p]).save(os.path.join(args.outdir, "map%d_%s.png" % (i + 1, p)))


if __name__ == "__main__":
    main()
