// The sprite table: layering over saved backgrounds, and the touch lists game events rest on.
#include "fake_draw.h"

#include "game/drawing.h"
#include "game/sprite.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using SpriteTest = FakeDrawTest;

constexpr int SAPPER = 16;
constexpr int BAG = 3; // bag 2

void put(int n, int x, int y, int ch = 0, int bwid = 0, int bhei = 0)
{
    initspr(static_cast<int16>(n), static_cast<int16>(ch != 0 ? ch : sprnch[n]), sprnwid[n], sprnhei[n],
            static_cast<int16>(bwid), static_cast<int16>(bhei));
    movedrawspr(static_cast<int16>(n), static_cast<int16>(x), static_cast<int16>(y));
}

TEST_F(SpriteTest, TouchListsHoldEachClassInSlotOrder)
{
    put(12, 92, 45);  // monster 4
    put(BAG, 110, 60);
    put(8, 200, 100); // monster 0, far away
    put(10, 104, 55); // monster 2
    put(11, 116, 50); // monster 3, only its left edge meets the sapper's right edge
    put(SAPPER, 100, 50);
    for (int& c : coll)
        c = 99;
    drawspr(SAPPER, 100, 50);

    EXPECT_EQ(first[0], -1);
    EXPECT_EQ(first[1], BAG);
    EXPECT_EQ(coll[BAG], -1);
    EXPECT_EQ(first[2], 10);
    EXPECT_EQ(coll[10], 12);
    EXPECT_EQ(coll[12], -1);
    EXPECT_EQ(first[3], -1);
    EXPECT_EQ(first[4], -1);
    for (int c = 0; c < SPRITES; ++c)
        if (c != 10) {
            EXPECT_EQ(coll[c], -1) << c; // no stale links left anywhere
        }
}

TEST_F(SpriteTest, CollisionBoxesMustOverlapNotJustMeet)
{
    struct {
        const char* what;
        int ax, ay, abw, abh;
        int bx, by, bbw, bbh;
        bool touch;
    } const cases[] = {
        {"right edge on left edge", 100, 50, 0, 0, 116, 50, 0, 0, false},
        {"four pixels of overlap", 100, 50, 0, 0, 112, 50, 0, 0, true},
        {"left edge on right edge", 100, 50, 0, 0, 84, 50, 0, 0, false},
        {"bottom edge on top edge", 100, 50, 0, 0, 100, 65, 0, 0, false},
        {"one row of overlap", 100, 50, 0, 0, 100, 64, 0, 0, true},
        {"top edge on bottom edge", 100, 50, 0, 0, 100, 35, 0, 0, false},
        {"same place", 100, 50, 0, 0, 100, 50, 0, 0, true},
        {"inset, still overlapping", 100, 50, 2, 0, 112, 50, 0, 0, true},
        {"inset edge on edge", 100, 50, 0, 0, 112, 50, 4, 0, false},
        {"both insets, edge on edge", 100, 50, 3, 0, 108, 50, 5, 0, false},
        {"both insets, overlapping", 100, 50, 3, 0, 104, 50, 5, 0, true},
        {"vertical inset edge on edge", 100, 50, 0, 2, 100, 61, 0, 2, false},
        {"vertical inset overlap", 100, 50, 0, 2, 100, 60, 0, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        put(SAPPER, c.ax, c.ay, 0, c.abw, c.abh);
        put(8, c.bx, c.by, 0, c.bbw, c.bbh);
        EXPECT_EQ(bcollide(SAPPER, 8), c.touch);
        EXPECT_EQ(bcollide(8, SAPPER), c.touch);
        drawspr(SAPPER, static_cast<int16>(c.ax), static_cast<int16>(c.ay));
        EXPECT_EQ(first[2], c.touch ? 8 : -1);
    }
    // The layering test also leaves shared edges alone.
    reset();
    put(SAPPER, 100, 50);
    put(8, 116, 50);
    EXPECT_FALSE(collide(SAPPER, 8));
    put(9, 100, 65);
    EXPECT_FALSE(collide(SAPPER, 9));
    put(10, 115, 64);
    EXPECT_TRUE(collide(SAPPER, 10));
}

TEST_F(SpriteTest, PositionsSnapToFourPixels)
{
    put(8, 28, 50);
    put(SAPPER, 13, 50);
    EXPECT_EQ(sprx[SAPPER], 12);
    EXPECT_EQ(fakedraw::count("gputim 12 50 0 4 15"), 1);
    drawspr(SAPPER, 13, 50);
    EXPECT_EQ(sprx[SAPPER], 12);
    EXPECT_EQ(first[2], -1); // at 13 it would reach x = 29 and touch the monster at 28
    drawspr(SAPPER, 15, 50);
    EXPECT_EQ(first[2], -1);
    drawspr(SAPPER, 16, 50);
    EXPECT_EQ(first[2], 8);
}

// Earth everywhere, a sapper on it, then a tunnel blob drawn partly under the sapper.
TEST_F(SpriteTest, StaticPictureGoesUnderTheSpritesAndStays)
{
    drawbackg(1);
    ASSERT_EQ(fakedraw::pixel(110, 55), 94);
    put(SAPPER, 100, 50, 5);
    ASSERT_EQ(fakedraw::pixel(110, 55), 5);

    drawrightblob(92, 50); // at (108, 49), 8 x 18 pixels
    EXPECT_EQ(fakedraw::pixel(110, 55), 5);  // the sapper stays on top
    EXPECT_EQ(fakedraw::pixel(110, 66), 0);  // the blob below the sapper
    EXPECT_EQ(fakedraw::pixel(104, 55), 5);
    EXPECT_EQ(fakedraw::pixel(116, 55), 94); // right of the blob: earth

    drawspr(SAPPER, 160, 50); // moves away
    EXPECT_EQ(fakedraw::pixel(110, 55), 0);  // the blob under its old place
    EXPECT_EQ(fakedraw::pixel(104, 55), 94); // earth where only the sapper was
    EXPECT_EQ(fakedraw::pixel(165, 55), 5);
}

TEST_F(SpriteTest, HigherSlotStaysOnTopWhenALowerOneMoves)
{
    drawbackg(1);
    put(SAPPER, 100, 50, 5);
    put(BAG, 112, 50, 62);
    ASSERT_EQ(fakedraw::pixel(113, 55), 5);
    drawspr(BAG, 108, 52);
    EXPECT_EQ(fakedraw::pixel(113, 55), 5);   // the sapper still covers the overlap
    EXPECT_EQ(fakedraw::pixel(121, 55), 62);  // the bag's new place
    EXPECT_EQ(fakedraw::pixel(125, 55), 94);  // its old right edge shows earth again
    EXPECT_EQ(fakedraw::pixel(113, 51), 5);
    EXPECT_EQ(fakedraw::pixel(113, 66), 62);
}

TEST_F(SpriteTest, EraseRestoresTheBackgroundAndRedrawsTheOthers)
{
    drawbackg(1);
    put(BAG, 108, 50, 62);
    put(SAPPER, 100, 50, 5);
    ASSERT_EQ(fakedraw::pixel(110, 55), 5);

    erasespr(SAPPER);
    EXPECT_FALSE(sprenf[SAPPER]);
    EXPECT_EQ(fakedraw::pixel(104, 55), 94);
    EXPECT_EQ(fakedraw::pixel(110, 55), 62); // the bag shows whole again

    fakedraw::st.calls.clear();
    erasespr(SAPPER); // not on the screen: nothing at all
    erasespr(0);
    EXPECT_TRUE(fakedraw::st.calls.empty());
}

// A chain of overlaps: the sapper overlaps a monster that overlaps the bag. Moving the sapper
// takes all three off and puts them back in slot order.
TEST_F(SpriteTest, OverlapChainIsRedrawnInSlotOrder)
{
    drawbackg(1);
    put(BAG, 100, 80, 62);
    put(8, 100, 66, 71);
    put(SAPPER, 100, 52, 5);
    fakedraw::st.calls.clear();
    drawspr(SAPPER, 100, 53);
    std::vector<std::string> puts;
    for (const std::string& s : fakedraw::st.calls)
        if (s.rfind("gputim", 0) == 0)
            puts.push_back(s);
    ASSERT_EQ(puts.size(), 3U);
    EXPECT_EQ(puts[0], "gputim 100 80 62 4 15");
    EXPECT_EQ(puts[1], "gputim 100 66 71 4 15");
    EXPECT_EQ(puts[2], "gputim 100 53 5 4 15");
    EXPECT_EQ(first[2], 8);
    EXPECT_EQ(first[1], -1); // the bag is reached only through the monster
}

TEST_F(SpriteTest, EverySpriteHasItsOwnSaveBuffer)
{
    std::set<uint8*> bufs;
    for (uint8* b : sprmov) {
        ASSERT_NE(b, nullptr);
        bufs.insert(b);
    }
    EXPECT_EQ(bufs.size(), static_cast<size_t>(SPRITES));
    // The fake fills whole slots; put every sprite up, overlapping, to use each one.
    for (int n = 0; n < SPRITES; ++n)
        put(n, 100 + 4 * n, 50);
    for (int n = 0; n < SPRITES; ++n)
        drawspr(static_cast<int16>(n), static_cast<int16>(104 + 4 * n), 52);
    for (int n = SPRITES - 1; n >= 0; --n)
        erasespr(static_cast<int16>(n));
    for (int y = 40; y < 80; ++y)
        for (int x = 90; x < 200; ++x)
            ASSERT_EQ(fakedraw::pixel(x, y), 0) << x << "," << y;
}

} // namespace
