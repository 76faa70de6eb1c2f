// The game's side of the lockstep: each frame's control bytes go across and come back before
// the tick may run; quit and pause travel as control bits so that both machines stop, pause
// and go on at the same frame; at the end of a game both drain to the same frame and one of
// them hangs up.
#include "game/netsim_glue.h"

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/sapper.h"
#include "game/state_hash.h"
#include "netsim/netsim.h"
#include "netsim/netsim_debug.h"
#include "platform/controls.h"
#include "platform/input.h"
#include "platform/sdl_kbd.h"
#include "platform/sdl_vid.h"
#include "record/esrf.h"
#include "record/esrf_feed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

bool remote_pause_active = false;
bool quitsynced = false;
int quitter = -1;
bool quit_both = false;
bool draining = false;

// The peer's lead as the frame clock sees it: the largest of the last few measured. A frame
// that needed a retransmission arrives late and so reads as a peer fallen behind, by the
// retransmission time; taken as it is, every lost datagram would make this side wait an extra
// frame (and the peer then wait for it). A peer that really falls behind shows in every frame,
// and the window follows it within LEAD_WINDOW frames.
constexpr int LEAD_WINDOW = 8;
int lead_hist[LEAD_WINDOW];
int lead_count = 0;

// The link's loss as the player is shown it: a datagram lost either way holds its frame up by a
// retransmission, so that frame's lead dips below those of the frames on either side of it (a
// pace that drifts, or a peer steadily behind, makes no dip). Of the last LATE_WINDOW frames,
// how many dipped that way.
constexpr int LATE_WINDOW = 100;
constexpr int LATE_MS = 8;
bool late_hist[LATE_WINDOW];
int late_count = 0;
int lead_before = 0, lead_last = 0; // the leads of the two frames before this one

} // namespace

int netsim_lead_filter(uint32 frame_no, int lead)
{
    if (frame_no <= 1) {
        lead_count = 0;
        late_count = 0;
    }
    lead_hist[lead_count % LEAD_WINDOW] = lead;
    ++lead_count;
    int n = lead_count < LEAD_WINDOW ? lead_count : LEAD_WINDOW;
    int m = lead_hist[0];
    for (int i = 1; i < n; ++i)
        if (lead_hist[i] > m)
            m = lead_hist[i];
    // The frame before this one dipped when both its neighbours led it by more than LATE_MS.
    if (lead_count >= 3) {
        late_hist[late_count % LATE_WINDOW] = lead_last < lead_before - LATE_MS && lead_last < lead - LATE_MS;
        ++late_count;
    }
    lead_before = lead_last;
    lead_last = lead;
    return m;
}

int netsim_late_frames_pct()
{
    int n = late_count < LATE_WINDOW ? late_count : LATE_WINDOW;
    if (n == 0)
        return 0;
    int late = 0;
    for (int i = 0; i < n; ++i)
        late += late_hist[i] ? 1 : 0;
    return (100 * late + n / 2) / n;
}

namespace {

void clear_game_side()
{
    quitsynced = false;
    quitter = -1;
    quit_both = false;
}

void setremote(bool freeze, bool pause, bool* remote_freezep, bool* remote_pausep)
{
    remote_pause_active = pause;
    if (remote_freezep != nullptr)
        *remote_freezep = freeze;
    if (remote_pausep != nullptr)
        *remote_pausep = pause;
}

uint64 now_ms()
{
    return static_cast<uint64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// What the player sees of the session during a game lies in the display's overlay, never in
// the frame the game reads back: the marks of the two sappers at the start of a round, the
// link's figures while the game is paused, the count while the peer is silent.
constexpr uint64 MARK_MS = 2000;
uint64 marks_until_ms = 0;
bool figures_shown = false;

int16 centred_x(std::size_t len)
{
    int w = static_cast<int>(len) * 12;
    return static_cast<int16>(w >= 320 ? 0 : (320 - w) / 2);
}

// The marks over the two sappers. The sappers of a round start side by side, so each mark leans
// away from the other sapper (the left one's ends at its sapper's right edge, the right one's
// begins at its sapper's left edge) and both stay on the screen; should they still meet, the
// peer's mark goes a line higher, or, at the top of the screen, under its sapper.
void mark_sappers(int local, const std::string& mine, const std::string& peers)
{
    struct mark {
        int slot, n;
        const std::string* text;
        int16 colour;
        int x, y, w;
    } marks[2] = {{OVERLAY_MARK_LOCAL, local, &mine, 3, 0, 0, 0}, {OVERLAY_MARK_PEER, 1 - local, &peers, 1, 0, 0, 0}};
    for (mark& m : marks) {
        const int sx = digdat[m.n].dob.x, other = digdat[1 - m.n].dob.x;
        m.w = static_cast<int>(m.text->size()) * 12;
        m.x = sx < other ? sx + 16 - m.w : sx > other ? sx : sx + 8 - m.w / 2;
        m.x = m.x < 0 ? 0 : (m.x + m.w > 320 ? 320 - m.w : m.x);
        m.y = digdat[m.n].dob.y - 13;
    }
    mark& peer = marks[1];
    const mark& own = marks[0];
    if (peer.x < own.x + own.w && own.x < peer.x + peer.w && peer.y > own.y - 12 && peer.y < own.y + 12) {
        peer.y = own.y - 12;
        if (peer.y < 0)
            peer.y = std::min(digdat[peer.n].dob.y + 16, 188);
    }
    for (const mark& m : marks)
        if (!m.text->empty())
            video_overlay_set(m.slot, static_cast<int16>(m.x), static_cast<int16>(std::max(m.y, 0)), *m.text,
                              m.colour, false);
}

std::string peer_name_shown(std::size_t max)
{
    std::string name(netsim_call_peer());
    if (name.empty())
        name = "PEER";
    for (char& ch : name)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return name.substr(0, max);
}

void clear_marks()
{
    marks_until_ms = 0;
    video_overlay_clear(OVERLAY_MARK_LOCAL);
    video_overlay_clear(OVERLAY_MARK_PEER);
}

void show_figures(bool on)
{
    if (!on) {
        if (figures_shown)
            video_overlay_clear(OVERLAY_LINK);
        figures_shown = false;
        return;
    }
    netsim_link_figures f = netsim_link_figures_get();
    char line[64];
    int loss = netsim_late_frames_pct();
    if (f.rtt_ms >= 0)
        std::snprintf(line, sizeof line, "%s RTT %dMS LOSS %d PCT", peer_name_shown(8).c_str(), f.rtt_ms, loss);
    else
        std::snprintf(line, sizeof line, "%s LOSS %d PCT", peer_name_shown(8).c_str(), loss);
    std::string s(line);
    video_overlay_set(OVERLAY_LINK, centred_x(s.size()), 186, s, 3, true);
    figures_shown = true;
}

// The peer's frame is late (the game stands still): how long the link may stay silent yet.
void view_link_waiting(uint32 waited_ms, uint32 grace_ms)
{
    if (grace_ms == 0) {
        video_overlay_clear(OVERLAY_MESSAGE1);
        doscreenupdate(false);
        return;
    }
    uint32 left = grace_ms > waited_ms ? (grace_ms - waited_ms + 999) / 1000 : 0;
    char line[64];
    std::snprintf(line, sizeof line, "WAITING FOR %s %u", peer_name_shown(10).c_str(), left);
    std::string s(line);
    video_overlay_set(OVERLAY_MESSAGE1, centred_x(s.size()), 0, s, 3, true);
    doscreenupdate(false);
}

// The quit check before the first frame of a session: the exit key, as the keyboard says.
bool quit_requested()
{
    checkkeyb();
    return escape;
}

} // namespace

bool netsim_game_frame(uint32 frame_no, bool local_freeze, bool local_pause, bool use_pause_latch, bool localquit,
                       bool* remote_freezep, bool* remote_pausep)
{
    dgstate.netsim_remote_lead_ms = 0;
    if (!dgstate.netsim || !netsim_session_active() || escape) {
        setremote(false, false, remote_freezep, remote_pausep);
        return true;
    }
    int lp = netsim_local_player();
    uint8 bits = esrf_feeding ? esrf_feedpeek() : input_snapshot_primary_controls();
    bits &= CTRL_GAME_MASK;
    if (local_pause || (use_pause_latch && pausef && getlives(lp) > 0))
        bits |= CTRL_PAUSE;
    if (localquit)
        bits |= CTRL_QUIT;
    uint8 remote_bits = 0;
    bool remote_freeze = false;
    int lead = 0;
    if (!netsim_sync_frame(frame_no, bits, local_freeze, &remote_bits, &remote_freeze, &lead, quit_requested)) {
        escape = true;
        input_set_network_controls(0, 0);
        input_set_network_controls(1, 0);
        setremote(false, false, remote_freezep, remote_pausep);
        return false;
    }
    dgstate.netsim_remote_lead_ms = netsim_lead_filter(frame_no, lead);
    if (marks_until_ms != 0 && now_ms() >= marks_until_ms)
        clear_marks();
    show_figures(local_pause || (remote_bits & CTRL_PAUSE) != 0);
    input_set_network_controls(lp, bits);
    input_set_network_controls(1 - lp, remote_bits);
    bool remote_quit = (remote_bits & CTRL_QUIT) != 0;
    if (localquit || remote_quit) {
        escape = true;
        quitsynced = true;
        quitter = localquit ? lp : 1 - lp;
        quit_both = localquit && remote_quit;
        if (!localquit)
            netsim_note_outcome(netsim_outcome::peer_left);
        netsim_log("quit synced frame=%u quitter=%d both=%d", frame_no, quitter + 1, quit_both ? 1 : 0);
    }
    setremote(remote_freeze, (remote_bits & CTRL_PAUSE) != 0, remote_freezep, remote_pausep);
    return true;
}

int netsim_quitter()
{
    return quitter;
}
bool netsim_remote_pause_active()
{
    return remote_pause_active;
}
bool netsim_quit_synced()
{
    return quitsynced;
}
bool netsim_draining()
{
    return draining;
}

void netsim_end_game_session(bool game_over)
{
    if (!dgstate.netsim)
        return;
    int lp = netsim_local_player();
    bool hang_up_now;
    if (!quitsynced)
        hang_up_now = !game_over || lp == 0;
    else if (quit_both)
        hang_up_now = lp == 0;
    else
        hang_up_now = quitter == lp;
    if (!hang_up_now)
        netsim_await_peer_hangup();
    netsim_stop_session();
    clear_game_side();
    remote_pause_active = false;
    clear_marks();
    show_figures(false);
    video_overlay_clear(OVERLAY_MESSAGE1);
    netsim_game_settings_restore();
}

void netsim_round_begins()
{
    if (!dgstate.netsim || !netsim_session_active())
        return;
    int lp = netsim_local_player();
    mark_sappers(lp, "YOU", peer_name_shown(8));
    marks_until_ms = now_ms() + MARK_MS;
}

void netsim_drain_frames()
{
    if (!dgstate.netsim || !netsim_session_active())
        return;
    bool saved_escape = escape;
    escape = false;
    draining = true;
    for (;;) {
        bool remote_freeze = false;
        if (!freezeframe(true, &remote_freeze) || remote_freeze || escape)
            break;
    }
    draining = false;
    escape = saved_escape;
}

// ---- what NetSim sees of the game ----

namespace {

void view_clock(netsim_game_clock* c)
{
    c->running = framesrunning.load();
    c->frame = frame;
    c->tick = dgstate.ticks;
}

bool view_trace(netsim_trace_values* v)
{
    if (!dgstate.netsim)
        return false;
    v->frame = frame;
    v->randv = dgstate.randv;
    v->field = field_hash();
    v->dig = sapper_debug_hash();
    v->mon = monster_debug_hash();
    v->bag = bags_debug_hash();
    v->timeout = dgstate.timeout;
    v->cur = dgstate.curplayer;
    return true;
}

// The program is to end: the window closed or a stop signal came.
bool view_quit()
{
    kbd_pump();
    return kbd_quit_requested();
}

const netsim_game_view view = {view_clock,  view_trace, netsim_game_settings_get, netsim_game_settings_adopt,
                               view_quit,   view_link_waiting};
[[maybe_unused]] const bool view_given = [] {
    netsim_set_game_view(&view);
    return true;
}();

} // namespace
