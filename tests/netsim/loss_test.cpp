// Synthetic loss: the roll against the published SplitMix64 vectors, the rates, the sends per
// time-out; and the sync time-out setting.
#include "netsim/netsim_instrument.h"
#include "netsim/netsim_thread.h"
#include "../test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(NetsimLoss, RollFollowsSplitMix64)
{
    std::ifstream f(testutil::corpus_dir() + "/splitmix64/vectors.tsv");
    ASSERT_TRUE(f.good());
    std::string line;
    std::getline(f, line); // header
    int rows = 0;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        unsigned long long seed = 0, index = 0, out = 0;
        in >> seed >> index >> out;
        ASSERT_GE(index, 1u);
        SCOPED_TRACE(line);
        // Output number index of the generator is the roll's value for datagram index - 1.
        EXPECT_EQ(netsim_splitmix64(seed, index - 1), out);
        for (uint32 every : {2u, 3u, 7u, 10u})
            EXPECT_EQ(netsim_loss_roll(seed, index - 1, every), out % every == 0);
        ++rows;
    }
    EXPECT_GT(rows, 0);
}

TEST(NetsimLoss, RateOfOneDropsEverythingAndZeroNothing)
{
    for (uint64 n = 1; n < 100; ++n) {
        EXPECT_TRUE(netsim_loss_roll(42, n, 1));
        EXPECT_FALSE(netsim_loss_roll(42, n, 0));
    }
}

TEST(NetsimLoss, DropShareIsAboutOneInEvery)
{
    int dropped = 0;
    for (uint64 n = 1; n <= 100000; ++n)
        dropped += netsim_loss_roll(0x100000007ull, n, 10) ? 1 : 0;
    EXPECT_NEAR(dropped, 10000, 500);
}

TEST(NetsimLoss, DropRateText)
{
    struct row {
        const char* text;
        bool ok;
        uint32 every;
    };
    const row rows[] = {{"10", true, 10}, {"1", true, 1},          {"0", false, 0},  {"a", false, 0},
                        {"", false, 0},   {"10x", false, 0},       {" 10", false, 0}, {"-3", false, 0},
                        {"4294967295", true, 4294967295u},         {"4294967296", false, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        uint32 e = 0;
        EXPECT_EQ(netsim_parse_every(r.text, &e), r.ok);
        if (r.ok) {
            EXPECT_EQ(e, r.every);
        }
    }
    uint32 e = 0;
    EXPECT_FALSE(netsim_parse_every(nullptr, &e));
}

// SAPPER_NETSIM_SYNC_TIMEOUT over the link's grace: a value that is no whole number of ms in
// range leaves the grace.
TEST(NetsimLoss, SyncTimeoutSetting)
{
    constexpr uint32 grace = 10000;
    EXPECT_EQ(netsim_sync_timeout_parse_ms(nullptr, grace), grace);
    EXPECT_EQ(netsim_sync_timeout_parse_ms("", grace), grace);
    EXPECT_EQ(netsim_sync_timeout_parse_ms("0", grace), grace);
    EXPECT_EQ(netsim_sync_timeout_parse_ms("abc", grace), grace);
    EXPECT_EQ(netsim_sync_timeout_parse_ms("25x", grace), grace);
    EXPECT_EQ(netsim_sync_timeout_parse_ms("2500", grace), 2500u);
    EXPECT_EQ(netsim_sync_timeout_parse_ms("99999999999999999999", grace), grace);
}

} // namespace
