// The recorder and player of classic recordings ("SRF"), the opening of both formats for
// playback, the take-over of a playback, and the hooks of the extended format (esrf.h).
#pragma once

#include "platform/sapper_types.h"
#include "record/esrf.h"

#include <cstddef>
#include <string>

// Recorder.
extern bool gotname;  // a recording name was given (/R)
extern bool gotgame;  // a finished game waits to be saved
extern bool savesrf;  // the user asked to save the last game's recording (key "Save SRF")
extern bool srfvalid; // the game's recording may be saved (the "Cheat" key clears it)
extern bool recfull;  // the game outgrew the recording buffer: its classic recording is lost

// Player.
extern bool playing;      // a recording drives the game
extern bool playbad;      // the file given was not a playable recording
extern int playerrno;     // the system error behind playbad, 0 when the file itself was bad
extern bool playend;      // the classic recording ran to its end
extern bool playquit;     // the exit key ended the last playback before its recording ran out
extern bool playtaken;    // the player took the playback over
extern uint32 playtakeat; // take over after this many ticks (/T), 0 = never
extern uint32 playtakeftime;
extern bool kludge; // the recording played comes from the early edition (monster penalties differ)

inline constexpr std::size_t RNAME_LEN = 128; // the record file name, with its terminating zero
inline constexpr uint32 RECBUF_SIZE = 262144;

// Allocates the recording buffer (halving the size down to 1024 bytes while that fails);
// false when there is none.
bool recstart();
bool recstart_size(uint32 size);
bool recname(const char* name); // false when the name does not fit
bool isesrfname(const char* name);
void recinit();
void recputrand(int32 seed);
void recputdir(int16 dir, bool fire);
void recputinit(const char* initials); // three characters
void recputeol();
void recputeog();
void recputinit(const char* initials); // the three initials of a high-score entry
void recsavesrf();
// A playback set the map of this plan (1..8) from its recording: the classic recording of the
// game gets it too, so that a converted recording plays the same levels.
void recsetmap(int16 plan);
// The mode line of a recording's header; false when it does not parse. Sets the players,
// sappers, gauntlet, unlimited lives and start level it names.
bool recparsemode(const std::string& line);
// Why the last playback file could not be played when that lies in its content ("" otherwise,
// and when playerrno tells it).
const char* playbadreason();
void recputdir(int16 dir, bool fire);
void playgetdir(int16* dir, bool* fire);
void playtakeover();

void openplay(const char* name);
void playgetdir(int16* dir, bool* fire);
int32 playgetrand();
void playskipeol();
void playtakeover();
// The "Cheat" key: takes a playback over, or else (outside the gauntlet) voids the recording.
void reccheat();

// The name a classic recording is saved under without a record name, for one player (two
// taking turns use "SAPPER.SRF"): the initials (letters kept, anything else "_") and the score;
// above 99999 points only two of the initials, dropping a blank one.
std::string recdefaultname(const char* initials, int32 score);

// What the buffer holds so far (the classic recording of the game being played).
const char* recbuffer();
uint32 recsize();
