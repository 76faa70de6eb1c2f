// The recording feed for a NetSim replay: opens a two-sapper extended recording, sends the
// local slot's recorded controls into the link, and checks every delivered byte.
#include "record/esrf_feed.h"

#include "game/game.h"
#include "platform/input.h"
#include "record/esrf.h"
#include "record/esrf_runs.h"
#include "record/record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool esrf_feed_broken = false;

namespace {

int feedslot = -1;
std::string feedname;
unsigned feedgames = 0;

constexpr std::size_t LINE_MAX = 511;

// One line without its end; false at the end of the file or for an over-long line.
bool read_line(std::FILE* f, char (&buf)[LINE_MAX + 2])
{
    if (std::fgets(buf, sizeof buf, f) == nullptr)
        return false;
    std::size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n')
        buf[--n] = '\0';
    else if (n > LINE_MAX)
        return false;
    if (n > 0 && buf[n - 1] == '\r')
        buf[--n] = '\0';
    return true;
}

bool decimal(const char* p, uint32 max, uint32* vp)
{
    if (*p < '0' || *p > '9')
        return false;
    uint64 v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<uint64>(*p - '0');
        if (v > max)
            return false;
    }
    *vp = static_cast<uint32>(v);
    return true;
}

} // namespace

bool esrf_feed_modeline(const char* line, bool* unlimlivesp, int16* startlevp)
{
    if (std::strncmp(line, "M2", 2) != 0)
        return false;
    const char* p = line + 2;
    bool unlim = false;
    if (*p == 'U') {
        unlim = true;
        ++p;
    }
    uint32 lev = 1;
    if (*p == 'I') {
        if (!decimal(p + 1, 1000, &lev) || lev < 1)
            return false;
    } else if (*p != '\0')
        return false;
    *unlimlivesp = unlim;
    *startlevp = static_cast<int16>(lev);
    return true;
}

bool esrf_netfeed_open(const char* name)
{
    std::FILE* f = std::fopen(name, "r");
    if (f == nullptr)
        return false;
    char line[LINE_MAX + 2];
    bool ok = read_line(f, line) && std::strcmp(line, "eSRF 2") == 0;
    uint32 date = 0;
    if (ok && (ok = read_line(f, line))) {
        std::size_t n = std::strlen(line);
        date = 0;
        for (std::size_t i = 7; i < n && line[i] >= '0' && line[i] <= '9' && date < 100000000u; ++i)
            date = date * 10 + static_cast<uint32>(line[i] - '0');
    }
    bool unlim = false;
    int16 startlev = 1;
    ok = ok && read_line(f, line) && esrf_feed_modeline(line, &unlim, &startlev);
    uint32 bonus = 0;
    ok = ok && read_line(f, line) && decimal(line, 0xFFFF, &bonus);
    if (!ok) {
        std::fclose(f);
        errno = 0; // not a file error: the caller names the content
        return false;
    }
    kludge = date < 19981126;
    dgstate.sappers = 2;
    dgstate.nplayers = 1;
    dgstate.gauntlet = false;
    dgstate.startlev = startlev;
    dgstate.unlimlives = unlim;
    bonusscore = bonus != 0 ? static_cast<uint16>(bonus) : 20000;
    esrf_playopen(f);
    feedname = name;
    esrf_feeding = true;
    feedslot = -1;
    return true;
}

void esrf_feedslot(int slot)
{
    feedslot = slot;
}

uint8 esrf_feedpeek()
{
    if (!esrf_feeding || feedslot < 0 || feedslot > 1)
        return 0;
    uint8 v = esrf_peekinput(feedslot);
    // A slot the recorded tick did not read carries no controls.
    return v >= ESRF_UNREAD ? 0 : static_cast<uint8>(v & CTRL_GAME_MASK);
}

void esrf_feed_checkinput(int slot, uint8 bits, uint8 recorded)
{
    if ((bits & CTRL_GAME_MASK) == recorded || esrf_failed)
        return;
    std::fprintf(stderr, "eSRF: player %d controls %02X on tick %u, recorded %02X\n", slot + 1, bits,
                 dgstate.ticks + 1, recorded);
    esrf_failed = true;
}

bool esrf_feed_quitting(int slot)
{
    return !esrf_feeding || slot < 0 || slot == feedslot;
}

bool esrf_netfeed_again()
{
    const char* rep = std::getenv("SAPPER_NETSIM_REPLAY_REPEAT");
    uint32 count = 0;
    if (rep == nullptr || !decimal(rep, 1000000, &count) || feedgames >= count)
        return false;
    esrf_stopplay();
    int slot = feedslot;
    errno = 0;
    if (!esrf_netfeed_open(feedname.c_str())) {
        std::fprintf(stderr, "eSRF: can't replay %s over NetSim again: %s\n", feedname.c_str(),
                     errno != 0 ? std::strerror(errno) : "not a two Sapper eSRF");
        esrf_feeding = false;
        esrf_feed_broken = true;
        return false;
    }
    feedslot = slot;
    ++feedgames;
    return true;
}
