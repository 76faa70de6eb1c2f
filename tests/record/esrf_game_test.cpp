// Extended recordings of whole games through the real game loop: recorded, played back and
// verified hash by hash, with every outcome a playback can have and its exit status; the
// take-over; and the program itself verifying a recording with /E.
#include "game/state_hash.h"
#include "record/esrf_runs.h"
#include "record_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

using recsim::GameTest;
using recsim::join;
using recsim::lines;

uint8 busy(int slot, uint32 tick)
{
    static const uint8 dirs[] = {0x04, 0x01, 0x08, 0x02, 0x00};
    uint8 v = dirs[(tick / 7 + static_cast<uint32>(slot) * 2) % 5];
    if (tick % 11 == 3)
        v |= 0x10;
    return v;
}

std::vector<std::string> starting(const std::vector<std::string>& l, char c)
{
    std::vector<std::string> r;
    for (auto& x : l)
        if (!x.empty() && x[0] == c)
            r.push_back(x);
    return r;
}

std::string hex8(uint32 v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Every tick's values of both slots as the I records of a file hold them.
void inputs(const std::vector<std::string>& l, std::vector<uint32>& s0, std::vector<uint32>& s1)
{
    auto runs = [](const std::string& list, std::vector<uint32>& out) {
        for (std::size_t i = 0; i < list.size();) {
            uint32 v = static_cast<uint32>(list[i++] - '@');
            std::size_t j = i;
            while (j < list.size() && list[j] >= '0' && list[j] <= '9')
                ++j;
            std::size_t n = j > i ? std::stoul(list.substr(i, j - i)) : 1;
            out.insert(out.end(), n, v);
            i = j;
        }
    };
    for (auto& r : starting(l, 'I')) {
        std::size_t sp = r.find(' ');
        std::string slots = r.substr(1, sp - 1);
        std::vector<std::string> lists;
        for (std::size_t p = sp; p != std::string::npos;) {
            std::size_t q = r.find(' ', p + 1);
            lists.push_back(r.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1));
            p = q;
        }
        std::vector<uint32> a;
        std::vector<uint32> b;
        if (slots.empty()) {
            runs(lists[0], a);
            b = a;
        } else {
            std::size_t k = 0;
            if (slots.find('0') != std::string::npos)
                runs(lists[k++], a);
            if (slots.find('1') != std::string::npos)
                runs(lists[k++], b);
            if (a.empty())
                a.assign(b.size(), 0);
            if (b.empty())
                b.assign(a.size(), 0);
        }
        s0.insert(s0.end(), a.begin(), a.end());
        s1.insert(s1.end(), b.begin(), b.end());
    }
}

class EsrfGame : public GameTest {
protected:
    // What the recorded game did: each tick's reading of slot 0 and where its sapper went.
    std::vector<int16> keys0;
    std::vector<std::string> moves0;
    std::vector<int32> seeds;
    std::vector<uint32> round_ticks;

    void recordbusy(const std::string& name, uint32 escape_at)
    {
        s.live = busy;
        s.escape_at = escape_at;
        record(name);
        keep();
        newscript();
        s.live = [](int, uint32) { return uint8{0x08}; }; // the keyboard during playbacks
    }
    void keep()
    {
        keys0 = s.keys[0];
        moves0 = s.moves[0];
        seeds = s.seeds;
        round_ticks = s.round_ticks;
    }
};

// The controls a script held on the first n ticks, as the recorder keeps them.
std::vector<uint32> held(const std::function<uint8(int, uint32)>& live, int slot, uint32 n)
{
    std::vector<uint32> v;
    for (uint32 t = 0; t < n; ++t)
        v.push_back(live(slot, t) & 0x1Fu);
    return v;
}

// The busy player loses his third life a little before tick 600: a game left with the exit key
// at tick 520 has seen several rounds and two tick hashes.
constexpr uint32 BUSY_TICKS = 520;

TEST_F(EsrfGame, RecordedGameVerifiesOnPlayback)
{
    recordbusy("g.esrf", BUSY_TICKS);
    auto l = lines(testutil::read_file("g.esrf"));
    ASSERT_GE(l.size(), 20u);
    EXPECT_EQ(l[0], "eSRF 2");
    EXPECT_EQ(l[1], "TL MPL 20190212");
    EXPECT_EQ(l[2], "1");
    EXPECT_EQ(l[3], "20000");
    EXPECT_EQ(l[4], "L 1");
    for (int y = 0; y < MHEIGHT; ++y)
        EXPECT_EQ(l[5 + y], " " + std::string(reinterpret_cast<const char*>(builtin_levels[0][y]), MWIDTH));
    EXPECT_EQ(l[15], "R " + hex8(static_cast<uint32>(roundseed(game_seedbase_current(), 0))));
    ASSERT_FALSE(seeds.empty());
    EXPECT_EQ(seeds[0], roundseed(game_seedbase_current(), 0));
    EXPECT_EQ(starting(l, 'R').size(), seeds.size());
    EXPECT_EQ(starting(l, 'C').size(), 2u); // ticks 256 and 512
    EXPECT_EQ(starting(l, 'E').size(), seeds.size());
    EXPECT_EQ(starting(l, 'Q'), std::vector<std::string>{"Q 0"});
    ASSERT_EQ(starting(l, 'Z').size(), 1u);
    EXPECT_EQ(starting(l, 'Z')[0].substr(0, 6), "Z 520 ");
    EXPECT_EQ(l.back().substr(0, 2), "Z ");
    // Every tick of both slots, 32 ticks per I record at most; slot 1 is never read.
    std::vector<uint32> s0;
    std::vector<uint32> s1;
    inputs(l, s0, s1);
    EXPECT_EQ(s0, held(busy, 0, BUSY_TICKS));
    EXPECT_EQ(s1, s0); // the agreed form
    for (auto& r : starting(l, 'I'))
        EXPECT_EQ(r[1], ' ') << r;
    EXPECT_FALSE(std::filesystem::exists("g.esrf.part"));
    ASSERT_EQ(keys0.size(), BUSY_TICKS);

    std::string err;
    EXPECT_EQ(play("g.esrf", &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(esrf_checked);
    EXPECT_FALSE(esrf_failed || esrf_stopped || esrf_truncated);
    EXPECT_EQ(s.keys[0], keys0); // the recorded controls, not the keyboard's
    EXPECT_EQ(s.moves[0], moves0);
    EXPECT_EQ(s.seeds, seeds);
    EXPECT_EQ(dgstate.ticks, BUSY_TICKS);
    EXPECT_FALSE(playquit);
}

TEST_F(EsrfGame, TickHashesEvery256Ticks)
{
    for (uint32 n : {255u, 256u, 511u, 512u}) {
        recordbusy("t.esrf", n);
        EXPECT_EQ(starting(lines(testutil::read_file("t.esrf")), 'C').size(), n / 256) << n;
        EXPECT_EQ(play("t.esrf"), 0) << n;
        EXPECT_TRUE(esrf_checked) << n;
        newscript();
    }
}

TEST_F(EsrfGame, RoundsAndGameOver)
{
    // Nobody at the keys: the monsters take the sapper's three lives, a round each.
    s.escape_at = 20000; // should the game never end
    record("r.esrf");
    keep();
    auto l = lines(testutil::read_file("r.esrf"));
    EXPECT_EQ(seeds.size(), 3u);
    EXPECT_EQ(starting(l, 'R').size(), 3u);
    EXPECT_EQ(starting(l, 'E').size(), 3u);
    EXPECT_TRUE(starting(l, 'Q').empty()); // nobody quit
    EXPECT_EQ(starting(l, 'Z')[0].substr(0, 2 + std::to_string(keys0.size()).size()),
              "Z " + std::to_string(keys0.size()));
    EXPECT_EQ(getlives(0), 0);
    newscript();
    s.live = busy; // the keyboard is not heard
    std::string err;
    EXPECT_EQ(play("r.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.moves[0], moves0);
    EXPECT_EQ(s.seeds, seeds);
}

using edit_fn = std::function<void(std::vector<std::string>&)>;

// A copy of the recording with its lines edited.
void tamper(const std::string& from, const std::string& to, const edit_fn& edit)
{
    auto l = lines(testutil::read_file(from));
    edit(l);
    testutil::write_file(to, join(l));
}

// Ticks held by one I record.
std::size_t iticks(const std::string& rec)
{
    std::vector<uint32> a;
    std::vector<uint32> b;
    inputs({rec}, a, b);
    return a.size();
}

TEST_F(EsrfGame, Outcomes)
{
    recordbusy("g.esrf", BUSY_TICKS);
    s.live = [](int, uint32) { return uint8{0}; };
    s.escape_at = 20000;
    record("over.esrf"); // a game that ends by itself: nobody plays
    auto g = lines(testutil::read_file("g.esrf"));
    std::string c256 = starting(g, 'C')[0].substr(2);
    std::string z = starting(g, 'Z')[0];
    // Cut at the first I record that takes the inputs past 300 ticks.
    std::size_t cutline = 0;
    std::size_t cuttick = 0;
    for (std::size_t i = 0; i < g.size(); ++i)
        if (g[i][0] == 'I') {
            if (cuttick + iticks(g[i]) > 300) {
                cutline = i;
                break;
            }
            cuttick += iticks(g[i]);
        }
    ASSERT_GT(cutline, 0u);

    struct Case {
        const char* what;
        std::string from;
        edit_fn edit;
        int status;
        std::string err;
        bool failed, stopped, truncated, checked;
    } cases[] = {
        {"a tick hash tampered", "g.esrf",
         [](auto& l) {
             auto it = std::find_if(l.begin(), l.end(), [](auto& x) { return x[0] == 'C'; });
             (*it)[9] = (*it)[9] == '0' ? '1' : '0';
         },
         2, "eSRF: the game diverges from the recording before tick 256 (tick state " + c256 + ", recorded ", true,
         false, false, false},
        {"the game end tampered", "g.esrf",
         [](auto& l) { l.back() = "Z 520 00000000"; }, 2,
         "eSRF: the game ends differently from the recording (expected 520/00000000, got " + z.substr(2, 3) + "/" +
             z.substr(6) + ")\n",
         true, false, false, false},
        {"cut after 300 ticks", "g.esrf", [cutline](auto& l) { l.resize(cutline); }, 4,
         "eSRF: the recording ends on tick " + std::to_string(cuttick) + ", before its game does\n", false, false,
         true, false},
        {"cut in the middle of the game end", "g.esrf", [](auto& l) { l.back() = "Z 520"; }, 4,
         "eSRF: the recording ends on tick 520, before its game does\n", false, false, true, false},
        {"inputs past the game over", "over.esrf",
         [](auto& l) { l.insert(l.end() - 1, "I @10"); }, 3,
         "eSRF: playback stopped on tick ", false, true, false, false},
        {"a bad record", "g.esrf",
         [](auto& l) { l.insert(l.begin() + 30, "I @5#"); }, 2, "eSRF: bad record \"I @5#\"\n", true, false, false,
         false},
        {"a level number that differs", "g.esrf", [](auto& l) { l[4] = "L 2"; }, 2,
         "eSRF: level 1 starts, recorded level 2\n", true, false, false, false},
    };
    for (auto& c : cases) {
        tamper(c.from, "x.esrf", c.edit);
        if (std::string(c.what) == "cut in the middle of the game end") {
            std::string t = testutil::read_file("x.esrf");
            testutil::write_file("x.esrf", t.substr(0, t.size() - 1)); // no line end after it
        }
        std::string err;
        newscript();
        EXPECT_EQ(play("x.esrf", &err), c.status) << c.what << ": " << err;
        EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.what;
        EXPECT_EQ(esrf_failed, c.failed) << c.what;
        EXPECT_EQ(esrf_stopped, c.stopped) << c.what;
        EXPECT_EQ(esrf_truncated, c.truncated) << c.what;
        EXPECT_EQ(esrf_checked, c.checked) << c.what;
        if (c.failed) {
            EXPECT_NE(err.find("eSRF: playback of x.esrf FAILED\n"), std::string::npos) << c.what;
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.failed ? 2 : 1) << c.what << ": " << err;
    }
    std::string err;
    EXPECT_EQ(play("missing.esrf", &err), 1);
    EXPECT_EQ(err, "Cannot play back missing.esrf: No such file or directory\n");
    testutil::write_file("notone.esrf", "eSRF 3\n");
    EXPECT_EQ(play("notone.esrf", &err), 1);
    EXPECT_EQ(err, "Cannot play back notone.esrf: not a recording (line 1 \"eSRF 3\")\n");
}

// A copy of the recording whose slot 0 holds other controls on some ticks: each I record is
// rewritten with the values edit gives for its ticks.
void edit_inputs(const std::string& from, const std::string& to, const std::function<uint32(uint32, uint32)>& edit)
{
    auto l = lines(testutil::read_file(from));
    uint32 tick = 0;
    for (auto& r : l)
        if (!r.empty() && r[0] == 'I') {
            std::vector<uint32> a;
            std::vector<uint32> b;
            inputs({r}, a, b);
            if (r[1] == ' ')
                b.assign(a.size(), ESRF_UNREAD); // the agreed form: slot 1 was not read
            for (uint32& v : a)
                v = edit(tick++, v);
            r = esrf_irecord(a, b);
        }
    testutil::write_file(to, join(l));
}

TEST_F(EsrfGame, AMoveOneTickLateFailsByTheNextTickHash)
{
    recordbusy("a.esrf", BUSY_TICKS);
    // In the second round (the first sapper dies early), the first tick on which the busy
    // player turns from left to down; this player turns a tick later, from the next grid
    // line. (Many one-tick shifts leave no trace: a sapper asked to turn goes on to a grid
    // line first, and one asked to go down at the bottom stays.) The recording's hashes,
    // with his controls.
    ASSERT_GE(round_ticks.size(), 2u);
    uint32 t = round_ticks[1] + 1;
    while (t < 250 && !(busy(0, t - 1) == 0x08 && busy(0, t) == 0x02))
        ++t;
    ASSERT_LT(t, 250u);
    ASSERT_EQ(moves0[t - 1].substr(0, 4), moves0[t].substr(0, 4)) << "on a grid line, about to go down";
    edit_inputs("a.esrf", "x.esrf", [t](uint32 tick, uint32 v) { return tick == t ? 0x08u : v; });
    std::string err;
    EXPECT_EQ(play("x.esrf", &err), 2);
    const std::string want = "eSRF: the game diverges from the recording before tick 256 (tick state ";
    EXPECT_EQ(err.substr(0, want.size()), want) << err;
    // The copy is made right: unchanged, it verifies.
    edit_inputs("a.esrf", "y.esrf", [](uint32, uint32 v) { return v; });
    EXPECT_EQ(testutil::read_file("y.esrf"), testutil::read_file("a.esrf"));
}

TEST_F(EsrfGame, QuittingAPlaybackEarlyStopsIt)
{
    recordbusy("g.esrf", BUSY_TICKS);
    s.escape_at = 300;
    std::string err;
    EXPECT_EQ(play("g.esrf", &err), 3);
    // The round was cut short: no end-of-round comparison, just the early stop.
    EXPECT_EQ(err, "eSRF: playback stopped on tick 300, before the end of the recording\n");
    EXPECT_TRUE(esrf_stopped);
    EXPECT_FALSE(esrf_failed);
    EXPECT_TRUE(playquit);
}

TEST_F(EsrfGame, TakeOverByTickAndByKey)
{
    recordbusy("g.esrf", BUSY_TICKS);
    for (bool bykey : {false, true}) {
        newscript();
        s.live = [](int, uint32) { return uint8{0x08}; }; // left
        s.escape_at = 400; // the game goes on under the keyboard until the exit key
        if (bykey)
            s.cheat_at = 101; // T pressed before the 101st tick
        else
            playtakeat = 100;
        ASSERT_TRUE(recname("out.esrf"));
        std::string err;
        EXPECT_EQ(play("g.esrf", &err), 0) << err;
        gotname = false;
        playtakeat = 0;
        EXPECT_EQ(err, "") << bykey;
        EXPECT_TRUE(playtaken);
        EXPECT_FALSE(esrf_failed || esrf_stopped || esrf_truncated || esrf_checked);
        ASSERT_EQ(s.keys[0].size(), 400u);
        EXPECT_EQ(std::vector<int16>(s.keys[0].begin(), s.keys[0].begin() + 100),
                  std::vector<int16>(keys0.begin(), keys0.begin() + 100));
        EXPECT_EQ(std::vector<std::string>(s.moves[0].begin(), s.moves[0].begin() + 100),
                  std::vector<std::string>(moves0.begin(), moves0.begin() + 100));
        EXPECT_EQ(std::vector<int16>(s.keys[0].begin() + 100, s.keys[0].end()), std::vector<int16>(300, DIR_LEFT));
        // The game goes on being recorded: the recording of the taken-over game holds both.
        std::vector<uint32> s0;
        std::vector<uint32> s1;
        inputs(lines(testutil::read_file("out.esrf")), s0, s1);
        std::vector<uint32> want = held(busy, 0, 100);
        want.insert(want.end(), 300, 0x08);
        EXPECT_EQ(s0, want);
        std::vector<std::string> taken = s.moves[0];
        newscript();
        EXPECT_EQ(play("out.esrf", &err), 0) << err;
        EXPECT_TRUE(esrf_checked);
        EXPECT_EQ(s.moves[0], taken);
    }
}

TEST_F(EsrfGame, TwoSappersOnlyOneMoves)
{
    dgstate.sappers = 2;
    // Key set 2 moves the second sapper right now and then; nobody touches key set 1.
    s.live = [](int slot, uint32 tick) { return static_cast<uint8>(slot == 1 && tick % 64 > 40 ? 0x04 : 0); };
    s.escape_at = 200;
    record("two.esrf");
    keep();
    std::vector<std::string> moves1 = s.moves[1];
    ASSERT_EQ(s.seeds.size(), 1u);
    auto l = lines(testutil::read_file("two.esrf"));
    EXPECT_EQ(l[2], "M2");
    auto irec = starting(l, 'I');
    ASSERT_GE(irec.size(), 2u);
    EXPECT_EQ(irec[0], "I @32");    // nobody moves: one list for both
    EXPECT_EQ(irec[1], "I1 @9D23"); // only slot 1 moves: slot 0 reads as zeros
    EXPECT_NE(moves1.front(), moves1.back());
    newscript();
    s.live = busy; // both key sets are ignored
    std::string err;
    EXPECT_EQ(play("two.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.moves[1], moves1);
    EXPECT_EQ(s.moves[0], moves0);
    EXPECT_EQ(s.keys[0], std::vector<int16>(200, DIR_NONE));
}

TEST_F(EsrfGame, PlayersTakingTurnsAndTheGauntlet)
{
    // Two players who let the monsters have them: six rounds, turn about.
    dgstate.nplayers = 2;
    s.escape_at = 40000;
    record("turns.esrf");
    keep();
    auto l = lines(testutil::read_file("turns.esrf"));
    EXPECT_EQ(l[2], "2");
    EXPECT_EQ(starting(l, 'E').size(), 6u);
    EXPECT_EQ(starting(l, 'L').size(), 2u); // each player's first level
    EXPECT_TRUE(starting(l, 'Q').empty());
    std::string err;
    newscript();
    EXPECT_EQ(play("turns.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.moves[0], moves0);
    EXPECT_EQ(s.seeds, seeds);
    EXPECT_EQ(dgstate.nplayers, 2);

    dgstate.nplayers = 1;
    dgstate.gauntlet = true;
    dgstate.gtime = 300;
    dgstate.startlev = 3;
    newscript();
    recordbusy("g.esrf", 300);
    EXPECT_EQ(lines(testutil::read_file("g.esrf"))[2], "G300I3");
    dgstate.gauntlet = false;
    dgstate.startlev = 1;
    EXPECT_EQ(play("g.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.moves[0], moves0);
}

TEST_F(EsrfGame, RecordFilesAreReplacedOnlyWhenComplete)
{
    // Recording over the file being played is refused.
    recordbusy("g.esrf", 300);
    std::string before = testutil::read_file("g.esrf");
    ASSERT_TRUE(recname("./g.esrf"));
    std::string err;
    EXPECT_EQ(play("g.esrf", &err), 0);
    gotname = false;
    EXPECT_EQ(err, "Cannot record over ./g.esrf while playing it back\n");
    EXPECT_EQ(testutil::read_file("g.esrf"), before);
    // A voided recording leaves the older file of that name alone.
    newscript();
    s.escape_at = 50;
    s.cheat_at = 10;
    record("g.esrf");
    EXPECT_EQ(testutil::read_file("g.esrf"), before);
    EXPECT_FALSE(std::filesystem::exists("g.esrf.part"));
    // A file that cannot be created.
    newscript();
    s.escape_at = 50;
    testing::internal::CaptureStderr();
    record("nodir/x.esrf");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot record to nodir/x.esrf: No such file or directory\n");
    // While the game runs the older file stays whole; the new one takes its place at the end.
    newscript();
    s.escape_at = 100;
    testutil::write_file("g.esrf", "keep me");
    ASSERT_TRUE(recname("g.esrf"));
    recinit();
    s.live = [](int, uint32 tick) {
        if (tick == 50) {
            EXPECT_EQ(testutil::read_file("g.esrf"), "keep me");
            EXPECT_EQ(testutil::read_file("g.esrf.part").substr(0, 7), "eSRF 2\n");
        }
        return uint8{0};
    };
    game();
    gotname = false;
    EXPECT_EQ(testutil::read_file("g.esrf").substr(0, 7), "eSRF 2\n");
}

TEST_F(EsrfGame, InputOnlyFilesFromTheGenerator)
{
    testutil::write_file("in.txt", "# a test script\n"
                                   "seed 0x1234\n"
                                   "rounds 4\n"
                                   "40 r\n"
                                   "1 rf\n"
                                   "300 d   # down a long way\n"
                                   "20 -\n");
    std::string cmd = std::string(SAPPER_ESRFGEN_BIN) + " in.txt in.esrf";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto l = lines(testutil::read_file("in.esrf"));
    EXPECT_EQ(l[0], "eSRF 2");
    EXPECT_EQ(starting(l, 'R').size(), 4u);
    EXPECT_EQ(starting(l, 'R')[1], "R " + hex8(static_cast<uint32>(roundseed(0x1234, 1))));
    EXPECT_TRUE(starting(l, 'C').empty());
    EXPECT_TRUE(starting(l, 'Z').empty());

    // Played into a complete recording: nothing to check, and it ends with the inputs.
    ASSERT_TRUE(recname("full.esrf"));
    std::string err;
    EXPECT_EQ(play("in.esrf", &err), 4);
    gotname = false;
    EXPECT_EQ(err, "eSRF: the recording ends on tick 361, before its game does\n");
    std::vector<int16> want(40, DIR_RIGHT);
    want.push_back(DIR_RIGHT + 100);
    want.insert(want.end(), 300, DIR_DOWN);
    want.insert(want.end(), 20, DIR_NONE);
    EXPECT_EQ(s.keys[0], want);
    ASSERT_FALSE(s.seeds.empty());
    EXPECT_EQ(s.seeds[0], roundseed(0x1234, 0));
    std::vector<std::string> moves = s.moves[0];
    EXPECT_EQ(moves[39].substr(0, 7), "292,180"); // at the right edge, on the bottom row
    auto full = lines(testutil::read_file("full.esrf"));
    EXPECT_EQ(starting(full, 'C').size(), 1u);
    EXPECT_EQ(starting(full, 'Z').size(), 1u);
    EXPECT_EQ(starting(full, 'L').size(), 1u);
    EXPECT_EQ(starting(full, 'R').size(), s.seeds.size());
    newscript();
    EXPECT_EQ(play("full.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.keys[0], want);
    EXPECT_EQ(s.moves[0], moves);

    struct Bad {
        std::string script, err;
    } bad[] = {
        {"40 rx\n", "bad.txt:1: error: bad controls for slot 0: \"rx\"\n"},
        {"map 1\nSSS\n", "bad.txt:2: error: map: 10 rows needed, the file ends after 1\n"},
        {"map 1\n" + std::string(9, '\n') + "......HSX\n", "bad.txt:11: error: bad map character 'X'\n"},
        {"map 0\n", "bad.txt:1: error: map needs a level number 1 to 1000\n"},
    };
    for (auto& b : bad) {
        testutil::write_file("bad.txt", b.script);
        cmd = std::string(SAPPER_ESRFGEN_BIN) + " bad.txt bad.esrf 2>err.txt";
        EXPECT_NE(std::system(cmd.c_str()), 0) << b.script;
        EXPECT_EQ(testutil::read_file("err.txt"), b.err);
    }
}

// A script's level maps replace the game's: two small levels done at their one emerald, the
// third on the game's own map.
TEST_F(EsrfGame, GeneratedLevelMaps)
{
    std::string script = "seed 7\nmap 1\n";
    for (int r = 0; r < 9; ++r)
        script += "\n"; // empty rows: earth
    script += "......HSC\nmap 2\n";
    for (int r = 0; r < 9; ++r)
        script += "...............\n";
    script += "      CSH      \n8 r\n20 -\n8 l\n20 -\n";
    testutil::write_file("lv.txt", script);
    ASSERT_EQ(std::system((std::string(SAPPER_ESRFGEN_BIN) + " lv.txt lv.esrf").c_str()), 0);
    auto l = lines(testutil::read_file("lv.esrf"));
    ASSERT_GE(l.size(), 26u);
    EXPECT_EQ(l[4], "L 1");
    EXPECT_EQ(l[5], std::string(16, ' '));
    EXPECT_EQ(l[14], "       HSC      ");
    EXPECT_EQ(l[15], "L 2");
    EXPECT_EQ(l[25], "       CSH      ");
    ASSERT_TRUE(recname("full.esrf"));
    std::string err;
    EXPECT_EQ(play("lv.esrf", &err), 4) << err;
    gotname = false;
    EXPECT_EQ(levno(), 3);
    EXPECT_EQ(gettscore(0), 50); // the two emeralds
    auto full = lines(testutil::read_file("full.esrf"));
    EXPECT_EQ(starting(full, 'L').size(), 3u);
    EXPECT_EQ(dgstate.leveldat[0][9][8], builtin_levels[0][9][8]); // the game's maps are back
    newscript();
    EXPECT_EQ(play("full.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(levno(), 3);
}

// ---- the program ----

using testutil::RunResult;
using testutil::run_sapper;

TEST_F(EsrfGame, TheProgramVerifiesRecordingsWithE)
{
    // Recorded here, live, through the keyboard's path; verified by the program itself.
    s.live = busy;
    s.escape_at = 300;
    record("p.esrf");
    int32 score = gettscore(0);
    RunResult r = run_sapper("/Q /S:0 /E:p.esrf", "SAPPER_CI_RUN=1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "score=" + std::to_string(score) + " level=1 ticks=300\n");

    tamper("p.esrf", "t.esrf", [](auto& l) {
        auto it = std::find_if(l.begin(), l.end(), [](auto& x) { return x[0] == 'C'; });
        (*it)[2] = (*it)[2] == '0' ? '1' : '0';
    });
    r = run_sapper("/Q /S:0 /E:t.esrf");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("eSRF: playback of t.esrf FAILED\n"), std::string::npos) << r.err;

    tamper("p.esrf", "c.esrf", [](auto& l) { l.resize(l.size() - 3); });
    r = run_sapper("/Q /S:0 /E:c.esrf");
    EXPECT_EQ(r.status, 4) << r.err;

    r = run_sapper("/Q /S:0 /E:none.esrf /R:copy.esrf");
    EXPECT_EQ(r.status, 1);

    // A recording made while playing one back verifies in its turn, and so does one made
    // without a window (/C): the game plays the same.
    r = run_sapper("/Q /S:0 /R:copy.esrf /E:p.esrf");
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_sapper("/Q /S:0 /E:copy.esrf");
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_sapper("/C /Q /S:0 /R:cga.esrf /E:p.esrf");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::read_file("cga.esrf"), testutil::read_file("copy.esrf"));
}

// Whether lives pile up beyond five is part of the recording: a playback takes it from the
// file, never from the player's own /U.
TEST_F(EsrfGame, UnlimitedLivesComeFromTheRecording)
{
    // An extra life for every emerald: with /U the lives pile up, without it they stop at five.
    std::string inputs = "seed 79191\nbonus 25\nmap 1\n";
    for (int row = 0; row < 10; ++row)
        inputs += "CCCCCCCCCCCCCCC\n";
    inputs += "60 l\n30 u\n60 r\n30 u\n60 l\n";
    struct {
        const char* mode;
        const char* record_opt;
        const char* written; // the mode line of the complete recording
    } const cases[] = {{"1", "", "1"}, {"1U", "/U ", "1U"}};
    std::vector<std::string> ends;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        testutil::write_file("in.txt", std::string("mode ") + c.mode + "\n" + inputs);
        std::string cmd = std::string(SAPPER_ESRFGEN_BIN) + " in.txt in.esrf";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        RunResult r = run_sapper(std::string("/Q /S:0 ") + c.record_opt + "/R:full.esrf /E:in.esrf");
        auto l = lines(testutil::read_file("full.esrf"));
        ASSERT_EQ(l[2], c.written) << r.err;
        ends.push_back(l.back());
        // Verified with and without the player's /U alike.
        for (const char* opt : {"", "/U "}) {
            r = run_sapper(std::string("/Q /S:0 ") + opt + "/E:full.esrf");
            EXPECT_EQ(r.status, 0) << opt << r.err;
        }
    }
    // The two games differ: the lives did pile up in the one.
    EXPECT_NE(ends[0], ends[1]);
}

// A playback converted to the classic format (/E:x.esrf /R:x.srf) keeps the recording's maps.
TEST_F(EsrfGame, ConvertedToClassicItKeepsTheRecordingsMaps)
{
    std::string script = "seed 42\nmap 1\n";
    for (int row = 0; row < 10; ++row)
        script += row == 0 ? "SHHHHHHHHHHHHHH\n" : "C.C.C.C.C.C.C.C\n";
    script += "40 r\n30 d\n";
    testutil::write_file("in.txt", script);
    std::string cmd = std::string(SAPPER_ESRFGEN_BIN) + " in.txt in.esrf";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    RunResult r = run_sapper("/Q /S:0 /R:full.esrf /E:in.esrf");
    r = run_sapper("/Q /S:0 /R:conv.srf /E:full.esrf", "SAPPER_CI_RUN=1");
    ASSERT_EQ(r.status, 0) << r.err;
    auto l = lines(testutil::read_file("conv.srf"));
    ASSERT_GT(l.size(), 14u);
    EXPECT_EQ(l[4], "SHHHHHHHHHHHHHH");
    EXPECT_EQ(l[5], "C C C C C C C C");
    // The classic file plays the same game (its playback ends one tick later, on the end of
    // its inputs).
    RunResult c = run_sapper("/Q /S:0 /E:conv.srf", "SAPPER_CI_RUN=1");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out.substr(0, c.out.find(" ticks=")), r.out.substr(0, r.out.find(" ticks="))) << c.out << r.out;
}

// The exit key read between two rounds, where no tick's frame step reads it: here during the
// "GAME OVER" of the first of two players taking turns. The recording ends there, with no
// seed for another round, and its playback must end there too instead of starting a round
// the recording lacks.
TEST_F(EsrfGame, AGameLeftBetweenRoundsVerifies)
{
    dgstate.nplayers = 2;
    s.escape_at = 40000;
    record("whole.esrf"); // nobody plays: player 1 loses his last life in the fifth round
    ASSERT_EQ(s.round_ticks.size(), 6u);
    ASSERT_EQ(gettscore(0), 0); // no high score: the message shows, for 50 frames
    const uint32 gameover = s.round_ticks[5];
    newscript();
    s.escape_at = gameover; // the first poll at that count is the message's
    record("left.esrf");
    EXPECT_EQ(s.round_ticks.size(), 5u);
    auto l = lines(testutil::read_file("left.esrf"));
    EXPECT_EQ(starting(l, 'R').size(), 5u);
    EXPECT_EQ(starting(l, 'E').size(), 5u);
    EXPECT_TRUE(starting(l, 'Q').empty()); // the last round was over when the key came
    ASSERT_EQ(starting(l, 'Z').size(), 1u);
    EXPECT_EQ(starting(l, 'Z')[0].substr(0, 3 + std::to_string(gameover).size()),
              "Z " + std::to_string(gameover) + " ");
    std::string err;
    newscript();
    EXPECT_EQ(play("left.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.round_ticks.size(), 5u);
    RunResult r = run_sapper("/Q /S:0 /E:left.esrf", "SAPPER_CI_RUN=1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "score=0 score2=0 level=1 ticks=" + std::to_string(gameover) + "\n");
}

} // namespace
