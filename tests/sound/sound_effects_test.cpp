// The effects' state machines, stepped one sound step at a time; t2val is the divisor each
// step leaves for the effects band (40 = nothing).
#include "sound_fixture.h"

#include <algorithm>
#include <map>

using namespace soundtest;

namespace {

using Effects = AudioSide;

// Steps (1-based) at which t2val was not 40, with the divisor.
std::map<int, int> sounding(const std::vector<int>& trace)
{
    // Keys are 1-based step numbers; a trace {T2_NONE, 1000, T2_NONE} gives {{2, 1000}}.
    std::map<int, int> m;
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i] != T2_NONE)
            m[static_cast<int>(i) + 1] = trace[i];
    return m;
}

// 1-based number of the last step that sounded, or 0 when every step was silent; the tests use it
// to tell when an effect has ended.
int last_sounding_step(const std::vector<int>& trace)
{
    int last = 0;
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i] != T2_NONE)
            last = static_cast<int>(i) + 1;
    return last;
}

} // namespace

TEST_F(Effects, ShortEffects)
{
    struct row {
        const char* name;
        void (*start)();
        std::map<int, int> expect; // step -> divisor, over the first 12 steps
    };
    const row rows[] = {
        {"emerald click", soundem, {{1, 1000}}},
        {"bag breaks", soundbreak, {{1, 15000}, {2, 15000}, {3, 15000}}},
        {"bonus", soundbonus,
         {{1, 1230}, {2, 1230}, {3, 1230}, {4, 1230}, {5, 1230}, {8, 1513}, {9, 1513}, {10, 1513}, {11, 1513},
          {12, 1513}}},
    };
    for (const auto& r : rows) {
        // Every row starts from a reset backend so one effect cannot run on into the next row's
        // trace.
        sound_backend_reset();
        initsound();
        r.start();
        EXPECT_EQ(sounding(t2_trace(12)), r.expect) << r.name;
    }
}

TEST_F(Effects, FallingBagSoundsOneStepInFourEachLower)
{
    soundfall();
    auto s = sounding(t2_trace(40));
    std::map<int, int> expect;
    // Steps 3, 7, ..., 39 with divisors 1000, 1050, ..., 1450; for k = 9 that is step 39 at 1450.
    for (int k = 0; k < 10; ++k)
        expect[3 + 4 * k] = 1000 + 50 * k;
    EXPECT_EQ(s, expect);
    soundfalloff();
    EXPECT_EQ(last_sounding_step(t2_trace(20)), 0);
}

TEST_F(Effects, WobbleCycle)
{
    soundwobble();
    auto s = sounding(t2_trace(128));
    // Eight sounding steps in 128, one every sixteenth step; only some of their divisors are
    // pinned.
    EXPECT_EQ(s.size(), 8u);
    EXPECT_EQ(s[16], 2500);
    EXPECT_EQ(s[32], 3000);
    EXPECT_EQ(s[48], 2500);
    EXPECT_EQ(s[64], 2000);
    EXPECT_EQ(s[128], 2000);
    soundwobbleoff();
    EXPECT_EQ(last_sounding_step(t2_trace(70)), 0);
}

TEST_F(Effects, EmeraldChimeUsesThePitchOfTheRun)
{
    const int pitches[8] = {2280, 2032, 1810, 1708, 1522, 1356, 1208, 1140};
    for (int n = 0; n < 8; ++n) {
        sound_backend_reset();
        initsound();
        // Each run index starts from a reset state; 14 sounding steps are two per eight-step
        // group, and (at - 1) % 8 < 2 means steps 1, 2, 9, 10 and so on, so the seventh group ends
        // on step 50.
        soundemerald(n);
        auto trace = t2_trace(70);
        auto s = sounding(trace);
        // Two steps in every eight, seven times.
        EXPECT_EQ(s.size(), 14u) << n;
        for (auto [at, d] : s) {
            EXPECT_EQ(d, pitches[n]);
            EXPECT_LT((at - 1) % 8, 2) << "step " << at;
        }
        EXPECT_EQ(last_sounding_step(trace), 50);
    }
    // A pitch step out of range does not read past the table.
    soundemerald(99);
    // An index of 99 must give the same pitch as index 7, the last entry of the table.
    EXPECT_EQ(t2_trace(1)[0], 1140);
}

TEST_F(Effects, GoldAlternatesTwoGlidingPitchesForThirtySteps)
{
    soundgold();
    auto trace = t2_trace(40);
    EXPECT_EQ(last_sounding_step(trace), 30);
    // Steps alternate between two voices: even indices hold the low-pitch voice starting at
    // divisor 4000, odd ones the other starting at 500 + 500 / 16 = 531.
    EXPECT_EQ(trace[0], 4000);
    EXPECT_EQ(trace[1], 500 + 500 / 16);
    for (int i = 2; i < 30; i += 2) {
        EXPECT_LT(trace[i], trace[i - 2]) << "the low voice falls";
        EXPECT_GT(trace[i + 1], trace[i - 1]) << "the high voice rises";
    }
}

TEST_F(Effects, EatenMonsterRepeatsThreeTimes)
{
    soundeatm();
    auto trace = t2_trace(80);
    EXPECT_EQ(last_sounding_step(trace), 60);
    std::vector<int> first(trace.begin(), trace.begin() + 20);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), trace.begin() + 20));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), trace.begin() + 40));
    // A 20-step pattern played three times, ending on step 60; its second step is 1875 - 117 =
    // 1758.
    EXPECT_EQ(trace[1], 1875 - 1875 / 16);
}

TEST_F(Effects, SapperDeathFallsThenStopsTheMusic)
{
    // The tune is started and stepped first so there is music playing for the death sound to stop.
    music(1, 1.0);
    step(5);
    EXPECT_TRUE(sound_backend_music_view().playing);
    soundddie();
    auto trace = t2_trace(60);
    EXPECT_FALSE(sound_backend_music_view().playing);
    // Steps 1 to 10 give 19000, 18000, ..., 10000; step 11 jumps to 10500, and the last sounding
    // step is step 50 at 30000.
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(trace[k - 1], 20000 - 1000 * k);
    EXPECT_EQ(trace[10], 10500);
    EXPECT_EQ(last_sounding_step(trace), 50);
    EXPECT_EQ(trace[49], 30000);
}

TEST_F(Effects, ExtraLife)
{
    sound1up();
    auto trace = t2_trace(100);
    EXPECT_EQ(last_sounding_step(trace), 94);
    // The fourth step with 93 steps left works out to 93 * 4 + 600 = 972.
    EXPECT_EQ(trace[3], 93 * 4 + 600); // duration 93: 93 / 3 = 31 is odd
    EXPECT_EQ(trace[0], T2_NONE);      // duration 96: 32 is even
}

TEST_F(Effects, ShotRisesWithNoiseUntilItEnds)
{
    // Fixing the noise seed makes the trace repeatable from run to run.
    randvs = 0;
    soundfire(0);
    auto trace = t2_trace(600);
    int value = 500;
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(trace[i], T2_NONE) << i;
            continue;
        }
        // A model of the divisor's rise: 500 becomes 509, then 518, and so on; the noise may add
        // up to value / 8 on top of it.
        value += value / 55;
        if (value > 30000) {
            // When the model would pass 30000, the sounding step before it must be the last one.
            EXPECT_EQ(last_sounding_step(trace), i - 1);
            ended = true;
            break;
        }
        EXPECT_GE(trace[i], value);
        EXPECT_LT(trace[i], value + value / 8);
    }
    EXPECT_TRUE(ended);
}

TEST_F(Effects, TwoShotsTakeTurns)
{
    soundfire(0);
    step(200);
    // Player 0's shot has been rising for 200 steps, so its divisor is far above player 1's fresh
    // one; the 1500 threshold tells them apart.
    soundfire(1); // much lower divisor than player 0's by now
    auto s = sounding(t2_trace(40));
    ASSERT_GE(s.size(), 10u);
    bool expect_high = true;
    bool first = true;
    // The first sounding step is not checked because either shot may go first; after that high and
    // low must alternate.
    for (auto [at, d] : s) {
        bool high = d > 1500;
        if (!first) {
            EXPECT_EQ(high, expect_high) << "step " << at;
        }
        first = false;
        expect_high = !high;
    }
}

TEST_F(Effects, ExplosionStopsItsShot)
{
    soundfire(1);
    step(10);
    soundexplode(1);
    auto trace = t2_trace(30);
    // The explosion replaces the shot: 1500 loses an eighth each step, 1500 to 1313 to 1149 and so
    // on, for ten steps.
    int v = 1500;
    for (int i = 0; i < 10; ++i) {
        v -= v >> 3;
        EXPECT_EQ(trace[i], v);
    }
    EXPECT_EQ(last_sounding_step(trace), 10);
}

TEST_F(Effects, BonusHasPriorityOverFall)
{
    soundfall();
    soundbonus();
    auto trace = t2_trace(16);
    // Steps 1-5 and 8-13 belong to the bonus tone; the fall shows only in its gaps.
    for (int st = 1; st <= 16; ++st) {
        // b is -1 for steps the bonus does not own; step 16 gives 16 % 16 = 0 and is excluded, so
        // steps 6, 7, 14, 15 and 16 are left unchecked.
        int b = (st % 16 <= 5 && st % 16 != 0) ? 1230 : (st % 16 >= 8 && st % 16 <= 13) ? 1513 : -1;
        if (b > 0) {
            EXPECT_EQ(trace[st - 1], b) << st;
        }
    }
    // The fall sounds on steps 3 + 4k; steps 3 and 11 are hidden under the bonus, so step 7 (k =
    // 1, 1050) and step 15 (k = 3, 1150) show it.
    EXPECT_EQ(trace[6], 1050) << "step 7 is the fall's, between the bonus notes";
    EXPECT_EQ(trace[14], 1150);
}

TEST_F(Effects, EffectTakesTheSpeakerFromTheMusic)
{
    music(1, 1.0);
    step(3);
    EXPECT_EQ(spkrmode, 1) << "music mode";
    EXPECT_TRUE(soundt0flag);
    soundem();
    step(1);
    EXPECT_EQ(t2val, 1000);
    EXPECT_EQ(spkrmode, 0) << "the effect band is the audible one";
    EXPECT_FALSE(soundt0flag);
    step(1);
    EXPECT_EQ(spkrmode, 1) << "the music comes back on the first step without an effect";
}

TEST_F(Effects, StopSilencesEverything)
{
    // Every effect plus a tune is started and given three steps before the stop, so each one is
    // running when it is silenced.
    soundfall();
    soundwobble();
    soundfire(0);
    soundexplode(1);
    soundbonus();
    soundgold();
    soundeatm();
    sound1up();
    music(0, 1.0);
    step(3);
    soundstop();
    auto trace = t2_trace(200);
    EXPECT_EQ(last_sounding_step(trace), 0);
    EXPECT_FALSE(sound_backend_music_view().playing);
}
