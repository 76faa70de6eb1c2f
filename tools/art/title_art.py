"""The title picture, 640x400 in the colours of the first palette.

The title screen writes over most of this picture: the name at the top, the high-score list on
the left, the game mode and the cast of the animation on the right. Those areas are dug out as
two black caverns here, so that the text sits in them; the earth around them carries the
game's name in large letters and a scene of the game along the bottom."""
import os

from artlib import Img, write_xpm, BLACK, NAVY, DGREEN, TEAL, DRED, PURPLE, BROWN, GREY, DGREY, \
    BLUE, GREEN, CYAN, RED, MAGENTA, YELLOW, WHITE
import field_art
import font_art
import items_art
import monster_art
import sapper_art

W, H = 640, 400
SKY_BOTTOM = 27       # rows 0..27: night sky over the field (the name is written there)
GROUND = 28           # grass line
LEFT_CAVE = (24, 44, 301, 349)    # score list: text at x 32..295, y 50..345
RIGHT_CAVE = (322, 44, 633, 349)  # mode lines and the cast: x 328..627, y 50..349
BAND_TOP = 351        # the bottom band of earth with the logo and the scene


def carve_round_rect(img, x0, y0, x1, y1, r, c=BLACK):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            dx = max(x0 + r - x, 0, x - (x1 - r))
            dy = max(y0 + r - y, 0, y - (y1 - r))
            if dx * dx + dy * dy <= r * r:
                img.set(x, y, c)


def rough_edges(img, x0, y0, x1, y1, seed):
    """Crumbles the earth along a cavern's border so that it reads as dug, not cut."""
    rnd = field_art.Lcg(seed)
    for x in range(x0, x1 + 1):
        for y in (y0 - 1, y1 + 1):
            if img.get(x, y) not in (None, BLACK) and rnd.next(3) == 0:
                img.set(x, y, BLACK)
    for y in range(y0, y1 + 1):
        for x in (x0 - 1, x1 + 1):
            if img.get(x, y) not in (None, BLACK) and rnd.next(3) == 0:
                img.set(x, y, BLACK)


def logo(text="SAPPER"):
    """The name in big letters: the font's letter shapes on cells of 5x3 pixels."""
    cw, ch = 5, 4
    gap = 6
    lw = 8 * cw
    img = Img(len(text) * (lw + gap) - gap + 6, 10 * ch + 6)
    body = set()
    for i, letter in enumerate(text):
        rows = font_art.GLYPHS[letter]
        for cy, row in enumerate(rows):
            for cx, c in enumerate(row):
                if c == "#":
                    for dy in range(ch):
                        for dx in range(cw):
                            body.add((i * (lw + gap) + cx * cw + dx + 2, cy * ch + dy + 2))
    # drop shadow, outline, then the face with a bright top and a darker foot
    for x, y in body:
        for sx, sy in ((2, 2), (3, 3), (3, 2), (2, 3)):
            img.set(x + sx, y + sy, DRED)
    for x, y in body:
        for ox in (-1, 0, 1):
            for oy in (-1, 0, 1):
                if (x + ox, y + oy) not in body:
                    img.set(x + ox, y + oy, BLACK)
    for x, y in body:
        yy = y - 2
        c = YELLOW
        if yy < 2:
            c = WHITE
        elif yy == 2 and (x % 2):
            c = WHITE
        elif yy >= 32:
            c = BROWN
        elif yy >= 30 and (x + y) % 2:
            c = BROWN
        img.set(x, y, c)
    return img


def generate(outdir):
    img = Img(W, H)
    tile = field_art.tile_loam()
    for y in range(H):
        for x in range(W):
            img.px[y][x] = tile.px[y % 8][x % 40]
    # night sky and the grass of the surface
    for y in range(0, SKY_BOTTOM + 1):
        for x in range(W):
            img.px[y][x] = BLACK
    rnd = field_art.Lcg(5)
    for _ in range(40):
        x, y = rnd.next(W), rnd.next(SKY_BOTTOM - 2)
        if 196 <= x <= 468 and y <= 25:
            continue  # the game writes its name there
        img.set(x, y, WHITE if rnd.next(3) == 0 else GREY if rnd.next(2) else BLUE)
    for x in range(W):
        img.set(x, GROUND, DGREEN)
        img.set(x, GROUND + 1, GREEN if x % 3 else DGREEN)
        img.set(x, GROUND + 2, DGREEN)
        if x % 7 in (0, 3):
            img.set(x, GROUND - 1, GREEN)
        if x % 11 == 5:
            img.set(x, GROUND - 2, GREEN)
    # the two caverns the title screen writes into
    for (x0, y0, x1, y1), seed in ((LEFT_CAVE, 7), (RIGHT_CAVE, 9)):
        carve_round_rect(img, x0, y0, x1, y1, 10)
        rough_edges(img, x0 + 10, y0, x1 - 10, y1, seed)
    # gems in the pillar between the caverns, and in the margins
    gem = Img(16, 12)
    gem.poly([(4, 0), (12, 0), (16, 4), (8, 12), (0, 4)], GREEN)
    for y in range(12):
        for x in range(16):
            if gem.get(x, y) == GREEN and (x > 9 and y > 3 or y > 7):
                gem.set(x, y, DGREEN)
    gem.set(5, 1, WHITE)
    gem.set(4, 2, CYAN)
    gem.outline(DGREY)
    for gx, gy in ((304, 70), (304, 160), (304, 250), (4, 120), (4, 300), (620, 200)):
        img.blit(gem, gx, gy)
    # the bottom band: the name in big letters, the sapper digging toward it from the left,
    # two monsters coming along a tunnel from the right
    lg = logo()
    lx = (W - lg.w) // 2
    ly = BAND_TOP + 3
    img.blit(lg, lx, ly)
    tun_y0, tun_y1 = BAND_TOP + 10, BAND_TOP + 41
    carve_round_rect(img, 14, tun_y0, lx - 40, tun_y1, 12)
    carve_round_rect(img, lx + lg.w + 12, tun_y0, 626, tun_y1, 12)
    img.blit(sapper_art.sapper_picture(0, "right", 0, True), lx - 78, tun_y0 + 1)
    img.blit(items_art.shot(0, 1), lx - 50, tun_y0 + 8)
    img.blit(items_art.emerald(), 20, tun_y0 + 6)
    img.blit(monster_art.gnawer(2).mirror_h(), lx + lg.w + 16, tun_y0 + 1)
    img.blit(monster_art.lurker(1), lx + lg.w + 56, tun_y0 + 1)
    img.blit(items_art.gold(3), 590, tun_y0 + 1)
    for y in range(H):
        for x in range(W):
            if img.px[y][x] is None:
                img.px[y][x] = BLACK
    write_xpm(os.path.join(outdir, "title.xpm"), img, name="title")
