// Gamepads: the event filter notes plugging, unplugging and presses; the poll opens and closes
// the controllers (never from inside the filter) and the game reads the live state.
#include "platform/sdl_pad.h"
#include "platform/sdl_pad_events.h"

#include "platform/input.h"
#include "platform/sdl_vid.h"

#include <SDL.h>

#include <initializer_list>

namespace {

// One place per pad: the open controller, its joystick instance id (-1 when empty) and the control
// bits pressed since pad_take_latched last cleared them. A default-made place is the empty one,
// and release relies on that.
struct pad_place {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
    uint8 latched = 0;
};

// Indexed by place number; place n is the n that pad_connected, pad_controls and pad_take_latched
// take.
pad_place places[PAD_SLOTS];
bool started = false; // the subsystem was started here
bool rescan = false;  // a pad was plugged in or pulled out since the last poll

// Presses queued by the filter for pad_pop_press, oldest first; npresses counts the entries in
// use.
constexpr int PRESS_QUEUE = 16;
pad_press presses[PRESS_QUEUE];
int npresses = 0;

// Empty places never match, so an id of -1 is never found.
int place_of(SDL_JoystickID id)
{
    for (int n = 0; n < PAD_SLOTS; ++n)
        if (places[n].controller != nullptr && places[n].id == id)
            return n;
    return -1;
}

// Resetting the place also drops its latched bits.
void release(int n)
{
    if (places[n].controller != nullptr)
        SDL_GameControllerClose(places[n].controller);
    places[n] = pad_place{};
}

// Lets go of pads no longer attached, then gives free places to controllers not yet taken.
void take_pads()
{
    // Detached pads are let go first, so their places are free for the scan below.
    for (int n = 0; n < PAD_SLOTS; ++n)
        if (places[n].controller != nullptr && !SDL_GameControllerGetAttached(places[n].controller))
            release(n);
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        // The device index i is not the instance id, hence the lookup through
        // SDL_JoystickGetDeviceInstanceID before the place search.
        if (!SDL_IsGameController(i) || place_of(SDL_JoystickGetDeviceInstanceID(i)) >= 0)
            continue;
        int free_place = -1;
        for (int n = 0; n < PAD_SLOTS && free_place < 0; ++n)
            if (places[n].controller == nullptr)
                free_place = n;
        // With every place taken, the remaining devices stay unopened; a later rescan after an
        // unplug can take them.
        if (free_place < 0)
            return;
        SDL_GameController* c = SDL_GameControllerOpen(i);
        // A device that fails to open is skipped, and its free place is left for the next device.
        if (c == nullptr)
            continue;
        places[free_place].controller = c;
        places[free_place].id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
        places[free_place].latched = 0;
    }
}

// Buttons other than the D-pad and A give 0, so they add nothing to the latched or live bits.
uint8 button_bit(Uint8 button)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return CTRL_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return CTRL_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return CTRL_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return CTRL_RIGHT;
    case SDL_CONTROLLER_BUTTON_A:
        return CTRL_FIRE;
    default:
        return 0;
    }
}

// Each axis counts only at or past PAD_DEAD_ZONE in either direction: x = -12000 gives CTRL_LEFT,
// x = 11999 gives nothing.
uint8 stick_bits(int x, int y)
{
    uint8 bits = 0;
    if (x <= -PAD_DEAD_ZONE)
        bits |= CTRL_LEFT;
    if (x >= PAD_DEAD_ZONE)
        bits |= CTRL_RIGHT;
    if (y <= -PAD_DEAD_ZONE)
        bits |= CTRL_UP;
    if (y >= PAD_DEAD_ZONE)
        bits |= CTRL_DOWN;
    return static_cast<uint8>(bits);
}

// Appends at the end; the shift below keeps the newest 16 presses.
void queue_press(int n, pad_button b)
{
    if (npresses == PRESS_QUEUE) { // full: the oldest goes, as with the key buffer
        for (int i = 1; i < PRESS_QUEUE; ++i)
            presses[i - 1] = presses[i];
        --npresses;
    }
    presses[npresses++] = pad_press{n, b};
}

} // namespace

// Runs inside the keyboard's event filter, so device changes only set rescan; opening and closing
// wait for pad_poll.
void pad_event(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        rescan = true;
        break;
    case SDL_CONTROLLERBUTTONDOWN: {
        // Events from a controller that holds no place (not yet taken, or beyond the two places)
        // are ignored.
        int n = place_of(e.cbutton.which);
        if (n < 0)
            break;
        // The bits are ORed in, so a press released before the game reads it still counts once.
        places[n].latched = static_cast<uint8>(places[n].latched | button_bit(e.cbutton.button));
        // Every button press is queued, not only those that map to a control bit.
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_START)
            queue_press(n, pad_button::start_button);
        else if (e.cbutton.button == SDL_CONTROLLER_BUTTON_BACK)
            queue_press(n, pad_button::back_button);
        else
            queue_press(n, pad_button::other_button);
        break;
    }
    case SDL_CONTROLLERAXISMOTION: {
        int n = place_of(e.caxis.which);
        if (n < 0)
            break;
        // Only the left stick feeds the latch, one axis per event, with the other axis passed as
        // 0. A stick that returns inside the dead zone clears nothing; only pad_take_latched
        // clears.
        if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX)
            places[n].latched = static_cast<uint8>(places[n].latched | stick_bits(e.caxis.value, 0));
        else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY)
            places[n].latched = static_cast<uint8>(places[n].latched | stick_bits(0, e.caxis.value));
        break;
    }
    default:
        break;
    }
}

void pad_init()
{
    if (video_headless())
        return; // nothing shown, nothing pressed
    // started records that the subsystem was started here, so pad_quit stops only what this file
    // began.
    if (!started && SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
        // Pads are read while the window may be in the background.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            return; // no pads: the keyboard still works
        started = true;
    }
    take_pads();
    // The pads were just taken, so a device change noted earlier needs no second pass.
    rescan = false;
}

// Closes every place and drops queued presses even when the subsystem was started elsewhere.
void pad_quit()
{
    for (int n = 0; n < PAD_SLOTS; ++n)
        release(n);
    npresses = 0;
    rescan = false;
    if (started) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        started = false;
    }
}

void pad_poll()
{
    // Nothing happens until the filter has noted a device change, nor once the subsystem is down.
    if (!rescan || SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0)
        return;
    rescan = false;
    take_pads();
}

bool pad_connected(int n)
{
    return n >= 0 && n < PAD_SLOTS && places[n].controller != nullptr;
}

uint8 pad_controls(int n)
{
    if (!pad_connected(n))
        return 0;
    SDL_GameController* c = places[n].controller;
    // Reads the live state, not the latch: stick bits first, then each D-pad button and A ORed in.
    // Stick left with D-pad right gives both bits.
    uint8 bits = stick_bits(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX),
                            SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    for (SDL_GameControllerButton b : {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                       SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                                       SDL_CONTROLLER_BUTTON_A})
        if (SDL_GameControllerGetButton(c, b) != 0)
            bits = static_cast<uint8>(bits | button_bit(static_cast<Uint8>(b)));
    return bits;
}

// Returns and clears the latch; a place without a pad gives 0.
uint8 pad_take_latched(int n)
{
    if (!pad_connected(n))
        return 0;
    uint8 b = places[n].latched;
    places[n].latched = 0;
    return b;
}

// Takes from the front and shifts the rest down, so presses come out in the order the filter
// queued them.
bool pad_pop_press(pad_press* p)
{
    if (npresses == 0)
        return false;
    *p = presses[0];
    for (int i = 1; i < npresses; ++i)
        presses[i - 1] = presses[i];
    --npresses;
    return true;
}
