// The two queues between the game thread and the audio side: commands one way, posted
// acknowledgement numbers the other. Each is guarded by its own spin lock, held only for a
// few stores; commands are applied outside the lock.
#pragma once

#include "platform/sapper_types.h"

// Command numbers.
enum sound_cmd_type : int {
    SND_STOP = 0,
    SND_WAKEUP = 1,
    SND_LEVDONE = 2,
    SND_LEVDONE_STOP = 3,
    SND_FALL = 4,
    SND_FALLOFF = 5,
    SND_BREAK = 6,
    SND_WOBBLE = 7,
    SND_WOBBLEOFF = 8,
    SND_FIRE = 9,
    SND_FIREOFF = 10,
    SND_EXPLODE = 11,
    SND_BONUS = 12,
    SND_BONUSOFF = 13,
    SND_EM = 14,
    SND_EMERALD = 15,
    SND_GOLD = 16,
    SND_EATM = 17,
    SND_DDIE = 18,
    SND_1UP = 19,
    SND_MUSIC = 20,
    SND_MUSICOFF = 21,
    SND_TOGGLESOUND = 22,
    SND_TOGGLEMUSIC = 23,
    SND_PAUSE = 24,
    SND_PAUSEOFF = 25,
};

struct sound_cmd {
    int type;
    int32 argi;
    double argd;
    uint16 done_ack_id; // 0: nobody waits for this command
};

inline constexpr uint32 SOUND_CMDQ_LEN = 4096;
inline constexpr uint32 SOUND_CMDQ_BATCH = 64;
inline constexpr uint32 SOUND_ACK_QUEUE_LEN = 64;

// Game side.
void sound_queue_push(int type, int32 argi, double argd, uint16 done_ack_id);
uint16 sound_ack_alloc();
// Audio side.
void sound_queue_drain(void (*apply)(const sound_cmd& cmd));
void sound_ack_push(uint16 ack_id);

// Stops queueing (the device was closed): later commands are dropped and their
// acknowledgements posted at once, so no waiter hangs.
void soundqueuedisable();
bool sound_queue_enabled();
bool sound_queue_ready(); // the locks exist (soundpreinit ran)

// Inspection and reset, for the tests.
uint32 sound_queue_len();
uint32 sound_ack_posted_len();
uint32 sound_ack_canceled_len();
void sound_queue_reset(uint16 next_id);
