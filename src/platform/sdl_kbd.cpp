// The SDL event filter: notes every key press and release, buffers the presses for the
// keyboard poll, toggles full screen on Alt+Enter and turns SDL's quit event into a quit
// request that the game handles like the exit key.
#include "platform/sdl_kbd.h"

#include "platform/draw_api.h"
#include "platform/input.h"
#include "platform/sdl_pad.h"
#include "platform/sdl_pad_events.h"
#include "platform/sdl_vid.h"

#include <SDL.h>

#include <atomic>
#include <csignal>

#include <signal.h>

static_assert(KBD_NUM_SCANCODES == SDL_NUM_SCANCODES, "key state covers every scancode");
static_assert(SC_LALT == SDL_SCANCODE_LALT && SC_RALT == SDL_SCANCODE_RALT && SC_RETURN == SDL_SCANCODE_RETURN &&
                  SC_KP_ENTER == SDL_SCANCODE_KP_ENTER && SC_F10 == SDL_SCANCODE_F10 && SC_UP == SDL_SCANCODE_UP,
              "scancodes are SDL's");

kbent kbuffer[KBLEN] = {};
int16 klen = 0;

namespace {

bool keystate[KBD_NUM_SCANCODES] = {};
std::atomic<bool> quitrequested{false};
// A stop signal, noted by our own handler: heard whether or not the event queue is ever pumped
// (a headless playback never pumps it, nor does anything after the display went away).
volatile std::sig_atomic_t stop_signal = 0;
bool filter_installed = false;
bool events_started = false; // the events subsystem was started here, so it is stopped here

bool in_range(int key)
{
    return key >= 0 && key < KBD_NUM_SCANCODES;
}

void keydown(const SDL_KeyboardEvent& k)
{
    int sc = k.keysym.scancode;
    if (in_range(sc))
        keystate[sc] = true;
    if (sc == SDL_SCANCODE_LALT || sc == SDL_SCANCODE_RALT)
        return;
    if ((sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) && (k.keysym.mod & KMOD_ALT) != 0) {
        // Holding the keys must not flip the mode back and forth.
        if (k.repeat == 0)
            switchmode();
        return;
    }
    if (klen == KBLEN) {
        for (int i = 1; i < KBLEN; ++i)
            kbuffer[i - 1] = kbuffer[i];
        --klen;
    }
    kbuffer[klen].sym = static_cast<int16>(static_cast<uint16>(static_cast<uint32>(k.keysym.sym) & 0xFFFFu));
    kbuffer[klen].scancode = static_cast<int16>(sc);
    ++klen;
}

// Keeps every event queued for whoever else reads the queue.
int SDLCALL Handler(void*, SDL_Event* event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
        keydown(event->key);
        break;
    case SDL_KEYUP:
        if (in_range(event->key.keysym.scancode))
            keystate[event->key.keysym.scancode] = false;
        break;
    case SDL_QUIT:
        quitrequested.store(true);
        break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERAXISMOTION:
        pad_event(*event);
        break;
    default:
        break;
    }
    return 1;
}

extern "C" void on_stop_signal(int)
{
    stop_signal = 1;
}

} // namespace

void kbd_catch_stop_signals()
{
    // SDL would put its own handlers in when its event loop starts, and only pumping the queue
    // would deliver what they note.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read that waits on a pipe comes back with EINTR and sees the stop.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void kbd_note_quit()
{
    quitrequested.store(true);
}

void initkeyb()
{
    if (filter_installed || video_headless())
        return;
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0)
            return; // no events: no keyboard, the game still runs
        events_started = true;
    }
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    SDL_EventState(SDL_MOUSEBUTTONDOWN, SDL_IGNORE);
    SDL_EventState(SDL_MOUSEBUTTONUP, SDL_IGNORE);
    // Keys are read as keys; composed text would only fill the queue.
    SDL_StopTextInput();
    SDL_SetEventFilter(Handler, nullptr);
    filter_installed = true;
    klen = 0;
}

void restorekeyb()
{
    pad_quit();
    if (!filter_installed)
        return;
    SDL_SetEventFilter(nullptr, nullptr);
    filter_installed = false;
    SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
    SDL_EventState(SDL_MOUSEBUTTONDOWN, SDL_ENABLE);
    SDL_EventState(SDL_MOUSEBUTTONUP, SDL_ENABLE);
    if (events_started) {
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        events_started = false;
    }
}

void kbd_pump()
{
    if (!filter_installed || video_display_lost())
        return;
    SDL_PumpEvents();
    // The filter (and the renderer, for window events) has taken what it needs from these
    // events; nobody else reads them, and left in the queue they would fill it in a long
    // session.
    SDL_FlushEvents(SDL_WINDOWEVENT, SDL_SYSWMEVENT);
    SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEMOTION - 1);
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1);
    pad_poll();
}

bool kbhit()
{
    kbd_pump();
    return klen > 0;
}

bool kbd_key_down(int key)
{
    return in_range(key) && keystate[key];
}

bool kbd_async_key_state(int key)
{
    kbd_pump();
    return kbd_key_down(key);
}

bool kbd_pop(kbent* e)
{
    if (klen <= 0)
        return false;
    *e = kbuffer[0];
    for (int i = 1; i < klen; ++i)
        kbuffer[i - 1] = kbuffer[i];
    --klen;
    return true;
}

void kbd_flush()
{
    klen = 0;
}

bool kbd_quit_requested()
{
    return quitrequested.load() || stop_signal != 0;
}

void kbd_reset_for_test()
{
    quitrequested.store(false);
    stop_signal = 0;
    for (bool& k : keystate)
        k = false;
    klen = 0;
}
