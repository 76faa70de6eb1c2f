// The music sequencer, the end-of-level jingle and the acknowledgements they post.
#include "sound_fixture.h"

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "platform/input.h"
#include "sound/tunes.h"

#include <chrono>
#include <thread>

using namespace soundtest;

namespace {

// With three lives for each player, request 1 selects tune 1 unless a test lowers them.
class Music : public AudioSide {
protected:
    void SetUp() override
    {
        AudioSide::SetUp();
        dgstate.netsim = false;
        dgstate.curplayer = 0;
        dgstate.ftime = 1; // waits for a sound sleep 10 ms, not a frame
        digdat[0].lives = 3;
        digdat[1].lives = 3;
        escape = false;
    }
    void TearDown() override
    {
        escape = false;
        AudioSide::TearDown();
    }
};

// Steps a note lasts: its duration times the tempo, plus the step that starts it.
int note_steps(const int16* tune, int pair, int dfac)
{
    // Tunes are pitch, duration pairs: an eighth of duration 2 at a tempo factor of 6 takes 2 * 6
    // + 1 = 13 steps.
    return tune[2 * pair + 1] * dfac + 1;
}

int16 tune_after_request(int16 request)
{
    music(request, 1.0);
    // The request is only taken off the queue by a sound step, so the view shows the new tune only
    // after this call.
    soundint();
    return sound_backend_music_view().tuneno;
}

} // namespace

TEST_F(Music, RequestsMapToTunes)
{
    EXPECT_EQ(tune_after_request(0), 0);
    EXPECT_EQ(tune_after_request(1), 1);
    EXPECT_EQ(tune_after_request(2), 2);
    EXPECT_EQ(tune_after_request(3), 3);
    digdat[0].lives = 1;
    EXPECT_EQ(tune_after_request(1), 3) << "last life";
    // The current player decides; in NetSim the local one.
    dgstate.curplayer = 1;
    // Player 1 still has three lives, so the normal tune returns; in NetSim the answer goes back
    // to 3, following digdat[0]'s single life although curplayer is 1.
    EXPECT_EQ(tune_after_request(1), 1);
    dgstate.netsim = true;
    EXPECT_EQ(tune_after_request(1), 3);
}

TEST_F(Music, RefreshSwitchesBackAfterAnExtraLife)
{
    digdat[0].lives = 1;
    EXPECT_EQ(tune_after_request(1), 3);
    digdat[0].lives = 2;
    musicrefresh();
    step(1);
    EXPECT_EQ(sound_backend_music_view().tuneno, 1);
    // musicp 2 means the first pair has just been started.
    EXPECT_EQ(sound_backend_music_view().musicp, 2) << "restarted from the top";

    // Only the game tune is refreshed.
    EXPECT_EQ(tune_after_request(0), 0);
    // With tune 0 playing, a single life does not switch it to tune 3.
    digdat[0].lives = 1;
    musicrefresh();
    step(1);
    EXPECT_EQ(sound_backend_music_view().tuneno, 0);
    // After musicoff a refresh must not start anything again.
    musicoff();
    musicrefresh();
    step(1);
    EXPECT_FALSE(sound_backend_music_view().playing);
}

TEST_F(Music, EveryNoteStartsOnTimeAndTheTuneLoopsWithoutAGap)
{
    music(1, 1.0);
    int total = 0;
    for (int i = 0; i < BACKGJINGLE_PAIRS; ++i) {
        step(1); // the step that starts note i
        // musicp moves two entries per note and wraps to 0 after the last pair; the step after the
        // last note restarts pair 0 with no silent step in between.
        ASSERT_EQ(sound_backend_music_view().musicp, i + 1 < BACKGJINGLE_PAIRS ? 2 * (i + 1) : 0) << i;
        int16 v = backgjingle[2 * i];
        ASSERT_EQ(t0val, v) << "note " << i;
        // The rest of the note's steps, so the next iteration lands on the step that starts the
        // following note.
        step(note_steps(backgjingle, i, 6) - 1);
        total += note_steps(backgjingle, i, 6);
    }
    step(1);
    EXPECT_EQ(sound_backend_music_view().musicp, 2);
    EXPECT_EQ(t0val, static_cast<uint16>(backgjingle[0]));
    EXPECT_GT(total, 0);
}

TEST_F(Music, TempoFactorScalesTheNotes)
{
    // Tune 0 at tempo 2.0 is expected to run at a factor of 6, the same as tune 1 at 1.0; after
    // the first note's 13 steps musicp is still 2, and one more step moves it to 4.
    music(0, 2.0);
    step(1);
    EXPECT_EQ(sound_backend_music_view().musicdfac, 6);
    step(note_steps(bonusjingle, 0, 6) - 1);
    EXPECT_EQ(sound_backend_music_view().musicp, 2);
    step(1);
    EXPECT_EQ(sound_backend_music_view().musicp, 4);
}

TEST_F(Music, LastLifeTuneIsPlayedAWholeToneHigher)
{
    digdat[0].lives = 1;
    music(1, 1.0);
    step(1);
    // 891/1000 lowers the divisor, raising the pitch; the +500 rounds, so a divisor of 1000 would
    // become (891000 + 500) / 1000 = 891.
    EXPECT_EQ(t0val, (battlejingle[0] * 891 + 500) / 1000);
}

TEST_F(Music, BackgroundEnvelopeIsShortAndPlucked)
{
    music(1, 1.0);
    // The expected envelope assumes a 13-step first note: a pluck from 50 down to 8, a hold, then
    // 7 and 6 on the note's last steps.
    ASSERT_EQ(backgjingle[1], 2) << "the first note is an eighth";
    std::vector<int> vol;
    for (int i = 0; i < 13; ++i) {
        step(1);
        vol.push_back(musvol);
    }
    EXPECT_EQ(vol, (std::vector<int>{50, 35, 20, 8, 8, 8, 8, 8, 8, 8, 8, 7, 6}));
}

TEST_F(Music, EffectsAndMusicStandStillWhilePaused)
{
    music(1, 1.0);
    step(1);
    soundpause();
    soundfall();
    step(1);
    auto v = sound_backend_music_view();
    std::vector<int> t = t2_trace(20);
    // While paused neither the position nor the time left in the note may change, despite the new
    // fall effect.
    EXPECT_EQ(sound_backend_music_view().musicp, v.musicp);
    EXPECT_EQ(sound_backend_music_view().noteduration, v.noteduration);
    soundpauseoff();
    step(30);
    EXPECT_NE(sound_backend_music_view().musicp, v.musicp);
}

TEST_F(Music, SoundBackOnAlsoTurnsMusicOn)
{
    togglemusic();
    step(1);
    EXPECT_FALSE(musicflag.load());
    // Switching sound off clears both soundflag and sndflag; switching it back on must also set
    // musicflag, though music had been switched off first.
    togglesound();
    step(1);
    EXPECT_FALSE(soundflag.load());
    EXPECT_FALSE(sndflag.load());
    togglesound();
    step(1);
    EXPECT_TRUE(sndflag.load());
    EXPECT_TRUE(musicflag.load());
}

TEST_F(Music, TuneAskedForWhileSoundIsOffPlaysWhenSoundComesBack)
{
    // Sound switched off on the title screen (or during the death tune), then a life begins.
    togglesound();
    step(1);
    ASSERT_FALSE(sndflag.load());
    music(1, 1.0);
    step(1);
    togglesound();
    step(1);
    ASSERT_TRUE(sndflag.load());
    const auto before = sound_backend_music_view();
    EXPECT_EQ(before.tuneno, 1);
    step(20);
    EXPECT_NE(sound_backend_music_view().musicp, before.musicp) << "the game tune must go on";
}

// ---- The dirge ----

namespace {

int first_rest_pair()
{
    // Index of the dirge's first rest after pair 0, or -1 if it has none.
    for (int i = 1; i < DIRGE_PAIRS; ++i)
        if (dirge[2 * i] == TUNE_REST)
            return i;
    return -1;
}

// Steps from the start of the dirge until the one that reaches its first rest.
int steps_to_first_rest(int dfac)
{
    // With two notes of durations 3 and 4 before the rest at factor 10 this is 31 + 41 + 1 = 73.
    int n = 0;
    for (int i = 0; i < first_rest_pair(); ++i)
        n += note_steps(dirge, i, dfac);
    return n + 1;
}

} // namespace

TEST_F(Music, DirgeReleasesItsWaiterAtItsFirstRest)
{
    ASSERT_GT(first_rest_pair(), 0);
    uint16 id = musicwithack(2, 1.0);
    ASSERT_NE(id, 0);
    // The dirge is assumed to run at a factor of 10; the waiter must be released on exactly that
    // step and not one step earlier.
    int at = steps_to_first_rest(10);
    step(at - 1);
    EXPECT_FALSE(soundackready(id));
    step(1);
    EXPECT_TRUE(soundackready(id));
    EXPECT_TRUE(sound_backend_music_view().playing) << "the tune itself goes on";
}

TEST_F(Music, DirgeWithMusicOffPlaysItsPhraseThenTurnsTheSwitchBack)
{
    // With music off the dirge still turns the switch on for its first phrase, turns it off again
    // when releasing the waiter, and is heard no further.
    musicflag.store(false);
    uint16 id = musicwithack(2, 1.0);
    ASSERT_NE(id, 0);
    step(1);
    EXPECT_TRUE(musicflag.load());
    EXPECT_EQ(t0val, static_cast<uint16>(dirge[0]));
    step(steps_to_first_rest(10) - 1);
    EXPECT_TRUE(soundackready(id));
    EXPECT_FALSE(musicflag.load());
    step(50);
    EXPECT_EQ(t0val, T0_NONE) << "nothing more is heard";
}

TEST_F(Music, NoDeviceNoWaitForTheDirge)
{
    // A device that is not delivering means nothing to wait on, so no number is handed out.
    fake_delivering.store(false);
    EXPECT_EQ(musicwithack(2, 1.0), 0);
    sound_backend_reset();
    fake_delivering.store(true);
    EXPECT_EQ(musicwithack(2, 1.0), 0) << "sound is off until the step turns it on";
}

// A dirge that cannot advance would hold the game for ever.
TEST_F(Music, DirgeWaiterIsReleasedWhenItsTuneCannotGoOn)
{
    struct row {
        const char* what;
        void (*act)();
    };
    const row rows[] = {
        {"music switched off", togglemusic},
        {"sound switched off", togglesound},
        {"music stopped", musicoff},
        {"everything stopped", soundstop},
        {"another tune", [] { music(0, 1.0); }},
        {"sapper death sound", soundddie},
    };
    for (const auto& r : rows) {
        // Each row rebuilds the queue, flags and backend so one row's action cannot leave the next
        // one's dirge blocked or already released.
        sound_backend_reset();
        sound_queue_reset(0);
        soundqueueenable();
        soundflag.store(true);
        musicflag.store(true);
        initsound();
        uint16 id = musicwithack(2, 1.0);
        ASSERT_NE(id, 0) << r.what;
        step(5);
        EXPECT_FALSE(soundackready(id)) << r.what;
        r.act();
        step(2);
        EXPECT_TRUE(soundackready(id)) << r.what;
        EXPECT_EQ(sound_ack_posted_len(), 0u) << r.what;
    }
}

// ---- The end-of-level jingle ----

TEST_F(Music, JinglePlaysElevenNotesThenPostsItsNumber)
{
    // Music is running three steps in so the test can check that the jingle freezes its position
    // and its time left.
    music(1, 1.0);
    step(3);
    int16 musicp = sound_backend_music_view().musicp;
    int16 left = sound_backend_music_view().noteduration;
    uint16 id = sound_ack_alloc();
    sound_queue_push(SND_LEVDONE, 0, 0.0, id);
    // Eleven notes of 21 steps each; each step must show the note's divisor, a t0 rate 35 above it
    // and music mode, and the acknowledgement must arrive only on the last step.
    constexpr int steps = NEWLEVJINGLE_NOTES * 21;
    for (int k = 1; k <= steps; ++k) {
        step(1);
        int note = (k - 1) / 21;
        ASSERT_EQ(t2val, static_cast<uint16>(newlevjingle[note])) << k;
        ASSERT_EQ(t0rate, static_cast<uint16>(newlevjingle[note] + 35)) << k;
        ASSERT_EQ(spkrmode, 1) << k;
        ASSERT_EQ(sound_backend_music_view().musicp, musicp) << "music stands still";
        ASSERT_EQ(sound_backend_music_view().noteduration, left) << "music stands still";
        if (k < steps) {
            ASSERT_FALSE(soundackready(id)) << k;
        }
    }
    EXPECT_TRUE(soundackready(id));
    EXPECT_FALSE(soundpausedflag);
    step(1);
    // Once the jingle is over the music picks up exactly where it stopped.
    EXPECT_EQ(sound_backend_music_view().noteduration, left - 1) << "and goes on afterwards";
}

TEST_F(Music, JingleWithSoundOffPostsAtOnce)
{
    // With sound off there is no jingle to play, so the acknowledgement comes on the first step.
    togglesound();
    step(1);
    uint16 id = sound_ack_alloc();
    sound_queue_push(SND_LEVDONE, 0, 0.0, id);
    step(1);
    EXPECT_TRUE(soundackready(id));
}

TEST_F(Music, SoundOffEndsTheJingle)
{
    uint16 id = sound_ack_alloc();
    sound_queue_push(SND_LEVDONE, 0, 0.0, id);
    // Thirty steps in the jingle is on its second note when sound is switched off; the waiter must
    // be released and no pause left set.
    step(30);
    togglesound();
    step(1);
    EXPECT_TRUE(soundackready(id));
    EXPECT_FALSE(soundpausedflag);
}

// Giving up a wait must leave nothing behind, however often it happens.
TEST_F(Music, AbandonedJingleWaitsLeaveNoNumbersBehind)
{
    // With escape set, soundlevdone gives up its wait; three times the queue length is enough that
    // any number left behind per call would show in the counts.
    escape = true;
    for (int i = 0; i < 3 * static_cast<int>(SOUND_ACK_QUEUE_LEN); ++i) {
        soundlevdone();
        if (i % 2 == 0)
            step(1); // the audio side sometimes sees the abort before, sometimes after
    }
    step(1);
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
    EXPECT_FALSE(sound_backend_music_view().levdone_active);
}

TEST_F(Music, LevelDoneWithoutLocalSoundReturnsAtOnce)
{
    // Without delivery soundlevdone is expected to queue a single command and hand out no
    // acknowledgement number.
    fake_delivering.store(false);
    soundlevdone();
    EXPECT_EQ(sound_queue_len(), 1u) << "only the stop";
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
}

TEST_F(Music, LevelDoneWaitsForTheJingle)
{
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    // The audio side runs on its own thread, one step every 200 µs, while soundlevdone blocks this
    // one; it may return only after all 11 × 21 jingle steps.
    std::thread audio([&] {
        while (!stop.load()) {
            soundint();
            ++steps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    soundlevdone();
    int at_return = steps.load();
    stop.store(true);
    audio.join();
    EXPECT_GE(at_return, NEWLEVJINGLE_NOTES * 21);
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
}

TEST_F(Music, LevelDoneStopsWaitingWhenTheDeviceStops)
{
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        int n = 0;
        while (!stop.load()) {
            soundint();
            // The device stops on step 40, in the jingle's second note, so soundlevdone must stop
            // waiting without the jingle having ended.
            if (++n == 40)
                fake_delivering.store(false);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    soundlevdone();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.store(true);
    audio.join();
    // One more step after the thread is gone, so the audio side can act on the abandoned wait
    // before the counts are checked.
    step(1);
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
    EXPECT_FALSE(sound_backend_music_view().levdone_active);
}

// In NetSim the local side stays frozen, frame by frame, until its own jingle has ended.
TEST_F(Music, LevelDoneInNetSimFreezesUntilTheJingleEnds)
{
    dgstate.netsim = true;
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::thread audio([&] {
        while (!stop.load()) {
            soundint();
            ++steps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    uint32 frames_before = frame;
    soundlevdone();
    int at_return = steps.load();
    stop.store(true);
    audio.join();
    EXPECT_GE(at_return, NEWLEVJINGLE_NOTES * 21);
    // The frame counter moving shows the wait went on frame by frame.
    EXPECT_GT(frame, frames_before) << "frozen frames went across the link";
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
}

TEST_F(Music, LevelDoneInNetSimGivenUpLeavesNothingBehind)
{
    dgstate.netsim = true;
    // With escape set every call gives up at once; a hundred of them must still leave no number
    // queued.
    escape = true;
    for (int i = 0; i < 100; ++i) {
        soundlevdone();
        step(1);
    }
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
}
