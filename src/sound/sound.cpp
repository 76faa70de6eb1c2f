// The game's sound calls. Each one only queues a small command for the audio side; where the
// game must wait for a sound (the end-of-level jingle, the death tune) the command carries an
// acknowledgement number that the audio side posts back when the sound is done.
#include "sound/sound_int.h"

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "netsim/netsim.h"
#include "platform/input.h"
#include "platform/sapper_log.h"
#include "platform/sdl_snd.h"
#include "platform/spinlock.h"
#include "sound/sound_backend.h"
#include "sound/sound_queue.h"

#include <algorithm>
#include <cstdlib>

std::atomic<bool> soundflag{true};
std::atomic<bool> musicflag{true};
bool quiet = false;
uint16 sound_rate = 44100;
uint16 sound_length = 512;
int dx_sound_volume = 0;
int16 volume = 1;

namespace {

// A fixed ring of SOUND_CMDQ_LEN commands: pushes write at tail, drains read at head, and both
// wrap modulo the length. Because head equals tail both when the ring is empty and when it is
// full, len is what tells the two apart. Every field is read and written only while lock is held.
struct sound_cmdq_t {
    spinlock* lock;
    uint32 head;
    uint32 tail;
    uint32 len;
    sound_cmd items[SOUND_CMDQ_LEN];
};

// items holds numbers the audio side has posted that nobody has collected yet. canceled holds
// numbers given up before they were posted, so that a late post is swallowed instead of sitting in
// items. next_id is the last number handed out.
struct sound_ackq_t {
    spinlock* lock;
    uint32 len;
    uint16 items[SOUND_ACK_QUEUE_LEN];
    uint32 ncanceled;
    uint16 canceled[SOUND_ACK_QUEUE_LEN];
    uint16 next_id;
};

sound_cmdq_t sound_cmdq{};
sound_ackq_t sound_ackq{};
// Off until soundqueueenable runs; while it is off, pushes are not stored.
std::atomic<bool> sound_cmdq_enabled{false};

// The music the game asked for last (game thread only).
int16 cur_music_request = -1;
// The tune last sent for cur_music_request, kept so that musicrefresh can tell when the last-life
// rule would now pick a different tune.
int16 cur_music_tune = -1;
double cur_music_dfac = 1.0;

// Removes entry i of a list, keeping the order of the rest.
void list_remove(uint16* list, uint32* len, uint32 i)
{
    // Shifts every entry after i down by one place; i must be below *len.
    std::copy(list + i + 1, list + *len, list + i);
    --*len;
}

bool list_find(const uint16* list, uint32 len, uint16 id, uint32* at)
{
    for (uint32 i = 0; i < len; ++i)
        if (list[i] == id) {
            *at = i;
            return true;
        }
    return false;
}

void push(int type)
{
    sound_queue_push(type, 0, 0.0, 0);
}

// The tune a music request stands for: the game tune turns into the last-life tune while the
// player (the local one in NetSim) is down to one life.
int16 music_tune_for(int16 request)
{
    switch (request) {
    case 0:
        return 0;
    case 1: {
        // Lives are counted for the local player in NetSim and for the current player otherwise; a
        // number outside 0..1 falls back to player 0.
        int player = dgstate.netsim ? netsim_local_player() : dgstate.curplayer;
        if (player < 0 || player > 1)
            player = 0;
        // For example, request 1 with one life left gives tune 3, and with two or more lives gives
        // tune 1.
        return getlives(player) == 1 ? 3 : 1;
    }
    case 2:
        return 2;
    default:
        return request;
    }
}

void clear_cur_music()
{
    cur_music_request = -1;
    cur_music_tune = -1;
    cur_music_dfac = 1.0;
}

void push_music(int16 request, double dfac, uint16 ack)
{
    // The request is recorded before it is queued, so musicrefresh compares against what was asked
    // for even when a full or disabled queue drops the command.
    int16 tune = music_tune_for(request);
    cur_music_request = request;
    cur_music_tune = tune;
    cur_music_dfac = dfac;
    sound_queue_push(SND_MUSIC, tune, dfac, ack);
}

// One frame of pacing while the game waits for a sound.
void soundwait()
{
    gethrt(true, 1);
}

void soundlevdone_netsim()
{
    // frozen means this side is still waiting for its own jingle. Each frame, freezeframe runs and
    // reports through remote_freeze whether the peer still waits. The loop ends when neither side
    // waits, when freezeframe fails, or on escape.
    uint16 id = 0;
    bool frozen = false;
    // Without local sound no jingle is queued, and the loop only waits for the peer.
    if (sound_backend_local_sound_available()) {
        id = sound_ack_alloc();
        sound_queue_push(SND_LEVDONE, 0, 0.0, id);
        frozen = true;
    }
    while (!escape) {
        if (frozen) {
            if (soundackready(id)) {
                frozen = false;
                id = 0;
            } else if (!sound_backend_local_sound_available()) {
                // The device stopped: the jingle will not end by itself, and the peer must
                // not be kept waiting for it.
                sound_queue_push(SND_LEVDONE_STOP, 0, 0.0, id);
                soundackcancel(id);
                frozen = false;
                id = 0;
            }
        }
        bool remote_freeze = false;
        if (!freezeframe(frozen, &remote_freeze))
            break;
        if (!frozen && !remote_freeze)
            break;
    }
    // The loop was left early while the jingle was still playing: the jingle is stopped and its
    // number cancelled, so a late acknowledgement is discarded.
    if (frozen) {
        sound_queue_push(SND_LEVDONE_STOP, 0, 0.0, id);
        soundackcancel(id);
    }
}

} // namespace

// ---- The command queue ----

void sound_queue_push(int type, int32 argi, double argd, uint16 done_ack_id)
{
    bool stored = false;
    if (sound_cmdq_enabled.load(std::memory_order_acquire) && sound_cmdq.lock != nullptr) {
        spinlock_lock(sound_cmdq.lock);
        // When the ring is full, the new command is the one dropped. The lock is released before
        // logging, so the log call never runs under the spinlock.
        if (sound_cmdq.len >= SOUND_CMDQ_LEN) {
            spinlock_unlock(sound_cmdq.lock);
            sapper_log_printf("sound: command queue full, dropped command %d\n", type);
        } else {
            sound_cmdq.items[sound_cmdq.tail] = sound_cmd{type, argi, argd, done_ack_id};
            sound_cmdq.tail = (sound_cmdq.tail + 1) % SOUND_CMDQ_LEN;
            ++sound_cmdq.len;
            spinlock_unlock(sound_cmdq.lock);
            stored = true;
            // The device is woken only after the command is in the ring and the lock is released.
            if (type == SND_WAKEUP)
                wakesounddevice();
        }
    }
    // Nobody will apply a command that was not stored: whoever waits for it is released now.
    if (!stored && done_ack_id != 0)
        sound_ack_push(done_ack_id);
}

void sound_queue_drain(void (*apply)(const sound_cmd& cmd))
{
    if (sound_cmdq.lock == nullptr)
        return;
    // Commands are copied out under the lock in batches of SOUND_CMDQ_BATCH and applied after
    // unlocking, so apply never runs with the lock held and never blocks a push.
    sound_cmd batch[SOUND_CMDQ_BATCH];
    uint32 n;
    do {
        n = 0;
        spinlock_lock(sound_cmdq.lock);
        while (n < SOUND_CMDQ_BATCH && sound_cmdq.len > 0) {
            batch[n++] = sound_cmdq.items[sound_cmdq.head];
            sound_cmdq.head = (sound_cmdq.head + 1) % SOUND_CMDQ_LEN;
            --sound_cmdq.len;
        }
        spinlock_unlock(sound_cmdq.lock);
        for (uint32 i = 0; i < n; ++i)
            apply(batch[i]);
    } while (n == SOUND_CMDQ_BATCH);
}

void soundpreinit()
{
    // Must run exactly once before the queues are used; a second call trips these asserts.
    SAPPER_ASSERT(sound_cmdq.lock == NULL, "sound");
    SAPPER_ASSERT(sound_ackq.lock == NULL, "sound");
    sound_cmdq.lock = spinlock_ctor();
    sound_ackq.lock = spinlock_ctor();
    if (sound_cmdq.lock == nullptr || sound_ackq.lock == nullptr) {
        sapper_log_printf("soundpreinit: cannot create the sound queue locks\n");
        // Aborting here matters because sound_queue_len, sound_queue_reset and the length queries
        // lock without checking for a missing lock.
        std::abort();
    }
}

bool sound_queue_ready()
{
    return sound_cmdq.lock != nullptr && sound_ackq.lock != nullptr;
}

void soundqueueenable()
{
    SAPPER_ASSERT(sound_queue_ready(), "sound");
    sound_cmdq_enabled.store(true, std::memory_order_release);
}

void soundqueuedisable()
{
    sound_cmdq_enabled.store(false, std::memory_order_release);
}

bool sound_queue_enabled()
{
    return sound_cmdq_enabled.load(std::memory_order_acquire);
}

uint32 sound_queue_len()
{
    spinlock_lock(sound_cmdq.lock);
    uint32 n = sound_cmdq.len;
    spinlock_unlock(sound_cmdq.lock);
    return n;
}

void sound_queue_reset(uint16 next_id)
{
    // The queue stays disabled after a reset until soundqueueenable runs again. The next
    // allocation returns next_id + 1, or 1 when next_id is 65535, since 0 is skipped.
    sound_cmdq_enabled.store(false);
    spinlock_lock(sound_cmdq.lock);
    sound_cmdq.head = sound_cmdq.tail = sound_cmdq.len = 0;
    spinlock_unlock(sound_cmdq.lock);
    spinlock_lock(sound_ackq.lock);
    sound_ackq.len = 0;
    sound_ackq.ncanceled = 0;
    sound_ackq.next_id = next_id;
    spinlock_unlock(sound_ackq.lock);
    clear_cur_music();
}

// ---- Acknowledgements ----

uint16 sound_ack_alloc()
{
    // Before soundpreinit there is no sound to wait for.
    if (sound_ackq.lock == nullptr)
        return 0;
    spinlock_lock(sound_ackq.lock);
    // 0 means "no acknowledgement", so the counter skips it when it wraps: after 65535 comes 1.
    do
        ++sound_ackq.next_id;
    while (sound_ackq.next_id == 0);
    uint16 id = sound_ackq.next_id;
    spinlock_unlock(sound_ackq.lock);
    return id;
}

void sound_ack_push(uint16 ack_id)
{
    SAPPER_ASSERT(ack_id != 0, "sound");
    if (sound_ackq.lock == nullptr)
        return;
    uint16 dropped = 0;
    spinlock_lock(sound_ackq.lock);
    uint32 at = 0;
    // This number was cancelled before it was posted: the cancellation is used up and the number
    // is not stored.
    if (list_find(sound_ackq.canceled, sound_ackq.ncanceled, ack_id, &at)) {
        list_remove(sound_ackq.canceled, &sound_ackq.ncanceled, at);
        spinlock_unlock(sound_ackq.lock);
        return;
    }
    // A full list means numbers nobody collects; this runs on the audio thread, which must
    // go on: the oldest one goes.
    if (sound_ackq.len >= SOUND_ACK_QUEUE_LEN) {
        dropped = sound_ackq.items[0];
        list_remove(sound_ackq.items, &sound_ackq.len, 0);
    }
    sound_ackq.items[sound_ackq.len++] = ack_id;
    spinlock_unlock(sound_ackq.lock);
    if (dropped != 0)
        sapper_log_printf("sound: acknowledgement list full, dropped %u\n", static_cast<unsigned>(dropped));
}

// 0, or any number before soundpreinit, counts as ready at once, so waits on it end immediately. A
// found number is removed, so each posted number reports ready only once.
bool soundackready(uint16 id)
{
    if (id == 0 || sound_ackq.lock == nullptr)
        return true;
    spinlock_lock(sound_ackq.lock);
    uint32 at = 0;
    bool found = list_find(sound_ackq.items, sound_ackq.len, id, &at);
    if (found)
        list_remove(sound_ackq.items, &sound_ackq.len, at);
    spinlock_unlock(sound_ackq.lock);
    return found;
}

void soundackcancel(uint16 id)
{
    if (id == 0 || sound_ackq.lock == nullptr)
        return;
    uint16 dropped = 0;
    spinlock_lock(sound_ackq.lock);
    uint32 at = 0;
    // A number that was already posted is simply removed. Otherwise it is remembered as cancelled
    // so a later post is swallowed. When that list is full the oldest entry is forgotten, and a
    // late post of it would then stay in items.
    if (list_find(sound_ackq.items, sound_ackq.len, id, &at)) {
        list_remove(sound_ackq.items, &sound_ackq.len, at);
    } else {
        if (sound_ackq.ncanceled >= SOUND_ACK_QUEUE_LEN) {
            dropped = sound_ackq.canceled[0];
            list_remove(sound_ackq.canceled, &sound_ackq.ncanceled, 0);
        }
        sound_ackq.canceled[sound_ackq.ncanceled++] = id;
    }
    spinlock_unlock(sound_ackq.lock);
    if (dropped != 0)
        sapper_log_printf("sound: cancelled list full, forgot %u\n", static_cast<unsigned>(dropped));
}

uint32 sound_ack_posted_len()
{
    spinlock_lock(sound_ackq.lock);
    uint32 n = sound_ackq.len;
    spinlock_unlock(sound_ackq.lock);
    return n;
}

uint32 sound_ack_canceled_len()
{
    spinlock_lock(sound_ackq.lock);
    uint32 n = sound_ackq.ncanceled;
    spinlock_unlock(sound_ackq.lock);
    return n;
}

// ---- The game's calls ----

void soundstop()
{
    // Clearing the remembered request keeps musicrefresh from starting the game tune again after a
    // stop.
    clear_cur_music();
    push(SND_STOP);
}

void soundwakeup()
{
    push(SND_WAKEUP);
}

void soundfall()
{
    push(SND_FALL);
}

void soundfalloff()
{
    push(SND_FALLOFF);
}

void soundbreak()
{
    push(SND_BREAK);
}

void soundwobble()
{
    push(SND_WOBBLE);
}

void soundwobbleoff()
{
    push(SND_WOBBLEOFF);
}

void soundfire(int n)
{
    sound_queue_push(SND_FIRE, n, 0.0, 0);
}

void soundfireoff(int n)
{
    sound_queue_push(SND_FIREOFF, n, 0.0, 0);
}

void soundexplode(int n)
{
    sound_queue_push(SND_EXPLODE, n, 0.0, 0);
}

void soundbonus()
{
    push(SND_BONUS);
}

void soundbonusoff()
{
    push(SND_BONUSOFF);
}

void soundem()
{
    push(SND_EM);
}

void soundemerald(int n)
{
    sound_queue_push(SND_EMERALD, n, 0.0, 0);
}

void soundgold()
{
    push(SND_GOLD);
}

void soundeatm()
{
    push(SND_EATM);
}

void soundddie()
{
    push(SND_DDIE);
}

void sound1up()
{
    push(SND_1UP);
}

void music(int16 request, double dfac)
{
    push_music(request, dfac, 0);
}

uint16 musicwithack(int16 request, double dfac)
{
    // Without local sound the tune is still queued but carries no number; the 0 returned makes
    // soundackready report ready at once.
    if (!sound_backend_local_sound_available()) {
        music(request, dfac);
        return 0;
    }
    uint16 id = sound_ack_alloc();
    push_music(request, dfac, id);
    return id;
}

void musicrefresh()
{
    // Only the game tune (request 1) is sent again, and only when its tune changed. For example,
    // when lives drop to one, tune 1 becomes 3; when they rise again, it goes back to 1.
    if (cur_music_request == 1 && music_tune_for(1) != cur_music_tune)
        music(1, cur_music_dfac);
}

void musicoff()
{
    clear_cur_music();
    push(SND_MUSICOFF);
}

void togglesound()
{
    push(SND_TOGGLESOUND);
}

void togglemusic()
{
    push(SND_TOGGLEMUSIC);
}

void soundpause()
{
    push(SND_PAUSE);
}

void soundpauseoff()
{
    push(SND_PAUSEOFF);
}

void soundlevdone()
{
    soundstop();
    if (dgstate.netsim) {
        soundlevdone_netsim();
        return;
    }
    if (!sound_backend_local_sound_available())
        return;
    uint16 id = sound_ack_alloc();
    sound_queue_push(SND_LEVDONE, 0, 0.0, id);
    // The wait polls once per frame and reads the keyboard each time, so the exit key can end it;
    // it also ends if the device stops.
    while (!escape && sound_backend_local_sound_available()) {
        if (soundackready(id))
            return;
        soundwait();
        checkkeyb();
    }
    // Given up (exit key, or the device stopped): stop the jingle and drop its number.
    if (soundackready(id))
        return;
    sound_queue_push(SND_LEVDONE_STOP, 0, 0.0, id);
    soundackcancel(id);
}
