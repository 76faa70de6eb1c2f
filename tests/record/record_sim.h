// Whole games through the real game loop for the recorder tests. The stand-in actors read no
// controls, so a trace observer plays the sapper's part at the start of every tick: it reads
// each slot's controls through the recorder hooks exactly as the keyboard does (the extended
// player may replace them, a classic playback supplies the direction), and lets them steer the
// random generator, so that a wrong input shows in the state hash.
#pragma once

#include "app/main.h"
#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "platform/input.h"
#include "record/record.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace recsim {

struct Sim {
    // The live controls of a slot on a tick (0-based: the ticks played before it).
    std::function<uint8(int slot, uint32 tick)> live = [](int, uint32) { return uint8{0}; };
    bool effect = true;          // the controls steer the random generator
    int ticks_per_round = 0;     // > 0: the sappers die after that many ticks of a round
    uint32 escape_at = 0;        // > 0: the exit key is read during the tick that ends with this count
    uint32 cheat_at = 0;         // > 0: the "Cheat" key is pressed during that tick
    std::vector<uint8> used[2];  // the control bits the game used, per slot and tick read
    std::vector<int16> dirs[2];  // the directions the sapper took
    std::vector<int32> seeds;    // the seed of every round
    int tick_in_round = 0;
};

inline Sim* sim = nullptr;

inline int16 bitsdir(uint8 bits)
{
    if (bits & 0x04)
        return DIR_RIGHT;
    if (bits & 0x08)
        return DIR_LEFT;
    if (bits & 0x01)
        return DIR_UP;
    if (bits & 0x02)
        return DIR_DOWN;
    return DIR_NONE;
}

inline void observe(const char* phase)
{
    Sim& s = *sim;
    std::string p = phase;
    if (p == "pre") {
        if (s.tick_in_round == 0)
            s.seeds.push_back(dgstate.randv);
        if (s.cheat_at != 0 && dgstate.ticks + 1 == s.cheat_at)
            reccheat();
        for (int n = dgstate.curplayer; n < dgstate.curplayer + dgstate.sappers; ++n) {
            uint8 bits = esrf_input(n, s.live(n, dgstate.ticks));
            int16 dir = bitsdir(bits);
            bool fire = (bits & 0x10) != 0;
            if (playing && !esrf_playing)
                playgetdir(&dir, &fire);
            recputdir(dir, fire);
            esrf_movement(n, dir, fire);
            s.used[n].push_back(bits);
            s.dirs[n].push_back(static_cast<int16>(dir + (fire ? 100 : 0)));
            if (s.effect)
                for (int i = 0; i < dir + 2 + (fire ? 8 : 0); ++i)
                    randno(1);
        }
    }
    if (p == "post_tick") {
        if (s.ticks_per_round > 0 && ++s.tick_in_round == s.ticks_per_round) {
            s.tick_in_round = 0;
            setdead(true);
        }
        if (s.escape_at != 0 && dgstate.ticks + 1 == s.escape_at)
            escape = true;
    }
}

// A fresh game state and recorder for every test, in a private directory.
class GameTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
    Sim s;

    void SetUp() override
    {
        static bool video = false;
        if (!video) {
            ddap->ginit();
            video = true;
        }
        if (recbuffer() == nullptr) {
            ASSERT_TRUE(recstart());
        }
        sim = &s;
        game_trace_observer = observe;
        dgstate.ftime = 1;
        dgstate.nplayers = 1;
        dgstate.sappers = 1;
        dgstate.gauntlet = false;
        dgstate.netsim = false;
        dgstate.startlev = 1;
        dgstate.gtime = 120;
        bonusscore = 20000;
        load_builtin_levels();
        escape = false;
        gotname = false;
        gotgame = false;
        playing = false;
        esrf_playing = false;
        playtakeat = 0;
        playtakeftime = 0;
        kludge = false;
    }
    void TearDown() override
    {
        game_trace_observer = nullptr;
        sim = nullptr;
        esrf_recreset();
        esrf_stopplay();
        escape = false;
        gotname = false;
        playtakeat = 0;
        playtakeftime = 0;
        load_builtin_levels();
    }

    // Plays one live game, recorded into name (classic names are saved afterwards).
    void record(const std::string& name)
    {
        ASSERT_TRUE(recname(name.c_str()));
        escape = false;
        recinit();
        game();
        gotgame = true;
        recsavesrf();
        gotname = false;
        escape = false;
    }

    // Plays a recording back as /E does, returning its exit status; err gets standard error.
    int play(const std::string& name, std::string* err = nullptr)
    {
        s.used[0].clear();
        s.used[1].clear();
        s.dirs[0].clear();
        s.dirs[1].clear();
        s.seeds.clear();
        s.tick_in_round = 0;
        testing::internal::CaptureStderr();
        openplay(name.c_str());
        int status = playback_status(name.c_str());
        std::string e = testing::internal::GetCapturedStderr();
        if (err != nullptr)
            *err = e;
        return status;
    }

    void newscript()
    {
        Sim fresh;
        fresh.live = s.live;
        fresh.effect = s.effect;
        fresh.ticks_per_round = s.ticks_per_round;
        s = fresh;
    }
};

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> v;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos)
            e = text.size();
        v.push_back(text.substr(p, e - p));
        p = e + 1;
    }
    return v;
}

inline std::string join(const std::vector<std::string>& v)
{
    std::string r;
    for (auto& l : v)
        r += l + "\n";
    return r;
}

} // namespace recsim
