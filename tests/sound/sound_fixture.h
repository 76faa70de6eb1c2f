// The audio side driven by hand: the command queue enabled, a tone generator at 44100 Hz with
// no device behind it, and the device reported as delivering unless a test says otherwise.
// Each sound step is one call of soundint(); each sample one call of getsample().
#pragma once

#include "platform/sapper_log.h"
#include "platform/sdl_snd.h"
#include "sound/newsnd.h"
#include "sound/sound_backend.h"
#include "sound/sound_int.h"
#include "sound/sound_queue.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace soundtest {

inline std::atomic<bool> fake_delivering{true};
inline bool fake_device()
{
    return fake_delivering.load();
}

inline void preinit_once()
{
    if (!sound_queue_ready())
        soundpreinit();
}

using testutil::LogCapture;

class AudioSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        preinit_once();
        sound_queue_reset(0);
        sound_backend_reset();
        soundflag.store(true);
        musicflag.store(true);
        fake_delivering.store(true);
        sound_device_delivering = fake_device;
        sound_use_generator();
        soundinitgen(44100);
        soundqueueenable();
        initsound();
    }
    void TearDown() override
    {
        sound_queue_reset(0);
        soundfreegen();
        sound_device_delivering = sounddevice_delivering;
        soundflag.store(true);
        musicflag.store(true);
    }

    static void step(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            soundint();
    }
    // t2val after each of n steps.
    static std::vector<int> t2_trace(int n)
    {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) {
            soundint();
            v.push_back(t2val);
        }
        return v;
    }
};

} // namespace soundtest
