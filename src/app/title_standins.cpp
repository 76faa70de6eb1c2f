// Stand-ins for what the title loop needs from modules still being built.
#include "app/title_deps.h"

void title_anim_init() {}
void title_anim_step(int16, sapper_draw_api*, int16) {}
void title_anim_cleanup() {}
int16 title_anim_last_frame()
{
    return 0;
}
