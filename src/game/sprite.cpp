// The sprite table. A sprite that changes takes every sprite overlapping it (directly or
// through a chain of overlaps) off the screen, restores the backgrounds, saves its own new
// background and puts them all back in slot order, so a higher slot is always drawn on top.
#include "game/sprite.h"

// Each class is the half-open slot range [firstt, lastt); class 1, for example, is slots 1 to 7.
// The last class holds slots 16 and 17, where the sapper objects put their sprites.
const int firstt[SPR_CLASSES] = {0, 1, 8, 14, 16};
const int lastt[SPR_CLASSES] = {1, 8, 14, 16, 18};

int16 sprch[SPRITES + 1];
int16 sprx[SPRITES + 1];
int16 spry[SPRITES + 1];
int16 sprwid[SPRITES + 1];
int16 sprhei[SPRITES + 1];
int16 sprbwid[SPRITES];
int16 sprbhei[SPRITES];
int16 sprnch[SPRITES];
int16 sprnwid[SPRITES];
int16 sprnhei[SPRITES];
int16 sprnbwid[SPRITES];
int16 sprnbhei[SPRITES];
uint8* sprmov[SPRITES];
bool sprenf[SPRITES];
bool sprrdrwf[SPRITES + 1];
bool sprrecf[SPRITES + 1];

// After bcollides, first[k] is the lowest slot of class k touching the sprite it checked, and
// coll[c] links to the next one in the same class; -1 ends a list.
int first[SPR_CLASSES] = {-1, -1, -1, -1, -1};
int coll[SPRITES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

// Widths count units of 4 pixels, so x is rounded down to such a unit, e.g. 13 becomes 12.
int16 align4(int16 x)
{
    return static_cast<int16>(x & ~3);
}

// The current picture, size and insets take the values set for the next draw.
void takenext(int n)
{
    sprch[n] = sprnch[n];
    sprwid[n] = sprnwid[n];
    sprhei[n] = sprnhei[n];
    sprbwid[n] = sprnbwid[n];
    sprbhei[n] = sprnbhei[n];
}

void savebackg(int n)
{
    // The screen under the current rectangle goes into mov, and putis or erasespr later put it
    // back.
    SAPPER_ASSERT(sprmov[n] != nullptr, "sprite");
    ddap->ggeti(sprx[n], spry[n], sprmov[n], sprwid[n], sprhei[n]);
}

} // namespace

void createspr(int16 n, int16 ch, uint8* mov, int16 wid, int16 hei, int16 bwid, int16 bhei)
{
    SAPPER_ASSERT(n >= 0 && n < SPRITES, "sprite");
    // Both the current and the next values are set, so the first movedrawspr draws exactly this
    // picture; the sprite starts off the screen.
    sprnch[n] = sprch[n] = ch;
    sprmov[n] = mov;
    sprnwid[n] = sprwid[n] = wid;
    sprnhei[n] = sprhei[n] = hei;
    sprnbwid[n] = sprbwid[n] = bwid;
    sprnbhei[n] = sprbhei[n] = bhei;
    sprenf[n] = false;
}

void initspr(int16 n, int16 ch, int16 wid, int16 hei, int16 bwid, int16 bhei)
{
    SAPPER_ASSERT(n >= 0 && n < SPRITES, "sprite");
    // Only the next values change; they take effect at the next drawspr or movedrawspr through
    // takenext.
    sprnch[n] = ch;
    sprnwid[n] = wid;
    sprnhei[n] = hei;
    sprnbwid[n] = bwid;
    sprnbhei[n] = bhei;
}

// Puts a sprite up that is not on the screen; no touch lists.
void movedrawspr(int16 n, int16 x, int16 y)
{
    SAPPER_ASSERT(n >= 0 && n < SPRITES, "sprite");
    sprx[n] = align4(x);
    spry[n] = y;
    takenext(n);
    clearrdrwf();
    setrdrwflgs(n);
    putis();
    // The background is saved after overlapping sprites are taken off and before putims draws them
    // again, so their images never end up in it.
    savebackg(n);
    sprenf[n] = true;
    sprrdrwf[n] = true;
    putims();
}

void drawspr(int16 n, int16 x, int16 y)
{
    SAPPER_ASSERT(n >= 0 && n < SPRITES, "sprite");
    clearrdrwf();
    setrdrwflgs(n);
    // Whatever overlaps the new rectangle must come off as well.
    int16 oldx = sprx[n], oldy = spry[n], oldwid = sprwid[n], oldhei = sprhei[n];
    sprx[n] = align4(x);
    spry[n] = y;
    sprwid[n] = sprnwid[n];
    sprhei[n] = sprnhei[n];
    clearrecf();
    setrdrwflgs(n);
    sprx[n] = oldx;
    spry[n] = oldy;
    sprwid[n] = oldwid;
    sprhei[n] = oldhei;

    sprrdrwf[n] = true;
    putis();
    sprenf[n] = true;
    sprx[n] = align4(x);
    spry[n] = y;
    takenext(n);
    savebackg(n);
    putims();
    // The touch lists are rebuilt for the new position.
    bcollides(n);
}

void erasespr(int16 n)
{
    SAPPER_ASSERT(n >= 0 && n < SPRITES, "sprite");
    if (!sprenf[n])
        return;
    SAPPER_ASSERT(sprmov[n] != nullptr, "sprite");
    // The saved background is restored first; setrdrwflgs does not mark n, so only the sprites
    // around it are drawn again.
    ddap->gputi(sprx[n], spry[n], sprmov[n], sprwid[n], sprhei[n]);
    sprenf[n] = false;
    clearrdrwf();
    setrdrwflgs(n);
    putims();
}

void initmiscspr(int16 x, int16 y, int16 wid, int16 hei)
{
    sprx[MISC_SPR] = x;
    spry[MISC_SPR] = y;
    sprwid[MISC_SPR] = wid;
    sprhei[MISC_SPR] = hei;
    clearrdrwf();
    setrdrwflgs(MISC_SPR);
    // Leaves the flags set; getis relies on them once the static picture is drawn.
    putis();
}

void drawmiscspr(int16 x, int16 y, int16 ch, int16 wid, int16 hei)
{
    sprx[MISC_SPR] = align4(x);
    spry[MISC_SPR] = y;
    sprch[MISC_SPR] = ch;
    sprwid[MISC_SPR] = wid;
    sprhei[MISC_SPR] = hei;
    ddap->gputim(sprx[MISC_SPR], y, ch, wid, hei);
}

// The static picture just drawn becomes part of the background of the sprites over it.
void getis()
{
    for (int i = 0; i < SPRITES; ++i)
        if (sprrdrwf[i])
            savebackg(i);
    putims();
}

bool collide(int a, int b)
{
    if (sprx[a] >= sprx[b]) {
        // Rectangles that only touch do not overlap: a sprite at x 0, width 2, ends at 8, so one
        // at x 8 misses it.
        if (sprx[b] + 4 * sprwid[b] <= sprx[a])
            return false;
    } else if (sprx[a] + 4 * sprwid[a] <= sprx[b])
        return false;
    if (spry[a] >= spry[b]) {
        if (spry[b] + sprhei[b] <= spry[a])
            return false;
    } else if (spry[a] + sprhei[a] <= spry[b])
        return false;
    return true;
}

bool bcollide(int a, int b)
{
    auto left = [](int s) { return sprx[s] + sprbwid[s]; };
    auto right = [](int s) { return sprx[s] + 4 * sprwid[s] - sprbwid[s]; };
    auto top = [](int s) { return spry[s] + sprbhei[s]; };
    auto bottom = [](int s) { return spry[s] + sprhei[s] - sprbhei[s]; };
    // Each rectangle is first shrunk by its insets on both sides, and the comparisons are strict.
    bool h = sprx[a] < sprx[b] ? right(a) > left(b) : right(b) > left(a);
    bool v = spry[a] < spry[b] ? bottom(a) > top(b) : bottom(b) > top(a);
    return h && v;
}

void bcollides(int s)
{
    for (int& f : first)
        f = -1;
    for (int& c : coll)
        c = -1;
    for (int k = 0; k < SPR_CLASSES; ++k) {
        int prev = -1;
        for (int c = firstt[k]; c < lastt[k]; ++c) {
            if (!sprenf[c] || c == s || !bcollide(s, c))
                continue;
            if (prev == -1)
                first[k] = c;
            else
                coll[prev] = c;
            coll[c] = -1;
            prev = c;
        }
    }
}

void setrdrwflgs(int n)
{
    if (sprrecf[n])
        return;
    // sprrecf stops a slot from being visited twice, so a chain a-b-c marks all three without
    // looping.
    sprrecf[n] = true;
    for (int i = 0; i < SPRITES; ++i)
        if (sprenf[i] && i != n && collide(i, n)) {
            sprrdrwf[i] = true;
            setrdrwflgs(i);
        }
}

void clearrecf()
{
    for (bool& r : sprrecf)
        r = false;
}

void clearrdrwf()
{
    clearrecf();
    for (bool& r : sprrdrwf)
        r = false;
}

void putis()
{
    for (int i = 0; i < SPRITES; ++i)
        if (sprrdrwf[i])
            ddap->gputi(sprx[i], spry[i], sprmov[i], sprwid[i], sprhei[i]);
}

void putims()
{
    for (int i = 0; i < SPRITES; ++i)
        if (sprrdrwf[i])
            ddap->gputim(sprx[i], spry[i], sprch[i], sprwid[i], sprhei[i]);
}
