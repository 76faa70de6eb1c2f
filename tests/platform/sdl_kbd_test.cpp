// The event filter: which presses are buffered, the live key state and the quit request,
// driven by events pushed into SDL's queue.
#include "platform/input.h"
#include "platform/sdl_kbd.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds one keyboard event and pushes it onto SDL's queue. The pressed or released state follows
// from the type. A sym of 0 means "derive the symbol from the scancode", so a literal symbol of 0
// can never be pushed. The tests query the keyboard right after pushing, without calling kbd_pump
// first.
void push_key(Uint32 type, int sc, Uint16 mod = KMOD_NONE, Uint8 repeat = 0, SDL_Keycode sym = 0)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
    e.key.keysym.sym = sym != 0 ? sym : SDL_SCANCODE_TO_KEYCODE(sc);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

// Pops entries until kbd_pop fails, so the result is oldest first and the buffer is left empty.
std::vector<int> drain_scancodes()
{
    std::vector<int> v;
    kbent e;
    while (kbd_pop(&e))
        v.push_back(e.scancode);
    return v;
}

class SdlKbd : public ::testing::Test {
protected:
    // The video subsystem comes up before initkeyb. kbd_reset_for_test then clears buffered
    // presses and key state, so nothing carries over from a previous test. TearDown undoes the
    // steps in reverse order.
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        initkeyb();
        kbd_reset_for_test();
    }
    void TearDown() override
    {
        kbd_reset_for_test();
        restorekeyb();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

TEST_F(SdlKbd, PressesAreBufferedOldestFirstWithSymbolAndScancode)
{
    push_key(SDL_KEYDOWN, SC_A, KMOD_NONE, 0, 'a');
    push_key(SDL_KEYUP, SC_A);
    push_key(SDL_KEYDOWN, SC_F1);
    push_key(SDL_KEYDOWN, SC_F1, KMOD_NONE, 1); // auto-repeat counts as a press
    ASSERT_TRUE(kbhit());
    kbent e;
    ASSERT_TRUE(kbd_pop(&e));
    EXPECT_EQ(e.scancode, SC_A);
    EXPECT_EQ(e.sym, 'a');
    // The key-up between them was not buffered, while the auto-repeat press was, so F1 appears
    // twice.
    EXPECT_EQ(drain_scancodes(), (std::vector<int>{SC_F1, SC_F1}));
    EXPECT_FALSE(kbhit());
}

TEST_F(SdlKbd, KeySymbolIsCutToSixteenBits)
{
    // Keys without a character have symbols with bit 30 set; only the low 16 bits are kept.
    push_key(SDL_KEYDOWN, SC_F1);
    kbent e;
    ASSERT_TRUE(kbd_pop(&e));
    EXPECT_EQ(static_cast<uint16>(e.sym), static_cast<uint16>(SDLK_F1 & 0xFFFF));
}

TEST_F(SdlKbd, ThirtyOnePressesKeepTheLastThirty)
{
    // KBLEN + 1 presses on consecutive scancodes. The oldest, SC_A, is dropped, so SC_A + 1
    // through SC_A + KBLEN remain, in order.
    for (int i = 0; i < KBLEN + 1; ++i)
        push_key(SDL_KEYDOWN, SC_A + i);
    std::vector<int> got = drain_scancodes();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(KBLEN));
    EXPECT_EQ(got.front(), SC_A + 1);
    EXPECT_EQ(got.back(), SC_A + KBLEN);
}

TEST_F(SdlKbd, AltIsNeverBufferedAndAltEnterIsNotAPress)
{
    // Both Alt keys pressed on their own, then Return and keypad Enter each held with an Alt
    // modifier. None of the four may reach the buffer.
    push_key(SDL_KEYDOWN, SC_LALT, KMOD_LALT);
    push_key(SDL_KEYDOWN, SC_RALT, KMOD_RALT);
    push_key(SDL_KEYDOWN, SC_RETURN, KMOD_LALT);
    push_key(SDL_KEYDOWN, SC_KP_ENTER, KMOD_RALT);
    EXPECT_FALSE(kbhit());
    // Alt is still a key that is down.
    EXPECT_TRUE(kbd_async_key_state(SC_LALT));
    // Enter alone is an ordinary press.
    push_key(SDL_KEYDOWN, SC_RETURN);
    EXPECT_EQ(drain_scancodes(), (std::vector<int>{SC_RETURN}));
}

TEST_F(SdlKbd, KeyStateFollowsPressAndRelease)
{
    EXPECT_FALSE(kbd_async_key_state(SC_UP));
    push_key(SDL_KEYDOWN, SC_UP);
    EXPECT_TRUE(kbd_async_key_state(SC_UP));
    EXPECT_FALSE(kbd_async_key_state(SC_DOWN));
    push_key(SDL_KEYUP, SC_UP);
    EXPECT_FALSE(kbd_async_key_state(SC_UP));
}

TEST_F(SdlKbd, CodesOutsideTheScancodeRangeAreNeverDown)
{
    // A settings file can name any number; none of these may index the key state.
    for (int key : {-2, -1, KBD_NUM_SCANCODES, KBD_NUM_SCANCODES + 1, 100000, INT32_MAX, INT32_MIN}) {
        EXPECT_FALSE(kbd_async_key_state(key)) << key;
        EXPECT_FALSE(kbd_key_down(key)) << key;
    }
}

TEST_F(SdlKbd, QuitEventIsARequestNotAnExit)
{
    EXPECT_FALSE(kbd_quit_requested());
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    kbd_pump();
    EXPECT_TRUE(kbd_quit_requested());
    // A second pump with no new event must not clear the flag.
    kbd_pump();
    EXPECT_TRUE(kbd_quit_requested()) << "the request stays until the program ends";
}

TEST_F(SdlKbd, KeyEventsDoNotPileUpInTheQueue)
{
    // 200 key events in all. One pump has to remove every one of them, not just the first.
    for (int i = 0; i < 100; ++i) {
        push_key(SDL_KEYDOWN, SC_A);
        push_key(SDL_KEYUP, SC_A);
    }
    kbd_pump();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP), 0);
}

// Runs without the fixture, so SDL video is not initialised and initkeyb is never called. Calling
// restorekeyb twice shows that it can be repeated.
TEST(SdlKbdWithoutInit, EverythingIsHarmlessBeforeInitkeyb)
{
    restorekeyb();
    kbd_pump();
    EXPECT_FALSE(kbhit());
    EXPECT_FALSE(kbd_async_key_state(SC_UP));
    kbent e;
    EXPECT_FALSE(kbd_pop(&e));
    restorekeyb();
}

} // namespace
