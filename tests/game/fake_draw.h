// A draw interface for the playfield tests: it logs every call and keeps a 640x400 frame of
// 8-bit pixels. Pictures are solid rectangles of their number, except the blank pictures
// (sapper and emerald erasers, tunnel blobs, the life-icon eraser), which clear to 0. Image
// slots get a handle that fills the whole slot, so an undersized slot shows under ASan.
#pragma once

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "platform/draw_api.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace fakedraw {

inline constexpr int FW = 640, FH = 400;

struct image {
    int w = 0, h = 0; // frame pixels
    std::vector<uint8> px;
};

struct state {
    std::vector<std::string> calls;
    std::array<std::array<uint8, FW>, FH> frame{};
    std::vector<image> images; // handle i + 1 names images[i]
};

inline state st;

// One line per call: the operation's name and its arguments.
inline void log(const char* op, std::initializer_list<int> args = {})
{
    std::string s = op;
    for (int a : args)
        s += " " + std::to_string(a);
    st.calls.push_back(std::move(s));
}

inline bool blankpicture(int ch)
{
    return ch == 0 || ch == 31 || (ch >= 102 && ch <= 107) || ch == 109 || ch == 112;
}

// Fills a rectangle in logical units, clipped to the frame.
inline void fill(int16 x, int16 y, int w, int h, uint8 v)
{
    for (int r = 2 * y; r < 2 * (y + h); ++r)
        for (int col = 2 * x; col < 2 * x + 8 * w; ++col)
            if (r >= 0 && r < FH && col >= 0 && col < FW)
                st.frame[r][col] = v;
}

inline uint32 slothandle(const uint8* slot)
{
    uint32 hnd;
    std::memcpy(&hnd, slot, sizeof hnd);
    return hnd;
}

inline void ginit() { log("ginit"); }
inline void gclear()
{
    log("gclear");
    for (auto& row : st.frame)
        row.fill(0);
}
inline void gpal(int16 p) { log("gpal", {p}); }
inline void ginten(int16 i) { log("ginten", {i}); }

inline void ggeti(int16 x, int16 y, uint8* slot, int16 w, int16 h)
{
    log("ggeti", {x, y, w, h});
    uint32 hnd = slothandle(slot);
    if (hnd == 0) {
        st.images.emplace_back();
        hnd = static_cast<uint32>(st.images.size());
    }
    image& im = st.images.at(hnd - 1);
    im.w = 8 * w;
    im.h = 2 * h;
    im.px.assign(static_cast<size_t>(im.w) * im.h, 0);
    for (int r = 0; r < im.h; ++r)
        for (int c = 0; c < im.w; ++c) {
            int fr = 2 * y + r, fc = 2 * x + c;
            if (fr >= 0 && fr < FH && fc >= 0 && fc < FW)
                im.px[static_cast<size_t>(r) * im.w + c] = st.frame[fr][fc];
        }
    std::memset(slot, 0xA5, GSLOT_BYTES);
    std::memcpy(slot, &hnd, sizeof hnd);
}

inline void gputi(int16 x, int16 y, uint8* slot, int16 w, int16 h)
{
    log("gputi", {x, y, w, h});
    uint32 hnd = slothandle(slot);
    if (hnd == 0)
        return;
    const image& im = st.images.at(hnd - 1);
    for (int r = 0; r < im.h; ++r)
        for (int c = 0; c < im.w; ++c) {
            int fr = 2 * y + r, fc = 2 * x + c;
            if (fr >= 0 && fr < FH && fc >= 0 && fc < FW)
                st.frame[fr][fc] = im.px[static_cast<size_t>(r) * im.w + c];
        }
}

inline void gputim(int16 x, int16 y, int16 ch, int16 w, int16 h)
{
    log("gputim", {x, y, ch, w, h});
    fill(x, y, w, h, blankpicture(ch) ? 0 : static_cast<uint8>(ch));
}

inline int16 ggetpix(int16 x, int16 y)
{
    if (x < 0 || y < 0 || x > 319 || y > 199)
        return 0xFF;
    int r = 0;
    for (int k = 0; k < 8; ++k)
        if (2 * x + k < FW && (st.frame[2 * y][2 * x + k] != 0 || st.frame[2 * y + 1][2 * x + k] != 0))
            r |= 1 << (7 - k);
    return static_cast<int16>(r & 0xEE);
}

inline void gtitle() { log("gtitle"); }

// Characters are 12x12 logical pixels; a space clears, anything else fills with its code.
inline void gwrite(int16 x, int16 y, int16 ch, int16 c)
{
    log("gwrite", {x, y, ch, c});
    EXPECT_LE(x + 12, 320);
    EXPECT_LE(y + 12, 200);
    fill(x, y, 3, 12, ch == ' ' ? 0 : static_cast<uint8>(ch));
}

inline void gflush() { log("gflush"); }
inline void gflush_sync() { log("gflush_sync"); }

inline sapper_draw_api table = {ginit, gclear, gpal, ginten, gputi, ggeti,
                                gputim, ggetpix, gtitle, gwrite, gflush, gflush_sync};

inline uint8 pixel(int x, int y)
{
    return st.frame[2 * y][2 * x];
}

// FNV-1a over the call log, one line after another.
inline uint64 callhash()
{
    uint64 h = 0xCBF29CE484222325ull;
    for (const std::string& s : st.calls) {
        for (char ch : s) {
            h ^= static_cast<unsigned char>(ch);
            h *= 0x100000001B3ull;
        }
        h ^= '\n';
        h *= 0x100000001B3ull;
    }
    return h;
}

inline int count(const std::string& prefix)
{
    int n = 0;
    for (const std::string& s : st.calls)
        if (s.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

} // namespace fakedraw

// Puts the fake in place of the video output, with a quiet one-player game state whose level
// 1 map is all earth, and fresh sprites (their slots emptied).
class FakeDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ddap_ = ddap;
        saved_state_ = dgstate;
        saved_level_ = gamedat[0].level;
        ddap = &fakedraw::table;
        reset();
    }
    void TearDown() override
    {
        ddap = saved_ddap_;
        dgstate = saved_state_;
        gamedat[0].level = saved_level_;
    }

    // A blank frame, a plain-earth map and fresh sprites; also for a table of cases in one test.
    static void reset()
    {
        fakedraw::st = fakedraw::state{};
        dgstate.nplayers = 1;
        dgstate.sappers = 1;
        dgstate.curplayer = 0;
        dgstate.gauntlet = false;
        dgstate.levfflag = false;
        dgstate.ftime = 1; // no pacing: the redraw delays return at once
        gamedat[0].level = 1;
        gamedat[1].level = 1;
        setmap({});
        creatembspr();
        for (uint8* slot : sprmov)
            std::memset(slot, 0, GSLOT_BYTES); // the fake's images of earlier tests are gone
        fakedraw::st.calls.clear();
    }

public:
    // Level 1 (and every map) becomes plain earth, then the given rows replace the top rows.
    static void setmap(std::initializer_list<const char*> rows, int level = 1)
    {
        for (auto& row : dgstate.leveldat[level - 1]) {
            std::memset(row, ' ', MWIDTH);
            row[MWIDTH] = 0;
        }
        int v = 0;
        for (const char* r : rows) {
            std::memcpy(dgstate.leveldat[level - 1][v], r, std::strlen(r) < MWIDTH ? std::strlen(r) : MWIDTH);
            ++v;
        }
    }

private:
    sapper_draw_api* saved_ddap_ = nullptr;
    gamestate saved_state_{};
    int16 saved_level_ = 0;
};
