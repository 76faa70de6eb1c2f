"""The playfield: eight earth textures (one per map) and the tunnel-blob masks.

Earth tiles never use palette index 0: index 0 is what a tunnel is, and the shot's look-ahead
takes any non-zero pixel for earth (see assets/pictures/README.md)."""
import math

from artlib import Img, BLACK, NAVY, DGREEN, TEAL, DRED, PURPLE, BROWN, GREY, DGREY, BLUE, \
    GREEN, CYAN, RED, MAGENTA, YELLOW, WHITE

TW, TH = 40, 8  # an earth tile: 5 draw units by 4 rows = 40x8 frame pixels


class Lcg:
    """A fixed pseudo-random sequence, so that the generator always makes the same pictures."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFF

    def next(self, n):
        self.s = (self.s * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.s >> 8) % n


def _tile(base):
    return Img(TW, TH, base)


def _wset(img, x, y, c):
    img.set(x % TW, y % TH, c)


def _speckle(img, rnd, colour, count, size=1):
    for _ in range(count):
        x, y = rnd.next(TW), rnd.next(TH)
        for k in range(size):
            _wset(img, x + k, y, colour)


def _pebble(img, x, y, w, body, light, dark):
    for dx in range(w):
        _wset(img, x + dx, y, light if dx < w - 1 else body)
        _wset(img, x + dx, y + 1, body if dx < w - 1 else dark)
    _wset(img, x + w - 1, y + 1, dark)
    for dx in range(1, w):
        _wset(img, x + dx, y + 2, dark)


def tile_loam():
    """Map 1: brown loam with rusty crumbs and a few grey pebbles."""
    t = _tile(BROWN)
    r = Lcg(11)
    for _ in range(14):
        x, y = r.next(TW), r.next(TH)
        _wset(t, x, y, DRED)
        _wset(t, x + 1, y, DRED)
        if r.next(2):
            _wset(t, x, y + 1, DRED)
    _speckle(t, r, DGREY, 10)
    _pebble(t, 6, 1, 3, GREY, WHITE, DGREY)
    _pebble(t, 27, 4, 4, GREY, WHITE, DGREY)
    return t


def tile_clay():
    """Map 2: red clay in wavy layers."""
    t = _tile(BROWN)
    for x in range(TW):
        w = 1.5 * math.sin(2 * math.pi * x / TW) + 0.8 * math.sin(2 * math.pi * x * 3 / TW)
        for y in range(TH):
            band = (y + w) % 8
            if band < 3.5:
                t.set(x, y, DRED)
            elif band < 4.5:
                t.set(x, y, DGREY if (x % 3) else DRED)
    r = Lcg(23)
    _speckle(t, r, RED, 3)
    _speckle(t, r, DGREY, 6)
    return t


def tile_shale():
    """Map 3: blue-green shale, slanted layers."""
    t = _tile(TEAL)
    for x in range(TW):
        for y in range(TH):
            k = (x + 5 * y) % 20
            if k in (0, 1):
                t.set(x, y, NAVY)
            elif k == 2:
                t.set(x, y, DGREY)
            elif k == 11:
                t.set(x, y, NAVY)
    r = Lcg(37)
    _speckle(t, r, CYAN, 3)
    _speckle(t, r, DGREY, 5)
    return t


def tile_peat():
    """Map 4: peat, brown with dark green roots."""
    t = _tile(BROWN)
    r = Lcg(41)
    # roots: short wandering threads
    for _ in range(6):
        x, y = r.next(TW), r.next(TH)
        for _ in range(6):
            _wset(t, x, y, DGREEN)
            x += 1
            y += r.next(3) - 1
    _speckle(t, r, DGREY, 10)
    _speckle(t, r, DRED, 6, size=2)
    return t


def tile_amethyst():
    """Map 5: purple rock with violet crystals."""
    t = _tile(PURPLE)
    r = Lcg(53)
    for _ in range(7):
        x, y = r.next(TW), r.next(TH)
        _wset(t, x, y, NAVY)
        _wset(t, x + 1, y, NAVY)
        _wset(t, x + 1, y + 1, NAVY)
    for x, y in ((4, 2), (19, 5), (33, 1)):
        _wset(t, x, y, MAGENTA)
        _wset(t, x + 1, y, WHITE)
        _wset(t, x + 1, y + 1, MAGENTA)
        _wset(t, x + 2, y + 1, DGREY)
    _speckle(t, r, DGREY, 8)
    return t


def tile_slate():
    """Map 6: dark blue slate in thin layers."""
    t = _tile(NAVY)
    for x in range(TW):
        off = 1 if (x // 10) % 2 else 0
        t.set(x, (2 + off) % TH, DGREY)
        t.set(x, (6 + off) % TH, TEAL if x % 7 else DGREY)
    r = Lcg(67)
    _speckle(t, r, DGREY, 8)
    _speckle(t, r, BLUE, 2)
    return t


def tile_cobble():
    """Map 7: rusty cobbles set in dark mortar."""
    t = _tile(DRED)
    for row in range(2):
        y0 = row * 4
        shift = 0 if row == 0 else 5
        for sx in range(0, TW, 10):
            x0 = sx + shift
            for dx in range(1, 9):
                for dy in range(0, 3):
                    c = BROWN
                    if dy == 0 and dx < 8:
                        c = YELLOW if dx == 2 else BROWN
                    if dx == 8 or dy == 2:
                        c = DGREY if (dx == 8 and dy == 2) else DRED
                    _wset(t, x0 + dx, y0 + dy, c)
            _wset(t, x0 + 1, y0 + 2, DRED)
    r = Lcg(71)
    _speckle(t, r, DGREY, 4)
    return t


def tile_basalt():
    """Map 8: black-grey basalt with glowing red veins."""
    t = _tile(DGREY)
    r = Lcg(83)
    x, y = 0, 3
    for _ in range(TW):
        _wset(t, x, y, DRED)
        if r.next(4) == 0:
            _wset(t, x, y - 1, RED if r.next(3) == 0 else DRED)
        x += 1
        y += r.next(3) - 1
    # make the vein meet itself across the tile's edge
    _speckle(t, r, PURPLE, 8)
    _speckle(t, r, NAVY, 6)
    return t


TILES = [tile_loam, tile_clay, tile_shale, tile_peat, tile_amethyst, tile_slate, tile_cobble,
         tile_basalt]


# ---------------------------------------------------------------------------------------------
# Tunnel blobs: the cleared pixels (the frame is set to index 0 there).
#
# Horizontal tunnels clear 32 frame rows (rows 2..33 of the 36-row side blobs); vertical
# tunnels clear 36 frame columns (columns 6..41 of the 48-column blobs). Two tunnels in
# neighbouring rows or columns therefore keep a wall of earth 4 frame pixels thick between them.

def _round(n, radius, extent):
    """Cut-in of a quarter ellipse: for step i of n, how many pixels are cut from the edge."""
    out = []
    for i in range(n):
        t = (i + 0.5) / n
        out.append(int(round(radius * (1 - math.sqrt(max(0.0, 1 - t * t))))))
    return out


def blob_right():
    """16x36: a flush back and a rounded front to the right."""
    cut = _round(8, 15, 8)
    pts = []
    for x in range(16):
        k = 0 if x < 8 else cut[x - 8]
        for y in range(2 + k, 34 - k):
            pts.append((x, y))
    return pts


def blob_left():
    return [(15 - x, y) for x, y in blob_right()]


def blob_bottom():
    """48x12: a flush top and a rounded front at the bottom."""
    cut = _round(6, 17, 6)
    pts = []
    for y in range(12):
        k = 0 if y < 6 else cut[y - 6]
        for x in range(6 + k, 42 - k):
            pts.append((x, y))
    return pts


def blob_top():
    return [(x, 11 - y) for x, y in blob_bottom()]


def blob_square():
    return [(x, y) for y in range(12) for x in range(6, 42)]


def blob_furry():
    """48x16: the shaft a falling bag leaves, with crumbled sides and a ragged bottom."""
    r = Lcg(97)
    pts = []
    depth = []
    for x in range(48):
        depth.append(10 + r.next(6))
    for x in range(6, 42):
        for y in range(depth[x]):
            pts.append((x, y))
    for y in range(16):
        if r.next(3) == 0 and y < 10:
            pts.append((5, y))
        if r.next(3) == 0 and y < 10:
            pts.append((42, y))
    return pts
