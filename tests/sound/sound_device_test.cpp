// The audio output through a real SDL device (the dummy driver pulls samples in real time),
// and running with no device at all.
#include "sound_fixture.h"

#include "game/game.h"
#include "platform/input.h"

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace soundtest;

namespace {

// Polls the predicate every 2 ms until the deadline, then asks it once more, so a condition that
// became true during the last sleep still counts; with ms = 3000 that is roughly 1500 polls before
// it gives up and returns false.
bool wait_until(bool (*pred)(), int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Unlike the AudioSide fixture, these tests open a real SDL device on the dummy driver, so
// delivery and timing come from the driver's own callback thread.
class Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver is chosen through the environment before anything opens audio;
        // NoDeviceMeansSilence overwrites it, which is why TearDown sets it back.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        preinit_once();
        sound_queue_reset(0);
        sound_backend_reset();
        soundflag.store(true);
        musicflag.store(true);
        // AudioSide tests point this probe at fake_device; here it must be the real device's
        // report again.
        sound_device_delivering = sounddevice_delivering;
        dgstate.netsim = false;
        dgstate.ftime = 1;
        escape = false;
        sound_use_generator();
    }
    void TearDown() override
    {
        // Each test must end with the device closed, the queue disabled and ssp null, or the next
        // test's open would find leftovers.
        killsound();
        soundoff();
        soundkillglob();
        EXPECT_FALSE(sounddevice_open());
        EXPECT_FALSE(sound_queue_enabled());
        EXPECT_EQ(ssp, nullptr);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void open()
    {
        // 512 samples at 44100 Hz; the wait that follows matters because sounds queued before the
        // dummy driver starts pulling would not yet be delivered.
        ASSERT_TRUE(soundinitglob(512, 44100));
        initsound();
        ASSERT_TRUE(wait_until(sounddevice_delivering, 3000));
    }
};

} // namespace

TEST_F(Device, OpensAndDeliversTheConfiguredFormat)
{
    open();
    EXPECT_TRUE(sound_queue_enabled());
    EXPECT_EQ(sounddevice_bsize(), 512u * 2u) << "mono, 16-bit, 512 samples a block";
    EXPECT_TRUE(sound_backend_local_sound_available());
    // A nonzero number means there is something to wait for; it is cancelled at once so no
    // acknowledgement is left queued for TearDown.
    uint16 id = musicwithack(2, 1.0);
    EXPECT_NE(id, 0);
    soundackcancel(id);
    soundstop();
}

// After the initials entry the sound is killed and set up again: it must deliver again, or
// the next jingle or dirge is waited for in vain.
TEST_F(Device, SetupAfterKillResumesTheDevice)
{
    open();
    killsound();
    EXPECT_FALSE(sounddevice_delivering()) << "a paused device delivers nothing";
    EXPECT_FALSE(sound_backend_local_sound_available());
    EXPECT_EQ(musicwithack(2, 1.0), 0) << "nothing to wait for while paused";
    setupsound();
    ASSERT_TRUE(wait_until(sounddevice_delivering, 3000));
    // soundlevdone must block while the jingle plays: the 2.5 s floor shows it waited, the 10 s
    // ceiling catches a wait that never ends.
    auto t0 = std::chrono::steady_clock::now();
    soundlevdone();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(secs, 2.5) << "the jingle was played and waited for";
    EXPECT_LT(secs, 10.0);
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
}

TEST_F(Device, WakeupResumesAPausedDevice)
{
    open();
    killsound();
    LogCapture log;
    soundwakeup();
    EXPECT_TRUE(wait_until(sounddevice_delivering, 3000));
    EXPECT_EQ(log.text(), "wakesounddevice: status=2 -> PLAYING\n");
}

TEST_F(Device, OversizedCallbackIsServedUpToTheBuffer)
{
    open();
    uint32 bsize = sounddevice_bsize();
    // Twice the buffer size, filled with 0xAA, so any byte the call left untouched in the second
    // half would show up as 0xAA instead of silence.
    std::vector<uint8> stream(bsize * 2, 0xAA);
    std::string text;
    sounddevice_lock(); // keep the device's own callback out meanwhile
    {
        // The capture sits inside the lock so its text holds only this call's message.
        LogCapture log;
        fill_audio(stream.data(), static_cast<int>(stream.size()));
        text = log.text();
    }
    sounddevice_unlock();
    EXPECT_EQ(text, "fill_audio: OUCH, len > bsize!\n");
    for (uint32 i = bsize; i < bsize * 2; ++i)
        ASSERT_EQ(stream[i], 0) << "silence past the buffer, byte " << i;
}

TEST_F(Device, NoDeviceMeansSilence)
{
    setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
    {
        LogCapture log;
        EXPECT_FALSE(soundinitglob(512, 44100));
        // rfind with position 0 is a prefix test: the message must start with that text.
        EXPECT_EQ(log.text().rfind("Couldn't open audio: ", 0), 0u) << log.text();
    }
    initsound();
    EXPECT_FALSE(sound_queue_enabled());
    EXPECT_FALSE(sound_backend_local_sound_available());
    EXPECT_EQ(musicwithack(2, 1.0), 0);
    soundfire(0);
    music(1, 1.0);
    soundwakeup();
    EXPECT_EQ(sound_queue_len(), 0u);
    // With no device the jingle wait must return at once; one second is the ceiling.
    auto t0 = std::chrono::steady_clock::now();
    soundlevdone();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    EXPECT_EQ(sound_ack_posted_len(), 0u);
    EXPECT_EQ(sound_ack_canceled_len(), 0u);
}
