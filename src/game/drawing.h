// The playfield (tunnel bits, per-player copies, emeralds) and everything drawn on it that is
// not an actor's logic: text, the status line, and the choice of picture, size and sprite slot
// for every actor and static picture.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

#include <array>

inline constexpr int MSIZE = MWIDTH * MHEIGHT; // cells of the field, index v * 15 + h

// Field word of a cell: a set bit is earth still there. Bits 0..4 the horizontal slices, 6..11
// the vertical slices, 13 set until a full passage is opened; 5, 12, 14 and 15 always set.
inline constexpr uint16 FIELD_EARTH = 0xFFFF;
inline constexpr uint16 FIELD_VCHANNEL = 0xD03F; // AND: vertical passage open
inline constexpr uint16 FIELD_HCHANNEL = 0xDFE0; // AND: horizontal passage open
inline constexpr uint16 FIELD_HSLICES = 0x001F;
inline constexpr uint16 FIELD_VSLICES = 0x0FC0;
inline constexpr uint16 FIELD_CLOSED = 0x2000;

extern std::array<int16, MSIZE> field;  // the current player's live field
extern std::array<int16, MSIZE> field1; // player 0's field between turns
extern std::array<int16, MSIZE> field2; // player 1's field between turns
extern const uint16 bitmasks[12];

// Emeralds: bit curplayer of a cell is set while that player's emerald lies there.
extern std::array<int8, MSIZE> emfield;
extern int16 emmask;
extern const int16 embox[8];

void makefield();
void savefield();
void drawstatics(sapper_draw_api* dd);
void drawfield();
void drawbackg(int16 l);
void eatfield(int16 x, int16 y, int16 dir);
uint16 getfield(int16 h, int16 v);

void makeemfield();
void drawemeralds();
bool hitemerald(int16 h, int16 v, int16 rx, int16 ry, int16 dir);
void killemerald(int16 h, int16 v);
uint16 countem();

// Text: 12-pixel character pitch, at most MAX_TEXT_LEN characters per call.
inline constexpr int16 MAX_TEXT_LEN = 26;
inline constexpr int16 CHR_PITCH = 12;
extern const char empty_line[MAX_TEXT_LEN + 1];

void outtextl(sapper_draw_api* dd, const char* p, int16 x, int16 y, int16 c, int16 l);
void outtext(sapper_draw_api* dd, const char* p, int16 x, int16 y, int16 c);
void erasetext(sapper_draw_api* dd, int16 n, int16 x, int16 y, int16 c);
void drawlives(sapper_draw_api* dd);
void drawlife(int16 t, int16 x, int16 y);

// Actor pictures.
extern int16 digspr[2];
extern int16 digspd[2];
extern int16 firespr[2];

void drawsapper(int n, int16 t, int16 x, int16 y, bool f);
void drawfire(int n, int16 x, int16 y, int16 t);
void drawbonus(int16 x, int16 y);
void drawgold(int16 n, int16 t, int16 x, int16 y);

// Static pictures, drawn under the sprites.
void drawemerald(int16 x, int16 y);
void eraseemerald(int16 x, int16 y);
void drawrightblob(int16 x, int16 y);
void drawleftblob(int16 x, int16 y);
void drawtopblob(int16 x, int16 y);
void drawbottomblob(int16 x, int16 y);
void drawfurryblob(int16 x, int16 y);
void drawsquareblob(int16 x, int16 y);

// Sprite set-up: create (with save buffers, per title screen) or reset (per round).
void creatembspr();
void initmbspr();
void createdbfspr();
void initdbfspr();
