#!/usr/bin/env python3
"""Generates the game's pictures as XPM sources under assets/pictures/.

    python3 tools/art/gen.py [--only sprites|font|title|icon] [--out DIR]

The XPM files it writes are the editable sources that the build converts; this script is how
they were first drawn. Running it again overwrites every picture it makes (hand edits to those
XPMs included), so after editing an XPM by hand either keep the change in the drawing code here
too, or do not run the script again for that part (use --only).
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from artlib import Img, write_xpm, write_mask_xpm  # noqa: E402
import sapper_art  # noqa: E402
import monster_art  # noqa: E402
import items_art  # noqa: E402
import field_art  # noqa: E402

REPO = os.path.normpath(os.path.join(HERE, "..", ".."))

FACINGS = ["right", "up", "left", "down"]


class Manifest:
    def __init__(self):
        self.entries = {}

    def add(self, n, w, h, image, mask, comment):
        assert n not in self.entries, n
        self.entries[n] = (w, h, image, mask, comment)

    def text(self):
        out = [
            "# Sprite pictures of the game, one line per sprite number 0..119:",
            "#   <number> <w> <h> <image> <mask>",
            "# w is in draw units (the XPM is 8*w pixels wide), h in logical rows (2*h pixels high).",
            "# image: an XPM path relative to this directory, 'blank' (all index 0) or 'same:N'.",
            "# mask:  'auto' (cleared where the image is opaque), 'zero' (drawn opaque),",
            "#        an XPM path (None keeps the frame pixel, any colour clears it) or 'same:N'.",
            "# Sizes are the ones the game draws each number with; see README.md.",
            "",
        ]
        for n in sorted(self.entries):
            w, h, image, mask, comment = self.entries[n]
            out.append("%-3d %d %-2d %-34s %-26s # %s" % (n, w, h, image, mask, comment))
        return "\n".join(out) + "\n"


def union_mask(imgs):
    pts = set()
    for img in imgs:
        pts.update(img.opaque())
    return pts


def gen_sprites(root):
    pics = os.path.join(root, "assets", "pictures")
    m = Manifest()

    def save(rel, img):
        write_xpm(os.path.join(pics, rel), img)
        return rel

    # --- the two sappers --------------------------------------------------------------------
    all_sapper = []
    for player, base, dead_n, grave_n in ((0, 1, 25, 26), (1, 32, 56, 57)):
        pn = "p%d" % (player + 1)
        for fi, facing in enumerate(FACINGS):
            for can_fire in (True, False):
                for frame in range(3):
                    img = sapper_art.sapper_picture(player, facing, frame, can_fire)
                    all_sapper.append(img)
                    name = "sapper/%s_%s_%d%s.xpm" % (pn, facing, frame + 1,
                                                       "" if can_fire else "_nofire")
                    n = base + 3 * (2 * fi + (0 if can_fire else 1)) + frame
                    m.add(n, 4, 15, save(name, img), "auto",
                          "%s sapper facing %s, frame %d%s" % (
                              "first" if player == 0 else "second", facing, frame + 1,
                              "" if can_fire else ", cannot fire"))
        m.add(dead_n, 4, 15, save("sapper/%s_dead.xpm" % pn, items_art.dead_sapper(player)),
              "auto", "%s sapper dead" % ("first" if player == 0 else "second"))
        for stage in range(1, 6):
            m.add(grave_n + stage - 1, 4, 15,
                  save("sapper/%s_grave_%d.xpm" % (pn, stage), items_art.grave(player, stage)),
                  "auto", "grave of the %s sapper, stage %d" % (
                      "first" if player == 0 else "second", stage))
    write_mask_xpm(os.path.join(pics, "sapper/outline_mask.xpm"), union_mask(all_sapper), 32, 30)
    m.add(0, 4, 15, "blank", "sapper/outline_mask.xpm", "erases a sapper (outline of all its pictures)")
    m.add(31, 4, 15, "same:0", "same:0", "as 0")

    # --- bags and gold -----------------------------------------------------------------------
    m.add(62, 4, 15, save("bag/rest.xpm", items_art.bag_rest()), "auto", "bag at rest")
    m.add(63, 4, 15, save("bag/wobble_right.xpm", items_art.bag_wobble("right")), "auto",
          "bag wobbling right")
    m.add(64, 4, 15, save("bag/wobble_left.xpm", items_art.bag_wobble("left")), "auto",
          "bag wobbling left")
    m.add(65, 4, 15, save("bag/falling.xpm", items_art.bag_falling()), "auto", "bag falling")
    for s in range(1, 4):
        m.add(65 + s, 4, 15, save("bag/gold_%d.xpm" % s, items_art.gold(s)), "auto",
              "gold, stage %d" % s)

    # --- monsters ----------------------------------------------------------------------------
    for f in range(3):
        m.add(69 + f, 4, 15, save("monster/lurker_%d.xpm" % (f + 1), monster_art.lurker(f)),
              "auto", "Lurker, frame %d" % (f + 1))
    m.add(72, 4, 15, save("monster/lurker_dead.xpm", monster_art.lurker(0, dead=True)), "auto",
          "Lurker dead")
    for f in range(3):
        g = monster_art.gnawer(f)
        m.add(73 + f, 4, 15, save("monster/gnawer_right_%d.xpm" % (f + 1), g), "auto",
              "Gnawer facing right, frame %d" % (f + 1))
        m.add(77 + f, 4, 15, save("monster/gnawer_left_%d.xpm" % (f + 1), g.mirror_h()), "auto",
              "Gnawer facing left, frame %d" % (f + 1))
    dead = monster_art.gnawer(0, dead=True)
    m.add(76, 4, 15, save("monster/gnawer_right_dead.xpm", dead), "auto", "Gnawer dead, facing right")
    # the game draws this one 14 rows high
    m.add(80, 4, 14, save("monster/gnawer_left_dead.xpm", dead.mirror_h().crop(0, 0, 32, 28)),
          "auto", "Gnawer dead, facing left (drawn 14 rows high)")

    # --- bonus -------------------------------------------------------------------------------
    m.add(81, 4, 15, save("bonus.xpm", items_art.bonus()), "auto", "bonus symbol")

    # --- shots and explosions ----------------------------------------------------------------
    for player, shot_n, blast_n in ((0, 82, 85), (1, 114, 117)):
        for f in range(3):
            m.add(shot_n + f, 2, 8,
                  save("fire/shot%d_%d.xpm" % (player + 1, f + 1), items_art.shot(player, f)),
                  "auto", "shot of the %s sapper, frame %d" % (
                      "first" if player == 0 else "second", f + 1))
            m.add(blast_n + f, 2, 8,
                  save("fire/blast%d_%d.xpm" % (player + 1, f + 1),
                       items_art.explosion(player, f)),
                  "auto", "explosion of the %s sapper's shot, frame %d" % (
                      "first" if player == 0 else "second", f + 1))
    for k in range(6):
        m.add(88 + k, 2, 8, "same:%d" % (82 + k), "same:%d" % (82 + k), "as %d" % (82 + k))

    # --- earth, tunnels, emerald -------------------------------------------------------------
    for i, tile in enumerate(field_art.TILES):
        m.add(94 + i, 5, 4, save("field/earth_%d.xpm" % (i + 1), tile()), "zero",
              "earth of map %d (%s)" % (i + 1, tile.__doc__.split(": ", 1)[1].rstrip(".")))
    blobs = [(102, "right", 2, 18, field_art.blob_right), (103, "top", 6, 6, field_art.blob_top),
             (104, "left", 2, 18, field_art.blob_left), (105, "bottom", 6, 6, field_art.blob_bottom),
             (106, "square", 6, 6, field_art.blob_square), (107, "furry", 6, 8, field_art.blob_furry)]
    for n, name, w, h, fn in blobs:
        rel = "field/blob_%s.xpm" % name
        write_mask_xpm(os.path.join(pics, rel), fn(), 8 * w, 2 * h)
        m.add(n, w, h, "blank", rel, "tunnel blob: %s" % name)
    m.add(108, 4, 10, save("field/emerald.xpm", items_art.emerald()), "auto", "emerald")
    m.add(109, 4, 10, "blank", "field/emerald.xpm", "erases an emerald (its outline)")

    # --- status line -------------------------------------------------------------------------
    icons = [items_art.life_icon(0, "right"), items_art.life_icon(0, "left"),
             items_art.life_icon(1, "left")]
    m.add(110, 4, 12, save("status/life_p1_right.xpm", icons[0]), "auto",
          "life icon, first player")
    m.add(111, 4, 12, save("status/life_p1_left.xpm", icons[1]), "auto",
          "life icon, second player taking turns")
    write_mask_xpm(os.path.join(pics, "status/life_mask.xpm"), union_mask(icons), 32, 24)
    m.add(112, 4, 12, "blank", "status/life_mask.xpm", "erases a life icon")
    m.add(113, 4, 12, save("status/life_p2_left.xpm", icons[2]), "auto",
          "life icon, second sapper")

    assert sorted(m.entries) == list(range(120)), sorted(set(range(120)) - set(m.entries))
    with open(os.path.join(pics, "sprites.txt"), "w", newline="\n") as f:
        f.write(m.text())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--only", choices=["sprites", "font", "title", "icon"])
    ap.add_argument("--out", default=REPO, help="repository root to write into")
    args = ap.parse_args()
    parts = [args.only] if args.only else ["sprites", "font", "title", "icon"]
    for p in parts:
        if p == "sprites":
            gen_sprites(args.out)
        elif p == "font":
            import font_art
            font_art.generate(os.path.join(args.out, "assets", "pictures", "font"))
        elif p == "title":
            import title_art
            title_art.generate(os.path.join(args.out, "assets", "pictures"))
        elif p == "icon":
            import icon_art
            icon_art.generate(os.path.join(args.out, "assets", "pictures"))


if __name__ == "__main__":
    main()
