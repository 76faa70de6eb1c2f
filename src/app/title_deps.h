// What the title loop needs from modules that are still being built; each declaration moves
// to its module's header when that module lands.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

// Keyboard.
extern bool mode_change;
extern bool keyredef;
extern bool savesrf;
inline constexpr int KEY_UP1 = 1;   // the first player's Up binding
inline constexpr int KEY_DOWN1 = 3; // the first player's Down binding
bool teststart();
void input_set_updown_start(bool enabled);
void input_reset_network();
void input_enable_network_mode();
void input_set_network_controls(int slot, uint8 bits);
bool input_binding_down(int function); // the first key of a binding is held

// Scores.
void loadscores();
void showtable(sapper_draw_api* dd);

// Recorder.
void recinit();
bool esrf_netfeed_open(const char* path);
bool esrf_netfeed_again();
void esrf_feedslot(int slot);

// Title animation.
void title_anim_init();
void title_anim_step(int16 anim, sapper_draw_api* dd, int16 frame);
void title_anim_cleanup();
int16 title_anim_last_frame();
