// The square-wave generator. Time is kept as whole seconds plus samples into the current
// second; a band's position in its period is its phase plus frequency x time, taken modulo
// one period. Whole hertz times whole seconds are whole periods, so only the samples into the
// current second matter, and those are counted exactly in integers: no rounding builds up
// however long the game runs.
#include "sound/soundgen.h"

#include <cmath>
#include <new>

namespace {

constexpr double PHASE_TOLERANCE = 1e-12;

// Brings the whole-second boundary up to the current sample; returns the samples past it.
uint64 samples_into_second(sgen_state* s)
{
    uint64 r = s->step - s->wrk.lastnpos;
    if (r >= s->srate) {
        uint64 secs = r / s->srate;
        s->wrk.lastnpos += secs * s->srate;
        s->wrk.lastipos += secs;
        r -= secs * s->srate;
    }
    return r;
}

double frac(double x)
{
    return x - std::floor(x);
}

// Where the band stands in its period at the current sample, 0 to below 1.
double band_position(const sgen_state* s, const sgen_band& b, uint64 r)
{
    double x = b.phase;
    if (b.wrk.ifreq != 0)
        x += static_cast<double>((b.wrk.ifreq * r) % s->srate) / s->srate;
    if (b.wrk.ffreq != 0.0)
        x += frac(b.wrk.ffreq * static_cast<double>(s->wrk.lastipos)) +
             b.wrk.ffreq * static_cast<double>(r) / s->srate;
    x = frac(x);
    return x < 1.0 ? x : 0.0;
}

double getphase_locked(sgen_state* s, int band)
{
    const sgen_band& b = s->bands[band];
    if (b.wrk.disabled != 0)
        return 0.0;
    return band_position(s, b, samples_into_second(s));
}

void addphase_locked(sgen_state* s, int band, double delta)
{
    SAPPER_ASSERT(delta >= 0.0 && delta < 1.0, "soundgen");
    sgen_band& b = s->bands[band];
    b.phase = frac(b.phase + delta);
    if (b.phase >= 1.0)
        b.phase = 0.0;
}

void set_frequency(sgen_state* s, sgen_band& b, double freq)
{
    b.freq = freq;
    double whole = std::floor(freq);
    // Only the frequency modulo the sample rate shows in the samples; this keeps the integer
    // products below 2^64.
    b.wrk.ifreq = static_cast<uint64>(std::fmod(whole, static_cast<double>(s->srate)));
    b.wrk.ffreq = freq - whole;
}

int16 level(double a)
{
    if (a > 1.0)
        a = 1.0;
    if (a < -1.0)
        a = -1.0;
    return static_cast<int16>(32767.0 * a);
}

struct locked {
    explicit locked(sgen_state* s) : s_(s) { spinlock_lock(s_->lock); }
    ~locked() { spinlock_unlock(s_->lock); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;

private:
    sgen_state* s_;
};

} // namespace

sgen_state* sgen_ctor(uint32 srate, int nbands)
{
    if (srate == 0 || nbands <= 0)
        return nullptr;
    auto* s = new (std::nothrow) sgen_state{};
    if (s == nullptr)
        return nullptr;
    s->srate = srate;
    s->nbands = nbands;
    s->bands = new (std::nothrow) sgen_band[nbands]{};
    s->lock = spinlock_ctor();
    if (s->bands == nullptr || s->lock == nullptr) {
        sgen_dtor(s);
        return nullptr;
    }
    for (int i = 0; i < nbands; ++i)
        s->bands[i].wrk.disabled = 1;
    return s;
}

void sgen_dtor(sgen_state* s)
{
    if (s == nullptr)
        return;
    delete[] s->bands;
    spinlock_dtor(s->lock);
    delete s;
}

void sgen_setband(sgen_state* s, int band, double freq, double amp)
{
    using std::signbit;
    SAPPER_ASSERT(signbit(freq) == 0, "soundgen");
    locked l(s);
    sgen_band& b = s->bands[band];
    b.b_type = SGEN_TONE;
    b.amp = amp;
    if (freq > 0.0 && amp > 0.0) {
        set_frequency(s, b, freq);
        b.wrk.lut[0] = level(amp);
        b.wrk.lut[1] = level(-amp);
        b.wrk.disabled = 0;
    } else {
        b.freq = freq;
        b.wrk.disabled = 1;
    }
}

void sgen_setband_mod(sgen_state* s, int band, double freq, double a0, double a1)
{
    locked l(s);
    sgen_band& b = s->bands[band];
    b.b_type = SGEN_MOD;
    b.amp = a0;
    b.wrk.lut[0] = level(a0);
    b.wrk.lut[1] = level(a1);
    if (freq > 0.0) {
        set_frequency(s, b, freq);
        b.wrk.disabled = 0;
    } else {
        b.freq = 0.0;
        b.wrk.disabled = 1;
    }
}

double sgen_getphase(sgen_state* s, int band)
{
    locked l(s);
    return getphase_locked(s, band);
}

void sgen_addphase(sgen_state* s, int band, double delta)
{
    locked l(s);
    addphase_locked(s, band, delta);
}

void sgen_setphase(sgen_state* s, int band, double phase)
{
    locked l(s);
    double cur = getphase_locked(s, band);
    // The step forward from here to there on the circle: setting the phase a band already has
    // is a step of 0, not of a whole period.
    double delta = phase - cur;
    if (delta < 0.0)
        delta += 1.0;
    if (delta >= 1.0)
        delta = 0.0;
    addphase_locked(s, band, delta);
    if (s->bands[band].wrk.disabled == 0) {
        double err = std::fabs(getphase_locked(s, band) - phase);
        if (err > 0.5)
            err = 1.0 - err;
        SAPPER_ASSERT(err < PHASE_TOLERANCE, "soundgen");
    }
}

int sgen_setmuteband(sgen_state* s, int band, int muted)
{
    locked l(s);
    int was = s->bands[band].muted;
    s->bands[band].muted = muted;
    return was;
}

uint64 sgen_getstep(sgen_state* s)
{
    locked l(s);
    return s->step;
}

int16 sgen_getsample(sgen_state* s)
{
    locked l(s);
    uint64 r = samples_into_second(s);
    int32 sum = 0;
    int32 factor = 32767;
    for (int i = 0; i < s->nbands; ++i) {
        const sgen_band& b = s->bands[i];
        if (b.wrk.disabled != 0 || b.muted != 0)
            continue;
        int16 lv = band_position(s, b, r) < 0.5 ? b.wrk.lut[0] : b.wrk.lut[1];
        if (b.b_type == SGEN_TONE)
            sum += lv;
        else
            factor = factor * lv / 32767;
    }
    int32 sample = sum / s->nbands;
    if (factor != 32767)
        sample = sample * factor / 32767;
    ++s->step;
    return static_cast<int16>(sample);
}
