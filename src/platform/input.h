// Keyboard state the game reads: the flags set by the key handler, the key bindings, the
// control byte and the per-tick direction and fire of each sapper slot. Free of SDL.
#pragma once

#include "platform/controls.h"
#include "platform/draw_api.h"
#include "platform/sapper_types.h"
#include "platform/sdl_kbd.h"

inline constexpr int NKEYS = 20;    // control functions
inline constexpr int NKEYCODES = 5; // key codes per function
inline constexpr int KEY_UNUSED = -2;

// Rows of the binding table.
enum : int {
    KEY_RIGHT = 0, // player 1; the player-2 rows follow at KEY_RIGHT2 in the same order
    KEY_UP = 1,
    KEY_LEFT = 2,
    KEY_DOWN = 3,
    KEY_FIRE = 4,
    KEY_RIGHT2 = 5,
    KEY_UP2 = 6,
    KEY_LEFT2 = 7,
    KEY_DOWN2 = 8,
    KEY_FIRE2 = 9,
    KEY_CHEAT = 10,
    KEY_ACCEL = 11,
    KEY_BRAKE = 12,
    KEY_MUSIC = 13,
    KEY_SOUND = 14,
    KEY_EXIT = 15,
    KEY_PAUSE = 16,
    KEY_MODE_CHANGE = 17,
    KEY_SAVE_SRF = 18,
    KEY_REDEFINE = 19,
};


// Where a slot's controls come from.
using input_source = unsigned;
inline constexpr input_source INPUT_KEYSET1 = 0;
inline constexpr input_source INPUT_KEYSET2 = 1;
inline constexpr input_source INPUT_NETWORK = 2;

// Bindings (keyboard).
extern int32 keycodes[NKEYS][NKEYCODES];
extern const char* const keynames[NKEYS];
extern const int32 default_keycodes[NKEYS][NKEYCODES];
extern bool krdf[NKEYS]; // rows to write back after a redefinition

// Request flags set by the poll and cleared by whoever acts on them.
extern bool escape;      // the exit key, a quit from the peer or the window, or the end of a playback
extern bool pausef;      // the pause key
extern bool mode_change; // the mode-change key (title screen)
extern bool keyredef;    // the redefinition key (title screen)
extern bool start;       // a key that starts the game
extern bool anykeyf;     // any key
extern bool updown_start_enabled;
extern int16 akeypressed; // the last buffered scancode

// Results of this tick's reading.
extern int16 keydir, keydir2;
extern bool firepflag, fire2pflag;     // fire as read this tick
extern bool firepactive, fire2pactive; // fire as the game logic sees it (last tick's reading)
extern input_source slot_sources[2];
extern uint8 network_bits[2];

// Start and end of the keyboard (sdl_kbd, which also lets go of the pads); detectjoy takes the
// gamepads plugged in (keyboard, through sdl_pad).
void initkeyb();
void restorekeyb();
void detectjoy();

// Keyboard poll, function keys, buffered presses (keyboard).
void checkkeyb();
bool kbhit(); // a key press is waiting
int16 getkey(bool scancode);
void flushkeybuf();
bool teststart();
bool input_consume_anykey();
void input_set_updown_start(bool enabled);
bool key_is_title_updown(int key);
void redefkeyb(sapper_draw_api* dd, bool allf);
bool prockey(int kn);
// The "Keys" section of the settings file: reading fills every row (and marks it in krdf);
// writing stores the rows marked in krdf.
void keyboard_read_ini(const char* filename);
void keyboard_write_ini(const char* filename);
// Back to the built-in bindings (krdf cleared).
void keyboard_default_bindings();

// Per-slot controls (input).
void readdirect(int n);
int16 getdirect(int n);
uint8 input_snapshot_primary_controls();
void input_reset_network();
void input_enable_network_mode();
void input_set_network_controls(int slot, uint8 bits);
void input_reset_directions();
void input_advance_fire_state();
bool input_get_fire_active(int n);
void clearfire(int n);
void esrf_controls(int n, bool* u, bool* d, bool* l, bool* r, bool* f);
void apply_network_controls(int n);
uint8 input_pack_controls(bool u, bool d, bool l, bool r, bool f);
void input_unpack_controls(uint8 bits, bool* u, bool* d, bool* l, bool* r, bool* f);

// Used by the poll: the live state of a movement or fire row (0..9) and its press latch.
bool input_row_down(int row);
void input_latch_row(int row);
void input_clear_latches();
// Used by the poll: the pads' presses since the last poll latch the rows of their key set (pad
// 0 beside key set 1, pad 1 beside key set 2).
void input_latch_pads();
// The pads at the high-score initials entry: the controls newly pressed on either pad (held
// ones count once, quick taps between two calls count too); Back is the exit key, other
// buttons do nothing there. With begin, nothing counts yet: what is held or was pressed
// before the entry is forgotten.
uint8 input_pad_entry(bool begin);

// Drives the two local key sets from a program instead of the keyboard, so that whole games
// run without one (tests, the recording generator). At every poll the feed is asked for the
// control byte of key set 0 (slot 0) and key set 1 (slot 1) for the game tick about to be
// played (dgstate.ticks); bits 0-4 stand for the movement and fire keys held, CTRL_QUIT acts
// as the exit key. The keyboard's movement and fire keys are not read while a feed is set;
// the function keys still are. nullptr removes the feed.
using input_feed_fn = uint8 (*)(void* ctx, int keyset, uint32 tick);
void input_set_test_feed(input_feed_fn fn, void* ctx);
// Called by the poll: asks the feed for this tick; true when it asks to quit.
bool input_feed_poll();
