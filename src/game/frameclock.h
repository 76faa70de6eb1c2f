// The frame clock: waits for each frame's time, presents the frame, polls the keyboard and,
// in NetSim, exchanges the frame's controls, in that order.
#pragma once

#include "platform/sapper_types.h"

#include <atomic>

extern uint32 frame;
extern std::atomic<bool> framesrunning;
extern bool deathffwd;

bool newframe();
bool pauseframe(bool local_pause, bool* remote_pause);
bool freezeframe(bool local_freeze, bool* remote_freeze);
bool syncframe(bool local_freeze, bool local_pause, bool use_pause_latch, bool* remote_freeze, bool* remote_pause);
void redrawdelay();
void resetframe(bool running);
uint32 getframe();
bool gamerunning();
void gethrt(bool minsleep, int mult);
void inittimer();
int getkips();
bool sapper_deathmusic_pending(int n);
void dirgehold(int n);
bool gethrt_debug_enabled();

// The phase detector and the loop filter behind the paced wait.
struct PFD {
    double target_clk;
    double phi_round;
};
struct recfilter {
    double a, b, lastval, minval, maxval;
    int peak_detect;
};
void PFD_init(PFD* p, double phi_round);
double PFD_get_error(PFD* p, double t);
bool recfilter_init(recfilter* f, double fs, double fc);
double recfilter_apply(recfilter* f, double x);
double recfilter_getlast(const recfilter* f);

// The schedule a NetSim game keeps: each wait ends one loop period after the last one was due,
// so the time the link held a frame up (a lost datagram and its repair) is taken off the next
// waits instead of slowing the game for good. More than FRAME_CATCHUP_FRAMES frames behind (a
// long stall, frames run without waits) or ahead (the clock jumped) it starts afresh from now.
struct frame_schedule {
    double due_ms;
    bool valid;
};
inline constexpr double FRAME_CATCHUP_FRAMES = 2.0;
// The wait in ms before the next frame: period_ms is the loop's wait, frame_ms one frame at
// this wait's rate. Without keep (outside a NetSim game) the schedule is dropped and the wait is
// the loop's own.
long frame_schedule_wait(frame_schedule* s, double now_ms, double period_ms, double frame_ms, bool keep);

// The clock the paced wait reads and the sleep it uses; tests put their own in.
struct frameclock_source {
    uint32 (*ticks_ms)();
    void (*delay_ms)(uint32 ms);
};
void frameclock_set_source(const frameclock_source& src);
void frameclock_reset_source();
// The largest frame time the loop filter accepts (the filter needs two frames per 10 s).
inline constexpr uint32 FTIME_MAX = 5000000;
