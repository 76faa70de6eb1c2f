// The audio callback's work: one block of samples from the tone generator, with the sound
// steps that fall due in it. The device asks for a 512-sample block about 86 times a second
// at 44100 Hz; a block must take far less than its 11.6 ms.
#include "sound/newsnd.h"
#include "sound/sound_backend.h"
#include "sound/sound_int.h"
#include "sound/sound_queue.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

void setup_audio_side()
{
    static bool once = false;
    if (!once) {
        soundpreinit();
        sound_use_generator();
        soundinitgen(44100);
        soundqueueenable();
        initsound();
        once = true;
    }
    soundstop();
    soundint();
}

void render_blocks(benchmark::State& state)
{
    std::array<int16, 512> block{};
    for (auto _ : state) {
        for (auto& s : block)
            s = getsample();
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}

void BM_CallbackBlockSilent(benchmark::State& state)
{
    setup_audio_side();
    render_blocks(state);
}
BENCHMARK(BM_CallbackBlockSilent);

void BM_CallbackBlockMusic(benchmark::State& state)
{
    setup_audio_side();
    music(1, 1.0);
    render_blocks(state);
}
BENCHMARK(BM_CallbackBlockMusic);

void BM_CallbackBlockMusicAndEffects(benchmark::State& state)
{
    setup_audio_side();
    music(0, 1.0);
    soundwobble();
    soundfall();
    soundbonus();
    render_blocks(state);
}
BENCHMARK(BM_CallbackBlockMusicAndEffects);

void BM_SoundStep(benchmark::State& state)
{
    setup_audio_side();
    music(1, 1.0);
    soundwobble();
    for (auto _ : state) {
        soundfire(0);
        soundint();
    }
}
BENCHMARK(BM_SoundStep);

} // namespace
