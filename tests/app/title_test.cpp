#include "app/title.h"
#include "game/game.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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

TEST(TitleModes, TableIsTheGamesModes)
{
    EXPECT_TRUE(possible_modes[NMODES - 1].last);
    for (int i = 0; i < NMODES - 1; ++i)
        EXPECT_FALSE(possible_modes[i].last);
    EXPECT_TRUE(title_escape_exits_program());
}

} // namespace
