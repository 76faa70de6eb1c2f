// The NetSim call as the player meets it on the title screen: the whole program runs headless in
// a child process in a private directory, in registrar mode, and calls a peer that never
// registers. The scripted player presses start, reads the words on the screen (the display's
// overlay, what the window shows over the title) while the title animation goes on, withdraws
// the call with the exit key, is told so, and finds the program still running on the title
// screen until the exit key there ends it. Built twice: headless (SDL's dummy video), and with
// NETSIM_TITLE_XVFB as a window on a private X server, where the words must reach the window.
#include "app/main.h"
#include "game/frameclock.h"
#include "game/title_anim.h"
#include "netsim/netsim.h"
#include "netsim/netsim_platform.h"
#include "platform/input.h"
#include "platform/sdl_kbd.h"
#include "platform/sdl_vid.h"

#include "test_util.h"
#ifdef NETSIM_TITLE_XVFB
#include "platform/xvfb.h"
#endif

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

FILE* flog = nullptr;

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(flog, fmt, ap);
    va_end(ap);
    std::fputc('\n', flog);
    std::fflush(flog);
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

// The player, asked at every keyboard poll.
enum class phase { title, calling, cancelled, after, done };
struct script {
    bool quit_in_call = false; // the program is asked to end (a closed window, SIGTERM) mid-call
    bool wait_it_out = false;  // the player waits until the call gives up
    phase at = phase::title;
    long polls = 0;
    long since = 0;
    std::string row;
    std::chrono::steady_clock::time_point began;
} pl;

#ifdef NETSIM_TITLE_XVFB
// How much of the region where "CALLING BOB" stands (the top line, frame columns 164 to 451)
// the window shows as the frame with the overlay laid over it, and as the frame alone: percent
// of pixels alike, or -1 when the window cannot be read.
void window_shows(int* with_overlay, int* frame_alone)
{
    static testutil::x11_reader reader(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
    *with_overlay = *frame_alone = -1;
    testutil::x11_shot shot;
    SDL_Window* w = SDL_GetWindowFromID(video_window_id());
    if (!reader.ok() || w == nullptr)
        return;
    reader.sync();
    if (!reader.grab(w, shot) || shot.w < VGA_FRAME_W || shot.h < VGA_FRAME_H)
        return;
    std::vector<uint8> composed(static_cast<std::size_t>(VGA_FRAME_W * VGA_FRAME_H));
    video_compose_frame(composed.data());
    std::array<uint8, 48> pal = vga_frame_palette();
    auto rgb = [&pal](uint8 i) {
        return (std::uint32_t{pal[3 * i]} << 16) | (std::uint32_t{pal[3 * i + 1]} << 8) | pal[3 * i + 2];
    };
    int sx = shot.w / VGA_FRAME_W, ox = (shot.w - sx * VGA_FRAME_W) / 2;
    int sy = shot.h / VGA_FRAME_H, oy = (shot.h - sy * VGA_FRAME_H) / 2;
    int n = 0, a = 0, b = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 164; x < 452; ++x) {
            std::uint32_t got = shot.at(ox + x * sx, oy + y * sy) & 0xFFFFFF;
            std::size_t i = static_cast<std::size_t>(y * VGA_FRAME_W + x);
            a += got == rgb(composed[i]) ? 1 : 0;
            b += got == rgb(vga_frame()[i]) ? 1 : 0;
            ++n;
        }
    *with_overlay = 100 * a / n;
    *frame_alone = 100 * b / n;
}
#endif

uint8 feed(void*, int keyset, uint32)
{
    if (keyset != 0)
        return 0;
    ++pl.polls;
    ++pl.since;
    if (pl.polls == 1)
        pl.began = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - pl.began > std::chrono::seconds(30))
        return CTRL_QUIT; // gives up: the test sees no "done"
    std::string top = video_overlay_text(OVERLAY_MESSAGE1);
    switch (pl.at) {
    case phase::title:
        if (pl.since == 50) {
            pl.row = video_overlay_text(OVERLAY_ROW);
            note("row %s", pl.row.c_str());
            push_key(SC_RETURN);
            pl.at = phase::calling;
            pl.since = 0;
        }
        break;
    case phase::calling:
        if (pl.wait_it_out) {
            if (top.rfind("CALLING BOB ", 0) != 0 && !top.empty()) {
                note("told %s", top.c_str());
                push_key(SC_F10);
                pl.at = phase::done;
            }
            break;
        }
        // Some time on "CALLING ...", with the count going up, before the player gives up.
        if (top.rfind("CALLING BOB ", 0) == 0 && pl.since > 200 && top != "CALLING BOB 0") {
            note("calling %s", top.c_str());
            note("second %s", video_overlay_text(OVERLAY_MESSAGE2).c_str());
            note("call %d", static_cast<int>(netsim_call_poll()));
#ifdef NETSIM_TITLE_XVFB
            // The words are on the screen, laid over the title; the frame itself has none of them.
            int with_overlay = 0, frame_alone = 0;
            window_shows(&with_overlay, &frame_alone);
            note("window with the overlay %d", with_overlay);
            note("window as the frame alone %d", frame_alone);
#endif
            if (pl.quit_in_call) {
                kbd_note_quit();
                pl.at = phase::done;
                break;
            }
            push_key(SC_F10);
            pl.at = phase::cancelled;
            pl.since = 0;
        }
        break;
    case phase::cancelled:
        if (top == "CALL CANCELLED") {
            note("told %s", top.c_str());
            pl.at = phase::after;
            pl.since = 0;
        }
        break;
    case phase::after:
        if (pl.since == 100) {
            note("running %d", netsim_running() ? 1 : 0);
            note("call %d", static_cast<int>(netsim_call_poll()));
            push_key(SC_F10);
            pl.at = phase::done;
        }
        break;
    case phase::done:
        break;
    }
    return 0;
}

uint16 free_udp_port()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    uint16 port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

// NetSim's clock for a player who waits a call out: twenty times as fast as the system's, so that
// the call's quarter of a minute passes in about a second.
uint64 fast_clock_ns(void*)
{
    static const auto t0 = std::chrono::steady_clock::now();
    auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    return 1000000000ull + 20ull * static_cast<uint64>(d.count());
}
const netsim_clock_source fast_clock{fast_clock_ns, nullptr};

enum class player { cancels, quits, waits };

[[noreturn]] void run_child(uint16 port, const std::string& display, player who)
{
    pl.quit_in_call = who == player::quits;
    pl.wait_it_out = who == player::waits;
    if (pl.wait_it_out)
        netsim_clock_set(&fast_clock);
    if (!display.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    flog = std::fopen("flow.log", "w");
    if (flog == nullptr || std::freopen("stderr.log", "w", stderr) == nullptr)
        _exit(120);
    input_set_test_feed(feed, nullptr);
    std::string n = "/N:alice~bob@127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = {"sapper", "/Q", "/S:0", n};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = sapper_main(static_cast<int>(args.size()), argv.data());
    note("exit %d", rc);
    std::fclose(flog);
    _exit(rc);
}

// Runs the program in a child as the script plays it: its exit status, or -1 when it did not
// end by itself within a minute; what the script noted and what the program wrote.
int run_program(const std::string& display, player who, std::string* log, std::string* err)
{
    uint16 port = free_udp_port();
    if (port == 0)
        return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        run_child(port, display, who);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int ws = 0;
    bool timed_out = false;
    while (waitpid(pid, &ws, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *log = testutil::read_file("flow.log");
    *err = testutil::read_file("stderr.log");
    return timed_out || !WIFEXITED(ws) ? -1 : WEXITSTATUS(ws);
}

TEST(NetsimTitleCall, TheExitKeyWithdrawsACallAndTheTitleGoesOn)
{
    testutil::TempDir dir;
    std::string display;
#ifdef NETSIM_TITLE_XVFB
    testutil::xvfb_server server;
    if (!server.start(1024, 768, false))
        GTEST_SKIP() << server.error();
    display = server.display();
#endif
    std::string log, err;
    int status = run_program(display, player::cancels, &log, &err);
    std::string shown = log + "\nstderr:\n" + err;
    ASSERT_EQ(status, 0) << shown;
    // The row said in words that bob has not registered here; the call showed whom it called and
    // for how long, and how to give up; the exit key withdrew it (the call is over: none) and
    // said so; the program stayed on the title screen with NetSim running, and the exit key
    // there ended it.
    const char* expected[] = {
        "row BOB NOT REGISTERED YET",
        "calling CALLING BOB ",
        "second F10 CANCELS",
        "call 1",
        "told CALL CANCELLED",
        "running 1",
        "call 0",
        "exit 0",
    };
    std::size_t at = 0;
    for (const char* e : expected) {
        std::size_t p = log.find(e, at);
        ASSERT_NE(p, std::string::npos) << "missing \"" << e << "\" after " << at << "\n" << shown;
        at = p;
    }
    EXPECT_NE(err.find("NetSim: CALL CANCELLED"), std::string::npos) << err;
#ifdef NETSIM_TITLE_XVFB
    EXPECT_NE(log.find("window with the overlay 100"), std::string::npos) << shown;
    std::size_t p = log.find("window as the frame alone ");
    ASSERT_NE(p, std::string::npos) << shown;
    EXPECT_LT(std::stoi(log.substr(p + 26)), 90) << shown;
#endif
}

#ifndef NETSIM_TITLE_XVFB
std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Asked to end while it calls (a closed window, a stop signal), the program withdraws the call and
// ends, and places no new call on the way out.
TEST(NetsimTitleCall, AProgramAskedToEndMidCallEndsWithoutCallingAgain)
{
    testutil::TempDir dir;
    std::string log, err;
    int status = run_program("", player::quits, &log, &err);
    std::string shown = log + "\nstderr:\n" + err;
    ASSERT_EQ(status, 0) << shown;
    EXPECT_NE(log.find("exit 0"), std::string::npos) << shown;
    EXPECT_EQ(count_of(err, "call deferred until"), 1u) << shown;
    EXPECT_NE(err.find("hangup (abort requested)"), std::string::npos) << shown;
}

// A call to a peer that never registered here is never placed: when the player waits it out, the
// words say the peer is not there, not that it did not answer.
TEST(NetsimTitleCall, ACallToAPeerNeverRegisteredEndsAsOffline)
{
    testutil::TempDir dir;
    std::string log, err;
    int status = run_program("", player::waits, &log, &err);
    std::string shown = log + "\nstderr:\n" + err;
    ASSERT_EQ(status, 0) << shown;
    EXPECT_NE(log.find("told BOB IS OFFLINE"), std::string::npos) << shown;
}
#endif

} // namespace
