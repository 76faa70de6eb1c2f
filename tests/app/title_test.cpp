/*
 * Tests the title screen's game modes, held in dgstate's gauntlet, netsim, nplayers and sappers
 * fields. switchnplayers steps these fields through a fixed table of rows, getnmode reports the
 * current row, and shownplayers writes that row's title lines. Each test first sets all four
 * fields through set_mode, so it starts from a known combination whatever earlier tests left
 * behind. The drawing test swaps ddap for a recording copy and restores it afterwards.
 */
#include "app/title.h"
#include "game/game.h"
#include "platform/draw_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets netsim as well, so a value left over from another test cannot change which row getnmode
// finds.
void set_mode(bool gauntlet, bool netsim, int16 nplayers, int16 sappers)
{
    dgstate.gauntlet = gauntlet;
    dgstate.netsim = netsim;
    dgstate.nplayers = nplayers;
    dgstate.sappers = sappers;
}

TEST(TitleModes, CycleSkipsNetSimWhenNotConfigured)
{
    set_mode(false, false, 1, 1);
    EXPECT_EQ(getnmode(), 0);
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) {
        switchnplayers();
        seen.push_back(getnmode());
    }
    // Row 3 (NetSim) is skipped because it is not configured, and after row 5 the cycle wraps to
    // 0.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 5, 0, 1}));
    EXPECT_FALSE(mode_available(3));
}

TEST(TitleModes, RowsSetTheFourFields)
{
    struct {
        int row;
        bool gauntlet;
        int16 nplayers, sappers;
    } rows[] = {{1, false, 2, 1}, {2, false, 1, 2}, {4, true, 1, 1}, {5, true, 1, 2}, {0, false, 1, 1}};
    set_mode(false, false, 1, 1);
    for (auto& r : rows) {
        switchnplayers();
        EXPECT_EQ(getnmode(), r.row);
        EXPECT_EQ(dgstate.gauntlet, r.gauntlet);
        EXPECT_EQ(dgstate.nplayers, r.nplayers);
        EXPECT_EQ(dgstate.sappers, r.sappers);
        EXPECT_FALSE(dgstate.netsim);
    }
}

TEST(TitleModes, CombinationOutsideTheTableShowsTheLastRowThenStartsOver)
{
    set_mode(true, false, 2, 1); // gauntlet with players taking turns: not a row
    EXPECT_EQ(getnmode(), 5);
    EXPECT_EQ(getnmode(), 5); // stays until the mode is changed
    switchnplayers();
    EXPECT_EQ(getnmode(), 0);
    set_mode(false, true, 1, 2); // the NetSim row without /N is not available
    EXPECT_EQ(getnmode(), 5);
    switchnplayers();
    EXPECT_EQ(getnmode(), 0);
}

// What the title screen writes: each run of letters written on one line, with its place and
// colour (spaces that erase are left out).
struct written {
    std::string text;
    int16 x, y, c;
    bool operator==(const written&) const = default;
};
std::vector<written> shown;

// Adds a letter to the last run only when it is on the same line, in the same colour, and exactly
// 12 pixels per letter past the run's start. For example, run "ON" at x 220 takes 'E' written at
// 244.
void record_gwrite(int16 x, int16 y, int16 ch, int16 c)
{
    if (ch == ' ')
        return;
    if (!shown.empty() && shown.back().y == y && shown.back().c == c &&
        shown.back().x + 12 * static_cast<int16>(shown.back().text.size()) == x) {
        shown.back().text += static_cast<char>(ch);
        return;
    }
    shown.push_back({std::string(1, static_cast<char>(ch)), x, y, c});
}

TEST(TitleModes, EachModeShowsItsTitleLinesInTheirPlaces)
{
    // Copies the whole interface so that only gwrite changes; ddap is put back after the loop.
    sapper_draw_api rec = *ddap;
    rec.gwrite = record_gwrite;
    sapper_draw_api* saved = ddap;
    ddap = &rec;
    struct {
        bool gauntlet;
        int16 nplayers, sappers;
        std::vector<written> want;
    } const modes[] = {
        {false, 1, 1, {{"ONE", 220, 25, 3}, {"PLAYER", 204, 39, 3}}},
        {false, 2, 1, {{"TWO", 220, 25, 3}, {"PLAYERS", 196, 39, 3}}},
        {false, 1, 2, {{"TWO", 180, 25, 3}, {"PLAYER", 228, 25, 3}, {"SIMULTANEOUS", 170, 39, 3}}},
        {true, 1, 1, {{"GAUNTLET", 192, 25, 3}, {"MODE", 216, 39, 3}}},
        {true, 1, 2, {{"TWO", 180, 25, 3}, {"PLAYER", 228, 25, 3}, {"GAUNTLET", 192, 39, 3}}},
    };
    for (const auto& m : modes) {
        set_mode(m.gauntlet, false, m.nplayers, m.sappers);
        shown.clear();
        shownplayers();
        EXPECT_EQ(shown, m.want) << "gauntlet " << m.gauntlet << ", " << m.nplayers << " players, " << m.sappers
                                 << " sappers";
    }
    ddap = saved;
    // Back in the one-player row before the check on what Escape does.
    set_mode(false, false, 1, 1);
    EXPECT_TRUE(title_escape_exits_program());
}

} // namespace
