// The sapper: steps and digging, emerald runs, death and respawn, lives, the gauntlet clock,
// the bonus mode, its share of the state hash, and whole seeded games through the game loop.
// The controls come through the keyboard's test feed; a tick is a frame step and dosapper, as
// the game loop runs them.
#include "fake_draw.h"
#include "whole_game.h"

#include "game/actors.h"
#include "game/drawing.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/sapper.h"
#include "game/sprite.h"
#include "game/state_hash.h"
#include "platform/input.h"

#include "hash_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint16 word(int h, int v)
{
    return static_cast<uint16>(field[v * MWIDTH + h]);
}

// Pictures drawn with gputim so far, in order (tunnel blobs, emeralds, sprites).
std::vector<int> pictures()
{
    std::vector<int> out;
    for (const std::string& s : fakedraw::st.calls) {
        if (s.rfind("gputim ", 0) != 0)
            continue;
        std::istringstream in(s.substr(7));
        int x = 0, y = 0, ch = 0;
        in >> x >> y >> ch;
        out.push_back(ch);
    }
    return out;
}

int count_picture(int ch)
{
    int n = 0;
    for (int p : pictures())
        if (p == ch)
            ++n;
    return n;
}

class SapperTest : public FakeDrawTest {
protected:
    uint8 ctl[2] = {0, 0};

    static uint8 feed(void* ctx, int keyset, uint32)
    {
        return static_cast<SapperTest*>(ctx)->ctl[keyset];
    }

    void SetUp() override
    {
        FakeDrawTest::SetUp();
        escape = false;
        deathffwd = false;
        alldead = false;
        input_set_test_feed(feed, this);
        input_reset_directions();
    }
    void TearDown() override
    {
        input_set_test_feed(nullptr, nullptr);
        escape = false;
        deathffwd = false;
        alldead = false;
        FakeDrawTest::TearDown();
    }

    // A fresh round on the current map with the given number of sappers on the field.
    static void startround(int16 sappers = 1, int16 nplayers = 1)
    {
        dgstate.sappers = sappers;
        dgstate.nplayers = nplayers;
        dgstate.curplayer = 0;
        initlives();
        makefield();
        makeemfield();
        drawstatics(ddap);
        drawemeralds();
        initmbspr();
        initsapper();
        fakedraw::st.calls.clear();
    }

    // Moves sapper n to a pixel position; its sprite follows at its next draw.
    static void place(int n, int16 x, int16 y)
    {
        sapper& d = digdat[n];
        d.dob.x = x;
        d.dob.y = y;
        d.h = static_cast<int16>((x - 12) / 20);
        d.rx = static_cast<int16>((x - 12) % 20);
        d.v = static_cast<int16>((y - 18) / 18);
        d.ry = static_cast<int16>((y - 18) % 18);
    }

    // Ticks as the game loop plays them: the frame step (which polls the feed), then the sapper.
    static void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            penalty = 0;
            newframe();
            dosapper(ddap);
        }
    }
};

TEST_F(SapperTest, StartPositionsAndFacings)
{
    struct {
        int16 sappers;
        int n;
        int16 x, dir;
    } const cases[] = {
        {1, 0, 152, DIR_RIGHT},
        {2, 0, 172, DIR_RIGHT},
        {2, 1, 132, DIR_LEFT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sappers << " sappers, slot " << c.n);
        startround(c.sappers);
        const sapper& d = digdat[c.n];
        EXPECT_EQ(d.dob.x, c.x);
        EXPECT_EQ(d.dob.y, 180);
        EXPECT_EQ(d.h, (c.x - 12) / 20);
        EXPECT_EQ(d.v, 9);
        EXPECT_EQ(d.dob.dir, c.dir);
        EXPECT_EQ(d.mdir, DIR_LEFT);
        EXPECT_EQ(d.dob.d_id, c.n);
        EXPECT_TRUE(d.dob.alive);
        EXPECT_TRUE(d.dob.can_fire);
        EXPECT_EQ(d.deathstage, 1);
        EXPECT_EQ(d.msc, 1);
        EXPECT_TRUE(sprenf[16 + c.n]);
        EXPECT_EQ(sprx[16 + c.n], c.x);
    }
    EXPECT_TRUE(digvisible);
}

TEST_F(SapperTest, DigsItsWayLeftThenUp)
{
    startround();
    ctl[0] = CTRL_LEFT;
    // Five steps of 4 pixels eat the five slices of the cell to the left, the last one
    // opening its horizontal passage (bit 13).
    const uint16 left_words[5] = {0xFFEF, 0xFFE7, 0xFFE3, 0xFFE1, 0xDFE0};
    for (int i = 0; i < 5; ++i) {
        tick();
        EXPECT_EQ(digdat[0].dob.x, 148 - 4 * i);
        EXPECT_EQ(word(6, 9), left_words[i]) << i;
        EXPECT_EQ(digdat[0].mdir, DIR_LEFT);
    }
    EXPECT_EQ(digdat[0].h, 6);
    EXPECT_EQ(digdat[0].rx, 0);
    EXPECT_EQ(word(7, 9), 0xFFFF); // the start cell is behind it
    EXPECT_EQ(count_picture(104), 5); // a left blob per step

    ctl[0] = CTRL_UP;
    // Six steps of 3 pixels eat the six vertical slices of the cell above, bottom first.
    const uint16 up_words[6] = {0xF7FF, 0xF3FF, 0xF1FF, 0xF0FF, 0xF07F, 0xD03F};
    for (int i = 0; i < 6; ++i) {
        tick();
        EXPECT_EQ(digdat[0].dob.y, 177 - 3 * i);
        EXPECT_EQ(word(6, 8), up_words[i]) << i;
    }
    EXPECT_EQ(digdat[0].v, 8);
    EXPECT_EQ(digdat[0].ry, 0);
    EXPECT_EQ(digdat[0].dob.dir, DIR_UP);
    EXPECT_EQ(count_picture(103), 6);
    EXPECT_EQ(sprx[16], 132);
    EXPECT_EQ(spry[16], 162);
}

TEST_F(SapperTest, TurnWaitsForTheNextLine)
{
    startround();
    ctl[0] = CTRL_LEFT;
    tick(3);
    ASSERT_EQ(digdat[0].rx, 8);
    ctl[0] = CTRL_UP;
    const int16 xs[3] = {136, 132, 132};
    const int16 ys[3] = {180, 180, 177};
    const int16 dirs[3] = {DIR_LEFT, DIR_LEFT, DIR_UP};
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_EQ(digdat[0].dob.x, xs[i]) << i;
        EXPECT_EQ(digdat[0].dob.y, ys[i]) << i;
        EXPECT_EQ(digdat[0].dob.dir, dirs[i]) << i;
    }
}

TEST_F(SapperTest, AlternatingSecondPlayerUsesTheFirstKeysAndSlots)
{
    startround(1, 2);
    erasesappers(); // the first player's round is over
    dgstate.curplayer = 1;
    initmbspr();
    initsapper();
    const sapper& d = digdat[1];
    EXPECT_EQ(d.dob.d_id, 0);
    EXPECT_EQ(d.dob.x, 152);
    EXPECT_EQ(d.dob.dir, DIR_LEFT); // slot 1's facing
    EXPECT_TRUE(sprenf[16]);
    EXPECT_FALSE(sprenf[17]);
    ctl[0] = CTRL_UP;
    tick();
    EXPECT_EQ(d.dob.y, 177);
    EXPECT_EQ(spry[16], 177);
    EXPECT_EQ(word(7, 8), 0xF7FF);
    dgstate.curplayer = 0;
}

TEST_F(SapperTest, StandsOneTickAfterASidewaysPushFacingThePush)
{
    startround();
    sapper& d = digdat[0];
    d.bagtime = 1;
    d.mdir = DIR_RIGHT;
    d.dob.dir = DIR_UP;
    ctl[0] = CTRL_LEFT;
    tick();
    EXPECT_EQ(d.dob.x, 152);
    EXPECT_EQ(d.bagtime, 0);
    EXPECT_EQ(d.dob.dir, DIR_UP);
    EXPECT_GE(sprch[16], 1); // drawn facing right, ready to fire: pictures 1..3
    EXPECT_LE(sprch[16], 3);
    EXPECT_EQ(penalty, 1);
    tick();
    EXPECT_EQ(d.dob.x, 148);
}

TEST_F(SapperTest, StandsWithoutControlsAndAtTheEdges)
{
    struct {
        const char* what;
        int16 x, y;
        uint8 ctl;
    } const cases[] = {
        {"no control held", 152, 180, 0},
        {"right at the right edge", 292, 180, CTRL_RIGHT},
        {"left at the left edge", 12, 180, CTRL_LEFT},
        {"down on the bottom row", 152, 180, CTRL_DOWN},
        {"up on the top row", 152, 18, CTRL_UP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startround();
        place(0, c.x, c.y);
        ctl[0] = c.ctl;
        const auto before = field;
        tick();
        EXPECT_EQ(digdat[0].dob.x, c.x);
        EXPECT_EQ(digdat[0].dob.y, c.y);
        EXPECT_EQ(digdat[0].mdir, DIR_NONE);
        EXPECT_EQ(field, before);
        EXPECT_EQ(penalty, 1); // the drawing alone
        EXPECT_TRUE(sprenf[16]);
        EXPECT_EQ(sprx[16], c.x);
    }
}

TEST_F(SapperTest, EightEmeraldsInARunMakeAnOctave)
{
    // Nine emeralds from column 13 leftwards, one cell (five ticks) apart.
    setmap({"", "", "", "", "", "", "", "", "", "     CCCCCCCCC "});
    startround();
    place(0, 292, 180);
    ctl[0] = CTRL_LEFT;
    std::vector<int16> runs;
    std::vector<int> eaten_at;
    for (int t = 1; t <= 45; ++t) {
        const uint16 left = countem();
        tick();
        if (countem() != left) {
            runs.push_back(digdat[0].emn);
            eaten_at.push_back(t);
            EXPECT_EQ(digdat[0].emocttime, 8); // nine, less this tick
        }
    }
    EXPECT_EQ(runs, (std::vector<int16>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    EXPECT_EQ(eaten_at, (std::vector<int>{2, 7, 12, 17, 22, 27, 32, 37, 42}));
    EXPECT_EQ(countem(), 0);
}

TEST_F(SapperTest, RunBreaksWhenTheNextEmeraldComesNineTicksLater)
{
    struct {
        int wait; // ticks standing between two emeralds five moving ticks apart
        int16 emn;
    } const cases[] = {{0, 2}, {3, 2}, {4, 1}, {10, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "gap of " << 5 + c.wait << " ticks");
        setmap({"", "", "", "", "", "", "", "", "", "            CC "});
        startround();
        place(0, 292, 180);
        ctl[0] = CTRL_LEFT;
        tick(2);
        ASSERT_EQ(countem(), 1);
        ASSERT_EQ(digdat[0].emn, 1);
        ctl[0] = 0;
        tick(c.wait);
        ctl[0] = CTRL_LEFT;
        tick(5);
        ASSERT_EQ(countem(), 0);
        EXPECT_EQ(digdat[0].emn, c.emn);
    }
}

TEST_F(SapperTest, CaughtSapperBouncesDiesAndRespawnsWhileItsPartnerLives)
{
    startround(2);
    killsapper(1, DEATH_CAUGHT, 0);
    EXPECT_FALSE(digalive(1));
    EXPECT_TRUE(isalive());
    std::vector<int16> stages;
    std::vector<int16> graves;
    for (int t = 1; t <= 86; ++t) {
        tick();
        stages.push_back(digdat[1].deathstage);
        if (t >= 14 && t <= 26 && (t - 14) % 3 == 0)
            graves.push_back(sprch[17]);
        ASSERT_FALSE(digalive(1)) << t;
        ASSERT_EQ(getlives(1), 3) << t;
    }
    // 1 tick caught, 7 bouncing, 18 dying (5 waiting, 5 pictures 3 ticks apart), 60 waiting.
    EXPECT_EQ(stages[0], DEATH_BOUNCE);
    EXPECT_EQ(stages[7], DEATH_DYING);
    EXPECT_EQ(stages[25], DEATH_WAITING);
    EXPECT_EQ(stages[85], DEATH_WAITING);
    EXPECT_EQ(graves, (std::vector<int16>{57, 58, 59, 60, 61}));

    tick(); // the 87th: a life less, and back at the start
    const sapper& d = digdat[1];
    EXPECT_TRUE(d.dob.alive);
    EXPECT_FALSE(d.dead);
    EXPECT_EQ(getlives(1), 2);
    EXPECT_EQ(d.deathstage, DEATH_ALIVE);
    EXPECT_EQ(d.dob.x, 132);
    EXPECT_EQ(d.dob.y, 180);
    EXPECT_EQ(d.dob.dir, DIR_LEFT);
    EXPECT_EQ(d.mdir, DIR_LEFT);
    EXPECT_TRUE(d.invin);
    EXPECT_EQ(d.ivt, 50);
    EXPECT_TRUE(sprenf[17]);
    EXPECT_FALSE(alldead);
    EXPECT_EQ(getlives(0), 3);
}

TEST_F(SapperTest, RespawnedSapperBlinksAndCannotBeKilledFor50Ticks)
{
    startround(2);
    killsapper(1, DEATH_CAUGHT, 0);
    tick(87);
    ASSERT_TRUE(digalive(1));
    for (int t = 1; t < 50; ++t) {
        killsapper(1, DEATH_CAUGHT, 0);
        EXPECT_TRUE(digalive(1)) << t;
        tick();
        const int16 ivt = digdat[1].ivt;
        EXPECT_EQ(ivt, 50 - t);
        EXPECT_EQ(sprenf[17], ivt % 10 > 4) << t;
        EXPECT_TRUE(diginvincible(1));
    }
    tick();
    EXPECT_FALSE(diginvincible(1));
    EXPECT_TRUE(sprenf[17]);
    killsapper(1, DEATH_CAUGHT, 0);
    EXPECT_FALSE(digalive(1));
}

TEST_F(SapperTest, LastLifeGoneThenTheLastSapperEndsTheRound)
{
    startround(2);
    digdat[1].lives = 1;
    killsapper(1, DEATH_CAUGHT, 0);
    tick(87);
    EXPECT_EQ(getlives(1), 0);
    EXPECT_FALSE(digalive(1));
    EXPECT_TRUE(digdat[1].dead);
    EXPECT_EQ(digdat[1].deathstage, DEATH_WAITING);
    tick();
    EXPECT_EQ(digdat[1].deathstage, DEATH_GONE);
    EXPECT_FALSE(sprenf[17]);
    EXPECT_FALSE(alldead);

    killsapper(0, DEATH_CAUGHT, 0);
    tick(86);
    EXPECT_FALSE(alldead);
    tick();
    EXPECT_TRUE(alldead);
    EXPECT_EQ(getlives(0), 3); // the game loop takes that life
}

TEST_F(SapperTest, OneSapperDeathWaitsForTheDirgeTimeThenEndsTheRound)
{
    startround();
    killsapper(0, DEATH_CAUGHT, 0);
    bool fastforward = false;
    int ended = 0;
    for (int t = 1; t <= 120 && ended == 0; ++t) {
        tick();
        fastforward = fastforward || deathffwd;
        if (alldead)
            ended = t;
    }
    // 26 ticks to the last grave picture, then 60 waiting; the dirge time runs out 89 ticks
    // after the first grave picture (tick 14).
    EXPECT_EQ(ended, 103);
    EXPECT_TRUE(digdat[0].dead);
    EXPECT_TRUE(fastforward);
    EXPECT_FALSE(deathffwd);
    EXPECT_EQ(getlives(0), 3);
}

TEST_F(SapperTest, RoundCutShortDuringADeathLeavesTheFramesPaced)
{
    startround();
    killsapper(0, DEATH_CAUGHT, 0);
    for (int t = 0; t < 200 && !deathffwd; ++t)
        tick();
    ASSERT_TRUE(deathffwd);
    escape = true; // the exit key: the round ends here
    erasesappers();
    EXPECT_FALSE(deathffwd);
    EXPECT_FALSE(digvisible);
    EXPECT_FALSE(sprenf[16]);
}

TEST_F(SapperTest, KillIsIgnoredWhileDyingButNotWhileBouncing)
{
    startround(2);
    killsapper(1, DEATH_CAUGHT, 0);
    tick(3); // bouncing
    killsapper(1, DEATH_ALIVE, 4);
    EXPECT_EQ(digdat[1].deathstage, DEATH_ALIVE);
    EXPECT_EQ(digdat[1].deathbag, 4);
    for (int16 stage : {DEATH_DYING, DEATH_WAITING}) {
        digdat[1].deathstage = stage;
        killsapper(1, DEATH_CAUGHT, 2);
        EXPECT_EQ(digdat[1].deathstage, stage);
        EXPECT_EQ(digdat[1].deathbag, 4);
    }
}

TEST_F(SapperTest, GauntletClockRunsOutInTheTickItPassesZero)
{
    dgstate.gauntlet = true;
    startround();
    dgstate.timeout = false;
    dgstate.cgtime = 1193181; // one second: 14 whole ticks of 80000 fit
    ctl[0] = CTRL_LEFT;
    tick(14);
    EXPECT_FALSE(dgstate.timeout);
    EXPECT_EQ(dgstate.cgtime, 1193181u - 14u * 80000u);
    tick();
    EXPECT_TRUE(dgstate.timeout);
    EXPECT_EQ(digdat[0].dob.x, 152 - 15 * 4); // that tick was played in full
    EXPECT_EQ(dgstate.cgtime, static_cast<uint32>(1193181u - 15u * 80000u));
    const uint32 left = dgstate.cgtime;
    tick();
    EXPECT_EQ(digdat[0].dob.x, 92);
    EXPECT_EQ(dgstate.cgtime, left);
    dgstate.timeout = false;
}

TEST_F(SapperTest, GauntletSapperRespawnsWithoutLosingALife)
{
    dgstate.gauntlet = true;
    startround(2);
    dgstate.timeout = false;
    dgstate.cgtime = 3599u * 1193181u;
    killsapper(1, DEATH_CAUGHT, 0);
    tick(87);
    EXPECT_TRUE(digalive(1));
    EXPECT_EQ(getlives(1), 3);
    declife(1);
    EXPECT_EQ(getlives(1), 3);
}

TEST_F(SapperTest, TouchingTheBonusStartsBonusMode)
{
    startround();
    createbonus();
    EXPECT_TRUE(bonusvisible);
    EXPECT_TRUE(sprenf[0]);
    EXPECT_EQ(sprx[0], 292);
    EXPECT_EQ(spry[0], 18);
    place(0, 272, 18);
    ctl[0] = CTRL_RIGHT;
    tick(); // x 276: the boxes only meet
    EXPECT_FALSE(bonusmode);
    tick(); // x 280: they overlap
    EXPECT_TRUE(bonusmode);
    EXPECT_FALSE(bonusvisible);
    EXPECT_FALSE(sprenf[0]);
    // Level 1: 230 ticks, the first of them played in this tick.
    EXPECT_EQ(bonustimeleft, 229);
    EXPECT_EQ(startbonustimeleft, 19);
}

TEST_F(SapperTest, BonusPeriodFlashesAtBothEndsThenEnds)
{
    startround();
    initbonusmode(ddap);
    EXPECT_EQ(bonustimeleft, 230);
    EXPECT_EQ(startbonustimeleft, 20);
    std::vector<int> flashing;
    for (int t = 1; t <= 231; ++t) {
        fakedraw::st.calls.clear();
        tick();
        if (fakedraw::count("ginten") != 0)
            flashing.push_back(t);
        if (t == 230) {
            EXPECT_TRUE(bonusmode);
        }
    }
    EXPECT_FALSE(bonusmode);
    std::vector<int> want;
    for (int t = 1; t <= 20; ++t)
        want.push_back(t);
    for (int t = 211; t <= 231; ++t)
        want.push_back(t); // the last 20 ticks flash, the 231st ends the mode
    EXPECT_EQ(flashing, want);
    EXPECT_EQ(fakedraw::st.calls.back(), "ginten 0");
}

TEST_F(SapperTest, BonusTimeShrinksWithTheLevel)
{
    const struct {
        int16 level, ticks;
    } cases[] = {{1, 230}, {5, 150}, {10, 50}, {14, 50}};
    for (const auto& c : cases) {
        gamedat[0].level = c.level;
        initbonusmode(ddap);
        EXPECT_EQ(bonustimeleft, c.ticks) << c.level;
    }
    gamedat[0].level = 1;
}

TEST_F(SapperTest, BonusModeEndsWhenNoSapperIsAlive)
{
    startround();
    initbonusmode(ddap);
    killsapper(0, DEATH_CAUGHT, 0);
    tick();
    EXPECT_FALSE(bonusmode);
}

TEST_F(SapperTest, MonsterMultiplierDoublesAndResetsByRecordNumber)
{
    startround();
    sceatm(ddap, 0);
    sceatm(ddap, 0);
    EXPECT_EQ(digdat[0].msc, 4);
    // Alternating mode, second player's turn: the reset still covers record 0 only.
    dgstate.nplayers = 2;
    dgstate.curplayer = 1;
    digdat[1].msc = 8;
    initbonusmode(ddap);
    EXPECT_EQ(digdat[0].msc, 1);
    EXPECT_EQ(digdat[1].msc, 8);
    dgstate.curplayer = 0;
}

TEST_F(SapperTest, BagAboveSeesASapperDiggingUpOrDownBelow)
{
    struct {
        const char* what;
        int16 mdir;
        bool invin, alive;
        int16 h, v;
        bool want;
    } const cases[] = {
        {"own row", DIR_UP, false, true, 5, 3, true},
        {"row below", DIR_DOWN, false, true, 5, 4, true},
        {"two rows below", DIR_UP, false, true, 5, 5, false},
        {"row above", DIR_UP, false, true, 5, 2, false},
        {"other column", DIR_UP, false, true, 4, 3, false},
        {"moving sideways", DIR_LEFT, false, true, 5, 3, false},
        {"standing", DIR_NONE, false, true, 5, 3, false},
        {"invincible", DIR_UP, true, true, 5, 3, false},
        {"dead", DIR_UP, false, false, 5, 3, false},
    };
    startround();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        place(0, 12 + 20 * 5, 18 + 18 * 3 + 6);
        digdat[0].mdir = c.mdir;
        digdat[0].invin = c.invin;
        digdat[0].dob.alive = c.alive;
        EXPECT_EQ(checksapperunderbag(c.h, c.v), c.want);
    }
}

TEST(SapperDirections, Reverse)
{
    EXPECT_EQ(reversedir(DIR_RIGHT), DIR_LEFT);
    EXPECT_EQ(reversedir(DIR_LEFT), DIR_RIGHT);
    EXPECT_EQ(reversedir(DIR_UP), DIR_DOWN);
    EXPECT_EQ(reversedir(DIR_DOWN), DIR_UP);
    EXPECT_EQ(reversedir(DIR_NONE), DIR_NONE);
    EXPECT_EQ(reversedir(5), 5);
}

class SapperLives : public ::testing::Test {
protected:
    void SetUp() override { saved_ = dgstate; }
    void TearDown() override { dgstate = saved_; }

private:
    gamestate saved_{};
};

TEST_F(SapperLives, ThreeLivesPerRecordInPlay)
{
    struct {
        int16 nplayers, sappers, lives0, lives1;
    } const cases[] = {{1, 1, 3, 0}, {2, 1, 3, 3}, {1, 2, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nplayers << " players, " << c.sappers << " sappers");
        digdat[1].emn = 5;
        digdat[1].lives = 9;
        dgstate.nplayers = c.nplayers;
        dgstate.sappers = c.sappers;
        initlives();
        EXPECT_EQ(getlives(0), c.lives0);
        EXPECT_EQ(getlives(1), c.lives1);
        EXPECT_EQ(digdat[1].emn, 0);
    }
    dgstate.gauntlet = false;
    addlife(0);
    EXPECT_EQ(getlives(0), 4);
    declife(0);
    declife(0);
    EXPECT_EQ(getlives(0), 2);
    dgstate.gauntlet = true;
    declife(0);
    EXPECT_EQ(getlives(0), 2);
}

// The sapper's bytes of the state hash.
std::vector<uint8> sapper_bytes()
{
    return hashbytes::capture(sapper_debug_hash_append);
}

TEST(SapperStateHash, FieldsInOrderLittleEndianForBothRecords)
{
    constexpr std::size_t head = 2 + 2 + 2 + 3 + 150;
    constexpr std::size_t record = 16 * 2 + 5 + 3 * 2 + 1 + 4 * 2;
    for (sapper& d : digdat)
        d = sapper{};
    startbonustimeleft = -2;
    bonustimeleft = 0x0102;
    emfield.fill(0);
    emfield[149] = 3;
    bonusvisible = true;
    bonusmode = false;
    digvisible = true;
    digdat[0].h = 0x0A0B;
    digdat[0].ivt = 0x1234;
    digdat[0].invin = true;
    digdat[0].dob.x = 292;
    digdat[0].dob.alive = true;
    digdat[1].lives = 3;
    digdat[1].bob.expsn = -1;
    digdat[1].deathmusicdone = 77; // not part of the state: it follows the sound device

    const std::vector<uint8> b = sapper_bytes();
    ASSERT_EQ(b.size(), head + 2 * record);
    EXPECT_EQ(std::vector<uint8>(b.begin(), b.begin() + 4), (std::vector<uint8>{0xFE, 0xFF, 0x02, 0x01}));
    EXPECT_EQ(b[6], 1); // bonusvisible
    EXPECT_EQ(b[7], 0); // bonusmode
    EXPECT_EQ(b[8], 1); // digvisible
    EXPECT_EQ(b[head - 1], 3); // the last emerald cell
    EXPECT_EQ(b[head], 0x0B);
    EXPECT_EQ(b[head + 1], 0x0A);
    EXPECT_EQ(b[head + 30], 0x34); // ivt, the sixteenth word
    EXPECT_EQ(b[head + 31], 0x12);
    EXPECT_EQ(b[head + 32 + 4], 1);                       // invin, the fifth flag
    EXPECT_EQ(b[head + 37], 292 & 0xFF);                  // dob.x
    EXPECT_EQ(b[head + 38], 292 >> 8);
    EXPECT_EQ(b[head + 43], 1);                           // dob.alive
    EXPECT_EQ(b[head + record + 28], 3);                  // record 1: lives
    EXPECT_EQ(b[head + 2 * record - 2], 0xFF);            // record 1: bob.expsn
    EXPECT_EQ(b[head + 2 * record - 1], 0xFF);

    const uint32 before = sapper_debug_hash();
    digdat[1].deathmusicdone = 0;
    digdat[1].dirgetime = 40;
    EXPECT_EQ(sapper_debug_hash(), before);
    digdat[1].dob.can_fire = !digdat[1].dob.can_fire;
    EXPECT_EQ(sapper_debug_hash(), before);
    digdat[1].dob.dir = DIR_DOWN;
    EXPECT_NE(sapper_debug_hash(), before);
}

// A whole game through the game loop, driven by a scripted feed and scripted deaths, its round
// seeds drawn by the game itself from a fixed base: the state after every tick must be the
// same on every run. (The regression recordings cover the rules themselves.)
struct Script {
    int ticks = 0;
    int kill_every = 0; // sapper 0 is caught every this many ticks
    std::vector<uint32> hashes;
};
Script* script = nullptr;

constexpr uint64 FIXED_BASE = 0x5EED5EED12345678ull;

void observe(const char* phase)
{
    Script& s = *script;
    if (std::string(phase) == "post_tick") {
        ++s.ticks;
        // As a monster would: only a sapper on the field can be caught.
        if (s.kill_every != 0 && s.ticks % s.kill_every == 0 && digalive(0))
            killsapper(0, DEATH_CAUGHT, 0);
        s.hashes.push_back(game_state_hash());
    }
}

// The sapper walks a loop and fires now and then.
uint8 walk(void*, int, uint32 tick)
{
    static const uint8 legs[] = {CTRL_LEFT, CTRL_UP, CTRL_RIGHT, CTRL_UP, CTRL_LEFT, CTRL_DOWN, 0, CTRL_RIGHT};
    uint8 b = legs[tick / 23u % 8u];
    if (tick % 29u == 5u)
        b = static_cast<uint8>(b | CTRL_FIRE);
    return b;
}

using SapperGameTest = FakeDrawTest;

TEST_F(SapperGameTest, SeededGameGivesTheSameHashesEveryRun)
{
    wholegame::Env env;
    std::vector<uint32> runs[2];
    uint32 finals[2] = {};
    for (int run = 0; run < 2; ++run) {
        reset();
        load_builtin_levels();
        dgstate.sappers = 1;
        dgstate.nplayers = 1;
        dgstate.gauntlet = false;
        escape = false;
        Script s;
        s.kill_every = 60;
        script = &s;
        game_trace_observer = observe;
        game_seedbase_fixed = FIXED_BASE;
        input_set_test_feed(walk, nullptr);
        game();
        input_set_test_feed(nullptr, nullptr);
        game_seedbase_fixed = 0;
        game_trace_observer = nullptr;
        script = nullptr;
        runs[run] = s.hashes;
        finals[run] = game_state_hash();
        EXPECT_EQ(game_seedbase_current(), FIXED_BASE);
    }
    escape = false;
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(finals[0], finals[1]);
    EXPECT_EQ(getalllives(), 0);
    // The state moves: most ticks have a hash of their own (a dying sapper waiting for the
    // dirge changes nothing that is hashed).
    const std::set<uint32> distinct(runs[0].begin(), runs[0].end());
    EXPECT_GT(distinct.size(), runs[0].size() * 3 / 4);
}

} // namespace
