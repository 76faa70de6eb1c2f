// The per-tick controls of the two sapper slots: direction from held keys, fire and its one
// tick of delay, the control byte, the NetSim source and the test feed.
#include "game/frameclock.h"
#include "game/game.h"
#include "platform/input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr uint8 R = CTRL_RIGHT, U = CTRL_UP, L = CTRL_LEFT, D = CTRL_DOWN, F = CTRL_FIRE;

void push_key(Uint32 type, int sc)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
    e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(sc);
    SDL_PushEvent(&e);
}

// Control bytes per key set, indexed by game tick.
struct script {
    std::vector<uint8> set[2];
};

uint8 script_feed(void* ctx, int keyset, uint32 tick)
{
    const auto& v = static_cast<script*>(ctx)->set[keyset];
    return tick < v.size() ? v[tick] : 0;
}

class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        initkeyb();
        kbd_reset_for_test();
        keyboard_default_bindings();
        input_reset_network();
        input_reset_directions();
        flushkeybuf();
        escape = pausef = start = anykeyf = false;
        saved_ftime = dgstate.ftime;
        dgstate.ftime = 1; // no pacing: frames go through at once
        dgstate.ticks = 0;
    }
    void TearDown() override
    {
        input_set_test_feed(nullptr, nullptr);
        input_reset_network();
        kbd_reset_for_test();
        restorekeyb();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        dgstate.ftime = saved_ftime;
        dgstate.ticks = 0;
        escape = false;
    }

    // One game tick as the game loop runs it: the frame step, then each slot's reading.
    struct tick_result {
        int16 dir[2];
        bool fire_active[2]; // what the game logic sees in this tick
    };
    tick_result tick(int slots = 2)
    {
        tick_result r{};
        newframe();
        for (int n = 0; n < slots; ++n) {
            r.fire_active[n] = input_get_fire_active(n);
            readdirect(n);
            r.dir[n] = getdirect(n);
        }
        ++dgstate.ticks;
        return r;
    }

    std::vector<int16> run_slot0(const std::vector<uint8>& bytes)
    {
        script s;
        s.set[0] = bytes;
        input_set_test_feed(script_feed, &s);
        std::vector<int16> dirs;
        for (std::size_t t = 0; t < bytes.size(); ++t)
            dirs.push_back(tick(1).dir[0]);
        input_set_test_feed(nullptr, nullptr);
        return dirs;
    }

    uint32 saved_ftime = 0;
};

struct dir_case {
    const char* name;
    std::vector<uint8> held;    // keys held at each tick
    std::vector<int16> expected; // direction of each tick
};

TEST_F(Input, DirectionFollowsTheNewestKeyAndFallsBackToOneStillHeld)
{
    const std::vector<dir_case> cases = {
        {"nothing held", {0, 0}, {-1, -1}},
        {"one key held", {R, R, R}, {0, 0, 0}},
        {"up pressed while right held, then released", {R, R | U, R | U, R}, {0, 2, 2, 0}},
        {"right released while up held", {R, R | U, U}, {0, 2, 2}},
        {"left and right pressed together", {L | R}, {0}},
        {"up and down pressed together", {U | D}, {6}},
        {"all four together: right wins", {U | D | L | R}, {0}},
        {"newest released: the last held in order up, down, left, right", {U, U | L, U | L | D, U | L}, {2, 4, 6, 4}},
        {"release of everything stops at once", {D, 0, 0}, {6, -1, -1}},
        {"a new press while another is held", {L, L | U, L | U, L | U | R}, {4, 2, 2, 0}},
    };
    for (const auto& c : cases) {
        input_reset_directions();
        dgstate.ticks = 0;
        EXPECT_EQ(run_slot0(c.held), c.expected) << c.name;
    }
}

TEST_F(Input, ControlBytePacksTheFiveFlags)
{
    struct {
        bool u, d, l, r, f;
        uint8 bits;
    } const cases[] = {
        {false, false, false, false, false, 0x00}, {true, false, false, false, false, 0x01},
        {false, true, false, false, false, 0x02},  {false, false, false, true, false, 0x04},
        {false, false, true, false, false, 0x08},  {false, false, false, false, true, 0x10},
        {true, false, true, false, true, 0x19},    {true, true, true, true, true, 0x1F},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(input_pack_controls(c.u, c.d, c.l, c.r, c.f), c.bits);
        bool u, d, l, r, f;
        input_unpack_controls(static_cast<uint8>(c.bits | CTRL_PAUSE | CTRL_QUIT | CTRL_FREEZE), &u, &d, &l, &r, &f);
        EXPECT_EQ(input_pack_controls(u, d, l, r, f), c.bits) << "link-only bits are not controls";
    }
}

TEST_F(Input, KeySetsOfBothPlayersGiveTheSnapshotOfPlayerOne)
{
    // Player 1 holds right and fire, player 2 holds up (W).
    push_key(SDL_KEYDOWN, SC_RIGHT);
    push_key(SDL_KEYDOWN, SC_F1);
    push_key(SDL_KEYDOWN, SC_W);
    checkkeyb();
    EXPECT_EQ(input_snapshot_primary_controls(), CTRL_RIGHT | CTRL_FIRE);
    // The snapshot used the latches up; the keys still held still count.
    push_key(SDL_KEYUP, SC_F1);
    EXPECT_EQ(input_snapshot_primary_controls(), CTRL_RIGHT);
    tick_result r = tick();
    EXPECT_EQ(r.dir[0], DIR_RIGHT);
    EXPECT_EQ(r.dir[1], DIR_UP);
    EXPECT_FALSE(firepflag);
    EXPECT_FALSE(fire2pflag);
}

TEST_F(Input, FireIsSeenByTheGameOneTickAfterItsReading)
{
    script s;
    s.set[0] = {0, F, 0, 0, F, F, F, 0, 0};
    s.set[1] = {F, 0, 0, 0, 0, 0, 0, 0, 0};
    input_set_test_feed(script_feed, &s);
    std::vector<bool> seen0, seen1;
    for (std::size_t t = 0; t < s.set[0].size(); ++t) {
        tick_result r = tick();
        seen0.push_back(r.fire_active[0]);
        seen1.push_back(r.fire_active[1]);
    }
    EXPECT_EQ(seen0, (std::vector<bool>{false, false, true, false, false, true, true, true, false}));
    EXPECT_EQ(seen1, (std::vector<bool>{false, true, false, false, false, false, false, false, false}));
}

TEST_F(Input, KeySeenByOnePollCountsForExactlyOneTick)
{
    push_key(SDL_KEYDOWN, SC_LEFT);
    push_key(SDL_KEYDOWN, SC_F1);
    checkkeyb(); // the poll sees both keys down
    push_key(SDL_KEYUP, SC_LEFT);
    push_key(SDL_KEYUP, SC_F1);
    readdirect(0);
    EXPECT_EQ(getdirect(0), DIR_LEFT);
    EXPECT_TRUE(firepflag);
    tick_result r = tick(1);
    EXPECT_EQ(r.dir[0], DIR_NONE);
    EXPECT_TRUE(r.fire_active[0]);
    EXPECT_FALSE(firepflag);
}

TEST_F(Input, PressBetweenPollsCountsOnlyForExtraKeys)
{
    // Down and up before the poll: the live state never shows it.
    push_key(SDL_KEYDOWN, SC_DOWN);
    push_key(SDL_KEYUP, SC_DOWN);
    EXPECT_EQ(tick(1).dir[0], DIR_NONE);
    // The same key as an extra key of the row is latched from the buffered press.
    keycodes[KEY_DOWN][2] = SC_DOWN;
    push_key(SDL_KEYDOWN, SC_DOWN);
    push_key(SDL_KEYUP, SC_DOWN);
    EXPECT_EQ(tick(1).dir[0], DIR_DOWN);
    EXPECT_EQ(tick(1).dir[0], DIR_NONE);
}

TEST_F(Input, ClearfireDropsTheLatchedFireOfThatKeySet)
{
    push_key(SDL_KEYDOWN, SC_TAB);
    push_key(SDL_KEYDOWN, SC_F1);
    checkkeyb();
    push_key(SDL_KEYUP, SC_TAB);
    push_key(SDL_KEYUP, SC_F1);
    clearfire(1);
    readdirect(0);
    readdirect(1);
    EXPECT_TRUE(firepflag);
    EXPECT_FALSE(fire2pflag);
}

TEST_F(Input, NetworkSourceDrivesEachSlotFromItsByte)
{
    input_enable_network_mode();
    EXPECT_EQ(slot_sources[0], INPUT_NETWORK);
    EXPECT_EQ(slot_sources[1], INPUT_NETWORK);
    // Local keys no longer move the slots.
    push_key(SDL_KEYDOWN, SC_UP);
    struct {
        uint8 b0, b1;
        int16 d0, d1;
        bool f0, f1;
    } const frames[] = {
        {R | F, L, 0, 4, true, false},
        {R | U, L | F, 2, 4, false, true},
        {R, 0, 0, -1, false, false},
        {0xFF, 0xE0, 4, -1, true, false}, // link-only bits are masked off; left is the newest
    };
    for (const auto& fr : frames) {
        newframe();
        input_set_network_controls(0, fr.b0);
        input_set_network_controls(1, fr.b1);
        readdirect(0);
        readdirect(1);
        EXPECT_EQ(getdirect(0), fr.d0);
        EXPECT_EQ(getdirect(1), fr.d1);
        EXPECT_EQ(firepflag, fr.f0);
        EXPECT_EQ(fire2pflag, fr.f1);
    }
    EXPECT_EQ(network_bits[0], CTRL_GAME_MASK);
    EXPECT_EQ(network_bits[1], 0);
}

TEST_F(Input, NetworkControlsOutsideTheTwoSlotsChangeNothing)
{
    input_enable_network_mode();
    input_set_network_controls(0, CTRL_UP);
    input_set_network_controls(1, CTRL_DOWN);
    for (int slot : {2, -1, 100})
        input_set_network_controls(slot, 0x1F);
    EXPECT_EQ(network_bits[0], CTRL_UP);
    EXPECT_EQ(network_bits[1], CTRL_DOWN);
    readdirect(2); // ignored as well
    EXPECT_EQ(getdirect(2), DIR_NONE);
}

TEST_F(Input, ResetNetworkReturnsSlotsToTheKeyboardWithFreshHistory)
{
    input_enable_network_mode();
    input_set_network_controls(0, CTRL_RIGHT);
    readdirect(0);
    EXPECT_EQ(getdirect(0), DIR_RIGHT);
    input_reset_network();
    EXPECT_EQ(slot_sources[0], INPUT_KEYSET1);
    EXPECT_EQ(slot_sources[1], INPUT_KEYSET2);
    EXPECT_EQ(network_bits[0], 0);
    // Held right again after the reset is a new press.
    input_enable_network_mode();
    input_set_network_controls(0, CTRL_RIGHT | CTRL_UP);
    readdirect(0);
    EXPECT_EQ(getdirect(0), DIR_RIGHT);
}

TEST_F(Input, RoundStartForgetsDirectionsAndFire)
{
    script s;
    s.set[0] = {R | F, R | F};
    input_set_test_feed(script_feed, &s);
    tick(1);
    tick(1);
    EXPECT_TRUE(firepactive);
    input_reset_directions();
    EXPECT_FALSE(firepactive);
    EXPECT_FALSE(firepflag);
    EXPECT_EQ(keydir, DIR_NONE);
    // Right is still held, but it counts as newly pressed again.
    dgstate.ticks = 1;
    EXPECT_EQ(tick(1).dir[0], DIR_RIGHT);
}

TEST_F(Input, FeedReplacesTheMovementKeysAndItsQuitBitActsAsExit)
{
    script s;
    s.set[0] = {L, L, static_cast<uint8>(L | CTRL_QUIT)};
    s.set[1] = {D, D, D};
    input_set_test_feed(script_feed, &s);
    push_key(SDL_KEYDOWN, SC_RIGHT); // ignored while the feed drives the slots
    tick_result r = tick();
    EXPECT_EQ(r.dir[0], DIR_LEFT);
    EXPECT_EQ(r.dir[1], DIR_DOWN);
    EXPECT_FALSE(escape);
    tick();
    EXPECT_FALSE(escape);
    newframe();
    EXPECT_TRUE(escape);
    // The function keys still work.
    escape = false;
    push_key(SDL_KEYDOWN, SC_SPACE);
    checkkeyb();
    EXPECT_TRUE(pausef);
}

// A whole game driven by the feed: the game loop polls, and the feed's quit ends it.
uint8 quit_after_ten(void*, int keyset, uint32 tick)
{
    if (tick >= 10)
        return CTRL_QUIT;
    return keyset == 0 ? static_cast<uint8>(tick % 2 == 0 ? CTRL_RIGHT : CTRL_RIGHT | CTRL_FIRE) : 0;
}

TEST_F(Input, FeedDrivesAWholeGameToItsEnd)
{
    dgstate.nplayers = 1;
    dgstate.sappers = 1;
    input_set_test_feed(quit_after_ten, nullptr);
    game();
    resetframe(false);
    EXPECT_TRUE(escape);
    EXPECT_EQ(dgstate.ticks, 10u);
}

} // namespace
