// Stand-in for the video output: an in-memory 640x400 frame, no window yet.
#include "platform/draw_api.h"

#include <cstring>

namespace {

uint8 frame16[400][640];

void vgainit() {}
void vgaclear()
{
    std::memset(frame16, 0, sizeof frame16);
}
void vgapal(int16) {}
void vgainten(int16) {}
void vgaputi(int16, int16, uint8*, int16, int16) {}
void vgageti(int16, int16, uint8*, int16, int16) {}
void vgaputim(int16, int16, int16, int16, int16) {}
int16 vgagetpix(int16 x, int16 y)
{
    if (x < 0 || y < 0 || x > 319 || y > 199)
        return 0xFF;
    int r = 0;
    for (int k = 0; k < 8; ++k)
        if (frame16[2 * y][2 * x + k] != 0 || frame16[2 * y + 1][2 * x + k] != 0)
            r |= 1 << (7 - k);
    return static_cast<int16>(r & 0xEE);
}
void vgatitle() {}
void gwrite_debug(int16, int16, int16, int16) {}
void gflush_async() {}
void gflush_sync_op() {}

sapper_draw_api dda_static = {vgainit, vgaclear, vgapal, vgainten, vgaputi, vgageti,
                              vgaputim, vgagetpix, vgatitle, gwrite_debug, gflush_async, gflush_sync_op};
sapper_draw_api dda_active = dda_static;

} // namespace

sapper_draw_api* ddap = &dda_active;

void sdl_enable_fullscreen() {}
void switchmode() {}
void graphicsoff() {}
void doscreenupdate(bool) {}
void cga_select() {}
