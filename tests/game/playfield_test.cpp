// The field of tunnel bits, its per-player copies and the emeralds.
#include "fake_draw.h"

#include "game/drawing.h"

#include <gtest/gtest.h>

namespace {

int16 cx(int h)
{
    return static_cast<int16>(12 + 20 * h);
}
int16 cy(int v)
{
    return static_cast<int16>(18 + 18 * v);
}
uint16 word(int h, int v)
{
    return static_cast<uint16>(field[v * MWIDTH + h]);
}

using PlayfieldTest = FakeDrawTest;

TEST_F(PlayfieldTest, FieldWordForEachMapCharacter)
{
    struct {
        char ch;
        uint16 w;
        bool emerald;
    } const cases[] = {
        {'S', 0xD020, false}, {'V', 0xD03F, false}, {'H', 0xDFE0, false}, {'C', 0xFFFF, true},
        {'B', 0xFFFF, false}, {' ', 0xFFFF, false}, {'.', 0xFFFF, false}, {'x', 0xFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ch);
        const char row[] = {'.', '.', '.', c.ch, 0};
        setmap({"", "", row});
        makefield();
        makeemfield();
        EXPECT_EQ(getfield(3, 2), c.w);
        EXPECT_EQ(static_cast<uint16>(field1[2 * MWIDTH + 3]), c.w); // player 0's copy too
        EXPECT_EQ(getfield(2, 2), 0xFFFF);
        EXPECT_EQ(countem(), c.emerald ? 1 : 0);
    }
}

TEST_F(PlayfieldTest, MapOfSpacesIsAllEarthWithoutEmeralds)
{
    makefield();
    makeemfield();
    for (int16 h = 0; h < MWIDTH; ++h)
        for (int16 v = 0; v < MHEIGHT; ++v)
            EXPECT_EQ(getfield(h, v), 0xFFFF);
    EXPECT_EQ(countem(), 0);
}

TEST_F(PlayfieldTest, EatfieldTakesTheSliceInFront)
{
    struct {
        const char* what;
        int h, v, rx, ry;
        int16 dir;
        int th, tv;
        uint16 w;
    } const cases[] = {
        {"right from rx 0: slice 0 of the next cell", 2, 3, 0, 0, DIR_RIGHT, 3, 3, 0xFFFE},
        {"right from rx 16: slice 4 of the next cell", 2, 3, 16, 0, DIR_RIGHT, 3, 3, 0xFFEF},
        {"left from rx 2: slice 4 of the cell to the left", 5, 3, 2, 0, DIR_LEFT, 4, 3, 0xFFEF},
        {"left from rx 4: slice 0 of its own cell", 5, 3, 4, 0, DIR_LEFT, 5, 3, 0xFFFE},
        {"up from ry 0: slice 5 of the cell above", 5, 3, 0, 0, DIR_UP, 5, 2, 0xF7FF},
        {"up from ry 3: slice 0 of its own cell", 5, 3, 0, 3, DIR_UP, 5, 3, 0xFFBF},
        {"down from ry 0: slice 0 of the cell below", 5, 3, 0, 0, DIR_DOWN, 5, 4, 0xFFBF},
        {"down from ry 15: slice 5 of the cell below", 5, 3, 0, 15, DIR_DOWN, 5, 4, 0xF7FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makefield();
        penalty = 0;
        eatfield(static_cast<int16>(cx(c.h) + c.rx), static_cast<int16>(cy(c.v) + c.ry), c.dir);
        EXPECT_EQ(penalty, 1);
        for (int h = 0; h < MWIDTH; ++h)
            for (int v = 0; v < MHEIGHT; ++v)
                EXPECT_EQ(word(h, v), h == c.th && v == c.tv ? c.w : 0xFFFF) << h << "," << v;
    }
}

// Toward an outer edge, from outside the grid or with no direction only the penalty counts.
TEST_F(PlayfieldTest, EatfieldNeverWritesOutsideTheGrid)
{
    struct {
        int16 x, y, dir;
    } const cases[] = {
        {12, 72, DIR_LEFT},   {292, 72, DIR_RIGHT}, {112, 18, DIR_UP},  {112, 180, DIR_DOWN},
        {0, 0, DIR_LEFT},     {0, 0, DIR_UP},       {8, 100, DIR_RIGHT}, {112, 10, DIR_DOWN},
        {319, 199, DIR_DOWN}, {319, 199, DIR_RIGHT}, {-100, -50, DIR_UP}, {112, 72, DIR_NONE},
        {112, 72, 1},         {112, 72, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " dir " << c.dir);
        makefield();
        penalty = 0;
        eatfield(c.x, c.y, c.dir);
        EXPECT_EQ(penalty, 1);
        for (int i = 0; i < MSIZE; ++i)
            EXPECT_EQ(static_cast<uint16>(field[i]), 0xFFFF) << i;
    }
    EXPECT_EQ(getfield(-1, 0), 0xFFFF);
    EXPECT_EQ(getfield(15, 0), 0xFFFF);
    EXPECT_EQ(getfield(0, 10), 0xFFFF);
}

TEST_F(PlayfieldTest, PassageOpensOnlyWithTheLastSlice)
{
    makefield();
    for (int rx = 0; rx < 20; rx += 4) {
        eatfield(static_cast<int16>(cx(2) + rx), cy(3), DIR_RIGHT);
        EXPECT_EQ((word(3, 3) & 0x2000) != 0, rx < 16) << rx;
    }
    EXPECT_EQ(word(3, 3), 0xDFE0);

    for (int ry = 0; ry < 18; ry += 3) {
        eatfield(cx(7), static_cast<int16>(cy(4) + ry), DIR_DOWN);
        EXPECT_EQ((word(7, 5) & 0x2000) != 0, ry < 15) << ry;
    }
    EXPECT_EQ(word(7, 5), 0xD03F);

    for (int ry = 15; ry >= 3; ry -= 3)
        eatfield(cx(9), static_cast<int16>(cy(6) + ry), DIR_UP);
    EXPECT_EQ(word(9, 6), 0xF83F); // slices 0..4 eaten from inside the cell, bit 13 still set
    eatfield(cx(9), cy(7), DIR_UP); // slice 5, from the top of the cell below
    EXPECT_EQ(word(9, 6), 0xD03F);
}

TEST_F(PlayfieldTest, RedrawShowsAndCompletesOnlyOpenedPassages)
{
    makefield();
    field[3 * MWIDTH + 3] = static_cast<int16>(0xDFE0); // horizontal passage
    field[3 * MWIDTH + 4] = static_cast<int16>(0xFFFE); // one slice eaten, still closed
    field[5 * MWIDTH + 8] = static_cast<int16>(0xDFBF); // opened by one vertical slice
    field[7 * MWIDTH + 7] = static_cast<int16>(0xFF7F); // part of a vertical passage

    drawfield();

    EXPECT_EQ(word(8, 5), 0xD03F); // marked open whole
    EXPECT_EQ(word(7, 7), 0xFF7F); // left as it was
    EXPECT_EQ(word(4, 3), 0xFFFE);
    // (3,3): four right blobs and a left one, plus the right blob toward (4,3), which has a slice
    // eaten; (8,5): five bottom blobs and a top one.
    EXPECT_EQ(fakedraw::count("gputim 72 71 102 2 18"), 1);
    EXPECT_EQ(fakedraw::count("gputim 84 71 102 2 18"), 1);
    EXPECT_EQ(fakedraw::count("gputim 88 71 102 2 18"), 1);
    EXPECT_EQ(fakedraw::count("gputim 68 71 104 2 18"), 1);
    EXPECT_EQ(fakedraw::count("gputim "), 5 + 1 + 5 + 1);
    EXPECT_EQ(fakedraw::count("gputim 168 105 103 6 6"), 1); // (8,5)'s top blob, at (x - 4, y - 3)
    EXPECT_EQ(fakedraw::count("gputim 168 108 105 6 6"), 1); // its first bottom blob, at (x - 4, y)
    EXPECT_EQ(fakedraw::count("gputim 168 120 105 6 6"), 1); // its last, at (x - 4, y + 12)
}

// Offsets at which an emerald in an actor's way is drawn again and eaten, per direction, with
// the actor sweeping every offset in its direction of travel.
TEST_F(PlayfieldTest, EmeraldRedrawnThenEatenAtFixedOffsets)
{
    struct {
        const char* what;
        int16 dir;
        int eh, ev; // the emerald's cell
        int h, v;   // the actor's cell
        int redraw, eat;
    } const cases[] = {
        {"right into the next cell", DIR_RIGHT, 4, 2, 3, 2, 8, 12},
        {"left inside the cell", DIR_LEFT, 4, 2, 4, 2, 16, 12},
        {"up inside the cell", DIR_UP, 4, 2, 4, 2, 12, 9},
        {"down into the cell below", DIR_DOWN, 4, 3, 4, 2, 6, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string row(MWIDTH, ' ');
        row[c.eh] = 'C';
        if (c.ev == 2)
            setmap({"", "", row.c_str()});
        else
            setmap({"", "", "", row.c_str()});
        makeemfield();
        ASSERT_EQ(countem(), 1);
        bool horizontal = c.dir == DIR_RIGHT || c.dir == DIR_LEFT;
        int span = horizontal ? 20 : 18;
        bool ascending = c.dir == DIR_RIGHT || c.dir == DIR_DOWN;
        int redrawn_at = -1, eaten_at = -1;
        for (int k = 0; k < span && eaten_at < 0; ++k) {
            int off = ascending ? k : span - 1 - k;
            fakedraw::st.calls.clear();
            penalty = 0;
            bool hit = hitemerald(static_cast<int16>(c.h), static_cast<int16>(c.v),
                                  static_cast<int16>(horizontal ? off : 0), static_cast<int16>(horizontal ? 0 : off),
                                  c.dir);
            if (fakedraw::count("gputim ") > 0 && !hit) {
                EXPECT_EQ(redrawn_at, -1);
                redrawn_at = off;
                EXPECT_EQ(fakedraw::count("gputim " + std::to_string(cx(c.eh)) + " " + std::to_string(21 + 18 * c.ev) +
                                          " 108 4 10"),
                          1);
                EXPECT_EQ(penalty, 1);
            }
            if (hit) {
                eaten_at = off;
                EXPECT_EQ(fakedraw::count("gputim " + std::to_string(cx(c.eh)) + " " + std::to_string(21 + 18 * c.ev) +
                                          " 109 4 10"),
                          1);
                EXPECT_EQ(penalty, 1);
            }
        }
        EXPECT_EQ(redrawn_at, c.redraw);
        EXPECT_EQ(eaten_at, c.eat);
        EXPECT_EQ(countem(), 0);
    }
}

TEST_F(PlayfieldTest, HitemeraldIgnoresOtherDirectionsAndEmptyCells)
{
    setmap({"", "", "    C"});
    makeemfield();
    EXPECT_FALSE(hitemerald(4, 2, 12, 0, DIR_NONE));
    EXPECT_FALSE(hitemerald(4, 2, 12, 0, 1));
    EXPECT_FALSE(hitemerald(5, 2, 12, 0, DIR_LEFT)); // no emerald there
    EXPECT_FALSE(hitemerald(14, 2, 12, 0, DIR_RIGHT)); // beyond the last column
    EXPECT_FALSE(hitemerald(4, 9, 0, 9, DIR_DOWN));    // below the last row
    EXPECT_TRUE(fakedraw::st.calls.empty());
    EXPECT_EQ(countem(), 1);
}

TEST_F(PlayfieldTest, KillemeraldBreaksTheEmeraldBelow)
{
    setmap({"", "", "", "  C", "", "", "", "", "", "  C"});
    makeemfield();
    ASSERT_EQ(countem(), 2);
    killemerald(2, 1); // nothing below (2, 1)
    EXPECT_EQ(countem(), 2);
    killemerald(2, 2);
    EXPECT_EQ(countem(), 1);
    EXPECT_EQ(fakedraw::count("gputim 52 75 109 4 10"), 1); // at (12 + 20h, 39 + 18v)
    killemerald(2, 9); // the bottom row has no cell below
    EXPECT_EQ(countem(), 1);
}

// Both players' fields are prepared at the start; each turn goes on from where it stopped.
TEST_F(PlayfieldTest, EachPlayerKeepsHisOwnFieldAndEmeralds)
{
    setmap({"", " C"}, 1);
    setmap({"", "", "  C", "", "", "     H"}, 2);
    gamedat[0].level = 1;
    gamedat[1].level = 2;
    dgstate.nplayers = 2;
    dgstate.curplayer = 0;
    makefield();
    makeemfield();
    dgstate.curplayer = 1;
    makefield();
    makeemfield();

    dgstate.curplayer = 0;
    drawstatics(ddap);
    drawemeralds();
    eatfield(cx(3), cy(3), DIR_RIGHT);
    EXPECT_TRUE(hitemerald(0, 1, 12, 0, DIR_RIGHT));
    EXPECT_EQ(countem(), 0);
    savefield();

    dgstate.curplayer = 1;
    drawstatics(ddap);
    drawemeralds();
    EXPECT_EQ(getfield(4, 3), 0xFFFF);
    EXPECT_EQ(getfield(5, 5), 0xDFE0);
    EXPECT_EQ(countem(), 1);
    eatfield(cx(6), cy(6), DIR_DOWN);
    savefield();

    dgstate.curplayer = 0;
    drawstatics(ddap);
    drawemeralds();
    EXPECT_EQ(getfield(4, 3), 0xFFFE);
    EXPECT_EQ(getfield(5, 5), 0xFFFF);
    EXPECT_EQ(getfield(6, 7), 0xFFFF);
    EXPECT_EQ(countem(), 0);
}

// The level screen before the actors are placed, as drawscreen draws it: its exact draw calls
// are pinned by their hash, so any change in order, position or picture shows.
constexpr uint64 GOLDEN_SCREEN_HASH = 0x526962C6C7C3E1B9ull;

void setsmallmap()
{
    FakeDrawTest::setmap({"SHHH  C", "V   C  ", "V C   V", "VHHHHHS", " C   HH"});
}

TEST_F(PlayfieldTest, LevelScreenDrawCallsAreStable)
{
    setsmallmap();
    makefield();
    makeemfield();
    fakedraw::st.calls.clear();
    ddap->gclear();
    creatembspr();
    drawstatics(ddap);
    drawemeralds();
    // 47 rows of 16 background tiles; the passages: 10 'H' cells of 5 blobs, 4 'V' of 6, 2 'S'
    // of 11, and 16 joins to an open neighbour on the right or below; then 4 emeralds.
    EXPECT_EQ(fakedraw::count("gputim "), 47 * 16 + (10 * 5 + 4 * 6 + 2 * 11 + 16) + 4);
    EXPECT_EQ(fakedraw::callhash(), GOLDEN_SCREEN_HASH) << std::hex << fakedraw::callhash();
}

TEST_F(PlayfieldTest, DrawscreenBeginsWithTheLevelScreen)
{
    setsmallmap();
    makefield();
    makeemfield();
    fakedraw::st.calls.clear();
    ddap->gclear();
    creatembspr();
    drawstatics(ddap);
    drawemeralds();
    std::vector<std::string> expected = fakedraw::st.calls;

    makefield();
    makeemfield();
    fakedraw::st.calls.clear();
    drawscreen(ddap);
    ASSERT_GE(fakedraw::st.calls.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fakedraw::st.calls.begin()));
}

} // namespace
