"""The window icon, 64x64: the first sapper drawn at twice its size."""
import os

from artlib import Img, PAL1, hexrgb, write_xpm
import sapper_art


def generate(outdir):
    pic = sapper_art.sapper_picture(0, "right", 0, True)
    img = Img(64, 64)
    for y in range(pic.h):
        for x in range(pic.w):
            c = pic.px[y][x]
            if c is not None:
                for dy in range(2):
                    for dx in range(2):
                        img.set(2 * x + dx, 2 * y + dy + 2, c)
    # any #RRGGBB colour is allowed in the icon; these are the first palette's
    colours = {".": "None"}
    for i, rgb in enumerate(PAL1):
        colours["0123456789abcdef"[i]] = hexrgb(rgb)
    write_xpm(os.path.join(outdir, "icon.xpm"), img, name="icon", colours=colours)
