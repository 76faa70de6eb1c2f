// NetSim as the game sees it, on the main thread: the /N configuration, starting and stopping
// the protocol and receive threads, the title screen's view of them, starting a session as
// caller or answerer, and the per-frame exchange. Every wait here is cut into slices so that a
// closed window or a stop signal is seen, and each is bounded: a protocol thread that never
// answers cannot hang the game.
#include "netsim/netsim_session.h"

#include "netsim/netsim.h"
#include "netsim/netsim_config.h"
#include "netsim/netsim_debug.h"
#include "netsim/netsim_friends.h"
#include "netsim/netsim_packet.h"
#include "netsim/netsim_platform.h"
#include "netsim/netsim_queue.h"
#include "netsim/netsim_settings.h"
#include "netsim/netsim_thread.h"
#include "netsim/netsim_sip.h"
#include "platform/sdl_kbd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

netsim_config g_cfg;

struct netsim_session {
    bool running;
    bool remote_start_pending;
    bool frame_synced;
    int state;
    int local_player;
    uint64 session_nonce;
    char peer_user_buf[NETSIM_USER_LEN];
    std::string_view peer_user;
    netsim_thread_t thr;
    netsim_out_queue outq;
    netsim_in_queue inq;
};

netsim_session g_session;
uint64 g_begin_wait_retry_at_ms = 0;
bool g_start_ack_queued = false;
// A protocol thread that did not end within the back-stop is left running: its queues must
// stay, and NetSim is not started again in this run.
bool g_abandoned = false;
netsim_direct_session g_direct{}; // the test-only session without SIP
bool g_direct_used = false;       // the thread's direct session has been played: restart first
unsigned g_direct_games = 0;      // games begun so far; each has a nonce of its own
bool g_no_ack_seen = false;

netsim_quit_fn g_quit_fn = nullptr; // who tells the waits that the program is to end

constexpr uint32 SLICE_MS = 100;
constexpr uint32 CALLER_START_WAIT_MS = 5000;
constexpr uint32 HANGUP_WAIT_MS = 2000;
constexpr uint32 STARTUP_HOLDOFF_MS = 10000;

// Re-points each view of a copied configuration at the copy's own buffers.
void rebind_config(netsim_config* c)
{
    netsim_sip_config& s = c->sip;
    s.username = std::string_view(s.username_buf, s.username.size());
    s.password = std::string_view(s.password_buf, s.password.size());
    s.server_host = std::string_view(s.server_host_buf, s.server_host.size());
    s.server_port = std::string_view(s.server_port_buf, s.server_port.size());
    s.peer_user = std::string_view(s.peer_user_buf, s.peer_user.size());
}

int len_of(std::string_view v)
{
    return static_cast<int>(v.size());
}

bool registrar_mode()
{
    return g_cfg.sip.server_host.empty();
}

// "host:port" of the server, or "<peer>" in registrar mode, as three printf pieces.
struct server_shown {
    std::string_view a, b, c;
};
server_shown show_server()
{
    if (registrar_mode())
        return {"<peer>", "", ""};
    return {g_cfg.sip.server_host, ":", g_cfg.sip.server_port};
}

std::string_view shown_peer(std::string_view peer)
{
    return peer.empty() ? std::string_view("<any>") : peer;
}

void reset_session_record()
{
    g_session.remote_start_pending = false;
    g_session.frame_synced = false;
    g_session.state = NETSIM_SESSION_IDLE;
    g_session.local_player = 0;
    g_session.session_nonce = 0;
    g_session.peer_user_buf[0] = '\0';
    g_session.peer_user = {};
    g_start_ack_queued = false;
}

void set_peer_user(std::string_view name)
{
    if (name.size() >= sizeof g_session.peer_user_buf)
        name = {};
    if (!name.empty())
        std::memcpy(g_session.peer_user_buf, name.data(), name.size());
    g_session.peer_user_buf[name.size()] = '\0';
    g_session.peer_user = std::string_view(g_session.peer_user_buf, name.size());
}

void put_out(int type, uint32 frame = 0, uint8 bits = 0, uint64 nonce = 0)
{
    netsim_out_ev ev{};
    ev.type = type;
    ev.frame = frame;
    ev.bits = bits;
    ev.nonce = nonce;
    queue_out_put(&g_session.outq, &ev);
}

bool quit_seen()
{
    if (g_quit_fn != nullptr)
        return g_quit_fn();
    kbd_pump();
    return kbd_quit_requested();
}

uint32 env_ms(const char* name, uint32 dflt)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return dflt;
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(v, &end, 10);
    if (errno != 0 || *end != '\0' || n == 0 || n > 600000ul)
        return dflt;
    return static_cast<uint32>(n);
}

// A report belongs to the current session unless it names another one. The start report
// brings the nonce of a new session; friend registrations belong to none.
bool report_is_current(const netsim_in_ev& ev)
{
    if (ev.type == NETSIM_IN_START || ev.type == NETSIM_IN_REMOTE_START || ev.type == NETSIM_IN_FRIEND_REGISTERED)
        return true;
    if (ev.nonce == 0 || g_session.session_nonce == 0 || ev.nonce == g_session.session_nonce)
        return true;
    netsim_log("drop report %d of session=0x%016llx during session=0x%016llx", ev.type,
               static_cast<unsigned long long>(ev.nonce), static_cast<unsigned long long>(g_session.session_nonce));
    return false;
}

enum wait_result { WAIT_REPORT, WAIT_TIMEOUT, WAIT_QUIT };

// Waits for the next report of this session for at most limit_ms, in slices. A quit request
// (quit, or the window closed, or a stop signal) ends the wait at once when quit_ends is set;
// otherwise (a game under way, whose next frame carries the quit to the peer) it only cuts the
// wait to two sync time-outs.
wait_result wait_report(netsim_in_ev* ev, uint32 limit_ms, bool (*quit)(), bool quit_ends = true)
{
    uint64 until = netsim_now_ms() + limit_ms;
    bool cut = false;
    for (;;) {
        uint64 now = netsim_now_ms();
        if (now >= until)
            return cut ? WAIT_QUIT : WAIT_TIMEOUT;
        uint64 left = until - now;
        uint32 slice = left < SLICE_MS ? static_cast<uint32>(left) : SLICE_MS;
        if (queue_in_timedget(&g_session.inq, ev, slice)) {
            netsim_in_ev_rebind_peer_user(ev);
            if (report_is_current(*ev))
                return WAIT_REPORT;
            continue;
        }
        if (cut || !(quit_seen() || (quit != nullptr && quit())))
            continue;
        if (quit_ends)
            return WAIT_QUIT;
        cut = true;
        uint64 soon = netsim_now_ms() + 2 * (netsim_sync_timeout_ns() / 1000000u);
        if (soon < until)
            until = soon;
    }
}

void handle_prestart_event(const netsim_in_ev& ev, bool* redraw)
{
    switch (ev.type) {
    case NETSIM_IN_START:
        // A new session: its start is still to be acknowledged (the last one may have ended
        // by the peer's hang-up, which leaves the session record as it was).
        if (ev.nonce != g_session.session_nonce)
            g_start_ack_queued = false;
        g_session.local_player = ev.player;
        g_session.session_nonce = ev.nonce;
        set_peer_user(ev.peer_user);
        if (g_session.state == NETSIM_SESSION_REMOTE_START_SEEN)
            g_session.state = NETSIM_SESSION_READY_TO_ACK;
        else if (g_session.state != NETSIM_SESSION_START_ACKED && g_session.state != NETSIM_SESSION_STARTED)
            g_session.state = NETSIM_SESSION_START_SEEN;
        break;
    case NETSIM_IN_REMOTE_START:
        g_session.remote_start_pending = true;
        if (g_session.state == NETSIM_SESSION_START_SEEN)
            g_session.state = NETSIM_SESSION_READY_TO_ACK;
        else if (g_session.state != NETSIM_SESSION_START_ACKED && g_session.state != NETSIM_SESSION_STARTED)
            g_session.state = NETSIM_SESSION_REMOTE_START_SEEN;
        break;
    case NETSIM_IN_START_ACK:
        g_session.state = NETSIM_SESSION_START_ACKED;
        break;
    case NETSIM_IN_EXIT:
        // A caller that gives up while its call is offered withdraws the remote start.
        if (g_session.state != NETSIM_SESSION_STARTED)
            g_session.remote_start_pending = false;
        g_session.state = NETSIM_SESSION_PEER_EXITED;
        break;
    case NETSIM_IN_ERROR:
        if (ev.why[0] != '\0')
            netsim_log("session error: %s", ev.why);
        g_session.state = NETSIM_SESSION_ERROR;
        break;
    case NETSIM_IN_FRIEND_REGISTERED:
        netsim_friend_registered(ev.peer_user);
        if (redraw != nullptr)
            *redraw = true;
        break;
    default: // frames before the game
        break;
    }
}

bool drain_prestart(bool* redraw)
{
    netsim_in_ev ev;
    bool any = false;
    while (queue_in_tryget(&g_session.inq, &ev)) {
        netsim_in_ev_rebind_peer_user(&ev);
        if (report_is_current(ev))
            handle_prestart_event(ev, redraw);
        any = true;
    }
    return any;
}

bool direct_mode()
{
    return g_direct.valid;
}

// The known session of a game: the nonce moves on with every game, so that datagrams of the
// last game still on their way belong to no session of this one.
netsim_direct_session direct_for_game(unsigned game)
{
    netsim_direct_session d = g_direct;
    d.nonce = g_direct.nonce + game;
    if (d.nonce == 0)
        d.nonce = 1;
    d.local_ssrc = make_ssrc(d.nonce ^ (0x1000u + static_cast<uint64>(d.local_player)));
    d.peer_ssrc = make_ssrc(d.nonce ^ (0x1000u + static_cast<uint64>(1 - d.local_player)));
    return d;
}

// Joins the protocol thread in slices, up to the back-stop; false when it did not end.
bool join_bounded(netsim_thread_t thr)
{
    uint64 until = netsim_now_ms() + netsim_backstop_ms();
    for (;;) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += static_cast<long>(SLICE_MS) * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_nsec -= 1000000000L;
            ++ts.tv_sec;
        }
        int rc = pthread_timedjoin_np(thr, nullptr, &ts);
        if (rc == 0)
            return true;
        if (rc != ETIMEDOUT && rc != EINTR)
            return false;
        if (netsim_now_ms() >= until)
            return false;
    }
}

} // namespace

// ---- the test-only session without SIP ----

bool netsim_direct_parse(const char* text, netsim_direct_session* dp, char* why, std::size_t why_len)
{
    *dp = netsim_direct_session{};
    std::string s = text != nullptr ? text : "";
    std::size_t c1 = s.find(',');
    std::size_t c2 = c1 == std::string::npos ? std::string::npos : s.find(',', c1 + 1);
    std::size_t colon = s.rfind(':');
    if (c2 == std::string::npos || colon == std::string::npos || colon < c2) {
        std::snprintf(why, why_len, "want PLAYER,NONCE,HOST:PORT");
        return false;
    }
    std::string player = s.substr(0, c1), nonce = s.substr(c1 + 1, c2 - c1 - 1);
    std::string host = s.substr(c2 + 1, colon - c2 - 1), port = s.substr(colon + 1);
    if (player != "0" && player != "1") {
        std::snprintf(why, why_len, "the player is 0 (caller) or 1 (answerer)");
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(nonce.c_str(), &end, 16);
    if (nonce.empty() || errno != 0 || *end != '\0' || n == 0) {
        std::snprintf(why, why_len, "the nonce is a non-zero hexadecimal number");
        return false;
    }
    char err[128];
    if (!netsim_sdp_host_is_numeric(host) ||
        !netsim_sockaddr_resolve_udp(host.c_str(), port.c_str(), &dp->media_target, err, sizeof err)) {
        std::snprintf(why, why_len, "the peer is a dotted IPv4 address and a port");
        return false;
    }
    dp->nonce = n;
    dp->local_player = player == "0" ? 0 : 1;
    // Both sides derive both stream identifiers from the nonce and the player.
    dp->local_ssrc = make_ssrc(n ^ (0x1000u + static_cast<uint64>(dp->local_player)));
    dp->peer_ssrc = make_ssrc(n ^ (0x1000u + static_cast<uint64>(1 - dp->local_player)));
    dp->valid = true;
    return true;
}

bool netsim_sdp_host_is_numeric(std::string_view host)
{
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        std::size_t j = host.find('.', i);
        if (j == std::string_view::npos)
            j = host.size();
        std::string_view p = host.substr(i, j - i);
        if (p.empty() || p.size() > 3)
            return false;
        unsigned v = 0;
        for (char ch : p) {
            if (ch < '0' || ch > '9')
                return false;
            v = v * 10 + static_cast<unsigned>(ch - '0');
        }
        if (v > 255)
            return false;
        ++parts;
        i = j + 1;
        if (j == host.size())
            break;
    }
    return parts == 4;
}

// ---- configuration ----

bool netsim_configure(const char* arg)
{
    netsim_config c{};
    netsim_config_clear(&g_cfg);
    netsim_friends_reset();
    g_begin_wait_retry_at_ms = 0;
    if (!netsim_parse_config(arg, &c)) {
        netsim_config_clear(&c);
        return false;
    }
    std::memcpy(static_cast<void*>(&g_cfg), &c, sizeof c);
    rebind_config(&g_cfg);
    netsim_config_clear(&c);
    g_cfg.configured = true;
    netsim_friends_configure(g_cfg.sip.peer_user);
    server_shown sv = show_server();
    netsim_log("configured sip_user=%.*s server=%.*s%.*s%.*s peer=%.*s", len_of(g_cfg.sip.username),
               g_cfg.sip.username.data(), len_of(sv.a), sv.a.data(), len_of(sv.b), sv.b.data(), len_of(sv.c),
               sv.c.data(), len_of(shown_peer(g_cfg.sip.peer_user)), shown_peer(g_cfg.sip.peer_user).data());
    g_direct = netsim_direct_session{};
    if (const char* d = std::getenv("SAPPER_NETSIM_TEST_SESSION")) {
        char why[128];
        if (!netsim_direct_parse(d, &g_direct, why, sizeof why)) {
            netsim_err("SAPPER_NETSIM_TEST_SESSION ignored: %s", why);
            g_direct = netsim_direct_session{};
        } else {
            netsim_err("test session without SIP: player %d, peer %s", g_direct.local_player + 1,
                       std::strrchr(d, ',') + 1);
        }
    }
    return true;
}

bool netsim_configured()
{
    return g_cfg.configured;
}

const netsim_config* netsim_config_get()
{
    return &g_cfg;
}

uint32 netsim_backstop_ms()
{
    uint64 sync_ms = netsim_sync_timeout_ns() / 1000000u;
    uint64 v = 3 * sync_ms + env_ms("SAPPER_NETSIM_SIP_TIMER_L", 32000);
    return static_cast<uint32>(v > 600000 ? 600000 : v);
}

void netsim_set_quit_check(netsim_quit_fn fn)
{
    g_quit_fn = fn;
}

// ---- start-up and shut-down ----

bool netsim_startup()
{
    if (!g_cfg.configured || g_session.running || g_abandoned)
        return g_session.running;
    if (g_begin_wait_retry_at_ms != 0 && netsim_now_ms() < g_begin_wait_retry_at_ms)
        return false;
    g_title_status.store(NETSIM_TITLE_STARTING);
    if (!netsim_platform_init())
        return false;
    server_shown sv = show_server();
    netsim_log("startup requested sip_user=%.*s server=%.*s%.*s%.*s peer=%.*s", len_of(g_cfg.sip.username),
               g_cfg.sip.username.data(), len_of(sv.a), sv.a.data(), len_of(sv.b), sv.b.data(), len_of(sv.c),
               sv.c.data(), len_of(shown_peer(g_cfg.sip.peer_user)), shown_peer(g_cfg.sip.peer_user).data());
    queue_out_init(&g_session.outq);
    queue_in_init(&g_session.inq);
    g_session.running = true;
    reset_session_record();

    thread_ctx* ctx = thread_ctx_alloc();
    char err[256] = "";
    bool ok = ctx != nullptr;
    if (!ok)
        std::snprintf(err, sizeof err, "out of memory");
    char bind_host[64] = "";
    const char* bind_port = "0";
    if (ok && !registrar_mode()) {
        std::string host(g_cfg.sip.server_host), port(g_cfg.sip.server_port);
        ok = netsim_sockaddr_local_for_peer(host.c_str(), port.c_str(), bind_host, sizeof bind_host, err, sizeof err);
    } else if (ok) {
        std::snprintf(bind_host, sizeof bind_host, "%s", g_cfg.listen_host_buf);
        bind_port = g_cfg.listen_port_buf;
    }
    char local_desc[96] = "";
    if (ok)
        ok = netsim_socket_open_bound_udp(bind_host, bind_port, &ctx->sock, local_desc, sizeof local_desc, err,
                                          sizeof err);
    if (ok) {
        ok = netsim_socket_getsockname(ctx->sock, &ctx->local_addr);
        if (!ok)
            std::snprintf(err, sizeof err, "can't read the socket's address");
    }
    if (ok) {
        char addr[64];
        format_sockaddr(&ctx->local_addr, addr, sizeof addr);
        const char* colon = std::strrchr(addr, ':');
        std::size_t hl = colon != nullptr ? static_cast<std::size_t>(colon - addr) : std::strlen(addr);
        std::snprintf(ctx->local_host, sizeof ctx->local_host, "%.*s", static_cast<int>(hl), addr);
        std::snprintf(ctx->local_port, sizeof ctx->local_port, "%s", colon != nullptr ? colon + 1 : "");
        netsim_log("socket ready local=%s server=%.*s%.*s%.*s", addr, len_of(sv.a), sv.a.data(), len_of(sv.b),
                   sv.b.data(), len_of(sv.c), sv.c.data());
        std::snprintf(ctx->sip_host, sizeof ctx->sip_host, "%.*s", len_of(g_cfg.sip.server_host),
                      g_cfg.sip.server_host.data());
        std::snprintf(ctx->sip_port, sizeof ctx->sip_port, "%.*s", len_of(g_cfg.sip.server_port),
                      g_cfg.sip.server_port.data());
        ctx->outq = &g_session.outq;
        ctx->inq = &g_session.inq;
        ctx->direct = g_direct.valid ? direct_for_game(g_direct_games) : g_direct;
        g_direct_used = false;
        // SIP call control; the test-only session without SIP runs without it.
        if (!g_direct.valid) {
            ctx->sip = netsim_sip_create(&g_cfg.sip, ctx->sock, ctx->local_host, ctx->local_port, err, sizeof err);
            ok = ctx->sip != nullptr;
        }
        if (ok) {
            ok = netsim_threads_start(ctx, &g_session.thr);
            if (!ok)
                std::snprintf(err, sizeof err, "can't start the NetSim threads");
        }
    }
    if (ok) {
        netsim_settings_publish();
        g_begin_wait_retry_at_ms = 0;
        g_title_status.store(NETSIM_TITLE_RUNNING);
        return true;
    }
    if (err[0] != '\0')
        netsim_err("%s", err);
    if (ctx != nullptr) {
        netsim_sip_destroy(ctx->sip);
        netsim_socket_close(ctx->sock);
        thread_ctx_free(ctx);
    }
    netsim_log("startup failed");
    g_begin_wait_retry_at_ms = netsim_now_ms() + STARTUP_HOLDOFF_MS;
    g_session.running = false;
    g_session.state = NETSIM_SESSION_IDLE;
    queue_out_destroy(&g_session.outq);
    queue_in_destroy(&g_session.inq);
    netsim_platform_cleanup();
    g_title_status.store(NETSIM_TITLE_OFF);
    return false;
}

void netsim_shutdown()
{
    if (!g_session.running)
        return;
    netsim_log("shutdown requested");
    queue_in_close(&g_session.inq);
    put_out(NETSIM_OUT_SHUTDOWN);
    bool joined = join_bounded(g_session.thr);
    g_session.running = false;
    reset_session_record();
    g_title_status.store(NETSIM_TITLE_OFF);
    if (!joined) {
        // The thread may still touch the queues: they stay, and NetSim stays off in this run.
        netsim_err("the NetSim thread did not stop within %u ms: left behind", netsim_backstop_ms());
        g_abandoned = true;
        return;
    }
    queue_in_clear_session(&g_session.inq);
    queue_out_destroy(&g_session.outq);
    queue_in_destroy(&g_session.inq);
    netsim_platform_cleanup();
    netsim_log("shutdown complete");
}

netsim_in_queue* netsim_session_inq_for_test()
{
    return g_session.running ? &g_session.inq : nullptr;
}

bool netsim_running()
{
    return g_session.running;
}

void netsim_sync_enabled(bool enabled)
{
    if (enabled && g_cfg.configured && !g_session.running)
        netsim_startup();
    else if (!enabled && g_session.running)
        netsim_shutdown();
    else if (!enabled)
        g_title_status.store(NETSIM_TITLE_OFF);
}

int netsim_title_status_get()
{
    return g_title_status.load();
}

// ---- the title screen ----

bool netsim_pump_title_events()
{
    if (!g_session.running || g_session.state == NETSIM_SESSION_STARTED)
        return false;
    bool redraw = false;
    drain_prestart(&redraw);
    return redraw;
}

bool netsim_pump_prestart()
{
    return netsim_pump_title_events();
}

bool netsim_remote_start_requested()
{
    if (!g_session.running)
        return false;
    bool r = g_session.remote_start_pending;
    g_session.remote_start_pending = false;
    return r;
}

// ---- the session ----

namespace {

bool start_failed()
{
    netsim_log("session start failed");
    if (g_session.running && (g_session.session_nonce != 0 || g_session.state != NETSIM_SESSION_IDLE))
        put_out(NETSIM_OUT_ABORT);
    if (g_session.running)
        queue_in_clear_session(&g_session.inq);
    reset_session_record();
    return false;
}

bool start_direct()
{
    // The thread plays its known session once: a later game needs fresh threads.
    if (g_direct_used) {
        ++g_direct_games;
        netsim_shutdown();
        if (!netsim_startup())
            return false;
    }
    g_direct_used = true;
    reset_session_record();
    g_session.local_player = g_direct.local_player;
    g_session.session_nonce = direct_for_game(g_direct_games).nonce;
    set_peer_user(g_cfg.sip.peer_user);
    g_session.state = NETSIM_SESSION_STARTED;
    netsim_log("session started local_player=%d session=0x%016llx", g_session.local_player + 1,
               static_cast<unsigned long long>(g_session.session_nonce));
    return true;
}

} // namespace

bool netsim_start_session(bool initiated_locally)
{
    if (!g_cfg.configured || !g_session.running)
        return false;
    if (direct_mode())
        return start_direct();
    if (initiated_locally) {
        queue_in_clear_session(&g_session.inq);
        reset_session_record();
        netsim_settings_publish(); // what the call offers
    }
    drain_prestart(nullptr);
    if (g_session.state == NETSIM_SESSION_ERROR || g_session.state == NETSIM_SESSION_PEER_EXITED)
        return start_failed();
    if (g_session.state == NETSIM_SESSION_STARTED)
        return true;
    std::string_view peer;
    if (initiated_locally) {
        peer = netsim_friend_selected_name();
        if (peer.size() >= NETSIM_USER_LEN)
            return false;
        g_session.state = NETSIM_SESSION_IDLE;
        g_session.session_nonce = make_nonce();
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_START;
        ev.nonce = g_session.session_nonce;
        netsim_out_ev_set_peer_user(&ev, peer);
        queue_out_put(&g_session.outq, &ev);
        std::string_view shown = peer.empty() ? g_cfg.sip.peer_user : peer;
        netsim_log("start_session waiting for start ack session=0x%016llx peer=%.*s",
                   static_cast<unsigned long long>(g_session.session_nonce), len_of(shown), shown.data());
    } else {
        netsim_log("start_session waiting for remote start");
    }
    // The answerer's wait is bounded too: a caller that vanishes before its call is connected
    // must not leave this machine on "WAITING FOR PEER" for ever.
    uint32 limit = initiated_locally ? CALLER_START_WAIT_MS : netsim_backstop_ms();
    uint64 until = netsim_now_ms() + limit;
    while (g_session.state != NETSIM_SESSION_ERROR && g_session.state != NETSIM_SESSION_PEER_EXITED) {
        if (g_session.state == NETSIM_SESSION_READY_TO_ACK && !g_start_ack_queued) {
            put_out(NETSIM_OUT_START_ACK, 0, 0, g_session.session_nonce);
            g_start_ack_queued = true;
            netsim_log("start_session ack queued session=0x%016llx local_player=%d",
                       static_cast<unsigned long long>(g_session.session_nonce), g_session.local_player);
        }
        if (g_session.state == NETSIM_SESSION_START_ACKED) {
            g_session.state = NETSIM_SESSION_STARTED;
            if (initiated_locally && !peer.empty())
                set_peer_user(peer);
            if (!initiated_locally)
                netsim_settings_adopt();
            netsim_log("session started local_player=%d session=0x%016llx", g_session.local_player + 1,
                       static_cast<unsigned long long>(g_session.session_nonce));
            return true;
        }
        uint64 now = netsim_now_ms();
        netsim_in_ev ev;
        wait_result w = now >= until ? WAIT_TIMEOUT : wait_report(&ev, static_cast<uint32>(until - now), nullptr);
        if (w == WAIT_QUIT) {
            netsim_log("start_session given up: quit requested");
            return start_failed();
        }
        if (w == WAIT_TIMEOUT) {
            if (initiated_locally)
                netsim_log("start_session timed out waiting for start ack session=0x%016llx",
                           static_cast<unsigned long long>(g_session.session_nonce));
            else
                netsim_log("start_session timed out after %u ms waiting for the caller", limit);
            return start_failed();
        }
        handle_prestart_event(ev, nullptr);
    }
    return start_failed();
}

bool netsim_sync_frame(uint32 frame, uint8 local_bits, bool local_freeze, uint8* remote_bits, bool* remote_freeze,
                       int* remote_lead_ms, bool (*quit_requested_fn)())
{
    if (!g_session.running || g_session.state != NETSIM_SESSION_STARTED)
        return false;
    uint8 bits = static_cast<uint8>(local_bits | (local_freeze ? 0x80u : 0u));
    netsim_log("submit local frame frame=%u bits=0x%02x", frame, bits);
    put_out(NETSIM_OUT_FRAME, frame, bits, g_session.session_nonce);
    netsim_log("submitted local frame frame=%u", frame);
    // Before the first frame the peer may still be starting: the player may give up waiting.
    // Afterwards the protocol thread's sync time-out ends a silent link; the back-stop only
    // guards against a thread that no longer reports at all.
    bool first = !g_session.frame_synced;
    uint32 limit = netsim_backstop_ms();
    uint64 until = netsim_now_ms() + limit;
    for (;;) {
        uint64 now = netsim_now_ms();
        netsim_in_ev ev;
        wait_result w = now >= until ? WAIT_TIMEOUT
                                     : wait_report(&ev, static_cast<uint32>(until - now),
                                                   first ? quit_requested_fn : nullptr, first);
        if (w == WAIT_QUIT) {
            netsim_log("sync frame=%u aborted: quit waiting for the peer", frame);
            put_out(NETSIM_OUT_ABORT);
            g_session.state = NETSIM_SESSION_ERROR;
            return false;
        }
        if (w == WAIT_TIMEOUT) {
            netsim_err("sync frame=%u aborted: no report from the NetSim thread in %u ms", frame, limit);
            put_out(NETSIM_OUT_ABORT);
            g_session.state = NETSIM_SESSION_ERROR;
            return false;
        }
        if (ev.type == NETSIM_IN_FRAME && ev.frame == frame) {
            if (!g_session.frame_synced && !g_session.peer_user.empty()) {
                netsim_friend_touch(g_session.peer_user);
                netsim_log("a game played with %.*s", len_of(g_session.peer_user), g_session.peer_user.data());
            }
            g_session.frame_synced = true;
            *remote_bits = static_cast<uint8>(ev.bits & 0x7Fu);
            *remote_freeze = (ev.bits & 0x80u) != 0;
            *remote_lead_ms = ev.remote_lead_ms;
            return true;
        }
        if (ev.type == NETSIM_IN_EXIT) {
            netsim_log("sync frame=%u aborted: peer exit", frame);
            g_session.state = NETSIM_SESSION_PEER_EXITED;
            return false;
        }
        if (ev.type == NETSIM_IN_ERROR) {
            netsim_log("sync frame=%u aborted: %s", frame, ev.why[0] != '\0' ? ev.why : "internal error");
            g_session.state = NETSIM_SESSION_ERROR;
            return false;
        }
        if (ev.type == NETSIM_IN_FRIEND_REGISTERED)
            netsim_friend_registered(ev.peer_user);
    }
}

void netsim_stop_session()
{
    if (!g_session.running || g_session.state != NETSIM_SESSION_STARTED)
        return;
    netsim_log("stop_session");
    put_out(NETSIM_OUT_STOP);
    queue_in_clear_session(&g_session.inq);
    reset_session_record();
    netsim_log("session stop queued");
}

bool netsim_await_peer_hangup()
{
    if (!g_session.running || g_session.state != NETSIM_SESSION_STARTED)
        return g_session.state == NETSIM_SESSION_PEER_EXITED;
    if (direct_mode()) {
        netsim_log("no call to hang up in a test session");
        return false;
    }
    netsim_log("waiting for the peer to hang up");
    uint64 until = netsim_now_ms() + HANGUP_WAIT_MS;
    for (;;) {
        uint64 now = netsim_now_ms();
        if (now >= until)
            break;
        netsim_in_ev ev;
        wait_result w = wait_report(&ev, static_cast<uint32>(until - now), nullptr);
        if (w != WAIT_REPORT)
            break;
        if (ev.type == NETSIM_IN_EXIT) {
            netsim_log("the peer hung up");
            g_session.state = NETSIM_SESSION_PEER_EXITED;
            return true;
        }
        if (ev.type == NETSIM_IN_ERROR) {
            netsim_log("session error waiting for the peer to hang up: %s",
                       ev.why[0] != '\0' ? ev.why : "internal error");
            g_session.state = NETSIM_SESSION_ERROR;
            return false;
        }
    }
    netsim_log("the peer didn't hang up in %d ms", static_cast<int>(HANGUP_WAIT_MS));
    return false;
}

// ---- getters ----

bool netsim_session_active()
{
    return g_session.state == NETSIM_SESSION_STARTED;
}
bool netsim_peer_exited()
{
    return g_session.state == NETSIM_SESSION_PEER_EXITED;
}
int netsim_local_player()
{
    return g_session.local_player;
}
uint64 netsim_session_nonce()
{
    return g_session.session_nonce;
}
bool netsim_no_ack_seen()
{
    return g_no_ack_seen || netsim_sip_no_ack_seen();
}
void netsim_note_no_ack()
{
    g_no_ack_seen = true;
}
int netsim_session_state_get()
{
    return g_session.state;
}
bool netsim_is_started()
{
    return g_session.state == NETSIM_SESSION_STARTED;
}
bool netsim_is_error()
{
    return g_session.state == NETSIM_SESSION_ERROR;
}
bool netsim_is_peer_exited()
{
    return g_session.state == NETSIM_SESSION_PEER_EXITED;
}
bool netsim_is_ready_to_ack()
{
    return g_session.state == NETSIM_SESSION_READY_TO_ACK;
}
bool netsim_has_start_ack()
{
    return g_session.state == NETSIM_SESSION_START_ACKED;
}
