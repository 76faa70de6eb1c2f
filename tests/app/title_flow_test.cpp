// The title loop end to end: the whole program runs in a child process in a private directory,
// headless and unpaced, while a scripted player presses keys through SDL's event queue on the
// title screen and plays through the keyboard's test feed in the games. The child writes what
// it saw to a log that the test reads once the program has ended (or was killed at the
// time-out).
#include "app/main.h"
#include "app/title.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/scores.h"
#include "game/sprite.h"
#include "platform/draw_api.h"
#include "platform/input.h"
#include "platform/sdl_kbd.h"
#include "platform/sdl_timer.h"

#include "test_util.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int SC_LCTRL = 224;

// --- The scripted player (runs in the child) ----------------------------------------------

enum class step_kind {
    press,      // press and release the keys, all in the same poll
    next_title, // wait until the title screen has been drawn again
    polls,      // let some title frames go by
    log_mode,   // note the mode row shown
    log_files,  // note how many recordings were saved
    log_cast,   // note which of the title animation's actors are on the screen
    log_clock,  // note whether the frame clock counts a game, and the game's tick count
};

struct step {
    step_kind kind;
    std::vector<int> keys = {};
    int polls = 0;
};

struct scenario {
    std::vector<step> steps;
    bool start_key_while_title_draws = false; // a start key in the middle of the first title drawing
    std::vector<int> redefinition = {};       // the keys given when the redefinition screen asks
    std::vector<std::string> args = {"/Q", "/S:0"}; // the command line
    std::string ini;                                // SAPPER.INI, when not empty
    bool log_settings = false;                      // note the game's settings when it starts
    int quit_in_game = 0; // press the exit key at once in this game (1 = the first), no other
};

constexpr uint32 GAME_TICKS = 50;    // ticks played in each game before the exit key
constexpr int GAME_POLLS = 5000;     // ... unless the game never gets that far
constexpr long POLL_BUDGET = 200000; // past this the player gives up and leaves

struct player {
    const scenario* sc = nullptr;
    FILE* log = nullptr;
    std::size_t next = 0;
    int waited = 0;
    int title_draws = 0;
    int draws_at_press = 0;
    int title_polls = 0; // title frames since the title screen was drawn
    bool in_game = false;
    int game_polls = 0;
    int games = 0;          // games begun, a playback loop's included
    uint32 last_ticks = UINT32_MAX; // to see a game of a playback loop begin after the last
    long polls = 0;
    std::size_t answers = 0;
    sapper_draw_api* real_draw = nullptr;
    sapper_draw_api draw{};
    void (*vga_title)() = nullptr; // the real table's title before the settings were read
};
player pl;

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(pl.log, fmt, ap);
    va_end(ap);
    std::fputc('\n', pl.log);
    std::fflush(pl.log);
}

const char* key_name(int sc)
{
    switch (sc) {
    case SC_RETURN:
        return "RETURN";
    case SC_N:
        return "N";
    case SC_K:
        return "K";
    case SC_F8:
        return "F8";
    case SC_F10:
        return "F10";
    default:
        return "?";
    }
}

void push_key(int sc)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
    e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(sc);
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

int saved_recordings()
{
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator("."))
        if (f.path().extension() == ".srf")
            ++n;
    return n;
}

// One title frame of the script: at most one press per frame, and none in the first frames of
// a title screen (a press there counts as made while it was drawn, which starts nothing).
void title_poll()
{
    ++pl.title_polls;
    while (pl.next < pl.sc->steps.size()) {
        const step& s = pl.sc->steps[pl.next];
        switch (s.kind) {
        case step_kind::press: {
            if (pl.title_polls < 3)
                return;
            std::string names;
            for (int k : s.keys) {
                push_key(k);
                names += std::string(names.empty() ? "" : " ") + key_name(k);
            }
            note("press %s", names.c_str());
            pl.draws_at_press = pl.title_draws;
            ++pl.next;
            return;
        }
        case step_kind::next_title:
            if (pl.title_draws == pl.draws_at_press)
                return;
            break;
        case step_kind::polls:
            if (pl.waited++ < s.polls)
                return;
            pl.waited = 0;
            break;
        case step_kind::log_mode:
            note("mode %d", getnmode());
            break;
        case step_kind::log_files:
            note("recordings %d", saved_recordings());
            break;
        case step_kind::log_clock:
            note("clock running=%d ticks=%u", gamerunning() ? 1 : 0, dgstate.ticks);
            break;
        case step_kind::log_cast:
            note("cast lurker=%d gnawer=%d shot=%d sapper=%d", sprenf[8] ? 1 : 0, sprenf[9] ? 1 : 0,
                 sprenf[14] ? 1 : 0, sprenf[16] ? 1 : 0);
            break;
        }
        ++pl.next;
    }
    note("script done");
    push_key(SC_F10);
}

// Moves around and fires; the second key set mirrors the first.
uint8 play(int keyset, uint32 tick)
{
    static constexpr uint8 dirs[4] = {CTRL_LEFT, CTRL_DOWN, CTRL_RIGHT, CTRL_UP};
    uint8 b = dirs[(tick / 12 + static_cast<uint32>(keyset) * 2) % 4];
    if (tick % 5 == 0)
        b |= CTRL_FIRE;
    return b;
}

// Asked at every keyboard poll, in games and on the title screen.
uint8 feed(void*, int keyset, uint32 tick)
{
    if (keyset == 1)
        return pl.in_game ? play(1, tick) : 0;
    if (++pl.polls > POLL_BUDGET) {
        if (pl.polls == POLL_BUDGET + 1)
            note("budget");
        return CTRL_QUIT;
    }
    bool running = gamerunning();
    if (running && !pl.in_game) {
        pl.in_game = true;
        pl.game_polls = 0;
        note("game row=%d gauntlet=%d nplayers=%d sappers=%d", getnmode(), dgstate.gauntlet ? 1 : 0,
             dgstate.nplayers, dgstate.sappers);
        if (pl.sc->log_settings)
            note("settings startlev=%d gtime=%d ftime=%u unlimlives=%d cga=%d async=%d", dgstate.startlev,
                 static_cast<int>(dgstate.gtime), dgstate.ftime, dgstate.unlimlives ? 1 : 0,
                 pl.real_draw->gtitle != pl.vga_title ? 1 : 0, use_async_screen_updates ? 1 : 0);
    } else if (!running && pl.in_game)
        pl.in_game = false;
    if (pl.in_game && (pl.last_ticks == UINT32_MAX || dgstate.ticks < pl.last_ticks)) {
        ++pl.games;
        if (pl.sc->quit_in_game != 0)
            note("game %d begins", pl.games);
    }
    pl.last_ticks = pl.in_game ? dgstate.ticks : UINT32_MAX;
    if (pl.in_game && pl.sc->quit_in_game != 0) {
        if (pl.games == pl.sc->quit_in_game) {
            if (pl.game_polls >= 0)
                note("quit");
            pl.game_polls = -1;
            return CTRL_QUIT;
        }
        return 0;
    }
    if (pl.in_game) {
        if (pl.game_polls >= 0 && dgstate.ticks < GAME_TICKS && ++pl.game_polls < GAME_POLLS)
            return play(0, tick);
        if (pl.game_polls >= 0) {
            note("quit");
            note("ticks %u", dgstate.ticks);
            pl.game_polls = -1; // the exit key stays down until the game has ended
        }
        return CTRL_QUIT;
    }
    title_poll();
    return 0;
}

void title_drawn()
{
    pl.real_draw->gtitle();
    ++pl.title_draws;
    pl.title_polls = 0;
    note("title %d", pl.title_draws);
    if (pl.sc->start_key_while_title_draws && pl.title_draws == 1) {
        push_key(SC_RETURN);
        note("start key while drawing, buffered %d", klen);
    }
}

// Waiting for a key (the redefinition screen): the next answer, once the last one was taken.
void key_wait(uint32)
{
    if (pl.answers < pl.sc->redefinition.size() && klen == 0) {
        note("answer %d", pl.sc->redefinition[pl.answers]);
        push_key(pl.sc->redefinition[pl.answers++]);
    } else
        sdl_timer_delay(1);
}

bool keyboard_typist_kbhit()
{
    return true;
}
int16 keyboard_typist_getkey(bool)
{
    return 'a';
}

[[noreturn]] void run_child(const scenario& sc)
{
    pl.sc = &sc;
    pl.log = std::fopen("flow.log", "w");
    if (pl.log == nullptr || std::freopen("stderr.log", "w", stderr) == nullptr)
        _exit(120);
    pl.real_draw = ddap;
    pl.vga_title = ddap->gtitle;
    pl.draw = *ddap;
    pl.draw.gtitle = title_drawn;
    ddap = &pl.draw;
    input_set_test_feed(feed, nullptr);
    frameclock_set_source({sdl_timer_ticks_ms, key_wait});
    scores_set_key_source({keyboard_typist_kbhit, keyboard_typist_getkey, nullptr});
    if (!sc.ini.empty())
        testutil::write_file("SAPPER.INI", sc.ini);
    std::vector<std::string> args = sc.args;
    args.insert(args.begin(), "sapper");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = sapper_main(static_cast<int>(args.size()), argv.data());
    note("exit %d", rc);
    std::fclose(pl.log);
    _exit(rc);
}

// --- The test side ------------------------------------------------------------------------

struct outcome {
    bool timed_out = false;
    bool exited = false;
    int status = -1;
    std::vector<std::string> log;
    std::vector<std::string> ticks; // the "ticks" lines, kept apart: their numbers vary
    std::string err;
};

outcome run(const scenario& sc, std::chrono::seconds limit = std::chrono::seconds(120))
{
    outcome o;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return o;
    if (pid == 0)
        run_child(sc);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int ws = 0;
    while (waitpid(pid, &ws, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            o.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    o.exited = !o.timed_out && WIFEXITED(ws);
    o.status = o.exited ? WEXITSTATUS(ws) : -1;
    std::string text = testutil::read_file("flow.log");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        (line.rfind("ticks ", 0) == 0 ? o.ticks : o.log).push_back(line);
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    o.err = testutil::read_file("stderr.log");
    return o;
}

std::string show(const outcome& o)
{
    std::string s = "log:\n";
    for (const auto& l : o.log)
        s += "  " + l + "\n";
    s += "stderr (tail):\n" + o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
    return s;
}

void expect_clean_exit(const outcome& o)
{
    EXPECT_FALSE(o.timed_out) << show(o);
    EXPECT_TRUE(o.exited) << show(o);
    EXPECT_EQ(o.status, 0) << show(o);
}

// Every game was played until the exit key.
void expect_games_played(const outcome& o, std::size_t games)
{
    ASSERT_EQ(o.ticks.size(), games) << show(o);
    for (const auto& t : o.ticks)
        EXPECT_EQ(std::stoul(t.substr(6)), GAME_TICKS) << t;
}

step press(std::vector<int> keys)
{
    return {step_kind::press, std::move(keys)};
}
const step next_title{step_kind::next_title};
const step log_mode{step_kind::log_mode};
const step log_files{step_kind::log_files};
const step log_cast{step_kind::log_cast};
const step log_clock{step_kind::log_clock};
step frames(int n)
{
    return {step_kind::polls, {}, n};
}

TEST(TitleFlow, StartKeyPressedWhileTheTitleDrawsDoesNotStartAGame)
{
    testutil::TempDir dir;
    scenario sc;
    sc.start_key_while_title_draws = true;
    // About 100 frames later both monsters are on the stage and the sapper is still to come.
    sc.steps = {frames(100), log_cast, log_mode, press({SC_RETURN}), next_title, press({SC_F10})};
    outcome o = run(sc);
    expect_clean_exit(o);
    // The press reached the keyboard buffer, and yet the game began only at the second one.
    std::vector<std::string> want = {"title 1",
                                     "start key while drawing, buffered 1",
                                     "cast lurker=1 gnawer=1 shot=0 sapper=0",
                                     "mode 0",
                                     "press RETURN",
                                     "game row=0 gauntlet=0 nplayers=1 sappers=1",
                                     "quit",
                                     "title 2",
                                     "press F10",
                                     "exit 0"};
    EXPECT_EQ(o.log, want) << show(o);
    expect_games_played(o, 1);
}

// After the wait exactly one thing happens, in this order of precedence: a key redefinition,
// a save of the last game's recording, the exit, or a game. The start key pressed with the
// others does not add a game.
TEST(TitleFlow, ExactlyOneOfRedefinitionSaveExitOrGameFollowsTheWait)
{
    testutil::TempDir dir;
    scenario sc;
    sc.redefinition = {SC_RIGHT, SC_UP, SC_LEFT, SC_DOWN, SC_LCTRL};
    sc.steps = {
        press({SC_F8, SC_RETURN}), next_title, log_files, // nothing to save yet
        press({SC_K, SC_RETURN}),  next_title,            // the redefinition
        press({SC_RETURN}),        next_title, log_files, // a game
        press({SC_F8, SC_RETURN}), next_title, log_files, // its recording saved
        press({SC_F10, SC_RETURN}),                       // the end
    };
    outcome o = run(sc);
    expect_clean_exit(o);
    std::vector<std::string> want = {"title 1",
                                     "press F8 RETURN",
                                     "title 2",
                                     "recordings 0",
                                     "press K RETURN",
                                     "answer 79",
                                     "answer 82",
                                     "answer 80",
                                     "answer 81",
                                     "answer 224",
                                     "title 3",
                                     "press RETURN",
                                     "game row=0 gauntlet=0 nplayers=1 sappers=1",
                                     "quit",
                                     "title 4",
                                     "recordings 0",
                                     "press F8 RETURN",
                                     "title 5",
                                     "recordings 1",
                                     "press F10 RETURN",
                                     "exit 0"};
    EXPECT_EQ(o.log, want) << show(o);
    expect_games_played(o, 1);
    // The redefinition was completed and kept.
    EXPECT_NE(testutil::read_file("SAPPER.INI").find("Fire=224/"), std::string::npos)
        << testutil::read_file("SAPPER.INI");
}

TEST(TitleFlow, ModeChangeKeyCyclesTheLocalModes)
{
    testutil::TempDir dir;
    scenario sc;
    sc.steps = {log_mode};
    for (int i = 0; i < 6; ++i) {
        sc.steps.push_back(press({SC_N}));
        sc.steps.push_back(log_mode);
    }
    sc.steps.push_back(press({SC_F10}));
    outcome o = run(sc);
    expect_clean_exit(o);
    std::vector<std::string> want = {"title 1", "mode 0"};
    for (int row : {1, 2, 4, 5, 0, 1}) {
        want.push_back("press N");
        want.push_back("mode " + std::to_string(row));
    }
    want.push_back("press F10");
    want.push_back("exit 0");
    // The mode changes in place: the title screen is not drawn again, and no game starts.
    EXPECT_EQ(o.log, want) << show(o);
}

// Each local mode picked with the mode-change key, played for a while and left with the exit
// key back to the title screen; then the exit key there ends the program with status 0.
TEST(TitleFlow, EveryLocalModeIsPlayedAndLeftBackToTheTitle)
{
    testutil::TempDir dir;
    scenario sc;
    sc.steps = {log_mode, press({SC_RETURN}), next_title};
    for (int i = 0; i < 4; ++i)
        for (const step& s : {press({SC_N}), log_mode, press({SC_RETURN}), next_title})
            sc.steps.push_back(s);
    sc.steps.push_back(press({SC_F10}));
    outcome o = run(sc);
    expect_clean_exit(o);

    struct mode {
        int row;
        const char* game;
    } modes[] = {
        {0, "game row=0 gauntlet=0 nplayers=1 sappers=1"}, // one player
        {1, "game row=1 gauntlet=0 nplayers=2 sappers=1"}, // two players taking turns
        {2, "game row=2 gauntlet=0 nplayers=1 sappers=2"}, // two players at once
        {4, "game row=4 gauntlet=1 nplayers=1 sappers=1"}, // gauntlet
        {5, "game row=5 gauntlet=1 nplayers=1 sappers=2"}, // two-player gauntlet
    };
    std::vector<std::string> want = {"title 1"};
    int title = 1;
    for (const mode& m : modes) {
        if (m.row != 0)
            want.push_back("press N");
        want.push_back("mode " + std::to_string(m.row));
        want.push_back("press RETURN");
        want.push_back(m.game);
        want.push_back("quit");
        want.push_back("title " + std::to_string(++title));
    }
    want.push_back("press F10");
    want.push_back("exit 0");
    EXPECT_EQ(o.log, want) << show(o);
    expect_games_played(o, 5);
}

// The settings file's game keys through the program's start-up, each as the game that is then
// started sees it: values out of range are brought into it.
TEST(TitleFlow, SettingsFileKeysAsTheGameSeesThem)
{
    struct {
        const char* keys; // lines of section [Game] (and [Graphics])
        const char* game;
        const char* settings;
    } const cases[] = {
        {"Speed=0", "game row=0 gauntlet=0 nplayers=1 sappers=1",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=-7\r\nPlayers=2", "game row=1 gauntlet=0 nplayers=2 sappers=1",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nPlayers=2s", "game row=2 gauntlet=0 nplayers=1 sappers=2",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nPlayers=3", "game row=0 gauntlet=0 nplayers=1 sappers=1",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nStartLevel=7", "game row=0 gauntlet=0 nplayers=1 sappers=1",
         "settings startlev=7 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nStartLevel=0", "game row=0 gauntlet=0 nplayers=1 sappers=1",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nStartLevel=50000", "game row=0 gauntlet=0 nplayers=1 sappers=1",
         "settings startlev=1000 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nGauntletMode=1\r\nGauntletTime=300", "game row=4 gauntlet=1 nplayers=1 sappers=1",
         "settings startlev=1 gtime=300 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nGauntletMode=True\r\nGauntletTime=0", "game row=4 gauntlet=1 nplayers=1 sappers=1",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nGauntletMode=1\r\nGauntletTime=99999", "game row=4 gauntlet=1 nplayers=1 sappers=1",
         "settings startlev=1 gtime=3599 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nGauntletMode=1\r\nPlayers=2s\r\nGauntletTime=-5", "game row=5 gauntlet=1 nplayers=1 sappers=2",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=0 async=1"},
        {"Speed=0\r\nUnlimitedLives=True", "game row=0 gauntlet=0 nplayers=1 sappers=1",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=1 cga=0 async=1"},
        {"Speed=0\r\n\r\n[Graphics]\r\nCGA=1", "game row=0 gauntlet=0 nplayers=1 sappers=1",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=1 async=1"},
        {"Speed=0\r\n\r\n[Graphics]\r\nAsync=0", "game row=0 gauntlet=0 nplayers=1 sappers=1",
         "settings startlev=1 gtime=120 ftime=1 unlimlives=0 cga=0 async=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        testutil::TempDir dir;
        scenario sc;
        sc.args = {"/Q"};
        sc.ini = std::string("[Game]\r\n") + c.keys + "\r\n";
        sc.log_settings = true;
        sc.steps = {press({SC_RETURN}), frames(5)};
        outcome o = run(sc);
        expect_clean_exit(o);
        auto at = std::find(o.log.begin(), o.log.end(), "press RETURN");
        ASSERT_LE(at + 3, o.log.end()) << show(o);
        EXPECT_EQ(at[1], c.game) << show(o);
        EXPECT_EQ(at[2], c.settings) << show(o);
        expect_games_played(o, 1);
    }
}

// A playback followed by /O plays again and again until the exit key is pressed during one;
// then the rest of the command line is applied once and the title screen follows.
TEST(TitleFlow, APlaybackLoopsWithOUntilTheExitKey)
{
    testutil::TempDir dir;
    std::string srf = "SRF\nTL MPL 20190212\n1\n20000\n";
    for (int i = 0; i < 80; ++i)
        srf += "CCCCCCCCCCCCCCC\n";
    srf += "00000001\nr10\nEOL\n"; // ten ticks, then the recording has run out
    testutil::write_file("tiny.srf", srf);
    scenario sc;
    sc.args = {"/Q", "/S:0", "/P:tiny.srf", "/O", "/G:30"};
    sc.quit_in_game = 3;
    sc.steps = {log_clock, log_mode};
    outcome o = run(sc);
    expect_clean_exit(o);
    std::vector<std::string> want = {"game row=0 gauntlet=0 nplayers=1 sappers=1",
                                     "game 1 begins",
                                     "game 2 begins",
                                     "game 3 begins",
                                     "quit",
                                     "title 1",
                                     "clock running=0 ticks=0", // as after a fresh start
                                     "mode 4", // the /G after the loop, applied once
                                     "script done",
                                     "exit 0"};
    EXPECT_EQ(o.log, want) << show(o);
}

} // namespace
