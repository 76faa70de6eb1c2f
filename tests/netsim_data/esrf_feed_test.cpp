// The replay feed: which recordings it takes and what settings they give, and whole
// two-sapper games recorded here and fed back, the controls arriving as from a perfect link
// or with one byte spoiled.
#include "record/esrf_feed.h"

#include "record/esrf.h"
#include "record_sim.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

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

class Feed : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        esrf_feed_set_repeats(0);
        esrf_feed_set_exit(nullptr);
    }
    void TearDown() override
    {
        esrf_netfeed_close();
        esrf_feed_set_repeats(0);
        esrf_failed = false;
        esrf_stopped = false;
        esrf_checked = false;
        dgstate.unlimlives = false;
        GameTest::TearDown();
    }
    // A short two-sapper game, both key sets busy, the exit key pressed by player 1 at `end`.
    void record_two(const std::string& name, uint32 end = 300)
    {
        dgstate.sappers = 2;
        s.live = busy;
        s.escape_at = end;
        record(name);
        auto l = lines(testutil::read_file(name));
        ASSERT_GE(l.size(), 4u);
        ASSERT_EQ(l[2], "M2");
    }
    // Feeds name into a game on this side's slot; live gives what the link delivers, and the
    // peer's quit, when this side's player is not the one who quit, arrives at quit_at.
    std::string feed(const std::string& name, int slot, std::function<uint8(int, uint32)> live, uint32 quit_at = 0)
    {
        newscript();
        s.live = std::move(live);
        s.escape_at = quit_at;
        dgstate.sappers = 1; // the file must say how many
        EXPECT_TRUE(esrf_netfeed_open(name.c_str()));
        esrf_feedslot(slot);
        escape = false;
        testing::internal::CaptureStderr();
        recinit();
        game();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Feed, Headers)
{
    struct header_case {
        const char* what;
        std::string text;
        bool ok;
        int startlev = 1;
        bool unlim = false;
        uint16 bonus = 20000;
        bool kludge = false;
    } cases[] = {
        {"two sappers", "eSRF 2\nTL MPL 20190212\nM2\n20000\n", true},
        {"start level 3", "eSRF 2\nTL MPL 20190212\nM2I3\n20000\n", true, 3},
        {"unlimited lives", "eSRF 2\nTL MPL 20190212\nM2U\n20000\n", true, 1, true},
        {"unlimited lives on level 12", "eSRF 2\nTL MPL 20190212\nM2UI12\n15000\n", true, 12, true, 15000},
        {"CR LF line ends", "eSRF 2\r\nTL MPL 20190212\r\nM2UI3\r\n20000\r\n", true, 3, true},
        {"bonus 0 gives the usual step", "eSRF 2\nTL MPL 20190212\nM2\n0\n", true},
        {"early edition", "eSRF 2\nRW DOS 19981125\nM2\n20000\n", true, 1, false, 20000, true},
        {"one sapper", "eSRF 2\nTL MPL 20190212\n1\n20000\n", false},
        {"two taking turns", "eSRF 2\nTL MPL 20190212\n2\n20000\n", false},
        {"one sapper on the M form", "eSRF 2\nTL MPL 20190212\nM1\n20000\n", false},
        {"gauntlet", "eSRF 2\nTL MPL 20190212\nM2G120\n20000\n", false},
        {"I before U", "eSRF 2\nTL MPL 20190212\nM2I3U\n20000\n", false},
        {"U twice", "eSRF 2\nTL MPL 20190212\nM2UU\n20000\n", false},
        {"level 0", "eSRF 2\nTL MPL 20190212\nM2I0\n20000\n", false},
        {"level 1001", "eSRF 2\nTL MPL 20190212\nM2I1001\n20000\n", false},
        {"level without digits", "eSRF 2\nTL MPL 20190212\nM2I\n20000\n", false},
        {"something after the level", "eSRF 2\nTL MPL 20190212\nM2I3x\n20000\n", false},
        {"classic recording", "SRF\nTL MPL 20190212\nM2\n20000\n", false},
        {"other version", "eSRF 3\nTL MPL 20190212\nM2\n20000\n", false},
        {"bonus above 16 bits", "eSRF 2\nTL MPL 20190212\nM2\n65536\n", false},
        {"bonus missing", "eSRF 2\nTL MPL 20190212\nM2\n", false},
        {"empty", "", false},
        {"over-long mode line", "eSRF 2\nTL MPL 20190212\nM2" + std::string(600, ' ') + "\n20000\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::write_file("h.esrf", c.text + "R 00000001\n");
        dgstate.sappers = 1;
        dgstate.nplayers = 2;
        dgstate.gauntlet = true;
        dgstate.startlev = 7;
        dgstate.unlimlives = !c.unlim;
        bonusscore = 1;
        kludge = !c.kludge;
        errno = EINVAL;
        bool ok = esrf_netfeed_open("h.esrf");
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(errno, 0); // so the title loop says "not a two Sapper eSRF"
            EXPECT_FALSE(esrf_feeding);
            continue;
        }
        EXPECT_TRUE(esrf_feeding);
        EXPECT_EQ(dgstate.sappers, 2);
        EXPECT_EQ(dgstate.nplayers, 1);
        EXPECT_FALSE(dgstate.gauntlet);
        EXPECT_EQ(dgstate.startlev, c.startlev);
        EXPECT_EQ(dgstate.unlimlives, c.unlim);
        EXPECT_EQ(bonusscore, c.bonus);
        EXPECT_EQ(kludge, c.kludge);
        EXPECT_STREQ(esrf_feed_name(), "h.esrf");
        // The records after the header are the extended player's.
        EXPECT_EQ(esrf_getrand(), 1);
        esrf_netfeed_close();
    }
}

TEST_F(Feed, UnreadableFileKeepsItsReason)
{
    EXPECT_FALSE(esrf_netfeed_open("missing.esrf"));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(::mkdir("dir.esrf", 0755), 0);
    EXPECT_FALSE(esrf_netfeed_open("dir.esrf"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(esrf_feeding);
}

// A recording that never ends its first line (a device) is refused at once, not read for ever.
TEST_F(Feed, EndlessFileIsRefused)
{
    EXPECT_FALSE(esrf_netfeed_open("/dev/zero"));
}

TEST_F(Feed, PeekAndQuitting)
{
    testutil::write_file("p.esrf", "eSRF 2\nTL MPL 20190212\nM2\n20000\nI01 BC CD\nQ 1\n");
    ASSERT_TRUE(esrf_netfeed_open("p.esrf"));
    dgstate.ticks = 1;
    EXPECT_EQ(esrf_feedpeek(), 0); // no slot yet
    esrf_feedslot(1);
    EXPECT_EQ(esrf_feedpeek(), 0x03);
    EXPECT_EQ(esrf_feedpeek(), 0x03); // not used up
    esrf_feedslot(0);
    EXPECT_EQ(esrf_feedpeek(), 0x02);
    // Delivered as recorded: no report.
    testing::internal::CaptureStderr();
    EXPECT_EQ(esrf_input(0, 0x02), 0x02);
    EXPECT_EQ(esrf_input(1, 0x03), 0x03);
    esrf_tick();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(esrf_failed);
    EXPECT_FALSE(esrf_quitting());
    esrf_input(0, 0x03);
    esrf_input(1, 0x04);
    esrf_tick();
    // Exhausted; the recorded quitter is player 2: only its side raises the exit request.
    EXPECT_EQ(esrf_feedpeek(), 0);
    EXPECT_FALSE(esrf_quitting());
    esrf_feedslot(1);
    EXPECT_TRUE(esrf_quitting());
    EXPECT_TRUE(esrf_feed_quitting(-1)); // no quit record
    EXPECT_FALSE(esrf_feed_quitting(0));
    esrf_netfeed_close();
    EXPECT_TRUE(esrf_feed_quitting(0)); // outside the feed
}

TEST_F(Feed, ADifferentByteIsReportedOnce)
{
    testutil::write_file("d.esrf", "eSRF 2\nTL MPL 20190212\nM2\n20000\nI A5\n");
    ASSERT_TRUE(esrf_netfeed_open("d.esrf"));
    esrf_feedslot(0);
    dgstate.ticks = 1;
    testing::internal::CaptureStderr();
    esrf_input(0, 0x01);
    // The link's own bits above the controls are no difference.
    EXPECT_EQ(esrf_input(1, 0xE1), 0xE1);
    esrf_tick();
    dgstate.ticks = 2;
    EXPECT_EQ(esrf_input(0, 0x11), 0x11); // the delivered byte drives the game
    esrf_input(1, 0x02);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "eSRF: player 1 controls 11 on tick 3, recorded 01\n");
    EXPECT_TRUE(esrf_failed);
}

TEST_F(Feed, WholeGameThroughAPerfectLink)
{
    record_two("two.esrf");
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        // Player 1 quit in the recording: its side ends the game when the recording runs out,
        // the other side by the quit that travels on the link.
        std::string err = feed("two.esrf", slot, busy, slot == 0 ? 0 : 300);
        EXPECT_EQ(err, "");
        EXPECT_FALSE(esrf_failed);
        EXPECT_FALSE(esrf_stopped);
        EXPECT_TRUE(esrf_checked);
        esrf_netfeed_close();
    }
}

TEST_F(Feed, WholeGameWithALateByte)
{
    record_two("two.esrf");
    // Player 2's controls of tick 126 arrive one frame late: the link delivers the previous.
    auto late = [](int slot, uint32 tick) { return slot == 1 && tick == 126 ? busy(1, 125) : busy(slot, tick); };
    ASSERT_NE(busy(1, 125), busy(1, 126));
    std::string err = feed("two.esrf", 0, late);
    char want[96];
    std::snprintf(want, sizeof want, "eSRF: player 2 controls %02X on tick 127, recorded %02X\n", busy(1, 125),
                  busy(1, 126));
    EXPECT_EQ(err.find(want), 0u) << err;
    EXPECT_EQ(err.find("eSRF:", 1), std::string::npos) << err; // once
    EXPECT_TRUE(esrf_failed);
    EXPECT_TRUE(esrf_exhausted()); // the game went on to the recording's end
}

TEST_F(Feed, Repeats)
{
    testutil::write_file("r.esrf", "eSRF 2\nTL MPL 20190212\nM2UI3\n20000\nR 00000007\n");
    ASSERT_TRUE(esrf_netfeed_open("r.esrf"));
    EXPECT_FALSE(esrf_netfeed_again()); // unset: no repeat
    esrf_feed_set_repeats(esrf_feed_repeats_from("x"));
    EXPECT_FALSE(esrf_netfeed_again());
    esrf_feed_set_repeats(esrf_feed_repeats_from("2"));
    int games = 1;
    while (true) {
        EXPECT_EQ(esrf_getrand(), 7); // every repeat reads from the start
        dgstate.startlev = 1;
        if (!esrf_netfeed_again())
            break;
        ++games;
        EXPECT_EQ(dgstate.startlev, 3);
        EXPECT_TRUE(dgstate.unlimlives);
    }
    EXPECT_EQ(games, 3);
    EXPECT_EQ(esrf_feed_games(), 2u);
}

TEST(FeedRepeats, TheCountAndWhatIsNoCount)
{
    const struct {
        const char* text;
        unsigned want;
    } cases[] = {{nullptr, 0}, {"", 0}, {"x", 0}, {"2x", 0}, {" 2", 0}, {"-1", 0}, {"+2", 0},
                 {"0", 0}, {"2", 2}, {"4294967295", 4294967295u}, {"99999999999999999999", 4294967295u}};
    for (const auto& c : cases)
        EXPECT_EQ(esrf_feed_repeats_from(c.text), c.want) << (c.text != nullptr ? c.text : "(none)");
}

// The way out the title loop gives the feed: it must not return. (A plain exit in a forked
// test child would wait on the parent's threads.)
[[noreturn]] void quick_exit_status(int status)
{
    std::fflush(stderr);
    _exit(status);
}

TEST_F(Feed, RepeatThatCannotOpenEndsTheProgram)
{
    esrf_feed_set_exit(quick_exit_status);
    testutil::write_file("r.esrf", "eSRF 2\nTL MPL 20190212\nM2\n20000\n");
    ASSERT_TRUE(esrf_netfeed_open("r.esrf"));
    esrf_feed_set_repeats(1);
    testutil::write_file("r.esrf", "eSRF 2\nTL MPL 20190212\n1\n20000\n");
    EXPECT_EXIT(esrf_netfeed_again(), testing::ExitedWithCode(1),
                "eSRF: can't replay r.esrf over NetSim again: not a two Sapper eSRF");
    ASSERT_EQ(std::remove("r.esrf"), 0);
    EXPECT_EXIT(esrf_netfeed_again(), testing::ExitedWithCode(1),
                "eSRF: can't replay r.esrf over NetSim again: No such file or directory");
}

} // namespace
