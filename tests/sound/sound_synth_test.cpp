// Tone synthesis: the generator's samples measured, and the timers and the sound step as the
// output hears them.
#include "sound_fixture.h"

#include "sound/soundgen.h"
#include "sound/tunes.h"

#include <cmath>
#include <memory>

using namespace soundtest;

namespace {

// This lets `unique_ptr` free a generator through `sgen_dtor`.
struct gen_deleter {
    void operator()(sgen_state* s) const { sgen_dtor(s); }
};
using gen_ptr = std::unique_ptr<sgen_state, gen_deleter>;

// Samples come straight from the generator, with no sound steps in between.
std::vector<int16> render(sgen_state* s, int n)
{
    std::vector<int16> v(static_cast<std::size_t>(n));
    for (auto& x : v)
        x = sgen_getsample(s);
    return v;
}

// This goes through `getsample`, the output path. It runs the sound step and applies queued
// commands, as the tests below hear.
std::vector<int16> render_output(int n)
{
    std::vector<int16> v(static_cast<std::size_t>(n));
    for (auto& x : v)
        x = getsample();
    return v;
}

// Rising edges (from negative or zero to positive) in a run of samples.
int rising_edges(const std::vector<int16>& v)
{
    int n = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i - 1] <= 0 && v[i] > 0)
            ++n;
    return n;
}

// A run counts as silent only if every sample is exactly 0.
bool silent(const std::vector<int16>& v)
{
    for (int16 x : v)
        if (x != 0)
            return false;
    return true;
}

using Synth = AudioSide;

} // namespace

TEST(Generator, ToneFrequencyAndLevels)
{
    // The generator runs at 44100 Hz with two bands, and each band's level is divided by the band
    // count.
    gen_ptr g(sgen_ctor(44100, 2));
    ASSERT_TRUE(g);
    EXPECT_TRUE(silent(render(g.get(), 1000))) << "a new generator has every band disabled";
    for (double f : {110.0, 440.0, 1193.0, 4321.0}) {
        sgen_setband(g.get(), 0, f, 1.0);
        auto v = render(g.get(), 44100 * 2);
        // Each period of the square wave has one rising edge, so two seconds at 440 Hz give 880
        // edges, give or take 1.
        EXPECT_NEAR(rising_edges(v), 2 * f, 1) << f;
        for (int16 x : v)
            ASSERT_TRUE(x == 16383 || x == -16383) << "full level, halved over two bands";
    }
}

TEST(Generator, TwoBandsAverageAndAMutedBandStillCounts)
{
    gen_ptr g(sgen_ctor(8000, 2));
    sgen_setband(g.get(), 0, 100.0, 1.0);
    sgen_setband(g.get(), 1, 100.0, 0.5);
    int16 first = sgen_getsample(g.get());
    // Band 0 at level 1.0 gives 32767 and band 1 at 0.5 gives 16383; their average is 24575.
    EXPECT_EQ(first, (32767 + 16383) / 2);
    // The return value is the band's previous mute flag: 0 when muting here, 1 when unmuting
    // below.
    EXPECT_EQ(sgen_setmuteband(g.get(), 1, 1), 0);
    // The muted band adds 0 but still counts as a band, so 32767 / 2 = 16383.
    EXPECT_EQ(sgen_getsample(g.get()), 32767 / 2);
    EXPECT_EQ(sgen_setmuteband(g.get(), 1, 0), 1);
}

TEST(Generator, ModulatorGatesTheTones)
{
    gen_ptr g(sgen_ctor(8000, 2));
    sgen_setband(g.get(), 0, 1000.0, 1.0);
    // At 8000 Hz, a 10 Hz gate has an 800-sample period: open for the first 400 samples, closed
    // for the last 400.
    sgen_setband_mod(g.get(), 1, 10.0, 1.0, 0.0);
    auto v = render(g.get(), 800); // one period of the gate
    for (int i = 0; i < 400; ++i)
        ASSERT_NE(v[i], 0) << i;
    for (int i = 400; i < 800; ++i)
        ASSERT_EQ(v[i], 0) << i;
}

TEST(Generator, FrequencyChangeKeepsThePhase)
{
    gen_ptr g(sgen_ctor(44100, 2));
    sgen_setband(g.get(), 0, 440.0, 1.0);
    render(g.get(), 12345);
    // The phase read after 12345 samples is put back after the pitch change, so the wave carries
    // on without a jump.
    double p = sgen_getphase(g.get(), 0);
    sgen_setband(g.get(), 0, 523.0, 1.0);
    sgen_setphase(g.get(), 0, p);
    EXPECT_NEAR(sgen_getphase(g.get(), 0), p, 1e-12);
}

// Setting the phase a band already has is a step of nothing, not of a whole period: music
// re-programs an unchanged note on every step.
TEST(Generator, SettingTheSamePhaseAgainIsHarmless)
{
    gen_ptr g(sgen_ctor(44100, 2));
    sgen_setband(g.get(), 0, 587.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        double p = sgen_getphase(g.get(), 0);
        sgen_setband(g.get(), 0, 587.0, 1.0);
        sgen_setphase(g.get(), 0, p);
        ASSERT_NEAR(sgen_getphase(g.get(), 0), p, 1e-12);
        sgen_getsample(g.get());
    }
    // These calls have no check; setting the same phase twice, at 0 and just below 1, simply has
    // to go through.
    sgen_setphase(g.get(), 0, 0.0);
    sgen_setphase(g.get(), 0, 0.0);
    sgen_setphase(g.get(), 0, 0.999999999999);
    sgen_setphase(g.get(), 0, 0.999999999999);
}

TEST(Generator, LongRunsDoNotDrift)
{
    // 1000 Hz at 8000 Hz is exactly 8 samples per period. So 960000 samples are 120000 whole
    // periods, and the phase is compared for exact equality.
    gen_ptr g(sgen_ctor(8000, 1));
    sgen_setband(g.get(), 0, 1000.0, 1.0);
    // Two minutes of samples later the wave is exactly where it started.
    for (int i = 0; i < 8000 * 120; ++i)
        sgen_getsample(g.get());
    EXPECT_EQ(sgen_getphase(g.get(), 0), 0.0);
    // The step counter counts every sample taken.
    EXPECT_EQ(sgen_getstep(g.get()), 8000u * 120u);
}

TEST_F(Synth, DivisorRangeAndFrequency)
{
    struct row {
        uint16 d;
        bool sounds;
    };
    // Divisors of 41 to 16383 sound; 40 and below, 16384 and 0 stay silent.
    const row rows[] = {{40, false}, {41, true}, {1000, true}, {16383, true}, {16384, false}, {0, false}};
    // The timer alone, without sound steps re-programming it.
    spkrmode = 0;
    // `spkrmode` is set to 0 first so the timer is heard without any sound step re-programming it.
    setspkrt2();
    for (const auto& r : rows) {
        timer2(r.d, false);
        auto v = render(ssp, 2000);
        EXPECT_EQ(!silent(v), r.sounds) << r.d;
    }
    // The pitch of a divisor: 1193181 / d Hz.
    for (uint16 d : {1000, 2280, 5000, 16383}) {
        timer2(d, false);
        auto v = render(ssp, 44100);
        // For example, divisor 1000 gives 1193 Hz, which is 1193 rising edges over 44100 samples,
        // one second.
        EXPECT_NEAR(rising_edges(v), SOUND_CLOCK_HZ / d, 1) << d;
    }
}

TEST_F(Synth, TheStepRunsBeforeEverySixHundredAndSixthSample)
{
    // At 44100 Hz the sound step runs once per 606 samples.
    EXPECT_EQ(intmod, 606u);
    soundem(); // one step of click
    auto v = render_output(2000);
    // The step runs before index 605. The click then fills 606 samples, 605 to 1210, and is silent
    // from 1211 onward.
    for (int i = 0; i < 605; ++i)
        ASSERT_EQ(v[i], 0) << i;
    EXPECT_EQ(v[605], 16383) << "the click starts at the top of its wave";
    for (int i = 606; i < 1211; ++i)
        ASSERT_NE(v[i], 0) << i;
    for (int i = 1211; i < 2000; ++i)
        ASSERT_EQ(v[i], 0) << i;
}

TEST_F(Synth, SilenceWhenSoundIsOff)
{
    music(1, 1.0);
    soundfire(0);
    EXPECT_FALSE(silent(render_output(44100)));
    togglesound();
    // One step's worth of samples lets the next step apply the switch-off.
    render_output(606);
    EXPECT_TRUE(silent(render_output(44100)));
    // Effects and music started while sound is off stay silent.
    soundfire(1);
    music(0, 1.0);
    EXPECT_TRUE(silent(render_output(44100)));
}

TEST_F(Synth, MusicPlaysThroughTheGenerator)
{
    music(1, 1.0);
    auto v = render_output(44100 * 3);
    EXPECT_FALSE(silent(v));
    // No sample goes above 16383, half of full scale, since one band's level is divided by the two
    // bands.
    for (int16 x : v)
        ASSERT_LE(std::abs(x), 16383);
    // The first note's pitch shows while it sounds (its first 12 steps are before the release).
    std::vector<int16> first(v.begin() + 606, v.begin() + 606 * 12);
    // The expected edge count is the note's pitch times the window's length: 6666 samples, about
    // 0.151 s.
    double expect = static_cast<double>(SOUND_CLOCK_HZ / backgjingle[0]) * first.size() / 44100.0;
    EXPECT_NEAR(rising_edges(first), expect, 2);
}

TEST_F(Synth, EffectsSoundAgainAfterAPause)
{
    soundpause();
    soundwobble();
    // A wobble started during a pause stays silent for 70 steps. After `soundpauseoff`, the
    // following steps sound.
    EXPECT_TRUE(silent(render_output(606 * 70)));
    soundpauseoff();
    EXPECT_FALSE(silent(render_output(606 * 70))) << "the next steps sound again";
}

TEST_F(Synth, JingleIsAGatedTone)
{
    uint16 id = sound_ack_alloc();
    // The command goes through the queue, and the output path picks it up.
    sound_queue_push(SND_LEVDONE, 0, 0.0, id);
    auto v = render_output(606 * 22);
    std::vector<int16> note(v.begin() + 606, v.begin() + 606 * 21);
    EXPECT_FALSE(silent(note));
    int zeros = 0;
    for (int16 x : note)
        zeros += x == 0;
    EXPECT_GT(zeros, 0) << "the gate closes now and then";
}

// The gate divides by the last timer-0 divisor, which may not have been set yet.
TEST_F(Synth, GateWithoutATimerZeroDivisor)
{
    // With `t0rate` at 0, the gate runs at the timer-2 pitch alone: 1193181 / 2000 = 596 Hz.
    t0rate = 0;
    timer2(2000, true);
    EXPECT_EQ(ssp->bands[1].b_type, SGEN_MOD);
    EXPECT_EQ(ssp->bands[1].freq, static_cast<double>(SOUND_CLOCK_HZ / 2000));
    timer0(2035);
    EXPECT_EQ(t0rate, 2035);
    timer2(2000, true);
    // With timer 0 at 2035, the gate runs at the difference: 596 - 586 = 10 Hz, using integer
    // division.
    EXPECT_EQ(ssp->bands[1].freq, static_cast<double>(SOUND_CLOCK_HZ / 2000 - SOUND_CLOCK_HZ / 2035));
}

TEST(SoundRate, StepIntervalIsNeverZero)
{
    EXPECT_EQ(sound_intmod(44100), 606u);
    EXPECT_EQ(sound_intmod(48000), 659u);
    EXPECT_EQ(sound_intmod(8000), 110u);
    EXPECT_EQ(sound_intmod(36), 1u);
    // Very low and zero rates give a step interval of 1, never 0, so the step always has a sample
    // to run before.
    EXPECT_EQ(sound_intmod(0), 1u);
    EXPECT_EQ(sound_clamp_rate(0), SOUND_RATE_MIN);
    EXPECT_EQ(sound_clamp_rate(-44100), SOUND_RATE_MIN);
    EXPECT_EQ(sound_clamp_rate(22050), 22050);
    EXPECT_EQ(sound_clamp_rate(100000), SOUND_RATE_MAX);
    EXPECT_EQ(sound_clamp_length(0), SOUND_LENGTH_MIN);
    EXPECT_EQ(sound_clamp_length(1024), 1024);
    EXPECT_EQ(sound_clamp_length(1 << 20), SOUND_LENGTH_MAX);
}

TEST(SoundRate, TinyRateStillRuns)
{
    preinit_once();
    sound_use_generator();
    // A rate of 20 is clamped up to `SOUND_RATE_MIN`, and sampling still works at that rate.
    soundinitgen(20);
    EXPECT_EQ(ssp->srate, static_cast<uint32>(SOUND_RATE_MIN));
    for (int i = 0; i < 1000; ++i)
        getsample();
    // No fixture owns this generator, so the test frees it itself.
    soundfreegen();
}
