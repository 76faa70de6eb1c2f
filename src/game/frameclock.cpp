/*
 * Paces the game's ticks against a millisecond clock and counts them. gethrt turns the clock into
 * frame units and measures how far it sits from the expected whole frame with the phase detector.
 * It smooths that error through a one-pole filter and waits the resulting period. syncframe calls
 * it, reads the keyboard, advances frame and hands the frame to NetSim; newframe, pauseframe and
 * freezeframe are its three forms. gethrt calls inittimer on its first paced tick, and
 * frameclock_set_source replaces the clock.
 */
#include "game/frameclock.h"

#include "game/actors.h"
#include "game/game.h"
#include "game/netsim_glue.h"
#include "netsim/netsim.h"
#include "platform/draw_api.h"
#include "platform/input.h"
#include "platform/sapper_log.h"
#include "platform/sdl_timer.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include <cmath>
#include <cstdlib>

uint32 frame = 0;
std::atomic<bool> framesrunning{false};
bool deathffwd = false;

namespace {

PFD phase_detector{0.0, 0.0};
recfilter loop_error_storage{};
recfilter* loop_error = nullptr;

frameclock_source clock_source{sdl_timer_ticks_ms, sdl_timer_delay};
frame_schedule schedule{};

double sigmoid(double x)
{
    // Squashes the error into -1..1: 1 gives 0.5, -3 gives -0.75, so one large error moves the
    // filter only a little.
    return x / (std::fabs(x) + 1.0);
}

// The period of a frequency f offset by a fraction off of itself.
double freqoff_to_period(double f, double mult, double off)
{
    // With f = 12.5, mult 1 and off 0.02 the period is 1.02 / 12.5 = 0.0816 s.
    return (mult + off) / f;
}

} // namespace

void frameclock_set_source(const frameclock_source& src)
{
    clock_source = src;
}

void frameclock_reset_source()
{
    clock_source = {sdl_timer_ticks_ms, sdl_timer_delay};
}

void PFD_init(PFD* p, double phi_round)
{
    p->target_clk = 0.0;
    p->phi_round = phi_round;
}

double PFD_get_error(PFD* p, double t)
{
    if (p->phi_round > 0)
        t = std::trunc(p->phi_round * t) / p->phi_round;
    double next = std::trunc(t) + 1.0;
    // The first call only sets the target. Then, target 11: t = 11.1 gives -0.1, target 12; t =
    // 11.8 gives 0.2, early, so target 13.
    if (p->target_clk == 0.0) {
        p->target_clk = next;
        return 0.0;
    }
    double err = p->target_clk - t;
    p->target_clk = err > 0 ? next + 1.0 : next;
    return err;
}

bool recfilter_init(recfilter* f, double fs, double fc)
{
    // The cut-off must not pass half the rate; otherwise the filter fields are left unset.
    if (2.0 * fc > fs) {
        sapper_log_printf("recfilter_init: cutoff frequency (%f) should be less than half of the sampling rate (%f)\n",
                          fc, fs);
        return false;
    }
    // A steady input is reached in the end; at 12.5 Hz and cut-off 0.1, b is about 0.951 and a
    // about 0.049.
    f->b = std::exp(-2.0 * M_PI * fc / fs);
    f->a = 1.0 - f->b;
    f->lastval = 0.0;
    f->minval = 0.0;
    f->maxval = 0.0;
    f->peak_detect = 0;
    return true;
}

double recfilter_apply(recfilter* f, double x)
{
    f->lastval = f->lastval * f->b + f->a * x;
    if (f->peak_detect != 0) {
        if (f->lastval < f->minval)
            f->minval = f->lastval;
        if (f->lastval > f->maxval)
            f->maxval = f->lastval;
    }
    return f->lastval;
}

double recfilter_getlast(const recfilter* f)
{
    return f->lastval;
}

long frame_schedule_wait(frame_schedule* s, double now_ms, double period_ms, double frame_ms, bool keep)
{
    if (!keep) {
        s->valid = false;
        return std::lround(period_ms);
    }
    // Due times follow the last one, so drawing time counts: due 1000, period 20, now 1015 gives a
    // 5 ms wait; drift past the slack restarts from now.
    double due = s->valid ? s->due_ms + period_ms : now_ms + period_ms;
    double slack = FRAME_CATCHUP_FRAMES * frame_ms;
    if (now_ms - due > slack || due - now_ms > slack)
        due = now_ms + period_ms;
    s->due_ms = due;
    s->valid = true;
    return due > now_ms ? std::lround(due - now_ms) : 0;
}

bool gethrt_debug_enabled()
{
    static const bool enabled = std::getenv("SAPPER_GETHRT_DEBUG") != nullptr;
    return enabled;
}

void inittimer()
{
    // With pacing off the filter is never used; a frame time past FTIME_MAX (the brake key
    // can get there) would put the filter's cut-off above half its rate, so it is held there.
    uint32 ft = dgstate.ftime > 1 ? dgstate.ftime : 80000;
    if (ft > FTIME_MAX)
        ft = FTIME_MAX;
    // Rate in ticks per second from ftime in microseconds: 80000 gives 12.5.
    recfilter_init(&loop_error_storage, 1000000.0 / ft, 0.1);
    loop_error = &loop_error_storage;
    PFD_init(&phase_detector, 0);
    sapper_log_printf("inittimer: ftime = %u\n", dgstate.ftime);
}

int getkips()
{
    return 1;
}

void gethrt(bool minsleep, int mult)
{
    if (dgstate.ftime <= 1) {
        doscreenupdate_unpaced();
        if (minsleep)
            clock_source.delay_ms(10);
        return;
    }
    if (loop_error == nullptr)
        inittimer();
    // Frames per second times mult: ftime 80000 gives 12.5, or 37.5 with mult 3.
    double f = mult * 1000000.0 / dgstate.ftime;
    double lead = dgstate.netsim_remote_lead_ms * f / 1000.0;
    double t = clock_source.ticks_ms() * f / 1000.0 + lead;
    double err = PFD_get_error(&phase_detector, t);
    double filt;
    if (err != 0.0 || std::isnan(err))
        filt = recfilter_apply(loop_error, sigmoid(err));
    else
        filt = recfilter_getlast(loop_error);
    double delay_s = freqoff_to_period(f, 1.0, filt);
    doscreenupdate(false);
    // In a NetSim game the wait keeps the schedule (the presentation counts against it too).
    bool keep = dgstate.netsim && netsim_session_active();
    long delay = frame_schedule_wait(&schedule, clock_source.ticks_ms(), delay_s * 1000.0, 1000.0 / f, keep);
    if (delay < 0)
        delay = 0;
    if (gethrt_debug_enabled())
        sapper_log_printf(
            "gethrt: minsleep=%d mult=%d lead_ms=%d lead_rl=%f clk_rl=%f add_delay=%d eval=%f filterval=%f\n",
            minsleep ? 1 : 0, mult, dgstate.netsim_remote_lead_ms, lead, t, static_cast<int>(delay), err, filt);
    clock_source.delay_ms(static_cast<uint32>(delay));
}

bool syncframe(bool local_freeze, bool local_pause, bool use_pause_latch, bool* remote_freeze, bool* remote_pause)
{
    // Freezes tick at three times the rate; with deathffwd set there is no wait at all.
    if (local_freeze)
        gethrt(false, 3);
    else if (!deathffwd)
        gethrt(false, 1);
    checkkeyb();
    if (esrf_quitting() && !netsim_draining())
        escape = true;
    bool localquit = false;
    // In a live NetSim session escape becomes a local quit handed to NetSim instead of ending at
    // once.
    if (escape && !netsim_draining() && dgstate.netsim && netsim_session_active()) {
        localquit = true;
        escape = false;
    }
    // frame is advanced before NetSim sees it, so the first frame after resetframe is 1.
    ++frame;
    input_advance_fire_state();
    return netsim_game_frame(frame, local_freeze, local_pause, use_pause_latch, localquit, remote_freeze,
                             remote_pause);
}

bool newframe()
{
    return syncframe(false, false, true, nullptr, nullptr);
}

bool pauseframe(bool local_pause, bool* remote_pause)
{
    return syncframe(true, local_pause, false, nullptr, remote_pause);
}

bool freezeframe(bool local_freeze, bool* remote_freeze)
{
    return syncframe(local_freeze, false, false, remote_freeze, nullptr);
}

void redrawdelay()
{
    if (escape)
        return;
    // In a NetSim session each redraw step is a freeze frame, advancing frame like any other tick.
    if (dgstate.netsim && netsim_session_active()) {
        bool remote_freeze = false;
        freezeframe(true, &remote_freeze);
        return;
    }
    gethrt(false, 3);
}

void resetframe(bool running)
{
    frame = 0;
    framesrunning.store(running);
}

uint32 getframe()
{
    return frame;
}

bool gamerunning()
{
    return framesrunning.load();
}

bool sapper_deathmusic_pending(int n)
{
    uint16 id = digdat[n].deathmusicdone;
    // 0 means no tune is awaited; the id is cleared once the tune is cancelled or acknowledged.
    if (id == 0)
        return false;
    if (playing) {
        soundackcancel(id);
        digdat[n].deathmusicdone = 0;
        return false;
    }
    if (soundackready(id)) {
        digdat[n].deathmusicdone = 0;
        return false;
    }
    return true;
}

void dirgehold(int n)
{
    // Waits at the normal rate while still reading the keyboard; escape ends the wait.
    while (sapper_deathmusic_pending(n)) {
        if (escape) {
            // Nobody waits for this tune any more: give its acknowledgement up.
            soundackcancel(digdat[n].deathmusicdone);
            digdat[n].deathmusicdone = 0;
            return;
        }
        gethrt(false, 1);
        checkkeyb();
    }
}
