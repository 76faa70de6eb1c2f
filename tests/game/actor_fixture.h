// A level set up for the actor tests over the fake draw interface: the map drawn (earth is
// non-zero pixels, tunnels are zero), the sappers placed and the monster table reset.
#pragma once

#include "fake_draw.h"

#include "game/actors.h"
#include "game/drawing.h"
#include "game/fire.h"
#include "game/game.h"
#include "game/monster.h"
#include "game/sprite.h"
#include "platform/input.h"
#include "record/record.h"

#include <cstring>

namespace actortest {

inline int16 cx(int h)
{
    return static_cast<int16>(12 + 20 * h);
}
inline int16 cy(int v)
{
    return static_cast<int16>(18 + 18 * v);
}

// The game's generator, for choosing seeds whose draws give a wanted outcome.
inline int16 lcg(int32& v, int16 n)
{
    v = static_cast<int32>(static_cast<uint32>(v) * 22695477u + 1u);
    return static_cast<int16>((v & 0x7FFFFFFF) % n);
}

// How many draws lead from one generator state to another (-1 when more than 1000).
inline int draws(int32 from, int32 to)
{
    for (int n = 0; n <= 1000; ++n) {
        if (from == to)
            return n;
        lcg(from, 1);
    }
    return -1;
}

// Level l on map 1 (every map shows map 1) for player 0: field, emeralds, bags and the screen,
// then the sappers (three lives each) and an empty monster table; the generator starts at seed.
inline void startlevel(int16 l = 1, int32 seed = 1)
{
    gamedat[0].level = l;
    gamedat[1].level = l;
    for (int p = 1; p < MAX_LEVELS; ++p)
        std::memcpy(dgstate.leveldat[p], dgstate.leveldat[0], sizeof dgstate.leveldat[0]);
    makefield();
    makeemfield();
    initbags();
    drawstatics(ddap);
    drawbags();
    drawemeralds();
    zeroscores();
    initlives();
    initsapper();
    initmonsters();
    dgstate.randv = seed;
    penalty = 0;
    fakedraw::st.calls.clear();
}

// The fire part of a sapper's tick, as the sapper's update runs it.
inline void tickfire(int n)
{
    if (digdat[n].bob.expsn != 0)
        drawexplosion(n);
    else
        updatefire(ddap, n);
}

// Puts monster i (released if its slot is free) at (x, y) facing dir, ready to move.
inline void place(int16 i, int16 x, int16 y, int16 dir)
{
    while (!mondat[i].flag)
        createmonster();
    monster& m = mondat[i];
    obj_position p{dir, x, y};
    m.mop->setpos(m.mop, &p);
    m.mop->animate(m.mop);
    m.dir = dir;
    m.h = static_cast<int16>((x - 12) / 20);
    m.v = static_cast<int16>((y - 18) / 18);
    m.xr = static_cast<int16>((x - 12) % 20);
    m.yr = static_cast<int16>((y - 18) % 18);
    m.stime = 0;
    m.t = 0;
    m.hnt = 0;
}

inline obj_position posof(int16 i)
{
    obj_position p{};
    mondat[i].mop->getpos(mondat[i].mop, &p);
    return p;
}

// Shows sapper n's sprite at its object's place (whether or not the sapper drew it).
inline void showsapper(int n)
{
    const int16 s = static_cast<int16>(16 + n - dgstate.curplayer);
    erasespr(s);
    movedrawspr(s, digdat[n].dob.x, digdat[n].dob.y);
}

} // namespace actortest

class ActorTest : public FakeDrawTest {
protected:
    void SetUp() override
    {
        FakeDrawTest::SetUp();
        kludge = false;
        bonusmode = false;
        firepactive = fire2pactive = false;
    }
    void TearDown() override
    {
        firepactive = fire2pactive = false;
        bonusmode = false;
        FakeDrawTest::TearDown();
    }
};
