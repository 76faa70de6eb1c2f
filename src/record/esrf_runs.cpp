#include "record/esrf_runs.h"

#include "platform/controls.h"

#include <cstdio>
#include <vector>

namespace {

char runchar(std::uint32_t v)
{
    // Unread ticks print as '@', like a zero; value 3 prints as 'C'.
    return static_cast<char>('@' + (v == ESRF_UNREAD ? 0 : (v & CTRL_GAME_MASK)));
}

// The slot needs no list of its own when it holds only zeros and unread ticks.
bool quiet(std::span<const std::uint32_t> v)
{
    for (std::uint32_t x : v)
        if (x != 0 && x != ESRF_UNREAD)
            return false;
    return true;
}

} // namespace

std::string esrf_runlist(std::span<const std::uint32_t> v)
{
    std::string s = " ";
    for (std::size_t i = 0; i < v.size();) {
        std::size_t j = i + 1;
        // A maximal run of equal values is found here, so {3,3,3,0} gives " C3@".
        while (j < v.size() && v[j] == v[i])
            ++j;
        s.push_back(runchar(v[i]));
        if (j - i >= 2)
            s += std::to_string(j - i);
        i = j;
    }
    return s;
}

std::string esrf_irecord(std::span<const std::uint32_t> s0, std::span<const std::uint32_t> s1)
{
    if (s0.size() == s1.size()) {
        std::vector<std::uint32_t> agreed;
        agreed.reserve(s0.size());
        bool agree = true;
        for (std::size_t i = 0; i < s0.size() && agree; ++i) {
            std::uint32_t a = s0[i];
            std::uint32_t b = s1[i];
            // An unread tick takes the other slot's value, or 0 when both are unread, so s0
            // {128,2} and s1 {1,128} agree as " AB".
            if (a == ESRF_UNREAD)
                agreed.push_back(b == ESRF_UNREAD ? 0 : b);
            else if (b == ESRF_UNREAD || a == b)
                agreed.push_back(a);
            else
                agree = false;
        }
        if (agree)
            return "I" + esrf_runlist(agreed);
    }
    bool same = s0.size() == s1.size();
    // A quiet slot is left out only when both slots have the same length; otherwise both are
    // listed, giving "I01".
    bool list0 = !(same && quiet(s0));
    bool list1 = !(same && quiet(s1));
    std::string r = "I";
    if (list0)
        r += '0';
    if (list1)
        r += '1';
    if (list0)
        r += esrf_runlist(s0);
    if (list1)
        r += esrf_runlist(s1);
    return r;
}
