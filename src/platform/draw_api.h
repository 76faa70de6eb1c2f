// The draw interface: every picture the game makes goes through the active table `ddap`.
#pragma once

#include "platform/sapper_types.h"

// Bytes a caller's image slot (the buffer of ggeti and gputi) must offer. The video layer keeps
// only a handle to the saved image there, never the pixels. A slot starts zeroed (empty) and is
// aligned for any scalar.
inline constexpr int IMAGE_SLOT_SIZE = 16;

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
void cga_select(); // switch the active table to the CGA variant, then ginit and gpal(0)
