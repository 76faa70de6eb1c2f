/*
 * Checks the MD5 helpers against a corpus of vectors and fixed digests. hex_of wraps the one-shot
 * md5_hex. hex_incremental feeds md5_update in fixed-size chunks before md5_finalize and
 * md5_format, so any split of the input must give the same digest as the one-shot call. The tests
 * then cover lengths at the padding edges, every two-part split up to 140 bytes, empty and null
 * updates, reusing a context after finalize, and the exact bytes md5_format writes.
 */
#include "external/wren_md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "corpus_util.h"

namespace {

std::string hex_of(const void* data, std::size_t len)
{
    // MD5_HEX_LEN counts the terminating NUL, as FormatIsLowerCaseAndTerminated shows, so the
    // buffer converts straight to a std::string.
    char out[MD5_HEX_LEN];
    md5_hex(data, len, out);
    return out;
}

std::string hex_of(const std::string& s)
{
    return hex_of(s.data(), s.size());
}

std::string hex_incremental(const std::string& s, std::size_t step)
{
    md5_ctx ctx;
    md5_init(&ctx);
    for (std::size_t i = 0; i < s.size(); i += step)
        md5_update(&ctx, s.data() + i, std::min(step, s.size() - i));
    std::uint8_t d[MD5_DIGEST_LEN];
    md5_finalize(&ctx, d);
    char out[MD5_HEX_LEN];
    md5_format(d, out);
    return out;
}

TEST(Md5, CorpusVectors)
{
    // Each row holds the input and its expected hex. Every row is checked one-shot, byte by byte,
    // and in 7-byte chunks, so both whole and partial blocks are exercised.
    const auto rows = wrentest::read_tsv("md5/vectors.tsv");
    ASSERT_FALSE(rows.empty()) << "no MD5 vectors under " << wrentest::corpus_dir();
    for (const auto& r : rows) {
        ASSERT_GE(r.size(), 2u);
        SCOPED_TRACE("input \"" + r[0] + "\"");
        EXPECT_EQ(hex_of(r[0]), r[1]);
        EXPECT_EQ(hex_incremental(r[0], 1), r[1]);
        EXPECT_EQ(hex_incremental(r[0], 7), r[1]);
    }
}

// Lengths around the padding boundaries: 55 is the last that fits the length into the same
// block, 56..63 need a second block, 64 needs a whole padding block of its own.
TEST(Md5, PaddingBoundaries)
{
    struct Case {
        std::size_t n;
        const char* digest;
    };
    static const Case cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
        {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
        {128, "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(hex_of(std::string(c.n, 'a')), c.digest);
    }
    std::vector<unsigned char> all;
    // Builds 1024 bytes of 0..255 repeated four times. That is sixteen full 64-byte blocks,
    // covering every byte value.
    for (int rep = 0; rep < 4; ++rep)
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<unsigned char>(b));
    EXPECT_EQ(hex_of(all.data(), all.size()), "b2ea9f7fcea831a4a63b213f41a8855b");
}

// Every message length up to a little over two blocks, split in two at every position: the
// partial-block bookkeeping must give the one-shot result for each.
TEST(Md5, TwoPartUpdatesMatchOneShot)
{
    std::string msg;
    for (int i = 0; i < 140; ++i)
        msg.push_back(static_cast<char>((i * 37 + 11) & 0xff));
    for (std::size_t n = 0; n <= msg.size(); ++n) {
        std::uint8_t want[MD5_DIGEST_LEN];
        md5_digest(msg.data(), n, want);
        // The cut runs from 0 to n inclusive, so either update may be empty, and both bookkeeping
        // paths are checked at each length.
        for (std::size_t cut = 0; cut <= n; ++cut) {
            md5_ctx ctx;
            md5_init(&ctx);
            md5_update(&ctx, msg.data(), cut);
            md5_update(&ctx, msg.data() + cut, n - cut);
            std::uint8_t got[MD5_DIGEST_LEN];
            md5_finalize(&ctx, got);
            ASSERT_EQ(0, std::memcmp(want, got, MD5_DIGEST_LEN)) << "length " << n << " cut at " << cut;
        }
    }
}

TEST(Md5, EmptyUpdatesAndReuseAfterFinalize)
{
    md5_ctx ctx;
    md5_init(&ctx);
    // An update with a null pointer and zero length must change nothing. The digest must equal
    // that of "abc", the bytes that were really fed.
    md5_update(&ctx, nullptr, 0);
    md5_update(&ctx, "ab", 2);
    md5_update(&ctx, nullptr, 0);
    md5_update(&ctx, "c", 1);
    std::uint8_t d[MD5_DIGEST_LEN];
    md5_finalize(&ctx, d);
    char out[MD5_HEX_LEN];
    md5_format(d, out);
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");

    // The finalised context starts a fresh message.
    md5_update(&ctx, "a", 1);
    md5_finalize(&ctx, d);
    md5_format(d, out);
    EXPECT_STREQ(out, "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5, FormatIsLowerCaseAndTerminated)
{
    std::uint8_t d[MD5_DIGEST_LEN];
    // The bytes 0xf0 to 0xff put every hex digit, a to f included, in the low nibble, so the
    // expected text shows that output is lower case.
    for (std::size_t i = 0; i < MD5_DIGEST_LEN; ++i)
        d[i] = static_cast<std::uint8_t>(0xf0 + i);
    char out[MD5_HEX_LEN + 1];
    // Filling with 'X' first shows where md5_format stopped writing.
    std::memset(out, 'X', sizeof out);
    md5_format(d, out);
    EXPECT_STREQ(out, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    EXPECT_EQ(out[MD5_HEX_LEN], 'X'); // nothing written past the NUL
}

} // namespace
