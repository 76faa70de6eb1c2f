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
    """Map 1: brown loam with rusty crumbs."""
    t = _tile(BROWN)
    r = Lcg(11)
    for _ in range(16):
        x, y = r.next(TW), r.next(TH)
        n = 1 + r.next(3)
        for k in range(n):
            _wset(t, x + k, y, DRED)
        if r.next(3) == 0:
            _wset(t, x + 1, y + 1, DRED)
    for _ in range(9):
        x, y = r.next(TW), r.next(TH)
        _wset(t, x, y, DGREY)
        if r.next(2):
            _wset(t, x + 1, y, DGREY)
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
    _speckle(t, r, DGREY, 6)
    return t


def tile_shale():
    """Map 3: blue-green gravel bed."""
    t = _tile(TEAL)
    stones = [(0, 0, 7), (9, 1, 5), (16, 0, 8), (27, 1, 6), (35, 0, 4),
              (4, 4, 6), (12, 5, 7), (22, 4, 5), (29, 4, 8)]
    for x0, y0, w in stones:
        for dx in range(w):
            edge = dx == 0 or dx == w - 1
            _wset(t, x0 + dx, y0, TEAL if edge else CYAN if dx == 1 else DGREY if False else TEAL)
            _wset(t, x0 + dx, y0 + 1, NAVY if edge else TEAL)
            _wset(t, x0 + dx, y0 + 2, TEAL if edge else NAVY)
        _wset(t, x0, y0 + 1, NAVY)
        _wset(t, x0 + w - 1, y0 + 1, NAVY)
    r = Lcg(37)
    _speckle(t, r, DGREY, 6)
    return t


def tile_peat():
    """Map 4: peat, brown and fibrous with dark green rootlets."""
    t = _tile(BROWN)
    for phase, amp, y0, col in ((0.0, 1.2, 1.5, DGREEN), (2.0, 1.0, 5.5, DGREEN),
                                (1.0, 0.8, 3.5, DGREY)):
        for x in range(TW):
            y = y0 + amp * math.sin(2 * math.pi * x / TW * 2 + phase)
            if col == DGREY and x % 5 == 0:
                continue
            t.set(x, int(round(y)) % TH, col)
    r = Lcg(41)
    _speckle(t, r, DRED, 6, size=2)
    return t


def tile_amethyst():
    """Map 5: purple rock grown through with crystals."""
    t = _tile(PURPLE)
    for cx, cy in ((5, 1.5), (15, 1.5), (25, 1.5), (35, 1.5), (0, 5.5), (10, 5.5), (20, 5.5),
                   (30, 5.5)):
        for y in range(-1, 4):
            for x in range(-6, 7):
                d = abs(x + 0.0) / 5.0 + abs(y + 0.5 - 1.5 - (cy - int(cy))) / 2.0
                px, py = int(cx) + x, int(cy) - 1 + y
                if 0.75 <= d <= 1.1:
                    _wset(t, px, py, NAVY if (x >= 0) == (y >= 1) else DGREY)
    for x, y in ((3, 1), (33, 1), (8, 5), (28, 5)):
        _wset(t, x, y, MAGENTA)
    return t


def tile_slate():
    """Map 6: dark blue slate in thin plates."""
    t = _tile(NAVY)
    for x in range(TW):
        off = 1 if (x // 10) % 2 else 0
        t.set(x, (2 + off) % TH, DGREY)
        t.set(x, (6 + off) % TH, TEAL if x % 7 else DGREY)
    r = Lcg(67)
    _speckle(t, r, DGREY, 6)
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
                    if dx == 8 or dy == 2:
                        c = DGREY if (dx >= 7 and dy == 2) else DRED
                    _wset(t, x0 + dx, y0 + dy, c)
            _wset(t, x0 + 1, y0 + 2, DRED)
            _wset(t, x0 + 1, y0, DRED)
    return t


def tile_basalt():
    """Map 8: grey basalt columns with glowing red joints."""
    t = _tile(DGREY)
    # a honeycomb of joints, two cells across and one down per tile
    rows = ["....r..........r....",
            "...r............r...",
            "rrr..............rrr",
            "...r............r...",
            "....r..........r....",
            ".....rrrrrrrrrr.....",
            "....r..........r....",
            "....r..........r...."]
    rows = ["....r..........r....",
            "...r............r...",
            "rrr..............rrr",
            "...r............r...",
            "....r..........r....",
            "....r..........r....",
            ".....rrrrrrrrrr.....",
            "....r..........r...."]
    for y, row in enumerate(rows):
        for x in range(TW):
            if row[x % 20] == "r":
                t.set(x, y, DRED)
    for x, y in ((2, 2), (23, 6), (12, 6)):
        t.set(x, y, RED)
    r = Lcg(83)
    _speckle(t, r, PURPLE, 6)
    return t


TILES = [tile_loam, tile_clay, tile_shale, tile_peat, tile_amethyst, tile_slate, tile_cobble,
         tile_basalt]


# ---------------------------------------------------------------------------------------------
# Tunnel blobs: the cleared pixels (the frame is set to index 0 there).
#
# Horizontal tunnels clear 32 frame rows (rows 2..33 of the 36-row side blobs); vertical
# tunnels clear 36 frame columns (columns 6..41 of the 48-column blobs). Two tunnels in
# neighbouring rows or columns therefore keep a wall of earth 4 frame pixels thick between them.

def blob_right():
    """16x36: a square step of tunnel. The front is flush too: a Gnawer turns anywhere, and the
    corners a rounded front leaves would stay behind as earth inside its tunnel."""
    return [(x, y) for x in range(16) for y in range(2, 34)]


def blob_left():
    return [(15 - x, y) for x, y in blob_right()]


def blob_bottom():
    """48x12: a square step of tunnel (flush for the same reason as the side blobs)."""
    return [(x, y) for y in range(12) for x in range(6, 42)]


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
