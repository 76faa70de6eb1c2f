// Scores: the players' points, extra lives at every score step, the score digits of the
// status line, the end of a game, and the four high-score tables kept on disk.
#pragma once

#include "platform/draw_api.h"
#include "platform/sapper_types.h"

#include <cstddef>

// Per player: the displayed score (0..999999), the score of the next extra life, and the
// millions carried out of the displayed score.
struct scdat {
    int32 score;
    int32 nextbs;
    int32 tscore;
};
extern struct scdat scdat[2];

// The score step between extra lives (the first two bytes of a levels file, else 20000).
extern uint16 bonusscore;

// The score file: four tables of 111 bytes in 512, in SAPPER.SCO or at the end of a levels file.
inline constexpr const char* SCORE_FILE = "SAPPER.SCO";
inline constexpr std::size_t SCOREBUF_LEN = 512;
inline constexpr std::size_t SCORE_TABLE_LEN = 111; // flag byte, then 10 entries of 11 bytes
inline constexpr std::size_t SCORE_ENTRY_LEN = 11;  // 3 initials, 2 spaces, 6 score digits
inline constexpr std::size_t LEVF_MAPS_LEN = 1202;  // bonus score and eight maps
inline constexpr std::size_t LEVF_FULL_LEN = LEVF_MAPS_LEN + SCOREBUF_LEN;
inline constexpr std::size_t LEVF_MAX_LEN = 1u << 20; // a longer file is no levels file
inline constexpr int32 SCORE_MAX = 999999;
inline constexpr uint32 GAUNTLET_BONUS_TIME = 15 * 1193181; // 15 s of the gauntlet clock

// The high-score table of the current mode: entry i (1..10) has its score in scorehigh[i + 1]
// and its initials in scoreinit[i]; scoreinit[0] holds the initials just entered.
extern int32 scorehigh[12];
extern char scoreinit[11][4];
extern int32 scoret;
extern char scorebuf[SCOREBUF_LEN];

void zeroscores();
void addscore(sapper_draw_api* dd, int n, int16 score);
void initscores(sapper_draw_api* dd);
void drawscores(sapper_draw_api* dd);
void writecurscore(sapper_draw_api* dd, int16 c);
int32 gettscore(int n);

// Score events.
void scoreemerald(sapper_draw_api* dd, int n);
void scoreoctave(sapper_draw_api* dd, int n);
void scoregold(sapper_draw_api* dd, int n);
void scorebonus(sapper_draw_api* dd, int n);
void scorekill(sapper_draw_api* dd, int n);
void scorekill2(sapper_draw_api* dd);
void scoreeatm(sapper_draw_api* dd, int n, int16 msc);

// The tables on disk. readscores/writescores move the 512-byte image; loadscores/savescores
// also decode/encode the current mode's table. Both report whether the file was read/written.
bool loadscores();
bool readscores();
bool savescores();
bool writescores();

void showtable(sapper_draw_api* dd);
void endofgame(sapper_draw_api* dd);
void getinitials(sapper_draw_api* dd);
int16 getinitial(sapper_draw_api* dd, int16 x, int16 y);
void flashywait(sapper_draw_api* dd, int16 n);
void shufflehigh();
void writenum(sapper_draw_api* dd, int32 n, int16 x, int16 y, int16 w, int16 c);
void numtostring(char* p, int32 n);

// Where the initials entry reads its keys; tests put their own in.
struct scores_key_source {
    bool (*kbhit)();
    int16 (*getkey)(bool scancode);
    uint8 (*pad)(bool begin); // the pads' new presses (input_pad_entry); none when null
};
void scores_set_key_source(const scores_key_source& src);
void scores_reset_key_source();
// Tests: the empty tables of program start (a file that cannot be read keeps what is in memory).
void scores_forget_tables();
