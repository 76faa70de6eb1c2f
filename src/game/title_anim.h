// The cast on the title screen: a Lurker, a Gnawer, the sapper, the gold bag, the emerald and
// the bonus are introduced on the right half and the sapper shoots both monsters. A fixed
// script of timed actions over one frame counter moves the game's own actor objects; there is
// no game logic here (no movement rule, digging or collision).
#pragma once

#include "game/bullet_obj.h"
#include "game/monster_obj.h"
#include "game/sapper_obj.h"
#include "platform/draw_api.h"
#include "platform/sapper_types.h"

#include <array>

// The last frame of a cycle: the title loop counts 0..286 and starts again.
inline constexpr int16 title_anim_cycle_last_frame = 286;

// Object ids of the script.
inline constexpr int16 TITLE_ANIM_NO_OBJ = -1;
inline constexpr int16 TITLE_ANIM_LURKER = 0; // first monster place
inline constexpr int16 TITLE_ANIM_GNAWER = 1; // second monster place
inline constexpr int16 TITLE_ANIM_SAPPER = 2;
inline constexpr int16 TITLE_ANIM_BULLET = 3;

enum class title_anim_action_kind : int16 {
    clear_text = 0,
    monster_spawn = 1,
    monster_move = 2,
    monster_face = 3,
    monster_mutate = 4,
    monster_damage = 5,
    monster_kill = 6,
    sapper_spawn = 7,
    sapper_move = 8,
    sapper_face = 9,
    sapper_discharge = 10,
    sapper_recharge = 11,
    bullet_spawn = 12,
    bullet_move = 13,
    bullet_explode = 14,
    bullet_remove = 15,
    text = 16,
    gold = 17,
    emerald = 18,
    bonus = 19,
};

// One timed action: applied in every frame from start_frame to end_frame (inclusive).
// monster_spawn: dx is the facing, dy != 0 makes a Lurker. sapper_spawn: dx is the facing.
// bullet_spawn: x is the flight direction, y and dx the offset from the sapper.
struct title_anim_action {
    int16 start_frame;
    int16 end_frame;
    title_anim_action_kind kind;
    int16 obj_id;
    int16 x, y;
    int16 dx, dy;
    const char* text;
};

inline constexpr int TITLE_ANIM_ACTIONS = 40;
// Applied in table order within a frame; not sorted by frame.
extern const std::array<title_anim_action, TITLE_ANIM_ACTIONS> title_anim_script;

// The animation's state; the title loop owns one.
struct title_anim {
    monster_obj* lurker; // place 0 (sprite 8), owned here
    monster_obj* gnawer; // place 1 (sprite 9), owned here
    sapper_obj sapper;   // sprite 16
    bullet_obj bullet;   // sprite 14
    bool sapper_active;
    bool bullet_active;
    // The frame each object was made in, -1 while it does not exist.
    int16 lurker_spawn_frame;
    int16 gnawer_spawn_frame;
    int16 sapper_spawn_frame;
    int16 bullet_spawn_frame;
};

// Clears the state: no objects (owns nothing yet, so it frees nothing).
void title_anim_init(title_anim* a);
// One frame: everything off the screen at frame 0, the script's actions for this frame, then
// the objects drawn.
void title_anim_step(title_anim* a, sapper_draw_api* dd, int16 frame);
// Takes every object off the screen and frees the monsters.
void title_anim_cleanup(title_anim* a);
int16 title_anim_last_frame();

// The parts of a step, for the tests.
void title_anim_reset(title_anim* a);
void title_anim_apply(title_anim* a, sapper_draw_api* dd, const title_anim_action& act, int16 frame);
void title_anim_animate(title_anim* a, int16 frame);

// How the animation makes its monsters; tests put in one that fails as when memory is short.
using title_anim_monster_ctor_fn = monster_obj* (*)(uint16 m_id, bool lurkf, int16 dir, int16 x, int16 y);
extern title_anim_monster_ctor_fn title_anim_monster_ctor;
