// The audio output through SDL: one playback device, mono signed 16-bit samples, filled by a
// callback on the device's thread. Without a device (none present, or it cannot be opened)
// the game simply runs silent.
#include "platform/sdl_snd.h"

#include "platform/sapper_log.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Set by every callback and cleared whenever the device is (re)started, so it tells whether audio
// has flowed since then.
std::atomic<bool> wave_device_available{false};
std::atomic<bool> wave_device_paused{false};

namespace {

// The open device: the spec SDL granted, the device id and a sample buffer of bsize bytes, the
// granted block size.
struct sudata {
    SDL_AudioSpec obtained;
    SDL_AudioDeviceID dev;
    int16* buf;
    uint32 bsize; // bytes
};

// Non-null exactly while a device is open; sounddevice_open reports this.
sudata* sud = nullptr;
// When null, the callback leaves the stream silent.
int16 (*sample_source)() = nullptr;
void (*on_device_open)() = nullptr;

void fill_audio_cb(void*, Uint8* stream, int len)
{
    fill_audio(stream, len);
}

void free_sud()
{
    std::free(sud->buf);
    delete sud;
    sud = nullptr;
}

} // namespace

void sounddevice_set_source(int16 (*getsample)(), void (*on_open)())
{
    sample_source = getsample;
    on_device_open = on_open;
}

bool setsounddevice(uint16 samprate, uint16 bufsize)
{
    // Only one device at a time: calling again without closesounddevice aborts.
    SAPPER_ASSERT(sud == NULL, "sdl_snd");
    sud = new (std::nothrow) sudata{};
    if (sud == nullptr) {
        sapper_log_printf("setsounddevice: malloc(3) failed\n");
        return false;
    }
    // Cleared before the device starts, so sounddevice_delivering stays false until the first
    // callback.
    wave_device_available.store(false);
    SDL_AudioSpec wanted{};
    wanted.freq = samprate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 1;
    wanted.samples = bufsize;
    wanted.callback = fill_audio_cb;
    bool inited = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (inited)
        sud->dev = SDL_OpenAudioDevice(nullptr, 0, &wanted, &sud->obtained, 0);
    // A failure at either step undoes what was started and frees sud, so a later call can try
    // again.
    if (!inited || sud->dev == 0) {
        sapper_log_printf("Couldn't open audio: %s\n", SDL_GetError());
        if (inited)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        free_sud();
        return false;
    }
    sapper_log_printf("setsounddevice: wanted.samples=%d obtained.samples=%d\n", wanted.samples,
                      sud->obtained.samples);
    // Sized from the granted block, not the wanted one: a block of 512 mono 16-bit samples gives
    // 1024 bytes.
    sud->bsize = sud->obtained.size;
    sud->buf = static_cast<int16*>(std::malloc(sud->bsize));
    if (sud->buf == nullptr) {
        sapper_log_printf("setsounddevice: malloc(3) failed\n");
        SDL_CloseAudioDevice(sud->dev);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        free_sud();
        return false;
    }
    // on_device_open runs before unpausing, so it is done before the first callback asks for
    // samples.
    if (on_device_open != nullptr)
        on_device_open();
    wave_device_paused.store(false);
    SDL_PauseAudioDevice(sud->dev, 0);
    return true;
}

void fill_audio(uint8* stream, int len)
{
    wave_device_available.store(true);
    if (len <= 0)
        return;
    // The stream is silenced first, so each early return below leaves the device playing silence.
    std::memset(stream, sud->obtained.silence, static_cast<std::size_t>(len));
    // The part of a larger request beyond bsize stays silent.
    if (static_cast<uint32>(len) > sud->bsize) {
        sapper_log_printf("fill_audio: OUCH, len > bsize!\n");
        len = static_cast<int>(sud->bsize);
    }
    if (sample_source == nullptr)
        return;
    // Two bytes per sample: len 1024 asks the source for 512 samples; an odd len leaves its last
    // byte silent.
    int n = len / 2;
    for (int i = 0; i < n; ++i)
        sud->buf[i] = sample_source();
    SDL_MixAudioFormat(stream, reinterpret_cast<const Uint8*>(sud->buf), AUDIO_S16LSB, static_cast<Uint32>(n * 2),
                       SDL_MIX_MAXVOLUME);
}

void pausesounddevice(bool p)
{
    // A request for the state the device is already in does nothing.
    if (sud == nullptr || p == wave_device_paused.load())
        return;
    if (!p)
        wave_device_available.store(false); // delivering again once a callback has run
    SDL_PauseAudioDevice(sud->dev, p ? 1 : 0);
    wave_device_paused.store(p);
}

void wakesounddevice()
{
    if (sud == nullptr)
        return;
    // A device that is not playing is restarted, and the available flag is cleared as for
    // pausesounddevice(false).
    SDL_AudioStatus status = SDL_GetAudioDeviceStatus(sud->dev);
    if (status == SDL_AUDIO_PLAYING)
        return;
    wave_device_available.store(false);
    SDL_PauseAudioDevice(sud->dev, 0);
    wave_device_paused.store(false);
    sapper_log_printf("wakesounddevice: status=%d -> PLAYING\n", static_cast<int>(status));
}

void closesounddevice()
{
    if (sud == nullptr)
        return;
    // The device is closed before the buffer is freed, so no callback can run on freed memory.
    SDL_CloseAudioDevice(sud->dev);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    free_sud();
    wave_device_available.store(false);
    wave_device_paused.store(false);
}

bool sounddevice_open()
{
    return sud != nullptr;
}

bool sounddevice_delivering()
{
    return sud != nullptr && !wave_device_paused.load() && wave_device_available.load();
}

// Without a device both calls do nothing, so a lock and unlock can be paired whether or not sound
// opened.
void sounddevice_lock()
{
    if (sud != nullptr)
        SDL_LockAudioDevice(sud->dev);
}

void sounddevice_unlock()
{
    if (sud != nullptr)
        SDL_UnlockAudioDevice(sud->dev);
}

uint32 sounddevice_bsize()
{
    return sud != nullptr ? sud->bsize : 0;
}
