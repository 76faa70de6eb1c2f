// The fire. A shot looks ahead through the frame itself (ggetpix): earth is whatever is drawn
// there, so tunnels, emeralds and pictures under it decide where it stops, exactly as the
// player sees it.
#include "game/fire.h"

#include "game/actors.h"
#include "game/game.h"
#include "game/monster.h"
#include "game/sprite.h"
#include "platform/input.h"

#include <algorithm>

namespace {

// Looks ahead of a shot that has just stepped to (x, y); non-zero when something is drawn there.
int16 lookahead(sapper_draw_api* dd, int16 dir, int16 x, int16 y)
{
    // Right and left read two pixels on row y + 4; up and down OR seven pixels of one column and
    // keep only bits 0xC0 going up or 0x03 going down.
    int16 pix = 0;
    switch (dir) {
    case DIR_RIGHT:
    case DIR_LEFT:
        pix = static_cast<int16>(dd->ggetpix(x, static_cast<int16>(y + 4)) |
                                 dd->ggetpix(static_cast<int16>(x + 4), static_cast<int16>(y + 4)));
        break;
    case DIR_UP:
        for (int16 i = 0; i < 7; ++i)
            pix = static_cast<int16>(pix | dd->ggetpix(static_cast<int16>(x + 4), static_cast<int16>(y + i)));
        pix = static_cast<int16>(pix & 0xC0);
        break;
    case DIR_DOWN:
        for (int16 i = 0; i < 7; ++i)
            pix = static_cast<int16>(pix | dd->ggetpix(x, static_cast<int16>(y + i)));
        pix = static_cast<int16>(pix & 0x03);
        break;
    default:
        break;
    }
    return pix;
}

void fireshot(int n)
{
    sapper& d = digdat[n];
    d.dob.discharge(&d.dob);
    // Set at firing, but counted down only after the shot is gone and notfiring is set again.
    d.rechargetime = fire_rechargetime(levof10());
    d.notfiring = false;
    // The shot starts at the sapper's edge it faces: right gives (x + 8, y + 4), down (x + 4, y +
    // 8).
    int16 x = d.dob.x, y = d.dob.y;
    switch (d.dob.dir) {
    case DIR_RIGHT:
        x = static_cast<int16>(x + 8);
        y = static_cast<int16>(y + 4);
        break;
    case DIR_UP:
        x = static_cast<int16>(x + 4);
        break;
    case DIR_LEFT:
        y = static_cast<int16>(y + 4);
        break;
    case DIR_DOWN:
        x = static_cast<int16>(x + 4);
        y = static_cast<int16>(y + 8);
        break;
    default:
        break;
    }
    // f_id is the slot relative to curplayer, 0 or 1, which picks the shot's sprite and sounds.
    bullet_obj_init(&d.bob, static_cast<uint16>(n - dgstate.curplayer), d.dob.dir, x, y);
    d.bob.put(&d.bob);
}

void flight(sapper_draw_api* dd, int n)
{
    bullet_obj& b = digdat[n].bob;
    switch (b.dir) {
    case DIR_RIGHT:
        b.x = static_cast<int16>(b.x + 8);
        break;
    case DIR_UP:
        b.y = static_cast<int16>(b.y - 7);
        break;
    case DIR_LEFT:
        b.x = static_cast<int16>(b.x - 8);
        break;
    case DIR_DOWN:
        b.y = static_cast<int16>(b.y + 7);
        break;
    default:
        break;
    }
    // Read before the shot is drawn at its new place.
    const int16 pix = lookahead(dd, b.dir, b.x, b.y);

    b.animate(&b);
    // Killing and scoring draw too: work from a copy of what the shot touched.
    int tf[SPR_CLASSES], tc[SPRITES];
    std::copy(std::begin(first), std::end(first), tf);
    std::copy(std::begin(coll), std::end(coll), tc);
    incpenalty();

    for (int s = tf[2]; s != -1; s = tc[s]) {
        killmon(static_cast<int16>(s - firstt[2]));
        scorekill(dd, n);
        b.explode(&b);
    }
    for (int s = tf[4]; s != -1; s = tc[s]) {
        // The shooter, sappers not alive and invincible ones are spared.
        const int other = s - firstt[4] + dgstate.curplayer;
        if (other != n && digdat[other].dob.alive && !digdat[other].invin) {
            killsapper(other, 3, 0);
            b.explode(&b);
        }
    }
    // Anything touched at all keeps the shot from stepping back out of earth below.
    const bool blocked = std::any_of(std::begin(tf), std::end(tf), [](int f) { return f != -1; });
    // Touching classes 0, 1 or 3 explodes the shot, and a touched shot still flying explodes with
    // it.
    if (tf[0] != -1 || tf[1] != -1 || tf[3] != -1) {
        b.explode(&b);
        for (int s = tf[3]; s != -1; s = tc[s]) {
            bullet_obj& o = digdat[s - firstt[3] + dgstate.curplayer].bob;
            if (o.expsn == 0)
                o.explode(&o);
        }
    }

    bool edge = false;
    int16 backx = 0, backy = 0;
    switch (b.dir) {
    case DIR_RIGHT:
        // At x > 296, y <= 14, x <= 15 or y > 183 the shot explodes where it is, without the step
        // back.
        edge = b.x > 296;
        backx = -8;
        break;
    case DIR_UP:
        edge = b.y <= 14;
        backy = 7;
        break;
    case DIR_LEFT:
        edge = b.x <= 15;
        backx = 8;
        break;
    case DIR_DOWN:
        edge = b.y > 183;
        backy = -7;
        break;
    default:
        return;
    }
    if (edge) {
        b.explode(&b);
        return;
    }
    if (pix == 0 || blocked)
        return;
    // Into earth: back to where the shot still stood clear, and burst there.
    b.x = static_cast<int16>(b.x + backx);
    b.y = static_cast<int16>(b.y + backy);
    b.animate(&b);
    b.explode(&b);
}

} // namespace

int16 fire_rechargetime(int16 l)
{
    // Level 0 gives 60 ticks, level 10 gives 90.
    return static_cast<int16>(60 + 3 * l);
}

bool getfirepflag(int player)
{
    return input_get_fire_active(player);
}

void updatefire(sapper_draw_api* dd, int n)
{
    sapper& d = digdat[n];
    if (d.notfiring) {
        // The tick the countdown reaches 0 only recharges; a shot can be fired from the next tick,
        // if the control is held and the sapper is alive.
        if (d.rechargetime != 0) {
            if (--d.rechargetime == 0)
                d.dob.recharge(&d.dob);
        } else if (getfirepflag(n - dgstate.curplayer) && d.dob.alive)
            fireshot(n);
        return;
    }
    flight(dd, n);
}

void drawexplosion(int n)
{
    bullet_obj& b = digdat[n].bob;
    // animate steps the stage, so stages 1, 2 and 3 take three ticks and the fourth call removes
    // the shot.
    if (b.expsn < BULLET_EXPLOSION_DONE) {
        b.animate(&b);
        incpenalty();
    } else
        killfire(n);
}

void killfire(int n)
{
    sapper& d = digdat[n];
    // notfiring makes a second call do nothing.
    if (!d.notfiring) {
        d.notfiring = true;
        if (d.bob.remove != nullptr) // a cleared record has no shot to take off
            d.bob.remove(&d.bob);
    }
}
