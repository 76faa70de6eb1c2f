// The monsters. Each tick releases at most one, then every slot in order makes its move: a
// Lurker only follows passages that are open all the way, a Gnawer digs toward its target.
// Their objects live in storage of this module, set up anew at each release.
#include "game/monster.h"

#include "game/actors.h"
#include "game/drawing.h"
#include "game/game.h"
#include "game/sprite.h"
#include "game/state_hash.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// Table of the six slots. A slot is in play only while its flag is set, and its mop stays null
// from initmonsters until the slot's first release.
monster mondat[MONSTERS] = {};
int16 nextmonster = 0;
int16 totalmonsters = 0;
int16 maxmononscr = 0;
int16 nextmontime = 0;
int16 mongaptime = 0;
int16 chase = 0;
bool unbonusflag = false;
bool mongotgold = false;

namespace {

// The six objects, made once: a release sets its slot's object up again in place.
monster_obj monobjs[MONSTERS];
// Slot i pairs monobjs[i] with monprivs[i]. monster_obj_init links the two, and the in-place
// destructor keeps that link.
monster_obj_private monprivs[MONSTERS];

// Top right corner: where every monster appears.
constexpr int16 MON_START_X = 292;
// The start maps to cell h 14, v 0: (292-12)/20 = 14 and (18-18)/18 = 0. createmonster sets h and
// v to these values.
constexpr int16 MON_START_Y = 18;

bool islurker(const monster& m)
{
    return m.mop->islurker(m.mop);
}

bool monalive(const monster& m)
{
    return m.mop->isalive(m.mop);
}

void destroyobj(monster& m)
{
    if (m.mop != nullptr) {
        m.mop->dtor(m.mop);
        m.mop = nullptr;
    }
}

// Steps a position one move in a direction: 4 pixels sideways, 3 up or down.
void step(obj_position& p, int16 dir)
{
    // Five sideways steps cross a 20-pixel cell and six vertical steps cross an 18-pixel cell, so
    // a monster lands on a cell corner again. DIR_NONE and any other value leave the position
    // unchanged.
    switch (dir) {
    case DIR_RIGHT:
        p.x = static_cast<int16>(p.x + 4);
        break;
    case DIR_UP:
        p.y = static_cast<int16>(p.y - 3);
        break;
    case DIR_LEFT:
        p.x = static_cast<int16>(p.x - 4);
        break;
    case DIR_DOWN:
        p.y = static_cast<int16>(p.y + 3);
        break;
    default:
        break;
    }
}

void drawblob(int16 dir, int16 x, int16 y)
{
    // Calls the blob routine for the side the Gnawer is moving toward. Other values draw nothing.
    switch (dir) {
    case DIR_RIGHT:
        drawrightblob(x, y);
        break;
    case DIR_UP:
        drawtopblob(x, y);
        break;
    case DIR_LEFT:
        drawleftblob(x, y);
        break;
    case DIR_DOWN:
        drawbottomblob(x, y);
        break;
    default:
        break;
    }
}

bool atedge(int16 dir, int16 x, int16 y)
{
    // True when the monster already stands at the bound in its direction: x runs from 12 to 292
    // and y from 18 to 180. monai then stops it for this move.
    return (dir == DIR_RIGHT && x >= 292) || (dir == DIR_LEFT && x <= 12) || (dir == DIR_DOWN && y >= 180) ||
           (dir == DIR_UP && y <= 18);
}

// Choice of direction at a cell (monai part A).
int16 choosedir(monster& m, const obj_position& pos, int16 l)
{
    monster_obj* o = m.mop;
    // A Gnawer turns back into a Lurker once its move count passes 30 + 2l, which is 41 at level
    // 5. The count then restarts.
    if (!o->islurker(o) && m.hnt > 30 + 2 * l) {
        m.hnt = 0;
        o->mutate(o);
    }

    int target = m.chase;
    // If the chased sapper is dead, the target mirrors to the other index. With two sappers and
    // curplayer 0, chase 0 becomes 1 and chase 1 becomes 0.
    if (!digalive(target))
        target = (dgstate.sappers - 1 + 2 * dgstate.curplayer) - m.chase;
    const int16 tx = digdat[target].dob.x, ty = digdat[target].dob.y;

    const int dx = std::abs(tx - pos.x), dy = std::abs(ty - pos.y);
    const int16 vert = ty < pos.y ? DIR_UP : DIR_DOWN;
    const int16 horz = tx < pos.x ? DIR_LEFT : DIR_RIGHT;
    int16 c[4];
    // The axis with the larger distance comes first, so dx 40 and dy 10 give horizontal, then
    // vertical. The last two choices are their reverses, so the least wanted choice is away along
    // the main axis.
    if (dy > dx) {
        c[0] = vert;
        c[1] = horz;
    } else {
        c[0] = horz;
        c[1] = vert;
    }
    c[2] = reversedir(c[1]);
    c[3] = reversedir(c[0]);

    if (bonusmode) { // flee
        // Swapping both pairs reverses the whole list, so the way away from the target comes
        // first.
        std::swap(c[0], c[3]);
        std::swap(c[1], c[2]);
    }

    // Turning back is the last resort.
    const int16 back = reversedir(m.dir);
    // Each check moves the reverse of the current direction to the end and keeps the rest in
    // order. Once it sits in c[3], the later checks no longer match.
    if (back == c[0]) {
        c[0] = c[1];
        c[1] = c[2];
        c[2] = c[3];
        c[3] = back;
    }
    if (back == c[1]) {
        c[1] = c[2];
        c[2] = c[3];
        c[3] = back;
    }
    if (back == c[2]) {
        c[2] = c[3];
        c[3] = back;
    }

    // randno is evaluated before l <= 5, so a number is drawn on every call at every level, and
    // recorded games depend on that draw. Only at levels up to 5 does a hit swap the first and
    // third choices.
    if (randno(static_cast<int16>(l + 5)) == 1 && l <= 5)
        std::swap(c[0], c[2]);

    // A Lurker takes the first choice that fieldclear allows, or turns back when none is allowed.
    // A Gnawer skips the check and always takes c[0].
    int16 nd = back;
    for (int16 ci : c)
        if (fieldclear(ci, m.h, m.v)) {
            nd = ci;
            break;
        }
    if (!o->islurker(o))
        nd = c[0];
    return nd;
}

} // namespace

int16 mon_totalmonsters(int16 l)
{
    // Level 3 releases 8 monsters per round.
    return static_cast<int16>(l + 5);
}

int16 mon_maxmononscr(int16 l)
{
    // Level 1 allows 3 on the field, levels 2 to 7 allow 4, and level 8 and above allow 5.
    return l == 1 ? 3 : l < 8 ? 4 : 5;
}

int16 mon_gaptime(int16 l)
{
    // The gap is 43 ticks at level 1 and 25 at level 10.
    return static_cast<int16>(45 - 2 * l);
}

void initmonsters()
{
    for (monster& m : mondat) {
        // Each slot's object is reset in place before the slot is cleared, so mop is null again
        // until createmonster.
        destroyobj(m);
        m = monster{};
    }
    const int16 l = levof10();
    nextmonster = 0;
    chase = 0;
    mongaptime = mon_gaptime(l);
    totalmonsters = mon_totalmonsters(l);
    maxmononscr = mon_maxmononscr(l);
    // The first release comes on the 11th domonsters call: ten ticks count 10 down to 0, and the
    // release branch runs on the tick that finds zero.
    nextmontime = 10;
    unbonusflag = true;
}

void createmonster()
{
    // Takes the first free slot, and at most one per call. With all six slots in use, nothing
    // happens.
    for (int16 i = 0; i < MONSTERS; ++i) {
        monster& m = mondat[i];
        if (m.flag)
            continue;
        m.flag = true;
        m.t = 0;
        m.hnt = 0;
        m.h = 14;
        m.v = 0;
        m.xr = 0;
        m.yr = 0;
        m.dir = DIR_LEFT;
        // Targets rotate: chase advances modulo the sapper count, so with two sappers successive
        // releases chase offsets 0, 1, 0 from curplayer.
        m.chase = static_cast<int16>(dgstate.curplayer + chase);
        destroyobj(m);
        // Every monster starts as a Lurker facing left at the top right corner.
        monster_obj_init(&monobjs[i], &monprivs[i], static_cast<uint16>(i), true, DIR_LEFT, MON_START_X,
                         MON_START_Y);
        m.mop = &monobjs[i];
        chase = static_cast<int16>((chase + 1) % dgstate.sappers);
        ++nextmonster;
        nextmontime = mongaptime;
        // monai holds the position still for the first five moves.
        m.stime = 5;
        m.mop->put(m.mop);
        return;
    }
}

void domonsters(sapper_draw_api* dd)
{
    if (nextmontime > 0)
        --nextmontime;
    else {
        if (nextmonster < totalmonsters && nmononscr() < maxmononscr && isalive() && !bonusmode)
            createmonster();
        // If this tick just released the last monster, nextmontime is back at mongaptime, so the
        // bonus waits for the countdown to reach zero again.
        if (unbonusflag && nextmonster == totalmonsters && nextmontime == 0 && isalive()) {
            unbonusflag = false;
            createbonus();
        }
    }

    const int16 l = levof10();
    for (int16 i = 0; i < MONSTERS; ++i) {
        monster& m = mondat[i];
        if (!m.flag)
            continue;
        // A Lurker blocked more than 10 - l times mutates into a Gnawer, which is after 6 blocks
        // at level 5.
        if (m.hnt > 10 - l && islurker(m)) {
            m.mop->mutate(m.mop);
            m.hnt = 0;
        }
        // A damaged or killed object reports not alive, so a squashed monster goes to mondie on
        // each tick instead of moving.
        if (!monalive(m)) {
            mondie(dd, i);
            continue;
        }
        if (m.t != 0) {
            --m.t;
            continue;
        }
        monai(dd, i);
        // The draw comes first in the condition, so one number is drawn per moving monster,
        // Gnawers included. A Lurker that wins the draw moves twice this tick.
        if (randno(static_cast<int16>(15 - l)) == 0 && islurker(m) && monalive(m))
            monai(dd, i);
    }
}

void monai(sapper_draw_api* dd, int16 mon)
{
    monster& m = mondat[mon];
    monster_obj* o = m.mop;
    const int16 l = levof10();

    obj_position pos;
    o->getpos(o, &pos);
    const obj_position old = pos;

    // choosedir runs only on a cell corner, with both offsets zero. Between corners the monster
    // keeps its direction. A change of direction costs one skipped tick.
    if (m.xr == 0 && m.yr == 0) {
        const int16 nd = choosedir(m, pos, l);
        if (nd != m.dir)
            ++m.t;
        m.dir = nd;
    }

    // The move.
    if (atedge(m.dir, pos.x, pos.y))
        m.dir = DIR_NONE;
    if (m.dir == DIR_RIGHT || m.dir == DIR_LEFT) {
        pos.dir = m.dir;
        // Setting the new horizontal facing at the old position first makes the trace log the turn
        // and the move as separate entries.
        obj_position facing = old;
        facing.dir = m.dir;
        o->setpos(o, &facing);
    }
    const bool gnawer = !o->islurker(o);
    // eatfield and drawblob use the position before the step, while hitemerald gets the cell and
    // offset after it.
    if (gnawer)
        eatfield(pos.x, pos.y, m.dir);
    if (gnawer)
        drawblob(m.dir, pos.x, pos.y);
    step(pos, m.dir);
    if (gnawer)
        hitemerald(static_cast<int16>((pos.x - 12) / 20), static_cast<int16>((pos.y - 18) / 18),
                   static_cast<int16>((pos.x - 12) % 20), static_cast<int16>((pos.y - 18) % 18), m.dir);
    if (!isalive()) { // nobody to chase: stand
        pos.x = old.x;
        pos.y = old.y;
    }
    if (m.stime != 0) { // just appeared: wait
        --m.stime;
        pos.x = old.x;
        pos.y = old.y;
    }
    // A Gnawer's move count stops at 100.
    if (gnawer && m.hnt < 100)
        ++m.hnt;
    o->setpos(o, &pos);
    o->animate(o);
    int f[SPR_CLASSES], c[SPRITES];
    // The touch lists of this draw are copied. f holds each class's first sprite and c the next
    // sprite of the same class, with -1 ending each chain.
    std::copy(std::begin(first), std::end(first), f);
    std::copy(std::begin(coll), std::end(coll), c);
    incpenalty();

    // Contacts.
    bool pushed = true;
    // Touching other monsters costs one tick. Any touched monster moving the same way is turned
    // around, unless either one still has wait moves left.
    if (f[2] != -1) {
        ++m.t;
        for (int s = f[2]; s != -1; s = c[s]) {
            monster& other = mondat[s - firstt[2]];
            if (other.dir == m.dir && other.stime == 0 && m.stime == 0)
                other.dir = reversedir(other.dir);
            if (!kludge || (s & 1) == 0)
                incpenalty();
        }
        if (kludge && f[0] != -1)
            incpenalty();
    }
    bool bagtouched = false;
    // Only contacts that bagexist accepts count as bag touches.
    for (int s = f[1]; s != -1; s = c[s])
        if (bagexist(static_cast<int16>(s - firstt[1])))
            bagtouched = true;
    if (bagtouched) {
        ++m.t;
        // Bag contact costs a tick, and a sideways push costs one more. If mongold is called
        // during the push, t is cleared.
        mongotgold = false;
        if (m.dir == DIR_RIGHT || m.dir == DIR_LEFT) {
            pushed = pushbags(dd, m.dir, f, c);
            ++m.t;
        } else
            pushed = pushudbags(dd, f, c);
        if (mongotgold)
            m.t = 0;
        // A Gnawer with more than one move removes the bags it touches.
        if (!o->islurker(o) && m.hnt > 1)
            removebags(f, c);
    }
    if (f[2] != -1 && isalive() && o->islurker(o))
        ++m.hnt;
    // A blocked push puts the monster back. A Lurker counts the block toward mutating and reverses
    // a vertical move.
    if (!pushed) {
        pos.x = old.x;
        pos.y = old.y;
        o->setpos(o, &pos);
        o->animate(o);
        incpenalty();
        if (o->islurker(o)) {
            ++m.hnt;
            if (m.dir == DIR_UP || m.dir == DIR_DOWN)
                m.dir = reversedir(m.dir);
        }
    }
    // In bonus mode the monster dies, and each live sapper touching it eats it, with one sound
    // however many eat. Otherwise each live sapper touched is killed.
    if (f[4] != -1 && isalive()) {
        if (bonusmode) {
            killmon(mon);
            bool eaten = false;
            for (int s = f[4]; s != -1; s = c[s]) {
                const int n = s - firstt[4] + dgstate.curplayer;
                if (digalive(n)) {
                    sceatm(dd, n);
                    eaten = true;
                }
            }
            if (eaten)
                soundeatm();
        } else
            for (int s = f[4]; s != -1; s = c[s]) {
                const int n = s - firstt[4] + dgstate.curplayer;
                if (digalive(n))
                    killsapper(n, 3, 0);
            }
    }

    o->getpos(o, &pos);
    // Cell and offset are recomputed from the final position: x 72 and y 54 give h 3, v 2, xr 0,
    // yr 0, so choosedir runs on the next move.
    m.h = static_cast<int16>((pos.x - 12) / 20);
    m.v = static_cast<int16>((pos.y - 18) / 18);
    m.xr = static_cast<int16>((pos.x - 12) % 20);
    m.yr = static_cast<int16>((pos.y - 18) % 18);
}

void mondie(sapper_draw_api* dd, int16 mon)
{
    monster& m = mondat[mon];
    monster_obj* o = m.mop;
    switch (m.death) {
    case 1: {
        obj_position pos;
        o->getpos(o, &pos);
        const int16 by = bagy(m.bag);
        // The monster snaps to the bag's y once the bag is no more than 5 pixels above it.
        if (by + 5 >= pos.y) { // rides down under the bag
            pos.y = by;
            o->setpos(o, &pos);
        }
        o->animate(o);
        incpenalty();
        // When the bag stops, the next call counts dtime down to 0, and the call after that
        // removes and scores the monster.
        if (getbagdir(m.bag) == DIR_NONE) {
            m.dtime = 1;
            m.death = 4;
        }
        break;
    }
    case 4:
        if (m.dtime != 0)
            --m.dtime;
        else {
            killmon(mon);
            if (dgstate.sappers == 2)
                scorekill2(dd);
            else
                scorekill(dd, dgstate.curplayer);
        }
        break;
    default:
        break;
    }
}

bool fieldclear(int16 dir, int16 h, int16 v)
{
    // Cells off the field read as FIELD_EARTH for the current cell, and a target cell off the
    // field returns false.
    const uint16 here = (h >= 0 && h < MWIDTH && v >= 0 && v < MHEIGHT) ? getfield(h, v) : FIELD_EARTH;
    switch (dir) {
    case DIR_RIGHT:
        if (h < 0 || h > 13 || v < 0 || v >= MHEIGHT)
            return false;
        {
            const uint16 w = getfield(static_cast<int16>(h + 1), v);
            // A move is refused when the neighbour has bit 0x2000 set, or when the neighbour's bit
            // facing this cell and this cell's bit facing the neighbour are both set. Going right
            // pairs 0x0001 there with 0x0010 here, and going left swaps them.
            return (w & 0x2000) == 0 && !((w & 0x0001) != 0 && (here & 0x0010) != 0);
        }
    case DIR_UP:
        if (v <= 0 || v >= MHEIGHT || h < 0 || h >= MWIDTH)
            return false;
        {
            const uint16 w = getfield(h, static_cast<int16>(v - 1));
            return (w & 0x2000) == 0 && !((w & 0x0800) != 0 && (here & 0x0040) != 0);
        }
    case DIR_LEFT:
        if (h <= 0 || h >= MWIDTH || v < 0 || v >= MHEIGHT)
            return false;
        {
            const uint16 w = getfield(static_cast<int16>(h - 1), v);
            return (w & 0x2000) == 0 && !((w & 0x0010) != 0 && (here & 0x0001) != 0);
        }
    case DIR_DOWN:
        if (v < 0 || v > 8 || h < 0 || h >= MWIDTH)
            return false;
        {
            const uint16 w = getfield(h, static_cast<int16>(v + 1));
            return (w & 0x2000) == 0 && !((w & 0x0040) != 0 && (here & 0x0800) != 0);
        }
    default:
        return false;
    }
}

void killmon(int16 mon)
{
    if (mon < 0 || mon >= MONSTERS)
        return;
    monster& m = mondat[mon];
    // Out-of-range indices and free slots are ignored, so killing the same monster twice does
    // nothing.
    if (!m.flag)
        return;
    m.flag = false;
    m.mop->kill(m.mop);
    if (bonusmode)
        ++totalmonsters; // an eaten monster comes back later
}

int killmonsters(const int* f, const int* c)
{
    int n = 0;
    for (int s = f[2]; s != -1; s = c[s]) {
        const int16 mon = static_cast<int16>(s - firstt[2]);
        // Only monsters still in play are killed and counted.
        if (mondat[mon].flag) {
            killmon(mon);
            ++n;
        }
    }
    return n;
}

void squashmonsters(int16 bag, const int* f, const int* c)
{
    const int16 by = bagy(bag);
    for (int s = f[2]; s != -1; s = c[s]) {
        const int16 mon = static_cast<int16>(s - firstt[2]);
        monster& m = mondat[mon];
        if (!m.flag)
            continue;
        obj_position pos;
        m.mop->getpos(m.mop, &pos);
        // Only monsters at or below the bag's y are squashed, and mondie case 1 then moves them
        // along with the bag.
        if (pos.y >= by)
            squashmonster(mon, 1, bag);
    }
}

void squashmonster(int16 mon, int16 death, int16 bag)
{
    monster& m = mondat[mon];
    // After damage the object is no longer alive, so domonsters sends it to mondie.
    m.mop->damage(m.mop);
    m.death = death;
    m.bag = bag;
}

void checkmonscared(int16 h)
{
    // Monsters in column h that are moving up turn down.
    for (monster& m : mondat)
        if (m.flag && m.h == h && m.dir == DIR_UP)
            m.dir = DIR_DOWN;
}

void mongold()
{
    mongotgold = true;
}

int16 nmononscr()
{
    int16 n = 0;
    for (const monster& m : mondat)
        if (m.flag)
            ++n;
    return n;
}

int16 monleft()
{
    // With 8 to release, 5 released and 2 on the field, 5 are left.
    return static_cast<int16>(nmononscr() + totalmonsters - nextmonster);
}

void incmont(int16 n)
{
    const int top = std::min<int>(n, MONSTERS);
    for (int m = 1; m < top; ++m)
        ++mondat[m].t;
}

void erasemonsters()
{
    // Sprite 8 + i is the slot's sprite, the same number that spriteof uses.
    for (int16 i = 0; i < MONSTERS; ++i)
        if (mondat[i].flag)
            erasespr(static_cast<int16>(8 + i));
}

void monster_debug_hash_append(state_hash_ctx* h)
{
    // The order of the hashed fields is fixed, and changing it changes every hash. Object fields
    // are hashed only for slots that have an object.
    state_hash_i16(h, nextmonster);
    state_hash_i16(h, totalmonsters);
    state_hash_i16(h, maxmononscr);
    state_hash_i16(h, nextmontime);
    state_hash_i16(h, mongaptime);
    state_hash_i16(h, chase);
    state_hash_bool(h, unbonusflag);
    for (const monster& m : mondat) {
        for (int16 v : {m.h, m.v, m.xr, m.yr, m.dir, m.t, m.hnt, m.death, m.bag, m.dtime, m.stime, m.chase})
            state_hash_i16(h, v);
        state_hash_bool(h, m.flag);
        if (m.mop != nullptr) {
            obj_position pos;
            m.mop->getpos(m.mop, &pos);
            state_hash_i16(h, pos.x);
            state_hash_i16(h, pos.y);
            state_hash_i16(h, pos.dir);
            state_hash_bool(h, m.mop->isalive(m.mop));
            state_hash_bool(h, m.mop->islurker(m.mop));
        }
    }
}
