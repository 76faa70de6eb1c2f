// The playfield and what is drawn on it outside the actors' own logic. The field is game state
// (it is hashed for recordings and NetSim), so the order of its updates and of the penalty
// counts is part of the behaviour; the drawing around it only follows that state.
#include "game/drawing.h"
#include "game/state_hash.h"

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/sprite.h"

#include <cstdio>
#include <cstring>

// One word per cell at cellindex(h, v); drawstatics reloads it from the current player's copy.
std::array<int16, MSIZE> field;
std::array<int16, MSIZE> field1;
std::array<int16, MSIZE> field2;
// Entry k is all ones except bit k, so ANDing a field word with bitmasks[bit] clears that one
// slice.
const uint16 bitmasks[12] = {0xFFFE, 0xFFFD, 0xFFFB, 0xFFF7, 0xFFEF, 0xFFDF,
                             0xFFBF, 0xFF7F, 0xFEFF, 0xFDFF, 0xFBFF, 0xF7FF};

// Both players' emeralds share this array, one bit each; clearing one player's bit leaves the
// other's.
std::array<int8, MSIZE> emfield;
// Only makeemfield and drawemeralds set it from curplayer; hitemerald, killemerald and countem use
// whatever it holds.
int16 emmask = 1;
// Per direction: the offset at which an emerald in the way is drawn again, then the one at
// which it is eaten.
const int16 embox[8] = {8, 12, 12, 9, 16, 12, 6, 9};

// Holds MAX_TEXT_LEN spaces; erasetext writes its first n, so n may not pass MAX_TEXT_LEN.
const char empty_line[MAX_TEXT_LEN + 1] = "                          ";
static_assert(sizeof empty_line == MAX_TEXT_LEN + 1);

// Per sapper, the digging picture 0..2, stepped by digspd, which drawsapper flips at 0 and 2.
int16 digspr[2];
int16 digspd[2];
int16 firespr[2];

namespace {

// Save buffers of the sprites: image slots the video layer keeps its handles in.
sprbuf bagbufs[7];
sprbuf monbufs[6];
sprbuf bonusbufs[5]; // the bonus, the two sappers, the two fires

bool incell(int h, int v)
{
    return h >= 0 && h < MWIDTH && v >= 0 && v < MHEIGHT;
}

// Row-major: h = 3, v = 2 gives 2 * MWIDTH + 3.
int cellindex(int h, int v)
{
    return v * MWIDTH + h;
}

uint16 fieldword(int i)
{
    return static_cast<uint16>(field[i]);
}

void setfieldword(int i, uint16 w)
{
    field[i] = static_cast<int16>(w);
}

std::array<int16, MSIZE>& playerfield()
{
    return dgstate.curplayer == 0 ? field1 : field2;
}

int16 cellx(int h)
{
    // h = 0 gives 12, h = 1 gives 32; eatfield inverts this with (x - 12) / 20, and celly likewise
    // with (y - 18) / 18.
    return static_cast<int16>(12 + 20 * h);
}

int16 celly(int v)
{
    return static_cast<int16>(18 + 18 * v);
}

// Any slice of the cell eaten, horizontal or vertical.
bool anyopen(uint16 w)
{
    return (w & (FIELD_HSLICES | FIELD_VSLICES)) != (FIELD_HSLICES | FIELD_VSLICES);
}

void staticpicture(int16 x, int16 y, int16 ch, int16 wid, int16 hei)
{
    initmiscspr(x, y, wid, hei);
    drawmiscspr(x, y, ch, wid, hei);
    getis();
}

// Clears slice bit `bit` of cell i and opens the cell once every slice in `slices` is gone.
void eatslice(int i, int bit, uint16 slices)
{
    // Eating horizontal slice 4 when slices 0..3 are gone leaves no horizontal bit, so bit 13 is
    // cleared and drawfield will draw the cell.
    uint16 w = fieldword(i) & bitmasks[bit];
    if ((w & slices) == 0)
        w &= static_cast<uint16>(~FIELD_CLOSED);
    setfieldword(i, w);
}

// The font has glyphs for these; lower case is drawn with the capitals.
bool hasglyph(unsigned char ch)
{
    return ch == ' ' || ch == '.' || ch == ':' || ch == '_' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
           (ch >= 'a' && ch <= 'z');
}

// One player's spare lives in the status line: the icons fill from the left for the first
// player and from the right for the second player or the second sapper.
void drawplayerlives(sapper_draw_api* dd, int player, int16 erasex, int16 icon, int16 textc, bool fromleft)
{
    // Spare lives are those besides the one in play: 3 lives show two icons.
    int n = getlives(player) - 1;
    erasetext(dd, 5, erasex, 0, 2);
    char buf[16];
    // More than four spares become one icon with a count, such as an icon and "X7" for the left
    // player.
    if (n > 4) {
        if (fromleft) {
            drawlife(icon, 80, 0);
            std::snprintf(buf, sizeof buf, "X%i", n);
            outtext(dd, buf, 100, 0, textc);
        } else {
            std::snprintf(buf, sizeof buf, "%iX", n);
            // Right-aligned to end at 220: "7X" is two characters, so it starts at 220 - 24 = 196.
            outtext(dd, buf, static_cast<int16>(220 - CHR_PITCH * static_cast<int>(std::strlen(buf))), 0, textc);
            drawlife(icon, 224, 0);
        }
        return;
    }
    for (int l = 1; l <= 4; ++l) {
        // Slots 1..4 sit at x 80, 100, 120, 140 from the left or 224, 204, 184, 164 from the
        // right; slots beyond the spares get picture 2.
        int16 x = static_cast<int16>(fromleft ? 60 + 20 * l : 244 - 20 * l);
        drawlife(n > 0 ? icon : 2, x, 0);
        --n;
    }
}

void resetanimation()
{
    for (int i = 0; i < 2; ++i) {
        digspd[i] = 1;
        digspr[i] = 0;
        firespr[i] = 0;
    }
}

} // namespace

// --- The field --------------------------------------------------------------------------------

void makefield()
{
    // 'S' opens both passages, 'V' the vertical, 'H' the horizontal; any other letter leaves
    // earth. Both live field and player copy get it.
    auto& copy = playerfield();
    for (int h = 0; h < MWIDTH; ++h)
        for (int v = 0; v < MHEIGHT; ++v) {
            uint16 w = FIELD_EARTH;
            int16 c = getlevch(static_cast<int16>(h), static_cast<int16>(v), levplan());
            if (c == 'S' || c == 'V')
                w &= FIELD_VCHANNEL;
            if (c == 'S' || c == 'H')
                w &= FIELD_HCHANNEL;
            int i = cellindex(h, v);
            field[i] = static_cast<int16>(w);
            copy[i] = static_cast<int16>(w);
        }
}

void savefield()
{
    playerfield() = field;
}

void drawstatics(sapper_draw_api* dd)
{
    // Reloads the live field from the current player's copy, so after a player change that
    // player's tunnels are drawn.
    field = playerfield();
    dd->gpal(0);
    dd->ginten(0);
    drawbackg(levplan());
    drawfield();
}

void drawbackg(int16 l)
{
    // 16 columns from x 0 to 300 and 47 rows from y 14 to 198, in picture 93 plus the plan number.
    for (int16 y = 14; y <= 198; y += 4)
        for (int16 x = 0; x <= 300; x += 20)
            drawmiscspr(x, y, static_cast<int16>(93 + l), 5, 4);
}

// Redraws the opened passages. A cell counts only once a full passage was cut through it, and
// its passage is then drawn (and marked) whole.
void drawfield()
{
    for (int h = 0; h < MWIDTH; ++h)
        for (int v = 0; v < MHEIGHT; ++v) {
            int i = cellindex(h, v);
            uint16 w = fieldword(i);
            if ((w & FIELD_CLOSED) != 0)
                continue;
            int16 x = cellx(h), y = celly(v);
            if ((w & FIELD_VSLICES) != FIELD_VSLICES) {
                // Writes back too: a partly eaten vertical passage becomes fully open in the
                // field, so a redraw changes game state.
                w &= FIELD_VCHANNEL;
                setfieldword(i, w);
                for (int k = 0; k < 5; ++k)
                    drawbottomblob(x, static_cast<int16>(y - 15 + 3 * k));
                drawtopblob(x, static_cast<int16>(y + 3));
            }
            if ((w & FIELD_HSLICES) != FIELD_HSLICES) {
                w &= FIELD_HCHANNEL;
                setfieldword(i, w);
                for (int k = 0; k < 4; ++k)
                    drawrightblob(static_cast<int16>(x - 16 + 4 * k), y);
                drawleftblob(static_cast<int16>(x + 4), y);
            }
            // A joining blob goes toward a right or lower neighbour with any slice eaten, even one
            // still marked closed.
            if (h < MWIDTH - 1 && anyopen(fieldword(cellindex(h + 1, v))))
                drawrightblob(x, y);
            if (v < MHEIGHT - 1 && anyopen(fieldword(cellindex(h, v + 1))))
                drawbottomblob(x, y);
            // One delayed step per open cell, so the field reappears cell by cell.
            redrawdelay();
        }
}

void eatfield(int16 x, int16 y, int16 dir)
{
    // Counted on every call, even when nothing is eaten.
    incpenalty();
    int h = (x - 12) / 20, v = (y - 18) / 18;
    // For x = 52, y = 36: cell (2, 1), xr = yr = 0. Right eats slice 0 of (3, 1); left wraps to
    // slice 4 of (1, 1); up wraps to bit 11 of (2, 0); down eats bit 6 of (2, 2).
    int xr = ((x - 12) % 20) / 4, yr = ((y - 18) % 18) / 3;
    int th = h, tv = v, bit = -1;
    uint16 slices = 0;
    switch (dir) {
    case DIR_RIGHT:
        ++th;
        bit = xr;
        slices = FIELD_HSLICES;
        break;
    case DIR_UP:
        if (--yr < 0) {
            yr += 6;
            --tv;
        }
        bit = 6 + yr;
        slices = FIELD_VSLICES;
        break;
    case DIR_LEFT:
        if (--xr < 0) {
            xr += 5;
            --th;
        }
        bit = xr;
        slices = FIELD_HSLICES;
        break;
    case DIR_DOWN:
        ++tv;
        bit = 6 + yr;
        slices = FIELD_VSLICES;
        break;
    default:
        return;
    }
    // Actors stay inside the grid; a position outside it (negative offsets) eats nothing.
    bool horizontal = slices == FIELD_HSLICES;
    if (!incell(th, tv) || bit < (horizontal ? 0 : 6) || bit > (horizontal ? 4 : 11))
        return;
    eatslice(cellindex(th, tv), bit, slices);
}

// Outside the grid there is only earth.
uint16 getfield(int16 h, int16 v)
{
    if (!incell(h, v))
        return FIELD_EARTH;
    return fieldword(cellindex(h, v));
}

// --- Emeralds ---------------------------------------------------------------------------------

void makeemfield()
{
    // Only the current player's bit is rewritten: set where the plan has 'C', cleared elsewhere.
    emmask = static_cast<int16>(1 << dgstate.curplayer);
    for (int h = 0; h < MWIDTH; ++h)
        for (int v = 0; v < MHEIGHT; ++v) {
            int i = cellindex(h, v);
            if (getlevch(static_cast<int16>(h), static_cast<int16>(v), levplan()) == 'C')
                emfield[i] = static_cast<int8>(emfield[i] | emmask);
            else
                emfield[i] = static_cast<int8>(emfield[i] & ~emmask);
        }
}

void drawemeralds()
{
    emmask = static_cast<int16>(1 << dgstate.curplayer);
    for (int h = 0; h < MWIDTH; ++h)
        for (int v = 0; v < MHEIGHT; ++v)
            if ((emfield[cellindex(h, v)] & emmask) != 0) {
                drawemerald(cellx(h), static_cast<int16>(21 + 18 * v));
                redrawdelay();
            }
}

bool hitemerald(int16 h, int16 v, int16 rx, int16 ry, int16 dir)
{
    if (dir != DIR_RIGHT && dir != DIR_UP && dir != DIR_LEFT && dir != DIR_DOWN)
        return false;
    // The emerald checked is the one ahead: right or down with a non-zero offset looks into the
    // next cell, left and up at the current one.
    int eh = h, ev = v;
    if (dir == DIR_RIGHT && rx != 0)
        ++eh;
    if (dir == DIR_DOWN && ry != 0)
        ++ev;
    int16 r = (dir == DIR_RIGHT || dir == DIR_LEFT) ? rx : ry;
    if (!incell(eh, ev))
        return false;
    int i = cellindex(eh, ev);
    if ((emfield[i] & emmask) == 0)
        return false;
    int16 ex = cellx(eh), ey = static_cast<int16>(21 + 18 * ev);
    // Two checkpoints, each adding a penalty: the redraw offset and the eat offset; only the eat
    // clears the player's bit and returns true.
    if (r == embox[dir]) {
        drawemerald(ex, ey);
        incpenalty();
    }
    if (r == embox[dir + 1]) {
        eraseemerald(ex, ey);
        incpenalty();
        emfield[i] = static_cast<int8>(emfield[i] & ~emmask);
        return true;
    }
    return false;
}

// A falling bag breaks the emerald of the cell below it.
void killemerald(int16 h, int16 v)
{
    // The cell below must be on the grid; its emerald is erased at 39 + 18 * v, which is 21 + 18 *
    // (v + 1).
    if (!incell(h, v + 1))
        return;
    int i = cellindex(h, v + 1);
    if ((emfield[i] & emmask) != 0) {
        emfield[i] = static_cast<int8>(emfield[i] & ~emmask);
        eraseemerald(cellx(h), static_cast<int16>(39 + 18 * v));
    }
}

uint16 countem()
{
    uint16 n = 0;
    for (int8 e : emfield)
        if ((e & emmask) != 0)
            ++n;
    return n;
}

// --- Text and the status line ----------------------------------------------------------------

void outtextl(sapper_draw_api* dd, const char* p, int16 x, int16 y, int16 c, int16 l)
{
    SAPPER_ASSERT(l > 0 && l <= MAX_TEXT_LEN, "drawing");
    for (int i = 0; i < l; ++i) {
        auto ch = static_cast<unsigned char>(p[i]);
        // Control characters, bytes from 127 up and symbols without a glyph are written as spaces;
        // each character moves 12 pixels right.
        if (ch < 32 || ch >= 127 || !hasglyph(ch))
            ch = ' ';
        dd->gwrite(x, y, ch, c);
        x = static_cast<int16>(x + CHR_PITCH);
    }
}

void outtext(sapper_draw_api* dd, const char* p, int16 x, int16 y, int16 c)
{
    // Measure no further than one past the limit: a longer text is refused, not read to its end.
    int16 l = 0;
    while (l <= MAX_TEXT_LEN && p[l] != '\0')
        ++l;
    outtextl(dd, p, x, y, c, l);
}

void erasetext(sapper_draw_api* dd, int16 n, int16 x, int16 y, int16 c)
{
    outtextl(dd, empty_line, x, y, c, n);
}

void drawlives(sapper_draw_api* dd)
{
    if (dgstate.gauntlet) {
        // The gauntlet shows a clock instead of lives, as minutes and seconds: 125 seconds show as
        // "  2:05".
        unsigned s = dgstate.cgtime / 1193181u;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%3i:%02i", static_cast<int>(s / 60), static_cast<int>(s % 60));
        outtext(dd, buf, 124, 0, 3);
        return;
    }
    // Player 0 uses icon 0 from the left; a second player (icon 1) or a second sapper (icon 3,
    // colour 1) fills from the right.
    drawplayerlives(dd, 0, 96, 0, 2, true);
    if (dgstate.nplayers == 2)
        drawplayerlives(dd, 1, 164, 1, 2, false);
    if (dgstate.sappers == 2)
        drawplayerlives(dd, 1, 164, 3, 1, false);
}

// The status line has no sprites over it: the icon is drawn alone.
void drawlife(int16 t, int16 x, int16 y)
{
    drawmiscspr(x, y, static_cast<int16>(110 + t), 4, 12);
}

// --- Actor pictures ---------------------------------------------------------------------------

void drawsapper(int n, int16 t, int16 x, int16 y, bool f)
{
    SAPPER_ASSERT(n == 0 || n == 1, "drawing");
    // From 0 at speed 1: 1, 2 (speed flips), 1, 0 (flips back); the clamps keep the picture within
    // 0..2 whatever digspd holds.
    digspr[n] = static_cast<int16>(digspr[n] + digspd[n]);
    if (digspr[n] == 0 || digspr[n] == 2)
        digspd[n] = static_cast<int16>(-digspd[n]);
    if (digspr[n] > 2)
        digspr[n] = 2;
    if (digspr[n] < 0)
        digspr[n] = 0;

    int16 ch;
    if (t == DIR_RIGHT || t == DIR_UP || t == DIR_LEFT || t == DIR_DOWN)
        ch = static_cast<int16>((n == 0 ? 1 : 32) + 3 * (t + (f ? 0 : 1)) + digspr[n]);
    else if (t >= 10 && t <= 15)
        ch = static_cast<int16>((n == 0 ? 40 : 71) - t);
    else {
        // Any other t draws nothing and empties every touch list head, so the caller reads no
        // collisions.
        for (int& fi : first)
            fi = -1;
        return;
    }
    initspr(static_cast<int16>(16 + n), ch, 4, 15, 0, 0);
    drawspr(static_cast<int16>(16 + n), x, y);
}

void drawfire(int n, int16 x, int16 y, int16 t)
{
    SAPPER_ASSERT(n == 0 || n == 1, "drawing");
    int16 ch;
    if (t == 0) {
        // While flying the picture cycles 1, 2, 0 from a reset; exploding stages t = 1.. pick
        // pictures from 85 for shot 0.
        if (++firespr[n] > 2)
            firespr[n] = 0;
        ch = static_cast<int16>((n == 0 ? 82 : 114) + firespr[n]);
    } else
        ch = static_cast<int16>((n == 0 ? 84 : 116) + t);
    initspr(static_cast<int16>(14 + n), ch, 2, 8, 0, 0);
    drawspr(static_cast<int16>(14 + n), x, y);
}

void drawbonus(int16 x, int16 y)
{
    initspr(0, 81, 4, 15, 0, 0);
    movedrawspr(0, x, y);
}

void drawgold(int16 n, int16 t, int16 x, int16 y)
{
    initspr(static_cast<int16>(n + 1), static_cast<int16>(62 + t), 4, 15, 0, 0);
    drawspr(static_cast<int16>(n + 1), x, y);
}

// --- Static pictures --------------------------------------------------------------------------

void drawemerald(int16 x, int16 y)
{
    staticpicture(x, y, 108, 4, 10);
}

void eraseemerald(int16 x, int16 y)
{
    staticpicture(x, y, 109, 4, 10);
}

void drawrightblob(int16 x, int16 y)
{
    staticpicture(static_cast<int16>(x + 16), static_cast<int16>(y - 1), 102, 2, 18);
}

void drawleftblob(int16 x, int16 y)
{
    staticpicture(static_cast<int16>(x - 8), static_cast<int16>(y - 1), 104, 2, 18);
}

void drawtopblob(int16 x, int16 y)
{
    staticpicture(static_cast<int16>(x - 4), static_cast<int16>(y - 6), 103, 6, 6);
}

void drawbottomblob(int16 x, int16 y)
{
    staticpicture(static_cast<int16>(x - 4), static_cast<int16>(y + 15), 105, 6, 6);
}

void drawfurryblob(int16 x, int16 y)
{
    staticpicture(static_cast<int16>(x - 4), static_cast<int16>(y + 15), 107, 6, 8);
}

void drawsquareblob(int16 x, int16 y)
{
    staticpicture(static_cast<int16>(x - 4), static_cast<int16>(y + 17), 106, 6, 6);
}

// --- Sprite set-up ----------------------------------------------------------------------------

void creatembspr()
{
    // Sprites 1..7 get the bag save buffers and 8..13 the monsters', then the bonus, sappers and
    // fires follow.
    for (int16 i = 0; i < 7; ++i)
        createspr(static_cast<int16>(i + 1), 62, bagbufs[i].b, 4, 15, 0, 0);
    for (int16 i = 0; i < 6; ++i)
        createspr(static_cast<int16>(i + 8), 71, monbufs[i].b, 4, 15, 0, 0);
    createdbfspr();
}

void createdbfspr()
{
    resetanimation();
    // Slot 0 is the bonus, 14 and 15 the shots, 16 and 17 the sappers, matching drawbonus,
    // drawfire and drawsapper.
    createspr(16, 0, bonusbufs[1].b, 4, 15, 0, 0);
    createspr(17, 0, bonusbufs[2].b, 4, 15, 0, 0);
    createspr(0, 81, bonusbufs[0].b, 4, 15, 0, 0);
    createspr(14, 82, bonusbufs[3].b, 2, 8, 0, 0);
    createspr(15, 82, bonusbufs[4].b, 2, 8, 0, 0);
}

void initmbspr()
{
    for (int16 i = 0; i < 7; ++i)
        initspr(static_cast<int16>(i + 1), 62, 4, 15, 0, 0);
    for (int16 i = 0; i < 6; ++i)
        initspr(static_cast<int16>(i + 8), 71, 4, 15, 0, 0);
    initdbfspr();
}

void initdbfspr()
{
    resetanimation();
    initspr(16, 0, 4, 15, 0, 0);
    initspr(17, 0, 4, 15, 0, 0);
    initspr(0, 81, 4, 15, 0, 0);
    initspr(14, 82, 2, 8, 0, 0);
    initspr(15, 82, 2, 8, 0, 0);
}

void field_debug_hash_append(state_hash_ctx* h)
{
    state_hash_i16_array(h, field.data(), field.size());
}
