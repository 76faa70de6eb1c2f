#!/usr/bin/env python3
"""Checks the level maps (assets/maps/levels.txt) against what the actors need, and prints a
summary of each map. Exit status 1 when a rule is broken.

    python3 tools/art/check_maps.py [levels.txt]

Rules: eight maps of 10 rows of 15 characters from "SVHCB."; the sapper's start (column 7,
row 9) is 'S'; the two-sapper starts (columns 6 and 8 of row 9) are open, so that the
simultaneous modes start in tunnels on every map; the monsters' and the bonus's cell (column 14,
row 0) is open; at most seven bags (more would be ignored); every bag rests on solid earth
(a bag over a tunnel would wobble and fall as the level starts); at least one emerald.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = os.path.normpath(os.path.join(HERE, "..", "..", "assets", "maps", "levels.txt"))
OPEN = "SVH"


def load(path):
    maps = []
    for ln, line in enumerate(open(path), 1):
        line = line.rstrip("\n").rstrip("\r")
        if not line or line.startswith("#"):
            continue
        if line.startswith("level "):
            maps.append([])
            continue
        if not maps:
            raise ValueError("%s:%d: map row before the first level line" % (path, ln))
        maps[-1].append(line)
    return maps


def check(maps):
    faults = []
    if len(maps) != 8:
        faults.append("expected 8 maps, found %d" % len(maps))
    for i, m in enumerate(maps, 1):
        def f(msg):
            faults.append("level %d: %s" % (i, msg))
        if len(m) != 10 or any(len(r) != 15 for r in m):
            f("must be 10 rows of 15 characters")
            continue
        if any(c not in "SVHCB." for r in m for c in r):
            f("unknown map character")
        if m[9][7] != "S":
            f("the start cell (7, 9) must be 'S'")
        for h in (6, 8):
            if m[9][h] not in OPEN:
                f("the two-sapper start (%d, 9) should be open" % h)
        if m[0][14] not in OPEN:
            f("the monsters' cell (14, 0) must be open")
        bags = [(h, v) for h in range(15) for v in range(10) if m[v][h] == "B"]
        if len(bags) > 7:
            f("%d bags; only the first seven (column by column) would be placed" % len(bags))
        for h, v in bags:
            if v < 9 and m[v + 1][h] in OPEN:
                f("the bag at (%d, %d) stands over a tunnel and would fall at once" % (h, v))
        if not any(c == "C" for r in m for c in r):
            f("no emerald")
    return faults


def summary(maps):
    for i, m in enumerate(maps, 1):
        em = sum(r.count("C") for r in m)
        bags = sum(r.count("B") for r in m)
        tun = sum(1 for r in m for c in r if c in OPEN)
        print("level %d: %2d emeralds, %d bags, %2d tunnel cells" % (i, em, bags, tun))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT
    maps = load(path)
    faults = check(maps)
    summary(maps)
    for x in faults:
        print(x)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
