// The title screen's cast, driven by its script: what each action does to the objects, the
// drawing of the objects after the frame's actions, and taking them all off again.
#include "game/title_anim.h"

#include "game/drawing.h"
#include "game/sprite.h"

using enum title_anim_action_kind;

namespace {

// Rows that act on no object carry this id. title_anim_apply reads obj_id only for monster kinds.
constexpr int16 NONE = TITLE_ANIM_NO_OBJ;

// Frames, kind, id, x, y, dx, dy, text. See title_anim_action for what the fields mean per kind.
constexpr title_anim_action row(int16 from, int16 to, title_anim_action_kind kind, int16 id, int16 x = 0,
                                int16 y = 0, int16 dx = 0, int16 dy = 0, const char* text = nullptr)
{
    // Fields follow title_anim_action's order, so omitted trailing arguments give zero offsets and
    // no text.
    return {from, to, kind, id, x, y, dx, dy, text};
}

// The text area: 12 characters wide from x = 164, ten lines from y = 54.
constexpr int16 TEXT_X = 164;
constexpr int16 TEXT_CHARS = 12;
constexpr int16 TEXT_TOP = 54;
// The top of the tenth line is 54 + 9 × 12 = 162, so clear_text erases at y = 54, 66, ..., 162.
constexpr int16 TEXT_BOTTOM = 162;
constexpr int16 TEXT_LINE = 12;
constexpr int16 TEXT_COLOUR = 2;

constexpr int16 MONSTER_SPRITE = 8; // + place
constexpr int16 FIRE_SPRITE = 14;   // + the shot's id
constexpr int16 SAPPER_SPRITE = 16; // + the sapper's id
constexpr int16 BAG_SPRITE = 1;

// Any id other than TITLE_ANIM_LURKER selects the Gnawer's place, so monster rows use 0 or 1.
monster_obj** place_of(title_anim* a, int16 id)
{
    return id == TITLE_ANIM_LURKER ? &a->lurker : &a->gnawer;
}

int16* spawn_frame_of(title_anim* a, int16 id)
{
    return id == TITLE_ANIM_LURKER ? &a->lurker_spawn_frame : &a->gnawer_spawn_frame;
}

// Does nothing without a shot, so reset and bullet_remove rows may call it freely. Otherwise it
// erases fire sprite 14 + f_id and marks the shot gone.
void remove_bullet(title_anim* a)
{
    if (!a->bullet_active)
        return;
    erasespr(static_cast<int16>(FIRE_SPRITE + a->bullet.f_id));
    a->bullet.expsn = 0;
    a->bullet_active = false;
    a->bullet_spawn_frame = -1;
}

void spawn_monster(title_anim* a, const title_anim_action& act, int16 frame)
{
    monster_obj** place = place_of(a, act.obj_id);
    // A filled place keeps its monster; a second spawn for it is ignored, and its spawn frame
    // stays the first one's.
    if (*place != nullptr)
        return;
    // The place id is the monster id. dy != 0 asks for a Lurker, and dx gives the facing.
    monster_obj* m = title_anim_monster_ctor(static_cast<uint16>(act.obj_id), act.dy != 0, act.dx, act.x, act.y);
    if (m == nullptr)
        return; // no memory: the place stays empty and this monster sits the cycle out
    *place = m;
    // put draws the monster at once. Recording this frame keeps title_anim_animate from drawing it
    // again in the same frame.
    m->put(m);
    *spawn_frame_of(a, act.obj_id) = frame;
}

// Moves relative to the current position. For example, dx = -4 over frames 51..77 takes the Lurker
// from x = 292 to 292 − 27 × 4 = 184.
void move_monster(monster_obj* m, int16 dx, int16 dy)
{
    obj_position pos;
    m->getpos(m, &pos);
    pos.x = static_cast<int16>(pos.x + dx);
    pos.y = static_cast<int16>(pos.y + dy);
    m->setpos(m, &pos);
}

void face_monster(monster_obj* m, int16 dir)
{
    obj_position pos;
    m->getpos(m, &pos);
    pos.dir = dir;
    m->setpos(m, &pos);
}

void spawn_bullet(title_anim* a, const title_anim_action& act, int16 frame)
{
    // The shot is placed from the sapper's position, so without a sapper the row does nothing.
    if (!a->sapper_active)
        return;
    remove_bullet(a);
    // act.x is the direction; act.y and act.dx offset across and down from the sapper. The
    // script's rows give (184 + 4, 101) = (188, 101), and five −4 moves over 233..237 bring the
    // shot to y = 81, beside the Gnawer at y = 82.
    bullet_obj_init(&a->bullet, 0, act.x, static_cast<int16>(a->sapper.x + act.y),
                    static_cast<int16>(a->sapper.y + act.dx));
    // The shot's own put would start the firing sound; the title screen is silent.
    movedrawspr(static_cast<int16>(FIRE_SPRITE + a->bullet.f_id), a->bullet.x, a->bullet.y);
    a->bullet_active = true;
    a->bullet_spawn_frame = frame;
}

} // namespace

// Rows run in table order within a frame, which the script needs: at 232 the discharge comes
// before the shot appears, and at 237 the shot's last move comes before the kill. Objects overlap
// in time, as the sapper enters at 130 while the Gnawer is still jumping.
const std::array<title_anim_action, TITLE_ANIM_ACTIONS> title_anim_script = {{
    row(0, 0, clear_text, NONE),
    // The Lurker walks in on the first line, turns and is named.
    row(50, 50, monster_spawn, 0, 292, 63, 4, 1),
    row(51, 77, monster_move, 0, 0, 0, -4, 0),
    row(78, 78, monster_face, 0, 0, 0, 0),
    row(83, 83, text, NONE, 216, 64, 0, 0, "LURKER"),
    // The second monster walks in, jumps, becomes a Gnawer, lands, turns and is named.
    row(90, 90, monster_spawn, 1, 292, 82, 4, 1),
    row(91, 117, monster_move, 1, 0, 0, -4, 0),
    row(118, 126, monster_move, 1, 0, 0, 0, -3),
    row(129, 134, monster_move, 1, 0, 0, 0, 3),
    row(137, 142, monster_move, 1, 0, 0, 0, -3),
    row(145, 145, monster_mutate, 1),
    row(146, 154, monster_move, 1, 0, 0, 0, 3),
    row(155, 155, monster_face, 1, 0, 0, 0),
    row(156, 156, text, NONE, 216, 83, 0, 0, "GNAWER"),
    // The sapper drives in, is named and turns.
    row(130, 130, sapper_spawn, 2, 292, 101, 4, 0),
    row(131, 157, sapper_move, 2, 0, 0, -4, 0),
    row(163, 163, text, NONE, 216, 102, 0, 0, "SAPPER"),
    row(166, 166, sapper_face, 2, 0, 0, 0),
    row(228, 228, sapper_face, 2, 0, 0, 2),
    // The bag, the emerald and the bonus.
    row(178, 178, gold, NONE, 184, 120),
    row(183, 183, text, NONE, 216, 121, 0, 0, "GOLD"),
    row(198, 198, emerald, NONE, 184, 141),
    row(203, 203, text, NONE, 216, 140, 0, 0, "EMERALD"),
    row(218, 218, bonus, NONE, 184, 158),
    row(223, 223, text, NONE, 216, 159, 0, 0, "BONUS"),
    // Facing up, the sapper shoots the Gnawer...
    row(232, 232, sapper_discharge, 2),
    row(232, 232, bullet_spawn, 3, 2, 4, 0),
    row(233, 237, bullet_move, 3, 0, 0, 0, -4),
    row(237, 237, monster_kill, 1),
    row(238, 238, bullet_explode, 3),
    row(243, 243, bullet_remove, 3),
    row(247, 247, sapper_recharge, 2),
    // ... then the Lurker, and turns back.
    row(251, 251, sapper_discharge, 2),
    row(251, 251, bullet_spawn, 3, 2, 4, 0),
    row(252, 260, bullet_move, 3, 0, 0, 0, -4),
    row(260, 260, monster_kill, 0),
    row(261, 261, bullet_explode, 3),
    row(266, 266, bullet_remove, 3),
    row(270, 270, sapper_recharge, 2),
    row(274, 274, sapper_face, 2, 0, 0, 0),
}};

title_anim_monster_ctor_fn title_anim_monster_ctor = monster_obj_ctor;

// The spawn frames are set to -1 rather than left at 0, because -1 is the "no object" marker.
void title_anim_init(title_anim* a)
{
    *a = title_anim{};
    a->lurker = nullptr;
    a->gnawer = nullptr;
    a->sapper_active = false;
    a->bullet_active = false;
    a->lurker_spawn_frame = -1;
    a->gnawer_spawn_frame = -1;
    a->sapper_spawn_frame = -1;
    a->bullet_spawn_frame = -1;
}

void title_anim_reset(title_anim* a)
{
    // Removes the shot, then the sapper, then both monsters. Monsters are also destroyed and their
    // places emptied, so the next monster_spawn rows build fresh ones.
    remove_bullet(a);
    if (a->sapper_active) {
        erasespr(static_cast<int16>(SAPPER_SPRITE + a->sapper.d_id));
        a->sapper_active = false;
    }
    for (int16 id : {TITLE_ANIM_LURKER, TITLE_ANIM_GNAWER}) {
        monster_obj** place = place_of(a, id);
        if (*place != nullptr) {
            erasespr(static_cast<int16>(MONSTER_SPRITE + id));
            (*place)->dtor(*place);
            *place = nullptr;
        }
    }
    a->lurker_spawn_frame = -1;
    a->gnawer_spawn_frame = -1;
    a->sapper_spawn_frame = -1;
    a->bullet_spawn_frame = -1;
}

void title_anim_apply(title_anim* a, sapper_draw_api* dd, const title_anim_action& act, int16 frame)
{
    // The lookup relies on monster_spawn..monster_kill being contiguous (1..6). m stays null for
    // an empty place, including one whose construction failed, and the monster rows below then do
    // nothing.
    monster_obj* m = nullptr;
    if (act.kind >= monster_spawn && act.kind <= monster_kill)
        m = *place_of(a, act.obj_id);
    switch (act.kind) {
    case clear_text:
        for (int16 y = TEXT_TOP; y <= TEXT_BOTTOM; y = static_cast<int16>(y + TEXT_LINE))
            erasetext(dd, TEXT_CHARS, TEXT_X, y, 0);
        break;
    case monster_spawn:
        spawn_monster(a, act, frame);
        break;
    case monster_move:
        if (m != nullptr)
            move_monster(m, act.dx, act.dy);
        break;
    case monster_face:
        if (m != nullptr)
            face_monster(m, act.dx);
        break;
    case monster_mutate:
        if (m != nullptr)
            m->mutate(m);
        break;
    case monster_damage:
        // Damage only reaches a living monster; kill has no such check.
        if (m != nullptr && m->isalive(m))
            m->damage(m);
        break;
    case monster_kill:
        if (m != nullptr)
            m->kill(m);
        break;
    case sapper_spawn:
        // Re-initializes the sapper in place on each spawn, with dx as the facing. put draws it,
        // and the recorded frame stops animate from drawing it twice.
        sapper_obj_init(&a->sapper, 0, act.dx, act.x, act.y);
        a->sapper_active = true;
        a->sapper_spawn_frame = frame;
        a->sapper.put(&a->sapper);
        break;
    case sapper_move:
        if (a->sapper_active) {
            // The sapper is moved by writing its fields directly, while monsters go through
            // setpos.
            a->sapper.x = static_cast<int16>(a->sapper.x + act.dx);
            a->sapper.y = static_cast<int16>(a->sapper.y + act.dy);
        }
        break;
    case sapper_face:
        if (a->sapper_active)
            a->sapper.dir = act.dx;
        break;
    case sapper_discharge:
        // Guarded by can_fire, so a repeated discharge or a needless recharge is skipped.
        if (a->sapper_active && a->sapper.can_fire)
            a->sapper.discharge(&a->sapper);
        break;
    case sapper_recharge:
        if (a->sapper_active && !a->sapper.can_fire)
            a->sapper.recharge(&a->sapper);
        break;
    case bullet_spawn:
        spawn_bullet(a, act, frame);
        break;
    case bullet_move:
        // Once expsn > 0 the shot stays where it burst, and a second explode row is ignored.
        if (a->bullet_active && a->bullet.expsn == 0) {
            a->bullet.x = static_cast<int16>(a->bullet.x + act.dx);
            a->bullet.y = static_cast<int16>(a->bullet.y + act.dy);
        }
        break;
    case bullet_explode:
        if (a->bullet_active && a->bullet.expsn == 0)
            a->bullet.expsn = 1;
        break;
    case bullet_remove:
        remove_bullet(a);
        break;
    case text:
        outtext(dd, act.text, act.x, act.y, TEXT_COLOUR);
        break;
    case gold:
        // Puts the bag sprite (slot 1) on the spot, then draws the gold there.
        movedrawspr(BAG_SPRITE, act.x, act.y);
        drawgold(0, 0, act.x, act.y);
        break;
    case emerald:
        drawemerald(act.x, act.y);
        break;
    case bonus:
        drawbonus(act.x, act.y);
        break;
    }
}

void title_anim_animate(title_anim* a, int16 frame)
{
    // Nothing is drawn in the frame it was made in: its put has drawn it there.
    if (a->lurker != nullptr && a->lurker_spawn_frame < frame)
        a->lurker->animate(a->lurker);
    if (a->gnawer != nullptr && a->gnawer_spawn_frame < frame)
        a->gnawer->animate(a->gnawer);
    if (a->sapper_active && a->sapper_spawn_frame < frame)
        a->sapper.animate(&a->sapper);
    // The explosion shows its three pictures, then stands until the shot is removed.
    bullet_obj& b = a->bullet;
    // With expsn 0 the flying shot is drawn each frame. A started explosion moves on one picture
    // per frame after drawing, until it reaches BULLET_EXPLOSION_DONE.
    if (a->bullet_active && a->bullet_spawn_frame < frame && b.expsn < BULLET_EXPLOSION_DONE) {
        drawfire(b.f_id, b.x, b.y, b.expsn);
        if (b.expsn > 0)
            ++b.expsn;
    }
}

void title_anim_step(title_anim* a, sapper_draw_api* dd, int16 frame)
{
    // Frame 0 clears the last cycle's objects before frame 0's clear_text row runs.
    if (frame == 0)
        title_anim_reset(a);
    // Every row is checked each frame, and a ranged row is applied once per frame of its range, so
    // moves are per-frame steps.
    for (const title_anim_action& act : title_anim_script)
        if (act.start_frame <= frame && frame <= act.end_frame)
            title_anim_apply(a, dd, act, frame);
    title_anim_animate(a, frame);
}

void title_anim_cleanup(title_anim* a)
{
    // Same as a reset: the monsters are destroyed, and the sapper and shot are only marked
    // inactive.
    title_anim_reset(a);
}

int16 title_anim_last_frame()
{
    return title_anim_cycle_last_frame;
}
