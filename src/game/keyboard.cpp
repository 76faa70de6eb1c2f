// The key bindings, the keyboard poll with its function keys, waiting for a key, and the
// key-redefinition screen.
#include "platform/input.h"

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "platform/ini.h"
#include "platform/numbers.h"
#include "platform/sdl_pad.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int32 U = KEY_UNUSED;

// The built-in bindings: one key per row, the other columns unused.
#define SAPPER_DEFAULT_KEYS                      \
{                                                \
    {SC_RIGHT,    U, U, U, U}, /* Right */       \
    {SC_UP,       U, U, U, U}, /* Up */          \
    {SC_LEFT,     U, U, U, U}, /* Left */        \
    {SC_DOWN,     U, U, U, U}, /* Down */        \
    {SC_F1,       U, U, U, U}, /* Fire */        \
    {SC_S,        U, U, U, U}, /* Right2 */      \
    {SC_W,        U, U, U, U}, /* Up2 */         \
    {SC_A,        U, U, U, U}, /* Left2 */       \
    {SC_Z,        U, U, U, U}, /* Down2 */       \
    {SC_TAB,      U, U, U, U}, /* Fire2 */       \
    {SC_T,        U, U, U, U}, /* Cheat */       \
    {SC_KP_PLUS,  U, U, U, U}, /* Accel */       \
    {SC_KP_MINUS, U, U, U, U}, /* Brake */       \
    {SC_F7,       U, U, U, U}, /* Music */       \
    {SC_F9,       U, U, U, U}, /* Sound */       \
    {SC_F10,      U, U, U, U}, /* Exit */        \
    {SC_SPACE,    U, U, U, U}, /* Pause */       \
    {SC_N,        U, U, U, U}, /* Mode Change */ \
    {SC_F8,       U, U, U, U}, /* Save SRF */    \
    {SC_K,        U, U, U, U}, /* Redefine */    \
}

const int32 default_keycodes[NKEYS][NKEYCODES] = SAPPER_DEFAULT_KEYS;
int32 keycodes[NKEYS][NKEYCODES] = SAPPER_DEFAULT_KEYS;

const char* const keynames[NKEYS] = {"Right", "Up",    "Left",  "Down",  "Fire",        "Right",    "Up",
                                     "Left",  "Down",  "Fire",  "Cheat", "Accel",       "Brake",    "Music",
                                     "Sound", "Exit",  "Pause", "Mode Change", "Save SRF", "Redefine"};

bool krdf[NKEYS] = {};

bool escape = false;
bool pausef = false;
bool mode_change = false;
bool keyredef = false;
bool start = false;
bool anykeyf = false;
bool updown_start_enabled = true;
int16 akeypressed = 0;

namespace {

constexpr uint32 SPEED_STEP = 10000; // microseconds per press of Accel or Brake

// What a press of a function key does.
void function_key(int row)
{
    switch (row) {
    case KEY_CHEAT:
        if (playing)
            playtakeover();
        else if (!dgstate.gauntlet)
            srfvalid = false;
        break;
    case KEY_ACCEL:
        if (dgstate.ftime > SPEED_STEP)
            dgstate.ftime -= SPEED_STEP;
        break;
    case KEY_BRAKE:
        // The frame clock's loop filter cannot follow frames longer than FTIME_MAX.
        if (dgstate.ftime < FTIME_MAX)
            dgstate.ftime = dgstate.ftime + SPEED_STEP < FTIME_MAX ? dgstate.ftime + SPEED_STEP : FTIME_MAX;
        break;
    case KEY_MUSIC:
        togglemusic();
        break;
    case KEY_SOUND:
        togglesound();
        break;
    case KEY_EXIT:
        escape = true;
        break;
    case KEY_PAUSE:
        pausef = true;
        break;
    case KEY_MODE_CHANGE:
        mode_change = true;
        break;
    case KEY_SAVE_SRF:
        savesrf = true;
        break;
    case KEY_REDEFINE:
        keyredef = true;
        break;
    default:
        break;
    }
}

void process_press(int sc)
{
    akeypressed = static_cast<int16>(sc);
    anykeyf = true;
    for (int row = 0; row < 10; ++row)
        for (int col = 2; col < NKEYCODES; ++col)
            if (keycodes[row][col] == sc)
                input_latch_row(row);
    for (int row = NKEYS - 1; row >= KEY_CHEAT; --row) {
        bool match = false;
        for (int col = 0; col < NKEYCODES; ++col)
            match = match || keycodes[row][col] == sc;
        if (match) {
            function_key(row);
            break;
        }
    }
    if (mode_change || keyredef)
        return;
    if (!updown_start_enabled && key_is_title_updown(sc))
        return;
    start = true;
}

// A pad's Start is the pause key, its Back the exit key; any of its buttons starts a game.
void process_pad_press(pad_button b)
{
    anykeyf = true;
    if (b == pad_button::start_button)
        function_key(KEY_PAUSE);
    else if (b == pad_button::back_button)
        function_key(KEY_EXIT);
    if (!mode_change && !keyredef)
        start = true;
}

// One key code of a settings value, the field up to the next '/': a whole decimal number, or
// the code stays as it was.
void parse_code(std::string_view field, int32* code)
{
    std::string_view v = field.substr(0, field.find('/'));
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.remove_suffix(1);
    number_result<int32> r = parse_decimal<int32>(v);
    if (r.ok())
        *code = r.value;
}

void ini_key_name(int row, char* buf, std::size_t size)
{
    std::snprintf(buf, size, "%s%s", keynames[row], row >= KEY_RIGHT2 && row <= KEY_FIRE2 ? "2" : "");
}

void format_codes(int row, char* buf, std::size_t size)
{
    std::snprintf(buf, size, "%i/%i/%i/%i/%i", keycodes[row][0], keycodes[row][1], keycodes[row][2],
                  keycodes[row][3], keycodes[row][4]);
}

} // namespace

void detectjoy()
{
    pad_init();
}

void checkkeyb()
{
    kbd_pump();
    if (input_feed_poll())
        escape = true;
    for (int row = 0; row < 10; ++row)
        if (input_row_down(row))
            input_latch_row(row);
    input_latch_pads();
    kbent e;
    while (kbd_pop(&e))
        process_press(e.scancode);
    pad_press p;
    while (pad_pop_press(&p))
        process_pad_press(p.button);
    // A closed window or a stop signal ends the program the way the exit key does; it is
    // asserted at every poll so that every loop on the way out (game, title) sees it, and
    // `start` lets the title screen's wait for a start key end too.
    if (kbd_quit_requested()) {
        escape = true;
        start = true;
    }
}

int16 getkey(bool scancode)
{
    while (!kbhit()) {
        if (kbd_quit_requested())
            return 0;
        // A pad's button answers a wait for any key (the pause) as key symbol 0; a wait for a
        // key to bind (scancodes) takes keys only.
        pad_press p;
        if (!scancode && pad_pop_press(&p))
            return 0;
        gethrt(true, 1);
    }
    kbent e{};
    kbd_pop(&e);
    return scancode ? e.scancode : e.sym;
}

uint8 input_pad_entry(bool begin)
{
    static uint8 held = 0;
    uint8 now = 0, latched = 0;
    for (int n = 0; n < PAD_SLOTS; ++n) {
        now = static_cast<uint8>(now | pad_controls(n));
        latched = static_cast<uint8>(latched | pad_take_latched(n));
    }
    pad_press p;
    while (pad_pop_press(&p))
        if (!begin && p.button == pad_button::back_button)
            escape = true;
    uint8 fresh = static_cast<uint8>((now & ~held) | (latched & ~now));
    held = now;
    return begin ? uint8{0} : fresh;
}

void flushkeybuf()
{
    kbd_pump();
    kbd_flush();
    input_clear_latches();
}

bool teststart()
{
    bool s = start;
    start = false;
    return s;
}

bool input_consume_anykey()
{
    bool a = anykeyf;
    anykeyf = false;
    return a;
}

void input_set_updown_start(bool enabled)
{
    updown_start_enabled = enabled;
}

bool key_is_title_updown(int key)
{
    return key == keycodes[KEY_UP][0] || key == keycodes[KEY_DOWN][0];
}

void keyboard_default_bindings()
{
    std::memcpy(keycodes, default_keycodes, sizeof keycodes);
    for (bool& k : krdf)
        k = false;
}

void keyboard_read_ini(const char* filename)
{
    for (int row = 0; row < NKEYS; ++row) {
        char key[32];
        char def[80];
        char val[80];
        ini_key_name(row, key, sizeof key);
        format_codes(row, def, sizeof def);
        GetINIString("Keys", key, def, val, sizeof val, filename);
        const char* p = val;
        for (int col = 0; col < NKEYCODES; ++col) {
            parse_code(p, &keycodes[row][col]);
            p = std::strchr(p, '/');
            if (p == nullptr)
                break;
            ++p;
        }
        krdf[row] = true;
    }
}

void keyboard_write_ini(const char* filename)
{
    for (int row = 0; row < NKEYS; ++row) {
        if (!krdf[row])
            continue;
        char key[32];
        char val[80];
        ini_key_name(row, key, sizeof key);
        format_codes(row, val, sizeof val);
        WriteINIString("Keys", key, val, filename);
    }
}

// ---- Key redefinition ------------------------------------------------------------------

namespace {

constexpr int16 LINE_STEP = 12;
constexpr int16 LAST_LINE = 187;   // a line further down continues in the second column
constexpr int16 SECOND_COLUMN = 156;

struct redef_screen {
    sapper_draw_api* dd;
    int16 x = 0;
    int16 y = 0;
    int16 first_key_line = 0;

    void next_line()
    {
        y = static_cast<int16>(y + LINE_STEP);
        if (y > LAST_LINE) {
            y = first_key_line;
            x = SECOND_COLUMN;
        }
    }
    void write(const char* text, int16 colour) { outtext(dd, text, x, y, colour); }
};

bool same_code(int32 a, int32 b)
{
    return a != KEY_UNUSED && a == b;
}

// A movement or fire row clashes when its key is an earlier row's key.
bool movement_key_taken(int kn)
{
    int32 k = keycodes[kn][0];
    if (k == 0)
        return false;
    for (int row = 0; row < kn; ++row)
        if (keycodes[row][0] == k)
            return true;
    return false;
}

// The extra keys (columns 2-4) of a movement or fire row that an earlier row's extra keys
// already use. One key press cannot change them, so they are dropped rather than asked
// for again and again.
void drop_taken_extra_keys(int kn)
{
    for (int col = 2; col < NKEYCODES; ++col)
        for (int row = 0; row < kn; ++row)
            for (int c2 = 2; c2 < NKEYCODES; ++c2)
                if (same_code(keycodes[kn][col], keycodes[row][c2]))
                    keycodes[kn][col] = KEY_UNUSED;
}

// Whether column col of function row kn is used by a movement row or an earlier function row.
bool function_code_taken(int kn, int col)
{
    int32 k = keycodes[kn][col];
    if (k == KEY_UNUSED)
        return false;
    for (int row = 0; row < kn; ++row)
        for (int c = 0; c < NKEYCODES; ++c)
            if (keycodes[row][c] == k)
                return true;
    return false;
}

bool function_row_clashes(int kn)
{
    for (int col = 0; col < NKEYCODES; ++col)
        if (function_code_taken(kn, col))
            return true;
    return false;
}

// Asks for the movement and fire rows first..last; false when the exit key abandoned it.
bool redefine_movement(redef_screen& s, int first, int last)
{
    for (int kn = first; kn <= last; ++kn) {
        for (;;) {
            s.write(keynames[kn], 2);
            if (!prockey(kn))
                return false;
            s.write(keynames[kn], 1);
            drop_taken_extra_keys(kn);
            if (!movement_key_taken(kn))
                break;
        }
        krdf[kn] = true;
        s.next_line();
    }
    return true;
}

bool redefine_functions(redef_screen& s, bool allf)
{
    for (int kn = KEY_CHEAT; kn < NKEYS; ++kn) {
        if (!function_row_clashes(kn) && !allf)
            continue;
        for (;;) {
            s.write(keynames[kn], 2);
            if (!prockey(kn))
                return false;
            s.write(keynames[kn], 1);
            // Extra keys that clash cannot be fixed by the key just pressed: drop them.
            for (int col = 1; col < NKEYCODES; ++col)
                if (function_code_taken(kn, col))
                    keycodes[kn][col] = KEY_UNUSED;
            if (!function_row_clashes(kn))
                break;
        }
        krdf[kn] = true;
        s.next_line();
    }
    return true;
}

} // namespace

bool prockey(int kn)
{
    if (kn < 0 || kn >= NKEYS)
        return false;
    int32 exitkey = keycodes[KEY_EXIT][0];
    int16 key = getkey(true);
    if (kbd_quit_requested())
        return false;
    if (key == exitkey && kn != KEY_EXIT)
        return false;
    keycodes[kn][0] = key;
    return true;
}

void redefkeyb(sapper_draw_api* dd, bool allf)
{
    redef_screen s{dd};
    bool two = dgstate.sappers == 2;
    dd->gclear();
    s.write("PRESS NEW KEY FOR", 3);
    s.next_line();
    if (two) {
        s.write("PLAYER 1:", 3);
        s.next_line();
    }
    s.first_key_line = s.y;
    if (!redefine_movement(s, KEY_RIGHT, KEY_FIRE))
        return;
    if (two) {
        s.write("PLAYER 2:", 3);
        s.next_line();
        if (!redefine_movement(s, KEY_RIGHT2, KEY_FIRE2))
            return;
    }
    if (allf) {
        s.write("OTHER:", 3);
        s.next_line();
    }
    if (!redefine_functions(s, allf))
        return;
    keyboard_write_ini(INI_FILE);
}
