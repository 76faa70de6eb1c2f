// The video output (sdl_vid): settings, the 8-bit frame, and the seams its tests and the tests
// of the drawing code read through. No SDL here: game code may include it.
#pragma once

#include "platform/pictures.h"
#include "platform/sapper_types.h"

#include <array>
#include <string>
#include <string_view>

// Settings (INI section "Graphics", option /F).
extern bool g_bWindowed;              // true unless full screen was asked for
extern bool use_async_screen_updates; // present on the display thread; cleared when it cannot start

inline constexpr int VGA_FRAME_W = 640;
inline constexpr int VGA_FRAME_H = 400;

// How the frame fills the window (INI section "Graphics"): by default the largest whole
// multiple that fits, centred on black; SmoothScaling=True scales smoothly to the largest size
// that fits with the frame's shape; FixedWindow=True gives a fixed 640x400 window whose frame
// is stretched over the whole window or screen. WindowScale=n opens the window at n times
// 640x400 (0, the default: the largest multiple that fits the desktop).
enum class video_scaling { whole, smooth, stretch };
extern video_scaling video_scale_mode;
extern int video_window_scale;
// Reads FixedWindow, SmoothScaling and WindowScale from the settings file.
void video_read_ini(const char* filename);

// A rectangle in output pixels.
struct video_rect {
    int x, y, w, h;
};
// Where the frame goes in an output (window or screen) of out_w x out_h pixels.
video_rect video_fit(int out_w, int out_h, video_scaling mode);
// The multiple of 640x400 the window opens at on a desktop whose usable area is
// desk_w x desk_h: the one asked for (0: the largest), but never larger than fits, nor below 1.
int video_open_scale(int desk_w, int desk_h, int asked);

// The frame every drawing operation writes: VGA_FRAME_H rows of VGA_FRAME_W palette indices.
// It exists from program start, so drawing works whether or not the window is open.
const uint8* vga_frame();
// The same frame, writable: for tests that set up pixels before drawing.
uint8* vga_frame_for_test();
// FNV-1a (32 bits) of the frame's pixels.
uint32 vga_frame_hash();
// The frame's current 16 colours as r, g, b.
std::array<uint8, 48> vga_frame_palette();
int16 vga_currpal();

// A picture plane: a table of pictures and the converted images of the ones drawn so far.
struct ch2bmap_image {
    int width;  // frame pixels
    int height;
    const uint8* pixels; // nullptr: the picture does not exist
};
struct ch2bmap_plane;
extern ch2bmap_plane* const sprites_plane; // over vgatable
extern ch2bmap_plane* const alphas_plane;  // over ascii2vga
// The image of picture n (taken modulo 256) of a plane, cached for the rest of the run. w and h
// are the caller's size in draw units and rows; the picture keeps its own size.
const ch2bmap_image* ch2bmap(ch2bmap_plane* plane, int n, int16 w, int16 h);

// A playback that only verifies, with nothing to show it on (a video driver that shows nothing,
// or the CGA variant): no window and no video, keyboard or pad subsystem at all, so nothing
// is pumped or presented per tick. The game still draws every frame into the frame, since it
// reads pixels back. Chosen before ginit, for the rest of the run.
bool video_can_run_headless();
void video_set_headless();
bool video_headless();

// The display went away: the connection to it died (the X server stopped, the user logged
// out). A one-line message says so, nothing calls into the video library any more, and the
// program ends within about a second: on the game thread at once, through the hook, which
// keeps what must be kept and returns the exit status (non-zero); otherwise the game thread
// sees a quit request and ends in order, or the hook ends it a second later.
bool video_display_lost();
void video_set_display_lost_hook(int (*hook)());

// --- The overlay ----------------------------------------------------------------------------
// Lines of text the display lays over the frame as it shows it, never drawn into the frame the
// game draws and reads back (its pixels decide collisions and digging), so what they say cannot
// change a game: the session's messages, the marks on the playfield, the link's figures. One
// line a slot, at a logical position like the text of the draw interface; an opaque line hides
// what lies under its characters' cells, a clear one only under their strokes.
enum video_overlay_slot {
    OVERLAY_MESSAGE1,   // the session's message lines, at the top of the screen
    OVERLAY_MESSAGE2,
    OVERLAY_MARK_LOCAL, // "YOU" over the local sapper at the start of a round
    OVERLAY_MARK_PEER,  // the peer's name over the peer's sapper
    OVERLAY_LINK,       // the link's figures on the pause screen
    OVERLAY_ROW,        // the NetSim row's state in words, on the title screen
    OVERLAY_SLOTS
};
void video_overlay_set(int slot, int16 x, int16 y, std::string_view text, int16 colour, bool opaque);
void video_overlay_clear(int slot);
void video_overlay_clear_all();
// The slot's text as it is shown ("" when empty): what the player reads, for tests.
std::string video_overlay_text(int slot);
// Where the slot's text begins on the 320x200 screen; false when the slot is empty. For tests.
bool video_overlay_place(int slot, int16* x, int16* y);
// The frame as the display shows it: the game's frame with the overlay laid over it
// (VGA_FRAME_W x VGA_FRAME_H palette indices).
void video_compose_frame(uint8* out);

// Whether the window is open (between ginit and graphicsoff, never in CGA mode).
bool video_is_open();
// The window's title ("" while no window is open).
const char* video_window_title();
// The display flags: bit 0 set means full screen.
uint32 video_addflag();
// The window is full screen right now, as the window system reports it.
bool video_window_fullscreen();
// The window's SDL id (0 while no window is open), for tests that look at it.
uint32 video_window_id();
// Saved pictures held in image slots right now.
int video_saved_images();
// Switches the active table back to the VGA operations (the CGA variant is left in place
// otherwise for the whole run).
void vga_select();

// --- Display thread seams ----------------------------------------------------------------
bool display_thread_running();
// The number of the last frame handed to the display thread, and of the last one it showed.
uint32 display_submitted_seq();
uint32 display_completed_seq();
// While held, the display thread takes no submitted frame (mode changes still go through), so
// a test can queue several frames before it wakes.
void display_test_hold(bool hold);

// What the last presentation showed, recorded while recording is on.
struct video_present_record {
    uint32 count; // presentations since recording was switched on
    uint32 seq;   // frame number (0 for a synchronous presentation or a mode change redraw)
    uint32 hash;  // vga_frame_hash of the pixels shown
    std::array<uint8, 48> palette;
};
void video_test_record_presents(bool on);
video_present_record video_test_last_present();

// The display's refresh period that unpaced frames are shown at (doscreenupdate_unpaced), and
// the clock it reads (microseconds; nullptr puts the real one back).
uint32 video_refresh_period_us();
void video_test_unpaced_clock(uint64 (*now_us)());

// Failure injection for the start of the display thread.
enum class video_fault { none, sync_objects, queue_buffers, thread };
void video_test_inject_fault(video_fault f);
