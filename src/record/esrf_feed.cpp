// The replay feed over NetSim: a two-sapper extended recording drives both programs of a
// NetSim game, each sending its own slot's recorded controls, and each checks what the link
// delivered against the file.
#include "record/esrf_feed.h"

#include "game/game.h"
#include "platform/controls.h"
#include "platform/numbers.h"
#include "platform/text_line.h"
#include "record/esrf.h"
#include "record/record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t HEADER_LINE_MAX = 511;
constexpr uint32 OLD_EDITION = 19981125; // recordings up to this date use the old monster logic
constexpr int MAX_START_LEVEL = 1000;

int feedslot = -1;
std::string feedname;
unsigned feedgames = 0;
unsigned feedrepeats = 0; // replays after the first
void (*feed_exit)(int) = nullptr;

// A header line without its line end (a CR before the LF is dropped); a line longer than the
// header allows is reported as soon as that is known, and the recording refused.
constexpr text_line_rules HEADER_LINES{HEADER_LINE_MAX};

// Leading decimal digits after blanks, saturating at 32 bits; false when there are none.
bool leadingnumber(std::string_view s, uint32& v)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return false;
    uint64 x = 0;
    for (; !s.empty() && s.front() >= '0' && s.front() <= '9'; s.remove_prefix(1)) {
        x = x * 10 + static_cast<uint64>(s.front() - '0');
        if (x > 0xFFFFFFFFu)
            x = 0xFFFFFFFFu;
    }
    v = static_cast<uint32>(x);
    return true;
}

struct feedmode {
    int startlev = 1;
    bool unlimlives = false;
};

// "M2", then "U" for unlimited lives, then "I" and the start level; nothing else.
bool parsemode(std::string_view s, feedmode& m)
{
    if (s.substr(0, 2) != "M2")
        return false;
    s.remove_prefix(2);
    if (!s.empty() && s.front() == 'U') {
        m.unlimlives = true;
        s.remove_prefix(1);
    }
    if (s.empty())
        return true;
    if (s.front() != 'I')
        return false;
    s.remove_prefix(1);
    if (s.empty() || s.size() > 4)
        return false;
    int l = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        l = l * 10 + (c - '0');
    }
    if (l < 1 || l > MAX_START_LEVEL)
        return false;
    m.startlev = l;
    return true;
}

struct feedheader {
    bool kludge = false;
    feedmode mode;
    uint16 bonus = 20000;
};

bool readheader(std::FILE* f, feedheader& h)
{
    std::string line;
    if (read_text_line(f, line, HEADER_LINES) != text_line::ok || line != "eSRF 2")
        return false;
    if (read_text_line(f, line, HEADER_LINES) != text_line::ok)
        return false;
    uint32 date = 0;
    if (line.size() > 7)
        leadingnumber(std::string_view(line).substr(7), date);
    h.kludge = date <= OLD_EDITION;
    if (read_text_line(f, line, HEADER_LINES) != text_line::ok || !parsemode(line, h.mode))
        return false;
    uint32 bonus = 0;
    if (read_text_line(f, line, HEADER_LINES) != text_line::ok || !leadingnumber(line, bonus) || bonus > 0xFFFF)
        return false;
    // As in a levels file: a step of 0 would give a life for every point.
    h.bonus = bonus != 0 ? static_cast<uint16>(bonus) : 20000;
    return true;
}

} // namespace

bool esrf_netfeed_open(const char* path)
{
    if (path == nullptr) {
        errno = 0;
        return false;
    }
    errno = 0;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    feedheader h;
    errno = 0;
    if (!readheader(f, h)) {
        // A read error (a directory, a device) keeps its reason; bad content has none.
        int err = std::ferror(f) ? errno : 0;
        std::fclose(f);
        errno = err;
        return false;
    }
    kludge = h.kludge;
    dgstate.sappers = 2;
    dgstate.nplayers = 1;
    dgstate.gauntlet = false;
    dgstate.startlev = static_cast<int16>(h.mode.startlev);
    dgstate.unlimlives = h.mode.unlimlives;
    bonusscore = h.bonus;
    esrf_playopen(f);
    feedname = path;
    esrf_feeding = true;
    feedslot = -1;
    return true;
}

void esrf_feedslot(int slot)
{
    feedslot = slot == 0 || slot == 1 ? slot : -1;
}

uint8 esrf_feedpeek()
{
    if (!esrf_feeding || feedslot < 0)
        return 0;
    return static_cast<uint8>(esrf_peekinput(feedslot) & CTRL_GAME_MASK);
}

void esrf_feed_checkinput(int slot, uint8 bits, uint8 recorded)
{
    if ((bits & CTRL_GAME_MASK) == recorded || esrf_failed)
        return;
    std::fprintf(stderr, "eSRF: player %d controls %02X on tick %u, recorded %02X\n", slot + 1,
                 static_cast<unsigned>(bits), dgstate.ticks + 1, static_cast<unsigned>(recorded));
    esrf_failed = true;
}

bool esrf_feed_quitting(int slot)
{
    return !esrf_feeding || slot < 0 || slot == feedslot;
}

unsigned esrf_feed_repeats_from(const char* text)
{
    if (text == nullptr)
        return 0;
    number_result<unsigned> r = parse_decimal<unsigned>(text);
    if (r.status == number_status::out_of_range)
        return std::numeric_limits<unsigned>::max();
    return r.ok() ? r.value : 0u;
}

void esrf_feed_set_repeats(unsigned n)
{
    feedrepeats = n;
}

unsigned esrf_feed_repeats()
{
    return feedrepeats;
}

bool esrf_netfeed_again()
{
    if (!esrf_feeding || feedgames >= esrf_feed_repeats())
        return false;
    std::string name = feedname;
    esrf_stopplay();
    if (!esrf_netfeed_open(name.c_str())) {
        int err = errno;
        std::fprintf(stderr, "eSRF: can't replay %s over NetSim again: %s\n", name.c_str(),
                     err != 0 ? std::strerror(err) : "not a two Sapper eSRF");
        esrf_feeding = false;
        if (feed_exit != nullptr)
            feed_exit(1);
        std::exit(1);
    }
    ++feedgames;
    return true;
}

void esrf_netfeed_close()
{
    if (esrf_feeding)
        esrf_stopplay();
    esrf_feeding = false;
    feedslot = -1;
    feedname.clear();
    feedgames = 0;
}

unsigned esrf_feed_games()
{
    return feedgames;
}

const char* esrf_feed_name()
{
    return feedname.c_str();
}

void esrf_feed_set_exit(void (*exit_fn)(int status))
{
    feed_exit = exit_fn;
}
