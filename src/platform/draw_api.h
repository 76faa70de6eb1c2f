// The draw interface: every picture the game makes goes through the active table `ddap`.
#pragma once

#include "platform/sapper_types.h"

// An image slot of `ggeti`/`gputi` is a caller's buffer of at least GSLOT_BYTES bytes that starts
// zeroed (empty). `ggeti` keeps the handle of the saved picture in its first bytes and frees
// whatever the slot held before; `gputi` draws the held picture and leaves it there. The
// pictures themselves belong to the video output, which frees them all when it closes, so a
// slot that is zeroed, copied or abandoned never leaks and is never freed twice.
inline constexpr int GSLOT_BYTES = 16;

struct sapper_draw_api {
    void (*ginit)();
    void (*gclear)();
    void (*gpal)(int16 pal);
    void (*ginten)(int16 inten);
    void (*gputi)(int16 x, int16 y, uint8* slot, int16 w, int16 h);
    void (*ggeti)(int16 x, int16 y, uint8* slot, int16 w, int16 h);
    void (*gputim)(int16 x, int16 y, int16 ch, int16 w, int16 h);
    int16 (*ggetpix)(int16 x, int16 y);
    void (*gtitle)();
    void (*gwrite)(int16 x, int16 y, int16 ch, int16 c);
    void (*gflush)();
    void (*gflush_sync)();
};

// The active table; at start it points at the VGA table.
extern sapper_draw_api* ddap;

// Video control outside the table (sdl_vid).
void sdl_enable_fullscreen();
void switchmode();
void graphicsoff();
void doscreenupdate(bool wait);
// The presentation of a frame when pacing is off: at most one frame per display refresh is
// shown, and none with a video driver that shows nothing (the frame itself is always drawn).
void doscreenupdate_unpaced();
void cga_select(); // switch the active table to the CGA variant, then ginit and gpal(0)
