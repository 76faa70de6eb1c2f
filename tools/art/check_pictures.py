#!/usr/bin/env python3
"""Checks the picture sources under assets/pictures: the manifest, the XPM files, and the
pixels that are game rules. Exit status 0 when all is well, 1 with one line per fault.

    python3 tools/art/check_pictures.py [assets/pictures]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from artlib import PAL1, hexrgb, read_xpm  # noqa: E402

PAL_HEX = {hexrgb(rgb): i for i, rgb in enumerate(PAL1)}
FONT_NAMES = ["space", "period", "colon", "underscore"] + [str(d) for d in range(10)] + \
    [chr(c) for c in range(ord("A"), ord("Z") + 1)]
FONT_COLOURS = {"#000000", "#00FF00", "#FF0000", "#FFFFFF"}

# The size every sprite number is drawn with (draw units, logical rows).
EXPECTED_SIZE = {}
for _n in list(range(0, 82)):
    EXPECTED_SIZE[_n] = (4, 15)
EXPECTED_SIZE[80] = (4, 14)
for _n in list(range(82, 94)) + list(range(114, 120)):
    EXPECTED_SIZE[_n] = (2, 8)
for _n in range(94, 102):
    EXPECTED_SIZE[_n] = (5, 4)
EXPECTED_SIZE.update({102: (2, 18), 103: (6, 6), 104: (2, 18), 105: (6, 6), 106: (6, 6),
                      107: (6, 8), 108: (4, 10), 109: (4, 10), 110: (4, 12), 111: (4, 12),
                      112: (4, 12), 113: (4, 12)})
BLANK_IMAGE = {0, 31, 102, 103, 104, 105, 106, 107, 109, 112}


class Checker:
    def __init__(self, root):
        self.root = root
        self.faults = []
        self.cache = {}

    def fault(self, msg):
        self.faults.append(msg)

    def load(self, rel):
        """Returns (w, h, grid of palette index / None) of a PAL1 picture, or None on error."""
        if rel in self.cache:
            return self.cache[rel]
        path = os.path.join(self.root, rel)
        res = None
        try:
            w, h, rows = read_xpm(path)
            grid = []
            ok = True
            for y, row in enumerate(rows):
                g = []
                for x, v in enumerate(row):
                    if v == "None":
                        g.append(None)
                    elif v in PAL_HEX:
                        g.append(PAL_HEX[v])
                    else:
                        if ok:
                            self.fault("%s: colour %s at (%d,%d) is not a palette colour"
                                       % (rel, v, x, y))
                        ok = False
                        g.append(None)
                grid.append(g)
            res = (w, h, grid)
        except (OSError, ValueError) as e:
            self.fault("%s: %s" % (rel, e))
        self.cache[rel] = res
        return res

    # -- manifest --------------------------------------------------------------------------
    def manifest(self):
        path = os.path.join(self.root, "sprites.txt")
        entries = {}
        try:
            lines = open(path).read().splitlines()
        except OSError as e:
            self.fault("sprites.txt: %s" % e)
            return entries
        for ln, line in enumerate(lines, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            f = line.split()
            if len(f) != 5:
                self.fault("sprites.txt:%d: expected 5 fields" % ln)
                continue
            try:
                n, w, h = int(f[0]), int(f[1]), int(f[2])
            except ValueError:
                self.fault("sprites.txt:%d: number, w and h must be integers" % ln)
                continue
            if not 0 <= n < 120:
                self.fault("sprites.txt:%d: sprite number %d out of 0..119" % (ln, n))
                continue
            if n in entries:
                self.fault("sprites.txt:%d: sprite %d listed twice" % (ln, n))
                continue
            entries[n] = (w, h, f[3], f[4], ln)
        for n in range(120):
            if n not in entries:
                self.fault("sprites.txt: sprite %d missing" % n)
        return entries

    def resolve(self, entries, n, which, seen=()):
        """Follows same:N chains; returns the final spec string."""
        w, h, image, mask, ln = entries[n]
        spec = image if which == 0 else mask
        if spec.startswith("same:"):
            try:
                k = int(spec[5:])
            except ValueError:
                self.fault("sprites.txt:%d: bad reference %s" % (ln, spec))
                return None
            if k not in entries or k in seen or k == n:
                self.fault("sprites.txt:%d: %s refers to a missing sprite or loops" % (ln, spec))
                return None
            if entries[k][:2] != (w, h):
                self.fault("sprites.txt:%d: %s has another size" % (ln, spec))
            return self.resolve(entries, k, which, seen + (n,))
        return spec

    def sprites(self):
        entries = self.manifest()
        images, masks = {}, {}
        for n, (w, h, image, mask, ln) in sorted(entries.items()):
            if EXPECTED_SIZE.get(n) != (w, h):
                self.fault("sprites.txt:%d: sprite %d is %dx%d, the game draws it %dx%d"
                           % ((ln, n, w, h) + EXPECTED_SIZE[n]))
            img_spec = self.resolve(entries, n, 0)
            mask_spec = self.resolve(entries, n, 1)
            if img_spec is None or mask_spec is None:
                continue
            if img_spec == "blank":
                images[n] = [[0] * (8 * w) for _ in range(2 * h)]
            elif img_spec in ("auto", "zero"):
                self.fault("sprites.txt:%d: '%s' is a mask, not an image" % (ln, img_spec))
                continue
            else:
                p = self.load(img_spec)
                if p is None:
                    continue
                if (p[0], p[1]) != (8 * w, 2 * h):
                    self.fault("sprites.txt:%d: %s is %dx%d pixels, expected %dx%d"
                               % (ln, img_spec, p[0], p[1], 8 * w, 2 * h))
                    continue
                images[n] = p[2]
            if mask_spec == "auto":
                masks[n] = [[c is None for c in row] for row in images[n]]
            elif mask_spec == "zero":
                masks[n] = [[False] * (8 * w) for _ in range(2 * h)]
            elif mask_spec == "blank":
                self.fault("sprites.txt:%d: 'blank' is an image, not a mask" % ln)
            else:
                try:
                    mw, mh, rows = read_xpm(os.path.join(self.root, mask_spec))
                except (OSError, ValueError) as e:
                    self.fault("%s: %s" % (mask_spec, e))
                    continue
                if (mw, mh) != (8 * w, 2 * h):
                    self.fault("sprites.txt:%d: mask %s is %dx%d pixels, expected %dx%d"
                               % (ln, mask_spec, mw, mh, 8 * w, 2 * h))
                    continue
                masks[n] = [[v == "None" for v in row] for row in rows]  # True = keep
            if n in BLANK_IMAGE and img_spec != "blank":
                self.fault("sprite %d must have a blank image (it clears to tunnel)" % n)
        self.rules(images, masks)

    # -- pixels that are game rules ----------------------------------------------------------
    def rules(self, images, masks):
        # Earth: never index 0 (the shot's look-ahead takes any non-zero pixel for earth).
        for n in range(94, 102):
            img = images.get(n)
            if img is None:
                continue
            for y, row in enumerate(img):
                for x, c in enumerate(row):
                    if c is None or c == 0:
                        self.fault("sprite %d (earth): pixel (%d,%d) is %s; earth must be "
                                   "opaque and never index 0" % (n, x, y, c))
                        break
                else:
                    continue
                break
            if masks.get(n) and any(any(r) for r in masks[n]):
                self.fault("sprite %d (earth): the mask must be all zero (drawn opaque)" % n)
        # The emerald lies in earth: no index 0 either.
        img = images.get(108)
        if img and any(c == 0 for row in img for c in row):
            self.fault("sprite 108 (emerald): uses index 0, which reads as tunnel")
        # Tunnel blobs must clear the rows and columns the shot looks along.
        def cleared(n, x, y):
            m = masks.get(n)
            return m is not None and not m[y][x]
        for n in (102, 104):           # side blobs, 16x36: the shot's row is 18..19
            for y in (18, 19):
                for x in range(16):
                    if n in masks and not cleared(n, x, y):
                        self.fault("sprite %d (side blob): must clear (%d,%d), the row the "
                                   "shot looks along" % (n, x, y))
        for n in (103, 105, 106):      # 48x12 blobs: the shot's columns are 22..25
            for y in range(12):
                for x in range(22, 26):
                    if n in masks and not cleared(n, x, y):
                        self.fault("sprite %d (vertical blob): must clear (%d,%d), the column "
                                   "the shot looks along" % (n, x, y))
        # A Gnawer turns anywhere, not only where the cells' lines cross as the sapper does: a
        # step's front must be as square as its back, or the corners it leaves stay behind as
        # specks and slivers of earth inside the Gnawer's tunnel.
        for n in (102, 104):
            if n in masks:
                cols = {tuple(y for y in range(36) if cleared(n, x, y)) for x in range(16)}
                if len(cols) != 1:
                    self.fault("sprite %d (side blob): every column must clear the same rows" % n)
        for n in (103, 105):
            if n in masks:
                rows = {tuple(x for x in range(48) if cleared(n, x, y)) for y in range(12)}
                if len(rows) != 1:
                    self.fault("sprite %d (vertical blob): every row must clear the same columns" % n)
        for y in range(16):
            for x in range(22, 26):
                if 107 in masks and y < 10 and not cleared(107, x, y):
                    self.fault("sprite 107 (furry blob): must clear (%d,%d)" % (x, y))
        # A shot flying down reads frame column 6 of the last two rows of its own picture.
        for n in (82, 83, 84, 114, 115, 116):
            img = images.get(n)
            if img is None:
                continue
            for y in (14, 15):
                for x in (4, 5, 6):
                    if img[y][x] not in (None, 0):
                        self.fault("sprite %d (shot): pixel (%d,%d) must be transparent: a shot "
                                   "flying down would see its own tail as earth" % (n, x, y))
        # Erasers must cover everything they erase.
        def covers(eraser, drawn):
            m = masks.get(eraser)
            if m is None:
                return
            for n in drawn:
                img = images.get(n)
                if img is None:
                    continue
                for y, row in enumerate(img):
                    for x, c in enumerate(row):
                        if c is not None and y < len(m) and m[y][x]:
                            self.fault("sprite %d (eraser) leaves pixel (%d,%d) of sprite %d"
                                       % (eraser, x, y, n))
                            return
        covers(0, list(range(1, 25)) + list(range(32, 56)))
        covers(109, [108])
        covers(112, [110, 111, 113])

    # -- font, title, icon ---------------------------------------------------------------------
    def font(self):
        for name in FONT_NAMES:
            rel = "font/%s.xpm" % name
            try:
                w, h, rows = read_xpm(os.path.join(self.root, rel))
            except (OSError, ValueError) as e:
                self.fault("%s: %s" % (rel, e))
                continue
            if (w, h) != (24, 24):
                self.fault("%s: %dx%d pixels, a glyph is 24x24" % (rel, w, h))
            bad = {v for row in rows for v in row} - FONT_COLOURS
            if bad:
                self.fault("%s: colours %s; a glyph uses only %s" % (rel, sorted(bad),
                                                                      sorted(FONT_COLOURS)))

    def title(self):
        p = self.load("title.xpm")
        if p and (p[0], p[1]) != (640, 400):
            self.fault("title.xpm: %dx%d pixels, expected 640x400" % (p[0], p[1]))
        if p and any(c is None for row in p[2] for c in row):
            self.fault("title.xpm: has transparent pixels; the title is drawn opaque")

    def icon(self):
        try:
            w, h, rows = read_xpm(os.path.join(self.root, "icon.xpm"))
        except (OSError, ValueError) as e:
            self.fault("icon.xpm: %s" % e)
            return
        if (w, h) != (64, 64):
            self.fault("icon.xpm: %dx%d pixels, expected 64x64" % (w, h))
        for row in rows:
            for v in row:
                if v != "None" and not (len(v) == 7 and v[0] == "#"):
                    self.fault("icon.xpm: colour %s is not #RRGGBB or None" % v)
                    return


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "assets",
                                                              "pictures")
    c = Checker(os.path.normpath(root))
    c.sprites()
    c.font()
    c.title()
    c.icon()
    for f in c.faults:
        print(f)
    print("%d faults" % len(c.faults))
    return 1 if c.faults else 0


if __name__ == "__main__":
    sys.exit(main())
