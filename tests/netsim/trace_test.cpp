// The per-phase state trace: one line per phase in the NetSim game mode, from the values the
// game's view gives, and nothing outside that mode; the game's clock reaches the log lines.
#include "../test_util.h"
#include "netsim/netsim.h"
#include "netsim/netsim_debug.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool g_netsim_mode = true;

void view_clock(netsim_game_clock* c)
{
    c->running = true;
    c->frame = 77;
    c->tick = 70;
}

bool view_trace(netsim_trace_values* v)
{
    if (!g_netsim_mode)
        return false;
    v->frame = 77;
    v->randv = -2;
    v->field = 0x11111111u;
    v->dig = 0x22222222u;
    v->mon = 0x33333333u;
    v->bag = 0x44444444u;
    v->timeout = true;
    v->cur = 1;
    return true;
}

const netsim_game_view view = {view_clock, view_trace, nullptr, nullptr, nullptr, nullptr};

TEST(NetsimTrace, OneLinePerPhaseInNetSimMode)
{
    setenv("SAPPER_NETSIM_TRACE", "1", 1); // read once, at the first trace call
    netsim_set_game_view(&view);
    testutil::LogCapture log;
    g_netsim_mode = true;
    netsim_trace_state("post_sapper", true, false, 3);
    g_netsim_mode = false;
    netsim_trace_state("pre", false, false, 0);
    EXPECT_EQ(log.text(), "netsim-trace: lp=1 frame=77 phase=post_sapper rand=fffffffe field=11111111 dig=22222222 "
                          "mon=33333333 bag=44444444 levdone=1 alldead=0 timeout=1 cur=1 penalty=3\n");
    netsim_game_clock gc{};
    ASSERT_TRUE(netsim_game_clock_get(&gc));
    EXPECT_TRUE(gc.running);
    EXPECT_EQ(gc.frame, 77u);
    EXPECT_EQ(gc.tick, 70u);
    netsim_set_game_view(nullptr);
}

} // namespace
