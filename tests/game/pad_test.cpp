// Gamepads through SDL's virtual joystick: what a pad holds becomes the control byte the keys
// make, pads are taken and let go while the program runs, Start and Back act as the pause and
// exit keys, and a whole game driven by a pad is recorded and verifies.
#include "game/game.h"
#include "platform/input.h"
#include "platform/sdl_pad.h"

#include "record/record_sim.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// One virtual pad with every standard button and axis.
class virtual_pad {
public:
    virtual_pad()
    {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "test pad";
        int index = SDL_JoystickAttachVirtualEx(&d);
        if (index >= 0)
            joy_ = SDL_JoystickOpen(index);
    }
    ~virtual_pad() { unplug(); }
    virtual_pad(const virtual_pad&) = delete;
    virtual_pad& operator=(const virtual_pad&) = delete;

    bool ok() const { return joy_ != nullptr; }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joy_, b, down ? 1 : 0); }
    void axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(joy_, a, v); }
    void neutral()
    {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            SDL_JoystickSetVirtualButton(joy_, b, 0);
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
            SDL_JoystickSetVirtualAxis(joy_, a, 0);
    }
    // Holds the controls of one control byte on the D-pad and the south button.
    void hold(uint8 bits)
    {
        button(SDL_CONTROLLER_BUTTON_DPAD_UP, (bits & CTRL_UP) != 0);
        button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, (bits & CTRL_DOWN) != 0);
        button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, (bits & CTRL_LEFT) != 0);
        button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, (bits & CTRL_RIGHT) != 0);
        button(SDL_CONTROLLER_BUTTON_A, (bits & CTRL_FIRE) != 0);
    }
    void unplug()
    {
        if (joy_ == nullptr)
            return;
        SDL_JoystickID id = SDL_JoystickInstanceID(joy_);
        SDL_JoystickClose(joy_);
        joy_ = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id)
                SDL_JoystickDetachVirtual(i);
    }

private:
    SDL_Joystick* joy_ = nullptr;
};

void start_input()
{
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    initkeyb();
    detectjoy();
    kbd_reset_for_test();
    input_clear_latches();
    input_reset_directions();
    escape = pausef = start = anykeyf = false;
}

class PadTest : public ::testing::Test {
protected:
    void SetUp() override { start_input(); }
    void TearDown() override
    {
        pads.clear();
        restorekeyb();
        escape = pausef = start = anykeyf = false;
    }
    virtual_pad& plug()
    {
        pads.push_back(std::make_unique<virtual_pad>());
        kbd_pump();
        return *pads.back();
    }
    std::vector<std::unique_ptr<virtual_pad>> pads;
};

TEST_F(PadTest, WhatAPadHoldsIsTheControlByte)
{
    virtual_pad& p = plug();
    ASSERT_TRUE(p.ok()) << SDL_GetError();
    ASSERT_TRUE(pad_connected(0));
    struct {
        const char* what;
        std::function<void(virtual_pad&)> set;
        uint8 want;
    } cases[] = {
        {"nothing", [](virtual_pad&) {}, 0},
        {"D-pad up", [](virtual_pad& v) { v.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true); }, CTRL_UP},
        {"D-pad down", [](virtual_pad& v) { v.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true); }, CTRL_DOWN},
        {"D-pad left", [](virtual_pad& v) { v.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true); }, CTRL_LEFT},
        {"D-pad right", [](virtual_pad& v) { v.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true); }, CTRL_RIGHT},
        {"south", [](virtual_pad& v) { v.button(SDL_CONTROLLER_BUTTON_A, true); }, CTRL_FIRE},
        {"right and fire",
         [](virtual_pad& v) {
             v.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
             v.button(SDL_CONTROLLER_BUTTON_A, true);
         },
         static_cast<uint8>(CTRL_RIGHT | CTRL_FIRE)},
        {"east (not fire)", [](virtual_pad& v) { v.button(SDL_CONTROLLER_BUTTON_B, true); }, 0},
        {"stick left", [](virtual_pad& v) { v.axis(SDL_CONTROLLER_AXIS_LEFTX, -20000); }, CTRL_LEFT},
        {"stick up, all the way", [](virtual_pad& v) { v.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); }, CTRL_UP},
        {"stick inside the dead zone",
         [](virtual_pad& v) {
             v.axis(SDL_CONTROLLER_AXIS_LEFTX, PAD_DEAD_ZONE - 1);
             v.axis(SDL_CONTROLLER_AXIS_LEFTY, -(PAD_DEAD_ZONE - 1));
         },
         0},
        {"stick down and right",
         [](virtual_pad& v) {
             v.axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
             v.axis(SDL_CONTROLLER_AXIS_LEFTY, 30000);
         },
         static_cast<uint8>(CTRL_DOWN | CTRL_RIGHT)},
        {"right stick (not a direction)", [](virtual_pad& v) { v.axis(SDL_CONTROLLER_AXIS_RIGHTX, 30000); }, 0},
    };
    for (const auto& c : cases) {
        c.set(p);
        checkkeyb();
        EXPECT_EQ(input_snapshot_primary_controls(), c.want) << c.what;
        checkkeyb(); // still held at the next poll
        EXPECT_EQ(input_snapshot_primary_controls(), c.want) << c.what << ", held";
        p.neutral();
        checkkeyb();
        EXPECT_EQ(input_snapshot_primary_controls(), 0) << c.what << ", released";
    }
}

TEST_F(PadTest, SecondPadDrivesTheSecondSapper)
{
    virtual_pad& a = plug();
    virtual_pad& b = plug();
    ASSERT_TRUE(a.ok() && b.ok()) << SDL_GetError();
    ASSERT_TRUE(pad_connected(0) && pad_connected(1));
    b.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    b.button(SDL_CONTROLLER_BUTTON_A, true);
    checkkeyb();
    readdirect(0);
    readdirect(1);
    EXPECT_EQ(keydir, DIR_NONE);
    EXPECT_FALSE(firepflag);
    EXPECT_EQ(keydir2, DIR_LEFT);
    EXPECT_TRUE(fire2pflag);
}

TEST_F(PadTest, APressBetweenTwoPollsStillCountsOnce)
{
    virtual_pad& p = plug();
    ASSERT_TRUE(p.ok()) << SDL_GetError();
    p.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    kbd_pump(); // the window system's pace: pressed ...
    p.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    kbd_pump(); // ... and released before the game polls
    checkkeyb();
    readdirect(0);
    EXPECT_EQ(keydir, DIR_UP);
    checkkeyb();
    readdirect(0);
    EXPECT_EQ(keydir, DIR_NONE);
}

TEST_F(PadTest, StartPausesBackLeavesAnyButtonStarts)
{
    virtual_pad& p = plug();
    ASSERT_TRUE(p.ok()) << SDL_GetError();
    p.button(SDL_CONTROLLER_BUTTON_Y, true);
    checkkeyb();
    EXPECT_TRUE(teststart());
    EXPECT_TRUE(input_consume_anykey());
    EXPECT_FALSE(pausef || escape);
    p.neutral();
    p.button(SDL_CONTROLLER_BUTTON_START, true);
    checkkeyb();
    EXPECT_TRUE(pausef);
    EXPECT_FALSE(escape);
    p.neutral();
    p.button(SDL_CONTROLLER_BUTTON_BACK, true);
    checkkeyb();
    EXPECT_TRUE(escape);
}

TEST_F(PadTest, AnyButtonAnswersTheWaitForAKey)
{
    // The pause waits for any key; a pad's button ends it, and is used up by it.
    virtual_pad& p = plug();
    ASSERT_TRUE(p.ok()) << SDL_GetError();
    dgstate.ftime = 1;
    p.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(getkey(false), 0);
    pad_press left;
    EXPECT_FALSE(pad_pop_press(&left));
    checkkeyb();
    EXPECT_FALSE(pausef) << "the press that resumed must not pause again";
}

TEST_F(PadTest, PadsArePluggedAndUnpluggedWhileRunning)
{
    virtual_pad& a = plug();
    virtual_pad& b = plug();
    ASSERT_TRUE(a.ok() && b.ok()) << SDL_GetError();
    a.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    checkkeyb();
    EXPECT_EQ(input_snapshot_primary_controls(), CTRL_RIGHT);
    a.unplug(); // pulled out with the D-pad held: nothing stays held
    checkkeyb();
    EXPECT_FALSE(pad_connected(0));
    EXPECT_TRUE(pad_connected(1)); // the other pad keeps its place
    EXPECT_EQ(input_snapshot_primary_controls(), 0);
    b.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    checkkeyb();
    readdirect(1);
    EXPECT_EQ(keydir2, DIR_DOWN);
    virtual_pad& c = plug(); // a new pad takes the free place
    ASSERT_TRUE(c.ok()) << SDL_GetError();
    EXPECT_TRUE(pad_connected(0));
    c.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    checkkeyb();
    EXPECT_EQ(input_snapshot_primary_controls(), CTRL_UP);
}

// --- A whole game on a pad -----------------------------------------------------------------

// What the player holds on the pad on each tick, and the tick he presses Back on.
uint8 pad_script(uint32 tick)
{
    static const uint8 moves[] = {CTRL_RIGHT, CTRL_DOWN, CTRL_LEFT | CTRL_FIRE, CTRL_UP, 0, CTRL_RIGHT | CTRL_FIRE};
    return moves[(tick / 9) % 6];
}
constexpr uint32 PAD_GAME_TICKS = 300;

virtual_pad* game_pad = nullptr;

// Sets the pad for the tick about to be played, before the frame step polls it.
void pad_player(const char* phase)
{
    recsim::observe(phase);
    std::string p = phase;
    if (p != "post_tick" && p != "cleanup_post_tick")
        return;
    uint32 next = dgstate.ticks + 1;
    game_pad->hold(pad_script(next));
    game_pad->button(SDL_CONTROLLER_BUTTON_BACK, next >= PAD_GAME_TICKS);
}

class PadGameTest : public recsim::GameTest {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        recsim::GameTest::SetUp();
        input_set_test_feed(nullptr, nullptr); // the pad is the player, not a feed
        start_input();
    }
    void TearDown() override
    {
        game_pad = nullptr;
        restorekeyb();
        recsim::GameTest::TearDown();
    }
};

TEST_F(PadGameTest, AGameDrivenByAPadIsRecordedAndVerifies)
{
    virtual_pad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    kbd_pump();
    ASSERT_TRUE(pad_connected(0));
    game_pad = &pad;
    pad.hold(pad_script(0));
    game_trace_observer = pad_player;
    record("pad.esrf");
    game_trace_observer = recsim::observe;
    pad.neutral();
    std::vector<int16> recorded = s.keys[0];
    ASSERT_GE(recorded.size(), 200u);
    // The sapper went where the pad pointed: right first, then down.
    EXPECT_EQ(recorded[1], DIR_RIGHT);
    EXPECT_EQ(recorded[10], DIR_DOWN);
    EXPECT_EQ(recorded[19], DIR_LEFT + 100);

    std::string err;
    EXPECT_EQ(play("pad.esrf", &err), 0) << err;
    EXPECT_EQ(s.keys[0], recorded);
    EXPECT_TRUE(esrf_checked);
    EXPECT_FALSE(esrf_failed);
}

} // namespace
