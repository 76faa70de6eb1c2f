// The video output: the draw interface on a 640x400 frame of palette indices, the window that
// shows it, full-screen switching and the display thread "sapper-display".
//
// Every drawing operation runs on the game thread and writes `screen16`. A flush either
// presents at once (synchronous) or copies the frame into `pending16` for the display thread,
// which alone converts, uploads and presents while it runs. The newest frame wins: a frame
// handed over before the thread took the previous one replaces it.
#include "platform/draw_api.h"
#include "platform/ini.h"
#include "platform/palettes.h"
#include "platform/pictures.h"
#include "platform/sdl_kbd.h"
#include "platform/sdl_vid.h"

#include <SDL.h>
#include <zlib.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

bool g_bWindowed = true;
bool use_async_screen_updates = true;
video_scaling video_scale_mode = video_scaling::whole;
int video_window_scale = 0;

namespace {

constexpr int FRAME_W = VGA_FRAME_W;
constexpr int FRAME_H = VGA_FRAME_H;
constexpr int FRAME_BYTES = FRAME_W * FRAME_H;
constexpr uint32 STARTING = 0xFFFFFFFF; // completed_frame_seq while the display thread starts

// Logical screen to frame: 2x2 frame pixels per logical pixel, 8 frame columns per draw unit.
constexpr int xratio = 2;
constexpr int yratio = 2;
constexpr int wratio = 8;
constexpr int hratio = 2;

// Text cell, for the checks of gwrite.
constexpr int CHR_W = 12;
constexpr int CHR_H = 12;
constexpr int MAX_W = 320;
constexpr int MAX_H = 200;

struct frame16 {
    vga_palette pal;
    std::array<uint8, FRAME_BYTES> pix;
};

struct sdl_free {
    void operator()(SDL_Window* p) const { SDL_DestroyWindow(p); }
    void operator()(SDL_Renderer* p) const { SDL_DestroyRenderer(p); }
    void operator()(SDL_Texture* p) const { SDL_DestroyTexture(p); }
    void operator()(SDL_Surface* p) const { SDL_FreeSurface(p); }
    void operator()(SDL_mutex* p) const { SDL_DestroyMutex(p); }
    void operator()(SDL_cond* p) const { SDL_DestroyCond(p); }
};
template <typename T>
using sdl_ptr = std::unique_ptr<T, sdl_free>;

// --- Video state ----------------------------------------------------------------------------

frame16 screen16{vga16_pal1, {}}; // exists for the whole run
sdl_ptr<SDL_Window> window;
sdl_ptr<SDL_Renderer> renderer;
sdl_ptr<SDL_Texture> roottxt;
sdl_ptr<SDL_Surface> screen; // 32-bit conversion of the frame, uploaded to roottxt
bool video_open = false;      // the video subsystem is ours and the window exists
bool cga_mode = false;
bool headless = false;        // nothing is ever shown: no video subsystem at all

// The display went away (its connection died). From then on nothing may call into the video
// library: every call could wait forever on the dead connection.
std::atomic<bool> display_lost{false};
std::atomic<bool> lost_ending{false}; // one thread ends the program
std::thread::id game_thread;          // the thread that opened the video
int (*lost_hook)() = nullptr;
std::atomic<uint32> addflag{0};
int16 currpal = 0;

// Unpaced presentation (game thread): the time of the last frame shown and the display's
// refresh period, in microseconds; a driver that shows nothing gets no frames at all.
uint64 unpaced_clock_us()
{
    return SDL_GetTicks64() * 1000u;
}
uint64 (*unpaced_now)() = unpaced_clock_us;
bool driver_shows_nothing = false;
bool unpaced_shown = false;
uint64 unpaced_last_us = 0;
uint32 refresh_us = 1000000 / 60;

// --- Display thread state -------------------------------------------------------------------

struct sdl_display_state {
    SDL_Thread* thread = nullptr;
    sdl_ptr<SDL_mutex> queue_lock;
    sdl_ptr<SDL_cond> queue_cv;
    bool sync_ready = false;
    std::atomic<bool> thread_started{false};
    bool stop = false;
    bool pending = false;
    bool mode_change_pending = false;
    uint32 mode_addflag = 0;
    uint32 mode_prev_addflag = 0;
    uint32 next_frame_seq = 0;
    uint32 pending_frame_seq = 0;
    std::atomic<uint32> completed_frame_seq{0};
    std::unique_ptr<frame16> pending16;
    std::unique_ptr<frame16> work16;
    bool test_hold = false; // guarded by queue_lock
};

sdl_display_state display;

class queue_guard {
public:
    queue_guard() { SDL_LockMutex(display.queue_lock.get()); }
    ~queue_guard() { SDL_UnlockMutex(display.queue_lock.get()); }
    queue_guard(const queue_guard&) = delete;
    queue_guard& operator=(const queue_guard&) = delete;
};

// --- Test seams -----------------------------------------------------------------------------

std::atomic<bool> record_presents{false};
std::mutex record_lock;
video_present_record last_present{};
video_fault injected_fault = video_fault::none;

uint32 fnv1a(const uint8* p, std::size_t n)
{
    uint32 h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

std::array<uint8, 48> palette_bytes(const vga_palette& pal)
{
    std::array<uint8, 48> out{};
    for (std::size_t i = 0; i < pal.size(); ++i) {
        out[3 * i] = pal[i].r;
        out[3 * i + 1] = pal[i].g;
        out[3 * i + 2] = pal[i].b;
    }
    return out;
}

// --- Presentation ---------------------------------------------------------------------------

// The output size the renderer drew on last (presenting thread only).
int output_w = 0;
int output_h = 0;

// Converts a frame through its palette, uploads and shows it. Runs on the display thread while
// that runs, else on the game thread. Without a renderer (a mode change that failed) nothing is
// shown, but the frame still counts as presented so that nobody waits for it forever.
void present(const frame16& f, uint32 seq)
{
    if (record_presents.load()) {
        std::lock_guard<std::mutex> g(record_lock);
        ++last_present.count;
        last_present.seq = seq;
        last_present.hash = fnv1a(f.pix.data(), f.pix.size());
        last_present.palette = palette_bytes(f.pal);
    }
    if (!screen || !renderer || !roottxt)
        return;
    std::array<uint32, 16> lut{};
    for (std::size_t i = 0; i < lut.size(); ++i)
        lut[i] = 0xFF000000u | (uint32{f.pal[i].r} << 16) | (uint32{f.pal[i].g} << 8) | f.pal[i].b;
    auto* base = static_cast<uint8*>(screen->pixels);
    for (int y = 0; y < FRAME_H; ++y) {
        auto* dst = reinterpret_cast<uint32*>(base + static_cast<std::ptrdiff_t>(y) * screen->pitch);
        const uint8* src = f.pix.data() + static_cast<std::ptrdiff_t>(y) * FRAME_W;
        for (int x = 0; x < FRAME_W; ++x)
            dst[x] = lut[src[x] & 0x0F];
    }
    SDL_UpdateTexture(roottxt.get(), nullptr, screen->pixels, screen->pitch);
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer.get(), &ow, &oh) != 0)
        ow = FRAME_W, oh = FRAME_H;
    if (ow != output_w || oh != output_h) {
        // The window changed size: draw on all of it, whatever the renderer last heard.
        SDL_RenderSetViewport(renderer.get(), nullptr);
        output_w = ow;
        output_h = oh;
    }
    video_rect r = video_fit(ow, oh, video_scale_mode);
    SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer.get());
    SDL_RenderCopy(renderer.get(), roottxt.get(), nullptr, &dst);
    SDL_RenderPresent(renderer.get());
}

// Full screen on or off (presenting thread). A window manager without a full-screen mode of its
// own (or no window manager at all) leaves the window as it is while the library believes it
// covers the display, and the picture comes out zoomed and cropped. So the window is first made
// to cover the display by hand, borderless, and given its own place and size back afterwards.
bool shown_fullscreen = false;
SDL_Rect windowed_geometry{0, 0, FRAME_W, FRAME_H};

void apply_fullscreen(bool on)
{
    SDL_Window* w = window.get();
    if (on && !shown_fullscreen) {
        SDL_GetWindowPosition(w, &windowed_geometry.x, &windowed_geometry.y);
        SDL_GetWindowSize(w, &windowed_geometry.w, &windowed_geometry.h);
        SDL_Rect b{};
        int d = SDL_GetWindowDisplayIndex(w);
        if (d >= 0 && SDL_GetDisplayBounds(d, &b) == 0) {
            SDL_SetWindowBordered(w, SDL_FALSE);
            SDL_SetWindowPosition(w, b.x, b.y);
            SDL_SetWindowSize(w, b.w, b.h);
        }
        SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else if (!on && shown_fullscreen) {
        SDL_SetWindowFullscreen(w, 0);
        SDL_SetWindowBordered(w, SDL_TRUE);
        SDL_SetWindowSize(w, windowed_geometry.w, windowed_geometry.h);
        SDL_SetWindowPosition(w, windowed_geometry.x, windowed_geometry.y);
    }
    shown_fullscreen = on;
}

// Applies the display mode of addflag: full screen at desktop size or a window, with a fresh
// renderer and texture.
bool setmode()
{
    apply_fullscreen((addflag.load() & 1) != 0);
    roottxt.reset();
    renderer.reset();
    renderer.reset(SDL_CreateRenderer(window.get(), -1, 0));
    if (!renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer() failed: %s\n", SDL_GetError());
        return false;
    }
    roottxt.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, FRAME_W,
                                    FRAME_H));
    if (!roottxt) {
        std::fprintf(stderr, "SDL_CreateTexture() failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetTextureScaleMode(roottxt.get(),
                            video_scale_mode == video_scaling::smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    output_w = output_h = 0;
    SDL_ShowCursor(SDL_DISABLE);
    return true;
}

bool switchmode_apply(uint32 desired, uint32 fallback)
{
    addflag.store(desired);
    if (setmode())
        return true;
    addflag.store(fallback);
    return setmode();
}

// --- Display thread -------------------------------------------------------------------------

// The game thread's waits for the display thread sleep rather than spin: the game thread may
// run in real time, and a spin there would keep the processor from everything else.
void wait_a_moment()
{
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

int display_thread_main(void*)
{
    // Frames shown on time on a busy machine, as the game thread's are made on time.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    for (;;) {
        SDL_LockMutex(display.queue_lock.get());
        while (!(display.pending && !display.test_hold) && !display.stop && !display.mode_change_pending)
            SDL_CondWait(display.queue_cv.get(), display.queue_lock.get());
        if (display.stop && !display.pending && !display.mode_change_pending) {
            SDL_UnlockMutex(display.queue_lock.get());
            return 0;
        }
        if (display.mode_change_pending) {
            uint32 desired = display.mode_addflag;
            uint32 fallback = display.mode_prev_addflag;
            display.mode_change_pending = false;
            SDL_UnlockMutex(display.queue_lock.get());
            if (switchmode_apply(desired, fallback))
                present(*display.work16, 0); // show the last frame again in the new mode
            if (display.completed_frame_seq.load() == STARTING)
                display.completed_frame_seq.store(0); // start-up is complete
            continue;
        }
        std::swap(display.pending16, display.work16);
        uint32 seq = display.pending_frame_seq;
        display.pending = false;
        SDL_UnlockMutex(display.queue_lock.get());
        present(*display.work16, seq);
        if (seq != 0)
            display.completed_frame_seq.store(seq);
    }
}

bool display_sync_init()
{
    if (display.sync_ready)
        return true;
    if (injected_fault != video_fault::sync_objects) {
        display.queue_lock.reset(SDL_CreateMutex());
        if (display.queue_lock)
            display.queue_cv.reset(SDL_CreateCond());
    } else {
        SDL_SetError("injected fault");
    }
    if (!display.queue_lock || !display.queue_cv) {
        std::fprintf(stderr, "Failed to initialize display sync objects: %s\n", SDL_GetError());
        display.queue_cv.reset();
        display.queue_lock.reset();
        return false;
    }
    display.sync_ready = true;
    return true;
}

void display_sync_destroy()
{
    display.queue_cv.reset();
    display.queue_lock.reset();
    display.sync_ready = false;
}

void display_reset_fields()
{
    display.pending16.reset();
    display.work16.reset();
    display.stop = false;
    display.pending = false;
    display.mode_change_pending = false;
    display.mode_addflag = 0;
    display.mode_prev_addflag = 0;
    display.next_frame_seq = 0;
    display.pending_frame_seq = 0;
    display.completed_frame_seq.store(0);
    display.test_hold = false;
}

bool display_async_start()
{
    if (!display_sync_init())
        return false;
    if (injected_fault != video_fault::queue_buffers) {
        display.pending16.reset(new (std::nothrow) frame16{});
        display.work16.reset(new (std::nothrow) frame16{});
    }
    if (!display.pending16 || !display.work16) {
        std::fprintf(stderr, "Failed to allocate display queue buffers\n");
        display_reset_fields();
        return false;
    }
    display.pending16->pal = screen16.pal;
    display.work16->pal = screen16.pal;
    display.stop = false;
    display.pending = false;
    display.mode_change_pending = true; // the thread's first act creates the renderer
    display.mode_addflag = addflag.load();
    display.mode_prev_addflag = addflag.load();
    display.next_frame_seq = 0;
    display.pending_frame_seq = 0;
    display.completed_frame_seq.store(STARTING);
    if (injected_fault == video_fault::thread)
        SDL_SetError("injected fault");
    else
        display.thread = SDL_CreateThread(display_thread_main, "sapper-display", nullptr);
    if (display.thread == nullptr) {
        std::fprintf(stderr, "Failed to create display thread: %s\n", SDL_GetError());
        display_reset_fields();
        return false;
    }
    display.thread_started.store(true);
    while (display.completed_frame_seq.load() == STARTING && !display_lost.load())
        wait_a_moment();
    return true;
}

void display_async_stop()
{
    SAPPER_ASSERT(display.thread_started.load(), "sdl_vid");
    {
        queue_guard g;
        display.stop = true;
        SDL_CondSignal(display.queue_cv.get());
    }
    SDL_WaitThread(display.thread, nullptr);
    display.thread = nullptr;
    display.thread_started.store(false);
    display_reset_fields();
    display_sync_destroy();
}

void overlay_compose(std::array<uint8, FRAME_BYTES>& pix);

uint32 display_submit_frame()
{
    queue_guard g;
    uint32 seq = ++display.next_frame_seq;
    display.pending_frame_seq = seq;
    display.pending16->pal = screen16.pal;
    display.pending16->pix = screen16.pix;
    overlay_compose(display.pending16->pix);
    display.pending = true;
    SDL_CondSignal(display.queue_cv.get());
    return seq;
}

void display_wait_for_frame(uint32 seq)
{
    while (display.completed_frame_seq.load() < seq && !display_lost.load())
        wait_a_moment();
}

// --- Saved pictures of the image slots ------------------------------------------------------

// The handle kept in the first bytes of a slot. The pictures live here, indexed by the handle;
// a generation number tells a live handle from a stale copy, and the slot's own address finds
// the picture it held even after the caller zeroed it.
struct slot_handle {
    uint32 magic;
    uint32 index;
    uint32 generation;
    uint32 check;
};
static_assert(sizeof(slot_handle) <= GSLOT_BYTES, "an image slot must hold its handle");
constexpr uint32 SLOT_MAGIC = 0x53494D47;

uint32 slot_check(const slot_handle& h)
{
    return (h.magic ^ (h.index * 0x9E3779B1u) ^ (h.generation * 0x85EBCA77u)) + 0x27D4EB2Fu;
}

struct saved_image {
    uint32 generation = 0; // 0: free
    const uint8* owner = nullptr;
    int width = 0;
    int height = 0;
    std::vector<uint8> pixels;
};

std::vector<saved_image> saved;
std::unordered_map<const uint8*, uint32> saved_by_owner;
uint32 saved_generation = 0;

const saved_image* slot_image(const uint8* slot)
{
    slot_handle h{};
    std::memcpy(&h, slot, sizeof h);
    if (h.magic != SLOT_MAGIC || h.check != slot_check(h) || h.index >= saved.size())
        return nullptr;
    const saved_image& s = saved[h.index];
    return s.generation != 0 && s.generation == h.generation ? &s : nullptr;
}

void slots_release_all()
{
    saved.clear();
    saved_by_owner.clear();
}

// Frees what the slot held and gives it a fresh picture of the given size. A slot saved again
// keeps its storage (sprites save their background on every move); the new generation number
// still makes every copy of the old handle stale.
saved_image& slot_store(uint8* slot, int width, int height)
{
    uint32 index;
    auto old = saved_by_owner.find(slot);
    if (old != saved_by_owner.end()) {
        index = old->second;
    } else {
        index = static_cast<uint32>(saved.size());
        saved.emplace_back();
        saved_by_owner[slot] = index;
    }
    if (++saved_generation == 0)
        saved_generation = 1;
    saved_image& s = saved[index];
    s.generation = saved_generation;
    s.owner = slot;
    s.width = width;
    s.height = height;
    s.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    slot_handle h{SLOT_MAGIC, index, s.generation, 0};
    h.check = slot_check(h);
    std::memcpy(slot, &h, sizeof h);
    return s;
}

// --- Frame access, clipped ------------------------------------------------------------------

uint8* frame_at(int fx, int fy)
{
    return screen16.pix.data() + static_cast<std::ptrdiff_t>(fy) * FRAME_W + fx;
}

// Copies n bytes. The rows of pictures are a few dozen bytes: a string copy's start-up costs
// more than the copy itself, so they go eight bytes at a time.
inline void copy_row(uint8* d, const uint8* s, int n)
{
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64 v;
        std::memcpy(&v, s + k, 8);
        std::memcpy(d + k, &v, 8);
    }
    for (; k < n; ++k)
        d[k] = s[k];
}

// Copies a picture of w x h pixels to the frame at (fx, fy); parts outside the frame are cut.
void blit_opaque(const uint8* src, int w, int h, int fx, int fy)
{
    int x0 = std::max(0, fx), x1 = std::min(FRAME_W, fx + w);
    int y0 = std::max(0, fy), y1 = std::min(FRAME_H, fy + h);
    if (x0 >= x1)
        return;
    for (int y = y0; y < y1; ++y)
        copy_row(frame_at(x0, y), src + static_cast<std::ptrdiff_t>(y - fy) * w + (x0 - fx), x1 - x0);
}

// --- Picture planes -------------------------------------------------------------------------

} // namespace

struct ch2bmap_plane {
    const sapper_picture* sprites;
    int count;
    std::array<ch2bmap_image, 256> caches;
    std::array<bool, 256> cached;
};

namespace {

ch2bmap_plane sprites{vgatable, VGATABLE_LEN, {}, {}};
ch2bmap_plane alphas{ascii2vga, ALPHA_LEN, {}, {}};

// Pixel (c, r) of a picture, or `outside` where the picture has none.
uint8 pic_at(const ch2bmap_image* p, int c, int r, uint8 outside)
{
    if (p->pixels == nullptr || c >= p->width || r >= p->height)
        return outside;
    return p->pixels[static_cast<std::ptrdiff_t>(r) * p->width + c];
}

// --- Losing the display ---------------------------------------------------------------------

// Ends the program at once: what must be kept is kept by the hook, which also gives the exit
// status. Nothing here touches the video library, nor runs the exit handlers, which would.
[[noreturn]] void end_for_lost_display()
{
    if (lost_ending.exchange(true))
        for (;;)
            ::pause(); // another thread is ending the program
    int status = lost_hook != nullptr ? lost_hook() : 1;
    std::fflush(nullptr);
    ::_exit(status != 0 ? status : 1);
}

// The display library's handler for a dead connection. It must not return: the library
// would end the program through the exit handlers, and those would call into the dead
// connection and wait there forever. On the game thread the program ends here. On another
// thread (the display thread) the game thread is asked to end in order, which it does without
// touching the display; should it be held inside the display library, the program ends here
// after a second.
extern "C" int display_connection_lost(void*)
{
    if (!display_lost.exchange(true)) {
        static constexpr char msg[] = "Lost the connection to the display: the program ends.\n";
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    }
    if (std::this_thread::get_id() == game_thread)
        end_for_lost_display();
    kbd_note_quit();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    end_for_lost_display();
}

// On X11 the display library is loaded by SDL; its handler for a dead connection is set
// through the library SDL loaded, without the program depending on it. Other drivers
// report a lost display as SDL's quit event.
void watch_display_connection()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0)
        return;
    void* lib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (lib == nullptr)
        return;
    using io_handler = int (*)(void*);
    using set_io_handler = io_handler (*)(io_handler);
    auto set = reinterpret_cast<set_io_handler>(::dlsym(lib, "XSetIOErrorHandler"));
    if (set != nullptr)
        set(display_connection_lost);
    ::dlclose(lib); // SDL keeps it loaded
}

// --- The VGA operations ---------------------------------------------------------------------

void vgainit()
{
    if (video_open || headless)
        return;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
        std::exit(1);
    }
    int scale = 1;
    Uint32 flags = 0;
    if (video_scale_mode != video_scaling::stretch) {
        // Room for the window's frame and title bar beside the picture.
        SDL_Rect usable{0, 0, FRAME_W, FRAME_H};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
            scale = video_open_scale(usable.w - 16, usable.h - 48, video_window_scale);
        flags = SDL_WINDOW_RESIZABLE;
    }
    window.reset(SDL_CreateWindow("S A P P E R", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, FRAME_W * scale,
                                  FRAME_H * scale, flags));
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow() failed: %s\n", SDL_GetError());
        std::exit(1);
    }
    game_thread = std::this_thread::get_id();
    watch_display_connection();
    if ((flags & SDL_WINDOW_RESIZABLE) != 0)
        SDL_SetWindowMinimumSize(window.get(), FRAME_W, FRAME_H);
    shown_fullscreen = false;
    // The icon is a nicety: without it the window keeps the system's.
    sdl_ptr<SDL_Surface> icon(SDL_CreateRGBSurfaceFrom(const_cast<uint32*>(Icon), ICON_W, ICON_H, 32, ICON_W * 4,
                                                       0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000));
    if (icon)
        SDL_SetWindowIcon(window.get(), icon.get());
    screen.reset(SDL_CreateRGBSurface(0, FRAME_W, FRAME_H, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000));
    if (!screen) {
        std::fprintf(stderr, "SDL_CreateRGBSurface() failed: %s\n", SDL_GetError());
        std::exit(1);
    }
    video_open = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    driver_shows_nothing =
        driver != nullptr && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
    SDL_DisplayMode dm{};
    int display_index = SDL_GetWindowDisplayIndex(window.get());
    int hz = display_index >= 0 && SDL_GetCurrentDisplayMode(display_index, &dm) == 0 ? dm.refresh_rate : 0;
    refresh_us = 1000000u / static_cast<uint32>(hz > 0 && hz <= 1000 ? hz : 60);
    unpaced_shown = false;
    if (use_async_screen_updates) {
        if (display_async_start())
            return; // the display thread has created the renderer
        std::fprintf(stderr, "Falling back to synchronous screen updates\n");
        use_async_screen_updates = false;
    }
    if (!setmode()) {
        std::fprintf(stderr, "Couldn't set 640x400x8 video mode: %s\n", SDL_GetError());
        std::exit(1);
    }
}

void vgaclear()
{
    screen16.pix.fill(0);
}

void vgapal(int16 pal)
{
    SAPPER_ASSERT(pal == 0 || pal == 1, "sdl_vid");
    screen16.pal = *npalettes[static_cast<std::size_t>(pal)];
    currpal = pal;
}

void vgainten(int16 inten)
{
    screen16.pal = inten == 1 ? *ipalettes[static_cast<std::size_t>(currpal)] : *npalettes[static_cast<std::size_t>(currpal)];
}

void vgageti(int16 x, int16 y, uint8* slot, int16 w, int16 h)
{
    int width = std::max(0, wratio * w), height = std::max(0, hratio * h);
    saved_image& s = slot_store(slot, width, height);
    int fx = xratio * x, fy = yratio * y;
    int c0 = std::max(0, -fx), c1 = std::min(width, FRAME_W - fx);
    int r0 = std::max(0, -fy), r1 = std::min(height, FRAME_H - fy);
    // What lies outside the frame is saved as index 0.
    if (c0 != 0 || c1 != width || r0 != 0 || r1 != height)
        std::fill(s.pixels.begin(), s.pixels.end(), uint8{0});
    if (c0 >= c1)
        return;
    for (int r = r0; r < r1; ++r)
        copy_row(s.pixels.data() + static_cast<std::ptrdiff_t>(r) * width + c0, frame_at(fx + c0, fy + r), c1 - c0);
}

void vgaputi(int16 x, int16 y, uint8* slot, int16, int16)
{
    const saved_image* s = slot_image(slot);
    if (s == nullptr)
        return; // an empty slot holds nothing to put back
    blit_opaque(s->pixels.data(), s->width, s->height, xratio * x, yratio * y);
}

// A sprite as drawing needs it: per pixel the frame bits kept and the bits added, so that a
// pixel is (frame & keep) | add. A transparent image pixel keeps the frame pixel; any other is
// masked in, and where the mask is smaller than its image it clears. Made once per sprite.
struct masked_sprite {
    bool made = false;
    int width = 0;
    int height = 0;
    std::vector<uint8> keep;
    std::vector<uint8> add;
};
std::array<masked_sprite, 128> masked_sprites;

const masked_sprite& masked(int16 ch, int16 w, int16 h)
{
    masked_sprite& m = masked_sprites[static_cast<std::size_t>(ch) & 0x7F];
    if (m.made)
        return m;
    const ch2bmap_image* img = ch2bmap(&sprites, 2 * ch, w, h);
    const ch2bmap_image* msk = ch2bmap(&sprites, 2 * ch + 1, w, h);
    m.made = true;
    if (img->pixels == nullptr)
        return m; // all transparent
    m.width = img->width;
    m.height = img->height;
    std::size_t n = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height);
    m.keep.resize(n);
    m.add.resize(n);
    for (int r = 0; r < m.height; ++r)
        for (int c = 0; c < m.width; ++c) {
            std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(m.width) + static_cast<std::size_t>(c);
            uint8 ib = img->pixels[i];
            m.keep[i] = ib == 0xFF ? uint8{0xFF} : pic_at(msk, c, r, 0x00);
            m.add[i] = ib == 0xFF ? uint8{0} : ib;
        }
    return m;
}

void vgaputim(int16 x, int16 y, int16 ch, int16 w, int16 h)
{
    const masked_sprite& m = masked(ch, w, h);
    if (m.width == 0)
        return; // all transparent
    int fx = xratio * x, fy = yratio * y;
    // Where the picture lies: inside the rectangle asked for, the frame and the image.
    int r0 = std::max(0, -fy), r1 = std::min({hratio * h, FRAME_H - fy, m.height});
    int c0 = std::max(0, -fx), c1 = std::min({wratio * w, FRAME_W - fx, m.width});
    if (r0 >= r1 || c0 >= c1)
        return;
    int n = c1 - c0;
    for (int r = r0; r < r1; ++r) {
        uint8* d = frame_at(fx + c0, fy + r);
        std::size_t at = static_cast<std::size_t>(r) * static_cast<std::size_t>(m.width) + static_cast<std::size_t>(c0);
        const uint8* kp = m.keep.data() + at;
        const uint8* ap = m.add.data() + at;
        int k = 0;
        for (; k + 8 <= n; k += 8) {
            uint64 dv, kv, av;
            std::memcpy(&dv, d + k, 8);
            std::memcpy(&kv, kp + k, 8);
            std::memcpy(&av, ap + k, 8);
            dv = (dv & kv) | av;
            std::memcpy(d + k, &dv, 8);
        }
        for (; k < n; ++k)
            d[k] = static_cast<uint8>((d[k] & kp[k]) | ap[k]);
    }
}

int16 vgagetpix(int16 x, int16 y)
{
    if (x < 0 || y < 0 || x > 319 || y > 199)
        return 0xFF;
    int r = 0;
    const uint8* row0 = frame_at(xratio * x, yratio * y);
    const uint8* row1 = row0 + FRAME_W;
    for (int k = 0; k < 8 && xratio * x + k < FRAME_W; ++k)
        if (row0[k] != 0 || row1[k] != 0)
            r |= 1 << (7 - k);
    return static_cast<int16>(r & 0xEE);
}

void vgatitle()
{
    uLongf len = FRAME_BYTES;
    int rval = uncompress(screen16.pix.data(), &len, title_gz, title_gz_len);
    SAPPER_ASSERT(rval == Z_OK, "sdl_vid");
    std::fill(screen16.pix.begin() + static_cast<std::ptrdiff_t>(len), screen16.pix.end(), uint8{0});
}

// A glyph as drawn in one of the text colours: 10 and 12 recoloured, the rest as it is. Made
// once per character and colour; colour 0 and colours outside 0..3 change nothing.
struct glyph_cache {
    std::array<std::array<uint8, GLYPH_W * GLYPH_H>, 4> pix;
    std::array<bool, 4> made;
};
std::array<glyph_cache, 127 - ALPHA_FIRST> glyphs{};

const uint8* glyph_in_colour(const ch2bmap_image* g, int16 ch, int16 c)
{
    std::size_t colour = c >= 1 && c <= 3 ? static_cast<std::size_t>(c) : 0;
    glyph_cache& gc = glyphs[static_cast<std::size_t>(ch - ALPHA_FIRST)];
    auto& copy = gc.pix[colour];
    if (!gc.made[colour]) {
        static constexpr uint8 shade10[4] = {10, 10, 12, 14};
        static constexpr uint8 shade12[4] = {12, 2, 4, 6};
        for (int r = 0; r < GLYPH_H; ++r)
            for (int k = 0; k < GLYPH_W; ++k) {
                uint8 v = pic_at(g, k, r, 0);
                if (v == 10)
                    v = shade10[colour];
                else if (v == 12)
                    v = shade12[colour];
                copy[static_cast<std::size_t>(r * GLYPH_W + k)] = v;
            }
        gc.made[colour] = true;
    }
    return copy.data();
}

void vgawrite(int16 x, int16 y, int16 ch, int16 c)
{
    if (ch < ALPHA_FIRST || ch > 126)
        return;
    const ch2bmap_image* g = ch2bmap(&alphas, ch - ALPHA_FIRST, 3, 12);
    if (g->pixels == nullptr)
        return;
    // The cached glyph itself stays as it is.
    blit_opaque(glyph_in_colour(g, ch, c), GLYPH_W, GLYPH_H, xratio * x, yratio * y);
}

void gwrite_debug(int16 x, int16 y, int16 ch, int16 c)
{
    SAPPER_ASSERT(x + CHR_W <= MAX_W, "sprite");
    SAPPER_ASSERT(y + CHR_H <= MAX_H, "sprite");
    vgawrite(x, y, ch, c);
}

// --- The overlay ----------------------------------------------------------------------------

struct overlay_line {
    bool used = false;
    int16 x = 0, y = 0, colour = 0;
    bool opaque = false;
    std::string text;
};
std::array<overlay_line, OVERLAY_SLOTS> overlay{};
std::mutex overlay_lock;

bool overlay_empty()
{
    std::lock_guard<std::mutex> g(overlay_lock);
    for (const auto& l : overlay)
        if (l.used)
            return false;
    return true;
}

// Lays the overlay's lines over a copy of the frame that is about to be shown.
void overlay_compose(std::array<uint8, FRAME_BYTES>& pix)
{
    std::lock_guard<std::mutex> g(overlay_lock);
    for (const auto& l : overlay) {
        if (!l.used)
            continue;
        int fx = xratio * l.x, fy = yratio * l.y;
        for (char ch : l.text) {
            int code = static_cast<unsigned char>(ch);
            if (code >= ALPHA_FIRST && code <= 126) {
                const ch2bmap_image* gi = ch2bmap(&alphas, code - ALPHA_FIRST, 3, 12);
                if (gi->pixels != nullptr) {
                    const uint8* glyph = glyph_in_colour(gi, static_cast<int16>(code), l.colour);
                    for (int r = 0; r < GLYPH_H; ++r) {
                        int y = fy + r;
                        if (y < 0 || y >= FRAME_H)
                            continue;
                        for (int k = 0; k < GLYPH_W; ++k) {
                            int x = fx + k;
                            uint8 v = glyph[r * GLYPH_W + k];
                            if (x >= 0 && x < FRAME_W && (l.opaque || v != 0))
                                pix[static_cast<std::size_t>(y * FRAME_W + x)] = v;
                        }
                    }
                }
            } else if (l.opaque) {
                for (int r = 0; r < GLYPH_H; ++r)
                    for (int k = 0; k < GLYPH_W; ++k)
                        if (fy + r >= 0 && fy + r < FRAME_H && fx + k >= 0 && fx + k < FRAME_W)
                            pix[static_cast<std::size_t>((fy + r) * FRAME_W + fx + k)] = 0;
            }
            fx += GLYPH_W;
        }
    }
}

void gflush_async()
{
    doscreenupdate(false);
}

void gflush_sync()
{
    doscreenupdate(true);
}

// --- The CGA variant: opens no window and shows nothing ---------------------------------
// The game still draws into the frame: the fire looks ahead through the frame's pixels, so a
// frame kept empty would change how the game plays, and a recording made one way would not
// verify the other way (nor would two NetSim peers stay in step).

void cgainit() {}
void cgaclear()
{
    vgaclear();
}
void cgapal(int16) {}
void cgainten(int16) {}
void cgaputi(int16 x, int16 y, uint8* slot, int16 w, int16 h)
{
    vgaputi(x, y, slot, w, h);
}
void cgageti(int16 x, int16 y, uint8* slot, int16 w, int16 h)
{
    vgageti(x, y, slot, w, h);
}
void cgaputim(int16 x, int16 y, int16 ch, int16 w, int16 h)
{
    vgaputim(x, y, ch, w, h);
}
int16 cgagetpix(int16 x, int16 y)
{
    return vgagetpix(x, y);
}
void cgatitle() {}
void cgawrite(int16 x, int16 y, int16 ch, int16 c)
{
    vgawrite(x, y, ch, c);
}

const sapper_draw_api dda_static = {vgainit,   vgaclear,  vgapal,       vgainten,     vgaputi,     vgageti,
                                    vgaputim,  vgagetpix, vgatitle,     gwrite_debug, gflush_async, gflush_sync};
sapper_draw_api dda_active = dda_static;

// Closes the window at the end of the run if nobody did, before the handles above go away.
struct video_exit_guard {
    video_exit_guard() = default;
    video_exit_guard(const video_exit_guard&) = delete;
    video_exit_guard& operator=(const video_exit_guard&) = delete;
    ~video_exit_guard() { graphicsoff(); }
} exit_guard;

} // namespace

sapper_draw_api* ddap = &dda_active;
ch2bmap_plane* const sprites_plane = &sprites;
ch2bmap_plane* const alphas_plane = &alphas;

const ch2bmap_image* ch2bmap(ch2bmap_plane* plane, int n, int16, int16)
{
    std::size_t i = static_cast<std::size_t>(n) & 0xFF;
    if (!plane->cached[i]) {
        if (static_cast<int>(i) < plane->count && plane->sprites[i].pixels != nullptr)
            plane->caches[i] = {plane->sprites[i].width, plane->sprites[i].height, plane->sprites[i].pixels};
        else
            plane->caches[i] = {0, 0, nullptr};
        plane->cached[i] = true;
    }
    return &plane->caches[i];
}

void video_read_ini(const char* filename)
{
    if (GetINIBool("Graphics", "FixedWindow", false, filename))
        video_scale_mode = video_scaling::stretch;
    else if (GetINIBool("Graphics", "SmoothScaling", false, filename))
        video_scale_mode = video_scaling::smooth;
    else
        video_scale_mode = video_scaling::whole;
    int n = GetINIInt("Graphics", "WindowScale", 0, filename);
    video_window_scale = n > 0 && n <= 16 ? n : 0;
}

video_rect video_fit(int out_w, int out_h, video_scaling mode)
{
    if (out_w <= 0 || out_h <= 0)
        return {0, 0, 0, 0};
    if (mode == video_scaling::stretch)
        return {0, 0, out_w, out_h};
    int n = std::min(out_w / FRAME_W, out_h / FRAME_H);
    int w, h;
    if (mode == video_scaling::whole && n >= 1) {
        w = n * FRAME_W;
        h = n * FRAME_H;
    } else if (static_cast<long long>(out_w) * FRAME_H <= static_cast<long long>(out_h) * FRAME_W) {
        // Smooth, or an output smaller than the frame: as large as fits with the frame's shape.
        w = out_w;
        h = static_cast<int>(static_cast<long long>(out_w) * FRAME_H / FRAME_W);
    } else {
        h = out_h;
        w = static_cast<int>(static_cast<long long>(out_h) * FRAME_W / FRAME_H);
    }
    return {(out_w - w) / 2, (out_h - h) / 2, w, h};
}

int video_open_scale(int desk_w, int desk_h, int asked)
{
    int fit = std::max(1, std::min(desk_w / FRAME_W, desk_h / FRAME_H));
    return asked > 0 ? std::min(asked, fit) : fit;
}

void sdl_enable_fullscreen()
{
    addflag.fetch_or(1);
    g_bWindowed = false;
}

void switchmode()
{
    if (display_lost.load())
        return;
    uint32 old = addflag.fetch_xor(1);
    uint32 now = old ^ 1;
    g_bWindowed = (now & 1) == 0;
    if (!video_open)
        return; // nothing shown yet: the flag takes effect when the window opens
    if (display.thread_started.load()) {
        queue_guard g;
        display.mode_prev_addflag = old;
        display.mode_addflag = now;
        display.mode_change_pending = true;
        SDL_CondSignal(display.queue_cv.get());
        return;
    }
    if (!switchmode_apply(now, old)) {
        addflag.store(old);
        std::fprintf(stderr, "Fatal: failed to change videomode andfallback mode failed as well. Exitting.\n");
        std::exit(1);
    }
}

void graphicsoff()
{
    if (display_lost.load()) {
        // Every handle would be released through the dead connection: the process ends soon
        // and takes them with it. The display thread may be held in the library; it is left.
        (void)roottxt.release();
        (void)renderer.release();
        (void)window.release();
        video_open = false;
        return;
    }
    if (display.thread_started.load())
        display_async_stop();
    if (display.sync_ready)
        display_sync_destroy(); // left by a display thread that failed to start
    slots_release_all();
    screen.reset();
    roottxt.reset();
    renderer.reset();
    window.reset();
    if (video_open) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_open = false;
    }
}

void doscreenupdate(bool wait)
{
    if (cga_mode || !video_open || display_lost.load())
        return; // no window: nothing to present
    if (display.thread_started.load()) {
        uint32 seq = display_submit_frame();
        if (wait)
            display_wait_for_frame(seq);
        return;
    }
    if (overlay_empty()) {
        present(screen16, 0);
        return;
    }
    static frame16 shown;
    shown = screen16;
    overlay_compose(shown.pix);
    present(shown, 0);
}

void doscreenupdate_unpaced()
{
    if (cga_mode || !video_open || driver_shows_nothing)
        return;
    uint64 now = unpaced_now();
    if (unpaced_shown && now - unpaced_last_us < refresh_us)
        return;
    unpaced_shown = true;
    unpaced_last_us = now;
    doscreenupdate(false);
}

void cga_select()
{
    cga_mode = true;
    dda_active.ginit = cgainit;
    dda_active.gclear = cgaclear;
    dda_active.gpal = cgapal;
    dda_active.ginten = cgainten;
    dda_active.gputi = cgaputi;
    dda_active.ggeti = cgageti;
    dda_active.gputim = cgaputim;
    dda_active.ggetpix = cgagetpix;
    dda_active.gtitle = cgatitle;
    dda_active.gwrite = cgawrite;
    ddap->ginit();
    ddap->gpal(0);
}

bool video_can_run_headless()
{
    if (cga_mode)
        return true;
    const char* driver = SDL_getenv("SDL_VIDEODRIVER");
    return driver != nullptr && (SDL_strcasecmp(driver, "dummy") == 0 || SDL_strcasecmp(driver, "offscreen") == 0);
}

void video_set_headless()
{
    headless = true;
}

bool video_headless()
{
    return headless;
}

bool video_display_lost()
{
    return display_lost.load();
}

void video_set_display_lost_hook(int (*hook)())
{
    lost_hook = hook;
}

void video_overlay_set(int slot, int16 x, int16 y, std::string_view text, int16 colour, bool opaque)
{
    if (slot < 0 || slot >= OVERLAY_SLOTS)
        return;
    std::lock_guard<std::mutex> g(overlay_lock);
    overlay_line& l = overlay[static_cast<std::size_t>(slot)];
    l.used = !text.empty();
    l.x = x;
    l.y = y;
    l.colour = colour;
    l.opaque = opaque;
    l.text.assign(text.substr(0, 40));
}

void video_overlay_clear(int slot)
{
    video_overlay_set(slot, 0, 0, {}, 0, false);
}

void video_overlay_clear_all()
{
    for (int i = 0; i < OVERLAY_SLOTS; ++i)
        video_overlay_clear(i);
}

std::string video_overlay_text(int slot)
{
    if (slot < 0 || slot >= OVERLAY_SLOTS)
        return {};
    std::lock_guard<std::mutex> g(overlay_lock);
    const overlay_line& l = overlay[static_cast<std::size_t>(slot)];
    return l.used ? l.text : std::string();
}

bool video_overlay_place(int slot, int16* x, int16* y)
{
    if (slot < 0 || slot >= OVERLAY_SLOTS)
        return false;
    std::lock_guard<std::mutex> g(overlay_lock);
    const overlay_line& l = overlay[static_cast<std::size_t>(slot)];
    if (!l.used)
        return false;
    *x = l.x;
    *y = l.y;
    return true;
}

void video_compose_frame(uint8* out)
{
    static std::array<uint8, FRAME_BYTES> pix;
    pix = screen16.pix;
    overlay_compose(pix);
    std::memcpy(out, pix.data(), pix.size());
}

void vga_select()
{
    cga_mode = false;
    dda_active = dda_static;
}

// --- Seams ----------------------------------------------------------------------------------

const uint8* vga_frame()
{
    return screen16.pix.data();
}

uint8* vga_frame_for_test()
{
    return screen16.pix.data();
}

uint32 vga_frame_hash()
{
    return fnv1a(screen16.pix.data(), screen16.pix.size());
}

std::array<uint8, 48> vga_frame_palette()
{
    return palette_bytes(screen16.pal);
}

int16 vga_currpal()
{
    return currpal;
}

bool video_is_open()
{
    return video_open && !cga_mode;
}

const char* video_window_title()
{
    return window ? SDL_GetWindowTitle(window.get()) : "";
}

uint32 video_addflag()
{
    return addflag.load();
}

bool video_window_fullscreen()
{
    return window && (SDL_GetWindowFlags(window.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

uint32 video_window_id()
{
    return window ? SDL_GetWindowID(window.get()) : 0;
}

int video_saved_images()
{
    return static_cast<int>(saved_by_owner.size());
}

bool display_thread_running()
{
    return display.thread_started.load();
}

uint32 display_submitted_seq()
{
    if (!display.sync_ready)
        return 0;
    queue_guard g;
    return display.next_frame_seq;
}

uint32 display_completed_seq()
{
    return display.completed_frame_seq.load();
}

void display_test_hold(bool hold)
{
    if (!display.sync_ready)
        return;
    queue_guard g;
    display.test_hold = hold;
    SDL_CondSignal(display.queue_cv.get());
}

void video_test_record_presents(bool on)
{
    std::lock_guard<std::mutex> g(record_lock);
    last_present = video_present_record{};
    record_presents.store(on);
}

video_present_record video_test_last_present()
{
    std::lock_guard<std::mutex> g(record_lock);
    return last_present;
}

void video_test_unpaced_clock(uint64 (*now_us)())
{
    unpaced_now = now_us != nullptr ? now_us : unpaced_clock_us;
}

uint32 video_refresh_period_us()
{
    return refresh_us;
}

void video_test_inject_fault(video_fault f)
{
    injected_fault = f;
}
