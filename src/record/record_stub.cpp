// Stand-in for the recorder: games are not recorded yet and nothing can be played back.
#include "record/record.h"

#include <cstring>

bool playing = false;
bool gotname = false;
bool gotgame = false;
bool playbad = false;
int playerrno = 0;
bool playend = false;
bool playtaken = false;
uint32 playtakeat = 0;
uint32 playtakeftime = 0;
bool srfvalid = true;
bool savesrf = false;
bool kludge = false;

bool esrf_playing = false;
bool esrf_feeding = false;
bool esrf_failed = false;
bool esrf_stopped = false;
bool esrf_checked = false;
bool esrf_truncated = false;

void recstart() {}
bool recname(const char* name)
{
    // A name of RNAME_LEN (128) characters or more leaves no room for the terminating zero, so it
    // is refused and gotname stays as it was; 127 characters fit.
    if (std::strlen(name) >= RNAME_LEN)
        return false;
    gotname = true;
    return true;
}
void openplay(const char*)
{
    // Every file given is reported as not playable, with playerrno 0, which puts the cause in the
    // file's content rather than in a system error.
    playbad = true;
    playerrno = 0;
}
void recputrand(int32) {}
int32 playgetrand()
{
    return 0;
}
void recputeol() {}
void playskipeol() {}
void recputeog() {}
void recputinit(const char*) {}
void recsavesrf() {}
void recputdir(int16, bool) {}
void playgetdir(int16*, bool*) {}
void playtakeover()
{
    // Only a running playback can be taken over; otherwise playtaken is left as it was.
    if (!playing)
        return;
    playing = false;
    playtaken = true;
}
void esrf_level(int16, int16) {}
void esrf_tick() {}
void esrf_gameend() {}
bool esrf_quitting()
{
    return false;
}
int32 esrf_getrand()
{
    return 0;
}
// The input bits pass through unchanged.
uint8 esrf_input(int, uint8 bits)
{
    return bits;
}
void esrf_movement(int, int16, bool) {}
