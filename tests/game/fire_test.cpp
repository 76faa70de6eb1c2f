// The sappers' fire: the flight along tunnels with its look-ahead through the frame, what
// stops a shot and what it kills, the explosion, and the recharge.
#include "actor_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace actortest;
using FireTest = ActorTest;

// Row 9: a horizontal tunnel from column 4 to column 10 through the sapper's start (7, 9).
const char* const tunnel9 = "    HHHSHHH";

void tunnelmap()
{
    FakeDrawTest::setmap({"", "", "", "", "", "", "", "", "", tunnel9});
}

// Fires sapper n and flies the shot until it starts to explode; returns the flight ticks.
int flyuntilexplosion(int n, std::vector<int16>* xs = nullptr, int limit = 60)
{
    firepactive = n == 0;
    fire2pactive = n == 1;
    tickfire(n);
    firepactive = fire2pactive = false;
    EXPECT_FALSE(digdat[n].notfiring);
    int ticks = 0;
    while (digdat[n].bob.expsn == 0 && ticks < limit) {
        tickfire(n);
        ++ticks;
        if (xs != nullptr)
            xs->push_back(digdat[n].bob.x);
    }
    return ticks;
}

TEST_F(FireTest, ShotFliesAlongTheTunnelAndStopsAtEarth)
{
    struct {
        const char* what;
        int16 facing;
        int16 x, y; // where it explodes
        int ticks;  // of flight
    } const cases[] = {
        // The tunnel is clear up to x = 231: the look-ahead from 232 finds earth, so the shot
        // steps back to 224.
        {"right along the tunnel", DIR_RIGHT, 224, 184, 9},
        {"left along the tunnel", DIR_LEFT, 88, 184, 9},
        // Up: the first step still touches the sapper's own picture, which counts as blocked;
        // the second runs into earth and steps back.
        {"up into earth right above", DIR_UP, 156, 173, 2},
        {"down off the bottom edge", DIR_DOWN, 156, 195, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        tunnelmap();
        startlevel(1);
        digdat[0].dob.dir = c.facing;
        std::vector<int16> xs;
        EXPECT_EQ(flyuntilexplosion(0, &xs), c.ticks);
        const bullet_obj& b = digdat[0].bob;
        EXPECT_EQ(b.x, c.x);
        EXPECT_EQ(b.y, c.y);
        EXPECT_EQ(b.expsn, 1);
        EXPECT_EQ(sprx[14], c.x); // drawn where it stopped
        EXPECT_EQ(spry[14], c.y);
        for (std::size_t i = 1; i + 1 < xs.size(); ++i)
            EXPECT_EQ(std::abs(xs[i] - xs[i - 1]), 8); // 8 pixels a tick sideways
    }
}

TEST_F(FireTest, LookAheadReadsTheFrame)
{
    // The same flight right, with an emerald's worth of picture drawn into the tunnel at
    // x = 200: the shot now stops one step before it.
    tunnelmap();
    startlevel(1);
    fakedraw::fill(200, 188, 1, 1, 9); // one pixel row, the row it looks along
    EXPECT_EQ(flyuntilexplosion(0), 5);
    EXPECT_EQ(digdat[0].bob.x, 192);
}

TEST_F(FireTest, ExplosionShowsThreePicturesThenTheShotIsGone)
{
    tunnelmap();
    startlevel(1);
    digdat[0].dob.dir = DIR_UP;
    flyuntilexplosion(0);
    for (int16 pic = 85; pic <= 87; ++pic) {
        tickfire(0);
        EXPECT_EQ(sprch[14], pic);
        EXPECT_TRUE(sprenf[14]);
        EXPECT_FALSE(digdat[0].notfiring);
    }
    tickfire(0);
    EXPECT_TRUE(digdat[0].notfiring);
    EXPECT_FALSE(sprenf[14]);
    EXPECT_EQ(digdat[0].bob.expsn, 0);
}

TEST_F(FireTest, KillfireRemovesAFlyingShotAtOnce)
{
    tunnelmap();
    startlevel(1);
    firepactive = true;
    tickfire(0);
    tickfire(0);
    ASSERT_TRUE(sprenf[14]);
    killfire(0);
    EXPECT_TRUE(digdat[0].notfiring);
    EXPECT_FALSE(sprenf[14]);
    killfire(0); // nothing left to remove
    EXPECT_TRUE(digdat[0].notfiring);
}

TEST_F(FireTest, RechargeTakesSixtyPlusThreeTicksPerLevel)
{
    struct {
        int16 level;
        int ticks;
    } const cases[] = {{1, 63}, {4, 72}, {10, 90}, {23, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        reset();
        tunnelmap();
        startlevel(c.level);
        digdat[0].dob.dir = DIR_UP;
        EXPECT_EQ(flyuntilexplosion(0), 2);
        EXPECT_FALSE(digdat[0].dob.can_fire);
        EXPECT_EQ(digdat[0].rechargetime, c.ticks);
        for (int i = 0; i < 4; ++i)
            tickfire(0);
        ASSERT_TRUE(digdat[0].notfiring); // removed in this tick

        firepactive = true; // held all the time from now on
        int ready = 0, fired = 0;
        for (int tick = 1; tick <= c.ticks + 5 && fired == 0; ++tick) {
            tickfire(0);
            if (ready == 0 && digdat[0].dob.can_fire)
                ready = tick;
            if (!digdat[0].notfiring)
                fired = tick;
        }
        EXPECT_EQ(ready, c.ticks);
        EXPECT_EQ(fired, c.ticks + 1);
    }
}

TEST_F(FireTest, NoShotWhileTheSapperIsDead)
{
    tunnelmap();
    startlevel(1);
    digdat[0].dob.alive = false;
    firepactive = true;
    tickfire(0);
    EXPECT_TRUE(digdat[0].notfiring);
    EXPECT_FALSE(sprenf[14]);
}

TEST_F(FireTest, ShotKillsAMonsterEvenInsideEarth)
{
    tunnelmap();
    startlevel(1);
    place(0, 236, 180, DIR_LEFT); // in the earth beyond the tunnel's end
    nextmontime = 100;
    flyuntilexplosion(0);
    EXPECT_FALSE(mondat[0].flag);
    EXPECT_FALSE(sprenf[8]);
    EXPECT_EQ(gettscore(0), 250);
    EXPECT_EQ(digdat[0].bob.x, 232); // it burst where it hit, not a step back
    EXPECT_EQ(monleft(), totalmonsters - nextmonster);
}

TEST_F(FireTest, ShotStopsAtTheBonus)
{
    tunnelmap();
    startlevel(1);
    movedrawspr(0, 200, 180);
    flyuntilexplosion(0);
    EXPECT_EQ(digdat[0].bob.x, 200); // blocked by the bonus: it bursts there, not a step back
    EXPECT_TRUE(sprenf[0]);
}

TEST_F(FireTest, ShotKillsTheOtherSapperButNeverItsOwn)
{
    struct {
        const char* what;
        int victim;
        bool invincible;
        bool killed;
    } const cases[] = {
        {"the other sapper", 1, false, true},
        {"the other sapper while invincible", 1, true, false},
        {"its own sapper in its way", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        dgstate.sappers = 2;
        tunnelmap();
        startlevel(1);
        // Sapper 0 stands at (172, 180) facing right; the victim waits at (212, 180).
        firepactive = true;
        tickfire(0);
        firepactive = false;
        digdat[c.victim].dob.x = 212;
        digdat[c.victim].dob.y = 180;
        digdat[c.victim].invin = c.invincible;
        showsapper(c.victim);
        for (int i = 0; i < 20 && digdat[0].bob.expsn == 0; ++i)
            tickfire(0);
        EXPECT_EQ(digdat[c.victim].dob.alive, !c.killed);
        EXPECT_NE(digdat[0].bob.expsn, 0);
        EXPECT_TRUE(digdat[0].dob.alive);
    }
}

TEST_F(FireTest, TwoShotsThatMeetBothExplode)
{
    dgstate.sappers = 2;
    FakeDrawTest::setmap({"", "", "", "", "", "", "", "", "", "    SSSSSSSS"});
    startlevel(1);
    sapper_obj_init(&digdat[0].dob, 0, DIR_RIGHT, cx(4), cy(9));
    sapper_obj_init(&digdat[1].dob, 1, DIR_LEFT, cx(11), cy(9));
    showsapper(0);
    showsapper(1);
    firepactive = fire2pactive = true;
    int tick = 0;
    for (; tick < 20 && digdat[0].bob.expsn == 0 && digdat[1].bob.expsn == 0; ++tick) {
        tickfire(0);
        tickfire(1);
        firepactive = fire2pactive = false;
    }
    EXPECT_GT(tick, 2);
    EXPECT_NE(digdat[0].bob.expsn, 0);
    EXPECT_NE(digdat[1].bob.expsn, 0);
    EXPECT_LT(digdat[0].bob.x, digdat[1].bob.x + 8); // they met; neither flew through
}

} // namespace
