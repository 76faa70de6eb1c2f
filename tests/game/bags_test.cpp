// The gold bags: wobble, fall, break and gold, pushes and push chains, crushing sappers and
// monsters, the round-end clean-up with the game loop's cleanup ticks, and whole scripted games
// that must hash the same every time.
#include "fake_draw.h"

#include "game/bags.h"
#include "game/drawing.h"
#include "game/sprite.h"
#include "game/state_hash.h"
#include "platform/input.h"

#include "hash_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int SAPPER_SLOT = 16;
constexpr int MONSTER_SLOT = 8;

int16 cx(int h)
{
    return static_cast<int16>(12 + 20 * h);
}
int16 cy(int v)
{
    return static_cast<int16>(18 + 18 * v);
}

class BagsTest : public FakeDrawTest {
protected:
    void SetUp() override
    {
        FakeDrawTest::SetUp();
        saved_bagdat_ = bagdat[0];
        for (sapper& d : digdat)
            d = sapper{};
        for (monster& m : mondat)
            m = monster{};
        mongotgold = false;
        escape = false;
        zeroscores();
    }

    // A level from map rows (the top rows; the rest is earth), its field, emeralds and bags,
    // and the bags on the screen.
    static void level(std::initializer_list<const char*> rows, int16 lev = 1)
    {
        reset();
        gamedat[0].level = lev;
        setmap(rows, lev > 8 ? (lev & 3) + 5 : lev);
        makefield();
        makeemfield();
        initbags();
        drawbags();
        fakedraw::st.calls.clear();
    }

    // One tick of the bags, with its own penalty count.
    static int tick()
    {
        penalty = 0;
        dobags(ddap);
        return penalty;
    }
    static void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            tick();
    }

    // A living sapper n, standing at (x, y) and moving in mdir (what the bags look at).
    static void putsapper(int n, int x, int y, int16 mdir = DIR_NONE)
    {
        digdat[n].dob.alive = true;
        digdat[n].deathstage = 1;
        digdat[n].mdir = mdir;
        digdat[n].invin = false;
        digdat[n].dob.x = static_cast<int16>(x);
        digdat[n].dob.y = static_cast<int16>(y);
        int slot = SAPPER_SLOT + n - dgstate.curplayer;
        erasespr(static_cast<int16>(slot));
        movedrawspr(static_cast<int16>(slot), static_cast<int16>(x), static_cast<int16>(y));
    }
    // The sapper draws itself where it stands and keeps its touch lists, as it does each step.
    static void sapperdraws(int n, int lfirst[SPR_CLASSES], int lcoll[SPRITES])
    {
        int slot = SAPPER_SLOT + n - dgstate.curplayer;
        drawspr(static_cast<int16>(slot), sprx[slot], spry[slot]);
        std::memcpy(lfirst, first, sizeof first);
        std::memcpy(lcoll, coll, sizeof coll);
    }
    static bool sapperkilled(int n, int16 bag)
    {
        return !digdat[n].dob.alive && digdat[n].deathstage == 1 && digdat[n].deathbag == bag;
    }

    // A monster released into slot m and put at (x, y).
    static void putmonster(int m, int x, int y, int16 dir = DIR_LEFT)
    {
        bool taken[MONSTERS];
        for (int i = 0; i < MONSTERS; ++i) {
            taken[i] = mondat[i].flag;
            mondat[i].flag = i != m;
        }
        mondat[m].flag = false;
        createmonster();
        for (int i = 0; i < MONSTERS; ++i)
            if (i != m)
                mondat[i].flag = taken[i];
        const obj_position pos{dir, static_cast<int16>(x), static_cast<int16>(y)};
        mondat[m].mop->setpos(mondat[m].mop, &pos);
        mondat[m].flag = true;
        mondat[m].dir = dir;
        mondat[m].h = static_cast<int16>((x - 12) / 20);
        mondat[m].v = static_cast<int16>((y - 18) / 18);
        movedrawspr(static_cast<int16>(MONSTER_SLOT + m), static_cast<int16>(x), static_cast<int16>(y));
    }
    static bool monstersquashed(int m, int16 bag)
    {
        return mondat[m].death == 1 && mondat[m].bag == bag;
    }

    // Ticks until the bag stops (at rest or gold), at least one, at most n.
    static int untilstill(int16 b, int n = 200)
    {
        int t = 0;
        do {
            tick();
            ++t;
        } while (t < n && bagdat[b].exist && (bagdat[b].dir != DIR_NONE || bagdat[b].wobbling) && bagdat[b].gt == 0);
        return t;
    }

    bag saved_bagdat_{};
};

// --- Level start, copies, state hash ----------------------------------------------------------

TEST_F(BagsTest, LevelStartTakesTheBagCellsColumnByColumnUpToSeven)
{
    level({"B.B.B.B.B", "B.......B", ".........B"});
    // Column 0 rows 0 and 1, column 2, 4, 6, then column 8 rows 0 and 1; the rest is left out.
    const int want[BAGS][2] = {{0, 0}, {0, 1}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {8, 1}};
    for (int b = 0; b < BAGS; ++b) {
        SCOPED_TRACE(b);
        const bag& bg = bagdat[b];
        EXPECT_TRUE(bg.exist);
        EXPECT_EQ(bg.h, want[b][0]);
        EXPECT_EQ(bg.v, want[b][1]);
        EXPECT_EQ(bg.x, cx(want[b][0]));
        EXPECT_EQ(bg.y, cy(want[b][1]));
        EXPECT_EQ(bg.xr, 0);
        EXPECT_EQ(bg.yr, 0);
        EXPECT_EQ(bg.dir, DIR_NONE);
        EXPECT_EQ(bg.wt, 15);
        EXPECT_EQ(bg.gt, 0);
        EXPECT_EQ(bg.fallh, 0);
        EXPECT_FALSE(bg.wobbling);
        EXPECT_TRUE(bg.unfallen);
        EXPECT_TRUE(sprenf[FIRSTBAG + b]);
        EXPECT_EQ(sprx[FIRSTBAG + b], bg.x);
        EXPECT_EQ(spry[FIRSTBAG + b], bg.y);
        EXPECT_EQ(std::memcmp(&bagdat1[b], &bg, sizeof bg), 0);
    }
    EXPECT_EQ(pushcount, 0);

    // A map with fewer bags leaves the rest of the table empty, with nothing left over.
    level({"..B"});
    EXPECT_TRUE(bagdat[0].exist);
    for (int b = 1; b < BAGS; ++b) {
        EXPECT_FALSE(bagdat[b].exist);
        EXPECT_EQ(bagdat[b].x, 0);
        EXPECT_EQ(bagdat[b].wt, 0);
    }
}

TEST_F(BagsTest, GoldTimeShrinksWithTheLevelDownToFifty)
{
    const struct {
        int16 level, goldtime;
    } cases[] = {{1, 140}, {2, 130}, {5, 100}, {9, 60}, {10, 50}, {14, 50}, {1000, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        gamedat[0].level = c.level;
        initbags();
        EXPECT_EQ(goldtime, c.goldtime);
    }
}

TEST_F(BagsTest, EachPlayerKeepsHisOwnBags)
{
    dgstate.nplayers = 2;
    level({"B"});
    dgstate.curplayer = 1;
    setmap({".", ".B"});
    initbags();
    EXPECT_EQ(bagdat2[0].y, cy(1));
    EXPECT_EQ(bagdat1[0].y, cy(0)); // player 0's copy untouched

    dgstate.curplayer = 0;
    bagdat[0] = bag{};
    drawbags();
    EXPECT_TRUE(bagdat[0].exist);
    EXPECT_EQ(bagdat[0].y, cy(0));

    dgstate.curplayer = 1;
    drawbags();
    EXPECT_EQ(bagdat[0].x, cx(1));
    EXPECT_EQ(bagdat[0].y, cy(1));
}

TEST_F(BagsTest, StateHashHoldsEveryFieldInOrderLittleEndian)
{
    level({"", "", "....B"});
    pushcount = 0x0102;
    goldtime = -2;
    bagdat[0].wt = 0x1234;
    bagdat[0].wobbling = true;
    bagdat[6].fallh = 7;

    const std::vector<uint8> got = hashbytes::capture(bags_debug_hash_append);

    ASSERT_EQ(got.size(), 4u + BAGS * (10 * 2 + 3));
    EXPECT_EQ(std::vector<uint8>(got.begin(), got.begin() + 4), (std::vector<uint8>{0x02, 0x01, 0xfe, 0xff}));
    // Bag 0: x 92, y 54, h 4, v 2, xr 0, yr 0, dir -1, wt 0x1234, gt 0, fallh 0, then the flags.
    const std::vector<uint8> bag0 = {92, 0, 54, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0xff, 0xff, 0x34, 0x12, 0, 0, 0, 0,
                                     1,  1, 1};
    EXPECT_EQ(std::vector<uint8>(got.begin() + 4, got.begin() + 27), bag0);
    // Bag 6: fallh is its tenth field; it does not exist.
    const std::size_t b6 = 4 + 6 * 23;
    EXPECT_EQ(got[b6 + 18], 7);
    EXPECT_EQ(got[b6 + 22], 0);

    const uint32 before = bags_debug_hash();
    bagdat[3].unfallen = !bagdat[3].unfallen;
    EXPECT_NE(bags_debug_hash(), before);
}

// --- Wobble, fall, break, gold ----------------------------------------------------------------

TEST_F(BagsTest, BagOverOpenGroundWobblesFifteenTicksThenFallsSixPixelsATick)
{
    level({"", "...B", "...V", "...V", "...V"});
    const int16 y0 = cy(1);

    tick(); // the bag notices its ground is open
    EXPECT_TRUE(bagdat[0].wobbling);
    EXPECT_EQ(bagdat[0].wt, 15);
    EXPECT_EQ(getnmovingbags(), 1u);

    // Fifteen ticks of wobbling: a picture (and a penalty) every second tick.
    const int16 pictures[15] = {0, -1, 1, -1, 0, -1, 2, -1, 0, -1, 1, -1, 0, -1, 2};
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        sprch[FIRSTBAG] = -7;
        int p = tick();
        EXPECT_EQ(bagdat[0].wt, 14 - i);
        EXPECT_EQ(bagdat[0].y, y0);
        EXPECT_EQ(bagdat[0].dir, DIR_NONE);
        if (pictures[i] < 0) {
            EXPECT_EQ(p, 0);
            EXPECT_EQ(sprch[FIRSTBAG], -7);
        } else {
            EXPECT_EQ(p, 1);
            EXPECT_EQ(sprch[FIRSTBAG], 62 + pictures[i]);
        }
    }

    // The sixteenth tick: it falls, and makes its first step at once; the first fall of a
    // level opens the ground with the square blob and the top blob.
    EXPECT_EQ(tick(), 2); // the earth eaten, the bag drawn
    EXPECT_EQ(bagdat[0].dir, DIR_DOWN);
    EXPECT_EQ(bagdat[0].y, y0 + 6);
    EXPECT_EQ(sprch[FIRSTBAG], 62 + BAGPIC_FALL);
    EXPECT_FALSE(bagdat[0].unfallen);
    EXPECT_TRUE(bagdat[0].wobbling);     // stays set through the fall
    EXPECT_EQ(getnmovingbags(), 1u);     // and the fall is counted as moving
    EXPECT_EQ(fakedraw::count("gputim " + std::to_string(cx(3) - 4) + " " + std::to_string(y0 + 17) + " 106"), 1);
    EXPECT_EQ(fakedraw::count("gputim " + std::to_string(cx(3) - 4) + " " + std::to_string(y0 + 21 - 6) + " 103"), 1);

    fakedraw::st.calls.clear();
    for (int i = 2; i <= 6; ++i) {
        tick();
        EXPECT_EQ(bagdat[0].y, y0 + 6 * i);
        EXPECT_EQ(bagdat[0].h, 3);
        EXPECT_EQ(bagdat[0].v, (y0 + 6 * i - 18) / 18);
        EXPECT_EQ(bagdat[0].yr, (y0 + 6 * i - 18) % 18);
    }
    // Later steps draw the furry blob.
    EXPECT_EQ(fakedraw::count("gputim " + std::to_string(cx(3) - 4) + " " + std::to_string(y0 + 6 + 15) + " 107"), 1);
}

TEST_F(BagsTest, FallOfOneRowLeavesTheBagTwoRowsBreakIt)
{
    const struct {
        const char* what;
        std::initializer_list<const char*> map;
        int16 landv;
        bool gold;
        int16 fallh;
    } cases[] = {
        {"one row onto earth", {"", "..B", "..V"}, 2, false, 0},
        {"two rows onto earth", {"", "..B", "..V", "..V"}, 3, true, 2},
        {"three rows onto earth", {"", "..B", "..V", "..V", "..V"}, 4, true, 3},
        {"one row down to the bottom row", {"", "", "", "", "", "", "", "", "..B", "..V"}, 9, false, 0},
        {"two rows down to the bottom row", {"", "", "", "", "", "", "", "..B", "..V", "..V"}, 9, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        level(c.map);
        untilstill(0);
        EXPECT_TRUE(bagdat[0].exist);
        EXPECT_EQ(bagdat[0].dir, DIR_NONE);
        EXPECT_EQ(bagdat[0].y, cy(c.landv));
        EXPECT_EQ(bagdat[0].yr, 0);
        EXPECT_FALSE(bagdat[0].wobbling);
        EXPECT_EQ(bagdat[0].wt, 15);
        EXPECT_EQ(bagdat[0].fallh, c.fallh);
        if (c.gold) {
            EXPECT_EQ(bagdat[0].gt, 1);
        } else {
            EXPECT_EQ(bagdat[0].gt, 0);
            // An intact bag on earth stays put.
            ticks(30);
            EXPECT_EQ(bagdat[0].y, cy(c.landv));
            EXPECT_FALSE(bagdat[0].wobbling);
        }
    }
}

TEST_F(BagsTest, FallingBagTakesTheEmeraldOfTheCellBelowAndDigsThroughEarth)
{
    // Emeralds in the cell the bag falls into and in the earth it lands on; the top slice of
    // the first is eaten, so the bag's ground is open.
    level({"", "....B", "....C", "....C"});
    field[2 * MWIDTH + 4] = static_cast<int16>(0xFFFF & ~0x0040);
    ASSERT_EQ(countem(), 2);
    untilstill(0);
    EXPECT_EQ(bagdat[0].v, 2);
    EXPECT_EQ(countem(), 1);
    EXPECT_EQ(emfield[2 * MWIDTH + 4], 0);
    // Three 6-pixel steps through the cell eat its slices 0, 2 and 4 (the bag's own picture
    // covers the rest); the cell it lands on keeps its earth.
    EXPECT_EQ(getfield(4, 2) & 0x0540, 0);
    EXPECT_EQ(getfield(4, 2) & 0x0A80, 0x0A80);
    EXPECT_EQ(getfield(4, 3), 0xFFFF);
}

TEST_F(BagsTest, GoldBreaksInThreePicturesAndLastsGoldtimeTicks)
{
    for (int16 lev : {1, 10}) {
        SCOPED_TRACE(lev);
        level({"", "B", "V", "V"}, lev);
        untilstill(0);
        ASSERT_EQ(bagdat[0].gt, 1);
        const int16 lifetime = static_cast<int16>(150 - 10 * (lev > 10 ? 10 : lev));
        ASSERT_EQ(goldtime, lifetime);
        EXPECT_EQ(getnmovingbags(), 1u);

        const int want_pic[6] = {4, -1, 5, -1, 6, -1};
        for (int i = 0; i < 6; ++i) {
            sprch[FIRSTBAG] = -7;
            int p = tick();
            EXPECT_EQ(p, want_pic[i] < 0 ? 0 : 1) << i;
            EXPECT_EQ(sprch[FIRSTBAG], want_pic[i] < 0 ? -7 : 62 + want_pic[i]) << i;
        }
        // Gold counts as moving until its tenth tick.
        ticks(2);
        EXPECT_EQ(bagdat[0].gt, 9);
        EXPECT_EQ(getnmovingbags(), 1u);
        tick();
        EXPECT_EQ(getnmovingbags(), 0u);

        ticks(lifetime - 1 - 10);
        EXPECT_TRUE(bagdat[0].exist);
        EXPECT_TRUE(sprenf[FIRSTBAG]);
        tick(); // the (goldtime - 1)th tick after the landing
        EXPECT_FALSE(bagdat[0].exist);
        EXPECT_FALSE(sprenf[FIRSTBAG]);
    }
}

TEST_F(BagsTest, GoldOverAnOpenedCellVanishesWithinTenTicks)
{
    level({"", "B", "V", "V"});
    untilstill(0);
    ASSERT_EQ(bagdat[0].gt, 1);
    ticks(20);
    // Something digs a full passage through the cell under the gold.
    field[4 * MWIDTH + 0] = static_cast<int16>(FIELD_HCHANNEL);
    tick();
    EXPECT_EQ(bagdat[0].gt, goldtime - 10);
    ticks(9);
    EXPECT_TRUE(bagdat[0].exist);
    tick();
    EXPECT_FALSE(bagdat[0].exist);

    // Slices eaten without a full passage (bit 13 still set) leave the gold its time.
    level({"", "B", "V", "V"});
    untilstill(0);
    field[4 * MWIDTH + 0] = static_cast<int16>(0xFFFF & ~0x0040);
    ticks(20);
    EXPECT_EQ(bagdat[0].gt, 21);
}

TEST_F(BagsTest, LandingRemovesTheBagsItTouches)
{
    // Bag 1 lies at the foot of the shaft; bag 0 falls down onto it.
    level({"", "B", "V", "V", "B"});
    ASSERT_TRUE(bagdat[1].exist);
    // Bag 1's cell is plain earth here, so open it as a shaft for bag 0 to fall into.
    field[4 * MWIDTH + 0] = static_cast<int16>(FIELD_VCHANNEL);
    untilstill(0);
    EXPECT_EQ(bagdat[0].y, cy(4));
    EXPECT_EQ(bagdat[0].gt, 1);
    EXPECT_FALSE(bagdat[1].exist);
    EXPECT_FALSE(sprenf[FIRSTBAG + 1]);
}

TEST_F(BagsTest, BagOverASapperMovingUpOrDownWaitsUntilHeLeaves)
{
    level({"", "..B", "..V", "..V"});
    putsapper(0, cx(2), cy(2) + 6, DIR_UP);
    ticks(5);
    EXPECT_FALSE(bagdat[0].wobbling);
    putsapper(0, cx(2), cy(1) + 12, DIR_DOWN); // up into the bag's own row counts too
    tick();
    EXPECT_FALSE(bagdat[0].wobbling);
    digdat[0].mdir = DIR_RIGHT; // he turns off sideways
    tick();
    EXPECT_TRUE(bagdat[0].wobbling);

    // A sapper standing still does not hold the bag, nor an invincible or dead one.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        level({"", "..B", "..V", "..V"});
        putsapper(0, cx(2), cy(2), which == 0 ? DIR_NONE : DIR_UP);
        digdat[0].invin = which == 1;
        digdat[0].dob.alive = which != 2;
        tick();
        EXPECT_TRUE(bagdat[0].wobbling);
    }
}

TEST_F(BagsTest, BagOnTheBottomRowStopsWobbling)
{
    level({"", "", "", "", "", "", "", "", "", "B"});
    bagdat[0].wobbling = true;
    bagdat[0].wt = 3;
    tick();
    EXPECT_FALSE(bagdat[0].wobbling);
    EXPECT_EQ(bagdat[0].wt, 15);
}

// --- Pushes -----------------------------------------------------------------------------------

TEST_F(BagsTest, PushedBagSlidesEverySecondTickToTheNextColumnLine)
{
    level({"", "", "", "", "", "...B"});
    ASSERT_TRUE(pushbag(ddap, 0, DIR_RIGHT));
    EXPECT_EQ(bagdat[0].x, cx(3) + 4);
    EXPECT_EQ(bagdat[0].dir, DIR_RIGHT);
    EXPECT_EQ(pushcount, 1);

    const int16 want[] = {4, 8, 8, 12, 12, 16, 16, 20, 20};
    for (int i = 0; i < 9; ++i) {
        tick();
        EXPECT_EQ(bagdat[0].x, cx(3) + want[i]) << i;
    }
    EXPECT_EQ(bagdat[0].dir, DIR_NONE); // stopped on the earth of the next column
    EXPECT_EQ(bagdat[0].h, 4);
    EXPECT_EQ(bagdat[0].xr, 0);
    EXPECT_EQ(getnmovingbags(), 0u);

    // The same to the left.
    ASSERT_TRUE(pushbag(ddap, 0, DIR_LEFT));
    ticks(9);
    EXPECT_EQ(bagdat[0].x, cx(3));
    EXPECT_EQ(bagdat[0].dir, DIR_NONE);
}

TEST_F(BagsTest, BagSlidingOverAShaftFallsWithoutCountingAsMoving)
{
    level({"", "", "", "", "", "...B", "....V", "....V"});
    ASSERT_TRUE(pushbag(ddap, 0, DIR_RIGHT));
    ticks(8);
    ASSERT_EQ(bagdat[0].x, cx(4));
    ASSERT_EQ(bagdat[0].dir, DIR_RIGHT);
    tick(); // at the column line over the shaft: it falls and steps down at once
    EXPECT_EQ(bagdat[0].dir, DIR_DOWN);
    EXPECT_EQ(bagdat[0].wt, 0);
    EXPECT_EQ(bagdat[0].y, cy(5) + 6);
    EXPECT_EQ(getnmovingbags(), 0u); // it never wobbled
    untilstill(0);
    EXPECT_EQ(bagdat[0].gt, 1);
    EXPECT_EQ(getnmovingbags(), 1u); // the gold is
}

TEST_F(BagsTest, PushChainMovesTheBagsAheadOneColumnEach)
{
    level({"", "", "", "", "", "...BB"});
    ASSERT_TRUE(pushbag(ddap, 0, DIR_RIGHT));
    ticks(10);
    EXPECT_EQ(bagdat[0].x, cx(4));
    EXPECT_EQ(bagdat[1].x, cx(5));
    for (int b : {0, 1}) {
        EXPECT_EQ(bagdat[b].dir, DIR_NONE) << b;
        EXPECT_EQ(bagdat[b].xr, 0) << b;
        EXPECT_TRUE(bagdat[b].exist) << b;
    }
}

TEST_F(BagsTest, BagAgainstTheEdgeCannotBePushedAndTheChainSlidesBack)
{
    level({"", "", "", "", "", ".............BB"});
    // Against the right edge: the push fails and the bag is left exactly as it was.
    bagdat[1].dir = DIR_LEFT; // whatever it holds stays
    const bag before = bagdat[1];
    int p0 = penalty;
    EXPECT_FALSE(pushbag(ddap, 1, DIR_RIGHT));
    EXPECT_EQ(std::memcmp(&bagdat[1], &before, sizeof before), 0);
    EXPECT_EQ(penalty, p0);
    bagdat[1].dir = DIR_NONE;

    // A bag pushed toward it goes back 4 pixels when they come to touch, then slides back.
    ASSERT_TRUE(pushbag(ddap, 0, DIR_RIGHT));
    EXPECT_EQ(bagdat[0].x, cx(13) + 4);
    tick(); // the hold
    tick(); // the step to 280 touches bag 1, which cannot move
    EXPECT_EQ(bagdat[0].x, cx(13) + 4);
    EXPECT_EQ(bagdat[0].dir, DIR_LEFT);
    ticks(3);
    EXPECT_EQ(bagdat[0].x, cx(13));
    EXPECT_EQ(bagdat[0].dir, DIR_NONE);
    EXPECT_EQ(bagdat[1].x, cx(14));
    EXPECT_EQ(bagdat[1].dir, DIR_NONE);

    // Left edge too.
    level({"", "", "", "", "", "B"});
    EXPECT_FALSE(pushbag(ddap, 0, DIR_LEFT));
    EXPECT_EQ(bagdat[0].x, cx(0));
}

TEST_F(BagsTest, BagIsNotPushedOntoALivingSapperOrAMonster)
{
    const struct {
        const char* what;
        bool sapper, alive, monster, bagblocked;
        bool pushed;
        int penalty;
    } cases[] = {
        {"nothing in the way", false, false, false, false, true, 1},
        {"a living sapper", true, true, false, false, false, 2},
        {"a dead sapper", true, false, false, false, true, 1},
        {"a monster", false, false, true, false, false, 2},
        {"a bag that cannot move", false, false, false, true, false, 2},
        {"a bag that cannot move and a sapper: taken back twice", true, true, false, true, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        level({"", "", "", "", "", c.bagblocked ? ".............BB" : "......B"});
        if (c.bagblocked) { // one step closer, so that the next one touches the bag at the edge
            ASSERT_TRUE(pushbag(ddap, 0, DIR_RIGHT));
        }
        const int16 x0 = bagdat[0].x, y0 = bagdat[0].y;
        if (c.sapper) {
            putsapper(0, x0 + 16, y0 + 8); // clear of the bag until it moves
            digdat[0].dob.alive = c.alive;
        }
        if (c.monster)
            putmonster(2, x0 + 16, y0 - 6);
        penalty = 0;
        fakedraw::st.calls.clear();
        EXPECT_EQ(pushbag(ddap, 0, DIR_RIGHT), c.pushed);
        EXPECT_EQ(penalty, c.penalty);
        EXPECT_EQ(bagdat[0].x, c.pushed ? x0 + 4 : x0);
        EXPECT_EQ(sprx[FIRSTBAG], bagdat[0].x);
        EXPECT_EQ(bagdat[0].dir, c.pushed ? DIR_RIGHT : DIR_LEFT);
        EXPECT_EQ(pushcount, 1);
        if (c.sapper) {
            EXPECT_EQ(digdat[0].dob.alive, c.alive); // pushing never kills
        }
    }
}

TEST_F(BagsTest, PushingResetsAWobble)
{
    level({"", "", "", "", "", "....B"});
    bagdat[0].wobbling = true;
    bagdat[0].wt = 6;
    ASSERT_TRUE(pushbag(ddap, 0, DIR_LEFT));
    EXPECT_FALSE(bagdat[0].wobbling);
    EXPECT_EQ(bagdat[0].wt, 15);
}

// --- Crushing --------------------------------------------------------------------------------

TEST_F(BagsTest, FallingBagCarriesTheSapperAndSquashesTheMonsterUnderIt)
{
    level({"", "...B", "...V", "...V", "...V", "...V"});
    putsapper(0, cx(3), cy(4)); // standing still in the shaft
    putmonster(1, cx(3), cy(3) + 3);
    untilstill(0, 25);
    EXPECT_TRUE(monstersquashed(1, 0));
    EXPECT_TRUE(sapperkilled(0, 0));
    EXPECT_EQ(bagdat[0].x, cx(3)); // the bag goes on falling
}

TEST_F(BagsTest, FallingBagPushedSideKillsTheSapperOnlyWhenNotAboveIt)
{
    const struct {
        int dy; // the sapper's y minus the bag's
        bool killed;
    } cases[] = {{-3, false}, {0, true}, {3, true}, {12, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dy);
        level({"", "...B", "...V", "...V", "...V", "...V"});
        ticks(18); // wobbled, fell a few steps
        ASSERT_EQ(bagdat[0].dir, DIR_DOWN);
        const bag before = bagdat[0];
        putsapper(0, before.x - 12, before.y + c.dy, DIR_RIGHT);
        int lf[SPR_CLASSES], lc[SPRITES];
        sapperdraws(0, lf, lc);
        ASSERT_EQ(lf[1], FIRSTBAG);
        penalty = 0;
        EXPECT_TRUE(pushbags(ddap, DIR_RIGHT, lf, lc));
        EXPECT_EQ(penalty, 1);
        EXPECT_EQ(std::memcmp(&bagdat[0], &before, sizeof before), 0); // it does not move
        EXPECT_EQ(sprch[FIRSTBAG], 62 + BAGPIC_FALL);
        EXPECT_EQ(sapperkilled(0, 0), c.killed);
    }
}

TEST_F(BagsTest, SquashingAlsoHappensWhenAFallingBagIsPushedIntoAMonster)
{
    level({"", "...B", "...V", "...V", "...V", "...V"});
    ticks(18);
    putmonster(0, bagdat[0].x + 12, bagdat[0].y + 3);
    EXPECT_TRUE(pushbag(ddap, 0, DIR_LEFT));
    EXPECT_TRUE(monstersquashed(0, 0));
}

// --- Gold --------------------------------------------------------------------------------------

TEST_F(BagsTest, SapperCollectsGoldOthersLeaveItToTheMonsters)
{
    // Gold lying on earth, a living sapper walks into it from the side.
    level({"", "B", "V", "V"});
    untilstill(0);
    ticks(6); // the gold picture is up
    putsapper(0, cx(0) + 12, cy(3), DIR_LEFT);
    digdat[0].bagtime = 2;
    int lf[SPR_CLASSES], lc[SPRITES];
    sapperdraws(0, lf, lc);
    ASSERT_EQ(lf[1], FIRSTBAG);
    EXPECT_TRUE(pushbags(ddap, DIR_LEFT, lf, lc));
    EXPECT_EQ(gettscore(0), 500);
    EXPECT_EQ(digdat[0].bagtime, 0);
    EXPECT_FALSE(mongotgold);
    EXPECT_FALSE(bagdat[0].exist);
    EXPECT_FALSE(sprenf[FIRSTBAG]);

    // Pushed by something that is no living sapper (a monster): the monsters took it.
    level({"", "B", "V", "V"});
    untilstill(0);
    EXPECT_TRUE(pushbag(ddap, 0, DIR_RIGHT));
    EXPECT_TRUE(mongotgold);
    EXPECT_EQ(gettscore(0), 500);
    EXPECT_FALSE(bagdat[0].exist);
}

TEST_F(BagsTest, MovingUpOrDownCollectsGoldButIsStoppedByABag)
{
    // Gold at (0, 3) and an intact bag at (1, 3) next to it; a sapper over both, in a tunnel.
    level({"", "B", "V", "VB"});
    untilstill(0);
    ASSERT_EQ(bagdat[0].gt, 1);
    putsapper(0, cx(0) + 8, cy(3) - 10, DIR_DOWN);
    int lf[SPR_CLASSES], lc[SPRITES];
    sapperdraws(0, lf, lc);
    ASSERT_EQ(lf[1], FIRSTBAG);
    ASSERT_EQ(lc[FIRSTBAG], FIRSTBAG + 1);
    EXPECT_FALSE(pushudbags(ddap, lf, lc));
    EXPECT_FALSE(bagdat[0].exist); // the gold is taken all the same
    EXPECT_TRUE(bagdat[1].exist);
    EXPECT_EQ(gettscore(0), 500);

    // Gold alone lets him through.
    level({"", "B", "V", "V"});
    untilstill(0);
    putsapper(0, cx(0), cy(3) - 10, DIR_DOWN);
    sapperdraws(0, lf, lc);
    EXPECT_TRUE(pushudbags(ddap, lf, lc));
}

TEST_F(BagsTest, GnawerRemovesTheBagsItTouches)
{
    level({"", "", "", "", "", ".BB"});
    putmonster(0, cx(1) + 8, cy(5) - 4);
    drawspr(MONSTER_SLOT, sprx[MONSTER_SLOT], spry[MONSTER_SLOT]);
    int lf[SPR_CLASSES], lc[SPRITES];
    std::memcpy(lf, first, sizeof lf);
    std::memcpy(lc, coll, sizeof lc);
    removebags(lf, lc);
    EXPECT_FALSE(bagexist(0));
    EXPECT_FALSE(bagexist(1));
    EXPECT_EQ(getbagdir(0), DIR_NONE);
    removebag(0); // already gone: nothing happens
    EXPECT_FALSE(bagexist(0));
}

// --- Round end ---------------------------------------------------------------------------------

TEST_F(BagsTest, CleanupRemovesUnstableBagsAndSavesTheRest)
{
    // Bags go column by column: 0, 1, 2, 3 in columns 0, 2, 4, 6 of row 0, bag 4 on the start
    // cell (7, 9), then 5 and 6 in columns 8 and 10. Only bag 0 is left stable.
    level({"B.B.B.B.B.B", "", "", "", "", "", "", "", "", ".......B"});
    ASSERT_EQ(bagdat[4].h, 7);
    ASSERT_EQ(bagdat[4].v, 9);
    bagdat[1].xr = 4;
    bagdat[2].gt = 30;
    bagdat[3].wobbling = true;
    bagdat[5].fallh = 1;
    bagdat[6].yr = 6;
    cleanupbags();
    const bool kept[BAGS] = {true, false, false, false, false, false, false};
    for (int b = 0; b < BAGS; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(bagdat[b].exist, kept[b]);
        EXPECT_EQ(sprenf[FIRSTBAG + b], kept[b]);
        EXPECT_EQ(std::memcmp(&bagdat1[b], &bagdat[b], sizeof(bag)), 0);
    }
}

// --- Through the game loop ---------------------------------------------------------------------

// A scripted game: every round lasts a number of ticks, after which its sapper dies; pushes by
// an invisible pusher happen at given ticks; the round seeds come from a fixed base.
struct BagScript {
    int ticks_per_round = 5;
    uint64 seed = 0x5EEDBA65ull;
    struct push {
        int tick; // game-wide, 0-based, normal ticks only
        int16 bag, dir;
    };
    std::vector<push> pushes;

    std::vector<uint32> hashes;     // after every tick and cleanup tick
    std::vector<uint32> bag_hashes; // the bags alone
    std::vector<int> cleanup_ticks; // per round
    std::vector<int> gold_seen;     // ticks in which some bag was gold
    int tick_in_round = 0, normal_ticks = 0, round = 0;
    bool round_started = false;
};
BagScript* script = nullptr;

void observe(const char* phase)
{
    BagScript& s = *script;
    const std::string p = phase;
    if (p == "pre" && !s.round_started) {
        s.round_started = true;
        s.cleanup_ticks.push_back(0);
        dgstate.randv = roundseed(s.seed, static_cast<uint32>(s.round++));
    }
    if (p == "post_sapper")
        for (const auto& ps : s.pushes)
            if (ps.tick == s.normal_ticks && bagexist(ps.bag))
                pushbag(ddap, ps.bag, ps.dir);
    if (p == "post_tick" || p == "cleanup_post_tick") {
        s.hashes.push_back(game_state_hash());
        s.bag_hashes.push_back(bags_debug_hash());
        for (const bag& bg : bagdat)
            if (bg.exist && bg.gt != 0) {
                s.gold_seen.push_back(static_cast<int>(dgstate.ticks));
                break;
            }
    }
    if (p == "post_tick") {
        ++s.normal_ticks;
        if (++s.tick_in_round == s.ticks_per_round) {
            s.tick_in_round = 0;
            s.round_started = false;
            setdead(true);
        }
    }
    if (p == "cleanup_post_tick")
        ++s.cleanup_ticks.back();
}

class BagsGameTest : public BagsTest {
protected:
    void SetUp() override
    {
        BagsTest::SetUp();
        game_trace_observer = observe;
        dgstate.startlev = 1;
    }
    void TearDown() override
    {
        game_trace_observer = nullptr;
        script = nullptr;
        escape = false;
        BagsTest::TearDown();
    }
    // One whole game over the given map from a clean start.
    static void play(BagScript& s, std::initializer_list<const char*> rows)
    {
        reset();
        setmap(rows);
        for (sapper& d : digdat)
            d = sapper{};
        for (monster& m : mondat)
            m = monster{};
        escape = false;
        script = &s;
        game();
    }
};

// The bag over the shaft wobbles from tick 1, falls from tick 17 to 40 and lands in tick 41;
// its gold counts as moving through tick 49. The emerald keeps the level from being complete.
const std::initializer_list<const char*> shaft_map = {"C", "...B", "...V", "...V", "...V", "...V",
                                                      "...V", "...V", "...V", "...H"};

TEST_F(BagsGameTest, CleanupTicksLastWhileABagWobblesFallsOrBreaks)
{
    const struct {
        int ticks_per_round, cleanup;
    } cases[] = {{1, 49}, {5, 45}, {16, 34}, {17, 33}, {40, 10}, {45, 5}, {48, 2}, {49, 1}, {50, 1}, {80, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks_per_round);
        BagScript s;
        s.ticks_per_round = c.ticks_per_round;
        play(s, shaft_map);
        // Three lives, three rounds; the gold is cleared away at the first round's end, so the
        // later rounds have a single quiet cleanup tick.
        ASSERT_EQ(s.cleanup_ticks.size(), 3u);
        EXPECT_EQ(s.cleanup_ticks[0], c.cleanup);
        EXPECT_EQ(s.cleanup_ticks[1], 1);
        EXPECT_EQ(s.cleanup_ticks[2], 1);
        EXPECT_FALSE(bagdat1[0].exist);
        EXPECT_EQ(dgstate.ticks, static_cast<uint32>(3 * c.ticks_per_round + c.cleanup + 2));
    }
}

TEST_F(BagsGameTest, BagAtRestSurvivesTheRoundEndAndStaysPutNextRound)
{
    BagScript s;
    s.ticks_per_round = 3;
    play(s, {"C", "", "", "", "", ".....B"});
    EXPECT_EQ(s.cleanup_ticks, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(bagdat1[0].exist);
    EXPECT_EQ(bagdat1[0].x, cx(5));
    EXPECT_EQ(bagdat1[0].y, cy(5));
}

TEST_F(BagsGameTest, ScriptedGameHashesTheSameEveryTime)
{
    // Bag 0 falls down a long shaft and breaks; bag 1 is pushed over a shaft and falls; bag 2
    // wobbles and falls by itself and is pushed while falling; bags 3, 4 and 5 lie against the
    // right edge and are pushed into it, alone and as a chain.
    const std::initializer_list<const char*> map = {
        "C",
        "...B...B....BBB",
        "...V....V......",
        "...V....V......",
        "...V....V......",
        "...V....V......",
        "...V.....B.....",
        "...V.....V.....",
        "...V.....V.....",
        "...H.....H.....",
    };
    auto make = [] {
        BagScript s;
        s.ticks_per_round = 70;
        s.pushes = {{3, 1, DIR_RIGHT}, {20, 2, DIR_LEFT}, {75, 4, DIR_RIGHT}, {90, 3, DIR_RIGHT}};
        return s;
    };
    BagScript a = make();
    play(a, map);
    BagScript b = make();
    play(b, map);

    ASSERT_EQ(a.hashes.size(), b.hashes.size());
    EXPECT_EQ(a.hashes, b.hashes);
    EXPECT_EQ(a.bag_hashes, b.bag_hashes);
    EXPECT_EQ(a.cleanup_ticks, b.cleanup_ticks);
    EXPECT_FALSE(a.gold_seen.empty());

    // The bags really moved: their hash changed from tick to tick many times.
    int changes = 0;
    for (std::size_t i = 1; i < a.bag_hashes.size(); ++i)
        if (a.bag_hashes[i] != a.bag_hashes[i - 1])
            ++changes;
    EXPECT_GT(changes, 50);
    // What the script did: bags 0, 1 and 2 broke (bag 1 after its push over the shaft, at the
    // foot of it) and their gold went at the first round end; the pushes against the edge
    // failed and the bags slid back to where they lay.
    const struct {
        bool exist;
        int16 x, y, gt;
    } want[BAGS] = {{false, cx(3), cy(9), 31},  {false, cx(8), cy(5), 48},  {false, cx(9), cy(9), 46},
                    {true, cx(12), cy(1), 0},   {true, cx(13), cy(1), 0},   {true, cx(14), cy(1), 0},
                    {false, 0, 0, 0}};
    for (int i = 0; i < BAGS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bagdat1[i].exist, want[i].exist);
        EXPECT_EQ(bagdat1[i].x, want[i].x);
        EXPECT_EQ(bagdat1[i].y, want[i].y);
        EXPECT_EQ(bagdat1[i].gt, want[i].gt);
    }

    // Another seed base gives other hashes: randv is part of the state.
    BagScript c = make();
    c.seed = 0x1234;
    play(c, map);
    EXPECT_NE(c.hashes, a.hashes);
}

} // namespace
