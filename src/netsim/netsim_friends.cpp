// The friends list and its file SAPPER.FRD.
//
// Names reach the list from the wire (a REGISTER's user, a caller's From), so the list guards
// itself: a name with control characters is refused, and a registration only ever makes room
// by dropping a friend nobody has played with yet, so a REGISTER flood cannot wipe the list.
// The file is replaced whole through a temporary file, so a failed save leaves the old one.
#include "netsim/netsim_friends.h"

#include "platform/file_replace.h"
#include "platform/numbers.h"
#include "platform/sapper_log.h"
#include "platform/text_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

netsim_friend g_friends[NETSIM_FRIENDS_MAX];
int g_friend_count = 0;
int g_friend_selected = 0;
bool g_friends_loaded = false;

namespace {

constexpr char FRIENDS_FILE[] = "SAPPER.FRD";
constexpr std::string_view HEADER = "SAPPER_FRIENDS ";
constexpr unsigned FILE_VERSION = 2;
constexpr std::size_t LINE_MAX = 255; // longer lines are no entry of ours
constexpr std::size_t SKIP_MAX = 65536; // what is skipped of one over-long line before giving up

uint64 (*clock_fn)() = nullptr;
// The configured peer: a registration never pushes it out of the list.
char primary_buf[NETSIM_FRIEND_NAME_MAX + 1] = "";

bool played(const netsim_friend& f)
{
    return f.games_played > 0 || f.last_play_ts != 0;
}

void set_name(netsim_friend& f, std::string_view name)
{
    std::memcpy(f.name_buf, name.data(), name.size());
    f.name_buf[name.size()] = '\0';
    f.name = std::string_view(f.name_buf, name.size());
}

// The views point into their own entries, so entries move only through this.
void move_entry(netsim_friend& to, const netsim_friend& from)
{
    set_name(to, from.name);
    to.games_played = from.games_played;
    to.last_play_ts = from.last_play_ts;
}

// One line without its LF. A line of more than LINE_MAX characters is read to its end and
// reported as over-long, so no piece of it is taken for an entry; one that goes on past SKIP_MAX
// ends the file there (an endless line: a device, a huge file).
constexpr text_line_rules FRIEND_LINES{LINE_MAX, false, false, SKIP_MAX};

// A non-empty decimal number and nothing else, that fits max.
bool decimal(std::string_view s, uint64 max, uint64* vp)
{
    number_result<uint64> r = parse_decimal<uint64>(s, 0, max);
    if (r.ok())
        *vp = r.value;
    return r.ok();
}

bool header_ok(std::string_view line)
{
    uint64 version = 0;
    return line.substr(0, HEADER.size()) == HEADER &&
           decimal(line.substr(HEADER.size()), std::numeric_limits<unsigned>::max(), &version) &&
           (version == 1 || version == 2);
}

// One entry line: "games<TAB>time<TAB>name" or the old "games<TAB>name".
void load_line(std::string_view line)
{
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return;
    std::string_view games = line.substr(0, tab);
    std::string_view rest = line.substr(tab + 1);
    uint64 ts = 0;
    std::size_t tab2 = rest.find('\t');
    if (tab2 != std::string_view::npos) {
        if (!decimal(rest.substr(0, tab2), std::numeric_limits<uint64>::max(), &ts))
            return;
        rest.remove_prefix(tab2 + 1);
    }
    uint64 n = 0;
    if (!decimal(games, std::numeric_limits<unsigned>::max(), &n))
        return;
    if (!netsim_friend_name_ok(rest) || netsim_friend_find(rest) >= 0 || !netsim_friend_add(rest))
        return;
    netsim_friend& f = g_friends[g_friend_count - 1];
    f.games_played = static_cast<unsigned>(n);
    f.last_play_ts = ts;
}

bool is_primary(std::string_view name)
{
    return primary_buf[0] != '\0' && netsim_friend_names_equal(name, primary_buf);
}

// As netsim_friend_ensure_present, for a name a REGISTER brought: room is made only by dropping
// the last friend nobody has played with (never the configured peer); with none, the name is
// not kept.
bool ensure_present_registered(std::string_view name)
{
    if (!netsim_friend_name_ok(name))
        return false;
    if (netsim_friend_find(name) >= 0)
        return true;
    if (g_friend_count >= NETSIM_FRIENDS_MAX) {
        int victim = -1;
        for (int i = g_friend_count - 1; i >= 0 && victim < 0; --i)
            if (!played(g_friends[i]) && !is_primary(g_friends[i].name))
                victim = i;
        if (victim < 0)
            return false;
        // The selection stays on its friend, not on the place the removal shifts.
        std::string selected(netsim_friend_selected_name());
        netsim_friend_remove(victim);
        int at = netsim_friend_find(selected);
        if (at >= 0)
            g_friend_selected = at;
    }
    return netsim_friend_add(name);
}

} // namespace

const char* netsim_friends_path()
{
    return FRIENDS_FILE;
}

uint64 netsim_friends_now()
{
    if (clock_fn != nullptr)
        return clock_fn();
    std::time_t t = std::time(nullptr);
    return t > 0 ? static_cast<uint64>(t) : 0;
}

void netsim_friends_set_clock(uint64 (*now)())
{
    clock_fn = now;
}

bool netsim_friend_name_ok(std::string_view name)
{
    if (name.empty() || name.size() > static_cast<std::size_t>(NETSIM_FRIEND_NAME_MAX))
        return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

int netsim_friend_names_cmp(std::string_view a, std::string_view b)
{
    // Bytewise, a prefix before the longer name.
    int r = a.compare(b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool netsim_friend_names_equal(std::string_view a, std::string_view b)
{
    return a == b;
}

int netsim_friend_find(std::string_view name)
{
    for (int i = 0; i < g_friend_count; ++i)
        if (netsim_friend_names_equal(g_friends[i].name, name))
            return i;
    return -1;
}

bool netsim_friend_add(std::string_view name)
{
    if (!netsim_friend_name_ok(name) || g_friend_count >= NETSIM_FRIENDS_MAX)
        return false;
    netsim_friend& f = g_friends[g_friend_count++];
    set_name(f, name);
    f.games_played = 0;
    f.last_play_ts = 0;
    return true;
}

void netsim_friend_remove(int index)
{
    if (index < 0 || index >= g_friend_count)
        return;
    for (int i = index; i + 1 < g_friend_count; ++i)
        move_entry(g_friends[i], g_friends[i + 1]);
    --g_friend_count;
    if (g_friend_count == 0)
        g_friend_selected = 0;
    else if (g_friend_selected >= g_friend_count)
        g_friend_selected = g_friend_count - 1;
}

bool netsim_friend_ensure_present(std::string_view name, int* indexp)
{
    if (!netsim_friend_name_ok(name))
        return false;
    int i = netsim_friend_find(name);
    if (i < 0) {
        if (g_friend_count >= NETSIM_FRIENDS_MAX)
            netsim_friend_remove(g_friend_count - 1);
        if (!netsim_friend_add(name))
            return false;
        i = g_friend_count - 1;
    }
    if (indexp != nullptr)
        *indexp = i;
    return true;
}

void netsim_friends_sort()
{
    if (g_friend_count < 2)
        return;
    std::string selected(netsim_friend_selected_name());
    int order[NETSIM_FRIENDS_MAX];
    for (int i = 0; i < g_friend_count; ++i)
        order[i] = i;
    std::stable_sort(order, order + g_friend_count, [](int a, int b) {
        const netsim_friend& x = g_friends[a];
        const netsim_friend& y = g_friends[b];
        if (x.last_play_ts != y.last_play_ts)
            return x.last_play_ts > y.last_play_ts;
        return netsim_friend_names_cmp(x.name, y.name) < 0;
    });
    netsim_friend sorted[NETSIM_FRIENDS_MAX];
    for (int i = 0; i < g_friend_count; ++i)
        move_entry(sorted[i], g_friends[order[i]]);
    for (int i = 0; i < g_friend_count; ++i)
        move_entry(g_friends[i], sorted[i]);
    int at = netsim_friend_find(selected);
    if (at >= 0)
        g_friend_selected = at;
}

void netsim_friends_reset()
{
    g_friend_count = 0;
    g_friend_selected = 0;
    g_friends_loaded = false;
    primary_buf[0] = '\0';
}

void netsim_friends_load()
{
    g_friend_count = 0;
    g_friend_selected = 0;
    g_friends_loaded = true;
    std::FILE* f = std::fopen(FRIENDS_FILE, "rb");
    if (f == nullptr)
        return;
    std::string line;
    if (read_text_line(f, line, FRIEND_LINES) != text_line::ok || !header_ok(line)) {
        std::fclose(f);
        return;
    }
    while (g_friend_count < NETSIM_FRIENDS_MAX) {
        text_line r = read_text_line(f, line, FRIEND_LINES);
        if (r == text_line::end)
            break;
        if (r == text_line::ok)
            load_line(line);
    }
    std::fclose(f);
    netsim_friends_sort();
}

void netsim_friends_ensure_loaded()
{
    if (!g_friends_loaded)
        netsim_friends_load();
}

void netsim_friends_save()
{
    netsim_friends_ensure_loaded();
    std::string text = "SAPPER_FRIENDS " + std::to_string(FILE_VERSION) + "\n";
    for (int i = 0; i < g_friend_count; ++i) {
        const netsim_friend& fr = g_friends[i];
        text += std::to_string(fr.games_played);
        text += '\t';
        text += std::to_string(fr.last_play_ts);
        text += '\t';
        text += fr.name;
        text += '\n';
    }
    errno = 0;
    if (!file_replace(FRIENDS_FILE, text.data(), text.size())) {
        int err = errno;
        sapper_log_printf("NetSim: cannot save the friends list %s: %s\n", FRIENDS_FILE,
                          err != 0 ? std::strerror(err) : "write failed");
    }
}

void netsim_friends_configure(std::string_view primary_friend)
{
    netsim_friends_ensure_loaded();
    primary_buf[0] = '\0';
    g_friend_selected = 0;
    if (primary_friend.empty() || !netsim_friend_ensure_present(primary_friend, nullptr))
        return;
    std::memcpy(primary_buf, primary_friend.data(), primary_friend.size());
    primary_buf[primary_friend.size()] = '\0';
    netsim_friends_sort();
    g_friend_selected = netsim_friend_find(primary_friend);
}

void netsim_friend_registered(std::string_view name)
{
    if (!netsim_friend_name_ok(name))
        return;
    netsim_friends_ensure_loaded();
    if (ensure_present_registered(name))
        netsim_friends_sort();
}

void netsim_friend_touch(std::string_view name)
{
    if (!netsim_friend_name_ok(name))
        return;
    netsim_friends_ensure_loaded();
    int at = -1;
    if (!netsim_friend_ensure_present(name, &at))
        return;
    netsim_friend& f = g_friends[at];
    if (f.games_played < std::numeric_limits<unsigned>::max())
        ++f.games_played;
    // The friend of the latest game goes first, even when another one's game ended in the
    // same second or the clock was set back since.
    uint64 ts = netsim_friends_now();
    for (int i = 0; i < g_friend_count; ++i)
        if (i != at && g_friends[i].last_play_ts >= ts && g_friends[i].last_play_ts < std::numeric_limits<uint64>::max())
            ts = g_friends[i].last_play_ts + 1;
    f.last_play_ts = ts;
    g_friend_selected = at;
    netsim_friends_sort();
}

int netsim_friend_count()
{
    return g_friend_count;
}

int netsim_friend_selected()
{
    return g_friend_selected;
}

std::string_view netsim_friend_selected_name()
{
    if (g_friend_count == 0 || g_friend_selected < 0 || g_friend_selected >= g_friend_count)
        return {};
    return g_friends[g_friend_selected].name;
}

const netsim_friend* netsim_friend_at(int index)
{
    return index >= 0 && index < g_friend_count ? &g_friends[index] : nullptr;
}

bool netsim_friend_get(int index, char* namebuf, int namebuf_len, unsigned* games_playedp)
{
    if (namebuf == nullptr || namebuf_len <= 0 || index < 0 || index >= g_friend_count)
        return false;
    const netsim_friend& f = g_friends[index];
    std::size_t n = std::min(f.name.size(), static_cast<std::size_t>(namebuf_len - 1));
    std::memcpy(namebuf, f.name.data(), n);
    namebuf[n] = '\0';
    if (games_playedp != nullptr)
        *games_playedp = f.games_played;
    return true;
}

void netsim_friend_move(int delta)
{
    if (g_friend_count == 0 || delta == 0)
        return;
    long long s = static_cast<long long>(g_friend_selected) + delta;
    g_friend_selected = static_cast<int>(std::clamp<long long>(s, 0, g_friend_count - 1));
}
