// A private X server (Xvfb) for tests that look at the real window, optionally with a window
// manager (twm). It picks a free display itself, points DISPLAY at it, and is stopped by its
// process id, with a bounded wait, when the object goes away. No X11 header here: its macros
// (None, Bool) clash with GoogleTest's names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

struct SDL_Window;

namespace testutil {

class xvfb_server {
public:
    xvfb_server() = default;
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;
    ~xvfb_server() { stop(); }

    // Starts Xvfb with one screen of w x h (and twm when asked); false with a reason in error().
    bool start(int w, int h, bool with_wm);
    void stop();
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why);
    bool start_wm();

    pid_t server_ = 0;
    pid_t wm_ = 0;
    std::string display_;
    std::string error_;
};

// A window's contents as the screen shows them, one 0xRRGGBB value per pixel, OFF_SCREEN where
// the window lies outside the screen.
struct x11_shot {
    static constexpr std::uint32_t OFF_SCREEN = 0xFF000000u;
    int w = 0;
    int h = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t at(int x, int y) const
    {
        return px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    }
    bool operator==(const x11_shot&) const = default;
};

// A connection of the test's own to the server, for reading windows back.
class x11_reader {
public:
    explicit x11_reader(const std::string& display);
    ~x11_reader();
    x11_reader(const x11_reader&) = delete;
    x11_reader& operator=(const x11_reader&) = delete;
    bool ok() const { return dpy_ != nullptr; }
    // False while the window is not (yet) on the screen. Nothing may cover the window.
    bool grab(SDL_Window* w, x11_shot& out);
    // Waits until the server has handled everything sent so far.
    void sync();

private:
    void* dpy_ = nullptr;
};

} // namespace testutil
