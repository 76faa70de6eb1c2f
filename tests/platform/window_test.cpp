// The window on a real X server (a private Xvfb, bare or with twm): the opening size, whole
// multiples centred on black when the window is resized, smooth scaling, the fixed window,
// full screen on and off, and how often unpaced frames are shown. Every picture is read back
// from the X server, so what is checked is what a player would see.
#include "platform/draw_api.h"
#include "platform/input.h"
#include "platform/palettes.h"
#include "platform/sdl_kbd.h"
#include "platform/sdl_vid.h"

#include "platform/xvfb.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// W and H are the frame's size in pixels; the fixed-window test expects a W x H window, names it
// 640x400, and probes frame pixel 639,399 at its corner.
constexpr int W = VGA_FRAME_W;
constexpr int H = VGA_FRAME_H;
// The Xvfb screen every fixture starts. The full-screen checks expect exactly this size. The
// opening-size test expects 2x, 1280x800, because 3 x 400 = 1200 is more than 1080.
constexpr int SCREEN_W = 1920;
constexpr int SCREEN_H = 1080;

using shot = testutil::x11_shot;

// Packs a palette entry as 0xRRGGBB, the form x11_reader::grab returns after masking off the top
// byte, so expected and grabbed pixels compare directly.
uint32 rgb(int index)
{
    const vga_rgb& c = vga16_pal1[static_cast<std::size_t>(index)];
    return (uint32{c.r} << 16) | (uint32{c.g} << 8) | c.b;
}

// Every pixel differs from its neighbours, and none is black (index 0).
void draw_pattern()
{
    // Values run from 1 to 15. A step right adds 3 and a step down adds 5, modulo 15, and neither
    // is 0 modulo 15, so neighbours always differ: pixel 1,0 is index 4 and pixel 0,1 is index 6.
    uint8* f = vga_frame_for_test();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            f[y * W + x] = static_cast<uint8>(1 + (x * 3 + y * 5) % 15);
}

// Holds one X server, the test's own reading connection and the last shot. Calls to open and close
// are paired around each test, and close also puts the video settings back to their defaults.
class WindowFixture {
public:
    bool open(bool with_wm, bool async, std::string* why)
    {
        // The server starts first because start sets DISPLAY, which the reader and SDL then both
        // connect to.
        if (!server.start(SCREEN_W, SCREEN_H, with_wm)) {
            *why = server.error();
            return false;
        }
        setenv("SDL_VIDEODRIVER", "x11", 1);
        reader = std::make_unique<testutil::x11_reader>(server.display());
        if (!reader->ok()) {
            *why = "cannot open " + server.display();
            return false;
        }
        vga_select();
        // Assigned before ginit is called, so the update mode chosen by the test is set when the
        // window opens.
        use_async_screen_updates = async;
        ddap->ginit();
        ddap->gpal(0);
        initkeyb();
        kbd_reset_for_test();
        // Drawn after initialisation so every test begins with the same frame; tests needing
        // another frame overwrite it afterwards.
        draw_pattern();
        return true;
    }

    void close()
    {
        restorekeyb();
        if ((video_addflag() & 1) != 0)
            switchmode();
        graphicsoff();
        reader.reset();
        server.stop();
        // These are the settings the tests change; resetting them here keeps one test's settings
        // from reaching the next.
        video_scale_mode = video_scaling::whole;
        video_window_scale = 0;
        use_async_screen_updates = true;
    }

    SDL_Window* window() const { return SDL_GetWindowFromID(video_window_id()); }

    bool grab(shot& s) { return reader->grab(window(), s); }

    // Shows the frame and looks again until the check holds (the window system works at its
    // own pace), for at most five seconds; the last look is kept in `last`.
    bool settle(const std::function<bool(const shot&, std::string*)>& ok, std::string* why)
    {
        // Each pass takes at least 25 ms, so five seconds allow about two hundred looks. why is
        // set first so that a timeout before any successful grab still gives a reason.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        *why = "no picture";
        while (std::chrono::steady_clock::now() < until) {
            // Pumping events before flushing lets a pending resize or toggle reach the video code
            // ahead of the next frame.
            kbd_pump();
            ddap->gflush_sync();
            reader->sync();
            // A failed grab, such as a window not yet viewable, just retries. last keeps the final
            // grab even when the check fails, and callers copy it as a reference.
            if (grab(last) && ok(last, why))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    void alt_enter()
    {
        // Both events carry left Alt, so they arrive as Alt+Enter. The key-up reuses the key-down
        // with only its type and state changed.
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = SDL_SCANCODE_RETURN;
        e.key.keysym.sym = SDLK_RETURN;
        e.key.keysym.mod = KMOD_LALT;
        SDL_PushEvent(&e);
        e.type = e.key.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        // Pumping here handles both pushed events at once, so the toggle has already happened when
        // the caller's next settle begins.
        kbd_pump();
    }

    testutil::xvfb_server server;
    std::unique_ptr<testutil::x11_reader> reader;
    shot last;
};

// The frame drawn by the pattern, scaled into the rectangle video_fit gives, black around it.
bool shows_frame(const shot& s, video_scaling mode, std::string* why)
{
    // The expected area comes from the same video_fit the program uses, so this checks what each
    // pixel shows, not the rectangle's arithmetic.
    video_rect r = video_fit(s.w, s.h, mode);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            uint32 want = 0;
            if (inside) {
                // Each window pixel maps back to the nearest frame pixel. At 2x (r.w 1280), window
                // column r.x+3 gives 3*640/1280 = 1, which is frame column 1.
                int fx = (x - r.x) * W / r.w, fy = (y - r.y) * H / r.h;
                want = rgb(1 + (fx * 3 + fy * 5) % 15);
            }
            // Pixels off the screen are not checked, since grab could not see them.
            if (s.at(x, y) != want && s.at(x, y) != shot::OFF_SCREEN) {
                // 160 bytes hold the message for sizes up to four digits; snprintf truncates
                // anything longer.
                char buf[160];
                std::snprintf(buf, sizeof buf, "window %dx%d, picture %dx%d at %d,%d: pixel %d,%d is %06x, not %06x", s.w,
                              s.h, r.w, r.h, r.x, r.y, x, y, s.at(x, y), want);
                *why = buf;
                return false;
            }
        }
    return true;
}

bool sized(const shot& s, int w, int h, std::string* why)
{
    if (s.w == w && s.h == h)
        return true;
    *why = "window " + std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + std::to_string(w) + "x" +
           std::to_string(h) + " expected";
    return false;
}

// Every WindowTest runs once for each case: with or without twm, and with asynchronous or
// synchronous screen updates.
struct window_case {
    bool wm;
    bool async;
};

class WindowTest : public ::testing::TestWithParam<window_case> {
protected:
    void SetUp() override
    {
        std::string why;
        // A missing Xvfb or twm skips the test with the reason rather than failing it.
        if (!fx.open(GetParam().wm, GetParam().async, &why))
            GTEST_SKIP() << why;
    }
    void TearDown() override { fx.close(); }
    WindowFixture fx;
};

TEST_P(WindowTest, OpensAtTheLargestWholeMultipleThatFitsTheDesktop)
{
    std::string why;
    EXPECT_TRUE(fx.settle(
        [&](const shot& s, std::string* w) {
            return sized(s, 2 * W, 2 * H, w) && shows_frame(s, video_scaling::whole, w);
        },
        &why))
        << why;
    // Checked after the picture settles: the opening window must accept resizing.
    EXPECT_NE(SDL_GetWindowFlags(fx.window()) & SDL_WINDOW_RESIZABLE, 0u);
}

TEST_P(WindowTest, ResizedWindowShowsWholeMultiplesCentredOnBlack)
{
    // Some sizes fall between multiples and one is exactly 640x400. A 1300x820 window should hold
    // 2x, 1280x800, with 10 pixels of black on every side.
    struct {
        int w, h;
    } sizes[] = {{1000, 700}, {1300, 820}, {1900, 1000}, {640, 400}, {1280, 1000}};
    SDL_SetWindowPosition(fx.window(), 0, 0); // a window reaching off the screen cannot be read back
    for (const auto& sz : sizes) {
        // Each size settles before the next is set, so a failure names the size that did not come
        // out right.
        SDL_SetWindowSize(fx.window(), sz.w, sz.h);
        std::string why;
        EXPECT_TRUE(fx.settle(
            [&](const shot& s, std::string* w) {
                return sized(s, sz.w, sz.h, w) && shows_frame(s, video_scaling::whole, w);
            },
            &why))
            << why;
    }
}

TEST_P(WindowTest, FullScreenOnAndOffReturnsTheSamePicture)
{
    std::string why;
    // A 1000x700 window at 100,50 lies wholly on the 1920x1080 screen, so the reference shot holds
    // no OFF_SCREEN pixels.
    SDL_SetWindowPosition(fx.window(), 100, 50);
    SDL_SetWindowSize(fx.window(), 1000, 700);
    ASSERT_TRUE(fx.settle(
        [&](const shot& s, std::string* w) { return sized(s, 1000, 700, w) && shows_frame(s, video_scaling::whole, w); },
        &why))
        << why;
    // The reference is the exact windowed shot. After each return, the whole shot, its size and
    // every pixel, must equal it.
    shot before = fx.last;
    // Two rounds check that a second on-and-off toggle behaves like the first.
    for (int round = 0; round < 2; ++round) {
        fx.alt_enter();
        EXPECT_TRUE(fx.settle(
            [&](const shot& s, std::string* w) {
                return sized(s, SCREEN_W, SCREEN_H, w) && shows_frame(s, video_scaling::whole, w);
            },
            &why))
            << "full screen, round " << round << ": " << why;
        // Checked after the picture settles, so the flag and the screen are compared in the same
        // state.
        EXPECT_TRUE(video_window_fullscreen());
        fx.alt_enter();
        EXPECT_TRUE(fx.settle(
            [&](const shot& s, std::string* w) {
                if (!(s == before)) {
                    *w = "window " + std::to_string(s.w) + "x" + std::to_string(s.h) + " differs from before";
                    return false;
                }
                return true;
            },
            &why))
            << "back in a window, round " << round << ": " << why;
        EXPECT_FALSE(video_window_fullscreen());
    }
}

// The lambda names each case from its two flags, giving BareAsync, BareSync, TwmAsync and TwmSync.
INSTANTIATE_TEST_SUITE_P(Xvfb, WindowTest,
                         ::testing::Values(window_case{false, true}, window_case{false, false},
                                           window_case{true, true}, window_case{true, false}),
                         [](const auto& p) {
                             return std::string(p.param.wm ? "Twm" : "Bare") + (p.param.async ? "Async" : "Sync");
                         });

class WindowSettingsTest : public ::testing::Test {
protected:
    void TearDown() override { fx.close(); }
    // Always opened without a window manager; async defaults to on, as in the WindowTest cases.
    bool open(std::string* why, bool async = true) { return fx.open(false, async, why); }
    WindowFixture fx;
};

TEST_F(WindowSettingsTest, SmoothScalingFillsWithTheFramesShape)
{
    // Set before open, so ginit runs with smooth scaling already chosen.
    video_scale_mode = video_scaling::smooth;
    std::string why;
    if (!open(&why))
        GTEST_SKIP() << why;
    // Four quarters of one colour each: smooth scaling blends only where they meet.
    uint8* f = vga_frame_for_test();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            f[y * W + x] = static_cast<uint8>((y < H / 2 ? 9 : 12) + (x < W / 2 ? 0 : 2));
    SDL_SetWindowSize(fx.window(), 1000, 700);
    EXPECT_TRUE(fx.settle(
        [&](const shot& s, std::string* w) {
            if (!sized(s, 1000, 700, w))
                return false;
            video_rect r = video_fit(s.w, s.h, video_scaling::smooth);
            // For a 1000x700 window: 1000/640 = 1.5625, so the height is 400 * 1.5625 = 625 and
            // the top is (700-625)/2 = 37 after truncation.
            if (r.x != 0 || r.w != 1000 || r.h != 625 || r.y != 37) {
                *w = "picture " + std::to_string(r.w) + "x" + std::to_string(r.h);
                return false;
            }
            // Rows 10 and 690 fall in the black bands. The four middle probes sit in each
            // quarter's centre, far from the blended seams. The last two are the picture's corner
            // pixels, on rows 37 and 37+625-1 = 661.
            struct {
                int x, y;
                uint32 want;
            } probes[] = {{500, 10, 0},           {500, 690, 0},           {250, 190, rgb(9)},
                          {750, 190, rgb(11)},    {250, 500, rgb(12)},     {750, 500, rgb(14)},
                          {0, 37, rgb(9)},        {999, 661, rgb(14)}};
            for (const auto& p : probes)
                if (s.at(p.x, p.y) != p.want) {
                    *w = "pixel " + std::to_string(p.x) + "," + std::to_string(p.y) + " wrong";
                    return false;
                }
            return true;
        },
        &why))
        << why;
}

TEST_F(WindowSettingsTest, FixedWindowIsTheOld640x400Window)
{
    video_scale_mode = video_scaling::stretch;
    video_window_scale = 3; // no effect on a fixed window
    std::string why;
    if (!open(&why))
        GTEST_SKIP() << why;
    // Unlike the default window, the fixed window is not resizable.
    EXPECT_EQ(SDL_GetWindowFlags(fx.window()) & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_TRUE(fx.settle(
        [&](const shot& s, std::string* w) { return sized(s, W, H, w) && shows_frame(s, video_scaling::stretch, w); },
        &why))
        << why;
    shot before = fx.last;
    fx.alt_enter(); // full screen stretches the frame over the whole screen
    EXPECT_TRUE(fx.settle(
        [&](const shot& s, std::string* w) {
            if (!sized(s, SCREEN_W, SCREEN_H, w))
                return false;
            // Only the corners are checked. Frame pixel 0,0 is index 1, and 639,399 is 1 +
            // (1917+1995) % 15 = 13, so both ends of the stretched picture must reach the screen's
            // corners.
            if (s.at(0, 0) != rgb(1) || s.at(SCREEN_W - 1, SCREEN_H - 1) != rgb(1 + (639 * 3 + 399 * 5) % 15)) {
                *w = "the picture does not reach the corners";
                return false;
            }
            return true;
        },
        &why))
        << why;
    fx.alt_enter();
    // Leaving full screen must give back exactly the windowed shot taken before.
    EXPECT_TRUE(fx.settle([&](const shot& s, std::string*) { return s == before; }, &why)) << "back: " << why;
}

TEST_F(WindowSettingsTest, WindowScaleSettingOpensAtThatMultiple)
{
    // A setting of 1 asks for a W x H window instead of the 2x the desktop would allow.
    video_window_scale = 1;
    std::string why;
    if (!open(&why))
        GTEST_SKIP() << why;
    EXPECT_TRUE(fx.settle(
        [&](const shot& s, std::string* w) { return sized(s, W, H, w) && shows_frame(s, video_scaling::whole, w); },
        &why))
        << why;
}

// The time, in microseconds, that the unpaced clock hook returns; the test moves it forward by
// whole refresh periods.
uint64 fake_now_us = 0;
uint64 fake_clock()
{
    return fake_now_us;
}

TEST_F(WindowSettingsTest, UnpacedFramesAreShownAtMostOncePerRefresh)
{
    std::string why;
    if (!open(&why, false)) // presented at once, so that every frame shown is counted
        GTEST_SKIP() << why;
    // Starts at one second rather than zero and stays fixed during the first hundred ticks.
    fake_now_us = 1000000;
    video_test_unpaced_clock(fake_clock);
    video_test_record_presents(true);
    uint32 period = video_refresh_period_us();
    ASSERT_GT(period, 0u);
    for (int i = 0; i < 100; ++i) // a hundred ticks within one refresh: one frame shown
        doscreenupdate_unpaced();
    ddap->gflush_sync(); // and one paced frame
    // The baseline count: one frame from the hundred unpaced ticks and one from gflush_sync.
    uint32 shown = video_test_last_present().count;
    EXPECT_EQ(shown, 2u);
    // Each step moves the clock by exactly one period and lets one more unpaced frame through: ten
    // frames, plus one from the flush below, eleven in all.
    for (int i = 0; i < 10; ++i) { // ten refreshes, a hundred ticks each
        fake_now_us += period;
        for (int k = 0; k < 100; ++k)
            doscreenupdate_unpaced();
    }
    ddap->gflush_sync();
    EXPECT_EQ(video_test_last_present().count, shown + 11u);
    // Recording and the clock hook are turned off so that later tests run on the real clock.
    video_test_record_presents(false);
    video_test_unpaced_clock(nullptr);
}

} // namespace

namespace {
// SDL's own connections (the session bus) last until SDL_Quit.
class sdl_quit_at_end : public ::testing::Environment {
public:
    void TearDown() override { SDL_Quit(); }
};
// Registered during static initialisation; GoogleTest owns the environment and calls SDL_Quit
// after all tests.
const auto* const quit_env = ::testing::AddGlobalTestEnvironment(new sdl_quit_at_end);
} // namespace
