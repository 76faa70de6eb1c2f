// The controls of the two sapper slots, read once per tick: from a local key set (the press
// latches filled by the poll plus the keys held now), from the NetSim link or from a test
// feed, then through the extended recorder, and turned into a direction with the rule that
// the newest key wins and a released key hands back to one still held.
#include "platform/input.h"

#include "game/game.h"
#include "platform/sdl_pad.h"
#include "record/record.h"

int16 keydir = DIR_NONE;
int16 keydir2 = DIR_NONE;
bool firepflag = false;
bool fire2pflag = false;
bool firepactive = false;
bool fire2pactive = false;
input_source slot_sources[2] = {INPUT_KEYSET1, INPUT_KEYSET2};
uint8 network_bits[2] = {0, 0};

namespace {

// Press latches: a key seen down by a poll, or a buffered press of one of its extra keys,
// counts at the next reading even when the key is up again by then.
bool arightpressed = false, auppressed = false, aleftpressed = false, adownpressed = false, af1pressed = false;
bool aright2pressed = false, aup2pressed = false, aleft2pressed = false, adown2pressed = false, af12pressed = false;

bool* const latches[10] = {&arightpressed,  &auppressed,  &aleftpressed,  &adownpressed,  &af1pressed,
                           &aright2pressed, &aup2pressed, &aleft2pressed, &adown2pressed, &af12pressed};

// Direction state of the two local key sets and of the two network slots.
int16 dynamicdir = DIR_NONE, staticdir = DIR_NONE;
int16 dynamicdir2 = DIR_NONE, staticdir2 = DIR_NONE;
bool oupressed = false, odpressed = false, olpressed = false, orpressed = false;
bool ou2pressed = false, od2pressed = false, ol2pressed = false, or2pressed = false;
int16 dynamicdirn[2] = {DIR_NONE, DIR_NONE};
int16 staticdirn[2] = {DIR_NONE, DIR_NONE};
bool ounpressed[2] = {}, odnpressed[2] = {}, olnpressed[2] = {}, ornpressed[2] = {};

// The test feed and the bytes it gave at the last poll, per key set.
input_feed_fn feed = nullptr;
void* feed_ctx = nullptr;
uint8 feed_bits[2] = {0, 0};

// The control bit of each movement and fire row, in row order right, up, left, down, fire.
constexpr uint8 row_bit[5] = {CTRL_RIGHT, CTRL_UP, CTRL_LEFT, CTRL_DOWN, CTRL_FIRE};

struct dirtrack {
    int16& dyn;
    int16& stat;
    bool& ou;
    bool& od;
    bool& ol;
    bool& orr;
};

// Steps 4-7 of a reading: the direction of this tick from the four flags and the history.
int16 track_direction(const dirtrack& t, bool u, bool d, bool l, bool r)
{
    if (u && !t.ou)
        t.dyn = t.stat = DIR_UP;
    if (d && !t.od)
        t.dyn = t.stat = DIR_DOWN;
    if (l && !t.ol)
        t.dyn = t.stat = DIR_LEFT;
    if (r && !t.orr)
        t.dyn = t.stat = DIR_RIGHT;

    bool was = false, now = false;
    switch (t.dyn) {
    case DIR_UP:
        was = t.ou;
        now = u;
        break;
    case DIR_DOWN:
        was = t.od;
        now = d;
        break;
    case DIR_LEFT:
        was = t.ol;
        now = l;
        break;
    case DIR_RIGHT:
        was = t.orr;
        now = r;
        break;
    default:
        break;
    }
    if (was && !now) {
        t.dyn = DIR_NONE;
        if (u)
            t.dyn = t.stat = DIR_UP;
        if (d)
            t.dyn = t.stat = DIR_DOWN;
        if (l)
            t.dyn = t.stat = DIR_LEFT;
        if (r)
            t.dyn = t.stat = DIR_RIGHT;
    }

    t.ou = u;
    t.od = d;
    t.ol = l;
    t.orr = r;

    int16 dir = t.dyn != DIR_NONE ? t.dyn : t.stat;
    t.stat = DIR_NONE;
    return dir;
}

// Steps 3-7 for slot n with the flags of this tick.
void finish_reading(int n, const dirtrack& t, bool u, bool d, bool l, bool r, bool f)
{
    esrf_controls(n, &u, &d, &l, &r, &f);
    int16 dir = track_direction(t, u, d, l, r);
    if (n == 0) {
        firepflag = f;
        keydir = dir;
    } else {
        fire2pflag = f;
        keydir2 = dir;
    }
}

// A local key set's five flags: latched or held now. The latches are used up.
void read_keyset(int set, bool* u, bool* d, bool* l, bool* r, bool* f)
{
    int base = set * 5;
    bool flag[5];
    for (int i = 0; i < 5; ++i) {
        flag[i] = *latches[base + i] || input_row_down(base + i);
        *latches[base + i] = false;
    }
    *r = flag[0];
    *u = flag[1];
    *l = flag[2];
    *d = flag[3];
    *f = flag[4];
}

} // namespace

uint8 input_pack_controls(bool u, bool d, bool l, bool r, bool f)
{
    return static_cast<uint8>((u ? CTRL_UP : 0) | (d ? CTRL_DOWN : 0) | (r ? CTRL_RIGHT : 0) | (l ? CTRL_LEFT : 0) |
                              (f ? CTRL_FIRE : 0));
}

void input_unpack_controls(uint8 bits, bool* u, bool* d, bool* l, bool* r, bool* f)
{
    *u = (bits & CTRL_UP) != 0;
    *d = (bits & CTRL_DOWN) != 0;
    *r = (bits & CTRL_RIGHT) != 0;
    *l = (bits & CTRL_LEFT) != 0;
    *f = (bits & CTRL_FIRE) != 0;
}

bool input_row_down(int row)
{
    if (row < 0 || row >= 10)
        return false;
    if (feed != nullptr)
        return (feed_bits[row / 5] & row_bit[row % 5]) != 0;
    return kbd_key_down(keycodes[row][0]) || (pad_controls(row / 5) & row_bit[row % 5]) != 0;
}

void input_latch_pads()
{
    for (int n = 0; n < PAD_SLOTS; ++n) {
        uint8 bits = pad_take_latched(n);
        if (feed != nullptr)
            continue; // the feed stands for every key and pad
        for (int i = 0; i < 5; ++i)
            if ((bits & row_bit[i]) != 0)
                input_latch_row(n * 5 + i);
    }
}

void input_latch_row(int row)
{
    if (row >= 0 && row < 10)
        *latches[row] = true;
}

void input_clear_latches()
{
    for (bool* l : latches)
        *l = false;
}

void input_set_test_feed(input_feed_fn fn, void* ctx)
{
    feed = fn;
    feed_ctx = ctx;
    feed_bits[0] = feed_bits[1] = 0;
}

bool input_feed_poll()
{
    if (feed == nullptr)
        return false;
    bool quit = false;
    for (int set = 0; set < 2; ++set) {
        uint8 b = feed(feed_ctx, set, dgstate.ticks);
        quit = quit || (b & CTRL_QUIT) != 0;
        feed_bits[set] = static_cast<uint8>(b & CTRL_GAME_MASK);
    }
    return quit;
}

void esrf_controls(int n, bool* u, bool* d, bool* l, bool* r, bool* f)
{
    uint8 bits = esrf_input(n, input_pack_controls(*u, *d, *l, *r, *f));
    input_unpack_controls(bits, u, d, l, r, f);
}

void readdirect(int n)
{
    if (n < 0 || n > 1)
        return;
    bool u = false, d = false, l = false, r = false, f = false;
    switch (slot_sources[n]) {
    case INPUT_KEYSET1:
        read_keyset(0, &u, &d, &l, &r, &f);
        finish_reading(n, {dynamicdir, staticdir, oupressed, odpressed, olpressed, orpressed}, u, d, l, r, f);
        break;
    case INPUT_KEYSET2:
        read_keyset(1, &u, &d, &l, &r, &f);
        finish_reading(n, {dynamicdir2, staticdir2, ou2pressed, od2pressed, ol2pressed, or2pressed}, u, d, l, r,
                       f);
        break;
    default:
        apply_network_controls(n);
        break;
    }
}

void apply_network_controls(int n)
{
    if (n < 0 || n > 1)
        return;
    bool u, d, l, r, f;
    input_unpack_controls(network_bits[n], &u, &d, &l, &r, &f);
    finish_reading(n, {dynamicdirn[n], staticdirn[n], ounpressed[n], odnpressed[n], olnpressed[n], ornpressed[n]},
                   u, d, l, r, f);
}

int16 getdirect(int n)
{
    if (n < 0 || n > 1)
        return DIR_NONE;
    int16 dir = n == 0 ? keydir : keydir2;
    bool& fire = n == 0 ? firepflag : fire2pflag;
    if (playing && !esrf_playing)
        playgetdir(&dir, &fire);
    recputdir(dir, fire);
    esrf_movement(n, dir, fire);
    return dir;
}

uint8 input_snapshot_primary_controls()
{
    uint8 bits = 0;
    for (int i = 0; i < 5; ++i)
        if (*latches[i] || input_row_down(i))
            bits = static_cast<uint8>(bits | row_bit[i]);
    for (int i = 0; i < 5; ++i)
        *latches[i] = false;
    return bits;
}

void input_reset_network()
{
    slot_sources[0] = INPUT_KEYSET1;
    slot_sources[1] = INPUT_KEYSET2;
    for (int n = 0; n < 2; ++n) {
        network_bits[n] = 0;
        dynamicdirn[n] = staticdirn[n] = DIR_NONE;
        ounpressed[n] = odnpressed[n] = olnpressed[n] = ornpressed[n] = false;
    }
}

void input_enable_network_mode()
{
    input_reset_network();
    slot_sources[0] = slot_sources[1] = INPUT_NETWORK;
}

void input_set_network_controls(int slot, uint8 bits)
{
    if (slot < 0 || slot > 1)
        return;
    network_bits[slot] = static_cast<uint8>(bits & CTRL_GAME_MASK);
}

void input_reset_directions()
{
    firepflag = fire2pflag = firepactive = fire2pactive = false;
    keydir = keydir2 = DIR_NONE;
    dynamicdir = staticdir = dynamicdir2 = staticdir2 = DIR_NONE;
    oupressed = odpressed = olpressed = orpressed = false;
    ou2pressed = od2pressed = ol2pressed = or2pressed = false;
    for (int n = 0; n < 2; ++n) {
        dynamicdirn[n] = staticdirn[n] = DIR_NONE;
        ounpressed[n] = odnpressed[n] = olnpressed[n] = ornpressed[n] = false;
    }
}

void input_advance_fire_state()
{
    firepactive = firepflag;
    fire2pactive = fire2pflag;
}

bool input_get_fire_active(int n)
{
    return n == 0 ? firepactive : n == 1 ? fire2pactive : false;
}

void clearfire(int n)
{
    if (n == 0)
        af1pressed = false;
    else if (n == 1)
        af12pressed = false;
}
