// The extended recording ("eSRF 2"): recorder, lazy strict reader and verification.
//
// The recorder appends records while the game runs and flushes every 32 ticks, so a crash
// loses little. The reader pulls one line at a time, only when a consumer (a slot's inputs,
// the seeds, the tick or round-end hashes, the level starts) needs its next value; each
// consumer has its own queue, so records may come in any order the writer produced them.
#include "record/esrf.h"

#include "game/game.h"
#include "game/netsim_glue.h"
#include "game/state_hash.h"
#include "platform/input.h"
#include "platform/controls.h"
#include "platform/text_line.h"
#include "record/esrf_runs.h"
#include "record/record.h"
#include "record/safefile.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// esrf_playing makes recorded inputs replace the game's own; esrf_feeding hands each one to
// esrf_feed_checkinput beside the live input. Either makes reading() true.
bool esrf_playing = false;
bool esrf_feeding = false;
// Set by a bad record or by a hash, level or game end that differs from the recording, after which
// verify compares nothing more. esrf_playopen clears it and the three below, of which esrf_gameend
// sets at most one.
bool esrf_failed = false;
bool esrf_stopped = false;
bool esrf_truncated = false;
bool esrf_checked = false;

namespace {

constexpr int MAPSIZE = MWIDTH * MHEIGHT;
// RECORD_LINES gives read_text_line one less: the characters a record may have before its LF.
constexpr std::size_t LINE_MAX = 511; // a record line with its line end
using map150 = std::array<char, MAPSIZE>;

// A queue of values read once, front to back.
struct vec {
    std::vector<uint32> v;
    std::size_t pos = 0;
    bool empty() const { return pos >= v.size(); }
    void push(uint32 x) { v.push_back(x); }
    // Called only after fill has made the queue non-empty. Taking the last value empties the
    // vector and restarts pos at 0, so consumed values do not pile up over a long playback.
    uint32 pop()
    {
        uint32 x = v[pos++];
        if (pos >= v.size())
            clear();
        return x;
    }
    void clear()
    {
        v.clear();
        pos = 0;
    }
};

// A slot's recorded inputs, kept as runs: a run list may repeat a value millions of times in
// a few bytes, and memory must follow the size of the file, not what it claims.
struct runvec {
    struct run {
        uint32 v;
        uint64 n;
    };
    std::vector<run> r;
    std::size_t pos = 0;
    bool empty() const { return pos >= r.size(); }
    void push(uint32 v, uint64 n)
    {
        if (n == 0)
            return;
        // A run of the same value as the last one lengthens it: push(5, 3) then push(5, 2) leaves
        // one run of 5, five times.
        if (!empty() && r.back().v == v)
            r.back().n += n;
        else
            r.push_back({v, n});
    }
    uint32 front() const { return r[pos].v; }
    uint32 pop()
    {
        uint32 x = r[pos].v;
        // With runs {A,2},{B,1}: the first pop leaves A once, the second moves pos to B, the third
        // passes the end and clears the list.
        if (--r[pos].n == 0 && ++pos >= r.size())
            clear();
        return x;
    }
    void clear()
    {
        r.clear();
        pos = 0;
    }
};

struct levstart {
    uint32 level;
    map150 map;
};

// Recorder.
safefile recfp;
std::array<std::vector<uint32>, 2> rec_in;
std::array<bool, 2> slotread = {false, false};
// Maps already written in full, in order; "L level k" points at the k-th of them.
std::vector<map150> rec_maps;
uint32 rec_endtick = 0;
uint32 rec_endhash = 0;

// Player.
std::FILE* plyfp = nullptr;
// True once nothing more will be read: no file, its end, a bad record or a quit request.
bool plyeof = true;
bool plyopened = false; // ply_savedmaps holds the plans to restore
std::array<runvec, 2> ply_in;
vec ply_rand;
vec ply_ckpt;
vec ply_rend;
std::vector<levstart> ply_lev;
std::size_t ply_levpos = 0;
std::vector<map150> ply_maps;
// The map block being read: lev_rows is -1 outside a block, else the rows filled so far; lev_newno
// is the level it starts.
map150 lev_new;
uint32 lev_newno = 0;
int lev_rows = -1;
// The slot named by the Q record, -1 when there was none.
int32 ply_quit = -1;
bool ply_hasend = false;
uint32 ply_endtick = 0;
uint32 ply_endhash = 0;
// The plans as esrf_playopen found them, put back by esrf_stopplay, since esrf_level overwrites
// dgstate.leveldat with recorded maps.
int8 ply_savedmaps[MAX_LEVELS][MHEIGHT][MWIDTH + 1];

bool reading()
{
    return esrf_playing || esrf_feeding;
}

// ---- writing ----

[[gnu::format(printf, 1, 2)]] void recprintf(const char* fmt, ...)
{
    if (recfp.fp == nullptr)
        return;
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(recfp.fp, fmt, ap);
    va_end(ap);
}

// Every other record is preceded by this call, so the inputs come before the seed, hash, level or
// quit that followed them in the game.
void flushin()
{
    if (recfp.fp != nullptr && !rec_in[0].empty())
        recprintf("%s\n", esrf_irecord(rec_in[0], rec_in[1]).c_str());
    // Emptied even without a file, so the lists never grow while nothing is recorded.
    rec_in[0].clear();
    rec_in[1].clear();
}

void recclose()
{
    if (!safefile_isopen(&recfp))
        return;
    // Without srfvalid the recording is discarded instead of committed; a failed commit is only
    // reported.
    if (!srfvalid) {
        safefile_discard(&recfp);
        return;
    }
    if (!safefile_commit(&recfp))
        std::fprintf(stderr, "Cannot record to %s: %s\n", recfp.name.c_str(), std::strerror(errno));
}

// ---- reading ----

// The line as a message may show it: control characters would act on the terminal.
std::string printable(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    return r;
}

void badrecord(std::string_view line)
{
    std::fprintf(stderr, "eSRF: bad record \"%s\"\n", printable(line).c_str());
    esrf_failed = true;
    // Marking the end of file stops every fill and readrec at once, so nothing after a bad record
    // is used.
    plyeof = true;
}

// A record line without its line end. A last line without one counts as absent (a recording
// cut short while written); a line longer than a record may be stops the reading, so that an
// endless line (a device, a huge file) cannot keep the program reading.
constexpr text_line_rules RECORD_LINES{LINE_MAX - 1, false, true};

void skipblanks(std::string_view& s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

int hexdigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// At least one digit, and a value that fits 32 bits.
bool gethex(std::string_view& s, uint32& out)
{
    uint64 v = 0;
    std::size_t n = 0;
    for (; n < s.size() && hexdigit(s[n]) >= 0; ++n) {
        v = v * 16 + static_cast<uint64>(hexdigit(s[n]));
        // Tested at each digit, so leading zeros pass, but a value past FFFFFFFF fails before the
        // 64-bit sum could overflow; on failure s is left as it was.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    if (n == 0)
        return false;
    s.remove_prefix(n);
    out = static_cast<uint32>(v);
    return true;
}

bool getdec(std::string_view& s, uint32& out)
{
    uint64 v = 0;
    std::size_t n = 0;
    for (; n < s.size() && s[n] >= '0' && s[n] <= '9'; ++n) {
        v = v * 10 + static_cast<uint64>(s[n] - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    if (n == 0)
        return false;
    s.remove_prefix(n);
    out = static_cast<uint32>(v);
    return true;
}

bool blankonly(std::string_view s)
{
    skipblanks(s);
    return s.empty();
}

// "C"/"E": one hash and nothing but blanks after it.
bool parsehash(std::string_view s, vec& q)
{
    uint32 h = 0;
    skipblanks(s);
    if (!gethex(s, h) || !blankonly(s))
        return false;
    q.push(h);
    return true;
}

// One run list: a space, then at least one run of '@'..'_' with an optional count.
bool parserunlist(std::string_view& s, std::vector<runvec::run>& out)
{
    // Run characters '@' to '_' stand for 0 to 31: " @3AB" gives runs {0,3},{1,1},{2,1} and leaves
    // s at the next space for the next slot's list. An empty list or a count of 0 is refused.
    if (s.empty() || s.front() != ' ')
        return false;
    s.remove_prefix(1);
    if (s.empty() || s.front() == ' ')
        return false;
    while (!s.empty() && s.front() != ' ') {
        char c = s.front();
        if (c < '@' || c > '_')
            return false;
        s.remove_prefix(1);
        uint32 n = 1;
        if (!s.empty() && s.front() >= '0' && s.front() <= '9') {
            if (!getdec(s, n) || n == 0)
                return false;
        }
        out.push_back({static_cast<uint32>(c - '@'), n});
    }
    return true;
}

bool parseinput(std::string_view s)
{
    std::array<bool, 2> listed = {false, false};
    int nlisted = 0;
    int last = -1;
    // Slot digits must rise strictly: "", "0", "1" and "01" pass; "10" and "00" do not.
    while (!s.empty() && (s.front() == '0' || s.front() == '1')) {
        int slot = s.front() - '0';
        if (slot <= last)
            return false;
        listed[slot] = true;
        last = slot;
        ++nlisted;
        s.remove_prefix(1);
    }
    // Every list is parsed before anything is queued, so a bad line leaves the input queues
    // untouched. With no slot digits, one list serves both slots.
    std::array<std::vector<runvec::run>, 2> lists;
    if (nlisted == 0) {
        if (!parserunlist(s, lists[0]) || !s.empty())
            return false;
        for (auto& r : lists[0]) {
            ply_in[0].push(r.v, r.n);
            ply_in[1].push(r.v, r.n);
        }
        return true;
    }
    for (int slot = 0; slot < 2; ++slot)
        if (listed[slot] && !parserunlist(s, lists[slot]))
            return false;
    if (!s.empty())
        return false;
    // An unlisted slot gets 0 for as many ticks as the first listed slot's list covers: "I1 A5"
    // queues 1 five times for slot 1 and 0 five times for slot 0.
    int first = listed[0] ? 0 : 1;
    uint64 firstcount = 0;
    for (auto& r : lists[first])
        firstcount += r.n;
    for (int slot = 0; slot < 2; ++slot) {
        if (listed[slot])
            for (auto& r : lists[slot])
                ply_in[slot].push(r.v, r.n);
        else
            ply_in[slot].push(0, firstcount);
    }
    return true;
}

bool parselevel(std::string_view s)
{
    uint32 level = 0;
    skipblanks(s);
    if (!getdec(s, level))
        return false;
    skipblanks(s);
    // "L n" alone opens a block of MHEIGHT map rows for level n; "L n k" reuses the k-th map read
    // so far, counted from 1.
    if (s.empty()) {
        lev_newno = level;
        lev_rows = 0;
        lev_new.fill(' ');
        return true;
    }
    uint32 k = 0;
    if (!getdec(s, k) || !blankonly(s) || k < 1 || k > ply_maps.size())
        return false;
    ply_lev.push_back({level, ply_maps[k - 1]});
    return true;
}

bool parsequit(std::string_view s)
{
    uint32 q = 0;
    skipblanks(s);
    if (!getdec(s, q) || q >= 2 || !s.empty())
        return false;
    ply_quit = static_cast<int32>(q);
    return true;
}

bool parseseed(std::string_view s)
{
    uint32 seed = 0;
    skipblanks(s);
    if (!gethex(s, seed))
        return false;
    ply_rand.push(seed);
    return true;
}

bool parseend(std::string_view s)
{
    uint32 tick = 0;
    uint32 hash = 0;
    skipblanks(s);
    if (!getdec(s, tick) || s.empty() || (s.front() != ' ' && s.front() != '\t'))
        return false;
    skipblanks(s);
    if (!gethex(s, hash) || !blankonly(s))
        return false;
    ply_endtick = tick;
    ply_endhash = hash;
    ply_hasend = true;
    return true;
}

bool maprow(std::string_view s)
{
    // A row is a space and up to MWIDTH characters, or an empty line; a shorter row is padded with
    // spaces.
    if (!s.empty()) {
        if (s.front() != ' ')
            return false;
        s.remove_prefix(1);
    }
    if (s.size() > static_cast<std::size_t>(MWIDTH))
        return false;
    char* row = lev_new.data() + lev_rows * MWIDTH;
    std::fill(row, row + MWIDTH, ' ');
    std::memcpy(row, s.data(), s.size());
    // The last row closes the block: the map joins ply_maps for later "L n k" references and is
    // queued as the next level start.
    if (++lev_rows == MHEIGHT) {
        ply_maps.push_back(lev_new);
        ply_lev.push_back({lev_newno, lev_new});
        lev_rows = -1;
    }
    return true;
}

uint32 ply_lines = 0; // lines read, for the quit check

// Reads one record (or one row of a map block). False when there is nothing more to read.
bool readrec()
{
    if (plyeof || plyfp == nullptr) {
        plyeof = true;
        return false;
    }
    // Blank lines are skipped without end: a quit request must still be heard.
    if (++ply_lines % 4096 == 0) {
        kbd_pump();
        if (kbd_quit_requested()) {
            plyeof = true;
            return false;
        }
    }
    std::string line;
    switch (read_text_line(plyfp, line, RECORD_LINES)) {
    case text_line::end:
        plyeof = true;
        return false;
    case text_line::toolong:
        badrecord(line);
        return false;
    case text_line::ok:
        break;
    }
    std::string_view s = line;
    bool ok = true;
    // Inside a map block every line is a row, whatever it begins with; outside one, an empty line
    // is passed over.
    if (lev_rows >= 0)
        ok = maprow(s);
    else if (!s.empty()) {
        std::string_view rest = s.substr(1);
        switch (s.front()) {
        case 'C':
            ok = parsehash(rest, ply_ckpt);
            break;
        case 'E':
            ok = parsehash(rest, ply_rend);
            break;
        case 'I':
            ok = parseinput(rest);
            break;
        case 'L':
            ok = parselevel(rest);
            break;
        case 'Q':
            ok = parsequit(rest);
            break;
        case 'R':
            ok = parseseed(rest);
            break;
        case 'Z':
            ok = parseend(rest);
            break;
        default:
            ok = false;
        }
    }
    if (!ok) {
        badrecord(line);
        return false;
    }
    return true;
}

// Reads records until the queue has a value or the file ends; false when it stays empty.
template <typename Q>
bool fill(const Q& q)
{
    // A record of another kind goes to its own queue and the loop reads on; every false return of
    // readrec sets plyeof, so only the end of reading stops the wait.
    while (q.empty())
        if (!readrec() && plyeof)
            return false;
    return true;
}

bool levfill()
{
    while (ply_levpos >= ply_lev.size())
        if (!readrec() && plyeof)
            return false;
    return true;
}

uint32 popinput(int slot)
{
    // 0 when the recording holds no more inputs for the slot.
    return fill(ply_in[slot]) ? ply_in[slot].pop() : 0;
}

void verify(vec& list, const char* what, uint32 h)
{
    // Compares h with the next recorded hash of that kind; with none left, nothing is checked.
    if (!reading() || esrf_failed)
        return;
    if (!fill(list))
        return;
    uint32 rec = list.pop();
    if (rec != h) {
        std::fprintf(stderr,
                     "eSRF: the game diverges from the recording before tick %u (%s state %08X, recorded %08X)\n",
                     dgstate.ticks, what, h, rec);
        esrf_failed = true;
    }
}

void forgetplayer()
{
    // Drops every queued value and any half-read map block; ply_quit, ply_hasend and ply_lines are
    // left alone.
    ply_in[0].clear();
    ply_in[1].clear();
    ply_rand.clear();
    ply_ckpt.clear();
    ply_rend.clear();
    ply_lev.clear();
    ply_levpos = 0;
    ply_maps.clear();
    lev_rows = -1;
}

} // namespace

// ---- recorder ----

void esrf_recreset()
{
    rec_in[0].clear();
    rec_in[1].clear();
    slotread = {false, false};
    // A game that did not reach its end leaves no file behind in place of an older one.
    safefile_discard(&recfp);
    rec_maps.clear();
    rec_endtick = 0;
    rec_endhash = 0;
}

void esrf_recopen(safefile* f)
{
    // Any recording still open is thrown away first; the caller's safefile gives up its file
    // pointer, so the file is closed through recfp alone.
    safefile_discard(&recfp);
    recfp = *f;
    f->fp = nullptr;
    rec_maps.clear();
}

void esrf_putrand(int32 seed)
{
    flushin();
    // The seed is written as the hex of its 32 bits: -1 becomes FFFFFFFF, which esrf_getrand turns
    // back into -1.
    recprintf("R %08X\n", static_cast<uint32>(seed));
}

void esrf_roundend()
{
    flushin();
    uint32 h = game_state_hash_tick(dgstate.ticks);
    recprintf("%c %08X\n", 'E', h);
    // The user quit a playback early: the recorded round went on, there is nothing to compare.
    if (escape && reading() && !esrf_exhausted())
        return;
    verify(ply_rend, "end of round", h);
}

void esrf_quit()
{
    // The Q slot: 0 by default; a playback that ran out of inputs repeats its recorded slot (-1,
    // writing nothing, when there was none); a NetSim game asks netsim_quitter.
    int slot = 0;
    if (reading() && esrf_exhausted())
        slot = ply_quit;
    else if (dgstate.netsim)
        slot = netsim_quitter();
    flushin();
    if (slot >= 0)
        recprintf("Q %d\n", slot);
}

void esrf_gameend()
{
    rec_endtick = dgstate.ticks;
    rec_endhash = game_state_hash();
    flushin();
    recprintf("Z %u %08X\n", rec_endtick, rec_endhash);
    recclose();
    if (!reading() || esrf_failed)
        return;
    // The verdict, in order: inputs left unread, no Z record, the same tick and hash, or a
    // different end.
    if (!esrf_exhausted()) {
        std::fprintf(stderr, "eSRF: %s stopped on tick %u, before the end of the recording\n",
                     esrf_feeding ? "NetSim replay" : "playback", rec_endtick);
        esrf_stopped = true;
    } else if (!ply_hasend) {
        std::fprintf(stderr, "eSRF: the recording ends on tick %u, before its game does\n", rec_endtick);
        esrf_truncated = true;
    } else if (ply_endtick == rec_endtick && ply_endhash == rec_endhash)
        esrf_checked = true;
    else {
        std::fprintf(stderr, "eSRF: the game ends differently from the recording (expected %u/%08X, got %u/%08X)\n",
                     ply_endtick, ply_endhash, rec_endtick, rec_endhash);
        esrf_failed = true;
    }
}

void esrf_level(int16 level, int16 plan)
{
    flushin();
    SAPPER_ASSERT(plan >= 1 && plan <= MAX_LEVELS, "esrf");
    // While reading, the next recorded level start replaces the plan's map in dgstate.leveldat,
    // and a different level number marks the playback failed.
    if (reading() && levfill()) {
        const levstart& ls = ply_lev[ply_levpos++];
        if (ply_levpos >= ply_lev.size()) {
            ply_lev.clear();
            ply_levpos = 0;
        }
        if (ls.level != static_cast<uint32>(static_cast<int32>(level))) {
            std::fprintf(stderr, "eSRF: level %d starts, recorded level %u\n", level, ls.level);
            esrf_failed = true;
        }
        for (int y = 0; y < MHEIGHT; ++y)
            for (int x = 0; x < MWIDTH; ++x)
                dgstate.leveldat[plan - 1][y][x] = static_cast<int8>(ls.map[y * MWIDTH + x]);
        recsetmap(plan);
    }
    // When recording, the plan as getlevch reads it, with characters outside 33..126 as spaces, is
    // written in full the first time and as "L level k" when it matches the k-th map already
    // written.
    if (recfp.fp == nullptr)
        return;
    map150 m;
    for (int y = 0; y < MHEIGHT; ++y)
        for (int x = 0; x < MWIDTH; ++x) {
            int c = getlevch(static_cast<int16>(x), static_cast<int16>(y), plan);
            m[y * MWIDTH + x] = c <= 32 || c > 126 ? ' ' : static_cast<char>(c);
        }
    for (std::size_t k = 0; k < rec_maps.size(); ++k)
        if (rec_maps[k] == m) {
            recprintf("L %d %d\n", level, static_cast<int>(k + 1));
            return;
        }
    rec_maps.push_back(m);
    recprintf("L %d\n", level);
    for (int y = 0; y < MHEIGHT; ++y)
        recprintf(" %.*s\n", MWIDTH, m.data() + y * MWIDTH);
}

uint8 esrf_input(int slot, uint8 bits)
{
    if (slot < 0 || slot > 1)
        return bits;
    slotread[slot] = true;
    // A playback replaces bits; a NetSim replay keeps them and checks them against the recorded
    // value.
    if (esrf_playing)
        bits = static_cast<uint8>(popinput(slot));
    else if (esrf_feeding)
        esrf_feed_checkinput(slot, bits, static_cast<uint8>(popinput(slot)));
    else if (playing)
        bits = 0; // the classic player supplies the movement afterwards
    // Only the CTRL_GAME_MASK bits are recorded; the caller gets bits unmasked.
    rec_in[slot].push_back(bits & CTRL_GAME_MASK);
    return bits;
}

void esrf_movement(int slot, int16 dir, bool fire)
{
    // Only while the classic player runs: the value esrf_input recorded for the slot is replaced
    // by one built from the direction and fire, so left with fire records 0x18.
    if (!playing || esrf_playing || slot < 0 || slot > 1 || rec_in[slot].empty())
        return;
    uint32 v = 0;
    switch (dir) {
    case DIR_RIGHT:
        v = 0x04;
        break;
    case DIR_UP:
        v = 0x01;
        break;
    case DIR_LEFT:
        v = 0x08;
        break;
    case DIR_DOWN:
        v = 0x02;
        break;
    default:
        break;
    }
    if (fire)
        v |= 0x10;
    rec_in[slot].back() = v;
}

void esrf_flush()
{
    if (recfp.fp != nullptr)
        std::fflush(recfp.fp);
}

void esrf_tick()
{
    for (int slot = 0; slot < 2; ++slot) {
        // An unread slot is recorded as ESRF_UNREAD, and while reading its recorded value is
        // consumed and dropped, keeping both slots in step tick by tick.
        if (!slotread[slot]) {
            rec_in[slot].push_back(ESRF_UNREAD);
            if (reading())
                popinput(slot);
        }
        slotread[slot] = false;
    }
    uint32 t = dgstate.ticks;
    if (t % 32 == 0) {
        flushin();
        if (recfp.fp != nullptr)
            std::fflush(recfp.fp);
    }
    // Every 256th tick is also a flush tick, so the inputs go out before the C checkpoint, which
    // is then checked against the recording.
    if (t % 256 == 0) {
        uint32 h = game_state_hash();
        recprintf("%c %08X\n", 'C', h);
        verify(ply_ckpt, "tick", h);
    }
    if (playtakeat != 0 && t == playtakeat)
        playtakeover();
}

// ---- player ----

void esrf_playopen(std::FILE* fp)
{
    forgetplayer();
    // The plans are saved before any level start overwrites them; a different file already open is
    // closed.
    std::memcpy(ply_savedmaps, dgstate.leveldat, sizeof ply_savedmaps);
    plyopened = true;
    if (plyfp != nullptr && plyfp != fp)
        std::fclose(plyfp);
    plyfp = fp;
    ply_hasend = false;
    plyeof = false;
    ply_quit = -1;
    esrf_failed = false;
    esrf_stopped = false;
    esrf_truncated = false;
    esrf_checked = false;
}

int32 esrf_getrand()
{
    return fill(ply_rand) ? static_cast<int32>(ply_rand.pop()) : 0;
}

bool esrf_exhausted()
{
    if (!reading())
        return false;
    // Reads on until either slot has an input queued or the file ends; true only when both are
    // empty with nothing left to read.
    while (ply_in[0].empty() && ply_in[1].empty())
        if (!readrec() && plyeof)
            break;
    return ply_in[0].empty() && ply_in[1].empty();
}

bool esrf_quitting()
{
    return esrf_exhausted() && esrf_feed_quitting(ply_quit);
}

bool esrf_over_before_round()
{
    // A playback with no inputs left and no further seed has no round left to start.
    return esrf_playing && esrf_exhausted() && !fill(ply_rand);
}

uint8 esrf_peekinput(int slot)
{
    if (slot < 0 || slot > 1 || !fill(ply_in[slot]))
        return 0;
    return static_cast<uint8>(ply_in[slot].front());
}

void esrf_takeover()
{
    // Inputs come from the game again; the file, its queues and esrf_feeding stay as they are.
    esrf_playing = false;
}

void esrf_stopplay()
{
    esrf_playing = false;
    if (plyfp != nullptr) {
        std::fclose(plyfp);
        plyfp = nullptr;
    }
    plyeof = true;
    forgetplayer();
    if (plyopened) {
        std::memcpy(dgstate.leveldat, ply_savedmaps, sizeof ply_savedmaps);
        plyopened = false;
    }
}
