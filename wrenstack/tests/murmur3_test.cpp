#include "bits/wren_murmur3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corpus_util.h"

namespace {

TEST(Murmur3, CorpusVectors)
{
    const auto rows = wrentest::read_tsv("murmur3/vectors.tsv");
    ASSERT_FALSE(rows.empty()) << "no MurmurHash3 vectors under " << wrentest::corpus_dir();
    for (const auto& r : rows) {
        ASSERT_GE(r.size(), 3u);
        SCOPED_TRACE("input " + r[0].substr(0, 32) + " seed " + r[1]);
        const auto in = wrentest::from_hex(r[0]);
        const auto seed = static_cast<std::uint32_t>(std::stoul(r[1], nullptr, 16));
        const auto want = static_cast<std::uint32_t>(std::stoul(r[2], nullptr, 16));
        EXPECT_EQ(wren_murmur3_32(in.data(), in.size(), seed), want);
    }
}

// Header names and tags sit anywhere inside a message: the hash must not depend on where the
// bytes start (and must not read them as aligned words).
TEST(Murmur3, IndependentOfAlignment)
{
    const std::string text = "z9hG4bK-a1b2c3d4-Call-ID-tail";
    std::vector<unsigned char> buf(text.size() + 8);
    for (std::size_t len = 0; len <= text.size(); ++len) {
        std::memcpy(buf.data(), text.data(), len);
        const std::uint32_t want = wren_murmur3_32(buf.data(), len, 0x9747b28c);
        for (std::size_t off = 1; off < 8; ++off) {
            std::memcpy(buf.data() + off, text.data(), len);
            ASSERT_EQ(wren_murmur3_32(buf.data() + off, len, 0x9747b28c), want) << len << " at " << off;
        }
    }
}

} // namespace
