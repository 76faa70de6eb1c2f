// The sound settings as read from SAPPER.INI: values a device cannot take are brought into
// range before they reach the audio output. (inir creates the sound locks, which happens once
// per program: hence one case in a program of its own.)
#include "app/main.h"
#include "sound/sound_int.h"

#include "test_util.h"

#include <gtest/gtest.h>

TEST(SoundSettings, RateAndBufferSizeAreClamped)
{
    testutil::TempDir dir;
    testutil::write_file("SAPPER.INI", "[Sound]\nRate=100000\nBufferSize=0\nSoundVolume=7\n");
    inir();
    EXPECT_EQ(sound_rate, SOUND_RATE_MAX) << "not wrapped to 16 bits";
    EXPECT_EQ(sound_length, SOUND_LENGTH_MIN);
    EXPECT_EQ(dx_sound_volume, 7);
}
