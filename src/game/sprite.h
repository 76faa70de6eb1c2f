// The sprite table: 18 moving pictures over the playfield with saved backgrounds, their
// layering, the static-picture slot drawn underneath them, and the touch lists after each draw.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

#include <cstddef>

// Slots: 0 bonus, 1..7 bags, 8..13 monsters, 14..15 fire, 16..17 sappers; 18 static pictures.
inline constexpr int SPRITES = 18;
inline constexpr int MISC_SPR = 18;
inline constexpr int SPR_CLASSES = 5; // bonus, bags, monsters, fire, sappers

// One sprite's save buffer: an image slot of the draw interface.
struct sprbuf {
    alignas(std::max_align_t) uint8 b[GSLOT_BYTES];
};

extern const int firstt[SPR_CLASSES];
extern const int lastt[SPR_CLASSES];

extern int16 sprch[SPRITES + 1];
extern int16 sprx[SPRITES + 1];
extern int16 spry[SPRITES + 1];
extern int16 sprwid[SPRITES + 1];
extern int16 sprhei[SPRITES + 1];
extern int16 sprbwid[SPRITES];
extern int16 sprbhei[SPRITES];
extern int16 sprnch[SPRITES];
extern int16 sprnwid[SPRITES];
extern int16 sprnhei[SPRITES];
extern int16 sprnbwid[SPRITES];
extern int16 sprnbhei[SPRITES];
extern uint8* sprmov[SPRITES];
extern bool sprenf[SPRITES];
extern bool sprrdrwf[SPRITES + 1];
extern bool sprrecf[SPRITES + 1];

// Touch lists of the sprite drawn last: per class the first sprite touched, per sprite the next
// one of its class; -1 ends a list.
extern int first[SPR_CLASSES];
extern int coll[SPRITES];

void createspr(int16 n, int16 ch, uint8* mov, int16 wid, int16 hei, int16 bwid, int16 bhei);
void initspr(int16 n, int16 ch, int16 wid, int16 hei, int16 bwid, int16 bhei);
void movedrawspr(int16 n, int16 x, int16 y);
void drawspr(int16 n, int16 x, int16 y);
void erasespr(int16 n);

// A static picture under the sprites: initmiscspr, drawmiscspr, then getis, all with the same
// rectangle.
void initmiscspr(int16 x, int16 y, int16 wid, int16 hei);
void drawmiscspr(int16 x, int16 y, int16 ch, int16 wid, int16 hei);
void getis();

bool collide(int a, int b);
bool bcollide(int a, int b);
void bcollides(int s);

void setrdrwflgs(int n);
void clearrdrwf();
void clearrecf();
void putis();
void putims();
