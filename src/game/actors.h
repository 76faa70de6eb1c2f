// The actors and drawing modules as the game loop sees them: the playfield, sprites, text,
// the sapper, monsters, bags, fire and scores.
#pragma once

#include "game/bags.h"
#include "game/bullet_obj.h"
#include "game/drawing.h"
#include "game/fire.h"
#include "game/monster.h"
#include "game/sapper.h"
#include "game/sprite.h"
#include "game/scores.h"
#include "platform/draw_api.h"
#include "platform/sapper_types.h"

// The sapper, its lives and the bonus: game/sapper.h.
extern bool flashplayer; // announce the player at the next round start (game loop)

// Monsters: game/monster.h. Fire: game/fire.h. Bags: game/bags.h.

// The playfield, sprites and text: game/drawing.h, game/sprite.h; scores: game/scores.h.
