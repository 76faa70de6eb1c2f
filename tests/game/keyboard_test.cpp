// The bindings and their settings entries, the function keys, the start key, the quit
// request and the key-redefinition screen.
#include "game/frameclock.h"
#include "game/game.h"
#include "platform/ini.h"
#include "platform/input.h"
#include "record/record.h"
#include "test_util.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using row = std::array<int32, NKEYCODES>;

// Builds one synthetic key event and queues it with SDL_PushEvent, so the code under test reads it
// from the SDL queue like real input. The pressed or released state follows the event type, so
// passing SDL_KEYUP gives a release.
void push_key(Uint32 type, int sc)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
    // Letters carry their character as the key symbol, like a real keyboard's.
    e.key.keysym.sym = sc >= SC_A && sc <= SC_Z ? 'a' + (sc - SC_A) : SDL_SCANCODE_TO_KEYCODE(sc);
    SDL_PushEvent(&e);
}

// Queues the press and then its release, in that order. The key ends up not held, but the press is
// still waiting in the queue for the next poll.
void press(int sc)
{
    push_key(SDL_KEYDOWN, sc);
    push_key(SDL_KEYUP, sc);
}

// Copies row r of the live keycodes table into a std::array, so EXPECT_EQ can compare all
// NKEYCODES columns at once and print both rows when they differ.
row row_of(int r)
{
    row v{};
    for (int c = 0; c < NKEYCODES; ++c)
        v[c] = keycodes[r][c];
    return v;
}

// The same copy as row_of, taken from default_keycodes, for cases that expect a row to be left at
// its built-in codes.
row row_default(int r)
{
    row v{};
    for (int c = 0; c < NKEYCODES; ++c)
        v[c] = default_keycodes[r][c];
    return v;
}

class Keyboard : public ::testing::Test {
protected:
    // Puts bindings, held keys, the key buffer and every request flag back to a known state. Each
    // test then starts with the default bindings and no pending escape, pause or start.
    void SetUp() override
    {
        // The SDL event queue that push_key fills needs an initialised subsystem; SDL_INIT_VIDEO
        // also brings up events.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        initkeyb();
        kbd_reset_for_test();
        keyboard_default_bindings();
        input_reset_network();
        input_reset_directions();
        flushkeybuf();
        escape = pausef = mode_change = keyredef = start = anykeyf = false;
        savesrf = false;
        srfvalid = true;
        updown_start_enabled = true;
        // The whole game state is copied before ftime, nplayers, sappers and gauntlet are changed,
        // and TearDown copies it back, so one test's settings cannot leak into another.
        saved = dgstate;
        dgstate.ftime = 1;
        dgstate.nplayers = 1;
        dgstate.sappers = 1;
        dgstate.gauntlet = false;
    }
    void TearDown() override
    {
        kbd_reset_for_test();
        restorekeyb();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        dgstate = saved;
        escape = pausef = mode_change = keyredef = start = false;
        playing = playtaken = false;
        keyboard_default_bindings();
    }
    gamestate saved{};
};

TEST_F(Keyboard, DefaultBindings)
{
    // One scancode per row, in row order: five player-1 rows, five player-2 rows, then the ten
    // function rows. Every other column holds -2.
    const int expected[NKEYS] = {SC_RIGHT, SC_UP,  SC_LEFT, SC_DOWN,  SC_F1, SC_S,     SC_W,  SC_A, SC_Z,  SC_TAB,
                                 SC_T,     SC_KP_PLUS, SC_KP_MINUS, SC_F7, SC_F9, SC_F10, SC_SPACE, SC_N, SC_F8, SC_K};
    for (int r = 0; r < NKEYS; ++r)
        EXPECT_EQ(row_of(r), (row{expected[r], -2, -2, -2, -2})) << keynames[r];
    // The numbers are the scancodes of the settings file format.
    EXPECT_EQ(keycodes[KEY_RIGHT][0], 79);
    EXPECT_EQ(keycodes[KEY_FIRE2][0], 43);
    EXPECT_EQ(keycodes[KEY_ACCEL][0], 87);
    EXPECT_EQ(keycodes[KEY_REDEFINE][0], 14);
}

TEST_F(Keyboard, BindingsFromTheSettingsFile)
{
    testutil::TempDir dir;
    testutil::write_file(INI_FILE, "[Keys]\n"
                                   "Up=26\n"
                                   "Right2=1/2/3/4/5\n"
                                   "Right=7/-2/8\n"
                                   "Cheat=\n"
                                   "Mode Change=100/101/102/103/104/105\n"
                                   "Fire=x/9\n"
                                   "Down2=99999999999/-99999999999\n"
                                   "\n"
                                   "[Game]\n"
                                   "Fire2=1/1/1/1/1\n");
    keyboard_read_ini(INI_FILE);
    // Each case names a row, the row expected after the read, and the reason that is printed when
    // the row differs.
    struct {
        int r;
        row v;
        const char* why;
    } const cases[] = {
        {KEY_UP, {26, -2, -2, -2, -2}, "a single code leaves the other columns"},
        {KEY_RIGHT2, {1, 2, 3, 4, 5}, "player-2 rows carry the suffix 2"},
        {KEY_RIGHT, {7, -2, 8, -2, -2}, "three fields"},
        {KEY_CHEAT, row_default(KEY_CHEAT), "an empty value changes no code"},
        {KEY_MODE_CHANGE, {100, 101, 102, 103, 104}, "a sixth field is ignored"},
        {KEY_FIRE, {default_keycodes[KEY_FIRE][0], 9, -2, -2, -2}, "a field that is no number keeps its code"},
        {KEY_DOWN2, row_default(KEY_DOWN2), "numbers beyond 32 bits keep their codes"},
        {KEY_FIRE2, {SC_TAB, -2, -2, -2, -2}, "keys of another section do not count"},
        {KEY_EXIT, {SC_F10, -2, -2, -2, -2}, "missing entries keep the built-in codes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(row_of(c.r), c.v) << keynames[c.r] << ": " << c.why;
    // After a read every row is marked in krdf, even rows such as Exit that had no entry, so a
    // later write puts every row back in the file.
    for (int r = 0; r < NKEYS; ++r)
        EXPECT_TRUE(krdf[r]) << r;
}

TEST_F(Keyboard, BindingsAreWrittenBackUnderTheirNames)
{
    testutil::TempDir dir;
    keycodes[KEY_RIGHT2][2] = 30;
    krdf[KEY_RIGHT2] = true;
    krdf[KEY_MODE_CHANGE] = true;
    keyboard_write_ini(INI_FILE);
    std::string ini = testutil::read_file(INI_FILE);
    // 22 is Right2's default code (SC_S) and 30 the column set above. In the next check, 17 is
    // SC_N, Mode Change's default.
    EXPECT_NE(ini.find("Right2=22/-2/30/-2/-2"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Mode Change=17/-2/-2/-2/-2"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("Fire"), std::string::npos) << "rows not marked are not written";
    // Read back, the file gives the same bindings.
    keyboard_default_bindings();
    keyboard_read_ini(INI_FILE);
    EXPECT_EQ(row_of(KEY_RIGHT2), (row{22, -2, 30, -2, -2}));
}

TEST_F(Keyboard, CodesOutOfRangeAreIgnoredByThePoll)
{
    testutil::TempDir dir;
    testutil::write_file(INI_FILE, "[Keys]\nRight=100000/-2/70000/-2/-2\nUp=-7\nFire=2147483647\nLeft=512\n");
    keyboard_read_ini(INI_FILE);
    EXPECT_EQ(keycodes[KEY_RIGHT][0], 100000) << "kept as written, so the file round-trips";
    // Each pass queues one press, polls and reads player 0's controls. With Right, Up, Fire and
    // Left given codes outside the scancode range, none of them may register as held on any pass.
    for (int i = 0; i < 3; ++i) {
        press(SC_A);
        checkkeyb();
        readdirect(0);
        EXPECT_EQ(getdirect(0), DIR_NONE);
        EXPECT_FALSE(firepflag);
    }
    EXPECT_EQ(input_snapshot_primary_controls(), 0);
}

struct speed_case {
    uint32 before;
    int key;
    uint32 after;
};

TEST_F(Keyboard, SpeedKeysStayWithinTheFrameClocksRange)
{
    // Plus takes 10000 from the frame time only while at least 1 would remain: 10001 gives 1,
    // while 10000 and 1 stay as they are. Minus adds 10000 but stops at FTIME_MAX, so
    // FTIME_MAX-5000 ends on FTIME_MAX.
    const speed_case cases[] = {
        {80000, SC_KP_PLUS, 70000},
        {20000, SC_KP_PLUS, 10000},
        {10001, SC_KP_PLUS, 1},
        {10000, SC_KP_PLUS, 10000},
        {1, SC_KP_PLUS, 1},
        {80000, SC_KP_MINUS, 90000},
        {1, SC_KP_MINUS, 10001},
        {FTIME_MAX - 5000, SC_KP_MINUS, FTIME_MAX},
        {FTIME_MAX, SC_KP_MINUS, FTIME_MAX},
    };
    for (const auto& c : cases) {
        dgstate.ftime = c.before;
        press(c.key);
        checkkeyb();
        EXPECT_EQ(dgstate.ftime, c.after) << c.before << " key " << c.key;
    }
}

TEST_F(Keyboard, FunctionKeysSetTheirRequests)
{
    struct {
        int key;
        bool* flag;
    } const cases[] = {
        {SC_F10, &escape}, {SC_SPACE, &pausef}, {SC_N, &mode_change}, {SC_F8, &savesrf}, {SC_K, &keyredef},
    };
    // Each flag is cleared before and after its press, so a flag set by one case cannot satisfy a
    // later one.
    for (const auto& c : cases) {
        *c.flag = false;
        press(c.key);
        checkkeyb();
        EXPECT_TRUE(*c.flag) << c.key;
        *c.flag = false;
    }
}

TEST_F(Keyboard, CheatKeyTakesOverAPlaybackOrVoidsTheRecording)
{
    press(SC_T);
    checkkeyb();
    EXPECT_FALSE(srfvalid);

    srfvalid = true;
    dgstate.gauntlet = true;
    press(SC_T);
    checkkeyb();
    EXPECT_TRUE(srfvalid) << "a gauntlet recording stays valid";

    // Gauntlet is still set from the step before, so the recording would stay valid here anyway.
    // This step checks that the key stops the playback and marks it as taken over.
    playing = true;
    press(SC_T);
    checkkeyb();
    EXPECT_FALSE(playing);
    EXPECT_TRUE(playtaken);
    EXPECT_TRUE(srfvalid);
}

// Row 16 gets F10 as its fourth column. Only the higher row's request may be raised.
TEST_F(Keyboard, TheHighestMatchingFunctionRowWins)
{
    keycodes[KEY_PAUSE][3] = SC_F10; // F10 is both Exit (row 15) and Pause (row 16)
    press(SC_F10);
    checkkeyb();
    EXPECT_TRUE(pausef);
    EXPECT_FALSE(escape);
}

TEST_F(Keyboard, WhichPressesStartTheGame)
{
    struct {
        int key;
        bool updown_start;
        bool starts;
    } const cases[] = {
        {SC_A, true, true},  {SC_F10, true, true},  {SC_UP, true, true},  {SC_DOWN, true, true},
        {SC_UP, false, false}, {SC_DOWN, false, false}, {SC_LEFT, false, true}, {SC_N, true, false},
        {SC_K, true, false},
    };
    // Up and Down start the game only while up/down start is enabled. Left, a letter and F10 start
    // it either way, while N (mode change) and K (redefine) never do.
    for (const auto& c : cases) {
        // N and K set these flags themselves, so they are cleared before every case.
        mode_change = keyredef = false;
        input_set_updown_start(c.updown_start);
        // Discards any start left by the case before, so only this press is judged.
        teststart();
        press(c.key);
        checkkeyb();
        EXPECT_EQ(teststart(), c.starts) << c.key << " updown " << c.updown_start;
        EXPECT_FALSE(teststart()) << "a start is taken once";
    }
    EXPECT_TRUE(key_is_title_updown(SC_UP));
    EXPECT_TRUE(key_is_title_updown(SC_DOWN));
    EXPECT_FALSE(key_is_title_updown(SC_W));
}

TEST_F(Keyboard, AnyKeyIsTakenOnceAndRemembersTheScancode)
{
    EXPECT_FALSE(input_consume_anykey());
    press(SC_Z);
    checkkeyb();
    EXPECT_EQ(akeypressed, SC_Z);
    EXPECT_TRUE(input_consume_anykey());
    EXPECT_FALSE(input_consume_anykey());
}

TEST_F(Keyboard, FlushDropsBufferedPressesAndLatches)
{
    // The Right press is polled, so it is held when the flush comes. Its release and the F10 press
    // stay queued, and the flush must drop both the queued events and the held direction.
    push_key(SDL_KEYDOWN, SC_RIGHT);
    checkkeyb();
    push_key(SDL_KEYUP, SC_RIGHT);
    press(SC_F10);
    flushkeybuf();
    checkkeyb();
    EXPECT_FALSE(escape);
    readdirect(0);
    EXPECT_EQ(getdirect(0), DIR_NONE);
}

TEST_F(Keyboard, GetkeyReturnsScancodeOrSymbol)
{
    press(SC_A);
    press(SC_F1);
    // The two queued presses come back in order: A as the symbol 'a' that push_key gave it, F1 as
    // its scancode.
    EXPECT_EQ(getkey(false), 'a');
    EXPECT_EQ(getkey(true), SC_F1);
}

TEST_F(Keyboard, QuitEventEndsLikeTheExitKeyAndKeepsEnding)
{
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    // The quit arrives through newframe, not checkkeyb.
    newframe();
    EXPECT_TRUE(escape);
    EXPECT_TRUE(teststart()) << "the title screen's wait for a start ends too";
    // Leaving a game clears escape; the next poll asserts it again so the title loop ends.
    escape = false;
    checkkeyb();
    EXPECT_TRUE(escape);
    // Nothing waits for a key any more.
    EXPECT_EQ(getkey(true), 0);
}

// ---- Redefinition ------------------------------------------------------------------

class Redefine : public Keyboard {
protected:
    void SetUp() override
    {
        // krdf is cleared after the base setup, so the file afterwards holds only the rows that
        // redefkeyb marks.
        Keyboard::SetUp();
        for (bool& k : krdf)
            k = false;
    }
    // Queues every answer before redefkeyb runs. The answers are read in order, and any that are
    // left stay in the buffer, which kbhit then reports.
    void keys(std::initializer_list<int> scs)
    {
        for (int sc : scs)
            press(sc);
    }
};

// Standard SDL scancodes for the letters these tests type that the game headers do not name.
constexpr int SC_B = 5, SC_C = 6, SC_D = 7, SC_F = 9, SC_G = 10, SC_H = 11, SC_J = 13, SC_M = 16, SC_V = 25,
              SC_X = 27, SC_Y = 28;

TEST_F(Redefine, TwoPlayersAllRowsAndAClashAskedAgain)
{
    testutil::TempDir dir;
    dgstate.sappers = 2;
    // Player 2's Right is first given player 1's Right (D) and asked again.
    keys({SC_D, SC_F, SC_G, SC_H, SC_J, SC_D, SC_X, SC_C, SC_V, SC_B, SC_M});
    redefkeyb(ddap, false);
    const int p1[5] = {SC_D, SC_F, SC_G, SC_H, SC_J};
    const int p2[5] = {SC_X, SC_C, SC_V, SC_B, SC_M};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(keycodes[i][0], p1[i]);
        EXPECT_EQ(keycodes[5 + i][0], p2[i]);
    }
    std::string ini = testutil::read_file(INI_FILE);
    EXPECT_NE(ini.find("[Keys]"), std::string::npos) << ini;
    // 7 is SC_D for player 1's Right, 27 is SC_X for player 2's Right, and 16 is SC_M for Fire2.
    EXPECT_NE(ini.find("Right=7/-2/-2/-2/-2"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Right2=27/-2/-2/-2/-2"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Fire2=16/-2/-2/-2/-2"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("Cheat"), std::string::npos) << "function rows without a clash are not asked";
    EXPECT_FALSE(kbhit()) << "every key was used";
}

TEST_F(Redefine, ExitKeyAbandonsWithoutWriting)
{
    testutil::TempDir dir;
    // D answers Right; F10 comes while Up is being asked.
    keys({SC_D, SC_F10});
    redefkeyb(ddap, false);
    EXPECT_FALSE(std::filesystem::exists(INI_FILE));
    EXPECT_EQ(keycodes[KEY_RIGHT][0], SC_D) << "rows already entered stay changed in memory";
    EXPECT_EQ(keycodes[KEY_UP][0], SC_UP);
}

TEST_F(Redefine, FunctionRowTakenByAMovementKeyIsAskedFor)
{
    testutil::TempDir dir;
    // Up becomes N, the mode-change key, so Mode Change is asked for; Y goes there.
    keys({SC_RIGHT, SC_N, SC_LEFT, SC_DOWN, SC_F1, SC_Y});
    redefkeyb(ddap, false);
    EXPECT_EQ(keycodes[KEY_UP][0], SC_N);
    EXPECT_EQ(keycodes[KEY_MODE_CHANGE][0], SC_Y);
    std::string ini = testutil::read_file(INI_FILE);
    EXPECT_NE(ini.find("Mode Change=28/-2/-2/-2/-2"), std::string::npos) << ini;
}

TEST_F(Redefine, ExtraKeysThatClashAreDroppedInsteadOfAskingForever)
{
    testutil::TempDir dir;
    keycodes[KEY_PAUSE][2] = SC_RIGHT; // Pause also on the Right arrow
    keycodes[KEY_UP2][3] = 50;
    keycodes[KEY_UP][3] = 50; // both Up rows share an extra key
    dgstate.sappers = 2;
    // These presses give the movement rows their default keys. Right clashes with Pause's extra
    // code, so Pause is asked and Space answers. Afterwards the clashing extra codes are gone:
    // Pause keeps only Space, and Up2 loses the 50 that Up keeps.
    keys({SC_RIGHT, SC_UP, SC_LEFT, SC_DOWN, SC_F1, SC_S, SC_W, SC_A, SC_Z, SC_TAB, SC_SPACE});
    redefkeyb(ddap, false);
    EXPECT_EQ(row_of(KEY_PAUSE), (row{SC_SPACE, -2, -2, -2, -2}));
    EXPECT_EQ(row_of(KEY_UP), (row{SC_UP, -2, -2, 50, -2}));
    EXPECT_EQ(row_of(KEY_UP2), (row{SC_W, -2, -2, -2, -2}));
    EXPECT_TRUE(std::filesystem::exists(INI_FILE));
}

TEST_F(Redefine, AllAsksEveryFunctionRowOnce)
{
    testutil::TempDir dir;
    keys({SC_RIGHT, SC_UP, SC_LEFT, SC_DOWN, SC_F1});
    const int fn[10] = {SC_T, SC_KP_PLUS, SC_KP_MINUS, SC_F7, SC_F9, SC_F10, SC_SPACE, SC_N, SC_F8, SC_K};
    for (int k : fn)
        press(k);
    // Passing true asks every function row even without a clash. With one sapper, the player-2
    // rows are skipped.
    redefkeyb(ddap, true);
    std::string ini = testutil::read_file(INI_FILE);
    for (int r = 0; r < NKEYS; ++r) {
        // Rows 5 to 9 are written with the suffix 2, so their search string is built as the name
        // plus "2=". With one sapper they must be absent.
        bool asked = r < 5 || r >= KEY_CHEAT;
        EXPECT_EQ(ini.find(std::string(keynames[r]) + (r >= 5 && r < 10 ? "2=" : "=")) != std::string::npos, asked)
            << keynames[r] << "\n"
            << ini;
    }
    EXPECT_FALSE(kbhit());
}

TEST_F(Redefine, QuitWhileWaitingAbandons)
{
    testutil::TempDir dir;
    // D answers the first row; the quit then comes while the second row is being asked.
    press(SC_D);
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    redefkeyb(ddap, false);
    EXPECT_FALSE(std::filesystem::exists(INI_FILE));
}

} // namespace

namespace {

// The quit event must leave the decision to the game: the process goes on until it ends
// through its shutdown path. Run in a child so that an exit on the spot is seen as one.
TEST(KeyboardQuitDeathTest, QuitEventDoesNotEndTheProcessOnTheSpot)
{
    // The threadsafe style runs the child as a fresh run of the test binary, so the SDL state of
    // the parent process plays no part.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends itself with _exit, which runs no destructors or atexit handlers. Code 42
    // means the poll returned with escape set, 1 that it returned without it, and 2 that SDL could
    // not start.
    EXPECT_EXIT(
        {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
                _exit(2);
            initkeyb();
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
            checkkeyb();
            _exit(escape ? 42 : 1);
        },
        ::testing::ExitedWithCode(42), "");
}

} // namespace
