// Extended recordings of whole games through the real game loop: recorded, played back and
// verified hash by hash, with every outcome a playback can have and its exit status; the
// take-over; and the program itself verifying a recording with /E.
#include "game/state_hash.h"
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
    std::vector<uint8> used0; // what slot 0 used in the recorded game

    void recordbusy(const std::string& name, uint32 escape_at, int ticks_per_round = 0)
    {
        s.live = busy;
        s.escape_at = escape_at;
        s.ticks_per_round = ticks_per_round;
        record(name);
        used0 = s.used[0];
        newscript();
        s.live = [](int, uint32) { return uint8{0x08}; }; // the keyboard during playbacks
    }
};

TEST_F(EsrfGame, DISABLED_RecordedGameVerifiesOnPlayback)
{
    recordbusy("g.esrf", 600);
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
    EXPECT_EQ(starting(l, 'C').size(), 2u); // ticks 256 and 512
    EXPECT_EQ(starting(l, 'E').size(), 1u);
    EXPECT_EQ(starting(l, 'Q'), std::vector<std::string>{"Q 0"});
    ASSERT_EQ(starting(l, 'Z').size(), 1u);
    EXPECT_EQ(starting(l, 'Z')[0].substr(0, 6), "Z 600 ");
    EXPECT_EQ(l.back().substr(0, 2), "Z ");
    // One tick per I record at most every 32 ticks, every tick of both slots, slot 1 unread.
    std::vector<uint32> s0;
    std::vector<uint32> s1;
    inputs(l, s0, s1);
    ASSERT_EQ(s0.size(), 600u);
    EXPECT_EQ(s0, std::vector<uint32>(used0.begin(), used0.end()));
    EXPECT_EQ(s1, s0); // the agreed form
    for (auto& r : starting(l, 'I'))
        EXPECT_EQ(r[1], ' ') << r;
    EXPECT_FALSE(std::filesystem::exists("g.esrf.part"));

    std::string err;
    EXPECT_EQ(play("g.esrf", &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(esrf_checked);
    EXPECT_FALSE(esrf_failed || esrf_stopped || esrf_truncated);
    EXPECT_EQ(s.used[0], used0);
    EXPECT_EQ(dgstate.ticks, 600u);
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
    recordbusy("r.esrf", 0, 100);
    auto l = lines(testutil::read_file("r.esrf"));
    EXPECT_EQ(starting(l, 'R').size(), 3u);
    EXPECT_EQ(starting(l, 'E').size(), 3u);
    EXPECT_TRUE(starting(l, 'Q').empty()); // nobody quit
    std::string err;
    EXPECT_EQ(play("r.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.used[0], used0);
}

using edit_fn = std::function<void(std::vector<std::string>&)>;

// A copy of the recording with its lines edited.
void tamper(const std::string& from, const std::string& to, const edit_fn& edit)
{
    auto l = lines(testutil::read_file(from));
    edit(l);
    testutil::write_file(to, join(l));
}

TEST_F(EsrfGame, DISABLED_Outcomes)
{
    recordbusy("g.esrf", 600);
    recordbusy("over.esrf", 0, 100);
    auto g = lines(testutil::read_file("g.esrf"));
    std::string c256 = starting(g, 'C')[0].substr(2);
    std::string z = starting(g, 'Z')[0];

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
         [](auto& l) { l.back() = "Z 600 00000000"; }, 2,
         "eSRF: the game ends differently from the recording (expected 600/00000000, got " + z.substr(2, 3) + "/" +
             z.substr(6) + ")\n",
         true, false, false, false},
        {"cut after 300 ticks", "g.esrf",
         [](auto& l) {
             std::size_t n = 0;
             for (std::size_t i = 0; i < l.size(); ++i)
                 if (l[i][0] == 'I' && (n += 32) > 300) {
                     l.resize(i);
                     break;
                 }
         },
         4, "eSRF: the recording ends on tick 288, before its game does\n", false, false, true, false},
        {"cut in the middle of the game end", "g.esrf", [](auto& l) { l.back() = "Z 600"; }, 4,
         "eSRF: the recording ends on tick 600, before its game does\n", false, false, true, false},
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
        s.ticks_per_round = c.from == "over.esrf" ? 100 : 0; // as the recorded game went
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
    EXPECT_EQ(err, "Cannot play back notone.esrf: not a recording, or a broken one\n");
}

TEST_F(EsrfGame, DISABLED_AMoveOneTickLateFailsByTheNextTickHash)
{
    recordbusy("a.esrf", 600);
    s.live = [](int slot, uint32 tick) { return busy(slot, tick == 98 ? 97 : tick); };
    s.escape_at = 600;
    record("b.esrf");
    newscript();
    // The hashes of the first game with the inputs of the second.
    auto a = lines(testutil::read_file("a.esrf"));
    auto b = lines(testutil::read_file("b.esrf"));
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i][0] == 'I')
            a[i] = b[i];
    testutil::write_file("x.esrf", join(a));
    std::string err;
    EXPECT_EQ(play("x.esrf", &err), 2);
    const std::string want = "eSRF: the game diverges from the recording before tick 256 (tick state ";
    EXPECT_EQ(err.substr(0, want.size()), want);
}

TEST_F(EsrfGame, QuittingAPlaybackEarlyStopsIt)
{
    recordbusy("g.esrf", 600);
    s.escape_at = 300;
    std::string err;
    EXPECT_EQ(play("g.esrf", &err), 3);
    // The round was cut short: no end-of-round comparison, just the early stop.
    EXPECT_EQ(err, "eSRF: playback stopped on tick 300, before the end of the recording\n");
    EXPECT_TRUE(esrf_stopped);
    EXPECT_FALSE(esrf_failed);
    EXPECT_TRUE(playquit);
}

TEST_F(EsrfGame, DISABLED_TakeOverByTickAndByKey)
{
    recordbusy("g.esrf", 600);
    for (bool bykey : {false, true}) {
        newscript();
        s.live = [](int, uint32) { return uint8{0x08}; };
        s.escape_at = 400; // the game goes on under the keyboard until the exit key
        if (bykey)
            s.cheat_at = 101;
        else
            playtakeat = 100;
        ASSERT_TRUE(recname("out.esrf"));
        std::string err;
        EXPECT_EQ(play("g.esrf", &err), 0) << err;
        gotname = false;
        playtakeat = 0;
        EXPECT_EQ(err, "");
        EXPECT_TRUE(playtaken);
        EXPECT_FALSE(esrf_failed || esrf_stopped || esrf_truncated || esrf_checked);
        ASSERT_EQ(s.used[0].size(), 400u);
        EXPECT_EQ(std::vector<uint8>(s.used[0].begin(), s.used[0].begin() + 100),
                  std::vector<uint8>(used0.begin(), used0.begin() + 100));
        EXPECT_EQ(std::vector<uint8>(s.used[0].begin() + 100, s.used[0].end()), std::vector<uint8>(300, 0x08));
        // The game goes on being recorded: the recording of the taken-over game holds both.
        std::vector<uint32> s0;
        std::vector<uint32> s1;
        inputs(lines(testutil::read_file("out.esrf")), s0, s1);
        EXPECT_EQ(s0, std::vector<uint32>(s.used[0].begin(), s.used[0].end()));
        std::vector<uint8> taken = s.used[0];
        newscript();
        EXPECT_EQ(play("out.esrf", &err), 0) << err;
        EXPECT_TRUE(esrf_checked);
        EXPECT_EQ(s.used[0], taken);
    }
}

TEST_F(EsrfGame, DISABLED_TwoSappersOnlyOneMoves)
{
    dgstate.sappers = 2;
    s.live = [](int slot, uint32 tick) { return static_cast<uint8>(slot == 1 && tick % 64 > 40 ? 0x04 : 0); };
    s.escape_at = 200;
    record("two.esrf");
    std::vector<uint8> used1 = s.used[1];
    auto l = lines(testutil::read_file("two.esrf"));
    EXPECT_EQ(l[2], "M2");
    auto irec = starting(l, 'I');
    EXPECT_EQ(irec[0], "I @32");  // nobody moves: one list for both
    EXPECT_EQ(irec[1], "I1 @9D23"); // only slot 1 moves: slot 0 reads as zeros
    newscript();
    std::string err;
    EXPECT_EQ(play("two.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.used[1], used1);
    EXPECT_EQ(s.used[0], std::vector<uint8>(200, 0));
}

TEST_F(EsrfGame, PlayersTakingTurnsAndTheGauntlet)
{
    dgstate.nplayers = 2;
    recordbusy("turns.esrf", 0, 60);
    auto l = lines(testutil::read_file("turns.esrf"));
    EXPECT_EQ(l[2], "2");
    EXPECT_EQ(starting(l, 'E').size(), 6u);
    std::string err;
    EXPECT_EQ(play("turns.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.used[0], used0);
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot record to nodir/x.esrf\n");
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

TEST_F(EsrfGame, DISABLED_InputOnlyFilesFromTheGenerator)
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
    std::vector<uint8> want(40, 0x04);
    want.push_back(0x14);
    want.insert(want.end(), 300, 0x02);
    want.insert(want.end(), 20, 0x00);
    EXPECT_EQ(s.used[0], want);
    EXPECT_EQ(s.seeds[0], roundseed(0x1234, 0));
    auto full = lines(testutil::read_file("full.esrf"));
    EXPECT_EQ(starting(full, 'C').size(), 1u);
    EXPECT_EQ(starting(full, 'Z').size(), 1u);
    EXPECT_EQ(starting(full, 'L').size(), 1u);
    newscript();
    EXPECT_EQ(play("full.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.used[0], want);

    testutil::write_file("bad.txt", "40 rx\n");
    cmd = std::string(SAPPER_ESRFGEN_BIN) + " bad.txt bad.esrf 2>err.txt";
    EXPECT_NE(std::system(cmd.c_str()), 0);
    EXPECT_EQ(testutil::read_file("err.txt"), "bad.txt:1: error: bad controls for slot 0: \"rx\"\n");
}

// ---- the program ----

struct RunResult {
    int status;
    std::string out, err;
};

RunResult run_sapper(const std::string& args, const std::string& env = "")
{
    std::string cmd = env + " timeout 60 " + testutil::sapper_bin() + " " + args + " 2>stderr.txt";
    RunResult r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 512> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = testutil::read_file("stderr.txt");
    return r;
}

TEST_F(EsrfGame, DISABLED_TheProgramVerifiesRecordingsWithE)
{
    // Recorded here with no controls at all, as the program plays when nobody presses a key.
    s.effect = false;
    s.escape_at = 300;
    record("p.esrf");
    RunResult r = run_sapper("/Q /S:0 /E:p.esrf", "SAPPER_CI_RUN=1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "score=0 level=1 ticks=300\n");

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

    // A recording made while playing one back verifies in its turn.
    r = run_sapper("/Q /S:0 /R:copy.esrf /E:p.esrf");
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_sapper("/Q /S:0 /E:copy.esrf");
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
