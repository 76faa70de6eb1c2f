// What the title loop needs from modules that are still being built; each declaration moves
// to its module's header when that module lands.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

// Title animation.
void title_anim_init();
void title_anim_step(int16 anim, sapper_draw_api* dd, int16 frame);
void title_anim_cleanup();
int16 title_anim_last_frame();
