// The exchange between two sides over the simulated link: under every condition of the table
// every frame reaches both games exactly once, in order, with the peer's byte; a session fails
// only when the link is dead for longer than the sync time-out, and then with its reason.
#include "linksim.h"
#include "netsim/netsim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The schedules below are those of the one-second sync time-out of the link itself, not of the
// longer grace a game gives a silent link.
[[maybe_unused]] const bool one_second_timeout = (netsim_set_link_grace_ms(1000), true);

struct row {
    linksim_conditions c;
    bool survives;
};

linksim_conditions cond(const char* name)
{
    linksim_conditions c;
    c.name = name;
    c.frames = 300;
    return c;
}

std::vector<row> table()
{
    std::vector<row> rows;
    rows.push_back({cond("clean"), true});
    {
        linksim_conditions c = cond("delay 20 ms");
        c.delay_ms = 20;
        rows.push_back({c, true});
    }
    {
        linksim_conditions c = cond("delay 150 ms, answerer 150 ms late");
        c.delay_ms = 150;
        c.answerer_start_ms = 150;
        rows.push_back({c, true});
    }
    for (double loss : {0.1, 0.3}) {
        linksim_conditions c = cond(loss < 0.2 ? "loss 10 %" : "loss 30 %");
        c.loss_ab = c.loss_ba = loss;
        c.delay_ms = 20;
        rows.push_back({c, true});
    }
    {
        linksim_conditions c = cond("jitter 60 ms reorders");
        c.delay_ms = 20;
        c.jitter_ms = 60;
        c.loss_ab = c.loss_ba = 0.05;
        rows.push_back({c, true});
    }
    {
        linksim_conditions c = cond("duplicates");
        c.delay_ms = 10;
        c.jitter_ms = 15;
        c.dup = 0.5;
        rows.push_back({c, true});
    }
    {
        linksim_conditions c = cond("asymmetric loss");
        c.delay_ms = 20;
        c.loss_ab = 0.25;
        c.loss_ba = 0.0;
        rows.push_back({c, true});
    }
    {
        linksim_conditions c = cond("asymmetric loss, the other way");
        c.delay_ms = 20;
        c.loss_ab = 0.0;
        c.loss_ba = 0.25;
        rows.push_back({c, true});
    }
    {
        linksim_conditions c = cond("blackout 600 ms");
        c.delay_ms = 20;
        c.blackout_at_ms = 5000;
        c.blackout_ms = 600;
        rows.push_back({c, true});
    }
    {
        linksim_conditions c = cond("blackout 3 s");
        c.delay_ms = 20;
        c.blackout_at_ms = 5000;
        c.blackout_ms = 3000;
        rows.push_back({c, false});
    }
    {
        linksim_conditions c = cond("link dead from the start");
        c.loss_ab = c.loss_ba = 1.0;
        rows.push_back({c, false});
    }
    return rows;
}

TEST(NetsimLinkSim, EveryFrameOnceInOrderOrAFailureThatMustBe)
{
    for (const row& r : table()) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            linksim_conditions c = r.c;
            c.seed = seed;
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            linksim_result res = linksim_run(c);
            for (const linksim_side_result& s : res.side) {
                EXPECT_TRUE(s.in_order);
                if (r.survives) {
                    EXPECT_FALSE(s.failed) << s.why;
                    EXPECT_EQ(s.delivered, c.frames);
                }
            }
            if (!r.survives) {
                EXPECT_FALSE(res.completed());
                // The caller is never in slow start: it times out. The answerer either times
                // out too or, never having heard the caller, waits for the call to be set up.
                EXPECT_TRUE(res.side[0].failed);
                EXPECT_EQ(res.side[0].why.rfind("retransmit timeout: frame ", 0), 0u) << res.side[0].why;
                if (res.side[1].failed) {
                    EXPECT_EQ(res.side[1].why.rfind("retransmit timeout: frame ", 0), 0u) << res.side[1].why;
                }
            }
        }
    }
}

// The aim at 80 ms frames, 10 % loss each way and 20 ms one-way delay: 99 % of frames on time
// and no session failure, over several sessions.
TEST(NetsimLinkSim, TenPercentLossStaysSmooth)
{
    uint32_t delivered = 0, stalls = 0;
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        linksim_conditions c = cond("loss 10 %");
        c.frames = 1000;
        c.delay_ms = 20;
        c.loss_ab = c.loss_ba = 0.1;
        c.seed = seed;
        linksim_result res = linksim_run(c);
        ASSERT_TRUE(res.completed()) << res.side[0].why << res.side[1].why;
        for (const linksim_side_result& s : res.side) {
            delivered += s.delivered;
            stalls += s.stalls;
        }
    }
    EXPECT_GE(1.0 - static_cast<double>(stalls) / delivered, 0.99) << stalls << " stalls in " << delivered;
}

TEST(NetsimLinkSim, LeadFollowsWhichSideIsAhead)
{
    // The answerer starts 200 ms late: the caller runs ahead of it, so the answerer sees a
    // positive lead at first, and the caller a negative one.
    linksim_conditions c = cond("answerer late");
    c.frames = 5;
    c.delay_ms = 10;
    c.answerer_start_ms = 200;
    linksim_result res = linksim_run(c);
    ASSERT_TRUE(res.completed());
    EXPECT_GT(res.side[1].leads.front(), 0);
    EXPECT_LT(res.side[0].leads.front(), 0);
}

TEST(NetsimLinkSim, RoundTripFilterSettlesOnTheLink)
{
    linksim_conditions c = cond("delay 30 ms");
    c.delay_ms = 30;
    linksim_result res = linksim_run(c);
    ASSERT_TRUE(res.completed());
    for (const linksim_side_result& s : res.side)
        EXPECT_NEAR(s.rtprop_us, 60000, 2000);
}

} // namespace
