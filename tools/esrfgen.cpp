// esrfgen: writes an input-only extended recording ("eSRF 2") from a scripted description of
// the controls, for tests that want a game driven by known inputs.
//
// Usage: esrfgen SCRIPT OUT.esrf
//
// The file it writes holds the header, the level maps given (L records), the round seeds
// (R records) and the controls of every tick (I records, at most 32 ticks each, as the recorder
// writes them), and optionally the quitting slot (Q). Levels without a map keep the game's own.
// There are no state hashes and no game end: played back, nothing is checked, and the game
// ends when the inputs run out, with the outcome "the recording ends before its game does"
// (status 4 with /E), or before, by itself (status 3). Played back with a record name
// (/E:in.esrf /R:out.esrf) it becomes a complete recording with every hash.
//
// The script is text, one directive per line; '#' starts a comment, blank lines are ignored:
//
//   mode LINE      the mode line of the recording, as the recorder writes it: "1" one player,
//                  "2" two taking turns, "M2" two sappers at once, "G120" gauntlet of 120 s,
//                  "M2G300", with "U" appended when lives pile up past five, and "I5" to
//                  start on level 5 (default "1")
//   bonus N        the bonus-life score step (default 20000)
//   version TEXT   the version line (default "TL MPL 20190212"; a date of 19981125 or earlier
//                  from the eighth character on selects the 1998 monster logic)
//   seed BASE      the seed base, decimal or 0x-hex: round n is seeded with the low 32 bits
//                  of splitmix64(BASE, n), as a live game derives them (default 0x5EED5EED)
//   rounds N       how many round seeds to write (default 64; the game uses one per round,
//                  and a round past the last one gets seed 0)
//   quit SLOT      the slot (0 or 1) whose player quit; written after the inputs
//   map LEVEL      the map of the next level start, which must be level LEVEL: the next 10
//                  lines are its rows, 15 map characters each (S V H C B and . or space for
//                  earth; shorter rows are filled with earth). One per level start, in order;
//                  with two players taking turns each player's level starts count (the game
//                  starts both players' first levels, player 1's first)
//   N C0 [C1]      N ticks (N >= 1) with the controls C0 for slot 0 and C1 for slot 1
//
// Controls are letters, any combination of u (up), d (down), l (left), r (right) and
// f (fire), or "-" for none, or a number 0..31 (decimal or 0x-hex) for the raw control bits
// (1 up, 2 down, 4 right, 8 left, 16 fire). With C1 left out, slot 1 is taken as not read on
// those ticks, as in a one-sapper game.
//
// Example: one player who digs right for 40 ticks, fires once, then goes down for 100 ticks.
//   seed 42
//   40 r
//   1 rf
//   100 d
#include "record/esrf_runs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct script {
    std::string mode = "1";
    std::string version = "TL MPL 20190212";
    unsigned long bonus = 20000;
    std::uint64_t seedbase = 0x5EED5EEDull;
    unsigned long rounds = 64;
    int quit = -1;
    std::vector<std::uint32_t> in[2];
    std::vector<std::pair<unsigned long, std::string>> maps; // level, 150 map characters
};

std::uint64_t splitmix64(std::uint64_t base, std::uint32_t n)
{
    std::uint64_t z = base + static_cast<std::uint64_t>(static_cast<std::uint32_t>(n + 1u)) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool number(const std::string& s, unsigned long long max, unsigned long long& out)
{
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    out = v;
    return true;
}

bool controls(const std::string& s, std::uint32_t& out)
{
    unsigned long long n = 0;
    if (s == "-") {
        out = 0;
        return true;
    }
    if (s[0] >= '0' && s[0] <= '9') {
        if (!number(s, 31, n))
            return false;
        out = static_cast<std::uint32_t>(n);
        return true;
    }
    out = 0;
    for (char c : s) {
        switch (c) {
        case 'u':
            out |= 0x01;
            break;
        case 'd':
            out |= 0x02;
            break;
        case 'r':
            out |= 0x04;
            break;
        case 'l':
            out |= 0x08;
            break;
        case 'f':
            out |= 0x10;
            break;
        default:
            return false;
        }
    }
    return true;
}

// The mode line and the version line go into the file as they stand: they must be one line.
bool oneline(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 32)
            return false;
    return true;
}

int fail(const std::string& file, int line, const std::string& msg)
{
    std::cerr << file << ":" << line << ": error: " << msg << "\n";
    return 1;
}

int parse(const std::string& name, std::istream& in, script& sc)
{
    std::string raw;
    int lineno = 0;
    while (std::getline(in, raw)) {
        ++lineno;
        std::string line = raw.substr(0, raw.find('#'));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream ws(line);
        std::string word;
        if (!(ws >> word))
            continue;
        std::string rest;
        std::getline(ws >> std::ws, rest);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
            rest.pop_back();
        unsigned long long n = 0;
        if (word == "mode") {
            if (rest.empty() || !oneline(rest))
                return fail(name, lineno, "mode needs a mode line");
            sc.mode = rest;
        } else if (word == "version") {
            if (rest.empty() || !oneline(rest))
                return fail(name, lineno, "version needs a version line");
            sc.version = rest;
        } else if (word == "bonus") {
            if (!number(rest, 65535, n))
                return fail(name, lineno, "bonus needs a number up to 65535");
            sc.bonus = static_cast<unsigned long>(n);
        } else if (word == "seed") {
            if (!number(rest, UINT64_MAX, n))
                return fail(name, lineno, "seed needs a 64-bit number");
            sc.seedbase = n;
        } else if (word == "rounds") {
            if (!number(rest, 100000, n))
                return fail(name, lineno, "rounds needs a number up to 100000");
            sc.rounds = static_cast<unsigned long>(n);
        } else if (word == "quit") {
            if (!number(rest, 1, n))
                return fail(name, lineno, "quit needs slot 0 or 1");
            sc.quit = static_cast<int>(n);
        } else if (word == "map") {
            if (!number(rest, 1000, n) || n == 0)
                return fail(name, lineno, "map needs a level number 1 to 1000");
            std::string m;
            for (int row = 0; row < 10; ++row) {
                std::string r;
                if (!std::getline(in, r))
                    return fail(name, lineno, "map: 10 rows needed, the file ends after " + std::to_string(row));
                ++lineno;
                if (!r.empty() && r.back() == '\r')
                    r.pop_back();
                if (r.size() > 15)
                    return fail(name, lineno, "map row longer than 15 characters");
                r.resize(15, '.');
                for (char& c : r) {
                    if (c == ' ')
                        c = '.';
                    if (std::string("SVHCB.").find(c) == std::string::npos)
                        return fail(name, lineno, std::string("bad map character '") + c + "'");
                }
                m += r;
            }
            sc.maps.emplace_back(static_cast<unsigned long>(n), m);
        } else if (word[0] >= '0' && word[0] <= '9') {
            if (!number(word, 100000000, n) || n == 0)
                return fail(name, lineno, "a tick count is 1 to 100000000");
            std::istringstream cs(rest);
            std::string c0;
            std::string c1;
            std::string extra;
            cs >> c0 >> c1 >> extra;
            std::uint32_t v0 = 0;
            std::uint32_t v1 = ESRF_UNREAD;
            if (c0.empty() || !controls(c0, v0))
                return fail(name, lineno, "bad controls for slot 0: \"" + c0 + "\"");
            if (!c1.empty() && !controls(c1, v1))
                return fail(name, lineno, "bad controls for slot 1: \"" + c1 + "\"");
            if (!extra.empty())
                return fail(name, lineno, "more than two slots");
            sc.in[0].insert(sc.in[0].end(), n, v0);
            sc.in[1].insert(sc.in[1].end(), n, v1);
        } else
            return fail(name, lineno, "unknown directive \"" + word + "\"");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: esrfgen SCRIPT OUT.esrf\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    script sc;
    if (parse(argv[1], in, sc) != 0)
        return 1;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << argv[2] << ": cannot create\n";
        return 1;
    }
    out << "eSRF 2\n" << sc.version << "\n" << sc.mode << "\n" << sc.bonus << "\n";
    for (const auto& [level, m] : sc.maps) {
        out << "L " << level << "\n";
        for (int row = 0; row < 10; ++row) {
            std::string r = m.substr(static_cast<std::size_t>(row) * 15, 15);
            for (char& c : r)
                if (c == '.')
                    c = ' '; // plain earth, as the recorder writes it
            out << " " << r << "\n";
        }
    }
    char buf[16];
    for (unsigned long r = 0; r < sc.rounds; ++r) {
        std::snprintf(buf, sizeof buf, "R %08X\n",
                      static_cast<unsigned>(splitmix64(sc.seedbase, static_cast<std::uint32_t>(r)) & 0xFFFFFFFFu));
        out << buf;
    }
    // Chunks of 32 ticks keep every record well inside the line limit of the reader.
    const std::size_t chunk = 32;
    for (std::size_t i = 0; i < sc.in[0].size(); i += chunk) {
        std::size_t n = std::min(chunk, sc.in[0].size() - i);
        out << esrf_irecord(std::span(sc.in[0]).subspan(i, n), std::span(sc.in[1]).subspan(i, n)) << "\n";
    }
    if (sc.quit >= 0)
        out << "Q " << sc.quit << "\n";
    out.close();
    if (!out) {
        std::cerr << argv[2] << ": write error\n";
        return 1;
    }
    return 0;
}
