"""The sapper: a tracked digging vehicle with a cab, a spinning drill and a ready lamp."""
from artlib import Img, BLACK, NAVY, DGREEN, TEAL, DRED, PURPLE, BROWN, GREY, DGREY, BLUE, \
    GREEN, CYAN, RED, MAGENTA, YELLOW, WHITE

# Player colours: (hull light, hull shade, window dark, window glint).
PLAYER_COLOURS = {
    0: dict(light=YELLOW, shade=BROWN, glass=TEAL, glint=CYAN),
    1: dict(light=CYAN, shade=TEAL, glass=NAVY, glint=BLUE),
}

OUT = DGREY  # outline colour of every sprite


def _tracks(img, frame):
    """Track loop along the bottom (cols 0..22, rows 22..29) with four road wheels.

    The tread marks of frames 0 and 2 are the same and frame 1 is shifted by half a period:
    the game plays the frames back and forth (1 2 1 0 1 2 ...), so the treads alternate and
    read as rolling in either direction."""
    x0, x1, y0, y1 = 0, 22, 22, 29
    r = (y1 - y0 + 1) / 2.0
    cy = y0 + r
    img.ellipse(x0 + r, cy, r, r, OUT)
    img.ellipse(x1 + 1 - r, cy, r, r, OUT)
    img.rect(int(x0 + r), y0, int(x1 + 1 - r), y1, OUT)
    img.ellipse(x0 + r, cy, r - 1, r - 1, GREY)
    img.ellipse(x1 + 1 - r, cy, r - 1, r - 1, GREY)
    img.rect(int(x0 + r), y0 + 1, int(x1 + 1 - r), y1 - 1, GREY)
    shift = 2 if frame == 1 else 0
    for x in range(x0 + 2, x1 - 1):
        if img.get(x, y0 + 1) == GREY:
            img.set(x, y0 + 1, WHITE if (x + shift) % 4 < 2 else GREY)
        if img.get(x, y1 - 1) == GREY:
            img.set(x, y1 - 1, DGREY if (x + shift) % 4 < 2 else GREY)
    for i, wx in enumerate((4.5, 9.5, 14.5, 19.0)):
        img.ellipse(wx, cy + 0.5, 2.6, 2.6, DGREY)
        img.ellipse(wx, cy + 0.5, 1.6, 1.6, GREY)
        hx, hy = int(wx), int(cy + 0.5)
        img.set(hx, hy, DGREY)
        # a bolt that sits on the other side of the hub in frame 1
        if frame == 1:
            img.set(hx, hy - 1, WHITE)
        else:
            img.set(hx - 1, hy, WHITE)


def _drill(img, frame, can_fire, bob):
    """Conical drill at the front, base at col 20, tip at col 29; its grooves alternate."""
    bx, tip = 20, 29
    top, bot = 9 + bob, 23 + bob
    cy = (top + bot + 1) / 2.0
    img.poly([(bx, top), (tip + 1, cy - 0.7), (tip + 1, cy + 0.7), (bx, bot + 1)], GREY)
    shift = 2 if frame == 1 else 0
    for y in range(top, bot + 1):
        for x in range(bx, tip + 1):
            if img.get(x, y) != GREY:
                continue
            rel = y + 0.5 - cy
            band = int(x + shift - rel * 0.45 + 100) % 4
            if band < 2:
                img.set(x, y, DGREY if rel > -3 else GREY)
            else:
                img.set(x, y, WHITE if rel < -3 else GREY)
    # collar at the base
    img.rect(bx - 2, top + 1, bx - 1, bot, DGREY)
    img.rect(bx - 1, top + 2, bx - 1, bot - 1, GREY)
    img.set(bx - 1, top + 2, WHITE)
    # the nozzle at the tip glows while the sapper can fire
    ty = int(cy)
    if can_fire:
        img.set(tip, ty, WHITE)
        img.set(tip - 1, ty, YELLOW)
        img.set(tip, ty - 1, YELLOW)
        img.set(tip - 1, ty - 1, WHITE)


def sapper_core(player, frame, can_fire):
    """A 30x30 picture of the sapper facing right."""
    pc = PLAYER_COLOURS[player]
    L, S = pc["light"], pc["shade"]
    img = Img(30, 30)
    bob = 1 if frame == 1 else 0  # the body rides up and down on its springs
    _tracks(img, frame)
    ht = 13 + bob          # hull top
    hb = 22                # hull bottom (on the tracks)
    img.poly([(1, ht), (18, ht), (20, ht + 2), (20, hb), (1, hb)], L)
    for y in range(ht + 5, hb + 1):
        for x in range(0, 21):
            if img.get(x, y) == L:
                img.set(x, y, S)
    # cab: rear wall, roof, sloped windscreen
    ct = 3 + bob
    img.poly([(3, ht), (3, ct + 2), (5, ct), (11, ct), (16, ct + 6), (16, ht)], L)
    img.poly([(9, ct + 2), (11, ct + 2), (14, ct + 6), (14, ct + 8), (9, ct + 8)], pc["glass"])
    img.set(10, ct + 3, WHITE)
    img.set(10, ct + 4, pc["glint"])
    img.set(11, ct + 3, pc["glint"])
    for y in range(ct + 2, ht):
        img.setif(3, y, S)
    for x in range(5, 11):
        img.set(x, ct, WHITE)
    img.set(4, ct + 1, WHITE)
    for x in list(range(1, 3)) + list(range(17, 19)):
        img.setif(x, ht, WHITE)
    # dark seam between cab and hull, and a stripe of rivets
    for x in range(4, 16):
        img.setif(x, ht, S)
    for x in (4, 8, 12, 16):
        img.setif(x, ht + 2, S)
    # exhaust pipe behind the cab
    img.rect(1, ct + 4, 2, ht - 1, GREY)
    img.rect(1, ct + 4, 1, ht - 1, WHITE)
    img.rect(0, ct + 3, 2, ct + 3, DGREY)
    # exhaust puff: none, small, big (played back and forth it puffs and fades)
    if frame == 1:
        img.rect(1, ct, 2, ct + 1, GREY)
    elif frame == 2:
        img.rect(0, ct - 2, 2, ct, GREY)
        img.set(1, ct - 2, WHITE)
        img.set(0, ct - 2, DGREY)
    # ready lamp on the roof: green while the sapper can fire, dark red while it cannot
    lc = GREEN if can_fire else DRED
    img.rect(5, ct - 2, 9, ct - 1, lc)
    img.rect(6, ct - 3, 8, ct - 3, lc)
    if can_fire:
        img.set(6, ct - 2, WHITE)
        img.set(7, ct - 3, WHITE)
    else:
        img.set(6, ct - 2, RED)
    _drill(img, frame, can_fire, bob)
    img.outline(OUT)
    return img


def place(core):
    """Centres a 30-column core in the 32x30 sprite."""
    out = Img(32, 30)
    out.blit(core, 1, 0)
    return out


def sapper_picture(player, facing, frame, can_fire):
    core = sapper_core(player, frame, can_fire)
    if facing == "right":
        pic = core
    elif facing == "left":
        pic = core.mirror_h()
    elif facing == "up":
        pic = core.rot_ccw()
    elif facing == "down":
        pic = core.rot_cw()
    else:
        raise ValueError(facing)
    return place(pic)
