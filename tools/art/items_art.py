"""Bags and gold, graves, the bonus star, shots and explosions, the emerald, the life icons."""
import math

from artlib import Img, BLACK, NAVY, DGREEN, TEAL, DRED, PURPLE, BROWN, GREY, DGREY, BLUE, \
    GREEN, CYAN, RED, MAGENTA, YELLOW, WHITE
from sapper_art import PLAYER_COLOURS, sapper_core, OUT


# ---------------------------------------------------------------------------------------------
# Gold bag: a canvas sack tied with a yellow cord, a gold coin sewn on its belly.

def _sack(flaps_up=False):
    img = Img(32, 30)
    # belly
    img.ellipse(16, 20.5, 11.5, 9.0, GREY)
    # neck, gathered under the cord
    img.poly([(11, 13), (13, 8), (19, 8), (21, 13)], GREY)
    # the mouth of the sack: folds flaring above the cord
    if flaps_up:
        img.poly([(12, 9), (7, 1), (11, 3), (14, 0), (16, 3), (18, 0), (21, 3), (25, 1), (20, 9)],
                 GREY)
    else:
        img.poly([(12, 9), (9, 4), (12, 5), (14, 2), (16, 4), (18, 2), (20, 5), (23, 4), (20, 9)],
                 GREY)
    # shading: light from the upper left
    for y in range(30):
        for x in range(32):
            if img.get(x, y) == GREY:
                d = (x - 16) * 0.08 + (y - 20) * 0.12
                if d > 0.55:
                    img.set(x, y, DGREY)
                elif d < -0.95 and y > 12:
                    img.set(x, y, WHITE)
                elif d < -0.8 and y > 12 and (x + y) % 2:
                    img.set(x, y, WHITE)
    # folds on the belly
    for y in range(16, 27):
        img.setif(9 + (y - 16) // 4, y, DGREY)
    for y in range(14, 20):
        img.setif(23, y, DGREY)
    # the cord and its knot
    img.rect(11, 9, 21, 10, YELLOW)
    img.set(11, 10, BROWN)
    img.set(21, 10, BROWN)
    for x in range(12, 21, 2):
        img.set(x, 10, BROWN)
    img.rect(20, 11, 21, 14, YELLOW)
    img.set(21, 14, BROWN)
    # coin emblem
    img.ellipse(16.5, 21, 4.5, 4.5, BROWN)
    img.ellipse(16.5, 21, 3.5, 3.5, YELLOW)
    img.rect(16, 19, 16, 23, BROWN)
    img.set(15, 19, WHITE)
    img.set(14, 20, WHITE)
    img.outline(OUT)
    return img


def _shear(img, amount):
    """Leans a picture: the top row moves by `amount` pixels, the bottom row stays."""
    out = Img(img.w, img.h)
    for y in range(img.h):
        s = int(round(amount * (img.h - 1 - y) / (img.h - 1)))
        for x in range(img.w):
            c = img.px[y][x]
            if c is not None:
                out.set(x + s, y, c)
    return out


def bag_rest():
    return _sack()


def bag_wobble(direction):
    return _shear(_sack(), 4 if direction == "right" else -4)


def bag_falling():
    img = _sack(flaps_up=True)
    return img


def _coin(img, x, y, big=False):
    if big:
        img.ellipse(x + 0.5, y + 0.5, 2.6, 2.2, BROWN)
        img.ellipse(x + 0.5, y + 0.2, 2.0, 1.6, YELLOW)
        img.set(x - 1, y - 1, WHITE)
    else:
        img.rect(x - 1, y, x + 1, y, BROWN)
        img.rect(x - 1, y - 1, x + 1, y - 1, YELLOW)
        img.set(x - 1, y - 1, WHITE)


def gold(stage):
    """Stages 1..3 of a broken bag: burst, spilling, a heap of gold."""
    img = Img(32, 30)
    if stage == 1:
        # the sack split open, coins flying out of the tear
        s = _sack()
        for y in range(0, 14):
            for x in range(32):
                s.px[y][x] = None
        img.blit(s, 0, 2)
        img.poly([(9, 15), (12, 12), (14, 15), (16, 11), (18, 15), (21, 12), (23, 15), (23, 17),
                  (9, 17)], DGREY)
        for cx, cy in ((10, 8), (16, 5), (22, 7), (13, 11), (19, 10)):
            _coin(img, cx, cy, big=True)
        img.outline(OUT)
        img.set(7, 4, WHITE)
        img.set(25, 3, WHITE)
        img.set(16, 1, WHITE)
    elif stage == 2:
        # the rag of the sack with gold sliding out of it
        img.ellipse(16, 26, 13, 4.0, DGREY)
        img.ellipse(15, 25.5, 11, 3.0, GREY)
        img.ellipse(17, 22.5, 9, 5, YELLOW)
        for y in range(22, 28):
            for x in range(32):
                if img.get(x, y) == YELLOW and (x + y) % 5 == 0:
                    img.set(x, y, BROWN)
        for cx, cy in ((9, 18), (24, 17), (15, 15), (20, 13), (5, 23), (28, 22)):
            _coin(img, cx, cy, big=True)
        img.set(12, 19, WHITE)
        img.set(19, 20, WHITE)
        img.outline(OUT)
    else:
        # a heap of nuggets and coins
        img.poly([(3, 29), (8, 22), (12, 19), (16, 15), (20, 18), (25, 21), (29, 29)], YELLOW)
        for y in range(15, 30):
            for x in range(32):
                if img.get(x, y) == YELLOW:
                    d = (x - 16) * 0.5 + (y - 15)
                    if d > 12 or (x * 7 + y * 13) % 11 == 0:
                        img.set(x, y, BROWN)
        for cx, cy in ((10, 25), (16, 21), (21, 26), (13, 28), (24, 24), (17, 27)):
            _coin(img, cx, cy, big=True)
        for x, y in ((14, 18), (8, 24), (19, 20), (26, 26), (11, 21)):
            img.set(x, y, WHITE)
        # sparkles
        for sx, sy in ((6, 15), (26, 13), (16, 9)):
            img.set(sx, sy, WHITE)
            img.set(sx - 1, sy, YELLOW)
            img.set(sx + 1, sy, YELLOW)
            img.set(sx, sy - 1, YELLOW)
            img.set(sx, sy + 1, YELLOW)
        img.outline(OUT)
    return img


# ---------------------------------------------------------------------------------------------
# The dead sapper and its grave.

def dead_sapper(player):
    core = sapper_core(player, 0, False).mirror_v()
    pc = PLAYER_COLOURS[player]
    core.recolor({pc["light"]: pc["shade"], pc["shade"]: DGREY, WHITE: GREY, GREEN: DRED})
    img = Img(32, 30)
    img.blit(core, 1, 0)
    # dizzy stars over the wreck
    for sx, sy in ((3, 11), (28, 12), (25, 1)):
        img.set(sx, sy, YELLOW)
        img.set(sx - 1, sy, YELLOW)
        img.set(sx + 1, sy, YELLOW)
        img.set(sx, sy - 1, WHITE)
    return img


def _tombstone(player):
    stone = Img(32, 30)
    stone.ellipse(16, 9.5, 8.0, 7.0, GREY)
    stone.rect(8, 9, 23, 27, GREY)
    for y in range(30):
        for x in range(32):
            if stone.get(x, y) == GREY:
                if x >= 21 or y >= 25:
                    stone.set(x, y, DGREY)
                elif x <= 9 or stone.get(x, y - 1) is None:
                    stone.set(x, y, WHITE)
    # engraved cross
    stone.rect(15, 6, 16, 18, DGREY)
    stone.rect(12, 9, 19, 10, DGREY)
    stone.rect(17, 7, 17, 18, WHITE)
    stone.outline(OUT)
    return stone


def grave(player, stage):
    """Stage 1..5: a heap of earth, then the stone rising out of it; flowers at the end."""
    img = Img(32, 30)
    pc = PLAYER_COLOURS[player]
    stone = _tombstone(player)
    offset = [None, 17, 11, 5, 0][stage - 1]
    ground = 25
    if offset is not None:
        for y in range(30):
            for x in range(32):
                c = stone.px[y][x]
                if c is not None and y + offset <= ground:
                    img.set(x, y + offset, c)
    # the heap of earth
    mound = Img(32, 30)
    mound.ellipse(16, 29.5, 14, 5.5 if stage > 1 else 4.5, BROWN)
    for y in range(30):
        for x in range(32):
            if mound.get(x, y) == BROWN and (x * 5 + y * 3) % 7 == 0:
                mound.set(x, y, DRED)
            if mound.get(x, y) == BROWN and mound.get(x, y - 1) is None:
                mound.set(x, y, YELLOW if x % 4 == 1 else BROWN)
    mound.outline(OUT)
    img.blit(mound, 0, 0)
    if stage == 5:
        # flowers in the player's colour
        for fx in (6, 25):
            img.rect(fx, 22, fx, 25, DGREEN)
            img.set(fx, 21, pc["light"])
            img.set(fx - 1, 21, pc["light"])
            img.set(fx + 1, 21, pc["light"])
            img.set(fx, 20, pc["light"])
            img.set(fx, 22, YELLOW)
            img.set(fx + 1, 23, GREEN)
    return img


# ---------------------------------------------------------------------------------------------
# Bonus: a five-pointed star with a bright core.

def bonus():
    img = Img(32, 30)
    cx, cy = 16.0, 16.0
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        r = 14.5 if i % 2 == 0 else 6.2
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    img.poly(pts, YELLOW)
    for y in range(30):
        for x in range(32):
            if img.get(x, y) == YELLOW:
                if (x - cx) * 0.6 + (y - cy) > 4.5:
                    img.set(x, y, BROWN if (x - cx) * 0.6 + (y - cy) > 8 else YELLOW)
    inner = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        r = 7.0 if i % 2 == 0 else 3.2
        inner.append((cx + r * math.cos(a), cy - 0.5 + r * math.sin(a)))
    img.poly(inner, WHITE)
    img.outline(RED)
    img.outline(None) if False else None
    # twinkles
    for sx, sy in ((4, 3), (28, 4), (27, 26)):
        img.set(sx, sy, WHITE)
        img.set(sx - 1, sy, CYAN)
        img.set(sx + 1, sy, CYAN)
        img.set(sx, sy - 1, CYAN)
        img.set(sx, sy + 1, CYAN)
    return img


# ---------------------------------------------------------------------------------------------
# Shots and explosions, 16x16. Two sets: the first sapper's (yellow) and the second's (cyan).
# The bottom two rows of a flying shot stay transparent: the shot flying down reads the frame
# just below its own picture (see README, "pixels that are game rules").

SHOT_COLOURS = {0: (WHITE, YELLOW, RED, DRED), 1: (WHITE, CYAN, BLUE, NAVY)}


def shot(player, frame):
    core, ring, outer, dark = SHOT_COLOURS[player]
    img = Img(16, 16)
    img.ellipse(7.5, 7.0, 4.6, 4.6, ring)
    img.ellipse(7.5, 7.0, 2.6, 2.6, core)
    # sparks circling the ball
    sparks = [[(2, 2), (13, 3), (12, 12), (3, 11)],
              [(7, 0), (14, 7), (8, 13), (1, 7)],
              [(12, 1), (14, 10), (4, 13), (1, 4)]][frame]
    for sx, sy in sparks:
        img.set(sx, sy, outer)
        img.set(sx + (1 if sx < 8 else -1), sy + (1 if sy < 7 else -1), ring)
    for y in range(16):
        for x in range(16):
            if img.get(x, y) == ring and (x - 7.5) + (y - 7) > 4:
                img.set(x, y, outer)
    img.set(6, 5, WHITE)
    for y in (14, 15):
        for x in range(16):
            img.px[y][x] = None
    return img


def explosion(player, frame):
    core, ring, outer, dark = SHOT_COLOURS[player]
    img = Img(16, 16)
    cx, cy = 7.5, 7.5
    if frame == 0:
        img.ellipse(cx, cy, 5.0, 5.0, outer)
        img.ellipse(cx, cy, 3.8, 3.8, ring)
        img.ellipse(cx, cy, 2.2, 2.2, core)
        for a in range(8):
            ang = a * math.pi / 4
            x = int(round(cx - 0.5 + 6.5 * math.cos(ang)))
            y = int(round(cy - 0.5 + 6.5 * math.sin(ang)))
            img.set(x, y, ring)
    elif frame == 1:
        img.ellipse(cx, cy, 7.5, 7.5, outer)
        img.ellipse(cx, cy, 5.5, 5.5, ring)
        img.ellipse(cx, cy, 3.2, 3.2, core)
        img.ellipse(cx, cy, 1.5, 1.5, ring)
        for y in range(16):
            for x in range(16):
                if img.get(x, y) == outer and (x * 3 + y * 5) % 4 == 0:
                    img.set(x, y, None)
    else:
        for a in range(12):
            ang = a * math.pi / 6 + 0.2
            r = 5.5 + (a % 3)
            x = int(round(cx - 0.5 + r * math.cos(ang)))
            y = int(round(cy - 0.5 + r * math.sin(ang)))
            img.set(x, y, dark if a % 2 else outer)
            img.set(x + (1 if a % 4 < 2 else 0), y + (0 if a % 4 < 2 else 1), DGREY)
        img.ellipse(cx, cy, 2.5, 2.5, DGREY)
        img.set(7, 7, dark)
        img.set(8, 8, dark)
    return img


# ---------------------------------------------------------------------------------------------
# Emerald: 32x20, a step-cut green gem. Never uses index 0 (it lies in earth, where the shot's
# look-ahead reads it).

def emerald():
    img = Img(32, 20)
    girdle = 7
    # crown (upper trapezoid) and pavilion (lower point)
    img.poly([(10, 1), (22, 1), (28, girdle), (4, girdle)], GREEN)
    img.poly([(4, girdle), (28, girdle), (16, 19)], GREEN)
    # crown facets: a bright table in the middle, lit left side, darker right side
    for y in range(1, girdle):
        for x in range(32):
            if img.get(x, y) != GREEN:
                continue
            t = (y - 1) / float(girdle - 1)
            left = 10 - 6 * t
            right = 22 + 6 * t
            if x < left + 4 + 2 * t:
                img.set(x, y, CYAN if y < 4 else GREEN)
            elif x > right - 4 - 2 * t:
                img.set(x, y, DGREEN)
    # pavilion facets: stripes that run to the point
    for y in range(girdle, 20):
        for x in range(32):
            if img.get(x, y) != GREEN:
                continue
            u = (x + 0.5 - 16) / max(1.0, (19 - y) * 12 / 12.0)
            band = int((u + 1.2) * 2.5)
            img.set(x, y, [GREEN, DGREEN, GREEN, DGREEN, GREEN, DGREEN, DGREEN][max(0, min(6, band))])
    for x in range(5, 28):
        img.setif(x, girdle, WHITE if x < 12 else GREEN if x < 22 else DGREEN)
    # glints
    for x, y in ((12, 2), (13, 2), (11, 3), (7, 6), (15, 3)):
        img.set(x, y, WHITE)
    img.set(13, 11, WHITE)
    img.set(14, 12, CYAN)
    img.outline(OUT)
    return img


# ---------------------------------------------------------------------------------------------
# Life icons: a small sapper, 32x24.

def life_icon(player, facing):
    pc = PLAYER_COLOURS[player]
    L, S = pc["light"], pc["shade"]
    img = Img(32, 24)
    # tracks
    img.ellipse(5.5, 19, 4, 4, OUT)
    img.ellipse(20.5, 19, 4, 4, OUT)
    img.rect(5, 15, 21, 22, OUT)
    img.ellipse(5.5, 19, 3, 3, GREY)
    img.ellipse(20.5, 19, 3, 3, GREY)
    img.rect(5, 16, 21, 21, GREY)
    for x in (6, 11, 16, 21):
        img.set(x, 19, DGREY)
        img.set(x - 1, 18, WHITE)
    # hull and cab
    img.poly([(2, 9), (19, 9), (21, 11), (21, 15), (2, 15)], L)
    for y in range(13, 16):
        for x in range(2, 22):
            img.setif(x, y, S)
    img.poly([(4, 9), (4, 4), (6, 2), (11, 2), (15, 7), (15, 9)], L)
    img.poly([(9, 4), (11, 4), (13, 7), (9, 7)], pc["glass"])
    img.set(9, 4, WHITE)
    for x in range(6, 11):
        img.set(x, 2, WHITE)
    img.rect(6, 0, 8, 1, GREEN)
    # drill
    img.poly([(21, 7), (30, 11.5), (30, 12.5), (21, 17)], GREY)
    for y in range(7, 18):
        for x in range(21, 31):
            if img.get(x, y) == GREY and (x - (y - 12) // 2) % 4 < 2:
                img.set(x, y, DGREY if y > 11 else WHITE)
    img.outline(OUT)
    if facing == "left":
        img = img.mirror_h()
    return img
