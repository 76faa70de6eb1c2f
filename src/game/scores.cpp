// Scores and the high-score tables. The score of a player is part of the game state (it is
// hashed and it decides extra lives), so addscore keeps the same order of effects on every
// run; the tables on disk are outside the game state and may fail without harm.
#include "game/scores.h"

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/netsim_glue.h"
#include "netsim/netsim.h"
#include "platform/file_replace.h"
#include "platform/input.h"
#include "platform/sapper_log.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

struct scdat scdat[2] = {};
uint16 bonusscore = 20000;
int32 scorehigh[12] = {};
char scoreinit[11][4] = {};
int32 scoret = 0;
char scorebuf[SCOREBUF_LEN] = {};

namespace {

char highbuf[10]; // one score as text
char hsbuf[36];   // one line of the title list

scores_key_source keysrc = {kbhit, getkey, input_pad_entry};

// The initials a pad goes through, and the one it shows at the entry's position (-1: none yet;
// the first Up or Down shows the first of them).
constexpr char PAD_INITIALS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int PAD_INITIALS_N = sizeof PAD_INITIALS - 1;
int pad_pick = -1;

uint8 pad_new_presses(bool begin)
{
    return keysrc.pad != nullptr ? keysrc.pad(begin) : uint8{0};
}

// The table decoded into scorehigh/scoreinit: its offset in the score file and whether it came
// from a levels file; -1 before the first load.
int loaded_table = -1;
bool loaded_levf = false;

constexpr int16 FIRST_ENTRY = 1;
constexpr int16 LAST_ENTRY = 10;
constexpr int16 SCORE_DIGITS = 6;
constexpr int16 INITIALS_Y = 130;

int table_offset()
{
    return (dgstate.gauntlet ? static_cast<int>(SCORE_TABLE_LEN) : 0) +
           (dgstate.sappers == 2 ? 2 * static_cast<int>(SCORE_TABLE_LEN) : 0);
}

// The second player's score moves one place right once it has six digits.
int16 scorex(int n)
{
    if (n == 0)
        return 0;
    return scdat[n].score > 99999 ? 248 : 236;
}

// A levels file is what the game plays (read_levf): its first 1202 bytes are the bonus score
// and the maps, the 512 after them the score tables, and it may hold more, which is kept. The
// whole file is read, so that a save can write it back with only the tables changed.
bool read_levels_image(const char* name, std::string& img)
{
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr)
        return false;
    img.clear();
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && img.size() <= LEVF_MAX_LEN)
        img.append(buf, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || img.size() < LEVF_MAPS_LEN || img.size() > LEVF_MAX_LEN) {
        errno = failed ? errno : EINVAL;
        return false;
    }
    return true;
}

// The tables of a score file image of len bytes: every table wholly there is taken, the
// others read as empty; the unused bytes after the tables are kept as they were read.
void take_tables(const char* img, std::size_t len)
{
    std::memset(scorebuf, 0, SCOREBUF_LEN);
    std::memcpy(scorebuf, img, std::min(len, SCOREBUF_LEN));
    for (std::size_t t = 0; t < 4; ++t)
        if ((t + 1) * SCORE_TABLE_LEN > len)
            scorebuf[t * SCORE_TABLE_LEN] = 0;
}

// The six score bytes of an entry: leading spaces, then digits. The initials of the next entry
// follow without a separator, so nothing past the sixth byte belongs to the number.
int32 parse_score(const char* p)
{
    int i = 0;
    while (i < SCORE_DIGITS && p[i] == ' ')
        ++i;
    int32 v = 0;
    for (; i < SCORE_DIGITS && p[i] >= '0' && p[i] <= '9'; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

void decode_table()
{
    int off = table_offset();
    const char* t = scorebuf + off;
    bool filled = t[0] == 's';
    for (int i = FIRST_ENTRY; i <= LAST_ENTRY; ++i) {
        const char* e = t + 1 + (i - 1) * SCORE_ENTRY_LEN;
        if (filled) {
            std::memcpy(scoreinit[i], e, 3);
            scoreinit[i][3] = '\0';
            scorehigh[i + 1] = parse_score(e + 5);
        } else {
            std::memcpy(scoreinit[i], "...", 4);
            scorehigh[i + 1] = 0;
        }
    }
    loaded_table = off;
    loaded_levf = dgstate.levfflag;
}

// Exactly 11 bytes per entry: a terminator after the tenth would land on the next table's flag.
void encode_table()
{
    char* t = scorebuf + table_offset();
    t[0] = 's';
    for (int i = FIRST_ENTRY; i <= LAST_ENTRY; ++i) {
        char* e = t + 1 + (i - 1) * SCORE_ENTRY_LEN;
        std::memcpy(e, scoreinit[i], 3);
        e[3] = ' ';
        e[4] = ' ';
        numtostring(highbuf, scorehigh[i + 1]);
        std::memcpy(e + 5, highbuf, SCORE_DIGITS);
    }
}

// Letter keys report lower-case symbols; upper-case codes are what the arrow, function and
// keypad keys leave of their symbols in 16 bits, so they are no initials.
bool initial_key(int16 k)
{
    return (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9');
}

bool edit_key(int16 k)
{
    return k == 8 || k == 127; // backspace, delete
}

// Fifty frames of a status-line message; the exit key cuts them short.
void holdmessage()
{
    for (int i = 0; i < 50; ++i) {
        newframe();
        if (escape)
            break;
    }
}

} // namespace

void zeroscores()
{
    for (auto& s : scdat) {
        s.score = 0;
        s.tscore = 0;
        s.nextbs = bonusscore;
    }
    scoret = 0;
}

void addscore(sapper_draw_api* dd, int n, int16 score)
{
    struct scdat& s = scdat[n];
    s.score += score;
    if (s.score > SCORE_MAX) {
        s.tscore += s.score;
        s.score = 0;
    }
    writenum(dd, s.score, scorex(n), 0, SCORE_DIGITS, 1);
    if (s.score >= s.nextbs + n) {
        if (getlives(n) < 5 || dgstate.unlimlives) {
            if (dgstate.gauntlet) {
                // The clock holds up to about an hour; it stops there rather than wrap to nothing.
                uint32 room = UINT32_MAX - dgstate.cgtime;
                dgstate.cgtime += std::min(room, GAUNTLET_BONUS_TIME);
            } else
                addlife(n);
            drawlives(dd);
        }
        s.nextbs += bonusscore;
    }
    incpenalty();
    incpenalty();
    incpenalty();
}

void initscores(sapper_draw_api* dd)
{
    for (int i = 0; i < dgstate.sappers; ++i)
        addscore(dd, i, 0);
}

void drawscores(sapper_draw_api* dd)
{
    writenum(dd, scdat[0].score, 0, 0, SCORE_DIGITS, 3);
    if (dgstate.nplayers == 2 || dgstate.sappers == 2)
        writenum(dd, scdat[1].score, scorex(1), 0, SCORE_DIGITS, 3);
}

void writecurscore(sapper_draw_api* dd, int16 c)
{
    int n = dgstate.curplayer;
    writenum(dd, scdat[n].score, scorex(n), 0, SCORE_DIGITS, c);
}

int32 gettscore(int n)
{
    return scdat[n].tscore + scdat[n].score;
}

void scoreemerald(sapper_draw_api* dd, int n)
{
    addscore(dd, n, 25);
}

void scoreoctave(sapper_draw_api* dd, int n)
{
    addscore(dd, n, 250);
}

void scoregold(sapper_draw_api* dd, int n)
{
    addscore(dd, n, 500);
}

void scorebonus(sapper_draw_api* dd, int n)
{
    addscore(dd, n, 1000);
}

void scorekill(sapper_draw_api* dd, int n)
{
    addscore(dd, n, 250);
}

// A monster squashed in a two-sapper game is shared by the players still in the game.
void scorekill2(sapper_draw_api* dd)
{
    bool l0 = getlives(0) > 0;
    bool l1 = getlives(1) > 0;
    int16 share = l0 && l1 ? 125 : 250;
    addscore(dd, 0, l0 ? share : 0);
    addscore(dd, 1, l1 ? share : 0);
}

void scoreeatm(sapper_draw_api* dd, int n, int16 msc)
{
    int32 points = std::min<int32>(200 * static_cast<int32>(msc), INT16_MAX);
    addscore(dd, n, static_cast<int16>(points));
}

void writenum(sapper_draw_api* dd, int32 n, int16 x, int16 y, int16 w, int16 c)
{
    for (int16 i = static_cast<int16>(w - 1); i >= 0; --i) {
        int16 d = static_cast<int16>(n % 10);
        n /= 10;
        // The leftmost place stays as it is for a 0, so a score shows as five digits at first.
        if (i != 0 || d != 0)
            dd->gwrite(static_cast<int16>(x + 12 * i), y, static_cast<int16>('0' + d), c);
    }
}

void numtostring(char* p, int32 n)
{
    n = std::clamp<int32>(n, 0, SCORE_MAX);
    std::snprintf(p, SCORE_DIGITS + 1, "%6d", static_cast<int>(n));
}

bool readscores()
{
    // A file that cannot be read (missing, unreadable) leaves the tables as they were, so a
    // later save does not wipe the tables of the other modes.
    if (dgstate.levfflag) {
        std::string lev;
        if (!read_levels_image(dgstate.levfname, lev))
            return false;
        take_tables(lev.data() + LEVF_MAPS_LEN, lev.size() - LEVF_MAPS_LEN);
        return lev.size() >= LEVF_FULL_LEN;
    }
    std::FILE* f = std::fopen(SCORE_FILE, "rb");
    if (f == nullptr)
        return false;
    char img[SCOREBUF_LEN];
    std::size_t n = std::fread(img, 1, SCOREBUF_LEN, f);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return false;
    take_tables(img, n);
    return n == SCOREBUF_LEN;
}

bool loadscores()
{
    bool ok = readscores();
    decode_table();
    return ok;
}

bool writescores()
{
    const char* name = SCORE_FILE;
    bool ok;
    if (dgstate.levfflag) {
        name = dgstate.levfname;
        std::string lev;
        if (!read_levels_image(name, lev)) {
            sapper_log_printf("writescores: %s: high scores not saved: %s\n", name, std::strerror(errno));
            return false;
        }
        if (lev.size() < LEVF_FULL_LEN)
            lev.resize(LEVF_FULL_LEN);
        std::memcpy(lev.data() + LEVF_MAPS_LEN, scorebuf, SCOREBUF_LEN);
        ok = file_replace(name, lev.data(), lev.size());
    } else
        ok = file_replace(name, scorebuf, SCOREBUF_LEN);
    if (!ok)
        sapper_log_printf("writescores: %s: high scores not saved: %s\n", name, std::strerror(errno));
    return ok;
}

bool savescores()
{
    encode_table();
    return writescores();
}

void showtable(sapper_draw_api* dd)
{
    erasetext(dd, 11, 16, 25, 0);
    for (int16 i = 0; i < 10; ++i)
        erasetext(dd, 11, 16, static_cast<int16>(44 + 13 * i), 0);
    if (dgstate.netsim) {
        outtext(dd, "FRIENDS", 16, 25, 3);
        int count = netsim_friend_count();
        int sel = netsim_friend_selected();
        int top = count <= 10 || sel < 10 ? 0 : sel - 9;
        for (int16 i = 0; i < 10 && top + i < count; ++i) {
            char name[64];
            unsigned games = 0;
            if (!netsim_friend_get(top + i, name, sizeof name, &games))
                break;
            std::snprintf(hsbuf, sizeof hsbuf, "%-8.8s %2u", name, std::min(games, 99u));
            // The friend the start key calls stands out in yellow: red is the colour of trouble.
            outtext(dd, hsbuf, 16, static_cast<int16>(44 + 13 * i), top + i == sel ? 3 : 1);
        }
        return;
    }
    outtext(dd, "HIGH SCORES", 16, 25, 3);
    for (int16 i = FIRST_ENTRY; i <= LAST_ENTRY; ++i) {
        // Initials come from a file: anything unprintable shows as a space.
        for (int k = 0; k < 3; ++k) {
            auto ch = static_cast<unsigned char>(scoreinit[i][k]);
            hsbuf[k] = ch >= 32 && ch < 127 ? static_cast<char>(ch) : ' ';
        }
        hsbuf[3] = ' ';
        hsbuf[4] = ' ';
        numtostring(hsbuf + 5, scorehigh[i + 1]);
        outtext(dd, hsbuf, 16, static_cast<int16>(31 + 13 * i), i == FIRST_ENTRY ? 2 : 1);
    }
}

void endofgame(sapper_draw_api* dd)
{
    for (int i = 0; i < dgstate.sappers; ++i)
        addscore(dd, i, 0);
    if (playing || esrf_feeding || playtaken || !srfvalid)
        return;
    int firstn = dgstate.curplayer;
    int last = dgstate.curplayer + dgstate.sappers - 1;
    if (dgstate.netsim) {
        if (netsim_session_active() && !netsim_peer_exited()) {
            netsim_drain_frames();
            netsim_end_game_session(true);
        }
        firstn = last = netsim_local_player();
    }
    if (dgstate.gauntlet) {
        cleartopline();
        outtext(dd, "TIME UP", 120, 0, 3);
        holdmessage();
        erasetext(dd, 7, 120, 0, 3);
    }
    // The tables in memory must be this mode's before an entry goes into them.
    if (loaded_table != table_offset() || loaded_levf != dgstate.levfflag)
        loadscores();
    bool entered = false;
    for (int n = firstn; n <= last; ++n) {
        scoret = scdat[n].score;
        if (scoret <= scorehigh[LAST_ENTRY + 1])
            continue;
        dd->gclear();
        drawscores(dd);
        outtext(dd, n == 0 ? "PLAYER 1" : "PLAYER 2", 108, 0, 2);
        outtext(dd, " NEW HIGH SCORE ", 64, 40, 2);
        getinitials(dd);
        shufflehigh();
        savescores();
        entered = true;
    }
    if (!entered && !dgstate.gauntlet) {
        cleartopline();
        outtext(dd, "GAME OVER", 104, 0, 3);
        holdmessage();
        erasetext(dd, 9, 104, 0, 3);
    }
}

void getinitials(sapper_draw_api* dd)
{
    newframe();
    outtext(dd, "ENTER YOUR", 100, 70, 3);
    outtext(dd, " INITIALS", 100, 90, 3);
    outtext(dd, "_ _ _", 128, INITIALS_Y, 3);
    std::memcpy(scoreinit[0], "...", 4);
    killsound();
    // An exit key pressed before the entry (to cut a message short) does not skip it; one
    // pressed during it ends it, keeping the initials typed so far.
    bool escaped_before = escape;
    escape = false;
    pad_new_presses(true);
    int i = 0;
    pad_pick = -1;
    while (i < 3 && !escape) {
        auto x = static_cast<int16>(128 + 24 * i);
        int16 k = getinitial(dd, x, INITIALS_Y);
        if (k == 0)
            continue;
        pad_pick = -1;
        if (edit_key(k)) {
            if (i > 0) {
                dd->gwrite(x, INITIALS_Y, '_', 3); // a pad's pick left there goes
                --i;
            }
            continue;
        }
        if (k >= 'a' && k <= 'z')
            k = static_cast<int16>(k - 'a' + 'A');
        dd->gwrite(x, INITIALS_Y, k, 3);
        scoreinit[0][i] = static_cast<char>(k);
        ++i;
    }
    if (!escape)
        for (int j = 0; j < 20; ++j)
            flashywait(dd, 15);
    escape = escape || escaped_before;
    setupsound();
    dd->gclear();
    dd->gpal(0);
    dd->ginten(0);
    recputinit(scoreinit[0]);
}

int16 getinitial(sapper_draw_api* dd, int16 x, int16 y)
{
    // The cursor, or the initial a pad has gone to.
    auto cursor = [&] { dd->gwrite(x, y, pad_pick >= 0 ? PAD_INITIALS[pad_pick] : '_', 3); };
    cursor();
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 40; ++i) {
            // A closed window or a stop signal must not leave the entry waiting for keys.
            if (kbd_quit_requested())
                escape = true;
            if (escape)
                return 0;
            bool key = keysrc.kbhit();
            // A pad: up and down go through the initials, fire takes the one shown, left goes
            // back one place as the backspace key does.
            uint8 pad = key ? uint8{0} : pad_new_presses(false);
            if (escape)
                return 0;
            if ((pad & CTRL_FIRE) != 0)
                return PAD_INITIALS[pad_pick >= 0 ? pad_pick : 0];
            if ((pad & CTRL_LEFT) != 0)
                return 8;
            if ((pad & (CTRL_UP | CTRL_DOWN)) != 0) {
                int step = (pad & CTRL_UP) != 0 ? 1 : -1;
                pad_pick = pad_pick < 0 ? 0 : (pad_pick + step + PAD_INITIALS_N) % PAD_INITIALS_N;
                cursor();
            }
            if (!key) {
                flashywait(dd, 15);
                continue;
            }
            int16 k = keysrc.getkey(false);
            if (initial_key(k) || edit_key(k)) {
                if (half == 1)
                    cursor();
                return k;
            }
        }
    return 0;
}

void flashywait(sapper_draw_api* dd, int16 n)
{
    gethrt(true, 1);
    int count = 2 * n * volume;
    for (int i = 0; i < count; ++i) {
        dd->gpal(static_cast<int16>((i & 1) == 0 ? 1 : 0));
        dd->gflush_sync();
    }
}

void shufflehigh()
{
    int j = 1;
    for (int k = LAST_ENTRY - 1; k >= FIRST_ENTRY; --k)
        if (scorehigh[k + 1] > scoret) {
            j = k + 1;
            break;
        }
    for (int k = LAST_ENTRY; k > j; --k) {
        scorehigh[k + 1] = scorehigh[k];
        std::memcpy(scoreinit[k], scoreinit[k - 1], 4);
    }
    scorehigh[j + 1] = scoret;
    std::memcpy(scoreinit[j], scoreinit[0], 4);
}

void scores_set_key_source(const scores_key_source& src)
{
    keysrc = src;
}

void scores_reset_key_source()
{
    keysrc = {kbhit, getkey, input_pad_entry};
}

void scores_forget_tables()
{
    std::memset(scorebuf, 0, SCOREBUF_LEN);
    loaded_table = -1;
}
