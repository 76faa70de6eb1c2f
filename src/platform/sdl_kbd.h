// The keyboard as the windowing layer delivers it: the presses buffered by the event filter,
// the live state of every key and the request to quit (window closed, SIGINT, SIGTERM).
// Free of SDL types, so the game can use it.
#pragma once

#include "platform/sapper_types.h"

// One buffered press: the key symbol (cut to 16 bits) and the scancode.
struct kbent {
    int16 sym;
    int16 scancode;
};

inline constexpr int KBLEN = 30;              // presses kept between two polls
inline constexpr int KBD_NUM_SCANCODES = 512; // scancodes 0..511 have a key state

extern kbent kbuffer[KBLEN]; // oldest first
extern int16 klen;           // entries in use

// Scancodes the filter treats specially, and the ones the default bindings use.
inline constexpr int SC_A = 4;
inline constexpr int SC_S = 22;
inline constexpr int SC_T = 23;
inline constexpr int SC_W = 26;
inline constexpr int SC_Z = 29;
inline constexpr int SC_K = 14;
inline constexpr int SC_N = 17;
inline constexpr int SC_RETURN = 40;
inline constexpr int SC_TAB = 43;
inline constexpr int SC_SPACE = 44;
inline constexpr int SC_F1 = 58;
inline constexpr int SC_F7 = 64;
inline constexpr int SC_F8 = 65;
inline constexpr int SC_F9 = 66;
inline constexpr int SC_F10 = 67;
inline constexpr int SC_RIGHT = 79;
inline constexpr int SC_LEFT = 80;
inline constexpr int SC_DOWN = 81;
inline constexpr int SC_UP = 82;
inline constexpr int SC_KP_MINUS = 86;
inline constexpr int SC_KP_PLUS = 87;
inline constexpr int SC_KP_ENTER = 88;
inline constexpr int SC_LALT = 226;
inline constexpr int SC_RALT = 230;

// initkeyb and restorekeyb are declared in platform/input.h.

// Delivers the pending window events to the filter. Harmless before initkeyb.
void kbd_pump();
// Pumps events; true when the buffer holds a press.
bool kbhit();
// Pumps events; whether the key with that scancode is down now. Codes outside
// 0..KBD_NUM_SCANCODES-1 (a settings file may hold anything) are never down.
bool kbd_async_key_state(int key);
// The same without pumping, for a poll that has just pumped.
bool kbd_key_down(int key);
// Takes the oldest buffered press; false when there is none.
bool kbd_pop(kbent* e);
// Forgets every buffered press.
void kbd_flush();
// The window was closed or the process was asked to stop; stays set until the program ends.
bool kbd_quit_requested();
// Catches SIGINT and SIGTERM as a quit request (and keeps SDL from catching them); called once
// at program start, before any SDL subsystem starts.
void kbd_catch_stop_signals();
// A quit request from elsewhere (the display went away).
void kbd_note_quit();
// Tests: forget a quit request and every key state.
void kbd_reset_for_test();
