// The state hash: byte order of the helpers, the order of the game state stream, and the
// per-module hashes. Expectations are built as explicit byte vectors and digested separately.
#include "game/state_hash.h"

#include "hash_bytes.h"

#include <gtest/gtest.h>

#include <vector>

#include "external/wren_md5.h"
#include "game/actors.h"
#include "game/game.h"

namespace {

using bytes = std::vector<uint8>;

using hashbytes::capture;
using hashbytes::tap_into;

// Reduces bytes to the value the hash functions return: MD5 over them, then the first four digest
// bytes read most significant first, giving (d0<<24)|(d1<<16)|(d2<<8)|d3.
uint32 value_of(const bytes& b)
{
    uint8 d[MD5_DIGEST_LEN];
    md5_digest(b.data(), b.size(), d);
    return uint32{d[0]} << 24 | uint32{d[1]} << 16 | uint32{d[2]} << 8 | uint32{d[3]};
}

// Appends the low n bytes of v, least significant first. For example, put_le(b, 0x01020304, 4)
// adds 04 03 02 01, and an n below 4 drops the high bytes.
void put_le(bytes& b, uint32 v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8>(v >> (8 * i)));
}

void cat(bytes& b, const bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// Feeds one value through each typed helper, covering every width and sign; the order of these
// calls fixes the order of the expected vector below.
void append_sample(state_hash_ctx* h)
{
    static const int16 cells[3] = {1, -1, 0x7fff};
    state_hash_u8(h, 0xab);
    state_hash_i8(h, -1);
    state_hash_bool(h, true);
    state_hash_bool(h, false);
    state_hash_u16(h, 0x1234);
    state_hash_i16(h, -2);
    state_hash_u32(h, 0xdeadbeef);
    state_hash_i32(h, -123456789);
    state_hash_i16_array(h, cells, 3);
}

TEST(StateHashHelpers, IntegersGoInLittleEndianWhateverTheHost)
{
    // Traced: 0xab; -1 as ff; the bools as 01 and 00; 0x1234 as 34 12; -2 as fe ff; 0xdeadbeef as
    // ef be ad de; -123456789 (0xf8a432eb) as eb 32 a4 f8. Last come the three cells as 01 00, ff
    // ff, ff 7f, with no count before them.
    const bytes want = {0xab, 0xff, 0x01, 0x00, 0x34, 0x12, 0xfe, 0xff, 0xef, 0xbe, 0xad,
                        0xde, 0xeb, 0x32, 0xa4, 0xf8, 0x01, 0x00, 0xff, 0xff, 0xff, 0x7f};
    EXPECT_EQ(capture(append_sample), want);
    // The first four digest bytes, most significant first (digest 68857832 10907b52...).
    EXPECT_EQ(module_hash(append_sample), 0x68857832u);
    // module_hash must equal value_of of the captured bytes, so it digests the appended stream and
    // nothing else.
    EXPECT_EQ(module_hash(append_sample), value_of(want));
}

TEST(StateHashHelpers, ArrayAppendsSizeTimesCountBytes)
{
    static const uint8 raw[6] = {1, 2, 3, 4, 5, 6};
    // Three elements of two bytes each, so 3 x 2 = 6 bytes are written as they lie in memory, with
    // no count in front; the result therefore equals a plain mix of the same 6 bytes.
    const auto as_array = [](state_hash_ctx* h) { state_hash_array(h, raw, 3, 2); };
    const auto as_mix = [](state_hash_ctx* h) { state_hash_mix(h, raw, 6); };
    EXPECT_EQ(capture(as_array), bytes(raw, raw + 6));
    EXPECT_EQ(module_hash(as_array), module_hash(as_mix));
    EXPECT_EQ(module_hash(as_mix), value_of(bytes(raw, raw + 6)));
}

class GameStateHash : public ::testing::Test {
protected:
    // Pins the state the stream ends with. randv gets four distinct bytes so their order shows,
    // and gauntlet is off so the stream stops after the scores. TearDown restores the saved state
    // for later tests.
    void SetUp() override
    {
        saved_ = dgstate;
        dgstate.randv = 0x01020304;
        dgstate.gauntlet = false;
        dgstate.cgtime = 0;
        dgstate.timeout = false;
    }
    void TearDown() override { dgstate = saved_; }

    // The stream as it must be: module by module, then randv, the two scores, and in gauntlet
    // mode the countdown and the time-up flag.
    static bytes expected_stream()
    {
        bytes b = capture(field_debug_hash_append);
        cat(b, capture(sapper_debug_hash_append));
        cat(b, capture(monster_debug_hash_append));
        cat(b, capture(bags_debug_hash_append));
        put_le(b, static_cast<uint32>(dgstate.randv), 4);
        put_le(b, static_cast<uint32>(gettscore(0)), 4);
        put_le(b, static_cast<uint32>(gettscore(1)), 4);
        // Only in gauntlet mode: the countdown as four little-endian bytes, then the time-up flag
        // as one byte, 0 or 1.
        if (dgstate.gauntlet) {
            put_le(b, dgstate.cgtime, 4);
            b.push_back(dgstate.timeout ? 1 : 0);
        }
        return b;
    }

private:
    gamestate saved_{};
};

TEST_F(GameStateHash, StreamIsModulesThenRandvThenScores)
{
    const bytes want = expected_stream();
    EXPECT_EQ(capture(game_state_append), want);
    EXPECT_EQ(game_state_hash(), value_of(want));

    // randv sits right after the modules, low byte first.
    const std::size_t modules = want.size() - 12;
    EXPECT_EQ(bytes(want.begin() + static_cast<std::ptrdiff_t>(modules),
                    want.begin() + static_cast<std::ptrdiff_t>(modules) + 4),
              (bytes{0x04, 0x03, 0x02, 0x01}));
}

TEST_F(GameStateHash, GauntletAppendsCountdownThenTimeoutFlag)
{
    const uint32 plain = game_state_hash();
    // Outside the gauntlet the countdown and the flag are not part of the state.
    dgstate.cgtime = 0xa1b2c3d4;
    dgstate.timeout = true;
    EXPECT_EQ(game_state_hash(), plain);

    dgstate.gauntlet = true;
    const bytes want = expected_stream();
    const bytes got = capture(game_state_append);
    EXPECT_EQ(got, want);
    ASSERT_GE(got.size(), 5u);
    // The tail is cgtime 0xa1b2c3d4 as d4 c3 b2 a1, then the flag byte 01.
    EXPECT_EQ(bytes(got.end() - 5, got.end()), (bytes{0xd4, 0xc3, 0xb2, 0xa1, 0x01}));
    const uint32 timed_out = game_state_hash();
    EXPECT_EQ(timed_out, value_of(want));
    EXPECT_NE(timed_out, plain);

    dgstate.timeout = false;
    // Each gauntlet field changes the hash on its own: first the flag, then a countdown one higher
    // in its low byte.
    EXPECT_NE(game_state_hash(), timed_out);
    dgstate.timeout = true;
    dgstate.cgtime = 0xa1b2c3d5;
    EXPECT_NE(game_state_hash(), timed_out);
}

TEST_F(GameStateHash, EveryRandvGivesItsOwnHash)
{
    // Values set in the low byte, the second byte, the top byte and the sign bit alone; each hash
    // must match its own expected stream and differ from every earlier one.
    const int32 values[] = {0, 1, -1, 0x100, 0x01000000, INT32_MIN};
    std::vector<uint32> seen;
    for (const int32 v : values) {
        dgstate.randv = v;
        const uint32 hv = game_state_hash();
        EXPECT_EQ(hv, value_of(expected_stream())) << v;
        for (const uint32 other : seen)
            EXPECT_NE(hv, other) << v;
        seen.push_back(hv);
    }
}

TEST_F(GameStateHash, TickFollowsTheWholeState)
{
    for (const bool gauntlet : {false, true}) {
        dgstate.gauntlet = gauntlet;
        dgstate.cgtime = 77;
        // The tick goes after the whole state, gauntlet fields included, as four little-endian
        // bytes; 0x00010203 adds 03 02 01 00.
        for (const uint32 tick : {0u, 256u, 0x00010203u, 0xffffffffu}) {
            bytes want = expected_stream();
            put_le(want, tick, 4);
            EXPECT_EQ(game_state_hash_tick(tick), value_of(want)) << gauntlet << " " << tick;
        }
        EXPECT_NE(game_state_hash_tick(1), game_state_hash_tick(2));
    }
}

TEST(ModuleHash, IsTheHashOfThatStepAlone)
{
    struct Case {
        const char* name;
        state_hash_append_fn append;
        uint32 (*hash)();
    };
    const Case cases[] = {
        {"field", field_debug_hash_append, field_hash},
        {"sapper", sapper_debug_hash_append, sapper_debug_hash},
        {"monster", monster_debug_hash_append, monster_debug_hash},
        {"bags", bags_debug_hash_append, bags_debug_hash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A module's own hash function, module_hash of its append step and the digest of its
        // captured bytes must all agree.
        EXPECT_EQ(c.hash(), module_hash(c.append));
        EXPECT_EQ(c.hash(), value_of(capture(c.append)));
    }
    // The dig state is 150 cells of two bytes.
    EXPECT_EQ(capture(field_debug_hash_append).size(), 300u);
}

} // namespace
