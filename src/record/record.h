// The recorder and player of classic recordings, and the hooks of the extended format.
#pragma once

#include "platform/sapper_types.h"

#include <cstddef>

// Classic recorder and player.
extern bool playing;      // a recording is being played back
extern bool gotname;      // a recording name was given (/R)
extern bool gotgame;      // a finished game waits to be saved
extern bool playbad;      // the file given was not a playable recording
extern int playerrno;     // the system error behind playbad, 0 when the file itself was bad
extern bool playend;      // the recording ran to its end
extern bool playtaken;    // the player took the playback over
extern uint32 playtakeat; // take over after this many ticks (/T), 0 = never
extern uint32 playtakeftime;
extern bool srfvalid; // the game's recording may be saved (cleared by the "Cheat" key)
extern bool savesrf;  // the user asked to save the last recording
extern bool kludge;       // the recording played comes from the early edition (monster penalties differ)

inline constexpr std::size_t RNAME_LEN = 128; // the record file name, with its terminating zero

void recstart();
bool recname(const char* name); // false when the name does not fit
void openplay(const char* name);
void recputrand(int32 randv);
int32 playgetrand();
void recputeol();
void playskipeol();
void recputeog();
void recputinit(const char* initials); // the three initials of a high-score entry
void recsavesrf();
void recputdir(int16 dir, bool fire);
void playgetdir(int16* dir, bool* fire);
void playtakeover();

// Extended recording hooks.
extern bool esrf_playing;
extern bool esrf_feeding;
extern bool esrf_failed;
extern bool esrf_stopped;
extern bool esrf_checked;
extern bool esrf_truncated;
void esrf_level(int16 level, int16 plan);
void esrf_tick();
void esrf_gameend();
bool esrf_quitting();
int32 esrf_getrand();
uint8 esrf_input(int slot, uint8 bits);
void esrf_movement(int slot, int16 dir, bool fire);
