#include "game/frameclock.h"
#include "game/game.h"

#include "fake_frameclock.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FrameClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::now = 100000;
        FakeClock::sleeps.clear();
        frameclock_set_source({FakeClock::ticks, FakeClock::delay});
        dgstate.ftime = 80000;
        dgstate.netsim_remote_lead_ms = 0;
        inittimer();
    }
    void TearDown() override { frameclock_reset_source(); }
};

TEST_F(FrameClockTest, FirstWaitIsOneFrame)
{
    gethrt(false, 1);
    ASSERT_EQ(FakeClock::sleeps.size(), 1u);
    EXPECT_EQ(FakeClock::sleeps[0], 80u);
}

TEST_F(FrameClockTest, MultThreeWaitsAThird)
{
    gethrt(false, 3);
    ASSERT_EQ(FakeClock::sleeps.size(), 1u);
    EXPECT_EQ(FakeClock::sleeps[0], 27u);
}

TEST_F(FrameClockTest, SettlesAroundTheFrameAndDoesNotMakeUpALateFrame)
{
    for (int i = 0; i < 50; ++i) {
        gethrt(false, 1);
        FakeClock::now += 2; // the frame's own work
    }
    for (size_t i = 10; i < FakeClock::sleeps.size(); ++i) {
        EXPECT_GE(FakeClock::sleeps[i], 75u) << i;
        EXPECT_LE(FakeClock::sleeps[i], 85u) << i;
    }
    FakeClock::now += 300; // one frame is very late
    FakeClock::sleeps.clear();
    for (int i = 0; i < 5; ++i)
        gethrt(false, 1);
    // The following waits are shortened only slightly: no burst of short frames.
    for (uint32 s : FakeClock::sleeps) {
        EXPECT_GE(s, 70u);
        EXPECT_LE(s, 85u);
    }
}

// A NetSim game's schedule, one call after another: the clock when the wait starts, whether the
// schedule is kept, and the wait it gives (80 ms loop period, 80 ms frames).
TEST(FrameSchedule, TakesTheTimeTheLinkHeldAFrameOffTheNextWaits)
{
    struct step {
        double now;
        bool keep;
        long want;
        const char* what;
    } steps[] = {
        {1000, true, 80, "the first wait is the loop's"},
        {1080, true, 80, "on schedule"},
        {1220, true, 20, "held up 60 ms: the next wait is 60 ms shorter"},
        {1340, true, 0, "held up 100 ms: no wait"},
        {1340, true, 60, "the 20 ms still owed come off this one"},
        {1700, true, 80, "more than two frames behind: afresh from now"},
        {1780, true, 80, "on the new schedule"},
        {900, true, 80, "the clock went back: afresh"},
        {1300, false, 80, "outside a NetSim game: the loop's wait, nothing made up"},
        {1500, true, 80, "kept again: afresh"},
    };
    frame_schedule s{};
    for (const auto& st : steps)
        EXPECT_EQ(frame_schedule_wait(&s, st.now, 80.0, 80.0, st.keep), st.want) << st.what;
}

TEST_F(FrameClockTest, NoPacingMeansNoSleepUnlessAsked)
{
    dgstate.ftime = 1;
    gethrt(false, 1);
    EXPECT_TRUE(FakeClock::sleeps.empty());
    gethrt(true, 1);
    ASSERT_EQ(FakeClock::sleeps.size(), 1u);
    EXPECT_EQ(FakeClock::sleeps[0], 10u);
}

TEST_F(FrameClockTest, FramesCountAndDeathFastForwardDoesNotSleep)
{
    resetframe(true);
    EXPECT_TRUE(gamerunning());
    deathffwd = true;
    newframe();
    newframe();
    EXPECT_TRUE(FakeClock::sleeps.empty());
    deathffwd = false;
    newframe();
    EXPECT_EQ(FakeClock::sleeps.size(), 1u);
    EXPECT_EQ(getframe(), 3u);
    resetframe(false);
    EXPECT_EQ(getframe(), 0u);
    EXPECT_FALSE(gamerunning());
}

TEST_F(FrameClockTest, HugeFrameTimeKeepsTheFilterStable)
{
    // The brake key can push the frame time past what the loop filter follows: its cut-off is
    // held below half its rate rather than the filter being left unset.
    for (uint32 ft : {FTIME_MAX, FTIME_MAX + 1, 0xFFFFFFFFu}) {
        testutil::LogCapture log;
        dgstate.ftime = ft;
        inittimer();
        EXPECT_EQ(log.text().find("recfilter_init"), std::string::npos) << ft << ": " << log.text();
    }
    dgstate.ftime = 80000;
}

TEST(PhaseDetector, ErrorSignAndTarget)
{
    PFD p;
    PFD_init(&p, 0);
    EXPECT_EQ(PFD_get_error(&p, 10.2), 0.0);
    EXPECT_EQ(p.target_clk, 11.0);
    EXPECT_DOUBLE_EQ(PFD_get_error(&p, 10.9), 11.0 - 10.9); // early: aims one further
    EXPECT_EQ(p.target_clk, 12.0);
    EXPECT_DOUBLE_EQ(PFD_get_error(&p, 12.5), -0.5); // late: aims at the next boundary
    EXPECT_EQ(p.target_clk, 13.0);
}

TEST(RecFilter, LowPassAndCutoffCheck)
{
    recfilter f;
    ASSERT_TRUE(recfilter_init(&f, 12.5, 0.1));
    double y = 0;
    for (int i = 0; i < 2000; ++i)
        y = recfilter_apply(&f, 1.0);
    EXPECT_NEAR(y, 1.0, 1e-6);
    EXPECT_EQ(recfilter_getlast(&f), y);
    EXPECT_FALSE(recfilter_init(&f, 0.1, 0.1));
}

} // namespace
