// A monster as an object: its kind (Lurker or Gnawer), life state, position and animation,
// with the operations that draw it. The game's six live in the monster table; the title
// animation makes its own.
#pragma once

#include "platform/sapper_types.h"

struct obj_position {
    int16 dir;
    int16 x, y;
};

struct monster_obj_private {
    uint16 m_id; // table index; the sprite is 8 + m_id
    bool lurkf;  // a Lurker; otherwise a Gnawer
    bool alive;
    bool zombie; // dying and still shown
    obj_position pos;
    int16 monspr; // animation frame 0..2
    int16 monspd; // +1 or -1
};

struct monster_obj {
    void (*dtor)(monster_obj* m);
    void (*put)(monster_obj* m);
    void (*mutate)(monster_obj* m);
    void (*animate)(monster_obj* m);
    void (*damage)(monster_obj* m);
    void (*kill)(monster_obj* m);
    void (*getpos)(const monster_obj* m, obj_position* pos);
    void (*setpos)(monster_obj* m, const obj_position* pos);
    bool (*isalive)(const monster_obj* m);
    bool (*islurker)(const monster_obj* m);
    monster_obj_private* priv;
};

// A new object with its private part in one allocation; none when memory is short. Its dtor
// frees it.
monster_obj* monster_obj_ctor(uint16 m_id, bool lurkf, int16 dir, int16 x, int16 y);

// The same object made in storage the caller owns (the game's table allocates nothing while
// it plays); its dtor only empties it.
void monster_obj_init(monster_obj* m, monster_obj_private* priv, uint16 m_id, bool lurkf, int16 dir, int16 x,
                      int16 y);

// Chooses the picture for the object's state and facing and sets it as the sprite's next one.
void monster_obj_updspr(monster_obj* m);

// Whether SAPPER_MONSTER_DEBUG traces the moves and turns (read once).
bool monster_obj_tracing();
