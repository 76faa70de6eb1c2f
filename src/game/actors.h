// The actors and drawing modules as the game loop sees them: the playfield, sprites, text,
// the sapper, monsters, bags, fire and scores.
#pragma once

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
extern bool flashplayer;

// Monsters: game/monster.h. Fire: game/fire.h.

// Bags.
void initbags();
void drawbags();
void dobags(sapper_draw_api* dd);
int16 getnmovingbags();
void cleanupbags();
bool bagexist(int16 bag);
int16 bagy(int16 bag);
int16 getbagdir(int16 bag); // DIR_NONE when the bag does not exist
// Pushes the touched bags sideways; true when all moved.
bool pushbags(sapper_draw_api* dd, int16 dir, const int* clfirst, const int* clcoll);
// Moving up or down into bags: collects their gold; false when a real bag is among them.
bool pushudbags(sapper_draw_api* dd, const int* clfirst, const int* clcoll);
void removebags(const int* clfirst, const int* clcoll);

// The playfield, sprites and text: game/drawing.h, game/sprite.h; scores: game/scores.h.
