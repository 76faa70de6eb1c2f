// Text, the status line and the pictures chosen for the actors and static pictures.
#include "fake_draw.h"

#include "game/drawing.h"
#include "game/sprite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DrawingTest = FakeDrawTest;
using Calls = std::vector<std::string>;

// Builds the line the fake's gwrite logs for one character, so expected calls can be compared
// string for string with fakedraw::st.calls.
std::string gw(int x, int y, int ch, int c)
{
    return "gwrite " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(ch) + " " +
           std::to_string(c);
}

// Appends the expected gwrite lines for a string on row 0, the status line, stepping x by the
// 12-pixel character pitch; the unsigned char cast keeps bytes above 0x7F as positive codes,
// matching what the fake logs.
void text(Calls& v, int x, const std::string& s, int c)
{
    for (char ch : s) {
        v.push_back(gw(x, 0, static_cast<unsigned char>(ch), c));
        x += 12;
    }
}

// Expected log line for one 4x12 life picture, or its eraser, on row 0.
void icon(Calls& v, int x, int pic)
{
    v.push_back("gputim " + std::to_string(x) + " 0 " + std::to_string(pic) + " 4 12");
}

TEST_F(DrawingTest, TextReplacesCharactersWithoutGlyphs)
{
    outtext(ddap, "A~B", 10, 20, 1);
    outtext(ddap, "a1", 10, 40, 2);
    outtext(ddap, "!\x1f\x7f\x80.:_", 10, 60, 0);
    // Characters with no glyph ('~', '!', the control byte, 0x7F and 0x80) are drawn as spaces in
    // their own cells, while letters, digits, '.', ':' and '_' keep their codes; "A~B" from x 10
    // lands at 10, 22 and 34.
    Calls want = {gw(10, 20, 'A', 1), gw(22, 20, ' ', 1), gw(34, 20, 'B', 1), gw(10, 40, 'a', 2),
                  gw(22, 40, '1', 2), gw(10, 60, ' ', 0), gw(22, 60, ' ', 0), gw(34, 60, ' ', 0),
                  gw(46, 60, ' ', 0), gw(58, 60, '.', 0), gw(70, 60, ':', 0), gw(82, 60, '_', 0)};
    EXPECT_EQ(fakedraw::st.calls, want);
}

TEST_F(DrawingTest, TextPitchAndErasing)
{
    outtext(ddap, "NINE CHRS", 100, 0, 3);
    // Nine characters from x 100 put the last one at 100 + 8 * 12 = 196.
    EXPECT_EQ(fakedraw::st.calls.back(), gw(196, 0, 'S', 3));

    fakedraw::st.calls.clear();
    // outtextl draws only the first l characters of a longer string.
    outtextl(ddap, "ABCDEF", 0, 12, 1, 2);
    EXPECT_EQ(fakedraw::st.calls, (Calls{gw(0, 12, 'A', 1), gw(12, 12, 'B', 1)}));

    fakedraw::st.calls.clear();
    erasetext(ddap, 5, 96, 0, 2);
    Calls want;
    text(want, 96, "     ", 2);
    EXPECT_EQ(fakedraw::st.calls, want);
    // Five erased cells from x 96 reach x 155, the last column of the fifth cell (96 + 5 * 12 -
    // 1), and the fake clears a space to 0.
    EXPECT_EQ(fakedraw::pixel(155, 5), 0);

    fakedraw::st.calls.clear();
    outtext(ddap, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, 100, 0); // the longest line
    EXPECT_EQ(fakedraw::st.calls.size(), 26U);
}

TEST_F(DrawingTest, TextLengthOutsideTheLineIsFatal)
{
    // Every entry point checks its length against 1..26, so 0, 27, 36 and the empty string all
    // fail the assertion; outtext takes its length from the string.
    EXPECT_DEATH(outtextl(ddap, "A", 0, 0, 0, 0), "l > 0 && l <= MAX_TEXT_LEN");
    EXPECT_DEATH(outtextl(ddap, "ABCDEFGHIJKLMNOPQRSTUVWXYZA", 0, 0, 0, 27), "l > 0 && l <= MAX_TEXT_LEN");
    EXPECT_DEATH(outtext(ddap, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0, 0, 0), "l > 0 && l <= MAX_TEXT_LEN");
    EXPECT_DEATH(outtext(ddap, "", 0, 0, 0), "l > 0 && l <= MAX_TEXT_LEN");
    EXPECT_DEATH(erasetext(ddap, 27, 0, 0, 0), "l > 0 && l <= MAX_TEXT_LEN");
}

TEST_F(DrawingTest, StatusLineLives)
{
    struct {
        const char* what;
        int16 nplayers, sappers, lives0, lives1;
        Calls want;
    } cases[] = {
        {"one spare life", 1, 1, 2, 0, {}},
        {"no spare life", 1, 1, 1, 0, {}},
        {"five spare lives", 1, 1, 6, 0, {}},
        {"second player, six spare lives", 2, 1, 1, 7, {}},
        {"second player, two spare lives", 2, 1, 1, 3, {}},
        {"second sapper, two spare lives", 1, 2, 1, 3, {}},
        {"second sapper, twelve spare lives", 1, 2, 1, 13, {}},
    };
    // One spare life: after five cells are blanked at x 96, the first of four slots from x 80, 20
    // apart, gets picture 110 and the rest get 112, which the fake treats as a blank eraser.
    text(cases[0].want, 96, "     ", 2);
    icon(cases[0].want, 80, 110);
    icon(cases[0].want, 100, 112);
    icon(cases[0].want, 120, 112);
    icon(cases[0].want, 140, 112);

    // No spare life leaves all four slots blank.
    text(cases[1].want, 96, "     ", 2);
    for (int x : {80, 100, 120, 140})
        icon(cases[1].want, x, 112);

    // More than four spare lives show one icon followed by "X" and the count as text at x 100.
    text(cases[2].want, 96, "     ", 2);
    icon(cases[2].want, 80, 110);
    text(cases[2].want, 100, "X5", 2);

    // In cases 3 to 6 the first side has no spare life; the second side is then blanked from x 164
    // and filled right to left from x 224.
    for (int i = 3; i <= 6; ++i) {
        text(cases[i].want, 96, "     ", 2);
        for (int x : {80, 100, 120, 140})
            icon(cases[i].want, x, 112);
        text(cases[i].want, 164, "     ", 2);
    }
    // Six spare lives on the second side: the count and "X" end at x 220, just before the icon at
    // 224.
    text(cases[3].want, 196, "6X", 2);
    icon(cases[3].want, 224, 111);
    for (int i : {4, 5}) {
        // Picture 111 stands for the second player and 113 for the second sapper; two spare lives
        // fill slots 224 and 204 and blank 184 and 164.
        int pic = i == 4 ? 111 : 113;
        icon(cases[i].want, 224, pic);
        icon(cases[i].want, 204, pic);
        icon(cases[i].want, 184, 112);
        icon(cases[i].want, 164, 112);
    }
    // A two-digit count starts one cell further left, at 184, so its text still ends at 220; this
    // case expects colour 1.
    text(cases[6].want, 184, "12X", 1);
    icon(cases[6].want, 224, 113);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakedraw::st.calls.clear();
        dgstate.nplayers = c.nplayers;
        dgstate.sappers = c.sappers;
        digdat[0].lives = c.lives0;
        digdat[1].lives = c.lives1;
        drawlives(ddap);
        EXPECT_EQ(fakedraw::st.calls, c.want);
    }
}

TEST_F(DrawingTest, GauntletClockReplacesTheLives)
{
    struct {
        // The expected strings treat 1193181 counts as one second, truncated: 120 * 1193181 - 1
        // still shows 1:59, and 0xFFFFFFFF holds 3599 whole seconds, so it shows 59:59.
        uint32 cgtime;
        const char* shown;
    } const cases[] = {
        {3599u * 1193181u, " 59:59"},
        {61u * 1193181u, "  1:01"},
        {120u * 1193181u - 1u, "  1:59"},
        {1193180u, "  0:00"},
        {0xFFFFFFFFu, " 59:59"}, // the most the counter holds
    };
    // The clock takes the place of every life picture even with two sappers, written as six
    // characters at x 124 in colour 3.
    dgstate.gauntlet = true;
    dgstate.sappers = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        fakedraw::st.calls.clear();
        dgstate.cgtime = c.cgtime;
        drawlives(ddap);
        Calls want;
        text(want, 124, c.shown, 3);
        EXPECT_EQ(fakedraw::st.calls, want);
    }
}

// Fixture for the sapper pictures: sapper n is sprite 16 + n, and its current picture sprch[16 +
// n] is read after each drawsapper call.
class SapperPictureTest : public DrawingTest {
protected:
    // Draws sapper n `times` times and returns the pictures shown.
    static std::vector<int> draw(int n, int16 t, bool f, int times)
    {
        std::vector<int> pics;
        for (int i = 0; i < times; ++i) {
            drawsapper(n, t, 100, 50, f);
            pics.push_back(sprch[16 + n]);
        }
        return pics;
    }
    void SetUp() override
    {
        DrawingTest::SetUp();
        // Both sapper sprites start at 100,50, the point drawsapper is given.
        movedrawspr(16, 100, 50);
        movedrawspr(17, 100, 50);
    }
};

TEST_F(SapperPictureTest, FramesRunBackAndForth)
{
    // The four-step cycle runs middle, high, middle, low frame and starts on the middle one, so
    // picture 1 is the low frame of this facing.
    EXPECT_EQ(draw(0, DIR_RIGHT, true, 7), (std::vector<int>{2, 3, 2, 1, 2, 3, 2}));
    EXPECT_EQ(sprwid[16], 4);
    EXPECT_EQ(sprhei[16], 15);
}

TEST_F(SapperPictureTest, PictureFollowsFacingFireStateAndSapper)
{
    // Each facing and fire state has its own group of three frames; sapper 1's pictures are sapper
    // 0's plus 31 (33 against 2, 54 against 23), and facings 15, 10 and 14 show a single picture.
    struct {
        int n;
        int16 t;
        bool f;
        std::vector<int> pics;
    } const cases[] = {
        {0, DIR_RIGHT, false, {5, 6, 5, 4}},  {0, DIR_UP, true, {8, 9, 8, 7}},
        {0, DIR_LEFT, true, {14, 15, 14, 13}}, {0, DIR_DOWN, false, {23, 24, 23, 22}},
        {1, DIR_RIGHT, true, {33, 34, 33, 32}}, {1, DIR_DOWN, false, {54, 55, 54, 53}},
        {0, 15, false, {25, 25}},              {1, 15, false, {56, 56}},
        {0, 10, false, {30}},                  {1, 14, false, {57}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sapper " << c.n << " t " << c.t);
        // reset() gives each case a fresh start, so every expected sequence begins on the middle
        // frame.
        reset();
        movedrawspr(static_cast<int16>(16 + c.n), 100, 50);
        EXPECT_EQ(draw(c.n, c.t, c.f, static_cast<int>(c.pics.size())), c.pics);
    }
}

TEST_F(SapperPictureTest, RefusedFacingDrawsNothingAndEmptiesTheTouchLists)
{
    // Filling first with 7 shows that a refused facing sets every entry to -1 rather than leaving
    // it alone.
    for (int& f : first)
        f = 7;
    fakedraw::st.calls.clear();
    drawsapper(0, DIR_NONE, 100, 50, true);
    drawsapper(0, 8, 100, 50, true);
    EXPECT_TRUE(fakedraw::st.calls.empty());
    for (int f : first)
        EXPECT_EQ(f, -1);
    // The animation still stepped twice: frames 1 and 2 were used up.
    EXPECT_EQ(draw(0, DIR_RIGHT, true, 1), (std::vector<int>{2}));
}

TEST_F(SapperPictureTest, RoundStartResetsTheAnimations)
{
    draw(0, DIR_RIGHT, true, 2);
    drawfire(0, 100, 50, 0);
    initmbspr();
    // initmbspr sets the sapper sprite's next picture to 0 and the fire sprite's to 82 at 2x8, and
    // restarts both animations: the next sapper draw shows 2 again and the next fire draw 83.
    EXPECT_EQ(sprnch[16], 0);
    EXPECT_EQ(sprnch[14], 82);
    EXPECT_EQ(sprnwid[14], 2);
    EXPECT_EQ(sprnhei[14], 8);
    EXPECT_EQ(draw(0, DIR_RIGHT, true, 1), (std::vector<int>{2}));
    drawfire(0, 100, 50, 0);
    EXPECT_EQ(sprch[14], 83);
}

TEST_F(DrawingTest, FirePictures)
{
    // Sprite 14 carries sapper 0's fire and sprite 15 sapper 1's.
    movedrawspr(14, 100, 50);
    movedrawspr(15, 200, 50);
    std::vector<int> pics;
    for (int i = 0; i < 4; ++i) {
        drawfire(0, 100, 50, 0);
        pics.push_back(sprch[14]);
    }
    for (int16 t = 1; t <= 3; ++t) {
        drawfire(1, 200, 50, t);
        pics.push_back(sprch[15]);
    }
    drawfire(1, 200, 50, 0);
    pics.push_back(sprch[15]);
    drawfire(0, 100, 50, 2);
    pics.push_back(sprch[14]);
    // Fire 0 at t 0 cycles 83, 84, 82, 83; fire 1 at t 1..3 gives 117..119 and then 115 at t 0;
    // fire 0 at t 2 gives 86.
    EXPECT_EQ(pics, (std::vector<int>{83, 84, 82, 83, 117, 118, 119, 115, 86}));
    EXPECT_EQ(sprwid[15], 2);
    EXPECT_EQ(sprhei[15], 8);
}

TEST_F(DrawingTest, BonusAndGold)
{
    // The bonus enables sprite 0 and is drawn 2 pixels left of the given x, as picture 81 at 4x15.
    drawbonus(50, 60);
    EXPECT_TRUE(sprenf[0]);
    EXPECT_EQ(fakedraw::st.calls.back(), "gputim 48 60 81 4 15");
    movedrawspr(3, 100, 50);
    // Sprite 3 ends up showing picture 65, drawn at the given place at 4x15.
    drawgold(2, 3, 104, 56);
    EXPECT_EQ(sprch[3], 65);
    EXPECT_EQ(fakedraw::st.calls.back(), "gputim 104 56 65 4 15");
}

TEST_F(DrawingTest, StaticPicturesAndTheirPlaces)
{
    struct {
        void (*draw)(int16, int16);
        const char* want;
    } const cases[] = {
        {drawrightblob, "gputim 116 49 102 2 18"}, {drawleftblob, "gputim 92 49 104 2 18"},
        {drawtopblob, "gputim 96 44 103 6 6"},     {drawbottomblob, "gputim 96 65 105 6 6"},
        {drawfurryblob, "gputim 96 65 107 6 8"},   {drawsquareblob, "gputim 96 67 106 6 6"},
        {drawemerald, "gputim 100 50 108 4 10"},   {eraseemerald, "gputim 100 50 109 4 10"},
    };
    // Each static picture is a single gputim placed relative to the given point: the side blobs at
    // x+16 and x-8 one row up, the top and bottom blobs at x-4 with y-6 and y+15, and the emerald
    // and its eraser at the point itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        fakedraw::st.calls.clear();
        c.draw(100, 50);
        EXPECT_EQ(fakedraw::st.calls, (Calls{c.want}));
    }
    fakedraw::st.calls.clear();
    // drawlife with 3 uses picture 113, the same picture the second sapper's life icons show.
    drawlife(3, 164, 0);
    EXPECT_EQ(fakedraw::st.calls, (Calls{"gputim 164 0 113 4 12"}));
}

} // namespace
