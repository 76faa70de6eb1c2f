// The private X server of the window tests and the reading back of windows (xvfb.h).
#include "platform/xvfb.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

namespace {

// Counted by the handler while grab has it installed, and reset at each grab.
int x_errors = 0;

// Replaces Xlib's default handler, which ends the process, so a window that vanishes during a read
// fails only that grab.
int count_x_error(Display*, XErrorEvent*)
{
    ++x_errors;
    return 0;
}

// SIGTERM, then SIGKILL when it has not gone within two seconds.
void end(pid_t& pid)
{
    // A pid of 0 means no process, so stop may run more than once; fail and the destructor both
    // call it.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 200 checks 10 ms apart make up the two seconds; WNOHANG keeps each check from blocking.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // The blocking wait reaps the killed process so that no zombie is left.
    waitpid(pid, nullptr, 0);
    pid = 0;
}

void quiet_child()
{
    // Runs in the child before exec: stdout and stderr go to /dev/null, keeping server and twm
    // output out of the test log. If /dev/null cannot be opened, the output stays as it was.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
    }
}

} // namespace

bool xvfb_server::start(int w, int h, bool with_wm)
{
    int fds[2];
    if (pipe(fds) != 0)
        return fail("pipe");
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
    std::string fd = std::to_string(fds[1]);
    // -displayfd makes Xvfb choose a free display and write its number to the pipe's write end,
    // which the child keeps open across exec.
    server_ = fork();
    if (server_ == 0) {
        close(fds[0]);
        quiet_child();
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // _exit skips the test process's exit handlers in a child whose exec failed; 127 is the
        // usual exec-failure status.
        _exit(127);
    }
    // The parent closes its write end, so the read sees end of file if Xvfb exits without writing.
    close(fds[1]);
    if (server_ < 0) {
        server_ = 0;
        close(fds[0]);
        return fail("fork");
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    // Reads one byte at a time up to the newline; for "5\n", display_ becomes ":5". A poll timeout
    // loops until fifteen seconds have passed, and end of file or a read error stops reading.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(fds[0], &c, 1) <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    // An empty number, from a timeout or an early exit, is the only failure detected here.
    if (number.empty())
        return fail("Xvfb did not start (is it installed?)");
    display_ = ":" + number;
    // Set in the test process so that SDL, started later, uses this server.
    setenv("DISPLAY", display_.c_str(), 1);
    // twm starts only after the server accepts clients.
    return !with_wm || start_wm();
}

void xvfb_server::stop()
{
    end(wm_);
    end(server_);
}

bool xvfb_server::fail(const std::string& why)
{
    error_ = why;
    // Both processes are stopped on any failure, so a half-started setup does not keep running.
    stop();
    return false;
}

// Waits until the window manager has taken the root window's redirection.
bool xvfb_server::start_wm()
{
    wm_ = fork();
    if (wm_ == 0) {
        quiet_child();
        execlp("twm", "twm", "-display", display_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (wm_ < 0) {
        wm_ = 0;
        return fail("fork");
    }
    // A connection of its own, closed once the check ends.
    Display* dpy = XOpenDisplay(display_.c_str());
    if (dpy == nullptr)
        return fail("cannot open " + display_);
    // Asked without taking the redirection itself, which would stop a window manager that
    // starts at that moment.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool managed = false;
    while (!managed && std::chrono::steady_clock::now() < until) {
        XWindowAttributes a{};
        // all_event_masks combines every client's selections on the root, so the redirect bit
        // appears once twm has selected it.
        managed = XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a) != 0 &&
                  (a.all_event_masks & SubstructureRedirectMask) != 0;
        if (!managed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(dpy);
    // A timeout goes through fail, which also stops Xvfb.
    return managed ? true : fail("twm did not start (is it installed?)");
}

x11_reader::x11_reader(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}

x11_reader::~x11_reader()
{
    if (dpy_ != nullptr)
        XCloseDisplay(static_cast<Display*>(dpy_));
}

void x11_reader::sync()
{
    XSync(static_cast<Display*>(dpy_), False);
}

bool x11_reader::grab(SDL_Window* win, x11_shot& out)
{
    auto* dpy = static_cast<Display*>(dpy_);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // SDL supplies the X window id; a null window or a non-X11 backend gives false.
    if (win == nullptr || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Window xw = info.info.x11.window;
    Window root = DefaultRootWindow(dpy);
    // Errors during the reads below go to the counter instead of the previous handler.
    XErrorHandler old = XSetErrorHandler(count_x_error);
    x_errors = 0;
    XWindowAttributes a{};
    XWindowAttributes ra{};
    int wx = 0, wy = 0;
    Window child = 0;
    // IsViewable requires the window and all its ancestors to be mapped, so a window not yet shown
    // is rejected and settle tries again.
    bool ok = XGetWindowAttributes(dpy, xw, &a) != 0 && a.map_state == IsViewable &&
              XGetWindowAttributes(dpy, root, &ra) != 0 && XTranslateCoordinates(dpy, xw, root, 0, 0, &wx, &wy, &child);
    // The part of the window on the screen, read from the screen itself (a window manager's
    // frame may push a window partly off it).
    int x0 = std::max(0, wx), y0 = std::max(0, wy);
    // The window is clipped to the root. A window at x = -100 with width 1000 covers screen
    // columns 0 to 899, and shot columns 0 to 99 stay OFF_SCREEN.
    int x1 = std::min(ra.width, wx + a.width), y1 = std::min(ra.height, wy + a.height);
    XImage* img = nullptr;
    // The root is read instead of the window, so the result is what the screen shows, including
    // anything over the window.
    if (ok && x0 < x1 && y0 < y1)
        img = XGetImage(dpy, root, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0), AllPlanes,
                        ZPixmap);
    // XSync makes the server report errors from the requests above while the counting handler is
    // still installed.
    XSync(dpy, False);
    XSetErrorHandler(old);
    if (img == nullptr || x_errors != 0) {
        if (img != nullptr)
            XDestroyImage(img);
        return false;
    }
    out.w = a.width;
    out.h = a.height;
    // Sized from the window's full extent, so a window partly off the screen still gives a w x h
    // shot.
    out.px.assign(static_cast<std::size_t>(out.w) * static_cast<std::size_t>(out.h), x11_shot::OFF_SCREEN);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            out.px[static_cast<std::size_t>((y - wy) * out.w + (x - wx))] =
                static_cast<std::uint32_t>(XGetPixel(img, x - x0, y - y0) & 0xFFFFFF);
    XDestroyImage(img);
    return true;
}

} // namespace testutil
