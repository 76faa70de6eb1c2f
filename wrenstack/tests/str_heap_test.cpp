// Strings and the message heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wren_msg_heap.h"
#include "wren_str.h"

namespace {

// Both helpers go through wren_str views: S wraps a NUL-terminated literal, and T copies exactly l
// bytes, turning a null data pointer into "" so that empty views with no storage can still be
// compared as std::string.
wren_str S(const char* z) { return wren_str_cstr(z); }
std::string T(const wren_str& s) { return std::string(s.s.ro != nullptr ? s.s.ro : "", s.l); }

// wren_str_split cuts at the first delimiter only, and returns -1 when there is none.
TEST(WrenStr, SplitAtFirstDelimiter) {
    wren_str x = S("a=b"), y, z;
    ASSERT_EQ(wren_str_split(&x, '=', &y, &z), 0);
    EXPECT_EQ(T(y), "a");
    EXPECT_EQ(T(z), "b");
    // A leading delimiter leaves the left part empty with a null pointer, not a pointer into x.
    x = S("=b");
    ASSERT_EQ(wren_str_split(&x, '=', &y, &z), 0);
    EXPECT_EQ(y.s.ro, nullptr);
    EXPECT_EQ(y.l, 0u);
    EXPECT_EQ(T(z), "b");
    // not found: outputs untouched
    x = S("ab");
    // Sentinel views let the pointer checks below show that a failed split writes neither output.
    wren_str y0 = S("keep"), z0 = S("keep2");
    y = y0;
    z = z0;
    EXPECT_EQ(wren_str_split(&x, '=', &y, &z), -1);
    EXPECT_EQ(y.s.ro, y0.s.ro);
    EXPECT_EQ(z.s.ro, z0.s.ro);
}

// wren_str_split3 needs two delimiters: "a/b" and "a/" fail, while "a//" gives "a" and two empty
// parts whose data pointer is null.
TEST(WrenStr, Split3) {
    wren_str x = S("a/b"), y, z, w;
    EXPECT_EQ(wren_str_split3(&x, '/', &y, &z, &w), -1);
    x = S("a/");
    EXPECT_EQ(wren_str_split3(&x, '/', &y, &z, &w), -1);
    x = S("a//");
    ASSERT_EQ(wren_str_split3(&x, '/', &y, &z, &w), 0);
    EXPECT_EQ(T(y), "a");
    EXPECT_EQ(z.l, 0u);
    EXPECT_EQ(w.l, 0u);
    EXPECT_EQ(z.s.ro, nullptr);
}

// wren_str_split_elem trims blanks from both the element and the rest ("a , b" gives "a" and "b").
// A trailing delimiter leaves an empty rest. The nlws variant keeps the blanks ("a " and " b").
TEST(WrenStr, SplitElem) {
    wren_str it = S("a , b"), e;
    ASSERT_EQ(wren_str_split_elem(&it, ',', &e), 0);
    EXPECT_EQ(T(e), "a");
    EXPECT_EQ(T(it), "b");
    it = S("a,");
    ASSERT_EQ(wren_str_split_elem(&it, ',', &e), 0);
    EXPECT_EQ(T(e), "a");
    EXPECT_EQ(it.l, 0u);
    it = S("x");
    EXPECT_EQ(wren_str_split_elem(&it, ',', &e), -1);
    it = S("a , b");
    ASSERT_EQ(wren_str_split_elem_nlws(&it, ',', &e), 0);
    EXPECT_EQ(T(e), "a ");
    EXPECT_EQ(T(it), " b");
}

// Delimiters inside double quotes (including a backslash-escaped quote) or inside angle brackets
// do not split, and the element keeps its quotes and brackets. The last element has no comma
// outside quotes, so the call returns -1 and leaves it whole in it.
TEST(WrenStr, SplitElemQuotedKeepsQuotesAndBrackets) {
    wren_str it = S("\"Doe, John\" <sip:j@h>, <sip:a,b@h>;x=\"1,2\", \"q\\\",\" <sip:z@h>"), e;
    ASSERT_EQ(wren_str_split_elem_quoted(&it, ',', &e), 0);
    EXPECT_EQ(T(e), "\"Doe, John\" <sip:j@h>");
    ASSERT_EQ(wren_str_split_elem_quoted(&it, ',', &e), 0);
    EXPECT_EQ(T(e), "<sip:a,b@h>;x=\"1,2\"");
    EXPECT_EQ(wren_str_split_elem_quoted(&it, ',', &e), -1);
    EXPECT_EQ(T(it), "\"q\\\",\" <sip:z@h>");
}

// The split needs at least one space or tab. A run of several is consumed whole, so neither side
// keeps a blank.
TEST(WrenStr, Splitlws) {
    wren_str x = S("42 \t INVITE"), a, b;
    ASSERT_EQ(wren_str_splitlws(&x, &a, &b), 0);
    EXPECT_EQ(T(a), "42");
    EXPECT_EQ(T(b), "INVITE");
    x = S("42INVITE");
    EXPECT_EQ(wren_str_splitlws(&x, &a, &b), -1);
}

// Each row gives the expected success and value. Signs, blanks, trailing junk and values past
// 2^32-1 fail. Here an empty text parses as 0 when min is 0. When max is below min, no upper bound
// applies.
TEST(WrenStr, AtouiRange) {
    struct Case {
        const char* text;
        std::uint32_t min, max;
        bool ok;
        std::uint32_t v;
    } cases[] = {
        {"65535", 1, 65535, true, 65535}, {"0", 1, 65535, false, 0},      {"65536", 1, 65535, false, 0},
        {"+5", 1, 65535, false, 0},       {" 5", 1, 65535, false, 0},     {"5a", 1, 65535, false, 0},
        {"4294967295", 0, 0xffffffffu, true, 0xffffffffu},                {"4294967296", 0, 0xffffffffu, false, 0},
        {"99999999999999999999", 0, 0xffffffffu, false, 0},               {"", 0, 0xffffffffu, true, 0},
        {"", 1, 0xffffffffu, false, 0},   {"7", 5, 0, true, 7}, // max < min: no upper bound
        {"00042", 0, 100, true, 42},
    };
    for (const auto& c : cases) {
        wren_str x = S(c.text);
        // 12345 is a marker: a failed parse must leave it in place.
        std::uint32_t v = 12345;
        int r = wren_str_atoui_range(&x, &v, c.min, c.max);
        EXPECT_EQ(r == 0, c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.v : 12345u) << c.text;
    }
}

// The one reader of numbers from the wire: whole token, digits only, range-checked; u64 for the
// wide forms. Every SIP field the library reads goes through it.
TEST(WrenStr, DecimalFields) {
    // Unlike wren_str_atoui_range, an empty text fails even with min 0. Rows such as 99 and 1000
    // against 100..999 check that both bounds are inclusive and enforced.
    struct Case {
        const char* text;
        std::uint32_t min, max;
        bool ok;
        std::uint32_t v;
    } cases[] = {
        {"0", 0, UINT32_MAX, true, 0},           {"4294967295", 0, UINT32_MAX, true, UINT32_MAX},
        {"4294967296", 0, UINT32_MAX, false, 0}, {"", 0, UINT32_MAX, false, 0},
        {"800x", 0, UINT32_MAX, false, 0},       {"-1", 0, UINT32_MAX, false, 0},
        {"+1", 0, UINT32_MAX, false, 0},         {"1 ", 0, UINT32_MAX, false, 0},
        {" 1", 0, UINT32_MAX, false, 0},         {"0x10", 0, UINT32_MAX, false, 0},
        {"1.5", 0, UINT32_MAX, false, 0},        {"007", 0, UINT32_MAX, true, 7},
        {"99", 100, 999, false, 0},              {"1000", 100, 999, false, 0},
        {"486", 100, 999, true, 486},            {"65535", 1, 65535, true, 65535},
        {"0", 1, 65535, false, 0},               {"18446744073709551616", 0, UINT32_MAX, false, 0},
    };
    for (const auto& c : cases) {
        wren_str x = S(c.text);
        std::uint32_t v = 12345;
        EXPECT_EQ(wren_str_dec_u32(&x, &v, c.min, c.max) == 0, c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.v : 12345u) << c.text;
    }
    // The 64-bit reader accepts exactly UINT64_MAX. One more fails, and w keeps the value it held
    // before the call.
    std::uint64_t w = 7;
    wren_str x = S("18446744073709551615");
    ASSERT_EQ(wren_str_dec_u64(&x, &w), 0);
    EXPECT_EQ(w, UINT64_MAX);
    x = S("18446744073709551616");
    EXPECT_EQ(wren_str_dec_u64(&x, &w), -1);
    EXPECT_EQ(w, UINT64_MAX);
    // A text that is not NUL-terminated where the number ends: only the view is read.
    const char digits[] = "12345";
    // The view covers only "12" of "12345", so a result of 12 shows that parsing stops at l rather
    // than at a NUL.
    x = wren_str_make(digits, 2);
    std::uint32_t v = 0;
    ASSERT_EQ(wren_str_dec_u32(&x, &v), 0);
    EXPECT_EQ(v, 12u);
}

// Only bytes 4 to 19 of the 24 are zeroed; the bytes on either side keep 0xA5. A null pointer with
// a nonzero length must return without writing.
TEST(WrenStr, SecureWipe) {
    unsigned char secret[24];
    std::memset(secret, 0xA5, sizeof secret);
    wren_secure_wipe(secret + 4, 16);
    for (std::size_t i = 0; i < sizeof secret; i++)
        EXPECT_EQ(secret[i], i >= 4 && i < 20 ? 0 : 0xA5) << i;
    wren_secure_wipe(nullptr, 8);
}

TEST(WrenStr, EqAndAppend) {
    // An empty view with a null pointer equals "", so equality depends only on length and bytes.
    wren_str a = S("abc"), b = S("abc"), c = S("abd"), e1 = wren_str_make(nullptr, 0), e2 = S("");
    EXPECT_TRUE(wren_str_eq(&a, &b));
    EXPECT_FALSE(wren_str_eq(&a, &c));
    EXPECT_TRUE(wren_str_eq(&e1, &e2));
    wren_str up = S("ABC");
    EXPECT_TRUE(wren_str_ieq(&a, &up));
    EXPECT_FALSE(wren_str_eq(&a, &up));
    char buf[5];
    std::size_t off = 0;
    // The buffer holds 5 bytes: "abc" leaves off at 3, and a second "abc" would need 6, so it
    // fails and off stays 3.
    EXPECT_EQ(wren_strbuf_append(&a, buf, sizeof buf, &off), 0);
    EXPECT_EQ(off, 3u);
    EXPECT_EQ(wren_strbuf_append(&a, buf, sizeof buf, &off), -1);
    EXPECT_EQ(off, 3u);
    wren_str x = S("x"), y = S("y");
    // "x" and "y" fill the last 2 bytes exactly, so no room for a terminator is required. The next
    // pair fails.
    EXPECT_EQ(wren_strbuf_append_pair(&x, &y, buf, sizeof buf, &off), 0);
    EXPECT_EQ(std::string(buf, off), "abcxy");
    EXPECT_EQ(wren_strbuf_append_pair(&x, &y, buf, sizeof buf, &off), -1);
    // Gives the 1-based index of the lowest set bit, with 0 for an input of 0: 0x80 gives 8.
    EXPECT_EQ(wren_ffsl_uintptr(0), 0);
    EXPECT_EQ(wren_ffsl_uintptr(1), 1);
    EXPECT_EQ(wren_ffsl_uintptr(0x80), 8);
}

TEST(WrenMsgHeap, InitAlignsTheArea) {
    alignas(8) unsigned char raw[128];
    wren_msg_heap h;
    // Start raw+3 rounds up to raw+8, skipping 5 bytes. The remaining 95 bytes round down to 88, a
    // multiple of 8.
    wren_msg_heap_init(&h, raw + 3, 100, nullptr, 0);
    EXPECT_EQ(h.first, raw + 8);
    EXPECT_EQ(h.tsize, 88u);
    EXPECT_EQ(h.alen, 0u);
}

TEST(WrenMsgHeap, AllocSprintfAndAppend) {
    alignas(8) unsigned char raw[64];
    wren_msg_heap h;
    wren_msg_heap_init(&h, raw, sizeof raw, nullptr, 0);
    // A 1-byte request takes a full 8-byte unit.
    void* p = wren_msg_heap_alloc(&h, 1);
    EXPECT_EQ(p, raw);
    EXPECT_EQ(h.alen, 8u);
    wren_str s;
    ASSERT_EQ(wren_msg_heap_sprintf(&h, &s, "%s", "abc"), 0);
    EXPECT_EQ(T(s), "abc");
    // sprintf takes 3 characters plus a NUL (4 bytes) without rounding, so alen goes from 8 to 12,
    // and the next alloc starts at the aligned offset 16.
    EXPECT_EQ(h.alen, 12u);
    EXPECT_EQ(wren_msg_heap_alloc(&h, 8), raw + 16);
    wren_str e = wren_str_make(nullptr, 0), d = S("junk");
    // Appending an empty view yields a null view and consumes no bytes.
    ASSERT_EQ(wren_msg_heap_append(&h, &d, &e), 0);
    EXPECT_EQ(d.s.ro, nullptr);
    EXPECT_EQ(h.alen, 24u);
    // too large: null and unchanged
    EXPECT_EQ(wren_msg_heap_alloc(&h, 41), nullptr);
    // SIZE_MAX must be refused, not wrap around into a small size that fits.
    EXPECT_EQ(wren_msg_heap_alloc(&h, SIZE_MAX), nullptr);
    EXPECT_EQ(h.alen, 24u);
    // "%040d" needs 41 bytes with its NUL, but only 40 remain (64 - 24).
    EXPECT_EQ(wren_msg_heap_sprintf(&h, &s, "%040d", 1), -1);
    EXPECT_EQ(h.alen, 24u);
    // text and NUL exactly filling the heap fits
    ASSERT_EQ(wren_msg_heap_sprintf(&h, &s, "%039d", 1), 0);
    EXPECT_EQ(h.alen, 64u);
    EXPECT_EQ(wren_msg_heap_sprintf(&h, &s, "%s", ""), -1);
}

// A callback for wren_msg_heap_build: it is given the free space, returns the byte count it wrote,
// or -1 when fewer than 5 bytes are offered.
long write_hello(void* arg, char* buf, std::size_t len) {
    (void)arg;
    if (len < 5) {
        return -1;
    }
    std::memcpy(buf, "hello", 5);
    return 5;
}

TEST(WrenMsgHeap, Build) {
    alignas(8) unsigned char raw[32];
    wren_msg_heap h;
    wren_msg_heap_init(&h, raw, sizeof raw, nullptr, 0);
    wren_str s;
    ASSERT_EQ(wren_msg_heap_build(&h, &s, nullptr, write_hello), 0);
    EXPECT_EQ(T(s), "hello");
    EXPECT_EQ(h.alen, 8u);
    // The 12-byte request rounds to 16, taking alen from 8 to 24.
    ASSERT_NE(wren_msg_heap_alloc(&h, 12), nullptr);
    ASSERT_EQ(wren_msg_heap_sprintf(&h, &s, "%s", "abc"), 0); // 4 bytes left, 0 from an 8-boundary
    EXPECT_EQ(h.alen, 28u);
    // Only 4 bytes are free, so write_hello refuses and the failed build leaves alen at 28.
    EXPECT_EQ(wren_msg_heap_build(&h, &s, nullptr, write_hello), -1);
    EXPECT_EQ(h.alen, 28u);
}

TEST(WrenMsgHeap, RollbackToTheSameCheckpointAgain) {
    alignas(8) unsigned char raw[64];
    std::size_t cps[2];
    wren_msg_heap h;
    // Two checkpoint slots. wren_msg_heap_checkpoint records the current alen (8).
    wren_msg_heap_init(&h, raw, sizeof raw, cps, 2);
    ASSERT_NE(wren_msg_heap_alloc(&h, 8), nullptr);
    std::size_t cp = wren_msg_heap_checkpoint(&h);
    for (int round = 0; round < 2; round++) {
        auto* p = static_cast<unsigned char*>(wren_msg_heap_alloc(&h, 16));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xab, 16);
        // Rollback returns alen to the checkpoint and zeroes the bytes released. The second round
        // shows that the checkpoint stays usable after a rollback.
        wren_msg_heap_rollback(&h, cp);
        EXPECT_EQ(h.alen, 8u);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(p[i], 0) << i;
        }
    }
}

TEST(WrenMsgHeap, GrowableAllocation) {
    alignas(8) unsigned char raw[64];
    wren_msg_heap h;
    wren_msg_heap_init(&h, raw, sizeof raw, nullptr, 0);
    wren_msg_heap_cnt c;
    // The counter records the block: 10 bytes round to 16.
    auto* p = static_cast<unsigned char*>(wren_msg_heap_alloc_cnt(&h, 10, &c));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(c.alen, 16u);
    EXPECT_EQ(wren_msg_heap_aextend(&h, 16, &c), 0); // same size: no change
    EXPECT_EQ(h.alen, 16u);
    // Because this block is the last allocation, it grows in place from 16 to 40. 65 would exceed
    // the 64-byte area, so that request fails and changes nothing.
    EXPECT_EQ(wren_msg_heap_aextend(&h, 40, &c), 0);
    EXPECT_EQ(h.alen, 40u);
    EXPECT_EQ(wren_msg_heap_aextend(&h, 65, &c), -1);
    EXPECT_EQ(h.alen, 40u);
    std::memset(p, 0xcd, 40);
    // Rolling back through the counter frees the whole grown block to its start (alen 0) and
    // zeroes all 40 bytes.
    wren_msg_heap_cnt_rollback(&h, &c);
    EXPECT_EQ(h.alen, 0u);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(p[i], 0);
    }
}

TEST(WrenMsgHeapDeath, MisuseStopsTheProgram) {
    alignas(8) unsigned char raw[64];
    wren_msg_heap h;
    wren_msg_heap_init(&h, raw, sizeof raw, nullptr, 0);
    // Taking a checkpoint on a heap that was given no checkpoint slots aborts.
    EXPECT_DEATH(wren_msg_heap_checkpoint(&h), "wrenstack/src/wren_msg_heap");
    wren_msg_heap_cnt c;
    ASSERT_NE(wren_msg_heap_alloc_cnt(&h, 8, &c), nullptr);
    ASSERT_NE(wren_msg_heap_alloc(&h, 8), nullptr);
    // The counter's block is no longer the last allocation, so extending it aborts.
    EXPECT_DEATH(wren_msg_heap_aextend(&h, 16, &c), "lastalen");
    std::size_t cps[2];
    wren_msg_heap_init(&h, raw, sizeof raw, cps, 2);
    std::size_t a = wren_msg_heap_checkpoint(&h);
    wren_msg_heap_checkpoint(&h);
    // Only the topmost checkpoint may be rolled back to. Rolling back to a, which sits under a
    // newer checkpoint, aborts.
    EXPECT_DEATH(wren_msg_heap_rollback(&h, a), "checkpoint_top");
}

} // namespace
