// The sound step: applies the queued commands, advances every active effect and the music,
// and turns the result into the two timer divisors, t0val for the music and t2val for the
// effects. An effect always takes the speaker from the music.
#include "sound/sound_backend.h"

#include "platform/sdl_snd.h"
#include "sound/sound_int.h"
#include "sound/tunes.h"

#include <algorithm>

// Mirror of soundflag, brought in line by soundint right after the queue drains. While it is
// false, sett0 returns at once, the main step is skipped and a running level jingle ends.
std::atomic<bool> sndflag{false};
// While true, the main step in soundint is skipped, which freezes every effect and the music. The
// level jingle sets it for its whole length, and soundlevdone_end clears it.
bool soundpausedflag = false;
// Timer 0 divisor for the music. Each main step first sets it to T0_NONE, so it holds a note only
// if musicupdate ran and the envelope is above 1.
uint16 t0val = 12000;
// Timer 2 divisor for the effects. It is also reset each step, and every sounding effect
// overwrites it, so the effect updated last in soundint is the one heard.
uint16 t2val = T2_NONE;
// musicupdate sets it to 1 on each step. sett0 keeps t0val at 1000 or more for values 1 and 2, and
// soundint copies it into spkrmode when the music takes the speaker.
int16 wavetype = 2;
int16 spkrmode = 0;
// True while the speaker is in music mode. sett0 sets it and setsoundt2 clears it, so setspkrt2
// runs only when the mode changes.
bool soundt0flag = false;
// Music envelope level. sett0 keeps it in 1..50, and the release stage in musicupdate stops at 1,
// which counts as silence.
int16 musvol = 8;
int16 pulsewidth = 8;
uint16 t0rate = 0;
// Noise generator state for soundrand. initsound and sound_backend_reset set it to 0, so the noise
// sequence starts over.
int32 randvs = 0;

// music_apply reads it to decide whether the dirge holds its acknowledgement;
// sound_backend_local_sound_available reads it too.
bool (*sound_device_delivering)() = sounddevice_delivering;

namespace {

// Emerald divisors, picked by the command argument clamped to 0..7. They fall as the index grows,
// so by the clock formula the pitch rises.
constexpr uint16 emfreqs[8] = {2280, 2032, 1810, 1708, 1522, 1356, 1208, 1140};

// ---- Effect state ----

bool soundfallflag = false;
// Two-step counter and toggle for the fall sound; see soundfallupdate.
bool soundfallf = false;
int16 soundfallvalue = 0;
int16 soundfalln = 0;

bool soundbreakflag = false;
int16 soundbreakduration = 0;
// Only ever raised to 15000 by SND_BREAK and never lowered; soundstop_apply leaves it as it is.
int16 soundbreakvalue = 0;

bool soundwobbleflag = false;
int16 soundwobblen = 0;

// One slot per player, chosen by player_of. The turn index remembers which slot sounded last.
bool soundfireflag[2] = {};
int16 soundfirevalue[2] = {};
int16 soundfiren[2] = {};
int soundfireturn = 0;

bool soundexplodeflag[2] = {};
int16 soundexplodevalue[2] = {};
int16 soundexplodeduration[2] = {};
int soundexplodeturn = 0;

bool soundbonusflag = false;
int16 soundbonusn = 0;

bool soundemflag = false;

bool soundemeraldflag = false;
int16 soundemeraldvalue = 0;
int16 soundemeraldduration = 0;
int16 soundemeraldn = 0;

bool soundgoldflag = false;
bool soundgoldf = false;
int16 soundgoldvalue1 = 0;
int16 soundgoldvalue2 = 0;
int16 soundgoldduration = 0;

bool soundeatmflag = false;
int16 soundeatmvalue = 0;
int16 soundeatmduration = 0;
int16 soundeatmn = 0;

bool soundddieflag = false;
int16 soundddien = 0;
int16 soundddievalue = 0;

bool sound1upflag = false;
int16 sound1upduration = 0;

// ---- Music state ----

bool musicplaying = false;
// Even index into the current tune's table: the entry there is a divisor and the next entry is its
// length.
int16 musicp = 0;
int16 tuneno = 0;
// Steps left in the current note; at 0, musicupdate loads the next note.
int16 noteduration = 0;
int16 notevalue = 0;
int16 musicmaxvol = 50;
int16 musicattackrate = 0;
int16 musicsustainlevel = 0;
int16 musicdecayrate = 0;
int16 musicnotewidth = 0;
int16 musicreleaserate = 0;
// 0 attack, 1 decay to sustain, 2 release, as handled by the switch in musicupdate.
int16 musicstage = 0;
// Steps since the note was loaded, with the load step counted as 1; release begins when it equals
// musicnotewidth.
int16 musicn = 0;
// Tempo factor: the tune's multiplier times the requested dfac, limited to 0..100.
int16 musicdfac = 0;
// Set when musicselect switched music on for the dirge. restore_music_switch switches it back off;
// SND_TOGGLEMUSIC only clears it.
bool restore_musicflag_after_death = false;
// Acknowledgement held while a dirge plays. It is posted at the dirge's first rest, on a stop or a
// new tune, or when sound or music goes off.
uint16 soundmusic_done_ack_id = 0;

bool soundlevdoneactive = false;
uint16 soundlevdone_done_ack_id = 0;
int16 nljpointer = 0;
int16 nljnoteduration = 0;

// Per tune: table, tempo multiplier and envelope (attack, sustain, decay, release).
struct tune_info {
    // Divisor and length pairs ended by TUNE_END. Values below TUNE_REST are notes.
    const int16* notes;
    int16 mult;
    int16 attack;
    int16 sustain;
    int16 decay;
    int16 release;
};
// Indexed by the tune number 0..3 from SND_MUSIC; music_apply rejects any other number.
const tune_info tunes[4] = {
    {bonusjingle, 3, 20, 20, 10, 4},
    {backgjingle, 6, 50, 8, 15, 1},
    {dirge, 10, 50, 25, 5, 1},
    {battlejingle, 2, 28, 26, 8, 4},
};
constexpr int16 TUNE_DIRGE = 2;
constexpr int16 TUNE_LASTLIFE = 3;

// The shot noise: a linear congruential generator.
int16 soundrand(int16 m)
{
    // Unsigned arithmetic, so the state wraps mod 2^32. The result comes from the low 31 bits and
    // lies in 0..m-1.
    randvs = static_cast<int32>(static_cast<uint32>(randvs) * 22695477u + 1u);
    if (m <= 0)
        return 0;
    return static_cast<int16>((static_cast<uint32>(randvs) & 0x7FFFFFFFu) % static_cast<uint32>(m));
}

void set_t2(int32 v)
{
    // Keeps only the low 16 bits of the value.
    t2val = static_cast<uint16>(v);
}

// ---- Speaker and timer 0 ----

void sett0(int mode)
{
    // With sound off, nothing reaches the device.
    if (!sndflag.load(std::memory_order_relaxed))
        return;
    // Mode 1, used by the jingle, leaves timer 2 to the caller. Mode 0 sets timer 2 with false,
    // and any other mode sets it with true.
    if (mode != 1)
        timer2(t2val, mode != 0);
    if (t0val < 1000 && (wavetype == 1 || wavetype == 2))
        t0val = 1000;
    musvol = std::clamp<int16>(musvol, 1, 50);
    // Scaled by the calibrated volume; for example, musvol 50 with volume 2 gives 100.
    pulsewidth = static_cast<int16>(musvol * volume);
    timer0(t0val);
    // Enters music mode only on the first call since the last setsoundt2.
    if (!soundt0flag) {
        soundt0flag = true;
        setspkrt2();
    }
}

// ---- Acknowledgements held by the audio side ----

void music_ack_post()
{
    // Posts the held number once and clears it, so later calls do nothing.
    if (soundmusic_done_ack_id != 0) {
        sound_ack_push(soundmusic_done_ack_id);
        soundmusic_done_ack_id = 0;
    }
}

// The dirge turned the music switch on only to be heard: put it back.
void restore_music_switch()
{
    if (restore_musicflag_after_death) {
        restore_musicflag_after_death = false;
        musicflag.store(false);
    }
}

// ---- Effects ----

void soundfalloff_apply()
{
    soundfallflag = false;
    soundfalln = 0;
}

void soundfallupdate()
{
    if (!soundfallflag)
        return;
    // Trace from n=0, f=false, value 1000: step 1 is silent, step 2 turns f on, step 3 sounds
    // 1000, step 4 makes the value 1050. So one step in four sounds, and each tone is 50 lower in
    // pitch.
    if (soundfalln < 1) {
        ++soundfalln;
        if (soundfallf)
            set_t2(soundfallvalue);
    } else {
        soundfalln = 0;
        if (soundfallf) {
            soundfallvalue = static_cast<int16>(soundfallvalue + 50);
            soundfallf = false;
        } else
            soundfallf = true;
    }
}

void soundbreakupdate()
{
    if (!soundbreakflag)
        return;
    // Sounds for three steps after each SND_BREAK, then clears on the fourth call.
    if (soundbreakduration > 0) {
        --soundbreakduration;
        set_t2(soundbreakvalue);
    } else
        soundbreakflag = false;
}

void soundwobbleoff_apply()
{
    soundwobbleflag = false;
    soundwobblen = 0;
}

void soundwobbleupdate()
{
    if (!soundwobbleflag)
        return;
    // Counts 0..63 and sets the divisor only on counts 0, 16, 32 and 48; every other step leaves
    // the effect unset.
    soundwobblen = static_cast<int16>((soundwobblen + 1) & 63);
    switch (soundwobblen) {
    case 0:
        set_t2(2000);
        break;
    case 16:
    case 48:
        set_t2(2500);
        break;
    case 32:
        set_t2(3000);
        break;
    default:
        break;
    }
}

void soundfireoff_apply(int n)
{
    soundfireflag[n] = false;
    soundfiren[n] = 0;
}

void soundfireupdate()
{
    bool sounding[2] = {false, false};
    for (int n = 0; n < 2; ++n) {
        if (!soundfireflag[n])
            continue;
        // A shot changes only on every second step, growing by 1/55 of its value (500 becomes
        // 509), and it sounds only on that step. Past 30000 it stops.
        if (soundfiren[n] == 1) {
            soundfiren[n] = 0;
            soundfirevalue[n] = static_cast<int16>(soundfirevalue[n] + soundfirevalue[n] / 55);
            if (soundfirevalue[n] > 30000)
                soundfireoff_apply(n);
            else
                sounding[n] = true;
        } else
            soundfiren[n] = 1;
    }
    if (!sounding[0] && !sounding[1])
        return;
    // The sounding shots take turns.
    int i = soundfireturn;
    // Starts from the slot after the last one heard. If only one slot sounds, the loop comes back
    // to it; the loop ends because at least one slot sounds.
    do
        i = (i + 1) & 1;
    while (!sounding[i]);
    soundfireturn = i;
    // Adds noise of 0 up to value/8 - 1; for example, 509 gets 0..62 added.
    set_t2(soundfirevalue[i] + soundrand(static_cast<int16>(soundfirevalue[i] >> 3)));
}

void soundexplodeoff_apply(int n)
{
    soundexplodeflag[n] = false;
    soundexplodeduration[n] = 0;
}

void soundexplodeupdate()
{
    bool sounding[2] = {false, false};
    for (int n = 0; n < 2; ++n) {
        if (!soundexplodeflag[n])
            continue;
        if (soundexplodeduration[n] > 0) {
            // Falls by an eighth each step: 1500, 1313, 1149 and so on, for ten steps.
            soundexplodevalue[n] = static_cast<int16>(soundexplodevalue[n] - (soundexplodevalue[n] >> 3));
            --soundexplodeduration[n];
            sounding[n] = true;
        }
        // The flag clears on the step that uses up the duration, and that step still sounds.
        if (soundexplodeduration[n] == 0)
            soundexplodeflag[n] = false;
    }
    if (!sounding[0] && !sounding[1])
        return;
    int i = soundexplodeturn;
    do
        i = (i + 1) & 1;
    while (!sounding[i]);
    soundexplodeturn = i;
    set_t2(soundexplodevalue[i]);
}

void soundbonusoff_apply()
{
    soundbonusflag = false;
    soundbonusn = 0;
}

void soundbonusupdate()
{
    if (!soundbonusflag)
        return;
    // Counts 1..15 and then 0. Counts 0–5 sound 1230, counts 8–13 sound 1513, and the four counts
    // between are silent.
    soundbonusn = static_cast<int16>((soundbonusn + 1) & 15);
    if (soundbonusn <= 5)
        set_t2(1230);
    else if (soundbonusn >= 8 && soundbonusn <= 13)
        set_t2(1513);
}

void soundemupdate()
{
    if (!soundemflag)
        return;
    set_t2(1000);
    // One step only per SND_EM.
    soundemflag = false;
}

void soundemeraldupdate()
{
    if (!soundemeraldflag)
        return;
    // Seven rounds of eight steps, sounding only on the first two steps of each round, 56 steps in
    // all; the next call then clears the flag.
    if (soundemeraldduration <= 0) {
        soundemeraldflag = false;
        return;
    }
    if (soundemeraldn == 0 || soundemeraldn == 1)
        set_t2(soundemeraldvalue);
    if (++soundemeraldn > 7) {
        soundemeraldn = 0;
        --soundemeraldduration;
    }
}

void soundgoldupdate()
{
    if (!soundgoldflag)
        return;
    // The duration is counted down before sounding, so the last step still plays: 30 steps.
    if (--soundgoldduration <= 0)
        soundgoldflag = false; // after this one
    // Starts with value2 because SND_GOLD clears f. Both values move by 1/16 each step (500 to
    // 531, 4000 to 3750), so the alternating tones sweep toward each other.
    if (soundgoldf) {
        soundgoldf = false;
        set_t2(soundgoldvalue1);
    } else {
        soundgoldf = true;
        set_t2(soundgoldvalue2);
    }
    soundgoldvalue1 = static_cast<int16>(soundgoldvalue1 + (soundgoldvalue1 >> 4));
    soundgoldvalue2 = static_cast<int16>(soundgoldvalue2 - (soundgoldvalue2 >> 4));
}

void soundeatmupdate()
{
    if (!soundeatmflag)
        return;
    // Counts rounds left; the call after the third round clears the flag.
    if (soundeatmn == 0) {
        soundeatmflag = false;
        return;
    }
    if (soundeatmduration > 0) {
        // Within each 20-step round, steps where the duration is 1 mod 4 sound the value and steps
        // where it is 3 mod 4 sound a slightly lower one. The value shrinks by 1/16 a step from
        // 2000.
        if (soundeatmduration % 4 == 1)
            set_t2(soundeatmvalue);
        if (soundeatmduration % 4 == 3)
            set_t2(soundeatmvalue - (soundeatmvalue >> 4));
        --soundeatmduration;
        soundeatmvalue = static_cast<int16>(soundeatmvalue - (soundeatmvalue >> 4));
    }
    if (soundeatmduration == 0) {
        soundeatmduration = 20;
        soundeatmvalue = 2000;
        --soundeatmn;
    }
}

void musicoff_apply();

void soundddieupdate()
{
    if (!soundddieflag)
        return;
    ++soundddien;
    // Stops the music on the first step only.
    if (soundddien == 1)
        musicoff_apply();
    // Steps 1..10 go from 19000 down to 10000, then each step adds 500. At step 51 the value is
    // 30500, so the sound ends unplayed after 50 audible steps.
    if (soundddien >= 1 && soundddien <= 10)
        soundddievalue = static_cast<int16>(20000 - 1000 * soundddien);
    else if (soundddien > 10)
        soundddievalue = static_cast<int16>(soundddievalue + 500);
    if (soundddievalue > 30000)
        soundddieflag = false;
    else
        set_t2(soundddievalue);
}

void sound1upupdate()
{
    if (!sound1upflag)
        return;
    // Sounds while duration/3 is odd: 95 gives 31 and plays 980, while 96 gives 32 and is silent.
    // So it plays three steps on and three off, with the pitch rising.
    if ((sound1upduration / 3) % 2 == 1)
        set_t2(sound1upduration * 4 + 600);
    if (--sound1upduration <= 0)
        sound1upflag = false;
}

// ---- Music ----

void musicselect(int16 tune, double dfac)
{
    // tune must be 0..3; music_apply checks this before calling.
    const tune_info& ti = tunes[tune];
    tuneno = tune;
    musicmaxvol = 50;
    musicattackrate = ti.attack;
    musicsustainlevel = ti.sustain;
    musicdecayrate = ti.decay;
    musicreleaserate = ti.release;
    double d = ti.mult * dfac;
    // For example, the dirge's multiplier 10 times dfac 1.0 gives 10. Zero, negative or NaN gives
    // 0, which makes every note length 0.
    musicdfac = static_cast<int16>(d > 0.0 ? std::min(d, 100.0) : 0.0);
    if (tune == TUNE_DIRGE && !musicflag.load()) {
        // Forces music on so the dirge is heard even with music switched off, and remembers to
        // switch it back.
        musicflag.store(true);
        restore_musicflag_after_death = true;
    }
}

void music_apply(int32 tune, double dfac, uint16 ack)
{
    // Settles any held acknowledgement and dirge switch first, so the new tune inherits neither.
    music_ack_post();
    restore_music_switch();
    if (tune < 0 || tune > 3) {
        if (ack != 0)
            sound_ack_push(ack);
        return;
    }
    if (sndflag.load(std::memory_order_relaxed)) {
        musicp = 0;
        noteduration = 0;
        musicselect(static_cast<int16>(tune), dfac);
        musicplaying = true;
        // The dirge cancels the death sound. If the device is delivering, its acknowledgement
        // waits for the first rest; otherwise it is posted at once.
        if (tune == TUNE_DIRGE) {
            soundddieflag = false;
            if (sound_device_delivering()) {
                soundmusic_done_ack_id = ack;
                return;
            }
        }
    } else if (tune != TUNE_DIRGE) {
        // With the sound off the tune is still the one playing, silently: switching the sound
        // on brings it back. (The death tune is not kept for later.)
        musicp = 0;
        noteduration = 0;
        musicselect(static_cast<int16>(tune), dfac);
        musicplaying = true;
    }
    if (ack != 0)
        sound_ack_push(ack);
}

void musicoff_apply()
{
    musicplaying = false;
    musicp = 0;
    music_ack_post();
    restore_music_switch();
}

void musicupdate()
{
    if (!musicplaying)
        return;
    // A note lasts its loaded length plus one step. Table length 5 with musicdfac 6 loads 30, so
    // the note holds 31 steps.
    if (noteduration > 0)
        --noteduration;
    else {
        const int16* t = tunes[tuneno].notes;
        musicstage = 0;
        musicn = 0;
        int16 v = t[musicp];
        int32 nd = static_cast<int32>(t[musicp + 1]) * musicdfac;
        // Computed in int32 and clamped, so a long note cannot wrap int16.
        noteduration = static_cast<int16>(std::clamp<int32>(nd, 0, 32767));
        musicnotewidth = tuneno == 1 ? static_cast<int16>(2 * musicdfac)
                                     : static_cast<int16>(noteduration - musicdfac);
        notevalue = v;
        // Scales each note divisor by 0.891 with rounding; 1000 becomes 891.
        if (tuneno == TUNE_LASTLIFE && v < TUNE_REST)
            notevalue = static_cast<int16>((static_cast<int32>(v) * 891 + 500) / 1000);
        // The dirge's first rest marks the end of its phrase: whoever waits for it goes on.
        if (tuneno == TUNE_DIRGE && v == TUNE_REST && musicp != 0) {
            // A rest at index 0 does not count, and later rests find no held number.
            music_ack_post();
            restore_music_switch();
        }
        musicp = static_cast<int16>(musicp + 2);
        if (t[musicp] == TUNE_END)
            musicp = 0;
    }
    // The stage restarts on each note but musvol carries over from the previous note.
    ++musicn;
    wavetype = 1;
    t0val = static_cast<uint16>(notevalue);
    if (musicn == musicnotewidth)
        musicstage = 2;
    switch (musicstage) {
    case 0:
        // For tune 1, attack 50 jumps straight to 50 and enters decay, which then gives 35, 20 and
        // finally sustain 8.
        if (musvol + musicattackrate < musicmaxvol)
            musvol = static_cast<int16>(musvol + musicattackrate);
        else {
            musvol = musicmaxvol;
            musicstage = 1;
        }
        break;
    case 1:
        if (musvol - musicdecayrate > musicsustainlevel)
            musvol = static_cast<int16>(musvol - musicdecayrate);
        else
            musvol = musicsustainlevel;
        break;
    default:
        if (musvol - musicreleaserate > 1)
            musvol = static_cast<int16>(musvol - musicreleaserate);
        else
            musvol = 1;
        break;
    }
    // An envelope at 1 is silent, so soundint hands the speaker to the effects.
    if (musvol == 1)
        t0val = T0_NONE;
}

// ---- End-of-level jingle ----

void soundlevdone_end()
{
    soundlevdoneactive = false;
    // Also lifts the pause the jingle set.
    soundpausedflag = false;
    if (soundlevdone_done_ack_id != 0) {
        sound_ack_push(soundlevdone_done_ack_id);
        soundlevdone_done_ack_id = 0;
    }
}

void soundlevdone_apply(uint16 ack)
{
    // A new jingle first ends the running one, posting its number.
    if (soundlevdoneactive)
        soundlevdone_end();
    if (!sndflag.load(std::memory_order_relaxed)) {
        if (ack != 0)
            sound_ack_push(ack);
        return;
    }
    nljpointer = 0;
    nljnoteduration = 20;
    soundlevdoneactive = true;
    soundlevdone_done_ack_id = ack;
    // Freezes the effects and music for the jingle's length.
    soundpausedflag = true;
}

void soundlevdoneupdate()
{
    if (!soundlevdoneactive)
        return;
    // Sound switched off ends the jingle and posts its number.
    if (!sndflag.load(std::memory_order_relaxed) || nljpointer >= NEWLEVJINGLE_NOTES) {
        soundlevdone_end();
        return;
    }
    t2val = static_cast<uint16>(newlevjingle[nljpointer]);
    // Both timers run a note, with timer 0 35 above timer 2.
    t0val = static_cast<uint16>(t2val + 35);
    musvol = 50;
    // The jingle is a timer-0 tone gated by timer 2: the music band must be the audible one
    // even if no tune has played yet.
    if (spkrmode != 1) {
        spkrmode = 1;
        if (soundt0flag)
            setspkrt2();
    }
    sett0(1);
    timer2(t2val, true);
    // Each note lasts 21 steps: 20 countdown steps plus the step that advances.
    if (nljnoteduration > 0)
        --nljnoteduration;
    else {
        nljnoteduration = 20;
        if (++nljpointer >= NEWLEVJINGLE_NOTES)
            soundlevdone_end();
    }
}

void soundstop_apply()
{
    // Held jingle and dirge numbers are posted first, so no waiter is left blocked.
    // soundbreakvalue is kept.
    if (soundlevdoneactive)
        soundlevdone_end();
    music_ack_post();
    soundfalloff_apply();
    soundwobbleoff_apply();
    for (int n = 0; n < 2; ++n) {
        soundfireoff_apply(n);
        soundexplodeoff_apply(n);
    }
    soundbonusoff_apply();
    soundbreakflag = false;
    soundemflag = false;
    soundemeraldflag = false;
    soundgoldflag = false;
    soundeatmflag = false;
    soundddieflag = false;
    sound1upflag = false;
    musicoff_apply();
}

void soundpause_apply()
{
    // Set even with sound off, so the step stays frozen until SND_PAUSEOFF.
    soundpausedflag = true;
    if (sndflag.load(std::memory_order_relaxed)) {
        timer2(T2_NONE, false);
        setsoundt2();
        soundoff();
    }
}

int player_of(int32 argi)
{
    // Any argument other than 1, including a negative one, selects slot 0.
    return argi == 1 ? 1 : 0;
}

} // namespace

void setsoundt2()
{
    // Does nothing unless the speaker is in music mode.
    if (soundt0flag) {
        soundt0flag = false;
        spkrmode = 0;
        setspkrt2();
    }
}

void sound_backend_apply(const sound_cmd& cmd)
{
    // LEVDONE, LEVDONE_STOP and MUSIC return early because they post or hold their own number;
    // every other type falls through to the release at the end.
    switch (cmd.type) {
    case SND_STOP:
        soundstop_apply();
        break;
    case SND_WAKEUP:
        break;
    case SND_LEVDONE:
        soundlevdone_apply(cmd.done_ack_id);
        return;
    case SND_LEVDONE_STOP:
        // Only the jingle still playing posts its number; the waiter has cancelled it.
        if (soundlevdoneactive)
            soundlevdone_end();
        return;
    case SND_FALL:
        // Restarts at 1000 but keeps falln and fallf, so the first tone can come sooner than four
        // steps.
        soundfallvalue = 1000;
        soundfallflag = true;
        break;
    case SND_FALLOFF:
        soundfalloff_apply();
        break;
    case SND_BREAK:
        soundbreakduration = 3;
        if (soundbreakvalue < 15000)
            soundbreakvalue = 15000;
        soundbreakflag = true;
        break;
    case SND_WOBBLE:
        soundwobbleflag = true;
        break;
    case SND_WOBBLEOFF:
        soundwobbleoff_apply();
        break;
    case SND_FIRE: {
        int n = player_of(cmd.argi);
        soundfirevalue[n] = 500;
        soundfireflag[n] = true;
        break;
    }
    case SND_FIREOFF:
        soundfireoff_apply(player_of(cmd.argi));
        break;
    case SND_EXPLODE: {
        int n = player_of(cmd.argi);
        // An explosion silences the same player's shot.
        soundfireoff_apply(n);
        soundexplodevalue[n] = 1500;
        soundexplodeduration[n] = 10;
        soundexplodeflag[n] = true;
        break;
    }
    case SND_BONUS:
        soundbonusflag = true;
        break;
    case SND_BONUSOFF:
        soundbonusoff_apply();
        break;
    case SND_EM:
        soundemflag = true;
        break;
    case SND_EMERALD:
        // Out-of-range arguments take the first or last entry.
        soundemeraldvalue = static_cast<int16>(emfreqs[std::clamp<int32>(cmd.argi, 0, 7)]);
        soundemeraldduration = 7;
        soundemeraldn = 0;
        soundemeraldflag = true;
        break;
    case SND_GOLD:
        soundgoldvalue1 = 500;
        soundgoldvalue2 = 4000;
        soundgoldduration = 30;
        soundgoldf = false;
        soundgoldflag = true;
        break;
    case SND_EATM:
        soundeatmvalue = 2000;
        soundeatmduration = 20;
        soundeatmn = 3;
        soundeatmflag = true;
        break;
    case SND_DDIE:
        soundddien = 0;
        soundddievalue = 20000;
        soundddieflag = true;
        break;
    case SND_1UP:
        sound1upduration = 96;
        sound1upflag = true;
        break;
    case SND_MUSIC:
        music_apply(cmd.argi, cmd.argd, cmd.done_ack_id);
        return;
    case SND_MUSICOFF:
        musicoff_apply();
        break;
    case SND_TOGGLESOUND:
        // soundint, running straight after the drain, brings sndflag in line within the same call.
        soundflag.store(!soundflag.load());
        break;
    case SND_TOGGLEMUSIC:
        // The user decides now: the dirge no longer puts the switch back.
        restore_musicflag_after_death = false;
        musicflag.store(!musicflag.load());
        break;
    case SND_PAUSE:
        soundpause_apply();
        break;
    case SND_PAUSEOFF:
        soundpausedflag = false;
        break;
    default:
        break;
    }
    // Nothing waits on these commands; a number given anyway is released at once.
    if (cmd.done_ack_id != 0)
        sound_ack_push(cmd.done_ack_id);
}

void soundint()
{
    // Commands apply before the step, so they take effect on this step.
    sound_queue_drain(sound_backend_apply);

    if (soundflag.load() && !sndflag.load()) {
        // Turning sound on also turns music on.
        musicflag.store(true);
        sndflag.store(true);
    }
    if (!soundflag.load() && sndflag.load()) {
        sndflag.store(false);
        timer2(T2_NONE, false);
        setsoundt2();
        soundoff();
    }
    // A tune that cannot advance (sound or music switched off) will never reach the rest
    // that releases its waiter.
    if (soundmusic_done_ack_id != 0 && (!sndflag.load() || !musicflag.load()))
        music_ack_post();

    if (sndflag.load() && !soundpausedflag) {
        t0val = T0_NONE;
        t2val = T2_NONE;
        if (musicflag.load())
            musicupdate();
        // The order is significant: each effect that sounds overwrites t2val, so bonus, the last
        // one, wins over all the others.
        soundemeraldupdate();
        soundwobbleupdate();
        soundddieupdate();
        soundbreakupdate();
        soundgoldupdate();
        soundemupdate();
        soundexplodeupdate();
        soundfireupdate();
        soundeatmupdate();
        soundfallupdate();
        sound1upupdate();
        soundbonusupdate();
        if (t0val == T0_NONE || t2val != T2_NONE)
            setsoundt2();
        else {
            spkrmode = wavetype;
            sett0(0);
        }
        timer2(t2val, false);
    }
    // Runs on every call, even while paused, and after the step, so its timer settings come last.
    soundlevdoneupdate();
}

bool sound_backend_local_sound_available()
{
    return sndflag.load() && sound_device_delivering();
}

void initsound()
{
    sounddevice_lock();
    timer2(T2_NONE, false);
    setspkrt2();
    timer0(SOUND_DIVISOR_SILENT);
    wavetype = 2;
    t0val = 12000;
    musvol = 8;
    t2val = T2_NONE;
    // Set true so that setsoundt2 at 819 leaves music mode and clears spkrmode.
    soundt0flag = true;
    sndflag.store(true);
    spkrmode = 0;
    setsoundt2();
    soundstop_apply();
    sounddevice_unlock();
    // Runs with the device lock released; per its comment, it runs the first sound step.
    setupsound(); // runs the first sound step
    sounddevice_lock();
    // A divisor past SOUND_DIVISOR_MAX, which is silent.
    timer0(SOUND_DIVISOR_MAX + 1);
    randvs = 0;
    sounddevice_unlock();
}

void sound_backend_reset()
{
    // Touches no device and posts nothing. Unlike soundstop_apply, it drops held numbers and
    // zeroes soundbreakvalue.
    sndflag.store(false);
    soundpausedflag = false;
    t0val = 12000;
    t2val = T2_NONE;
    wavetype = 2;
    spkrmode = 0;
    soundt0flag = false;
    musvol = 8;
    pulsewidth = 8;
    t0rate = 0;
    randvs = 0;
    soundfallflag = soundfallf = false;
    soundfallvalue = soundfalln = 0;
    soundbreakflag = false;
    soundbreakduration = soundbreakvalue = 0;
    soundwobbleflag = false;
    soundwobblen = 0;
    for (int n = 0; n < 2; ++n) {
        soundfireflag[n] = soundexplodeflag[n] = false;
        soundfirevalue[n] = soundfiren[n] = soundexplodevalue[n] = soundexplodeduration[n] = 0;
    }
    soundfireturn = soundexplodeturn = 0;
    soundbonusflag = soundemflag = soundemeraldflag = soundgoldflag = soundgoldf = false;
    soundbonusn = soundemeraldvalue = soundemeraldduration = soundemeraldn = 0;
    soundgoldvalue1 = soundgoldvalue2 = soundgoldduration = 0;
    soundeatmflag = soundddieflag = sound1upflag = false;
    soundeatmvalue = soundeatmduration = soundeatmn = soundddien = soundddievalue = sound1upduration = 0;
    musicplaying = false;
    musicp = tuneno = noteduration = notevalue = 0;
    musicattackrate = musicsustainlevel = musicdecayrate = musicnotewidth = musicreleaserate = 0;
    musicstage = musicn = musicdfac = 0;
    musicmaxvol = 50;
    restore_musicflag_after_death = false;
    soundmusic_done_ack_id = 0;
    soundlevdoneactive = false;
    soundlevdone_done_ack_id = 0;
    nljpointer = nljnoteduration = 0;
}

sound_music_view sound_backend_music_view()
{
    // A copy of the sequencer fields at the moment of the call.
    return {musicplaying,     tuneno,
            musicp,           noteduration,
            musicdfac,        soundmusic_done_ack_id,
            soundlevdoneactive};
}
