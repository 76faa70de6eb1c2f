// The gold bags. A bag whose ground is dug away wobbles for 15 ticks and falls 6 pixels a tick;
// one that falls more than a row breaks into gold, which lives for goldtime ticks, or 10 once
// the ground under it opens. Bags are pushed sideways a column at a time and crush what they
// fall on. Every update here is game state: the order of steps, the penalty counts and the
// touch-list reactions must stay exactly as they are for recordings and NetSim to hold.
#include "game/bags.h"

#include "game/actors.h"
#include "game/drawing.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/sprite.h"
#include "game/state_hash.h"
#include "sound/sound_int.h"

bag bagdat[BAGS];
bag bagdat1[BAGS];
bag bagdat2[BAGS];
int16 pushcount = 0;
int16 goldtime = 0;
const int16 wblanim[4] = {2, 0, 1, 0};

namespace {

constexpr int CLASS_BAGS = 1;
constexpr int CLASS_MONSTERS = 2;
constexpr int CLASS_SAPPERS = 4;
constexpr int FIRSTSAPPER = 16; // sprite slot of the first sapper on the field

constexpr int16 XMIN = 12, XMAX = 292, YMAX = 180;
// A cell is solid ground while every one of its slices (bits 0..4, 6..11) holds earth.
constexpr uint16 SLICES = 0x0FDF;

// A copy of the touch lists, taken right after a bag is drawn: the calls made on them
// (pushing other bags, killing, squashing) draw sprites and so overwrite the global lists.
struct touch {
    int clfirst[SPR_CLASSES];
    int clcoll[SPRITES];
};

touch taketouch()
{
    touch t{};
    for (int i = 0; i < SPR_CLASSES; ++i)
        t.clfirst[i] = first[i];
    for (int i = 0; i < SPRITES; ++i)
        t.clcoll[i] = coll[i];
    return t;
}

int sapperofslot(int slot)
{
    return slot - FIRSTSAPPER + dgstate.curplayer;
}

bag* playercopy()
{
    return dgstate.curplayer == 0 ? bagdat1 : bagdat2;
}

bool solidground(int16 h, int16 v)
{
    return (getfield(h, v) & SLICES) == SLICES;
}

void setposition(bag& bg, int16 x, int16 y)
{
    bg.x = x;
    bg.y = y;
    bg.h = static_cast<int16>((x - 12) / 20);
    bg.v = static_cast<int16>((y - 18) / 18);
    bg.xr = static_cast<int16>((x - 12) % 20);
    bg.yr = static_cast<int16>((y - 18) % 18);
}

// A falling bag crushes the sappers it touches that are not above it, carrying them down, and
// squashes the monsters it touches.
void crush(int16 b, int16 y, const touch& t)
{
    for (int i = t.clfirst[CLASS_SAPPERS]; i != -1; i = t.clcoll[i]) {
        int n = sapperofslot(i);
        if (sappery(n) >= y)
            killsapper(n, 1, b);
    }
    if (t.clfirst[CLASS_MONSTERS] != -1)
        squashmonsters(b, t.clfirst, t.clcoll);
}

bool anylivingsapper(const touch& t)
{
    bool found = false;
    for (int i = t.clfirst[CLASS_SAPPERS]; i != -1; i = t.clcoll[i])
        if (digalive(sapperofslot(i)))
            found = true;
    return found;
}

} // namespace

void initbags()
{
    pushcount = 0;
    goldtime = static_cast<int16>(150 - 10 * levof10());
    for (bag& bg : bagdat)
        bg = bag{};
    int b = 0;
    for (int16 h = 0; h < MWIDTH; ++h)
        for (int16 v = 0; v < MHEIGHT; ++v)
            if (getlevch(h, v, levplan()) == 'B' && b < BAGS) {
                bag& bg = bagdat[b++];
                bg.exist = true;
                bg.gt = 0;
                bg.fallh = 0;
                bg.dir = DIR_NONE;
                bg.wobbling = false;
                bg.wt = 15;
                bg.unfallen = true;
                setposition(bg, static_cast<int16>(12 + 20 * h), static_cast<int16>(18 + 18 * v));
            }
    bag* copy = playercopy();
    for (int i = 0; i < BAGS; ++i)
        copy[i] = bagdat[i];
}

void drawbags()
{
    const bag* copy = playercopy();
    for (int16 b = 0; b < BAGS; ++b) {
        bagdat[b] = copy[b];
        if (bagdat[b].exist) {
            movedrawspr(static_cast<int16>(b + FIRSTBAG), bagdat[b].x, bagdat[b].y);
            redrawdelay();
        }
    }
}

void dobags(sapper_draw_api* dd)
{
    for (int16 b = 0; b < BAGS; ++b) {
        bag& bg = bagdat[b];
        if (!bg.exist)
            continue;
        if (bg.gt == 0) {
            updatebag(dd, b);
            continue;
        }
        // Gold: the break shows in three pictures, then the gold lies until its time is up.
        if (bg.gt == 1) {
            soundbreak();
            drawgold(b, BAGPIC_BREAK1, bg.x, bg.y);
            incpenalty();
        }
        if (bg.gt == 3) {
            drawgold(b, BAGPIC_BREAK2, bg.x, bg.y);
            incpenalty();
        }
        if (bg.gt == 5) {
            drawgold(b, BAGPIC_GOLD, bg.x, bg.y);
            incpenalty();
        }
        ++bg.gt;
        if (bg.gt == goldtime)
            removebag(b);
        else if (bg.v < MHEIGHT - 1 && bg.gt < goldtime - 10 && (getfield(bg.h, bg.v + 1) & FIELD_CLOSED) == 0)
            bg.gt = static_cast<int16>(goldtime - 10); // gold over a tunnel goes within 10 ticks
    }
    bool falling = false;
    bool wobbling = false;
    for (const bag& bg : bagdat) {
        if (!bg.exist)
            continue;
        if (bg.dir == DIR_DOWN)
            falling = true;
        else if (bg.wobbling)
            wobbling = true;
    }
    if (!falling)
        soundfalloff();
    if (!wobbling)
        soundwobbleoff();
}

void updatebag(sapper_draw_api* dd, int16 b)
{
    bag& bg = bagdat[b];
    const int16 x = bg.x, y = bg.y, h = bg.h, v = bg.v, xr = bg.xr, yr = bg.yr;
    switch (bg.dir) {
    case DIR_NONE:
        if (y >= YMAX || xr != 0) {
            bg.wt = 15;
            bg.wobbling = false;
        } else if (bg.wobbling) {
            if (bg.wt == 0) {
                bg.dir = DIR_DOWN;
                soundfall();
            } else {
                --bg.wt;
                int16 w = static_cast<int16>(bg.wt % 8);
                if (w % 2 == 0) {
                    drawgold(b, wblanim[w / 2], x, y);
                    incpenalty();
                    soundwobble();
                }
            }
        } else if (!solidground(h, static_cast<int16>(v + 1)) && !checksapperunderbag(h, static_cast<int16>(v + 1)))
            bg.wobbling = true;
        break;
    case DIR_RIGHT:
    case DIR_LEFT:
        if (xr == 0) {
            if (y < YMAX && !solidground(h, static_cast<int16>(v + 1))) {
                bg.dir = DIR_DOWN;
                bg.wt = 0;
                soundfall();
            } else
                baghitground(b);
        }
        break;
    case DIR_DOWN:
        if (yr == 0)
            ++bg.fallh;
        if (y >= YMAX)
            baghitground(b);
        else if (yr == 0 && solidground(h, static_cast<int16>(v + 1)))
            baghitground(b);
        checkmonscared(h);
        break;
    default:
        break;
    }
    if (bg.dir == DIR_NONE)
        return;
    if (bg.dir != DIR_DOWN && pushcount != 0)
        --pushcount; // a sliding bag steps every second tick
    else
        pushbag(dd, b, bg.dir);
}

bool pushbag(sapper_draw_api* dd, int16 b, int16 dir)
{
    bag& bg = bagdat[b];
    if (bg.gt != 0) {
        getgold(dd, b);
        return true;
    }
    const int16 ox = bg.x, oy = bg.y;
    int16 x = ox, y = oy;
    // A falling bag is not moved sideways, but whatever pushes it from below is crushed.
    if (bg.dir == DIR_DOWN && (dir == DIR_RIGHT || dir == DIR_LEFT)) {
        drawgold(b, BAGPIC_FALL, x, y);
        touch t = taketouch();
        incpenalty();
        crush(b, y, t);
        return true;
    }
    if ((dir == DIR_RIGHT && x == XMAX) || (dir == DIR_LEFT && x == XMIN) || (dir == DIR_DOWN && y == YMAX))
        return false;
    bool push = true;
    if (dir == DIR_DOWN) {
        if (bg.unfallen) {
            bg.unfallen = false;
            drawsquareblob(x, y);
            drawtopblob(x, static_cast<int16>(y + 21));
        } else
            drawfurryblob(x, y);
        eatfield(x, y, dir);
        killemerald(bg.h, bg.v);
        y = static_cast<int16>(y + 6);
        drawgold(b, BAGPIC_FALL, x, y);
        touch t = taketouch();
        incpenalty();
        crush(b, y, t);
    } else if (dir == DIR_RIGHT || dir == DIR_LEFT) {
        x = static_cast<int16>(dir == DIR_RIGHT ? x + 4 : x - 4);
        bg.wt = 15;
        bg.wobbling = false;
        drawgold(b, BAGPIC_REST, x, y);
        touch t = taketouch();
        incpenalty();
        pushcount = 1;
        if (t.clfirst[CLASS_BAGS] != -1 && !pushbags(dd, dir, t.clfirst, t.clcoll)) {
            x = ox;
            y = oy;
            drawgold(b, BAGPIC_REST, ox, oy);
            incpenalty();
            push = false;
        }
        // Bags are never pushed onto a living sapper or a monster; both checks use the lists
        // taken right after this bag's own move, and each that holds takes the bag back.
        if (anylivingsapper(t) || t.clfirst[CLASS_MONSTERS] != -1) {
            x = ox;
            y = oy;
            drawgold(b, BAGPIC_REST, ox, oy);
            incpenalty();
            push = false;
        }
    } else
        return false; // bags move only sideways and down
    if (push)
        bg.dir = dir;
    else
        bg.dir = dir == DIR_RIGHT ? DIR_LEFT : DIR_RIGHT; // only a sideways step is taken back
    setposition(bg, x, y);
    return push;
}

bool pushbags(sapper_draw_api* dd, int16 dir, const int* clfirst, const int* clcoll)
{
    bool push = true;
    for (int i = clfirst[CLASS_BAGS]; i != -1; i = clcoll[i])
        if (!pushbag(dd, static_cast<int16>(i - FIRSTBAG), dir))
            push = false;
    return push;
}

bool pushudbags(sapper_draw_api* dd, const int* clfirst, const int* clcoll)
{
    bool push = true;
    for (int i = clfirst[CLASS_BAGS]; i != -1; i = clcoll[i]) {
        int16 b = static_cast<int16>(i - FIRSTBAG);
        if (bagdat[b].gt != 0)
            getgold(dd, b);
        else
            push = false;
    }
    return push;
}

void baghitground(int16 b)
{
    bag& bg = bagdat[b];
    if (bg.dir == DIR_DOWN && bg.fallh > 1)
        bg.gt = 1;
    else
        bg.fallh = 0;
    bg.dir = DIR_NONE;
    bg.wt = 15;
    bg.wobbling = false;
    drawgold(b, BAGPIC_REST, bg.x, bg.y);
    touch t = taketouch();
    incpenalty();
    if (t.clfirst[CLASS_BAGS] != -1)
        removebags(t.clfirst, t.clcoll);
}

void getgold(sapper_draw_api* dd, int16 b)
{
    drawgold(b, BAGPIC_GOLD, bagdat[b].x, bagdat[b].y);
    touch t = taketouch();
    incpenalty();
    bool taken = false;
    for (int i = t.clfirst[CLASS_SAPPERS]; i != -1; i = t.clcoll[i]) {
        int n = sapperofslot(i);
        if (digalive(n)) {
            scoregold(dd, n);
            soundgold();
            digresettime(n);
            taken = true;
        }
    }
    if (!taken)
        mongold();
    removebag(b);
}

void removebag(int16 b)
{
    if (bagdat[b].exist) {
        bagdat[b].exist = false;
        erasespr(static_cast<int16>(b + FIRSTBAG));
    }
}

void removebags(const int* clfirst, const int* clcoll)
{
    for (int i = clfirst[CLASS_BAGS]; i != -1; i = clcoll[i])
        removebag(static_cast<int16>(i - FIRSTBAG));
}

void cleanupbags()
{
    soundfalloff();
    bag* copy = playercopy();
    for (int16 b = 0; b < BAGS; ++b) {
        const bag& bg = bagdat[b];
        if (bg.exist && ((bg.h == 7 && bg.v == 9) || bg.xr != 0 || bg.yr != 0 || bg.gt != 0 || bg.fallh != 0 ||
                         bg.wobbling))
            removebag(b);
        copy[b] = bagdat[b];
    }
}

bool bagexist(int16 b)
{
    return bagdat[b].exist;
}

int16 bagy(int16 b)
{
    return bagdat[b].y;
}

int16 getbagdir(int16 b)
{
    return bagdat[b].exist ? bagdat[b].dir : DIR_NONE;
}

uint16 getnmovingbags()
{
    uint16 n = 0;
    for (const bag& bg : bagdat)
        if (bg.exist && bg.gt < 10 && (bg.gt != 0 || bg.wobbling))
            ++n;
    return n;
}

void bags_debug_hash_append(state_hash_ctx* h)
{
    state_hash_i16(h, pushcount);
    state_hash_i16(h, goldtime);
    for (const bag& bg : bagdat) {
        for (int16 f : {bg.x, bg.y, bg.h, bg.v, bg.xr, bg.yr, bg.dir, bg.wt, bg.gt, bg.fallh})
            state_hash_i16(h, f);
        state_hash_bool(h, bg.wobbling);
        state_hash_bool(h, bg.unfallen);
        state_hash_bool(h, bg.exist);
    }
}
