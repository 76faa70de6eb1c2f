// Whole games through the real game loop and the real actors for the recorder tests. The
// controls come in through the keyboard's own path: a test feed holds the movement and fire
// keys of each key set tick by tick (and can press the exit key), and the function keys are
// pressed into the keyboard buffer; the sapper reads them, the recorders record them, and a
// playback replaces them. A trace observer only watches: what each slot's reading gave and
// where each sapper went, tick by tick, and the seed of every round.
#pragma once

#include "app/main.h"
#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/scores.h"
#include "platform/input.h"
#include "record/record.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace recsim {

struct Sim {
    // The keys of key set `slot` held while the tick with that count (0-based) is played.
    std::function<uint8(int slot, uint32 tick)> live = [](int, uint32) { return uint8{0}; };
    uint32 escape_at = 0; // > 0: the exit key is pressed before the tick with this count: the game ends there
    uint32 cheat_at = 0;  // > 0: the "Cheat" key is pressed before the tick with count cheat_at - 1
    bool cheated = false;
    std::vector<int16> keys[2];       // per tick: the slot's reading, direction + 100 with fire
    std::vector<std::string> moves[2]; // per tick: where the sapper of the slot stands, and how
    std::vector<int32> seeds;          // the seed of every round
    std::vector<uint32> round_ticks;   // the ticks played before each round
    bool round_starts = true;
};

inline Sim* sim = nullptr;

inline uint8 feed(void*, int keyset, uint32 tick)
{
    Sim& s = *sim;
    uint8 bits = s.live(keyset, tick);
    if (keyset == 0 && s.escape_at != 0 && tick == s.escape_at)
        bits = static_cast<uint8>(bits | CTRL_QUIT);
    if (keyset == 0 && s.cheat_at != 0 && tick + 1 == s.cheat_at && !s.cheated && klen < KBLEN) {
        // The poll takes the buffered press right after asking the feed.
        kbuffer[klen++] = kbent{static_cast<int16>('t'), static_cast<int16>(keycodes[KEY_CHEAT][0])};
        s.cheated = true;
    }
    return bits;
}

inline std::string movement(int n)
{
    const sapper& d = digdat[n];
    char b[64];
    std::snprintf(b, sizeof b, "%d,%d %d %s%s", d.dob.x, d.dob.y, d.dob.dir, d.dob.alive ? "alive" : "dead",
                  d.notfiring ? "" : " firing");
    return b;
}

inline void observe(const char* phase)
{
    Sim& s = *sim;
    std::string p = phase;
    if (p == "pre" && s.round_starts) {
        s.seeds.push_back(dgstate.randv);
        s.round_ticks.push_back(dgstate.ticks);
        s.round_starts = false;
    }
    if (p == "cleanup_post_tick")
        s.round_starts = true;
    if (p == "post_sapper" || p == "cleanup_post_sapper")
        for (int n = dgstate.curplayer; n < dgstate.curplayer + dgstate.sappers; ++n) {
            int16 dir = n == 0 ? keydir : keydir2;
            bool fire = n == 0 ? firepflag : fire2pflag;
            s.keys[n].push_back(static_cast<int16>(dir + (fire ? 100 : 0)));
            s.moves[n].push_back(movement(n));
        }
}

inline bool typist_kbhit()
{
    return true;
}
inline int16 typist_getkey(bool)
{
    return 'a';
}

// A fresh game state and recorder for every test, in a private directory; a player who types
// "AAA" should a game reach the high-score table.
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
        input_set_test_feed(feed, nullptr);
        scores_set_key_source({typist_kbhit, typist_getkey, nullptr});
        game_seedbase_fixed = 0x5EED0001;
        klen = 0;
        dgstate.ftime = 1;
        dgstate.nplayers = 1;
        dgstate.sappers = 1;
        dgstate.gauntlet = false;
        dgstate.netsim = false;
        dgstate.startlev = 1;
        dgstate.gtime = 120;
        dgstate.levfflag = false;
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
        srfvalid = true;
    }
    void TearDown() override
    {
        game_trace_observer = nullptr;
        input_set_test_feed(nullptr, nullptr);
        scores_reset_key_source();
        game_seedbase_fixed = 0;
        klen = 0;
        sim = nullptr;
        esrf_recreset();
        esrf_stopplay();
        escape = false;
        gotname = false;
        playtakeat = 0;
        playtakeftime = 0;
        load_builtin_levels();
    }

    void fresh_traces()
    {
        for (int n = 0; n < 2; ++n) {
            s.keys[n].clear();
            s.moves[n].clear();
        }
        s.seeds.clear();
        s.round_ticks.clear();
        s.round_starts = true;
        s.cheated = false;
    }

    // Plays one live game, recorded into name (classic names are saved afterwards).
    void record(const std::string& name)
    {
        fresh_traces();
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
        fresh_traces();
        testing::internal::CaptureStderr();
        openplay(name.c_str());
        int status = playback_status(name.c_str());
        std::string e = testing::internal::GetCapturedStderr();
        if (err != nullptr)
            *err = e;
        return status;
    }

    // The next game's script: other keys, other key presses, traces empty.
    void newscript()
    {
        Sim fresh;
        fresh.live = s.live;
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
