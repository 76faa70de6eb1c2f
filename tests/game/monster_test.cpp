// The monsters: the release schedule and the bonus after it, the decisions with their random
// draws, Lurkers turning into Gnawers and back, flight in bonus mode, contacts, deaths and the
// state they add to the game hash.
#include "actor_fixture.h"

#include "game/state_hash.h"

#include "hash_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace actortest;
using MonsterTest = ActorTest;

const char* const open_rows[] = {"SSSSSSSSSSSSSSS"};

void openfield()
{
    FakeDrawTest::setmap({open_rows[0], open_rows[0], open_rows[0], open_rows[0], open_rows[0], open_rows[0],
                          open_rows[0], open_rows[0], open_rows[0], open_rows[0]});
}

void killall()
{
    for (int16 i = 0; i < MONSTERS; ++i)
        killmon(i);
}

TEST_F(MonsterTest, ReleasesComeGapPlusOneTicksApartThenTheBonus)
{
    for (const int16 l : {int16{1}, int16{5}, int16{10}, int16{14}}) {
        SCOPED_TRACE(l);
        reset();
        startlevel(l);
        const int16 l10 = l > 10 ? 10 : l;
        const int gap = 45 - 2 * l10;
        EXPECT_EQ(totalmonsters, l10 + 5);
        EXPECT_EQ(monleft(), l10 + 5);

        std::vector<int> releases;
        int bonus = -1;
        for (int tick = 1; tick <= 11 + (l10 + 6) * (gap + 1); ++tick) {
            const int16 before = nextmonster;
            domonsters(ddap);
            if (nextmonster != before) {
                releases.push_back(tick);
                EXPECT_EQ(nmononscr(), 1);
                killall(); // keep the field empty: only the schedule is timed
            }
            if (bonusvisible && bonus < 0)
                bonus = tick;
        }
        std::vector<int> want;
        for (int k = 0; k < l10 + 5; ++k)
            want.push_back(11 + k * (gap + 1));
        EXPECT_EQ(releases, want);
        EXPECT_EQ(bonus, want.back() + gap + 1);
        EXPECT_FALSE(unbonusflag);
        EXPECT_EQ(monleft(), 0); // the level is done once the last monster is gone
    }
}

TEST_F(MonsterTest, ReleaseWaitsForRoomAndForTheEndOfBonusMode)
{
    startlevel(1);
    std::vector<int> releases;
    for (int tick = 1; tick <= 260; ++tick) {
        if (tick == 160)
            killmon(0); // room for one more: released at once
        if (tick == 200) {
            bonusmode = true;
            killmon(1); // eaten: it will be released again
            EXPECT_EQ(totalmonsters, 7);
        }
        if (tick == 250)
            bonusmode = false;
        const int16 before = nextmonster;
        domonsters(ddap);
        if (nextmonster != before) {
            releases.push_back(tick);
            for (monster& m : mondat)
                if (m.flag)
                    m.t = 30000; // keep them where they appear
        }
    }
    EXPECT_EQ(releases, (std::vector<int>{11, 55, 99, 160, 250}));
    EXPECT_EQ(maxmononscr, 3);
    EXPECT_EQ(nmononscr(), 3);
    EXPECT_EQ(monleft(), 3 + 7 - 5);
}

TEST_F(MonsterTest, NoReleaseWhileNoSapperIsAlive)
{
    startlevel(1);
    digdat[0].dob.alive = false;
    for (int tick = 1; tick <= 60; ++tick)
        domonsters(ddap);
    EXPECT_EQ(nextmonster, 0);
    EXPECT_EQ(nextmontime, 0);
    digdat[0].dob.alive = true;
    domonsters(ddap);
    EXPECT_EQ(nextmonster, 1);
}

// A Lurker at cell (10, 4) of an open field, heading left, with the sapper below and to the
// left of it: its choices are down, left, up, right (right, the way back, goes last). Each case
// picks a seed whose first two draws give the named outcome.
TEST_F(MonsterTest, DecisionDrawsInOrderAndHowTheyAct)
{
    struct {
        const char* what;
        int16 level;
        bool swap;      // the decision's draw gives 1
        bool extra;     // the extra-move draw gives 0
        int16 dir;      // chosen direction
        int16 dy;       // moved this tick
    } const cases[] = {
        {"plain decision", 1, false, false, DIR_DOWN, 3},
        {"first and third choice swapped", 1, true, false, DIR_UP, -3},
        {"extra Lurker move", 1, false, true, DIR_DOWN, 6},
        {"swap and extra move", 1, true, true, DIR_UP, -6},
        {"no swap above level 5", 6, true, false, DIR_DOWN, 3},
        {"a Gnawer draws both numbers too", 1, true, true, DIR_UP, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        openfield();
        startlevel(c.level);
        int32 seed = 0;
        for (int32 s = 1; s < 100000 && seed == 0; ++s) {
            int32 v = s;
            const bool swap = lcg(v, static_cast<int16>(c.level + 5)) == 1;
            const bool extra = lcg(v, static_cast<int16>(15 - c.level)) == 0;
            if (swap == c.swap && extra == c.extra)
                seed = s;
        }
        ASSERT_NE(seed, 0);
        place(0, cx(10), cy(4), DIR_LEFT);
        const bool gnawer = std::string(c.what).find("Gnawer") != std::string::npos;
        if (gnawer)
            mondat[0].mop->mutate(mondat[0].mop); // goes straight for the first choice, moves once
        nextmontime = 100;
        dgstate.randv = seed;

        domonsters(ddap);
        EXPECT_EQ(draws(seed, dgstate.randv), 2); // the decision's, then the extra move's
        EXPECT_EQ(mondat[0].dir, c.dir);
        EXPECT_EQ(posof(0).y, cy(4) + c.dy);
        EXPECT_EQ(posof(0).x, cx(10));
        EXPECT_EQ(mondat[0].t, 1); // turning costs a tick

        int32 before = dgstate.randv;
        domonsters(ddap); // the tick it waits
        EXPECT_EQ(draws(before, dgstate.randv), 0);
        EXPECT_EQ(posof(0).y, cy(4) + c.dy);

        before = dgstate.randv;
        domonsters(ddap); // between cells: no decision, only the extra-move draw
        EXPECT_EQ(draws(before, dgstate.randv), 1);
        if (gnawer) {
            EXPECT_EQ(posof(0).y, cy(4) + 2 * c.dy); // never an extra move
        }
        EXPECT_EQ(mondat[0].dir, c.dir);
    }
}

TEST_F(MonsterTest, EveryMoveAtACellDrawsOnceEvenWithOneWayOpen)
{
    // A vertical shaft: only down is open from (3, 2), and still the decision draws.
    setmap({"", "", "   S", "   V", "   V"});
    startlevel(1);
    place(0, cx(3), cy(2), DIR_DOWN);
    nextmontime = 100;
    int32 v = 12345;
    dgstate.randv = v;
    const int16 first_draw = lcg(v, 6);
    const bool extra = lcg(v, 14) == 0;
    domonsters(ddap);
    EXPECT_EQ(mondat[0].dir, DIR_DOWN);
    EXPECT_EQ(mondat[0].t, 0); // no turn
    EXPECT_EQ(draws(12345, dgstate.randv), 2) << first_draw;
    EXPECT_EQ(posof(0).y, cy(2) + (extra ? 6 : 3));
}

TEST_F(MonsterTest, FleesInBonusMode)
{
    struct {
        const char* what;
        int16 tx, ty;
        int16 chase, flee;
    } const cases[] = {
        {"target right", cx(14), cy(4), DIR_RIGHT, DIR_LEFT},
        {"target left", cx(0), cy(4), DIR_LEFT, DIR_RIGHT},
        {"target above", cx(6), cy(0), DIR_UP, DIR_DOWN},
        {"target below", cx(6), cy(9), DIR_DOWN, DIR_UP},
        {"equal distances: sideways first", static_cast<int16>(cx(6) + 36), static_cast<int16>(cy(4) + 36),
         DIR_RIGHT, DIR_LEFT},
        {"same place: right and down count as toward", cx(6), cy(4), DIR_RIGHT, DIR_LEFT},
    };
    for (const auto& c : cases)
        for (const bool bonus : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(bonus ? "bonus mode" : "chasing");
            reset();
            openfield();
            startlevel(6); // no random swap on this level
            place(0, cx(6), cy(4), DIR_NONE);
            nextmontime = 100;
            digdat[0].dob.x = c.tx;
            digdat[0].dob.y = c.ty;
            bonusmode = bonus;
            domonsters(ddap);
            EXPECT_EQ(mondat[0].dir, bonus ? c.flee : c.chase);
        }
}

TEST_F(MonsterTest, FleeingMonsterTakesTheNextOpenWay)
{
    // Open field but for earth at (5, 4): fleeing left is impossible, up comes next.
    std::string row4 = open_rows[0];
    row4[5] = ' ';
    setmap({open_rows[0], open_rows[0], open_rows[0], open_rows[0], row4.c_str(), open_rows[0], open_rows[0],
            open_rows[0], open_rows[0], open_rows[0]});
    startlevel(6);
    place(0, cx(6), cy(4), DIR_NONE);
    nextmontime = 100;
    digdat[0].dob.x = cx(14);
    digdat[0].dob.y = cy(4);
    bonusmode = true;
    domonsters(ddap);
    EXPECT_EQ(mondat[0].dir, DIR_UP);
}

TEST_F(MonsterTest, LurkerInADeadEndTurnsBack)
{
    // A horizontal dead end from (4, 5) to (7, 5); the sapper lies beyond its right end.
    setmap({"", "", "", "", "", "    SHHH"});
    startlevel(6);
    place(0, cx(7), cy(5), DIR_RIGHT);
    nextmontime = 100;
    domonsters(ddap);
    EXPECT_EQ(mondat[0].dir, DIR_LEFT);
    EXPECT_LT(posof(0).x, cx(7));
}

TEST_F(MonsterTest, BlockedLurkerBecomesGnawerAndBack)
{
    for (const int16 l : {int16{1}, int16{4}}) {
        SCOPED_TRACE(l);
        reset();
        setmap({"              S"}); // only the corner where monsters appear is open
        startlevel(l);
        createmonster();
        createmonster(); // both on the same spot: each blocks the other
        totalmonsters = nextmonster;
        mondat[0].stime = mondat[1].stime = 0;
        const auto earth = field;

        int became_gnawer = -1, became_lurker = -1;
        bool dug = false;
        for (int tick = 1; tick <= 600 && became_lurker < 0; ++tick) {
            const bool lurker = mondat[0].mop->islurker(mondat[0].mop);
            const int16 hnt = mondat[0].hnt;
            const bool atcell = mondat[0].xr == 0 && mondat[0].yr == 0;
            const obj_position p = posof(0);
            domonsters(ddap);
            const bool now = mondat[0].mop->islurker(mondat[0].mop);
            ASSERT_TRUE(mondat[0].mop->isalive(mondat[0].mop));
            ASSERT_LE(mondat[0].hnt, 100);
            if (lurker && became_gnawer < 0) {
                EXPECT_EQ(p.x, 292); // stuck where it appeared
                EXPECT_EQ(p.y, 18);
            }
            if (lurker && !now && became_gnawer < 0) {
                became_gnawer = tick;
                EXPECT_GT(hnt, 10 - l); // blocked more often than its level allows
                EXPECT_LE(hnt, 12 - l);
                EXPECT_LE(mondat[0].hnt, 2); // counting again, now its moves as a Gnawer
            }
            if (!lurker && now && became_gnawer > 0) {
                became_lurker = tick;
                EXPECT_GT(hnt, 30 + 2 * l);
                EXPECT_TRUE(atcell); // it changes back only at a cell
                EXPECT_LE(mondat[0].hnt, 2);
            }
            if (!now && field != earth)
                dug = true;
        }
        EXPECT_GT(became_gnawer, 0);
        EXPECT_GT(became_lurker, became_gnawer);
        EXPECT_TRUE(dug); // a Gnawer eats its way through the earth
    }
}

TEST_F(MonsterTest, TurningBackComesLast)
{
    struct {
        const char* what;
        int16 dir;            // heading before the decision
        int16 tx, ty;         // the sapper
        int earthh, earthv;   // a cell of earth next to the monster (-1: none)
        int earth2h, earth2v; // and another
        int16 want;
    } const cases[] = {
        // Choices right, down, up, left; the way back (right) moves to the end.
        {"back was the first choice", DIR_LEFT, cx(14), cy(4), -1, -1, -1, -1, DIR_DOWN},
        // Choices right, down, up, left; back (down) moves to the end: right (earth), then up.
        {"back was the second choice", DIR_UP, cx(14), static_cast<int16>(cy(4) + 10), 7, 4, -1, -1, DIR_UP},
        // Choices down, right, left, up; back (left) swaps with up: down, right blocked, so up.
        {"back was the third choice", DIR_RIGHT, static_cast<int16>(cx(6) + 10), cy(9), 6, 5, 7, 4, DIR_UP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        std::string rows[MHEIGHT];
        for (auto& r : rows)
            r = open_rows[0];
        if (c.earthh >= 0)
            rows[c.earthv][c.earthh] = ' ';
        if (c.earth2h >= 0)
            rows[c.earth2v][c.earth2h] = ' ';
        setmap({rows[0].c_str(), rows[1].c_str(), rows[2].c_str(), rows[3].c_str(), rows[4].c_str(),
                rows[5].c_str(), rows[6].c_str(), rows[7].c_str(), rows[8].c_str(), rows[9].c_str()});
        startlevel(6);
        place(0, cx(6), cy(4), c.dir);
        nextmontime = 100;
        digdat[0].dob.x = c.tx;
        digdat[0].dob.y = c.ty;
        domonsters(ddap);
        EXPECT_EQ(mondat[0].dir, c.want);
    }
}

TEST_F(MonsterTest, TransformationThresholds)
{
    for (const int16 l : {int16{1}, int16{3}, int16{10}}) {
        SCOPED_TRACE(l);
        struct {
            bool lurker;
            int16 hnt;
            bool changes;
        } const cases[] = {
            {true, static_cast<int16>(10 - l), false},
            {true, static_cast<int16>(11 - l), true},
            {false, static_cast<int16>(30 + 2 * l), false},
            {false, static_cast<int16>(31 + 2 * l), true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.hnt);
            reset();
            openfield();
            startlevel(l);
            place(0, cx(6), cy(4), DIR_LEFT);
            nextmontime = 100;
            if (!c.lurker)
                mondat[0].mop->mutate(mondat[0].mop);
            mondat[0].hnt = c.hnt;
            mondat[0].t = 1; // the Lurker's change comes before the move it would make
            if (!c.lurker)
                mondat[0].t = 0; // the Gnawer's at its next decision
            domonsters(ddap);
            EXPECT_EQ(mondat[0].mop->islurker(mondat[0].mop), c.lurker != c.changes);
        }
    }
}

TEST_F(MonsterTest, GnawerCountStopsAtAHundred)
{
    openfield();
    startlevel(1);
    place(0, static_cast<int16>(cx(6) + 4), cy(4), DIR_LEFT); // between cells: no decision
    mondat[0].mop->mutate(mondat[0].mop);
    mondat[0].stime = 200; // held in place, move after move
    for (int i = 0; i < 150; ++i)
        monai(ddap, 0);
    EXPECT_EQ(mondat[0].hnt, 100);
    EXPECT_EQ(posof(0).x, cx(6) + 4);
}

TEST_F(MonsterTest, NewMonsterWaitsFiveMovesAndNoneMovesWithoutASapper)
{
    openfield();
    startlevel(1);
    createmonster();
    for (int move = 1; move <= 5; ++move) {
        monai(ddap, 0);
        EXPECT_EQ(posof(0).x, 292) << move;
        EXPECT_EQ(posof(0).y, 18) << move;
    }
    digdat[0].dob.alive = false;
    monai(ddap, 0);
    EXPECT_EQ(posof(0).x, 292);
    EXPECT_EQ(posof(0).y, 18);
    digdat[0].dob.alive = true;
    monai(ddap, 0);
    EXPECT_NE(posof(0).x + 1000 * posof(0).y, 292 + 1000 * 18);
}

TEST_F(MonsterTest, EarlyRecordingsCountOnlyEvenSlotsTouched)
{
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early);
        reset();
        openfield();
        startlevel(6);
        place(0, static_cast<int16>(cx(6) + 8), cy(4), DIR_LEFT);
        place(1, static_cast<int16>(cx(6) - 4), cy(4), DIR_RIGHT);  // slot 1, odd
        place(2, static_cast<int16>(cx(6) - 8), cy(4), DIR_RIGHT); // slot 2, even
        kludge = early;
        penalty = 0;
        monai(ddap, 0); // touches both
        // One for the move; then one per touched monster, or only for slot 2 with the old rule.
        EXPECT_EQ(penalty, early ? 2 : 3);
    }
}

TEST_F(MonsterTest, FieldClearNeedsACompletedPassage)
{
    struct {
        const char* what;
        int16 dir;
        uint16 here, there;
        bool clear;
    } const cases[] = {
        {"right into an open cell", DIR_RIGHT, 0xD020, 0xD020, true},
        {"right into a cell with its passage not completed", DIR_RIGHT, 0xD020, 0xFFE0, false},
        {"right: both facing slices still earth", DIR_RIGHT, 0xDFF0, 0xDFE1, false},
        {"right: only the far slice is earth", DIR_RIGHT, 0xDFE0, 0xDFE1, true},
        {"left: both facing slices still earth", DIR_LEFT, 0xDFE1, 0xDFF0, false},
        {"left: only this cell's slice is earth", DIR_LEFT, 0xDFE1, 0xDFE0, true},
        {"up: both facing slices still earth", DIR_UP, 0xD07F, 0xD83F, false},
        {"up into an open vertical passage", DIR_UP, 0xD03F, 0xD03F, true},
        {"down: both facing slices still earth", DIR_DOWN, 0xD83F, 0xD07F, false},
        {"down into an open vertical passage", DIR_DOWN, 0xD03F, 0xD03F, true},
        {"no direction", DIR_NONE, 0xD020, 0xD020, false},
    };
    startlevel(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int16 h = 7, v = 4;
        int16 th = h, tv = v;
        if (c.dir == DIR_RIGHT)
            ++th;
        if (c.dir == DIR_LEFT)
            --th;
        if (c.dir == DIR_UP)
            --tv;
        if (c.dir == DIR_DOWN)
            ++tv;
        field.fill(static_cast<int16>(0xD020));
        field[v * MWIDTH + h] = static_cast<int16>(c.here);
        field[tv * MWIDTH + th] = static_cast<int16>(c.there);
        EXPECT_EQ(fieldclear(c.dir, h, v), c.clear);
    }
    // Never off the field.
    field.fill(static_cast<int16>(0xD020));
    EXPECT_FALSE(fieldclear(DIR_RIGHT, 14, 3));
    EXPECT_FALSE(fieldclear(DIR_LEFT, 0, 3));
    EXPECT_FALSE(fieldclear(DIR_UP, 3, 0));
    EXPECT_FALSE(fieldclear(DIR_DOWN, 3, 9));
    EXPECT_TRUE(fieldclear(DIR_DOWN, 3, 8));
}

TEST_F(MonsterTest, RunningIntoAnotherInTheSameDirectionTurnsItUnlessWaiting)
{
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "the one ahead still waits" : "both moving");
        reset();
        openfield();
        startlevel(6);
        place(0, static_cast<int16>(cx(9) + 8), cy(4), DIR_LEFT); // behind, between cells
        place(1, static_cast<int16>(cx(8) + 12), cy(4), DIR_LEFT);
        nextmontime = 100;
        if (waiting)
            mondat[1].stime = 3;
        domonsters(ddap);
        EXPECT_EQ(mondat[1].dir, waiting ? DIR_LEFT : DIR_RIGHT);
        EXPECT_EQ(mondat[0].dir, DIR_LEFT);
        EXPECT_GE(mondat[0].t, 1); // a contact costs a tick
    }
}

TEST_F(MonsterTest, MonsterMeetingTheSapper)
{
    struct {
        const char* what;
        bool bonus, invincible;
        bool sapper_alive, monster_alive;
        int score;
    } const cases[] = {
        {"catches it", false, false, false, true, 0},
        {"spares it while invincible", false, true, true, true, 0},
        {"is eaten in bonus mode", true, false, true, false, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        openfield();
        startlevel(1);
        showsapper(0); // at its start, (152, 180)
        place(0, static_cast<int16>(digdat[0].dob.x + 16), digdat[0].dob.y, DIR_LEFT); // between cells
        nextmontime = 100;
        bonusmode = c.bonus;
        digdat[0].invin = c.invincible;
        const int16 total = totalmonsters;
        domonsters(ddap);
        EXPECT_EQ(digdat[0].dob.alive, c.sapper_alive);
        EXPECT_EQ(mondat[0].flag, c.monster_alive);
        EXPECT_EQ(gettscore(0), c.score);
        // An eaten monster is added to the level's count, so eating never ends a level early.
        EXPECT_EQ(totalmonsters, c.bonus ? total + 1 : total);
        if (c.bonus) {
            EXPECT_EQ(digdat[0].msc, 2);
        }
    }
}

TEST_F(MonsterTest, SquashedMonsterVanishesAfterTheBagAndScores)
{
    for (const int16 sappers : {int16{1}, int16{2}}) {
        SCOPED_TRACE(sappers);
        reset();
        dgstate.sappers = sappers;
        openfield();
        startlevel(1);
        place(0, cx(6), cy(4), DIR_LEFT);
        nextmontime = 100;
        squashmonster(0, 1, 0);
        EXPECT_FALSE(mondat[0].mop->isalive(mondat[0].mop));
        EXPECT_TRUE(sprenf[8]); // still shown, squashed
        EXPECT_EQ(sprch[8], 72);
        EXPECT_EQ(mondat[0].death, 1);

        domonsters(ddap); // the bag (none here) has stopped: one tick to wait
        EXPECT_EQ(mondat[0].death, 4);
        EXPECT_TRUE(mondat[0].flag);
        domonsters(ddap);
        EXPECT_TRUE(mondat[0].flag);
        domonsters(ddap);
        EXPECT_FALSE(mondat[0].flag);
        EXPECT_FALSE(sprenf[8]);
        if (sappers == 1) {
            EXPECT_EQ(gettscore(0), 250);
        } else {
            EXPECT_EQ(gettscore(0), 125);
            EXPECT_EQ(gettscore(1), 125);
        }
    }
}

TEST_F(MonsterTest, GnawerPicturesFollowItsFacing)
{
    openfield();
    startlevel(1);
    place(0, cx(6), cy(4), DIR_RIGHT);
    monster_obj* o = mondat[0].mop;
    EXPECT_EQ(sprch[8], 70); // a Lurker, second frame
    o->mutate(o);
    EXPECT_EQ(sprch[8], 73 + o->priv->monspr);
    obj_position p{DIR_LEFT, cx(6), cy(4)};
    o->setpos(o, &p);
    o->animate(o);
    EXPECT_EQ(sprch[8], 77 + o->priv->monspr);
    const int16 facing_left = sprch[8];
    p.dir = DIR_UP;
    o->setpos(o, &p);
    o->animate(o); // a Gnawer going up keeps its picture
    EXPECT_EQ(sprch[8], facing_left);
    p.dir = DIR_LEFT;
    o->setpos(o, &p);
    o->damage(o);
    EXPECT_EQ(sprch[8], 80);
    EXPECT_EQ(sprhei[8], 14);
    o->kill(o);
    EXPECT_FALSE(sprenf[8]);
}

TEST_F(MonsterTest, EachSlotKeepsOneObjectForTheWholeGame)
{
    // Releases never allocate: a slot's object is set up again in the same place, so a release
    // cannot fail for want of memory.
    startlevel(1);
    createmonster();
    createmonster();
    monster_obj* const first_obj = mondat[0].mop;
    monster_obj* const second_obj = mondat[1].mop;
    ASSERT_NE(first_obj, nullptr);
    ASSERT_NE(first_obj, second_obj);
    killmon(0);
    createmonster(); // into slot 0 again
    EXPECT_EQ(mondat[0].mop, first_obj);
    EXPECT_TRUE(first_obj->isalive(first_obj));
    initmonsters();
    EXPECT_EQ(mondat[0].mop, nullptr);
    createmonster();
    EXPECT_EQ(mondat[0].mop, first_obj);
    EXPECT_EQ(first_obj->priv->m_id, 0);
}

TEST_F(MonsterTest, IncmontDelaysAllButTheFirstSlot)
{
    struct {
        int16 n;
        std::vector<int16> t;
    } const cases[] = {
        {-3, {0, 0, 0, 0, 0, 0}}, {0, {0, 0, 0, 0, 0, 0}}, {1, {0, 0, 0, 0, 0, 0}},
        {2, {0, 1, 0, 0, 0, 0}},  {4, {0, 1, 1, 1, 0, 0}}, {6, {0, 1, 1, 1, 1, 1}},
        {40, {0, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        initmonsters();
        incmont(c.n);
        std::vector<int16> t;
        for (const monster& m : mondat)
            t.push_back(m.t);
        EXPECT_EQ(t, c.t);
    }
}

std::vector<uint8> monster_bytes()
{
    return hashbytes::capture(monster_debug_hash_append);
}

uint16 le16(const std::vector<uint8>& b, std::size_t at)
{
    return static_cast<uint16>(b.at(at) | b.at(at + 1) << 8);
}

TEST_F(MonsterTest, HashHoldsTheTableAndTheObjectsOfUsedSlots)
{
    startlevel(3);
    constexpr std::size_t head = 6 * 2 + 1, slot = 12 * 2 + 1, object = 3 * 2 + 2;
    std::vector<uint8> b = monster_bytes();
    ASSERT_EQ(b.size(), head + 6 * slot); // a fresh round: no slot has an object
    EXPECT_EQ(le16(b, 2), 8);               // totalmonsters
    EXPECT_EQ(le16(b, 4), 4);               // maxmononscr
    EXPECT_EQ(le16(b, 6), 10);              // nextmontime
    EXPECT_EQ(le16(b, 8), 39);              // mongaptime
    EXPECT_EQ(b[12], 1);                    // unbonusflag

    createmonster();
    mondat[0].bag = -2;
    b = monster_bytes();
    ASSERT_EQ(b.size(), head + 6 * slot + object);
    EXPECT_EQ(le16(b, 0), 1);
    EXPECT_EQ(le16(b, head + 0), 14);       // h
    EXPECT_EQ(le16(b, head + 8), DIR_LEFT); // dir
    EXPECT_EQ(le16(b, head + 16), 0xFFFE);  // bag, a negative value as two's complement
    EXPECT_EQ(le16(b, head + 20), 5);       // stime
    EXPECT_EQ(b[head + 24], 1);             // flag
    EXPECT_EQ(le16(b, head + 25), 292);     // object x, y, dir
    EXPECT_EQ(le16(b, head + 27), 18);
    EXPECT_EQ(le16(b, head + 29), DIR_LEFT);
    EXPECT_EQ(b[head + 31], 1); // alive
    EXPECT_EQ(b[head + 32], 1); // Lurker

    // A freed slot keeps its object (and its bytes) until the slot is reused or the round ends.
    killmon(0);
    b = monster_bytes();
    ASSERT_EQ(b.size(), head + 6 * slot + object);
    EXPECT_EQ(b[head + 24], 0);
    EXPECT_EQ(b[head + 31], 0);

    initmonsters();
    EXPECT_EQ(monster_bytes().size(), head + 6 * slot);
}

} // namespace
