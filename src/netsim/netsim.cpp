// NetSim as the game sees it, on the main thread, for one instance: the /N configuration,
// starting and stopping the protocol loop (on its threads, or stepped by a test), the title
// screen's view of it, starting a session as caller or answerer, and the per-frame exchange.
// Every wait here is cut into slices so that a closed window or a stop signal is seen, and each
// is bounded: a protocol loop that never answers cannot hang the game.
#include "netsim/netsim_instance.h"

#include "netsim/netsim.h"
#include "netsim/netsim_config.h"
#include "netsim/netsim_debug.h"
#include "netsim/netsim_friends.h"
#include "netsim/netsim_packet.h"
#include "netsim/netsim_platform.h"
#include "netsim/netsim_queue.h"
#include "netsim/netsim_sip.h"
#include "netsim/netsim_thread.h"
#include "platform/controls.h"
#include "platform/numbers.h"
#include "platform/sapper_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

// The game's side of a session.
struct netsim_session_record {
    bool running = false;              // the protocol loop is up
    bool remote_start_pending = false; // the peer called and the title screen has not yet taken note
    bool frame_synced = false;         // the first frame of the session has been exchanged
    netsim_session_state state = netsim_session_state::idle;
    int local_player = 0;
    uint64 session_nonce = 0;
    char peer_user[NETSIM_USER_LEN] = "";
    bool start_ack_queued = false; // this session's start-ack has gone to the loop
};

struct netsim_instance {
    netsim_instance_params params;
    bool keeps_friends = false; // the program's instance: the friends list is its
    netsim_config cfg{};
    netsim_session_record session;
    netsim_out_queue outq{};
    netsim_in_queue inq{};
    // The protocol loop's context and state, made at start-up.
    thread_ctx* ctx = nullptr;
    netsim_thread_state* ts = nullptr;
    netsim_thread_arg targ{};
    netsim_thread_t thr{};
    uint64 begin_wait_retry_at_ms = 0; // after a failed start-up, no new attempt before this
    // A protocol thread that did not end within the back-stop is left running: its queues and
    // context must stay, and this instance does not start again.
    bool abandoned = false;
    netsim_direct_session direct{}; // the test-only session without SIP
    bool direct_used = false;       // the loop's direct session has been played: restart first
    unsigned direct_games = 0;      // games begun so far; each has a nonce of its own
    std::atomic<int> title_status{NETSIM_TITLE_OFF};
    std::atomic<int> title_reason{NETSIM_REASON_NONE};
    netsim_outcome startup_problem = netsim_outcome::none; // the last start-up's failure
    char startup_detail[80] = "";                          // the address it concerned
    netsim_link_gauge gauge;
    netsim_offer_store offers;
    bool retry_busy = false; // calls answered busy are placed again
    // The call the title screen waits for.
    struct {
        bool active = false;
        bool locally = false; // we call; else we answer
        char peer[NETSIM_USER_LEN] = "";
        uint64 began_ms = 0;
        uint64 until_ms = 0;
    } call;
    // What the player is to be told next.
    netsim_outcome outcome = netsim_outcome::none;
    char outcome_peer[NETSIM_USER_LEN] = "";
};

namespace {

constexpr uint32 SLICE_MS = 100;
constexpr uint32 CALLER_START_WAIT_MS = 5000;
constexpr uint32 HANGUP_WAIT_MS = 2000;
constexpr uint32 STARTUP_HOLDOFF_MS = 10000;
// The longest the title screen waits for a call of its own (the SIP INVITE gives up after 5 s;
// in registrar mode a call waits for the peer's REGISTER).
constexpr uint32 TITLE_CALL_WAIT_MS = 15000;
// A silent link shows the player its count after this long; a quit asked for meanwhile waits
// this long for the quit to go across before the game is left anyway.
constexpr uint32 HICCUP_SHOW_MS = 500;
constexpr uint32 HICCUP_QUIT_MS = 1000;

int len_of(std::string_view v)
{
    return static_cast<int>(v.size());
}

bool registrar_mode(const netsim_instance* ns)
{
    return ns->cfg.sip.server_host().empty();
}

// "host:port" of the server, or "<peer>" in registrar mode, as three printf pieces.
struct server_shown {
    std::string_view a, b, c;
};
server_shown show_server(const netsim_instance* ns)
{
    if (registrar_mode(ns))
        return {"<peer>", "", ""};
    return {ns->cfg.sip.server_host(), ":", ns->cfg.sip.server_port()};
}

std::string_view shown_peer(std::string_view peer)
{
    return peer.empty() ? std::string_view("<any>") : peer;
}

void reset_session_record(netsim_instance* ns)
{
    bool running = ns->session.running;
    ns->session = netsim_session_record{};
    ns->session.running = running;
}

void set_peer_user(netsim_instance* ns, std::string_view name)
{
    if (name.size() >= sizeof ns->session.peer_user)
        name = {};
    std::snprintf(ns->session.peer_user, sizeof ns->session.peer_user, "%.*s", len_of(name), name.data());
}

std::string_view peer_user(const netsim_instance* ns)
{
    return ns->session.peer_user;
}

void put_out(netsim_instance* ns, int type, uint32 frame = 0, uint8 bits = 0, uint64 nonce = 0)
{
    netsim_out_ev ev{};
    ev.type = type;
    ev.frame = frame;
    ev.bits = bits;
    ev.nonce = nonce;
    queue_out_put(&ns->outq, &ev);
}

const netsim_game_view* view()
{
    return netsim_get_game_view();
}

// Whether the program is to end, as the game's view says.
bool quit_seen()
{
    const netsim_game_view* v = view();
    return v != nullptr && v->quit_requested != nullptr && v->quit_requested();
}

// The game's settings for the next call, for call control to offer and check offers against.
void publish_settings(netsim_instance* ns)
{
    const netsim_game_view* v = view();
    if (v == nullptr || v->settings == nullptr)
        return;
    netsim_game_settings s{};
    v->settings(&s);
    netsim_offer_publish(&ns->offers, s);
}

// A report belongs to the current session unless it names another one. The start report
// brings the nonce of a new session; friend registrations belong to none.
bool report_is_current(const netsim_instance* ns, const netsim_in_ev& ev)
{
    if (ev.type == NETSIM_IN_START || ev.type == NETSIM_IN_REMOTE_START || ev.type == NETSIM_IN_FRIEND_REGISTERED)
        return true;
    uint64 cur = ns->session.session_nonce;
    if (ev.nonce == 0 || cur == 0 || ev.nonce == cur)
        return true;
    netsim_log("drop report %d of session=0x%016llx during session=0x%016llx", ev.type,
               static_cast<unsigned long long>(ev.nonce), static_cast<unsigned long long>(cur));
    return false;
}

enum class wait_result { report, timeout, quit };

// Waits for the next report of this session for at most limit_ms, in slices. A quit request
// (quit, or the window closed, or a stop signal) ends the wait at once when quit_ends is set;
// otherwise (a game under way, whose next frame carries the quit to the peer) it only cuts the
// wait to two sync time-outs.
wait_result wait_report(netsim_instance* ns, netsim_in_ev* ev, uint32 limit_ms, bool (*quit)(),
                        bool quit_ends = true, bool look_for_quit = true)
{
    uint64 until = netsim_now_ms() + limit_ms;
    bool cut = false;
    for (;;) {
        uint64 now = netsim_now_ms();
        if (now >= until)
            return cut ? wait_result::quit : wait_result::timeout;
        uint64 left = until - now;
        uint32 slice = left < SLICE_MS ? static_cast<uint32>(left) : SLICE_MS;
        if (queue_in_timedget(&ns->inq, ev, slice)) {
            if (report_is_current(ns, *ev))
                return wait_result::report;
            continue;
        }
        if (!look_for_quit || cut || !(quit_seen() || (quit != nullptr && quit())))
            continue;
        if (quit_ends)
            return wait_result::quit;
        cut = true;
        uint64 soon = netsim_now_ms() + 2 * (netsim_sync_timeout_ns() / 1000000u);
        if (soon < until)
            until = soon;
    }
}

// The peer's name as the player knows it: the session's, else the one being called, else the
// configured one.
std::string_view known_peer(const netsim_instance* ns)
{
    if (ns->session.peer_user[0] != '\0')
        return ns->session.peer_user;
    if (ns->call.peer[0] != '\0')
        return ns->call.peer;
    return ns->cfg.sip.peer_user();
}

void note_outcome(netsim_instance* ns, int outcome, std::string_view peer)
{
    if (outcome <= 0)
        return;
    ns->outcome = static_cast<netsim_outcome>(outcome);
    if (peer.size() >= sizeof ns->outcome_peer)
        peer = {};
    std::snprintf(ns->outcome_peer, sizeof ns->outcome_peer, "%.*s", len_of(peer), peer.data());
}

void handle_prestart_event(netsim_instance* ns, const netsim_in_ev& ev, bool* redraw)
{
    netsim_session_record& s = ns->session;
    using st = netsim_session_state;
    switch (ev.type) {
    case NETSIM_IN_START:
        // A new session: its start is still to be acknowledged and its first frame still to
        // come (the last one may have ended by the peer's hang-up, which leaves the session
        // record as it was).
        if (ev.nonce != s.session_nonce) {
            s.start_ack_queued = false;
            s.frame_synced = false;
        }
        s.local_player = ev.player;
        s.session_nonce = ev.nonce;
        set_peer_user(ns, ev.peer_user());
        if (s.state == st::remote_start_seen)
            s.state = st::ready_to_ack;
        else if (s.state != st::start_acked && s.state != st::started)
            s.state = st::start_seen;
        break;
    case NETSIM_IN_REMOTE_START:
        s.remote_start_pending = true;
        if (s.state == st::start_seen)
            s.state = st::ready_to_ack;
        else if (s.state != st::start_acked && s.state != st::started)
            s.state = st::remote_start_seen;
        break;
    case NETSIM_IN_START_ACK:
        s.state = st::start_acked;
        break;
    case NETSIM_IN_EXIT:
        // A caller that gives up while its call is offered withdraws the remote start.
        if (s.state != st::started)
            s.remote_start_pending = false;
        note_outcome(ns, ev.outcome, known_peer(ns));
        s.state = st::peer_exited;
        break;
    case NETSIM_IN_ERROR:
        if (ev.why[0] != '\0')
            netsim_log("session error: %s", ev.why);
        note_outcome(ns, ev.outcome, known_peer(ns));
        s.state = st::error;
        break;
    case NETSIM_IN_NOTICE:
        note_outcome(ns, ev.outcome, ev.peer_user());
        break;
    case NETSIM_IN_CROSSED:
        // Both called at once and the peer's offer won (or came first): ours is gone, the
        // peer's is answered.
        if (ns->call.active && ns->call.locally) {
            netsim_log("crossing calls: answering the peer's call instead");
            ns->call.locally = false;
            s.state = st::idle;
            s.session_nonce = 0;
            s.start_ack_queued = false;
        }
        break;
    case NETSIM_IN_FRIEND_REGISTERED:
        if (ns->keeps_friends)
            netsim_friend_registered(ev.peer_user());
        if (redraw != nullptr)
            *redraw = true;
        break;
    default: // frames before the game
        break;
    }
}

bool drain_prestart(netsim_instance* ns, bool* redraw)
{
    netsim_in_ev ev;
    bool any = false;
    while (queue_in_tryget(&ns->inq, &ev)) {
        if (report_is_current(ns, ev))
            handle_prestart_event(ns, ev, redraw);
        any = true;
    }
    return any;
}

// Both sides derive both stream identifiers of a direct session from the nonce and the player.
void direct_ssrcs(netsim_direct_session* d)
{
    d->local_ssrc = make_ssrc(d->nonce ^ (0x1000u + static_cast<uint64>(d->local_player)));
    d->peer_ssrc = make_ssrc(d->nonce ^ (0x1000u + static_cast<uint64>(1 - d->local_player)));
}

// The known session of a game: the nonce moves on with every game, so that datagrams of the
// last game still on their way belong to no session of this one.
netsim_direct_session direct_for_game(const netsim_instance* ns, unsigned game)
{
    netsim_direct_session d = ns->direct;
    d.nonce = ns->direct.nonce + game;
    if (d.nonce == 0)
        d.nonce = 1;
    direct_ssrcs(&d);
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

void free_loop(netsim_instance* ns)
{
    thread_ctx_free(ns->ctx);
    delete ns->ts;
    ns->ctx = nullptr;
    ns->ts = nullptr;
}

// Runs the loop of a stepped instance until it has nothing to do now, or stops.
thread_step_result run_stepped(netsim_instance* ns, netsim_deadline_t* wakep)
{
    *wakep = NETSIM_DEADLINE_NEVER;
    // A loop that never settles is a fault of the loop, not a wait: bounded all the same.
    for (int guard = 0; guard < 100000; ++guard) {
        netsim_deadline_t wake = NETSIM_DEADLINE_NOW;
        thread_step_result r = thread_iterate(ns->ts, ns->ctx, &wake);
        if (r == THREAD_STEP_STOP)
            return r;
        if (r == THREAD_STEP_NONE && queue_out_len(&ns->outq) == 0) {
            *wakep = wake;
            return r;
        }
    }
    netsim_err("the stepped protocol loop never settled");
    return THREAD_STEP_NONE;
}

} // namespace

// ---- the object ----

netsim_instance* netsim_instance_create(const netsim_instance_params& params)
{
    auto* ns = new netsim_instance;
    ns->params = params;
    return ns;
}

void netsim_instance_destroy(netsim_instance* ns)
{
    if (ns == nullptr)
        return;
    netsim_shutdown(ns);
    if (ns->abandoned)
        return; // its thread may still touch it
    netsim_config_clear(&ns->cfg);
    delete ns;
}

netsim_instance* netsim_program()
{
    static netsim_instance* const program = [] {
        netsim_instance* ns = netsim_instance_create(netsim_instance_params{});
        ns->keeps_friends = true;
        return ns;
    }();
    return program;
}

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
    uint64 n = 0;
    auto [p, ec] = std::from_chars(nonce.data(), nonce.data() + nonce.size(), n, 16);
    if (nonce.empty() || ec != std::errc{} || p != nonce.data() + nonce.size() || n == 0) {
        std::snprintf(why, why_len, "the nonce is a non-zero hexadecimal number");
        return false;
    }
    number_result<uint16> pn = parse_decimal<uint16>(port, 1, 65535);
    if (!ipv4_literal(host) || !pn.ok()) {
        std::snprintf(why, why_len, "the peer is a dotted IPv4 address and a port");
        return false;
    }
    in_addr a{};
    inet_pton(AF_INET, host.c_str(), &a);
    netsim_sockaddr_ipv4(&dp->media_target, ntohl(a.s_addr), pn.value);
    dp->nonce = n;
    dp->local_player = player == "0" ? 0 : 1;
    direct_ssrcs(dp);
    dp->valid = true;
    return true;
}

void netsim_set_direct_session(netsim_instance* ns, const netsim_direct_session& d)
{
    ns->direct = d;
    ns->direct_used = false;
    ns->direct_games = 0;
}

// ---- configuration ----

namespace {

const char* g_config_fault = "argument";

} // namespace

const char* netsim_configure_fault()
{
    return g_config_fault;
}

bool netsim_configure(netsim_instance* ns, const char* arg)
{
    netsim_config c{};
    netsim_config_clear(&ns->cfg);
    if (ns->keeps_friends)
        netsim_friends_reset();
    ns->begin_wait_retry_at_ms = 0;
    netsim_config_part fault = netsim_config_part::none;
    if (!netsim_parse_config(arg, &c, &fault)) {
        netsim_config_clear(&c);
        g_config_fault = netsim_config_part_name(fault);
        return false;
    }
    ns->cfg = c;
    netsim_config_clear(&c);
    ns->cfg.configured = true;
    const netsim_sip_config& sip = ns->cfg.sip;
    if (ns->keeps_friends)
        netsim_friends_configure(sip.peer_user());
    server_shown sv = show_server(ns);
    netsim_log("configured sip_user=%.*s server=%.*s%.*s%.*s peer=%.*s", len_of(sip.username()),
               sip.username().data(), len_of(sv.a), sv.a.data(), len_of(sv.b), sv.b.data(), len_of(sv.c),
               sv.c.data(), len_of(shown_peer(sip.peer_user())), shown_peer(sip.peer_user()).data());
    ns->direct = netsim_direct_session{};
    if (const char* d = std::getenv("SAPPER_NETSIM_TEST_SESSION")) {
        char why[128];
        if (!netsim_direct_parse(d, &ns->direct, why, sizeof why)) {
            netsim_err("SAPPER_NETSIM_TEST_SESSION ignored: %s", why);
            ns->direct = netsim_direct_session{};
        } else {
            netsim_err("test session without SIP: player %d, peer %s", ns->direct.local_player + 1,
                       std::strrchr(d, ',') + 1);
        }
    }
    return true;
}

bool netsim_configured(const netsim_instance* ns)
{
    return ns->cfg.configured;
}

uint32 netsim_backstop_ms()
{
    uint64 sync_ms = netsim_sync_timeout_ns() / 1000000u;
    uint64 v = 3 * sync_ms + netsim_sip_timer_l_ms();
    return static_cast<uint32>(v > 600000 ? 600000 : v);
}

// ---- start-up and shut-down ----

bool netsim_startup(netsim_instance* ns)
{
    if (!ns->cfg.configured || ns->session.running || ns->abandoned)
        return ns->session.running;
    if (ns->begin_wait_retry_at_ms != 0 && netsim_now_ms() < ns->begin_wait_retry_at_ms)
        return false;
    ns->title_status.store(NETSIM_TITLE_STARTING);
    ns->title_reason.store(NETSIM_REASON_NONE);
    if (!netsim_platform_init())
        return false;
    const netsim_sip_config& sip = ns->cfg.sip;
    server_shown sv = show_server(ns);
    netsim_log("startup requested sip_user=%.*s server=%.*s%.*s%.*s peer=%.*s", len_of(sip.username()),
               sip.username().data(), len_of(sv.a), sv.a.data(), len_of(sv.b), sv.b.data(), len_of(sv.c),
               sv.c.data(), len_of(shown_peer(sip.peer_user())), shown_peer(sip.peer_user()).data());
    queue_out_init(&ns->outq);
    queue_in_init(&ns->inq);
    ns->session.running = true;
    reset_session_record(ns);

    ns->ctx = thread_ctx_alloc();
    ns->ts = new (std::nothrow) netsim_thread_state;
    char err[256] = "";
    bool ok = ns->ctx != nullptr && ns->ts != nullptr;
    if (!ok)
        std::snprintf(err, sizeof err, "out of memory");
    thread_ctx* ctx = ns->ctx;
    bool link_open = false;
    if (ok) {
        netsim_link_request req{ns->cfg.listen_host_buf, ns->cfg.listen_port_buf, sip.server_host_buf,
                                sip.server_port_buf};
        netsim_link_open_fn open = ns->params.open_link != nullptr ? ns->params.open_link : netsim_link_open_udp;
        ok = link_open = open(ns->params.link_arg, &req, &ctx->link, err, sizeof err);
    }
    if (ok) {
        char addr[64];
        format_sockaddr(&ctx->link.local, addr, sizeof addr);
        const char* colon = std::strrchr(addr, ':');
        std::size_t hl = colon != nullptr ? static_cast<std::size_t>(colon - addr) : std::strlen(addr);
        std::snprintf(ctx->local_host, sizeof ctx->local_host, "%.*s", static_cast<int>(hl), addr);
        std::snprintf(ctx->local_port, sizeof ctx->local_port, "%s", colon != nullptr ? colon + 1 : "");
        netsim_log("socket ready local=%s server=%.*s%.*s%.*s", addr, len_of(sv.a), sv.a.data(), len_of(sv.b),
                   sv.b.data(), len_of(sv.c), sv.c.data());
        std::snprintf(ctx->sip_host, sizeof ctx->sip_host, "%s", sip.server_host_buf);
        std::snprintf(ctx->sip_port, sizeof ctx->sip_port, "%s", sip.server_port_buf);
        ctx->outq = &ns->outq;
        ctx->inq = &ns->inq;
        ctx->title_status = &ns->title_status;
        ctx->title_reason = &ns->title_reason;
        ctx->gauge = &ns->gauge;
        ctx->direct = ns->direct.valid ? direct_for_game(ns, ns->direct_games) : ns->direct;
        ns->direct_used = false;
        // SIP call control; the test-only session without SIP runs without it.
        if (!ns->direct.valid) {
            ctx->sip = netsim_sip_create(&sip, &ctx->link, ctx->local_host, ctx->local_port, &ns->offers, err,
                                         sizeof err);
            ok = ctx->sip != nullptr;
            if (ok)
                netsim_sip_set_busy_retry(ctx->sip, ns->retry_busy);
        }
    }
    if (ok && ns->params.stepped) {
        netsim_proto_begin(ns->ts, ctx);
    } else if (ok) {
        ns->targ = netsim_thread_arg{ctx, ns->ts};
        ok = netsim_threads_start(&ns->targ, &ns->thr);
        if (!ok)
            std::snprintf(err, sizeof err, "can't start the NetSim threads");
    }
    if (ok) {
        publish_settings(ns);
        ns->startup_problem = netsim_outcome::none;
        ns->startup_detail[0] = '\0';
        ns->begin_wait_retry_at_ms = 0;
        ns->title_status.store(NETSIM_TITLE_RUNNING);
        return true;
    }
    // The player is told which address could not be had: the listen address in registrar mode,
    // the server's name otherwise.
    if (!link_open && ctx != nullptr) {
        bool resolve = std::strncmp(err, "cannot resolve", 14) == 0 || !registrar_mode(ns);
        if (resolve)
            std::snprintf(ns->startup_detail, sizeof ns->startup_detail, "%s:%s", sip.server_host_buf,
                          sip.server_port_buf);
        else
            std::snprintf(ns->startup_detail, sizeof ns->startup_detail, "%s:%s",
                          ns->cfg.listen_host_buf[0] != '\0' ? ns->cfg.listen_host_buf : "0.0.0.0",
                          ns->cfg.listen_port_buf);
        ns->startup_problem = resolve ? netsim_outcome::cannot_resolve : netsim_outcome::cannot_bind;
        netsim_err("%s %s: %s", resolve ? "cannot reach the server" : "cannot bind", ns->startup_detail, err);
    } else if (!link_open && err[0] != '\0') {
        netsim_err("%s", err);
    } else if (err[0] != '\0') {
        netsim_err("%s", err);
        if (!ns->direct.valid && !registrar_mode(ns) && std::strncmp(err, "cannot resolve", 14) == 0) {
            std::snprintf(ns->startup_detail, sizeof ns->startup_detail, "%s", sip.server_host_buf);
            ns->startup_problem = netsim_outcome::cannot_resolve;
        }
    }
    if (ctx != nullptr) {
        netsim_sip_destroy(ctx->sip);
        ctx->sip = nullptr;
        if (link_open)
            netsim_link_close(&ctx->link);
    }
    free_loop(ns);
    netsim_log("startup failed");
    ns->begin_wait_retry_at_ms = netsim_now_ms() + STARTUP_HOLDOFF_MS;
    ns->session.running = false;
    ns->session.state = netsim_session_state::idle;
    queue_out_destroy(&ns->outq);
    queue_in_destroy(&ns->inq);
    netsim_platform_cleanup();
    ns->title_status.store(NETSIM_TITLE_OFF);
    return false;
}

void netsim_shutdown(netsim_instance* ns)
{
    if (!ns->session.running)
        return;
    netsim_log("shutdown requested");
    queue_in_close(&ns->inq);
    put_out(ns, NETSIM_OUT_SHUTDOWN);
    bool joined = true;
    if (ns->params.stepped) {
        netsim_deadline_t wake;
        while (run_stepped(ns, &wake) != THREAD_STEP_STOP && queue_out_len(&ns->outq) > 0) {
        }
        netsim_proto_end(ns->ts, ns->ctx);
    } else {
        joined = join_bounded(ns->thr);
    }
    ns->session.running = false;
    reset_session_record(ns);
    ns->title_status.store(NETSIM_TITLE_OFF);
    if (!joined) {
        // The thread may still touch the queues and its context: they stay, and this instance
        // stays off.
        netsim_err("the NetSim thread did not stop within %u ms: left behind", netsim_backstop_ms());
        ns->abandoned = true;
        return;
    }
    free_loop(ns);
    queue_in_clear_session(&ns->inq);
    queue_out_destroy(&ns->outq);
    queue_in_destroy(&ns->inq);
    netsim_platform_cleanup();
    netsim_log("shutdown complete");
}

bool netsim_running(const netsim_instance* ns)
{
    return ns->session.running;
}

void netsim_sync_enabled(netsim_instance* ns, bool enabled)
{
    ns->offers.accepting.store(enabled);
    if (enabled && ns->cfg.configured && !ns->session.running)
        netsim_startup(ns);
    else if (!enabled && ns->session.running && !ns->call.active &&
             ns->session.state != netsim_session_state::started) {
        // Reports while another mode is shown must not pile up, and a call that came in just
        // before the mode was left is not answered when it is selected again.
        drain_prestart(ns, nullptr);
        ns->session.remote_start_pending = false;
    }
    else if (!enabled && !ns->session.running)
        ns->title_status.store(NETSIM_TITLE_OFF);
}

netsim_outcome netsim_title_problem(const netsim_instance* ns, char* detail, std::size_t detail_len)
{
    if (detail != nullptr && detail_len > 0)
        detail[0] = '\0';
    if (!ns->session.running) {
        if (detail != nullptr && detail_len > 0)
            std::snprintf(detail, detail_len, "%s", ns->startup_detail);
        return ns->startup_problem;
    }
    if (ns->title_status.load() == NETSIM_TITLE_REGISTERED)
        return netsim_outcome::none;
    switch (netsim_title_reason_get(ns)) {
    case NETSIM_REASON_NO_ANSWER:
        return netsim_outcome::server_no_answer;
    case NETSIM_REASON_WRONG_PASSWORD:
        return netsim_outcome::wrong_password;
    case NETSIM_REASON_REFUSED:
        return netsim_outcome::registration_refused;
    default:
        return netsim_outcome::none;
    }
}

netsim_link_figures netsim_link_figures_get(netsim_instance* ns)
{
    netsim_link_figures f{};
    int32 rtt = ns->gauge.rtt_us.load();
    f.rtt_ms = rtt < 0 ? -1 : (rtt + 500) / 1000;
    return f;
}

int netsim_title_status_get(const netsim_instance* ns)
{
    return ns->title_status.load();
}

int netsim_title_reason_get(const netsim_instance* ns)
{
    return ns->title_status.load() == NETSIM_TITLE_RUNNING ? ns->title_reason.load() : NETSIM_REASON_NONE;
}

const char* netsim_title_reason_text(int reason)
{
    switch (reason) {
    case NETSIM_REASON_NO_ANSWER:
        return "no answer from the server";
    case NETSIM_REASON_WRONG_PASSWORD:
        return "wrong password";
    case NETSIM_REASON_REFUSED:
        return "registration refused";
    default:
        return "";
    }
}

// ---- stepping ----

netsim_deadline_t netsim_instance_step(netsim_instance* ns)
{
    if (!ns->session.running || !ns->params.stepped)
        return NETSIM_DEADLINE_NEVER;
    netsim_deadline_t wake;
    run_stepped(ns, &wake);
    return wake;
}

void netsim_instance_receive(netsim_instance* ns, const uint8* buf, std::size_t len, const netsim_sockaddr& from,
                             const netsim_sockaddr* to)
{
    if (!ns->session.running || len == 0)
        return;
    netsim_out_ev ev{};
    ev.type = NETSIM_OUT_RECV;
    ev.recv_ns = netsim_monotonic_ns();
    ev.peer_addr = from;
    if (to != nullptr)
        ev.local_addr = *to;
    ev.pkt_len = len;
    ev.pkt_buf = static_cast<uint8*>(std::malloc(len));
    if (ev.pkt_buf == nullptr)
        return;
    std::memcpy(ev.pkt_buf, buf, len);
    // As the receive thread does: a queue too full to leave the game its room drops it.
    if (!queue_out_put_rx(&ns->outq, &ev, nullptr))
        netsim_out_ev_cleanup(&ev);
}

void netsim_instance_put(netsim_instance* ns, const netsim_out_ev& ev)
{
    if (ns->session.running)
        queue_out_put(&ns->outq, &ev);
}

bool netsim_instance_take(netsim_instance* ns, netsim_in_ev* ev)
{
    return ns->session.running && queue_in_tryget(&ns->inq, ev);
}

bool netsim_instance_sip_transactions(const netsim_instance* ns, std::size_t* in_use, std::size_t* peak)
{
    if (!ns->session.running || !ns->params.stepped || ns->ctx == nullptr || ns->ctx->sip == nullptr)
        return false;
    netsim_sip_transactions(ns->ctx->sip, in_use, peak);
    return true;
}

netsim_in_queue* netsim_instance_inq(netsim_instance* ns)
{
    return ns->session.running ? &ns->inq : nullptr;
}

// ---- the title screen ----

bool netsim_pump_title_events(netsim_instance* ns)
{
    if (!ns->session.running || ns->session.state == netsim_session_state::started)
        return false;
    bool redraw = false;
    drain_prestart(ns, &redraw);
    return redraw;
}

bool netsim_remote_start_requested(netsim_instance* ns)
{
    if (!ns->session.running)
        return false;
    bool r = ns->session.remote_start_pending;
    ns->session.remote_start_pending = false;
    return r;
}

// ---- the session ----

void netsim_retry_busy_calls(netsim_instance* ns, bool on)
{
    ns->retry_busy = on;
}

namespace {

bool start_failed(netsim_instance* ns)
{
    netsim_log("session start failed");
    if (ns->session.running && (ns->session.session_nonce != 0 || ns->session.state != netsim_session_state::idle))
        put_out(ns, NETSIM_OUT_ABORT);
    if (ns->session.running)
        queue_in_clear_session(&ns->inq);
    reset_session_record(ns);
    return false;
}

bool start_direct(netsim_instance* ns)
{
    // The loop plays its known session once: a later game needs it started afresh.
    if (ns->direct_used) {
        ++ns->direct_games;
        netsim_shutdown(ns);
        if (!netsim_startup(ns))
            return false;
    }
    ns->direct_used = true;
    reset_session_record(ns);
    ns->session.local_player = ns->direct.local_player;
    ns->session.session_nonce = direct_for_game(ns, ns->direct_games).nonce;
    set_peer_user(ns, ns->cfg.sip.peer_user());
    ns->session.state = netsim_session_state::started;
    netsim_log("session started local_player=%d session=0x%016llx", ns->session.local_player + 1,
               static_cast<unsigned long long>(ns->session.session_nonce));
    return true;
}

// The answerer plays with the settings the caller's offer carried.
void adopt_offered_settings(netsim_instance* ns)
{
    netsim_offered_settings o{};
    const netsim_game_view* v = view();
    if (netsim_offer_take(&ns->offers, &o) && v != nullptr && v->adopt_settings != nullptr)
        v->adopt_settings(o);
}

} // namespace

namespace {

netsim_call_state call_failed(netsim_instance* ns)
{
    ns->call.active = false;
    start_failed(ns);
    return netsim_call_state::failed;
}

// One look at the call: what the reports handled so far make of it.
netsim_call_state call_step(netsim_instance* ns)
{
    using st = netsim_session_state;
    netsim_session_record& s = ns->session;
    if (!ns->call.active)
        return netsim_call_state::none;
    if (s.state == st::error || s.state == st::peer_exited)
        return call_failed(ns);
    if (s.state == st::ready_to_ack && !s.start_ack_queued) {
        put_out(ns, NETSIM_OUT_START_ACK, 0, 0, s.session_nonce);
        s.start_ack_queued = true;
        netsim_log("start_session ack queued session=0x%016llx local_player=%d",
                   static_cast<unsigned long long>(s.session_nonce), s.local_player);
    }
    if (s.state == st::start_acked) {
        s.state = st::started;
        ns->call.active = false;
        // Whoever meant to call, the session says who answered: the answerer plays with the
        // caller's settings.
        bool answered = s.local_player == 1;
        if (!answered && ns->call.peer[0] != '\0')
            set_peer_user(ns, ns->call.peer);
        if (answered)
            adopt_offered_settings(ns);
        netsim_log("session started local_player=%d session=0x%016llx", s.local_player + 1,
                   static_cast<unsigned long long>(s.session_nonce));
        return netsim_call_state::playing;
    }
    if (netsim_now_ms() >= ns->call.until_ms) {
        uint32 limit = static_cast<uint32>(ns->call.until_ms - ns->call.began_ms);
        if (ns->call.locally) {
            netsim_log("start_session timed out waiting for start ack session=0x%016llx",
                       static_cast<unsigned long long>(s.session_nonce));
            // A registrar that no peer has registered with never placed the call: the peer is
            // not there, rather than silent.
            bool unbound = registrar_mode(ns) && netsim_title_status_get(ns) != NETSIM_TITLE_REGISTERED;
            note_outcome(ns, static_cast<int>(unbound ? netsim_outcome::peer_offline : netsim_outcome::call_not_answered),
                         known_peer(ns));
        } else {
            netsim_log("start_session timed out after %u ms waiting for the caller", limit);
            note_outcome(ns, static_cast<int>(netsim_outcome::connection_lost), known_peer(ns));
        }
        return call_failed(ns);
    }
    return ns->call.locally ? netsim_call_state::calling : netsim_call_state::answering;
}

netsim_call_state call_begin(netsim_instance* ns, bool initiated_locally, uint32 caller_limit_ms)
{
    using st = netsim_session_state;
    netsim_session_record& s = ns->session;
    ns->call.active = false;
    // The waits need the protocol thread: a stepped instance is driven by its test.
    if (!ns->cfg.configured || !s.running || ns->params.stepped)
        return netsim_call_state::failed;
    if (ns->direct.valid)
        return start_direct(ns) ? netsim_call_state::playing : netsim_call_state::failed;
    drain_prestart(ns, nullptr);
    // The peer's call came in just before our start: answer it rather than call across it.
    if (initiated_locally && (s.remote_start_pending || s.state == st::remote_start_seen || s.state == st::ready_to_ack ||
                              (s.state == st::start_seen && s.local_player == 1))) {
        netsim_log("start_session: the peer is calling, answering it");
        initiated_locally = false;
    }
    s.remote_start_pending = false;
    if (initiated_locally) {
        queue_in_clear_session(&ns->inq);
        reset_session_record(ns);
        publish_settings(ns); // what the call offers
    }
    if (s.state == st::error || s.state == st::peer_exited) {
        start_failed(ns);
        return netsim_call_state::failed;
    }
    if (s.state == st::started)
        return netsim_call_state::playing;
    ns->call.locally = initiated_locally;
    ns->call.peer[0] = '\0';
    ns->call.began_ms = netsim_now_ms();
    // The answerer's wait is bounded too: a caller that vanishes before its call is connected
    // must not leave this machine waiting for ever.
    ns->call.until_ms = ns->call.began_ms + (initiated_locally ? caller_limit_ms : netsim_backstop_ms());
    if (initiated_locally) {
        std::string_view selected = ns->keeps_friends ? netsim_friend_selected_name() : std::string_view();
        if (selected.size() >= NETSIM_USER_LEN)
            return netsim_call_state::failed;
        char peer[NETSIM_USER_LEN];
        std::snprintf(peer, sizeof peer, "%.*s", len_of(selected), selected.data());
        s.state = st::idle;
        s.session_nonce = make_nonce();
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_START;
        ev.nonce = s.session_nonce;
        netsim_out_ev_set_peer_user(&ev, peer);
        queue_out_put(&ns->outq, &ev);
        std::string_view shown = peer[0] == '\0' ? ns->cfg.sip.peer_user() : std::string_view(peer);
        std::snprintf(ns->call.peer, sizeof ns->call.peer, "%.*s", len_of(shown), shown.data());
        netsim_log("start_session waiting for start ack session=0x%016llx peer=%.*s",
                   static_cast<unsigned long long>(s.session_nonce), len_of(shown), shown.data());
    } else {
        std::snprintf(ns->call.peer, sizeof ns->call.peer, "%s", s.peer_user);
        netsim_log("start_session waiting for remote start");
    }
    ns->call.active = true;
    return call_step(ns);
}

} // namespace

netsim_call_state netsim_call_begin(netsim_instance* ns, bool initiated_locally)
{
    return call_begin(ns, initiated_locally, TITLE_CALL_WAIT_MS);
}

netsim_call_state netsim_call_poll(netsim_instance* ns)
{
    if (!ns->call.active)
        return netsim_call_state::none;
    if (!ns->session.running) {
        ns->call.active = false;
        return netsim_call_state::failed;
    }
    drain_prestart(ns, nullptr);
    return call_step(ns);
}

void netsim_call_cancel(netsim_instance* ns)
{
    if (!ns->call.active)
        return;
    netsim_log("start_session given up: cancelled by the player");
    note_outcome(ns, static_cast<int>(netsim_outcome::call_cancelled), known_peer(ns));
    call_failed(ns);
}

std::string_view netsim_call_peer(const netsim_instance* ns)
{
    return known_peer(ns);
}

uint32 netsim_call_elapsed_ms(const netsim_instance* ns)
{
    if (!ns->call.active)
        return 0;
    return static_cast<uint32>(netsim_now_ms() - ns->call.began_ms);
}

bool netsim_take_outcome(netsim_instance* ns, netsim_outcome* o, char* peer, std::size_t peer_len)
{
    if (ns->outcome == netsim_outcome::none)
        return false;
    *o = ns->outcome;
    if (peer != nullptr && peer_len > 0)
        std::snprintf(peer, peer_len, "%s", ns->outcome_peer);
    ns->outcome = netsim_outcome::none;
    ns->outcome_peer[0] = '\0';
    return true;
}

void netsim_note_outcome(netsim_instance* ns, netsim_outcome o)
{
    note_outcome(ns, static_cast<int>(o), known_peer(ns));
}

bool netsim_start_session(netsim_instance* ns, bool initiated_locally)
{
    netsim_call_state st = call_begin(ns, initiated_locally, CALLER_START_WAIT_MS);
    while (st == netsim_call_state::calling || st == netsim_call_state::answering) {
        uint64 now = netsim_now_ms();
        uint64 left = ns->call.until_ms > now ? ns->call.until_ms - now : 0;
        netsim_in_ev ev;
        wait_result w = wait_report(ns, &ev, static_cast<uint32>(left < SLICE_MS ? left : SLICE_MS), nullptr);
        if (w == wait_result::quit) {
            netsim_log("start_session given up: quit requested");
            ns->call.active = false;
            return start_failed(ns);
        }
        if (w == wait_result::report)
            handle_prestart_event(ns, ev, nullptr);
        st = call_step(ns);
    }
    return st == netsim_call_state::playing;
}

bool netsim_sync_frame(netsim_instance* ns, uint32 frame, uint8 local_bits, bool local_freeze, uint8* remote_bits,
                       bool* remote_freeze, int* remote_lead_ms, bool (*quit_requested_fn)())
{
    netsim_session_record& s = ns->session;
    if (!s.running || s.state != netsim_session_state::started || ns->params.stepped)
        return false;
    uint8 bits = static_cast<uint8>(local_bits | (local_freeze ? CTRL_FREEZE : 0u));
    netsim_log("submit local frame frame=%u bits=0x%02x", frame, bits);
    put_out(ns, NETSIM_OUT_FRAME, frame, bits, s.session_nonce);
    netsim_log("submitted local frame frame=%u", frame);
    // Before the first frame the peer may still be starting: the player may give up waiting.
    // Afterwards a silent link freezes the game: the player is shown how long, the protocol
    // thread's sync time-out (the link's grace) ends it, and a quit asked for meanwhile ends it
    // once the quit had its chance to go across. The back-stop only guards against a thread
    // that no longer reports at all.
    bool first = !s.frame_synced;
    uint32 limit = netsim_backstop_ms();
    uint64 began = netsim_now_ms();
    uint64 until = began + limit;
    const netsim_game_view* v = view();
    bool shown = false;
    // The count comes after half a second of silence, or sooner under a grace shorter than a
    // second (it must come before the end).
    uint32 grace_ms = static_cast<uint32>(netsim_sync_timeout_ns() / 1000000u);
    uint32 show_ms = grace_ms / 2 < HICCUP_SHOW_MS ? grace_ms / 2 : HICCUP_SHOW_MS;
    for (;;) {
        uint64 now = netsim_now_ms();
        netsim_in_ev ev;
        uint64 left = until > now ? until - now : 0;
        uint32 slice = show_ms < 250 ? (show_ms < 50 ? 50 : show_ms) : 250;
        wait_result w = left == 0 ? wait_result::timeout
                                  : wait_report(ns, &ev, static_cast<uint32>(first || left < slice ? left : slice),
                                                first ? quit_requested_fn : nullptr, first, first);
        if (w == wait_result::quit) {
            netsim_log("sync frame=%u aborted: quit waiting for the peer", frame);
            put_out(ns, NETSIM_OUT_ABORT);
            s.state = netsim_session_state::error;
            return false;
        }
        if (w == wait_result::timeout) {
            uint64 t = netsim_now_ms();
            if (t < until) {
                uint32 waited = static_cast<uint32>(t - began);
                if (waited >= show_ms && !shown) {
                    std::string_view p = known_peer(ns);
                    netsim_err("link silent at frame %u, waiting for %.*s", frame, len_of(p), p.data());
                }
                if (waited >= show_ms) {
                    if (v != nullptr && v->link_waiting != nullptr)
                        v->link_waiting(waited, grace_ms);
                    shown = true;
                }
                if (waited >= HICCUP_QUIT_MS && (quit_seen() || (quit_requested_fn != nullptr && quit_requested_fn()))) {
                    netsim_log("sync frame=%u aborted: quit while the peer is silent", frame);
                    put_out(ns, NETSIM_OUT_ABORT);
                    s.state = netsim_session_state::error;
                    return false;
                }
                continue;
            }
            netsim_err("sync frame=%u aborted: no report from the NetSim thread in %u ms", frame, limit);
            put_out(ns, NETSIM_OUT_ABORT);
            note_outcome(ns, static_cast<int>(netsim_outcome::connection_lost), known_peer(ns));
            s.state = netsim_session_state::error;
            return false;
        }
        if (ev.type == NETSIM_IN_FRAME && ev.frame == frame) {
            if (shown) {
                netsim_err("link back after %u ms", static_cast<uint32>(netsim_now_ms() - began));
                if (v != nullptr && v->link_waiting != nullptr)
                    v->link_waiting(0, 0);
            }
            if (!s.frame_synced && s.peer_user[0] != '\0' && ns->keeps_friends) {
                netsim_friend_touch(peer_user(ns));
                netsim_log("a game played with %s", s.peer_user);
            }
            s.frame_synced = true;
            *remote_bits = static_cast<uint8>(ev.bits & ~CTRL_FREEZE);
            *remote_freeze = (ev.bits & CTRL_FREEZE) != 0;
            *remote_lead_ms = ev.remote_lead_ms;
            return true;
        }
        if (ev.type == NETSIM_IN_EXIT) {
            netsim_log("sync frame=%u aborted: peer exit", frame);
            note_outcome(ns, ev.outcome > 0 ? ev.outcome : static_cast<int>(netsim_outcome::peer_left),
                         known_peer(ns));
            s.state = netsim_session_state::peer_exited;
            return false;
        }
        if (ev.type == NETSIM_IN_ERROR) {
            netsim_log("sync frame=%u aborted: %s", frame, ev.why[0] != '\0' ? ev.why : "internal error");
            note_outcome(ns, ev.outcome > 0 ? ev.outcome : static_cast<int>(netsim_outcome::connection_lost),
                         known_peer(ns));
            s.state = netsim_session_state::error;
            return false;
        }
        if (ev.type == NETSIM_IN_FRIEND_REGISTERED && ns->keeps_friends)
            netsim_friend_registered(ev.peer_user());
        if (ev.type == NETSIM_IN_NOTICE)
            note_outcome(ns, ev.outcome, ev.peer_user());
    }
}

void netsim_stop_session(netsim_instance* ns)
{
    using st = netsim_session_state;
    if (!ns->session.running)
        return;
    // A session the peer or the link already ended needs no stop; its record is done with all
    // the same, so that the next session counts its own first frame.
    if (ns->session.state == st::peer_exited || ns->session.state == st::error) {
        reset_session_record(ns);
        return;
    }
    if (ns->session.state != st::started)
        return;
    netsim_log("stop_session");
    put_out(ns, NETSIM_OUT_STOP);
    queue_in_clear_session(&ns->inq);
    reset_session_record(ns);
    netsim_log("session stop queued");
}

bool netsim_await_peer_hangup(netsim_instance* ns)
{
    using st = netsim_session_state;
    netsim_session_record& s = ns->session;
    if (!s.running || s.state != st::started || ns->params.stepped)
        return s.state == st::peer_exited;
    if (ns->direct.valid) {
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
        wait_result w = wait_report(ns, &ev, static_cast<uint32>(until - now), nullptr);
        if (w != wait_result::report)
            break;
        if (ev.type == NETSIM_IN_EXIT) {
            netsim_log("the peer hung up");
            s.state = st::peer_exited;
            return true;
        }
        if (ev.type == NETSIM_IN_ERROR) {
            netsim_log("session error waiting for the peer to hang up: %s",
                       ev.why[0] != '\0' ? ev.why : "internal error");
            s.state = st::error;
            return false;
        }
    }
    netsim_log("the peer didn't hang up in %d ms", static_cast<int>(HANGUP_WAIT_MS));
    return false;
}

netsim_session_state netsim_session_state_get(const netsim_instance* ns)
{
    return ns->session.state;
}
int netsim_local_player(const netsim_instance* ns)
{
    return ns->session.local_player;
}
uint64 netsim_session_nonce(const netsim_instance* ns)
{
    return ns->session.session_nonce;
}

// ---- the program's instance: the calls of netsim.h ----

bool netsim_configure(const char* arg)
{
    return netsim_configure(netsim_program(), arg);
}
bool netsim_set_password(const char* password)
{
    return password != nullptr && netsim_config_set_password(&netsim_program()->cfg, password);
}

bool netsim_has_password()
{
    return !netsim_program()->cfg.sip.password().empty();
}

bool netsim_configured()
{
    return netsim_configured(netsim_program());
}
bool netsim_running()
{
    return netsim_running(netsim_program());
}
bool netsim_startup()
{
    return netsim_startup(netsim_program());
}
void netsim_shutdown()
{
    netsim_shutdown(netsim_program());
}
void netsim_sync_enabled(bool enabled)
{
    netsim_sync_enabled(netsim_program(), enabled);
}
int netsim_title_reason_get()
{
    return netsim_title_reason_get(netsim_program());
}

int netsim_title_status_get()
{
    return netsim_title_status_get(netsim_program());
}
bool netsim_pump_title_events()
{
    return netsim_pump_title_events(netsim_program());
}
bool netsim_remote_start_requested()
{
    return netsim_remote_start_requested(netsim_program());
}
void netsim_retry_busy_calls(bool on)
{
    netsim_retry_busy_calls(netsim_program(), on);
}
bool netsim_start_session(bool initiated_locally)
{
    return netsim_start_session(netsim_program(), initiated_locally);
}
netsim_call_state netsim_call_begin(bool initiated_locally)
{
    return netsim_call_begin(netsim_program(), initiated_locally);
}
netsim_call_state netsim_call_poll()
{
    return netsim_call_poll(netsim_program());
}
void netsim_call_cancel()
{
    netsim_call_cancel(netsim_program());
}
std::string_view netsim_call_peer()
{
    return netsim_call_peer(netsim_program());
}
uint32 netsim_call_elapsed_ms()
{
    return netsim_call_elapsed_ms(netsim_program());
}
bool netsim_take_outcome(netsim_outcome* o, char* peer, std::size_t peer_len)
{
    return netsim_take_outcome(netsim_program(), o, peer, peer_len);
}
void netsim_note_outcome(netsim_outcome o)
{
    netsim_note_outcome(netsim_program(), o);
}
netsim_outcome netsim_title_problem(char* detail, std::size_t detail_len)
{
    return netsim_title_problem(netsim_program(), detail, detail_len);
}
bool netsim_registrar_mode()
{
    return registrar_mode(netsim_program());
}
netsim_link_figures netsim_link_figures_get()
{
    return netsim_link_figures_get(netsim_program());
}
bool netsim_sync_frame(uint32 frame, uint8 local_bits, bool local_freeze, uint8* remote_bits, bool* remote_freeze,
                       int* remote_lead_ms, bool (*quit_requested)())
{
    return netsim_sync_frame(netsim_program(), frame, local_bits, local_freeze, remote_bits, remote_freeze,
                             remote_lead_ms, quit_requested);
}
void netsim_stop_session()
{
    netsim_stop_session(netsim_program());
}
bool netsim_await_peer_hangup()
{
    return netsim_await_peer_hangup(netsim_program());
}
bool netsim_session_active()
{
    return netsim_session_state_get(netsim_program()) == netsim_session_state::started;
}
bool netsim_peer_exited()
{
    return netsim_session_state_get(netsim_program()) == netsim_session_state::peer_exited;
}
bool netsim_is_error()
{
    return netsim_session_state_get(netsim_program()) == netsim_session_state::error;
}
int netsim_local_player()
{
    return netsim_local_player(netsim_program());
}
uint64 netsim_session_nonce()
{
    return netsim_session_nonce(netsim_program());
}

// ---- the game's view, and the trace ----

namespace {

std::atomic<const netsim_game_view*> g_game_view{nullptr};

} // namespace

void netsim_set_game_view(const netsim_game_view* v)
{
    g_game_view.store(v);
}

const netsim_game_view* netsim_get_game_view()
{
    return g_game_view.load();
}

void netsim_trace_state(const char* phase, bool levdone, bool alldead, int16 penalty)
{
    const netsim_game_view* v = view();
    if (v == nullptr)
        return;
    if (v->clock != nullptr) {
        netsim_game_clock gc{};
        v->clock(&gc);
        netsim_game_clock_publish(gc);
    }
    static const bool trace_on = std::getenv("SAPPER_NETSIM_TRACE") != nullptr;
    netsim_trace_values t{};
    if (!trace_on || v->trace_values == nullptr || !v->trace_values(&t))
        return;
    sapper_log_printf("netsim-trace: lp=%d frame=%u phase=%s rand=%08x field=%08x dig=%08x mon=%08x bag=%08x "
                      "levdone=%d alldead=%d timeout=%d cur=%d penalty=%d\n",
                      netsim_local_player() + 1, t.frame, phase, static_cast<uint32>(t.randv), t.field, t.dig, t.mon,
                      t.bag, levdone ? 1 : 0, alldead ? 1 : 0, t.timeout ? 1 : 0, t.cur, static_cast<int>(penalty));
}
