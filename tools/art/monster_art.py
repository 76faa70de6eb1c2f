"""The two monsters: the Lurker (a green one-eyed jelly that creeps along tunnels) and the
Gnawer (a red, armoured, long-jawed beetle that chews through earth)."""
from artlib import Img, BLACK, NAVY, DGREEN, TEAL, DRED, PURPLE, BROWN, GREY, DGREY, BLUE, \
    GREEN, CYAN, RED, MAGENTA, YELLOW, WHITE

OUT = DGREY


def lurker(frame, dead=False):
    """32x30. Frames 0..2 squash, stand and stretch (the game plays them back and forth)."""
    img = Img(32, 30)
    if dead:
        # flattened splat with a crossed-out eye
        img.ellipse(16, 24.5, 14, 5, GREEN)
        for x, y in ((3, 21), (28, 22), (8, 19), (24, 19)):
            img.ellipse(x + 0.5, y + 0.5, 2.2, 2.2, GREEN)
        for y in range(25, 30):
            for x in range(32):
                img.setif(x, y, DGREEN)
        img.ellipse(16, 21.5, 5, 3.5, WHITE)
        for d in range(-2, 3):
            img.set(16 + d, 21 + d // 2, DGREY)
            img.set(16 + d, 21 - d // 2, DGREY)
        img.set(10, 22, WHITE)
        img.set(11, 22, WHITE)
        img.outline(OUT)
        return img
    # body proportions per frame: squat, standing, stretched
    rx, ry, cy = [(12.5, 10.0, 18.0), (11.5, 11.0, 17.0), (10.5, 12.0, 16.0)][frame]
    cx = 16.0
    img.ellipse(cx, cy, rx, ry, GREEN)
    # skirt of little feet along the bottom; they shuffle between frames
    base = int(cy + ry * 0.55)
    feet = [(5, 9, 13), (7, 11, 15), (5, 9, 13)][frame]
    offs = [0, 2, 1][frame]
    for i in range(5):
        fx = cx - rx + 2.5 + i * (2 * rx - 5) / 4.0
        fy = 27.0 if (i + offs) % 2 == 0 else 26.0
        img.ellipse(fx, (base + fy) / 2.0, 2.2, (fy - base) / 2.0 + 1.2, GREEN)
    # antennae with glowing tips that sway
    sway = [-1, 0, 1][frame]
    top = int(cy - ry)
    for side in (-1, 1):
        bx = int(cx + side * 4)
        tx = bx + side * 2 + sway
        img.line(bx, top + 2, tx, top - 3, DGREEN)
        img.set(tx, top - 4, YELLOW)
        img.set(tx + 1 if side > 0 else tx - 1, top - 4, YELLOW)
        img.set(tx, top - 5, WHITE)
    # shading: darker lower third, glossy highlight at the upper left
    for y in range(30):
        for x in range(32):
            c = img.get(x, y)
            if c == GREEN:
                dx = (x + 0.5 - cx) / rx
                dy = (y + 0.5 - cy) / ry
                if dy + 0.35 * dx > 0.5 or y >= 25:
                    img.set(x, y, DGREEN)
    img.ellipse(cx - rx * 0.5, cy - ry * 0.55, 2.0, 1.4, WHITE, only_opaque=True)
    # the eye: big white ball, pupil looking about
    ey = cy - ry * 0.15
    img.ellipse(cx + 1, ey, 5.6, 5.2, WHITE)
    img.ellipse(cx + 1, ey + 1.5, 5.0, 3.2, GREY, only_opaque=False) if False else None
    for y in range(30):
        for x in range(32):
            if img.get(x, y) == WHITE:
                if (x + 0.5 - (cx + 1)) ** 2 / 31.0 + (y + 0.5 - ey) ** 2 / 27.0 > 0.65 and y > ey:
                    img.set(x, y, GREY)
    px = cx + 1 + [-1.8, 0.5, 2.2][frame]
    img.ellipse(px, ey + 0.5, 2.6, 3.0, RED)
    img.ellipse(px, ey + 0.5, 1.3, 1.8, BLACK)
    img.set(int(px) - 1, int(ey) - 1, WHITE)
    # a small mouth
    my = int(cy + ry * 0.5)
    for x in range(int(cx) - 2, int(cx) + 4):
        img.setif(x, my, DGREY)
    img.outline(OUT)
    return img


def gnawer(frame, dead=False, height=30):
    """32 wide, facing right. Frames 0..2: jaws shut, half open, wide open; legs step."""
    img = Img(32, 30)
    if dead:
        # on its back: red shell below, pale belly on top, legs up in the air, crossed eye
        for i, lx in enumerate((6, 11, 16)):
            d = (-1, 1, 2)[i]
            img.line(lx, 17, lx + d, 11, BROWN)
            img.line(lx + 1, 17, lx + d + 1, 11, BROWN)
            img.rect(lx + d - 1, 9, lx + d + 2, 10, DRED)
        img.ellipse(12.5, 22, 11.5, 5.5, RED)
        for y in range(0, 21):
            for x in range(32):
                if img.get(x, y) == RED:
                    img.set(x, y, BROWN)
        for x in range(3, 23):
            img.setif(x, 21, DRED)
        for sx in (7, 12, 17):
            for y in range(16, 21):
                img.setif(sx, y, DRED)
        for y in range(24, 30):
            for x in range(32):
                img.setif(x, y, DRED)
        # head upside down: jaw hanging open upward
        img.ellipse(24.5, 22, 5.0, 4.5, RED)
        img.poly([(24, 19), (31, 15), (31, 18), (27, 20)], DRED)
        for tx in (27, 29):
            img.set(tx, 17 + (31 - tx) // 3, WHITE)
        for dx, dy in ((-1, -1), (1, 1), (-1, 1), (1, -1), (0, 0)):
            img.set(25 + dx, 23 + dy, DGREY)
        img.outline(OUT)
        # keep the last two rows clear so the 28-row left-facing picture shows it whole
        for y in range(28, 30):
            for x in range(32):
                img.px[y][x] = None
        return img
    bob = [0, 1, 0][frame]
    hy = 16 + bob          # mouth line
    # legs first (behind the body): three pairs with an alternating stride
    stride = [-2, 0, 2][frame]
    for i, lx in enumerate((5, 10, 15)):
        d = stride if i % 2 == 0 else -stride
        img.line(lx, 20, lx + d, 26, BROWN)
        img.line(lx + 1, 20, lx + d + 1, 26, BROWN)
        img.rect(lx + d - 1, 27, lx + d + 2, 28, DRED)
        img.set(lx + d + 2, 28, WHITE)
    # armoured body with three plates
    img.ellipse(11.5, 15.0 + bob, 11.0, 8.5, RED)
    for y in range(30):
        for x in range(32):
            if img.get(x, y) == RED and y > 18 + bob:
                img.set(x, y, DRED)
    for sx in (7, 12, 17):
        for y in range(6 + bob, 25 + bob):
            if img.get(sx, y) in (RED, DRED):
                img.set(sx, y, DRED if img.get(sx, y) == RED else BROWN)
    for x0 in (2, 8, 13):
        img.rect(x0 + 1, 9 + bob, x0 + 2, 9 + bob, WHITE)
    # spikes along the back
    for sx in (4, 9, 14):
        img.poly([(sx - 1, 8 + bob), (sx + 1.5, 3 + bob), (sx + 3, 8 + bob)], DRED)
        img.set(sx + 1, 5 + bob, RED)
    # head: a heavy upper snout and a lower jaw that drops a little more each frame
    gap = [0, 2, 4][frame]
    img.ellipse(21.5, 12.5 + bob, 5.5, 5.0, RED)
    img.poly([(18, hy - 8), (25, hy - 7), (31, hy - 3), (31, hy), (18, hy)], RED)
    for x in range(19, 31):
        img.setif(x, hy, DRED)
    img.poly([(18, hy + 1 + gap), (31, hy + 1 + gap), (29, hy + 5 + gap), (24, hy + 6 + gap),
              (18, hy + 6 + gap)], DRED)
    if gap:
        img.rect(19, hy + 1, 30, hy + gap, BLACK)
    # saw teeth: down from the snout, up from the jaw
    for tx in (20, 23, 26, 29):
        img.poly([(tx, hy + 1), (tx + 2, hy + 1), (tx + 1, hy + 3)], WHITE)
        img.poly([(tx - 1, hy + 1 + gap), (tx + 1, hy + 1 + gap), (tx, hy - 1 + gap)], WHITE)
    # mean yellow eye under a heavy brow
    img.ellipse(24.5, 11 + bob, 2.2, 2.0, YELLOW)
    img.set(25, 10 + bob, BLACK)
    img.set(25, 11 + bob, BLACK)
    img.line(21, 8 + bob, 27, 9 + bob, DRED)
    img.set(23, 7 + bob, RED)
    # nostril
    img.set(30, hy - 3, DRED)
    img.outline(OUT)
    return img
