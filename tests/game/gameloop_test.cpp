// Whole games of empty rounds through the loop: the order of the phases, the round seeds,
// turn-taking and the frame count.
#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "platform/input.h"
#include "platform/sdl_kbd.h"

#include "test_util.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace {

struct Script {
    int ticks_per_round = 4;   // each round's sappers die after this many ticks
    int escape_at_tick = -1;   // the exit key, read during this tick's frame step (0-based, game-wide)
    std::vector<std::string> phases;
    std::vector<int32> round_seeds;
    std::vector<int16> round_players;
    int tick_in_round = 0;
    int ticks = 0;
};
Script* script = nullptr;

void observe(const char* phase)
{
    Script& s = *script;
    std::string p = phase;
    s.phases.push_back(p);
    if (p == "pre" && s.tick_in_round == 0) {
        s.round_seeds.push_back(dgstate.randv);
        s.round_players.push_back(dgstate.curplayer);
    }
    if (p == "post_tick" || p == "cleanup_post_tick") {
        ++s.ticks;
        if (p == "post_tick" && ++s.tick_in_round == s.ticks_per_round) {
            s.tick_in_round = 0;
            setdead(true);
        }
        if (s.ticks == s.escape_at_tick)
            escape = true; // as if the exit key was handled during this tick
    }
}

class GameLoopTest : public ::testing::Test {
protected:
    Script s;
    void SetUp() override
    {
        static bool video = false;
        if (!video) {
            ddap->ginit();
            video = true;
        }
        script = &s;
        game_trace_observer = observe;
        dgstate.ftime = 1; // no pacing
        dgstate.nplayers = 1;
        dgstate.sappers = 1;
        dgstate.gauntlet = false;
        dgstate.startlev = 1;
        escape = false;
        load_builtin_levels();
    }
    void TearDown() override
    {
        game_trace_observer = nullptr;
        script = nullptr;
        escape = false;
    }
};

const std::vector<std::string> tick_phases = {"pre", "post_sapper", "post_monsters", "post_bags", "post_tick"};
const std::vector<std::string> cleanup_phases = {"cleanup_pre", "cleanup_post_bags", "cleanup_post_sapper",
                                                 "cleanup_post_monsters", "cleanup_post_tick"};

TEST_F(GameLoopTest, OnePlayerGameOfEmptyRounds)
{
    game();
    // Three lives: three rounds of four ticks, each followed by one quiet cleanup tick.
    std::vector<std::string> want;
    for (int r = 0; r < 3; ++r) {
        for (int t = 0; t < s.ticks_per_round; ++t)
            want.insert(want.end(), tick_phases.begin(), tick_phases.end());
        want.insert(want.end(), cleanup_phases.begin(), cleanup_phases.end());
    }
    EXPECT_EQ(s.phases, want);
    uint64 base = game_seedbase_current();
    ASSERT_EQ(s.round_seeds.size(), 3u);
    for (uint32 r = 0; r < 3; ++r)
        EXPECT_EQ(s.round_seeds[r], roundseed(base, r)) << r;
    // Then 50 frames of "GAME OVER".
    EXPECT_EQ(getframe(), 15u + 50u);
    EXPECT_EQ(dgstate.ticks, 15u);
    EXPECT_EQ(getlives(0), 0);
    EXPECT_TRUE(gamerunning());
}

TEST_F(GameLoopTest, ExitKeyEndsTheGameAtOnce)
{
    s.ticks_per_round = 100;
    s.escape_at_tick = 2;
    game();
    // The round ends at the end of that tick: no further frame, and no cleanup ticks.
    std::vector<std::string> want;
    for (int t = 0; t < 2; ++t)
        want.insert(want.end(), tick_phases.begin(), tick_phases.end());
    EXPECT_EQ(s.phases, want);
    EXPECT_EQ(getframe(), 2u);
    EXPECT_EQ(dgstate.ticks, 2u);
    EXPECT_EQ(getlives(0), 3);
}

TEST_F(GameLoopTest, AlternatingPlayersTakeTurns)
{
    dgstate.nplayers = 2;
    game();
    EXPECT_EQ(s.round_players, (std::vector<int16>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(getlives(0), 0);
    EXPECT_EQ(getlives(1), 0);
    // Each of the six rounds announces its player for 45 frames, and each player's game ends
    // with 50 frames of "GAME OVER".
    EXPECT_EQ(getframe(), 6u * (45 + 5) + 2u * 50u);
    uint64 base = game_seedbase_current();
    for (uint32 r = 0; r < s.round_seeds.size(); ++r)
        EXPECT_EQ(s.round_seeds[r], roundseed(base, r)) << r;
}

TEST_F(GameLoopTest, GamesDoNotInheritEachOthersState)
{
    dgstate.gauntlet = true;
    dgstate.gtime = 1;
    dgstate.timeout = true; // as a timed-out gauntlet leaves it
    gamedat[1].level = 37;
    s.ticks_per_round = 1;
    dgstate.gauntlet = false;
    game();
    EXPECT_FALSE(dgstate.timeout);
    EXPECT_EQ(s.round_seeds.size(), 3u);
    EXPECT_EQ(gamedat[1].level, 1);
}

TEST_F(GameLoopTest, GauntletSetsItsClock)
{
    dgstate.gauntlet = true;
    dgstate.gtime = 3599;
    s.ticks_per_round = 1;
    s.escape_at_tick = 1;
    game();
    // Set at the start, then one tick of the clock for the one tick played.
    EXPECT_EQ(dgstate.cgtime, 3599u * 1193181u - 80000u);
    dgstate.gauntlet = false;
}

TEST_F(GameLoopTest, AnAbandonedAlternatingGameAnnouncesNothingInTheNextGame)
{
    // Players taking turns, left with the exit key: the turn passes and would be announced.
    dgstate.nplayers = 2;
    s.ticks_per_round = 100;
    s.escape_at_tick = 2;
    game();
    EXPECT_EQ(getframe(), 45u + 2u);
    // The next game, of one player, starts at once.
    dgstate.nplayers = 1;
    escape = false;
    s = Script{};
    s.ticks_per_round = 100;
    s.escape_at_tick = 2;
    game();
    EXPECT_EQ(getframe(), 2u) << "no PLAYER 1 announcement";
}

namespace {
std::vector<bool> paused_at_round_start;
bool round_started = true;
void observe_pause(const char* phase)
{
    observe(phase);
    if (std::strcmp(phase, "pre") == 0 && round_started)
        paused_at_round_start.push_back(pausef);
    round_started = std::strncmp(phase, "cleanup", 7) == 0;
}
} // namespace

TEST_F(GameLoopTest, APausePressedBeforeARoundDoesNotPauseIt)
{
    // The key that started the game, or one pressed between rounds, would otherwise wait for
    // another key before the first tick is played.
    paused_at_round_start.clear();
    round_started = true;
    game_trace_observer = observe_pause;
    pausef = true;
    s.ticks_per_round = 2;
    game();
    EXPECT_EQ(paused_at_round_start, (std::vector<bool>{false, false, false}));
    pausef = false;
}

namespace {
int pause_tick = -1;
void observe_pause_press(const char* phase)
{
    observe(phase);
    if (std::strcmp(phase, "post_tick") == 0 && script->ticks == pause_tick) {
        // The pause key during this tick, and the key that ends the pause already waiting.
        pausef = true;
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = SDL_SCANCODE_X;
        e.key.keysym.sym = SDLK_x;
        SDL_PushEvent(&e);
        akeypressed = 0;
    }
    if (std::strcmp(phase, "pre") == 0 && script->ticks == pause_tick) {
        EXPECT_FALSE(pausef);
        EXPECT_EQ(akeypressed, 0) << "the pause, not the game, took the key";
        EXPECT_FALSE(kbhit());
    }
}
} // namespace

TEST_F(GameLoopTest, PauseWaitsForAKeyAndTheGameGoesOn)
{
    initkeyb();
    kbd_reset_for_test();
    game_trace_observer = observe_pause_press;
    pause_tick = 2;
    s.ticks_per_round = 4;
    game();
    // The game is the same as without the pause: three rounds of four ticks and a cleanup tick.
    EXPECT_EQ(dgstate.ticks, 15u);
    EXPECT_EQ(s.round_seeds.size(), 3u);
    EXPECT_FALSE(pausef);
    pause_tick = -1;
    restorekeyb();
}

namespace {
std::vector<int16> levels_played;
void observe_levels(const char* phase)
{
    observe(phase);
    if (std::strcmp(phase, "pre") == 0) // every round here is one tick long
        levels_played.push_back(levno());
}
} // namespace

TEST_F(GameLoopTest, ACompletedLevelLeadsToTheNextUpToLevel1000)
{
    // Maps without emeralds: each level is complete at the end of its first tick.
    for (auto& level : dgstate.leveldat)
        for (auto& row : level) {
            std::memset(row, ' ', MWIDTH);
            row[MWIDTH] = 0;
        }
    levels_played.clear();
    game_trace_observer = observe_levels;
    dgstate.startlev = 998;
    s.ticks_per_round = 100;
    s.escape_at_tick = 5 * 2; // five levels: one tick and one cleanup tick each
    game();
    EXPECT_EQ(levels_played, (std::vector<int16>{998, 999, 1000, 1000, 1000}));
    EXPECT_EQ(gamedat[0].level, 1000);
    EXPECT_EQ(levplan(), 5);
    EXPECT_EQ(getlives(0), 3) << "a completed level costs no life";
    dgstate.startlev = 1;
}

} // namespace
