// Classic recordings: the recording buffer with its run-length body, saving under the given
// or a default name, playback of both formats and the take-over of a playback.
//
// A classic recording is kept in memory while the game runs and written out afterwards; an
// extended one (a record name ending in ".esrf") is written while the game runs (esrf.cpp).
#include "record/record.h"

#include "game/actors.h"
#include "game/game.h"
#include "platform/input.h"
#include "platform/sdl_kbd.h"
#include "platform/text_line.h"
#include "record/esrf.h"
#include "record/safefile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>
#include <sys/stat.h>

bool gotname = false;
bool gotgame = false;
bool savesrf = false;
bool srfvalid = true;
bool recfull = false;

bool playing = false;
bool playbad = false;
int playerrno = 0;
bool playend = false;
bool playquit = false;
bool playtaken = false;
uint32 playtakeat = 0;
uint32 playtakeftime = 0;
bool kludge = false;

namespace {

constexpr uint32 OLD_EDITION = 19981125; // recordings up to this date use the old monster logic
constexpr std::size_t HEADER_LINE_MAX = 511;
// No classic recording comes near this (the recorder's buffer holds 256 KiB); a file that does
// is not one, and an endless one must not keep the program reading.
constexpr std::size_t BODY_READ_MAX = 16u << 20;
constexpr std::size_t QUIT_CHECK_EVERY = 64u << 10;

// Recorder.
char* recb = nullptr;
uint32 reccap = 0;
uint32 recp = 0;
uint32 rechdr = 0;
char recd = 0;
int32 recrl = 0;
int32 reccc = 0;
char rname[RNAME_LEN] = "";
char recinitials[4] = "...";
// The maps a game's levels have used, so that a playback converted to the classic format keeps
// the recording's maps; mapclash when the classic header cannot hold them.
bool mapused[MAX_LEVELS] = {};
bool mapclash = false;

// Player.
char* plb = nullptr;
std::size_t plbsize = 0;
std::size_t plp = 0;
char rld = 0;
int32 rlleft = 0;
std::string playname;
std::string playwhy; // what is wrong with a file that cannot be played, when it is its content

// Appends one formatted piece (at most 79 characters) to the buffer. A game that would pass
// the end of the buffer loses its classic recording rather than overwrite its own start.
[[gnu::format(printf, 1, 2)]] void recprintf(const char* fmt, ...)
{
    if (recb == nullptr || recfull)
        return;
    char line[80];
    std::va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n <= 0)
        return;
    std::size_t len = n < static_cast<int>(sizeof line) ? static_cast<std::size_t>(n) : sizeof line - 1;
    std::memcpy(recb + recp, line, len);
    recp += static_cast<uint32>(len);
    if (recp > reccap - 80)
        recfull = true;
}

std::string modeline()
{
    std::string m;
    if (dgstate.sappers == 1)
        m = dgstate.gauntlet ? "G" + std::to_string(dgstate.gtime) : std::to_string(dgstate.nplayers);
    else {
        m = "M" + std::to_string(dgstate.sappers);
        if (dgstate.gauntlet)
            m += "G" + std::to_string(dgstate.gtime);
    }
    if (dgstate.unlimlives)
        m += "U";
    if (dgstate.startlev > 1)
        m += "I" + std::to_string(dgstate.startlev);
    return m;
}

void putrun()
{
    if (recrl >= 2)
        recprintf("%c%d", recd, static_cast<int>(recrl));
    else
        recprintf("%c", recd);
    reccc += 1 + (recrl >= 2) + (recrl >= 10) + (recrl >= 100);
    if (reccc >= 60) {
        recprintf("\n");
        reccc = 0;
    }
}

bool samefile(const char* a, const char* b)
{
    if (std::strcmp(a, b) == 0)
        return true;
    struct stat sa;
    struct stat sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isletter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string defaultname()
{
    if (dgstate.nplayers == 2)
        return "SAPPER.SRF";
    return recdefaultname(recinitials, gettscore(dgstate.curplayer));
}

bool writebuffer(safefile* f)
{
    if (std::fwrite(recb, 1, recp, f->fp) != recp) {
        safefile_discard(f);
        return false;
    }
    return safefile_commit(f);
}

// ---- playback ----

// A header line without its line end (a carriage return before it is dropped). Reading stops at
// a line longer than HEADER_LINE_MAX: such a line is bad, and an endless one must not be read to
// its end.
constexpr text_line_rules HEADER_LINES{HEADER_LINE_MAX};

[[gnu::format(printf, 1, 2)]] void badfile(const char* fmt, ...)
{
    char why[160];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    playwhy = why;
}

// A header line as it may be shown: cut short, anything unprintable as '?'.
std::string shown(const std::string& line)
{
    std::string s = line.substr(0, 40);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            c = '?';
    return line.size() > 40 ? s + "..." : s;
}

// The rest of a line from `from` as a whole decimal number, blanks around it allowed.
bool wholenumber(const std::string& line, std::size_t from, uint32& v)
{
    if (line.size() <= from || line.find('\0', from) != std::string::npos)
        return false;
    const char* p = line.c_str() + from;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    uint64 x = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        x = x * 10 + static_cast<uint64>(*p - '0');
        if (x > 0xFFFFFFFFu)
            x = 0xFFFFFFFFu;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    v = static_cast<uint32>(x);
    return *p == '\0';
}

uint32 digits(const char*& p, bool& any)
{
    uint64 x = 0;
    any = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        x = x * 10 + static_cast<uint64>(*p - '0');
        if (x > 0xFFFFFFFFu)
            x = 0xFFFFFFFFu;
    }
    return static_cast<uint32>(x);
}

} // namespace

// The mode line. Values the game cannot play (a third sapper, a gauntlet the clock cannot
// hold, level 0) and anything the grammar does not hold make the file bad: a line that does
// not parse would silently play another game.
bool recparsemode(const std::string& line)
{
    const char* p = line.c_str();
    bool any = false;
    if (line.find('\0') != std::string::npos)
        return false;
    if (*p == '1' || *p == '2') {
        dgstate.nplayers = static_cast<int16>(*p - '0');
        ++p;
    } else {
        if (*p == 'M') {
            ++p;
            if (*p != '1' && *p != '2')
                return false;
            dgstate.sappers = static_cast<int16>(*p - '0');
            ++p;
        }
        if (*p == 'G') {
            ++p;
            uint32 t = digits(p, any);
            if (!any || t < 1 || t > 3599)
                return false;
            dgstate.gauntlet = true;
            dgstate.gtime = static_cast<int32>(t);
        }
    }
    if (*p == 'U') {
        dgstate.unlimlives = true;
        ++p;
    }
    if (*p == 'I') {
        ++p;
        uint32 l = digits(p, any);
        if (!any || l < 1 || l > 1000)
            return false;
        dgstate.startlev = static_cast<int16>(l);
    }
    return *p == '\0';
}

namespace {

// Line n of the header, or false with the reason noted.
bool headerline(std::FILE* f, std::string& line, int n, const char* what)
{
    switch (read_text_line(f, line, HEADER_LINES)) {
    case text_line::ok:
        return true;
    case text_line::end:
        badfile("no %s line (line %d)", what, n);
        return false;
    case text_line::toolong:
        badfile("%s line (line %d) too long", what, n);
        return false;
    }
    return false;
}

bool readheader(std::FILE* f, bool& ext)
{
    std::string line;
    if (!headerline(f, line, 1, "first"))
        return false;
    ext = line == "eSRF 2";
    if (!ext && line.compare(0, 3, "SRF") != 0) {
        badfile("not a recording (line 1 \"%s\")", shown(line).c_str());
        return false;
    }
    if (!headerline(f, line, 2, "version"))
        return false;
    uint32 date = 0;
    if (!wholenumber(line, 7, date)) {
        badfile("bad version line (line 2) \"%s\"", shown(line).c_str());
        return false;
    }
    kludge = date <= OLD_EDITION;
    if (!headerline(f, line, 3, "mode"))
        return false;
    if (!recparsemode(line)) {
        badfile("bad mode line (line 3) \"%s\"", shown(line).c_str());
        return false;
    }
    if (!headerline(f, line, 4, "bonus score"))
        return false;
    uint32 bonus = 0;
    if (!wholenumber(line, 0, bonus) || bonus > 0xFFFF) {
        badfile("bad bonus score line (line 4) \"%s\"", shown(line).c_str());
        return false;
    }
    // As in a levels file: a step of 0 would give a life for every point.
    bonusscore = bonus != 0 ? static_cast<uint16>(bonus) : 20000;
    return true;
}

bool readmaps(std::FILE* f)
{
    std::string line;
    int n = 5;
    for (auto& level : dgstate.leveldat)
        for (auto& row : level) {
            switch (read_text_line(f, line, HEADER_LINES)) {
            case text_line::end:
                badfile("the file ends in the level maps (line %d)", n);
                return false;
            case text_line::toolong:
                badfile("map line (line %d) too long", n);
                return false;
            case text_line::ok:
                break;
            }
            ++n;
            // A row holds 15 cells; anything after them is no part of the map.
            if (line.size() > MWIDTH)
                line.resize(MWIDTH);
            std::memset(row, ' ', MWIDTH);
            std::memcpy(row, line.data(), line.size());
            row[line.size()] = 0; // a short row keeps its terminator where it ends
            row[MWIDTH] = 0;
        }
    return true;
}

// The rest of the file, every byte below 32 dropped (so the line ends vanish).
bool readbody(std::FILE* f)
{
    std::size_t cap = 4096;
    plb = static_cast<char*>(std::malloc(cap));
    if (plb == nullptr)
        return false;
    plbsize = 0;
    int c;
    std::size_t read = 0;
    for (;;) {
        c = std::getc(f);
        if (c == EOF) {
            // A signal broke the wait for more (a pipe): a stop ends the reading, anything
            // else does not.
            if (!std::ferror(f) || errno != EINTR)
                break;
            std::clearerr(f);
            kbd_pump();
            if (kbd_quit_requested()) {
                badfile("reading stopped");
                return false;
            }
            continue;
        }
        if (++read % QUIT_CHECK_EVERY == 0) {
            kbd_pump();
            if (kbd_quit_requested()) {
                badfile("reading stopped");
                return false;
            }
            if (read > BODY_READ_MAX) {
                badfile("longer than any recording");
                return false;
            }
        }
        if (c < 32)
            continue;
        if (plbsize == cap) {
            char* n = static_cast<char*>(std::realloc(plb, cap * 2));
            if (n == nullptr)
                return false;
            plb = n;
            cap *= 2;
        }
        plb[plbsize++] = static_cast<char>(c);
    }
    if (std::ferror(f)) {
        playerrno = errno;
        return false;
    }
    return true;
}

void freebody()
{
    std::free(plb);
    plb = nullptr;
    plbsize = 0;
    plp = 0;
    rld = 0;
    rlleft = 0;
}

int hexvalue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

void decodedir(char c, int16* dir, bool* fire)
{
    if (c >= 'A' && c <= 'Z') {
        *fire = true;
        c = static_cast<char>(c - 'A' + 'a');
    } else
        *fire = false;
    switch (c) {
    case 'd':
        *dir = DIR_DOWN;
        break;
    case 'l':
        *dir = DIR_LEFT;
        break;
    case 'r':
        *dir = DIR_RIGHT;
        break;
    case 's':
        *dir = DIR_NONE;
        break;
    case 'u':
        *dir = DIR_UP;
        break;
    default:
        break;
    }
}

struct savedsettings {
    bool gauntlet, netsim, unlimlives;
    int32 gtime;
    int16 startlev, nplayers, sappers;
    uint16 bonusscore;
    int8 leveldat[MAX_LEVELS][MHEIGHT][MWIDTH + 1];
};

void savesettings(savedsettings& s)
{
    s.gauntlet = dgstate.gauntlet;
    s.netsim = dgstate.netsim;
    s.unlimlives = dgstate.unlimlives;
    s.gtime = dgstate.gtime;
    s.startlev = dgstate.startlev;
    s.nplayers = dgstate.nplayers;
    s.sappers = dgstate.sappers;
    s.bonusscore = bonusscore;
    std::memcpy(s.leveldat, dgstate.leveldat, sizeof s.leveldat);
}

void restoresettings(const savedsettings& s)
{
    dgstate.gauntlet = s.gauntlet;
    dgstate.netsim = s.netsim;
    dgstate.unlimlives = s.unlimlives;
    dgstate.gtime = s.gtime;
    dgstate.startlev = s.startlev;
    dgstate.nplayers = s.nplayers;
    dgstate.sappers = s.sappers;
    bonusscore = s.bonusscore;
    std::memcpy(dgstate.leveldat, s.leveldat, sizeof s.leveldat);
}

} // namespace

// ---- recorder ----

bool recstart_size(uint32 size)
{
    // Every append needs its 80 bytes of room.
    if (size < 1024)
        size = 1024;
    std::free(recb);
    recb = nullptr;
    reccap = 0;
    recp = 0;
    for (uint32 s = size;; s /= 2) {
        recb = static_cast<char*>(std::malloc(s));
        if (recb != nullptr) {
            reccap = s;
            return true;
        }
        if (s <= 1024)
            return false;
    }
}

bool recstart()
{
    return recstart_size(RECBUF_SIZE);
}

bool recname(const char* name)
{
    if (std::strlen(name) >= sizeof rname)
        return false;
    std::strcpy(rname, name);
    gotname = true;
    return true;
}

bool isesrfname(const char* name)
{
    std::size_t n = std::strlen(name);
    return n >= 6 && ::strcasecmp(name + n - 5, ".esrf") == 0;
}

void recinit()
{
    if (recb == nullptr)
        recstart();
    recp = 0;
    recfull = false;
    srfvalid = true;
    playtaken = false;
    std::strcpy(recinitials, "...");
    esrf_recreset();
    std::string header = "SRF\n";
    header += kludge ? "RW DOS 19981125\n" : "TL MPL 20190212\n";
    header += modeline() + "\n";
    header += std::to_string(bonusscore) + "\n";
    recprintf("%s", header.c_str());
    rechdr = recp;
    for (auto& level : dgstate.leveldat)
        for (auto& row : level)
            recprintf("%.*s\n", MWIDTH, reinterpret_cast<const char*>(row));
    recrl = 0;
    reccc = 0;
    for (bool& u : mapused)
        u = false;
    mapclash = false;
    if (!gotname || !isesrfname(rname))
        return;
    if (playing && samefile(rname, playname.c_str())) {
        std::fprintf(stderr, "Cannot record over %s while playing it back\n", rname);
        return;
    }
    safefile f;
    if (!safefile_create(&f, rname)) {
        std::fprintf(stderr, "Cannot record to %s: %s\n", rname, std::strerror(errno));
        return;
    }
    std::fprintf(f.fp, "eSRF 2\n%s", header.c_str() + 4);
    esrf_recopen(&f);
}

void recputdir(int16 dir, bool fire)
{
    char l = 's';
    if (dir == DIR_RIGHT || dir == DIR_UP || dir == DIR_LEFT || dir == DIR_DOWN)
        l = "ruld"[dir / 2];
    if (fire)
        l = static_cast<char>(l - 'a' + 'A');
    if (recrl == 0) {
        recd = l;
        recrl = 1;
    } else if (l == recd) {
        if (recrl == 999) {
            putrun();
            recrl = 0;
        }
        ++recrl;
    } else {
        putrun();
        recd = l;
        recrl = 1;
    }
}

void recputrand(int32 seed)
{
    esrf_putrand(seed);
    recprintf("%08lX\n", static_cast<unsigned long>(static_cast<uint32>(seed)));
    recrl = 0;
    reccc = 0;
}

void recputeol()
{
    esrf_roundend();
    if (recrl > 0)
        putrun();
    recrl = 0;
    if (reccc > 0)
        recprintf("\n");
    recprintf("EOL\n");
}

void recputeog()
{
    esrf_quit();
    recprintf("EOG\n");
}

void recputinit(const char* initials)
{
    // Control characters would vanish on reading and shift the body.
    bool end = false;
    for (int i = 0; i < 3; ++i) {
        char c = end ? '\0' : initials[i];
        if (c == '\0')
            end = true;
        recinitials[i] = static_cast<unsigned char>(c) < 32 || c == 127 ? '_' : c;
    }
    recprintf("*%c%c%c\n", recinitials[0], recinitials[1], recinitials[2]);
}

void recsavesrf()
{
    // An extended recording was written while the game ran and settled at its end.
    if (gotname && isesrfname(rname))
        return;
    if (!srfvalid || recb == nullptr)
        return;
    if (recfull) {
        std::fprintf(stderr, "Recording too long: not saved\n");
        return;
    }
    if (mapclash) {
        std::fprintf(stderr, "Recording not saved: its levels use more maps than the classic format holds\n");
        return;
    }
    // A record name that cannot take the file (it cannot be created, or the final rename
    // fails) loses nothing: the recording goes under the default name, and the user is told.
    if (gotname) {
        safefile f;
        if (safefile_create(&f, rname) && writebuffer(&f))
            return;
        int e = errno;
        gotname = false;
        std::string def = defaultname();
        safefile d;
        if (safefile_create(&d, def.c_str()) && writebuffer(&d))
            std::fprintf(stderr, "Cannot record to %s: %s; saved as %s\n", rname, std::strerror(e), def.c_str());
        else
            std::fprintf(stderr, "Cannot record to %s: %s; nor to %s: %s\n", rname, std::strerror(e), def.c_str(),
                         std::strerror(errno));
        return;
    }
    std::string def = defaultname();
    safefile f;
    if (!safefile_create(&f, def.c_str()) || !writebuffer(&f))
        std::fprintf(stderr, "Cannot record to %s: %s\n", def.c_str(), std::strerror(errno));
}

void recsetmap(int16 plan)
{
    if (recb == nullptr || plan < 1 || plan > MAX_LEVELS)
        return;
    const auto& rows = dgstate.leveldat[plan - 1];
    // A classic playback of two sappers would open the tunnels of maps 3 and 4 that this map
    // may not have.
    if (dgstate.sappers == 2 && !dgstate.levfflag && (plan == 3 || plan == 4) &&
        (rows[9][6] != 'H' || rows[9][8] != 'H'))
        mapclash = true;
    // The header's map rows, one line each, start right after the bonus score.
    uint32 at = rechdr;
    for (int skip = 0; skip < (plan - 1) * MHEIGHT; ++skip) {
        while (at < recp && recb[at] != '\n')
            ++at;
        ++at;
    }
    for (int y = 0; y < MHEIGHT; ++y) {
        char row[MWIDTH];
        for (int x = 0; x < MWIDTH; ++x) {
            int c = rows[y][x];
            row[x] = c < 32 || c > 126 ? ' ' : static_cast<char>(c);
        }
        if (at + MWIDTH >= recp || recb[at + MWIDTH] != '\n') {
            mapclash = true; // a short row: it cannot be rewritten in place
            return;
        }
        if (mapused[plan - 1] && std::memcmp(recb + at, row, MWIDTH) != 0)
            mapclash = true; // one map per plan is all the classic header holds
        std::memcpy(recb + at, row, MWIDTH);
        at += MWIDTH + 1;
    }
    mapused[plan - 1] = true;
}

const char* playbadreason()
{
    return playwhy.c_str();
}

std::string recdefaultname(const char* initials, int32 score)
{
    char in[3];
    bool end = false;
    for (int i = 0; i < 3; ++i) {
        char c = end ? '\0' : initials[i];
        end = end || c == '\0';
        in[i] = isletter(c) ? c : '_';
    }
    std::string name;
    if (score > 99999) {
        if (in[2] == '_')
            name = {in[0], in[1]};
        else if (in[0] == '_')
            name = {in[1], in[2]};
        else
            name = {in[0], in[2]};
    } else
        name.assign(in, 3);
    return name + std::to_string(score) + ".srf";
}

const char* recbuffer()
{
    return recb;
}

uint32 recsize()
{
    return recp;
}

// ---- player ----

void openplay(const char* name)
{
    playname = name;
    playwhy.clear();
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) {
        playerrno = errno;
        playbad = true;
        escape = true;
        return;
    }
    savedsettings saved;
    savesettings(saved);
    // A playback is a local game whatever mode is set up: the file says how it is played.
    dgstate.gauntlet = false;
    dgstate.netsim = false;
    // The recording says whether lives pile up; the player's own setting would play another game.
    dgstate.unlimlives = false;
    dgstate.startlev = 1;
    dgstate.nplayers = 1;
    dgstate.sappers = 1;
    playend = false;
    playbad = false;
    playerrno = 0;
    playquit = false;
    // The outcome of an earlier extended playback must not stick to this one.
    esrf_failed = false;
    esrf_stopped = false;
    esrf_truncated = false;
    esrf_checked = false;
    errno = 0;
    bool ext = false;
    bool ok = readheader(f, ext);
    if (ok && !ext)
        ok = readmaps(f) && readbody(f);
    if (!ok) {
        if (playerrno == 0 && std::ferror(f))
            playerrno = errno;
        if (playerrno != 0)
            playwhy.clear();
        std::fclose(f);
        freebody();
        kludge = false;
        restoresettings(saved);
        playbad = true;
        escape = true;
        return;
    }
    if (ext)
        esrf_playopen(f);
    else
        std::fclose(f);
    plp = 0;
    rlleft = 0;
    escape = false;
    playing = true;
    esrf_playing = ext;
    recinit();
    game();
    gotgame = true;
    playquit = escape && !playend && !(esrf_playing && esrf_exhausted());
    playing = false;
    esrf_stopplay();
    freebody();
    kludge = false;
    restoresettings(saved);
}

void playgetdir(int16* dir, bool* fire)
{
    if (!playing || esrf_playing || plb == nullptr)
        return;
    if (rlleft > 0) {
        decodedir(rld, dir, fire);
        --rlleft;
        return;
    }
    if (plp >= plbsize || plb[plp] == 'E' || plb[plp] == 'e') {
        playend = true;
        escape = true;
        return;
    }
    rld = plb[plp++];
    bool given = false;
    uint32 len = 0;
    {
        uint64 x = 0;
        while (plp < plbsize && plb[plp] >= '0' && plb[plp] <= '9') {
            given = true;
            x = x * 10 + static_cast<uint64>(plb[plp++] - '0');
            if (x > 0x7FFFFFFF)
                x = 0x7FFFFFFF;
        }
        len = static_cast<uint32>(x);
    }
    decodedir(rld, dir, fire);
    rlleft = given ? static_cast<int32>(len) - 1 : 0;
}

int32 playgetrand()
{
    if (esrf_playing)
        return esrf_getrand();
    if (plb == nullptr)
        return 0;
    if (plp < plbsize && plb[plp] == '*')
        plp = plp + 4 < plbsize ? plp + 4 : plbsize;
    uint32 v = 0;
    for (int i = 0; i < 8; ++i) {
        int d = 0;
        if (plp < plbsize)
            d = hexvalue(plb[plp++]);
        v = v * 16 + static_cast<uint32>(d);
    }
    return static_cast<int32>(v);
}

void playskipeol()
{
    if (plb == nullptr)
        return;
    plp = plp + 3 < plbsize ? plp + 3 : plbsize;
}

void playtakeover()
{
    if (!playing)
        return;
    playing = false;
    playtaken = true;
    esrf_takeover();
    if (playtakeftime != 0)
        dgstate.ftime = playtakeftime;
}

void reccheat()
{
    if (playing)
        playtakeover();
    else if (!dgstate.gauntlet)
        srfvalid = false;
}
