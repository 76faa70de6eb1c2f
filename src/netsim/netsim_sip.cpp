#include "netsim/netsim_sip.h"

#include "netsim/netsim_debug.h"
#include "netsim/netsim_packet.h"
#include "netsim/netsim_sip_auth.h"
#include "netsim/netsim_sip_sdp.h"
#include "platform/numbers.h"
#include "platform/sapper_log.h"

#include "wren_platform.h"
#include "wren_sip_msg.h"
#include "wren_sip_resp.h"
#include "wren_sip_tm.h"
#include "wren_sip_ua.h"
#include "wren_sip_uri.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint64 RETRY_MS = 5000;
constexpr int EVENT_SLOTS = NETSIM_SIP_EVENTS * 2; // the upper half only for ended and error events
constexpr std::size_t TRANSACTIONS = 32;
// One source address (a host, whatever its port) holds at most a third of the transactions: a
// flood from one address, a stranger's or the peer's own, is confined to its share and leaves
// the others, and our own requests (the hang-up BYE), their room.
constexpr std::size_t SOURCE_SHARE = TRANSACTIONS / 3;
// A request larger than this could never be kept by a transaction (its copy and its answer share
// a slot's 4 KiB): without one it is refused as too large, else as no room for now.
constexpr std::size_t KEEPABLE_REQUEST = 2048;
// While registered with a server: an OPTIONS every 25 s keeps the NAT mapping toward it open
// (routers forget an idle UDP mapping after 30 s or more) and tells whether the server is there.
// One that goes 8 s without an answer is tried again at once; two in a row and the registration
// counts as lost.
constexpr uint64 KEEPALIVE_MS = 25000;
constexpr uint32 KEEPALIVE_GIVE_UP_MS = 8000;
constexpr int KEEPALIVE_MISSES = 2;
// A request toward a peer never heard from (no ACK, no frame: its Contact may name anybody) is
// sent at most three times (0, 0.5 and 1.5 s), not for Timer F's 32 s.
constexpr uint32 UNHEARD_REQUEST_GIVE_UP_MS = 2000;

void sip_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void sip_log(const char* fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    char ts[32];
    sapper_log_printf("[%s] netsim-sip: %s\n", sapper_log_ts(ts, sizeof ts), msg);
}

struct peer_binding {
    bool valid;
    uint64 expires_at_ms;
    char peer_user[64];
    char contact_uri[256];
    netsim_sockaddr source; // the REGISTER's source: where calls and their retransmissions go
};

struct call_req {
    bool valid;
    uint64 session_nonce;
    uint32 local_stream_ssrc;
    int local_player;
    char target_user[64];
    char sdp[NETSIM_SDP_BUF_LEN];
    uint64 retry_at_ms;
    uint64 busy_until_ms;
    bool crossed_win; // the peer called us at the same moment and our offer won: its busy
                      // answer means it is still withdrawing its own call
};

bool env_set(const char* name)
{
    return std::getenv(name) != nullptr;
}

std::string_view sv(const wren_str& s)
{
    return s.l == 0 ? std::string_view() : std::string_view(s.s.ro, s.l);
}

// A dotted IPv4 host for a socket address, and the port.
bool addr_text(const netsim_sockaddr* ap, char* host, std::size_t hl, uint16* portp)
{
    if (ap == nullptr || ap->len < sizeof(sockaddr_in) || ap->ss.ss_family != AF_INET)
        return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ap->ss);
    if (inet_ntop(AF_INET, &in->sin_addr, host, static_cast<socklen_t>(hl)) == nullptr)
        return false;
    *portp = ntohs(in->sin_port);
    return true;
}

} // namespace

struct netsim_sip {
    const netsim_link* link;
    netsim_offer_store* offers;
    netsim_sip_config cfg;
    bool registrar;
    wren_tm_uac_production_ids ids;
    wren_sip_tm_id_policy id_policy;
    wren_sip_tm_callbacks tm_cbs;
    wren_sip_tm* tm;
    wren_sip_ua* ua;
    wren_sip_ua_ctor_params ua_ctor;
    bool ua_reset_needed;
    wren_str username, password, qop;
    char request_uri[256];
    char reg_call_id[96];
    wren_sip_tm_addr server_addr;
    char server_host[64];
    netsim_sockaddr server_sa;
    char local_host[64];
    char local_port[16];
    uint16 local_port_i;
    // The local address facing the caller of the call being answered (its INVITE came to it):
    // the answer's c= and our Contact. Set only when an INVITE is taken, never by other requests.
    char incoming_local_host[64];
    char call_local_host[64]; // the same for our own call: the address facing whom we call
    uint32 next_invite_cseq;
    wren_sip_register_state reg;
    bool reg_active;
    uint64 reg_retry_at_ms;
    netsim_sip_reg_problem reg_problem; // why the registration is not in force, when known
    uint64 ka_at_ms;                     // the next keep-alive (WREN_SIP_TM_NEVER: none)
    std::size_t ka_index;                // the keep-alive under way, or WREN_SIP_TM_NO_INDEX
    int ka_misses;                       // keep-alives unanswered in a row
    uint64 tm_next_run_ms; // when the manager next has work (a retransmission, a timer)
    wren_sip_tm_uac_callbacks reg_cb, call_cb;
    wren_sip_tm_uas_callbacks uas_cb;
    call_req pending_call, answered_call;
    netsim_sip_session pending_remote, current, disconnecting;
    int current_role, disconnecting_role;
    bool refuse_pending_488; // an offer to refuse once the user agent has taken the INVITE
    bool bye_pending;        // an unusable answer: the call ends once the user agent is out of it
    peer_binding bindings[NETSIM_SIP_PEER_BINDINGS];
    bool reg_auth_on; // registrar mode with a password: a REGISTER must answer our challenge
    netsim_registrar_auth reg_auth;
    netsim_sip_event events[EVENT_SLOTS];
    int ev_head, ev_len;
    bool (*live)(void*);
    bool (*heard)(void*);
    void* live_arg;
    bool acked; // the ACK of our answer came: the caller is heard
    wren_sip_tm_stateless_sender stateless;
    std::size_t peak_transactions;
    bool busy_retry;
    // Invite target strings that must outlive the dial (the user agent keeps views).
    char target_host[64];
    wren_sip_tm_addr target;
    wren_sip_tm_addr local;
    wren_sip_tm_addr tm_local; // the manager's own address (views local_host)
};

namespace {

uint64 now_ms()
{
    return netsim_now_ms();
}

bool push_event(netsim_sip* sp, netsim_sip_event_type type, const netsim_sip_session* sess, std::string_view user,
                unsigned status = 0, bool timed_out = false)
{
    bool critical = type == NETSIM_SIP_EV_ENDED || type == NETSIM_SIP_EV_ERROR;
    int cap = critical ? EVENT_SLOTS : NETSIM_SIP_EVENTS;
    if (sp->ev_len >= cap) {
        sip_log("event %d dropped: %d events waiting", static_cast<int>(type), sp->ev_len);
        return false;
    }
    netsim_sip_event& e = sp->events[(sp->ev_head + sp->ev_len) % EVENT_SLOTS];
    e = netsim_sip_event{};
    e.type = type;
    e.status = status;
    e.timed_out = timed_out;
    if (sess != nullptr && sess->valid)
        e.session = *sess;
    // An empty view may have no data pointer at all: copy only what is there.
    std::size_t n = std::min(user.size(), sizeof e.peer_user_buf - 1);
    if (n != 0)
        std::memcpy(e.peer_user_buf, user.data(), n);
    e.peer_user_buf[n] = '\0';
    ++sp->ev_len;
    return true;
}

void push_error(netsim_sip* sp, const netsim_sip_session* sess, unsigned status = 0, bool timed_out = false)
{
    push_event(sp, NETSIM_SIP_EV_ERROR, sess, {}, status, timed_out);
}

netsim_sip_session call_session(const call_req& c)
{
    netsim_sip_session s{};
    if (!c.valid)
        return s;
    s.valid = true;
    s.session_nonce = c.session_nonce;
    s.local_stream_ssrc = c.local_stream_ssrc;
    s.local_player = c.local_player;
    s.remote_player = 1 - c.local_player;
    return s;
}

netsim_sip_session select_role_session(const netsim_sip* sp, int role)
{
    if (sp->disconnecting.valid && sp->disconnecting_role == role)
        return sp->disconnecting;
    if (sp->current.valid && sp->current_role == role)
        return sp->current;
    if (role == 0)
        return call_session(sp->pending_call);
    return sp->pending_remote;
}

// ---- sending ----

int send_raw(netsim_sip* sp, const char* buf, std::size_t len, const netsim_sockaddr* to, int* errp)
{
    return netsim_link_send(sp->link, reinterpret_cast<const uint8*>(buf), len, to, errp);
}

// A refusal (403, 404, 481, 486, 501...) goes out without transaction state: a flood of
// strangers' INVITEs, each waiting up to 32 s for its ACK, would otherwise fill the manager's
// table and leave no room for the game's own requests (its BYE). A retransmitted request is
// simply refused again; the ACK of a refused INVITE is dropped as stray.
struct refusal_dest {
    netsim_sip* sp;
    const netsim_sockaddr* to;
};

int send_refusal(void* arg, const char* buf, std::size_t len)
{
    const auto* d = static_cast<refusal_dest*>(arg);
    if (d->to == nullptr)
        return -1;
    char to[64];
    format_sockaddr(d->to, to, sizeof to);
    std::string_view raw(buf, len);
    std::string_view first = raw.substr(0, std::min(raw.find("\r\n"), std::size_t{48}));
    int err = 0;
    int n = send_raw(d->sp, buf, len, d->to, &err);
    if (n != static_cast<int>(len)) {
        sip_log("send failed to %s sent=%d expected=%lu", to, n, static_cast<unsigned long>(len));
        return -1;
    }
    sip_log("sent %lu bytes (%.*s) to %s", static_cast<unsigned long>(len), static_cast<int>(first.size()), first.data(),
            to);
    return 0;
}

// A transaction address (a dotted IPv4 host) as a socket address.
bool sockaddr_of(const wren_sip_tm_addr* a, netsim_sockaddr* out)
{
    char h[64];
    in_addr in{};
    if (a == nullptr || a->host.l == 0 || a->host.l >= sizeof h)
        return false;
    std::memcpy(h, a->host.s.ro, a->host.l);
    h[a->host.l] = '\0';
    if (!ipv4_literal(h) || inet_pton(AF_INET, h, &in) != 1)
        return false;
    netsim_sockaddr_ipv4(out, ntohl(in.s_addr), a->port);
    return true;
}

// The manager's own stateless answers (the 481 to a CANCEL of nothing, the refusal of a request
// whose answer cannot be written) go out here.
int stateless_send(void* arg, const wren_sip_tm_addr* to, const char* buf, std::size_t len)
{
    netsim_sockaddr sa{};
    if (!sockaddr_of(to, &sa))
        return -1;
    refusal_dest d{static_cast<netsim_sip*>(arg), &sa};
    return send_refusal(&d, buf, len);
}

const wren_sip_status st_forbidden{403, WREN_STR_LIT("Forbidden")};
const wren_sip_status st_not_now{480, WREN_STR_LIT("Temporarily Unavailable")};
const wren_sip_status st_not_found{404, WREN_STR_LIT("Not Found")};
const wren_sip_status st_unavailable{503, WREN_STR_LIT("Service Unavailable")};

// A response without transaction state (a refusal, the 200 to a keep-alive) to the request's
// source, whose top Via it gives received and rport (RFC 3581: a client behind NAT learns its
// public address even from a refusal); with allow, the Allow line of what a call here takes.
void respond_stateless(netsim_sip* sp, const wren_sip_tm_handle_incoming_in* hin, const netsim_sockaddr* src,
                       wren_msg* msg, const wren_sip_status* st, bool allow = false)
{
    refusal_dest d{sp, src};
    int rc = hin != nullptr && hin->peer != nullptr
                 ? wren_sip_send_stateless_response_from(msg, hin->peer, st, allow ? &wren_sip_ua_allow_line : nullptr,
                                                         allow ? 1 : 0, send_refusal, &d)
                 : wren_sip_send_stateless_response(msg, st, send_refusal, &d);
    if (rc != 0)
        sip_log("cannot answer %u", st->code);
}

void refuse(netsim_sip* sp, const wren_sip_tm_handle_incoming_in* hin, const netsim_sockaddr* src, wren_msg* msg,
            const wren_sip_status* st, bool allow = false)
{
    respond_stateless(sp, hin, src, msg, st, allow);
}

// A request that got no transaction (rc from the manager): too large to keep (513), no room for
// now (503: its source has used its share, the table is full of live calls), or anything else
// (500). Answered, never left without an answer its sender would retransmit for 32 s.
void refuse_unkept(netsim_sip* sp, const wren_sip_tm_handle_incoming_in* hin, const netsim_sockaddr* src,
                   wren_msg* msg, int rc)
{
    const wren_sip_status* st = &wren_sip_res_server_error;
    if (rc == WREN_SIP_TM_ERR_NO_ROOM)
        st = hin->len > KEEPABLE_REQUEST ? &wren_sip_res_too_large : &st_unavailable;
    sip_log("no transaction for a request (rval=%d): %u", rc, st->code);
    refuse(sp, hin, src, msg, st);
}

bool starts_with(std::string_view s, std::string_view p)
{
    return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

int socket_send_to(void* arg, std::size_t, const wren_sip_tm_tx*, const wren_sip_tm_outbound* o)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    std::string_view raw = sv(o->raw);
    std::size_t eol = raw.find("\r\n");
    std::string_view first = raw.substr(0, eol == std::string_view::npos ? raw.size() : eol);
    int sl = static_cast<int>(first.size() < 48 ? first.size() : 48);
    std::string_view host = sv(o->target.host);
    if (host.empty() || host.size() > 63) {
        sip_log("send target host invalid len=%lu", static_cast<unsigned long>(host.size()));
        return -1;
    }
    char hb[64];
    std::snprintf(hb, sizeof hb, "%.*s", static_cast<int>(host.size()), host.data());
    netsim_sockaddr to{};
    in_addr a{};
    if (ipv4_literal(hb) && inet_pton(AF_INET, hb, &a) == 1) {
        netsim_sockaddr_ipv4(&to, ntohl(a.s_addr), o->target.port);
    } else if (!sp->registrar) {
        // A name from the wire is never resolved on this thread: the server routes it.
        to = sp->server_sa;
    } else {
        char clean[64];
        netsim_sip_clean_text(host, clean, sizeof clean);
        sip_log("send to a host name refused host='%s' port=%u", clean, o->target.port);
        return -1;
    }
    static const bool no_ack = env_set("SAPPER_NETSIM_SIP_NO_ACK");
    if (no_ack && starts_with(raw, "ACK ")) {
        sip_log("not sending %.*s (SAPPER_NETSIM_SIP_NO_ACK)", sl, first.data());
        return 0;
    }
    int err = 0;
    int n = send_raw(sp, raw.data(), raw.size(), &to, &err);
    if (n == static_cast<int>(raw.size())) {
        sip_log("sent %lu bytes (%.*s) to %s:%u", static_cast<unsigned long>(raw.size()), sl, first.data(), hb,
                o->target.port);
        return 0;
    }
    sip_log("send failed to %s:%u sent=%d expected=%lu", hb, o->target.port, n, static_cast<unsigned long>(raw.size()));
    // A passing shortage of buffers counts as sent: the retransmission covers it.
    if (n < 0 && (netsim_socket_err_transient(err) || netsim_socket_err_wouldblock(err)))
        return 0;
    return -1;
}

void note_peak(netsim_sip* sp)
{
    sp->peak_transactions = std::max(sp->peak_transactions, wren_sip_tm_nactive(sp->tm));
}

bool run_tm(netsim_sip* sp)
{
    note_peak(sp);
    wren_sip_tm_run_in in{now_ms(), sp->tm, socket_send_to, sp};
    wren_sip_tm_run_out out{};
    int rc = wren_sip_tm_run(&in, &out);
    sp->tm_next_run_ms = out.next_run_at_ms;
    return rc == 0;
}

// ---- identifiers, user agent ----

int id_policy(void* arg, wren_msg_heap* mhp, const wren_sip_tm_id_policy_in* inp, wren_sip_tm_id_policy_out* outp)
{
    return wren_tm_uac_production_id_policy(arg, mhp, inp, outp);
}

void ua_emit(void* arg, const wren_sip_ua_emit* ep);

bool ua_reset(netsim_sip* sp)
{
    if (wren_sip_ua_reset(&sp->ua, &sp->ua_ctor) != 0) {
        sip_log("UA reset failed");
        return false;
    }
    sp->ua_reset_needed = false;
    return true;
}

bool ua_idle(const netsim_sip* sp)
{
    return sp->ua != nullptr && !sp->ua_reset_needed && wren_sip_ua_get_state(sp->ua) == WREN_SIP_UA_STATE_IDLE;
}

// ---- registration (server mode) ----

void keepalive_stop(netsim_sip* sp)
{
    sp->ka_at_ms = WREN_SIP_TM_NEVER;
    sp->ka_misses = 0;
}

void reg_response(void* arg, std::size_t i, const wren_sip_tm_tx* tx, wren_msg* m)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    unsigned code = m->sline.parsed.sl.status.code;
    sip_log("REGISTER response %u cseq=%u", code, sp->reg.next_cseq);
    wren_sip_register_response_result r = WREN_SIP_REGISTER_INVALID;
    int rc = wren_sip_register_handle_response(&sp->reg, sp->tm, i, tx, m, &sp->username, &sp->password, &sp->qop,
                                               now_ms(), &r);
    if (rc != 0 && r != WREN_SIP_REGISTER_FAILED) {
        push_error(sp, nullptr);
        return;
    }
    if (r == WREN_SIP_REGISTER_OK) {
        sp->reg_active = true;
        sp->reg_problem = netsim_sip_reg_problem::none;
        sip_log("REGISTER established expires=%u next_refresh_at_ms=%llu", sp->reg.expires,
                static_cast<unsigned long long>(sp->reg.next_refresh_at_ms));
        if (sp->reg.public_host[0] != '\0')
            netsim_log("registered with %s:%u, public address %s:%u%s", sp->server_host, sp->server_addr.port,
                       sp->reg.public_host, sp->reg.public_port, sp->reg.behind_nat ? " (behind NAT)" : "");
        // The keep-alives run from the first registration on; a refresh does not move them.
        if (sp->ka_at_ms == WREN_SIP_TM_NEVER && sp->ka_index == WREN_SIP_TM_NO_INDEX)
            sp->ka_at_ms = now_ms() + KEEPALIVE_MS;
        sp->ka_misses = 0;
    } else if (r == WREN_SIP_REGISTER_FAILED) {
        sp->reg_active = false;
        sp->reg.registering = 0;
        sp->reg_retry_at_ms = now_ms() + RETRY_MS;
        sp->reg_problem = code == 401 || code == 403 || code == 407 ? netsim_sip_reg_problem::wrong_password
                                                                      : netsim_sip_reg_problem::refused;
        keepalive_stop(sp);
        sip_log("REGISTER failed status=%u retry_at_ms=%llu", code, static_cast<unsigned long long>(sp->reg_retry_at_ms));
    }
}

void reg_timeout(void* arg, std::size_t i, const wren_sip_tm_tx*, wren_sip_tm_uac_timeout_id)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    wren_sip_register_handle_timeout(&sp->reg);
    sp->reg_active = false;
    sp->reg.registering = 0;
    sp->reg_retry_at_ms = now_ms() + RETRY_MS;
    sp->reg_problem = netsim_sip_reg_problem::no_answer;
    keepalive_stop(sp);
    sip_log("REGISTER timeout id=%u", static_cast<unsigned>(i));
}

void keepalive_done(void* arg, std::size_t, wren_sip_keepalive_result result, unsigned status)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    sp->ka_index = WREN_SIP_TM_NO_INDEX;
    if (!sp->reg_active)
        return; // the registration ended meanwhile: it brings its own keep-alives back
    if (result == WREN_SIP_KEEPALIVE_ANSWERED) {
        // Any final response is the server answering: the way to it is open.
        if (sp->ka_misses != 0)
            sip_log("keep-alive answered %u", status);
        sp->ka_misses = 0;
        sp->ka_at_ms = now_ms() + KEEPALIVE_MS;
        return;
    }
    ++sp->ka_misses;
    sip_log("keep-alive unanswered (%d in a row)", sp->ka_misses);
    if (sp->ka_misses < KEEPALIVE_MISSES) {
        sp->ka_at_ms = now_ms(); // once more at once
        return;
    }
    sip_log("registration lost: no answer from the server; registering again");
    sp->reg_active = false;
    sp->reg_problem = netsim_sip_reg_problem::no_answer;
    keepalive_stop(sp);
    if (!sp->reg.registering)
        sp->reg_retry_at_ms = now_ms();
}

void keepalive_run(netsim_sip* sp)
{
    if (sp->registrar || !sp->reg_active || sp->ka_index != WREN_SIP_TM_NO_INDEX || now_ms() < sp->ka_at_ms)
        return;
    static const wren_sip_tm_timer_policy timers = [] {
        wren_sip_tm_timer_policy t{};
        t.timer_f_ms = KEEPALIVE_GIVE_UP_MS;
        return t;
    }();
    wren_sip_keepalive_params p{};
    p.tm = sp->tm;
    p.target = &sp->server_addr;
    p.username = &sp->username;
    p.timers = &timers;
    p.done = keepalive_done;
    p.arg = sp;
    std::size_t idx = WREN_SIP_TM_NO_INDEX;
    if (wren_sip_keepalive_send(&p, &idx) != 0) {
        // No room for it now (the table is busy): the next pass tries again, a second later.
        sp->ka_at_ms = now_ms() + 1000;
        return;
    }
    sp->ka_index = idx;
}

bool start_register(netsim_sip* sp)
{
    wren_str cid = wren_str_cstr(sp->reg_call_id);
    wren_sip_register_start_params p{};
    p.tm = sp->tm;
    p.call_id = &cid;
    p.target = &sp->server_addr;
    p.username = &sp->username;
    p.callbacks = &sp->reg_cb;
    std::size_t idx;
    sp->reg_retry_at_ms = 0;
    return wren_sip_register_start(&sp->reg, &p, &idx) == 0;
}

void refresh_register(netsim_sip* sp)
{
    if (sp->registrar || sp->reg.registering)
        return;
    uint64 now = now_ms();
    bool due = (sp->reg_retry_at_ms != 0 && now >= sp->reg_retry_at_ms) ||
               (sp->reg_retry_at_ms == 0 && sp->reg.registered_once && sp->reg.next_refresh_at_ms != WREN_SIP_TM_NEVER &&
                now >= sp->reg.next_refresh_at_ms);
    if (!due)
        return;
    sp->reg.next_refresh_at_ms = WREN_SIP_TM_NEVER;
    if (!start_register(sp)) {
        sp->reg_active = false;
        sp->reg_retry_at_ms = now + RETRY_MS;
        sip_log("refresh REGISTER start failed retry_at_ms=%llu", static_cast<unsigned long long>(sp->reg_retry_at_ms));
    }
}

// ---- the built-in registrar ----

peer_binding* binding_find(netsim_sip* sp, std::string_view user)
{
    if (user.empty())
        return nullptr;
    for (auto& b : sp->bindings)
        if (b.valid && user == b.peer_user)
            return &b;
    return nullptr;
}

peer_binding* binding_slot(netsim_sip* sp, std::string_view user)
{
    if (peer_binding* b = binding_find(sp, user))
        return b;
    for (auto& b : sp->bindings)
        if (!b.valid)
            return &b;
    return nullptr;
}

// The From user of a request (1 to 63 characters), else false.
bool from_user(wren_msg* msg, char* out, std::size_t out_len)
{
    out[0] = '\0';
    wren_sip_hdr_match mt{};
    mt.hdrslen = 1;
    if (wren_sip_msg_parse_hdrs_get(msg, WREN_HF_MASK(WREN_HF_FROM), 1, &mt) != 0 || mt.nhdrs == 0 ||
        mt.hdrsp[0]->parsed.from == nullptr)
        return false;
    const wren_sip_uri* u = wren_sip_uri_parse(&msg->heap, &mt.hdrsp[0]->parsed.from->addr_spec);
    if (u == nullptr || u->user.l == 0 || u->user.l >= 64 || u->user.l >= out_len)
        return false;
    for (std::size_t i = 0; i < u->user.l; ++i) {
        unsigned char c = u->user.s._uro[i];
        if (c < 0x21 || c >= 0x7f)
            return false;
    }
    std::memcpy(out, u->user.s.ro, u->user.l);
    out[u->user.l] = '\0';
    return true;
}

// A server transaction for msg as the manager handed it over.
wren_sip_tm_new_uas_tr_params uas_params(const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg)
{
    wren_sip_tm_new_uas_tr_params tp{};
    tp.request = msg;
    tp.timers = hin->timers;
    tp.peer = hin->peer;
    tp.local = hin->local;
    return tp;
}

// One response with at most one extra header (hf, value; null: none), through a server
// transaction of its own. A request that cannot have one, or whose response cannot be written,
// is refused without state (513 when too large, 503 or 500): never left waiting. True when the
// response is on its way.
bool respond_with(netsim_sip* sp, const wren_sip_tm_handle_incoming_in* hin, const netsim_sockaddr* srcp, wren_msg* msg,
                  const wren_sip_status* st, unsigned hf, const char* value)
{
    wren_str v = wren_str_cstr(value != nullptr ? value : "");
    wren_sip_tm_extra_header eh{static_cast<std::uint8_t>(hf), WREN_SIP_TM_EH_TEXT, &v, nullptr};
    wren_sip_tm_new_uas_tr_params tp = uas_params(hin, msg);
    std::size_t idx;
    int rc = wren_sip_tm_new_uas_tr(sp->tm, &tp, &idx);
    if (rc != 0) {
        refuse_unkept(sp, hin, srcp, msg, rc);
        return false;
    }
    wren_sip_tm_uas_response_params rp{};
    rp.status = st;
    rp.extra_headers = value != nullptr ? &eh : nullptr;
    rp.nextra_headers = value != nullptr ? 1 : 0;
    rc = wren_sip_tm_send_uas_response(sp->tm, idx, &rp);
    if (rc != 0) {
        sip_log("cannot answer %u (rval=%d): refused as %s", st->code, rc,
                rc == WREN_SIP_TM_ERR_NO_ROOM ? "too large" : "an error");
        wren_sip_tm_uas_refuse(sp->tm, idx, msg, rc);
        return false;
    }
    return true;
}

// With a registrar password: true when the REGISTER's credentials answer our challenge; else
// the request is answered 401 with a fresh challenge (stale when only the nonce was old).
bool registrar_auth_ok(netsim_sip* sp, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg,
                       const netsim_sockaddr* srcp, const char* user)
{
    const wren_str* authz = nullptr;
    for (std::uint32_t i = 0; i < msg->nhdrs; ++i) {
        const wren_sip_hdr& h = msg->hdrs[i];
        if (h.hf_type != nullptr && h.hf_type->cantype == WREN_HF_AUTHORIZATION) {
            authz = &h.onwire.value;
            break;
        }
    }
    char source[64];
    format_sockaddr(srcp, source, sizeof source);
    uint64 now = now_ms();
    netsim_auth_result r = netsim_registrar_check(&sp->reg_auth, now, source, authz, "REGISTER", user, sp->cfg.password());
    if (r == netsim_auth_result::ok)
        return true;
    char cl[64];
    netsim_sip_clean_text(user, cl, sizeof cl);
    if (r == netsim_auth_result::bad)
        sip_log("REGISTER credentials refused user=%s", cl);
    else if (r == netsim_auth_result::replayed)
        sip_log("REGISTER credentials replayed user=%s", cl);
    char challenge[200];
    // A replay is answered as stale: the password was right, only a fresh nonce will do (the real
    // peer, whose request lost its transaction in a flood, answers one at once).
    netsim_registrar_challenge(&sp->reg_auth, now, source,
                               r == netsim_auth_result::stale || r == netsim_auth_result::replayed, challenge,
                               sizeof challenge);
    static const wren_sip_status unauthorized{401, WREN_STR_LIT("Unauthorized")};
    if (!respond_with(sp, hin, srcp, msg, &unauthorized, WREN_HF_WWW_AUTHENTICATE, challenge))
        sip_log("REGISTER challenge failed");
    return false;
}

void handle_register(netsim_sip* sp, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg,
                     const netsim_sockaddr* srcp)
{
    char user[64];
    int rval = 0;
    std::uint32_t expires = 0;
    const wren_sip_hdr* contact = nullptr;
    bool remove_all = false; // "Contact: *" with Expires 0: every binding of the user goes
    wren_str cu{};
    if (!from_user(msg, user, sizeof user)) {
        rval = -2;
    } else if (!sp->cfg.peer_user().empty() && sp->cfg.peer_user() != user) {
        rval = -4;
    } else {
        wren_str us = wren_str_cstr(user);
        int er = wren_tm_uac_extract_register_expires(msg, &us, &expires, &contact);
        remove_all = er == WREN_SIP_TM_REGISTER_REMOVE_ALL;
        if (er == 0 && contact == nullptr) {
            // The expiry came from the Expires header: the binding is the first Contact.
            wren_sip_hdr_match mt{};
            mt.hdrslen = 1;
            if (wren_sip_msg_parse_hdrs_get(msg, WREN_HF_MASK(WREN_HF_CONTACT), 1, &mt) == 0 && mt.nhdrs != 0)
                contact = mt.hdrsp[0];
        }
        if (remove_all) {
            expires = 0;
        } else if (er != 0 || contact == nullptr || contact->parsed.contact == nullptr) {
            rval = -1;
        } else {
            cu = contact->parsed.contact->addr_spec;
            const wren_sip_uri* u = wren_sip_uri_parse(&msg->heap, &cu);
            if (u == nullptr || u->host.l == 0 || u->host.l > 63 || cu.l >= 256)
                rval = -2;
        }
    }
    if (rval == 0 && sp->reg_auth_on && !registrar_auth_ok(sp, hin, msg, srcp, user))
        return; // challenged
    if (rval == 0 && expires > 0 && binding_slot(sp, user) == nullptr)
        rval = -7; // full: one answer, 403, and no binding
    if (rval != 0) {
        char cl[64];
        netsim_sip_clean_text(user, cl, sizeof cl);
        sip_log("REGISTER rejected rval=%d user=%s", rval, cl);
        refuse(sp, hin, srcp, msg, &st_forbidden);
        return;
    }
    if (expires > NETSIM_SIP_MAX_EXPIRES)
        expires = NETSIM_SIP_MAX_EXPIRES;
    char contact_hdr[300];
    std::snprintf(contact_hdr, sizeof contact_hdr, "<%.*s>;expires=%u", static_cast<int>(cu.l), cu.s.ro, expires);
    static const wren_sip_status ok{200, WREN_STR_LIT("OK")};
    // Unregistering every binding: a 200 that lists none.
    if (!respond_with(sp, hin, srcp, msg, &ok, WREN_HF_CONTACT, remove_all ? nullptr : contact_hdr)) {
        sip_log("REGISTER answer failed");
        return;
    }
    char cl[64];
    netsim_sip_clean_text(user, cl, sizeof cl);
    if (expires == 0) {
        if (peer_binding* b = binding_find(sp, user)) {
            *b = peer_binding{};
            sip_log("peer unregistered user=%s", cl);
        }
        return;
    }
    peer_binding* b = binding_slot(sp, user);
    *b = peer_binding{};
    std::snprintf(b->peer_user, sizeof b->peer_user, "%s", user);
    std::snprintf(b->contact_uri, sizeof b->contact_uri, "%.*s", static_cast<int>(cu.l), cu.s.ro);
    b->source = *srcp;
    b->expires_at_ms = hin->now_ms + static_cast<uint64>(expires) * 1000u;
    b->valid = true;
    sip_log("peer registered user=%s expires=%u", cl, expires);
    push_event(sp, NETSIM_SIP_EV_FRIEND_REGISTERED, nullptr, user);
}

void expire_bindings(netsim_sip* sp)
{
    uint64 now = now_ms();
    for (auto& b : sp->bindings) {
        if (b.valid && now >= b.expires_at_ms) {
            char cl[64];
            netsim_sip_clean_text(b.peer_user, cl, sizeof cl);
            sip_log("peer registration expired user=%s", cl);
            b = peer_binding{};
        }
    }
}

// ---- calls ----

void call_response(void* arg, std::size_t i, const wren_sip_tm_tx*, wren_msg* m)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    unsigned code = m->sline.parsed.sl.status.code;
    sip_log("INVITE response %u cseq=%u", code, sp->next_invite_cseq - 1);
    if (code > 100 && code < 200)
        return;
    if (sp->ua == nullptr || wren_sip_ua_on_tx_response(sp->ua, i, m) != 0) {
        netsim_sip_session s = call_session(sp->pending_call);
        if (code >= 200)
            push_error(sp, &s, code);
    }
    if (sp->bye_pending) {
        // The callee answered with a body we cannot play with: no call is left behind there.
        sp->bye_pending = false;
        static const wren_sip_status none{0, wren_str{}};
        wren_sip_ua_event ev{};
        ev.type = WREN_SIP_UA_EVENT_HANGUP;
        ev.data.response.status = &none;
        std::size_t idx;
        if (sp->ua != nullptr && wren_sip_ua_get_state(sp->ua) == WREN_SIP_UA_STATE_CONNECTED)
            wren_sip_ua_on_event(sp->ua, &ev, &idx);
    }
}

void call_timeout(void* arg, std::size_t i, const wren_sip_tm_tx*, wren_sip_tm_uac_timeout_id)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    sip_log("INVITE timeout id=%u", static_cast<unsigned>(i));
    sp->ua_reset_needed = true;
    netsim_sip_session s = select_role_session(sp, 0);
    push_error(sp, &s, 0, true);
    // An INVITE nobody answered is over: it is not placed again.
    sp->pending_call = call_req{};
}

int invite_no_ack(void* arg, std::size_t tx_index, const wren_sip_tm_tx* txp)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    unsigned code = txp != nullptr ? txp->role_data.uas.last_status_code : 0;
    unsigned cseq = txp != nullptr ? txp->common.id.cseq : 0;
    if (code < 200 || code > 299) {
        sip_log("no ACK to the answer %u to INVITE cseq=%u tx=%lu (timer H)", code, cseq,
                static_cast<unsigned long>(tx_index));
        return 0;
    }
    if (sp->live != nullptr && sp->live(sp->live_arg)) {
        sip_log("WARNING: no ACK to the %u to INVITE cseq=%u tx=%lu, but the session is live: keeping it", code, cseq,
                static_cast<unsigned long>(tx_index));
        return 1;
    }
    sip_log("no ACK to the %u to INVITE cseq=%u tx=%lu, and the session isn't live: ending it", code, cseq,
            static_cast<unsigned long>(tx_index));
    return 0;
}

bool local_host_for(netsim_sip* sp, const netsim_sockaddr* to, char* out, std::size_t out_len)
{
    if (sp->local_host[0] != '\0' && std::strcmp(sp->local_host, "0.0.0.0") != 0) {
        std::snprintf(out, out_len, "%s", sp->local_host);
        return true;
    }
    char h[64], p[16], err[160];
    uint16 port = 0;
    if (!addr_text(to, h, sizeof h, &port))
        return false;
    std::snprintf(p, sizeof p, "%u", port);
    if (!netsim_sockaddr_local_for_peer(h, p, out, out_len, err, sizeof err)) {
        sip_log("local host resolve failed for %s:%s: %s", h, p, err);
        return false;
    }
    return true;
}

int start_pending_call(netsim_sip* sp)
{
    call_req& c = sp->pending_call;
    if (!c.valid || !ua_idle(sp))
        return -4;
    static wren_sip_tm_timer_policy timers{};
    timers.timer_b_ms = 5000;
    const peer_binding* b = nullptr;
    netsim_sockaddr to = sp->server_sa;
    if (sp->registrar) {
        b = binding_find(sp, c.target_user);
        if (b == nullptr)
            return -2;
        to = b->source;
    }
    uint16 tport = 0;
    if (!addr_text(&to, sp->target_host, sizeof sp->target_host, &tport))
        return -5;
    sp->target = wren_sip_tm_addr{AF_INET, tport, WREN_SIP_TM_TRANSPORT_UDP, wren_str_cstr(sp->target_host)};
    char lh[64];
    if (!local_host_for(sp, &to, lh, sizeof lh))
        return -5;
    std::snprintf(sp->call_local_host, sizeof sp->call_local_host, "%s", lh);
    sp->local = wren_sip_tm_addr{AF_INET, sp->local_port_i, WREN_SIP_TM_TRANSPORT_UDP, wren_str_cstr(sp->call_local_host)};
    sp->acked = false;
    netsim_sdp_desc d{};
    d.session_nonce = c.session_nonce;
    d.stream_ssrc = c.local_stream_ssrc;
    d.player = c.local_player;
    netsim_offer_fill(sp->offers, &d);
    if (!netsim_sip_sdp_build(c.sdp, sizeof c.sdp, lh, sp->local_port, &d))
        return -5;
    wren_str ruri = b != nullptr ? wren_str_cstr(b->contact_uri) : wren_str{};
    wren_str tu = wren_str_cstr(c.target_user);
    static const wren_str ctype = WREN_STR_LIT("application/sdp");
    wren_str body = wren_str_cstr(c.sdp);
    wren_sip_tm_new_uac_tr_params p{};
    p.request_id = {nullptr, sp->next_invite_cseq, WREN_METHOD_INVITE};
    p.request_target = {b != nullptr ? &ruri : nullptr, sp->registrar ? &sp->target : nullptr};
    p.local = &sp->local;
    p.parties_by_username = {&sp->username, &sp->username, &tu};
    p.invite_expires = 60;
    p.payload = {&ctype, &body};
    p.callbacks = &sp->call_cb;
    p.timers = &timers;
    wren_sip_ua_credentials cr{&sp->username, &sp->password, &sp->qop};
    wren_sip_ua_event ev{};
    ev.type = WREN_SIP_UA_EVENT_DIAL;
    ev.data.dial.request = &p;
    ev.data.dial.auth = sp->password.l != 0 ? &cr : nullptr;
    ev.data.dial.to_user = &tu;
    std::size_t idx;
    int rc = wren_sip_ua_on_event(sp->ua, &ev, &idx);
    if (rc != 0)
        return rc;
    char cl[64];
    netsim_sip_clean_text(c.target_user, cl, sizeof cl);
    sip_log("INVITE queued peer=%s cseq=%u session=0x%016llx", cl, sp->next_invite_cseq,
            static_cast<unsigned long long>(c.session_nonce));
    ++sp->next_invite_cseq;
    c.retry_at_ms = 0;
    return 0;
}

bool busy_retry(netsim_sip* sp, wren_msg* msg)
{
    if (!(sp->busy_retry || sp->pending_call.crossed_win) || msg == nullptr || msg->kind != WREN_SIP_MSG_RES ||
        msg->sline.parsed.sl.status.code != 486 || !sp->pending_call.valid)
        return false;
    uint64 now = now_ms();
    if (sp->pending_call.busy_until_ms == 0)
        sp->pending_call.busy_until_ms = now + 3000;
    if (sp->pending_call.busy_until_ms < now + 250)
        return false;
    sp->pending_call.retry_at_ms = now + 250;
    sip_log("peer busy, calling again in %llu ms session=0x%016llx", 250ull,
            static_cast<unsigned long long>(sp->pending_call.session_nonce));
    return true;
}

void on_incoming(netsim_sip* sp, const wren_sip_ua_emit* ep)
{
    sip_log("UA incoming INVITE role=%d body=%lu", static_cast<int>(ep->role), static_cast<unsigned long>(ep->body.l));
    netsim_sdp_desc d{};
    char why[160] = "";
    if (ep->body.l == 0 || !netsim_sip_sdp_parse(ep->body.s.ro, ep->body.l, &d) || d.player != 0 ||
        !netsim_offer_check(sp->offers, &d, why, sizeof why)) {
        char caller[64];
        if (ep->message == nullptr || !from_user(ep->message, caller, sizeof caller))
            caller[0] = '\0';
        if (why[0] != '\0') {
            sip_log("offer refused: %s", why);
            // The caller learns it from the 488; this side's player is told as well.
            push_event(sp, NETSIM_SIP_EV_REFUSED, nullptr, caller, 488);
        }
        sp->refuse_pending_488 = true;
        return;
    }
    char user[64];
    if (ep->message == nullptr || !from_user(ep->message, user, sizeof user))
        user[0] = '\0';
    netsim_sip_session& r = sp->pending_remote;
    r = netsim_sip_session{};
    r.valid = true;
    r.session_nonce = d.session_nonce;
    r.local_player = 1;
    r.remote_player = 0;
    r.local_stream_ssrc = make_local_stream_ssrc(sp->cfg.username().data(), sp->cfg.username().size(), d.session_nonce);
    r.peer_stream_ssrc = d.stream_ssrc;
    sockaddr_in ma{};
    if (!netsim_sip_sdp_media_addr(&d, &ma)) {
        sp->refuse_pending_488 = true;
        r = netsim_sip_session{};
        return;
    }
    netsim_sockaddr_ipv4(&r.media_addr, ntohl(ma.sin_addr.s_addr), ntohs(ma.sin_port));
    push_event(sp, NETSIM_SIP_EV_OFFER, &r, user);
}

void on_connected(netsim_sip* sp, const wren_sip_ua_emit* ep)
{
    sip_log("UA connected role=%d body=%lu", static_cast<int>(ep->role), static_cast<unsigned long>(ep->body.l));
    static const wren_str ctype = WREN_STR_LIT("application/sdp");
    if (ep->role == WREN_SIP_TM_ROLE_UAS) {
        sp->current = sp->pending_remote;
        sp->current_role = 1;
        sp->pending_remote = netsim_sip_session{};
        // A re-INVITE or UPDATE of the call (a proxy's session refresh) is answered 200 with the
        // session as it is; a challenge to our BYE, with our account's credentials.
        wren_str body = wren_str_cstr(sp->answered_call.sdp);
        if (sp->answered_call.valid && wren_sip_ua_set_session(sp->ua, &ctype, &body) != 0)
            sip_log("the call's session is not kept: a re-INVITE will be refused");
        if (!sp->registrar && sp->password.l != 0) {
            wren_sip_ua_credentials cr{&sp->username, &sp->password, &sp->qop};
            wren_sip_ua_set_credentials(sp->ua, &cr);
        }
        push_event(sp, NETSIM_SIP_EV_CONNECTED, &sp->current, {});
        return;
    }
    const call_req& c = sp->pending_call;
    netsim_sip_session s = call_session(c);
    netsim_sdp_desc d{};
    sockaddr_in ma{};
    if (!c.valid || ep->body.l == 0 || !netsim_sip_sdp_parse(ep->body.s.ro, ep->body.l, &d) ||
        d.session_nonce != c.session_nonce || d.player != 1 - c.local_player || !netsim_sip_sdp_media_addr(&d, &ma)) {
        sip_log("answer refused: wrong or unusable SDP");
        push_error(sp, &s);
        sp->pending_call = call_req{};
        sp->bye_pending = true;
        return;
    }
    s.peer_stream_ssrc = d.stream_ssrc;
    netsim_sockaddr_ipv4(&s.media_addr, ntohl(ma.sin_addr.s_addr), ntohs(ma.sin_port));
    wren_str body = wren_str_cstr(c.sdp);
    if (wren_sip_ua_set_session(sp->ua, &ctype, &body) != 0)
        sip_log("the call's session is not kept: a re-INVITE will be refused");
    sp->current = s;
    sp->current_role = 0;
    sp->pending_call = call_req{};
    push_event(sp, NETSIM_SIP_EV_CONNECTED, &s, {});
}

bool peer_heard(const netsim_sip* sp)
{
    return sp->acked || (sp->heard != nullptr && sp->heard(sp->live_arg));
}

// Our BYE of a call whose peer was never heard (no ACK, no frame) goes to whatever Contact its
// messages named, perhaps a third party's: three sends, not Timer F's eleven.
void cap_unheard_bye(netsim_sip* sp, std::size_t index)
{
    const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(sp->tm, index);
    if (tx == nullptr || tx->role != WREN_SIP_TM_ROLE_UAC || tx->common.id.method_type != WREN_METHOD_BYE ||
        tx->common.retransmit_count != 0 || peer_heard(sp))
        return;
    wren_sip_tm_timer_policy t{};
    t.timer_f_ms = UNHEARD_REQUEST_GIVE_UP_MS;
    if (wren_sip_tm_set_timer_policy(sp->tm, index, &t) == 0)
        sip_log("the peer was never heard: its BYE is sent at most three times");
}

void on_disconnected(netsim_sip* sp, const wren_sip_ua_emit* ep)
{
    int role = static_cast<int>(ep->role);
    wren_msg* m = ep->message;
    if (m == nullptr) {
        sip_log("UA disconnected role=%d: hung up here", role);
    } else if (m->kind == WREN_SIP_MSG_RES) {
        sip_log("UA disconnected role=%d: INVITE answered %u", role, m->sline.parsed.sl.status.code);
    } else {
        char cl[32];
        netsim_sip_clean_text(sv(m->sline.parsed.rl.onwire.method), cl, sizeof cl);
        sip_log("UA disconnected role=%d: %s from the peer", role, cl);
    }
    sp->ua_reset_needed = true;
    if (m == nullptr)
        cap_unheard_bye(sp, ep->transaction_index);
    if (role == 0 && busy_retry(sp, m))
        return;
    // A refused offer ends a call no session was made of: nothing to report.
    netsim_sip_session s = select_role_session(sp, role);
    unsigned status = m != nullptr && m->kind == WREN_SIP_MSG_RES ? m->sline.parsed.sl.status.code : 0;
    if (s.valid)
        push_event(sp, NETSIM_SIP_EV_ENDED, &s, {}, status);
    if (sp->current.valid && sp->current_role == role)
        sp->current = netsim_sip_session{};
    if (role == 1)
        sp->pending_remote = netsim_sip_session{};
    if (sp->disconnecting.valid && sp->disconnecting_role == role)
        sp->disconnecting = netsim_sip_session{};
    sp->pending_call = call_req{};
    sp->answered_call = call_req{};
}

void ua_emit(void* arg, const wren_sip_ua_emit* ep)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    switch (ep->type) {
    case WREN_SIP_UA_EMIT_INCOMING:
        on_incoming(sp, ep);
        break;
    case WREN_SIP_UA_EMIT_CONNECTED:
        on_connected(sp, ep);
        break;
    case WREN_SIP_UA_EMIT_DISCONNECTED:
        on_disconnected(sp, ep);
        break;
    default:
        break;
    }
}

void refuse_offer(netsim_sip* sp)
{
    sp->refuse_pending_488 = false;
    static const wren_sip_status st{488, WREN_STR_LIT("Not Acceptable Here")};
    wren_sip_ua_event ev{};
    ev.type = WREN_SIP_UA_EVENT_HANGUP;
    ev.data.response.status = &st;
    std::size_t idx;
    int rc = wren_sip_ua_on_event(sp->ua, &ev, &idx);
    sip_log("answer INVITE with 488 rval=%d tx=%lu", rc, static_cast<unsigned long>(idx));
}

// ---- new requests ----

bool same_host_port(const netsim_sockaddr* a, const netsim_sockaddr* b)
{
    return a->len != 0 && b->len != 0 && netsim_sockaddr_same(a, b);
}

bool accepting_calls(const netsim_sip* sp)
{
    return sp->offers == nullptr || sp->offers->accepting.load();
}

// Both players pressed start at the same moment: each side has its own INVITE out and gets the
// other's. One fixed rule, seen alike on both sides, picks one offer: the lower session nonce,
// then the lower user name. The side whose offer lost withdraws its call (the game answers the
// peer's instead); the winner's call, answered busy by the peer while it withdraws, is placed
// again shortly. Either way this INVITE is answered busy. False: no crossing (not our call's
// peer, or no call of ours out).
bool crossing_call(netsim_sip* sp, wren_msg* msg, std::string_view caller)
{
    call_req& c = sp->pending_call;
    if (!c.valid || sp->current.valid || caller != std::string_view(c.target_user))
        return false;
    netsim_sdp_desc d{};
    if (msg->body.l == 0 || !netsim_sip_sdp_parse(msg->body.s.ro, msg->body.l, &d) || d.player != 0)
        return false;
    bool theirs_wins = d.session_nonce < c.session_nonce ||
                       (d.session_nonce == c.session_nonce && caller < sp->cfg.username());
    char cl[64];
    netsim_sip_clean_text(caller, cl, sizeof cl);
    if (!theirs_wins) {
        sip_log("crossing calls with %s: our offer session=0x%016llx wins over 0x%016llx", cl,
                static_cast<unsigned long long>(c.session_nonce), static_cast<unsigned long long>(d.session_nonce));
        c.crossed_win = true;
        return true;
    }
    sip_log("crossing calls with %s: its offer session=0x%016llx wins over ours 0x%016llx, withdrawn", cl,
            static_cast<unsigned long long>(d.session_nonce), static_cast<unsigned long long>(c.session_nonce));
    // The withdrawal first, so that the end of our call reaches a protocol loop that has let
    // its session go.
    netsim_sip_session ours = call_session(c);
    push_event(sp, NETSIM_SIP_EV_CROSSED, &ours, caller);
    netsim_sip_hangup(sp, "crossing call");
    return true;
}

struct incoming_ctx {
    netsim_sip* sp;
    const netsim_sockaddr* src;
};
thread_local const netsim_sockaddr* t_src = nullptr;

// An INVITE of this call still waits for its ACK (the first, or a re-INVITE the peer sent):
// another re-INVITE now is answered 491 without state. A storm of re-INVITEs that are never
// acknowledged would otherwise hold a transaction each for 32 s, and fill the peer's share.
bool invite_unacked_in_call(const netsim_sip* sp, wren_msg* msg)
{
    wren_sip_tid tid{};
    if (wren_sip_msg_get_tid(msg, &tid) != 0 || tid.call_id == nullptr)
        return false;
    for (std::size_t i = 0; i < TRANSACTIONS; ++i) {
        const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(sp->tm, i);
        if (tx == nullptr || tx->role != WREN_SIP_TM_ROLE_UAS || tx->common.id.method_type != WREN_METHOD_INVITE)
            continue;
        bool waiting = tx->state == WREN_SIP_TM_STATE_COMPLETED || tx->state == WREN_SIP_TM_STATE_TRYING ||
                       tx->state == WREN_SIP_TM_STATE_PROCEEDING ||
                       (tx->state == WREN_SIP_TM_STATE_ACCEPTED && (tx->common.flags & WREN_SIP_TM_F_ACKED) == 0);
        if (waiting && wren_str_eq(&tx->common.id.call_id, tid.call_id))
            return true;
    }
    return false;
}

// Our address facing the sender of a request that came to local: that address, when the path
// told it, else the one the system would send to src from. Never 0.0.0.0.
bool facing_host(netsim_sip* sp, const wren_sip_tm_addr* local, const netsim_sockaddr* src, char* out,
                 std::size_t out_len)
{
    if (local != nullptr && local->host.l != 0 && local->host.l < out_len &&
        std::string_view(local->host.s.ro, local->host.l) != "0.0.0.0") {
        std::snprintf(out, out_len, "%.*s", static_cast<int>(local->host.l), local->host.s.ro);
        return true;
    }
    return local_host_for(sp, src, out, out_len);
}

// A server transaction for a request the user agent takes (an INVITE, or a request of the
// call), with our address facing its sender; a request that cannot have one is refused. The
// facing address is written to facing (64 bytes) when given.
bool take_request(netsim_sip* sp, const wren_sip_tm_handle_incoming_in* hin, const netsim_sockaddr* src,
                  wren_msg* msg, const wren_sip_tm_uas_callbacks* cbs, char* facing, std::size_t* idxp)
{
    char lh[64];
    if (!facing_host(sp, hin->local, src, lh, sizeof lh)) {
        refuse(sp, hin, src, msg, &wren_sip_res_server_error);
        return false;
    }
    wren_sip_tm_addr la{AF_INET, hin->local != nullptr ? hin->local->port : sp->local_port_i, WREN_SIP_TM_TRANSPORT_UDP,
                        wren_str_cstr(lh)};
    wren_sip_tm_new_uas_tr_params tp = uas_params(hin, msg);
    tp.local = &la;
    tp.callbacks = cbs;
    int rc = wren_sip_tm_new_uas_tr(sp->tm, &tp, idxp);
    if (rc != 0) {
        refuse_unkept(sp, hin, src, msg, rc);
        return false;
    }
    if (facing != nullptr)
        std::snprintf(facing, 64, "%s", lh);
    return true;
}

void incoming_request(void* arg, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg)
{
    auto* sp = static_cast<netsim_sip*>(arg);
    if (sp->ua_reset_needed && !ua_reset(sp))
        return;
    const netsim_sockaddr* src = t_src;
    uint8_t mt = msg->sline.parsed.rl.method != nullptr ? msg->sline.parsed.rl.method->cantype : 0;
    if (sp->registrar && mt == WREN_METHOD_REGISTER) {
        handle_register(sp, hin, msg, src);
        return;
    }
    // In-dialog first: a BYE straight from the peer ends the call even with a server. Every
    // request of the call is answered (the user agent's table), none leaves a slot waiting.
    if (sp->ua != nullptr && wren_sip_ua_matches_transaction(sp->ua, msg)) {
        if (mt == WREN_METHOD_ACK)
            return;
        if (mt == WREN_METHOD_UNKNOWN) {
            refuse(sp, hin, src, msg, &wren_sip_res_not_impl, true);
            return;
        }
        if (mt == WREN_METHOD_INVITE && invite_unacked_in_call(sp, msg)) {
            refuse(sp, hin, src, msg, &wren_sip_res_request_pending);
            return;
        }
        std::size_t idx;
        if (!take_request(sp, hin, src, msg, &sp->uas_cb, nullptr, &idx))
            return;
        int rc = wren_sip_ua_on_transaction(sp->ua, idx, msg);
        if (rc != 0) {
            sip_log("a request of the call not taken (rval=%d): refused", rc);
            wren_sip_tm_uas_refuse(sp->tm, idx, msg, rc);
        }
        return;
    }
    if (!sp->registrar && !same_host_port(src, &sp->server_sa)) {
        if (mt != WREN_METHOD_ACK)
            refuse(sp, hin, src, msg, &st_forbidden);
        return;
    }
    if (mt == WREN_METHOD_ACK) {
        sip_log("stray ACK dropped");
        return;
    }
    // A BYE or CANCEL of nothing, or a request naming a dialog we do not have (a call over
    // and forgotten): 481.
    if (const wren_sip_status* st = wren_sip_res_for_unmatched(msg)) {
        refuse(sp, hin, src, msg, st);
        return;
    }
    // A keep-alive (a server's or a registered peer's): what we take.
    if (mt == WREN_METHOD_OPTIONS) {
        respond_stateless(sp, hin, src, msg, &wren_sip_res_ok, true);
        return;
    }
    if (!wren_sip_ua_request_targets_user(msg, &sp->username)) {
        refuse(sp, hin, src, msg, &st_not_found);
        return;
    }
    if (mt != WREN_METHOD_INVITE) {
        refuse(sp, hin, src, msg, &wren_sip_res_not_impl, true);
        return;
    }
    char user[64];
    bool have_user = from_user(msg, user, sizeof user);
    if (sp->registrar) {
        // Only a registered peer, from the address it registered from, may call.
        const peer_binding* b = have_user ? binding_find(sp, user) : nullptr;
        bool ok = b != nullptr && same_host_port(src, &b->source) &&
                  (sp->cfg.peer_user().empty() || sp->cfg.peer_user() == user);
        if (!ok) {
            char cl[64];
            netsim_sip_clean_text(have_user ? user : "", cl, sizeof cl);
            sip_log("INVITE refused from an unregistered source user=%s", cl);
            refuse(sp, hin, src, msg, &st_forbidden);
            return;
        }
    }
    if (!accepting_calls(sp)) {
        sip_log("INVITE refused: not in the NetSim mode now");
        refuse(sp, hin, src, msg, &st_not_now);
        return;
    }
    if (have_user && crossing_call(sp, msg, user)) {
        refuse(sp, hin, src, msg, &wren_sip_res_busy_here);
        return;
    }
    if (!ua_idle(sp) || sp->pending_call.valid || sp->current.valid) {
        refuse(sp, hin, src, msg, &wren_sip_res_busy_here);
        return;
    }
    std::size_t idx;
    char facing[64];
    if (!take_request(sp, hin, src, msg, nullptr, facing, &idx))
        return;
    std::snprintf(sp->incoming_local_host, sizeof sp->incoming_local_host, "%s", facing);
    sp->acked = false;
    int rc = wren_sip_ua_on_transaction(sp->ua, idx, msg);
    if (rc != 0) {
        sip_log("INVITE not taken (rval=%d): refused", rc);
        wren_sip_tm_uas_refuse(sp->tm, idx, msg, rc);
        return;
    }
    if (sp->refuse_pending_488)
        refuse_offer(sp);
}

} // namespace

// ---- the interface ----

void netsim_sip_clean_text(std::string_view in, char* out, std::size_t out_len)
{
    if (out_len == 0)
        return;
    std::size_t n = 0;
    for (char ch : in) {
        if (n + 1 >= out_len)
            break;
        auto c = static_cast<unsigned char>(ch);
        out[n++] = c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
}

uint32 netsim_sip_timer_l_parse_ms(const char* text)
{
    constexpr uint32 dflt = 5000;
    if (text == nullptr)
        return dflt;
    number_result<uint32> r = parse_decimal<uint32>(text, 1, 600000);
    return r.ok() ? r.value : dflt;
}

uint32 netsim_sip_timer_l_ms()
{
    static const uint32 ms = netsim_sip_timer_l_parse_ms(std::getenv("SAPPER_NETSIM_SIP_TIMER_L"));
    return ms;
}

netsim_sip* netsim_sip_create(const netsim_sip_config* cfgp, const netsim_link* link, const char* local_host,
                              const char* local_port, netsim_offer_store* offers, char* errbuf, std::size_t errbuf_len)
{
    auto fail = [&](netsim_sip* sp, const char* why) -> netsim_sip* {
        std::snprintf(errbuf, errbuf_len, "%s", why);
        netsim_sip_destroy(sp);
        return nullptr;
    };
    // The library reads the game's own platform table (identification string, clock).
    if (wren_platform_get() == nullptr)
        return fail(nullptr, "no SIP platform");
    auto* sp = new (std::nothrow) netsim_sip{};
    if (sp == nullptr)
        return fail(nullptr, "out of memory");
    sp->link = link;
    sp->offers = offers;
    sp->cfg = *cfgp;
    const netsim_sip_config& c = sp->cfg;
    sp->registrar = c.server_host().empty();
    if (sp->registrar && !c.password().empty()) {
        if (!netsim_registrar_auth_init(&sp->reg_auth))
            return fail(sp, "no random source for the registrar's challenges");
        sp->reg_auth_on = true;
    }
    sp->username = wren_str_make(c.username_buf, c.username().size());
    sp->password = wren_str_make(c.password_buf, c.password().size());
    sp->qop = WREN_STR_LIT("auth");
    sp->reg.requested_expires = 300;
    sp->reg.next_cseq = 1;
    sp->reg.next_refresh_at_ms = WREN_SIP_TM_NEVER;
    sp->ka_at_ms = WREN_SIP_TM_NEVER;
    sp->ka_index = WREN_SIP_TM_NO_INDEX;
    sp->next_invite_cseq = 1;
    std::snprintf(sp->local_host, sizeof sp->local_host, "%s", local_host != nullptr ? local_host : "");
    std::snprintf(sp->local_port, sizeof sp->local_port, "%s", local_port != nullptr ? local_port : "");
    number_result<uint16> lp = parse_decimal<uint16>(sp->local_port, 1, 65535);
    if (!lp.ok())
        return fail(sp, "no local port");
    sp->local_port_i = lp.value;
    if (!ipv4_literal(sp->local_host))
        return fail(sp, "no local IPv4 address");
    sp->reg_cb = {sp, reg_response, reg_timeout};
    sp->call_cb = {sp, call_response, call_timeout};
    sp->uas_cb = {sp, nullptr, invite_no_ack};
    if (!sp->registrar) {
        char host[64], err[160];
        std::snprintf(host, sizeof host, "%s", c.server_host_buf);
        char port[16];
        std::snprintf(port, sizeof port, "%s", c.server_port_buf);
        if (!netsim_sockaddr_resolve_udp(host, port, &sp->server_sa, err, sizeof err))
            return fail(sp, err);
        uint16 sport = 0;
        if (!addr_text(&sp->server_sa, sp->server_host, sizeof sp->server_host, &sport))
            return fail(sp, "cannot format server host");
        sp->server_addr = wren_sip_tm_addr{AF_INET, sport, WREN_SIP_TM_TRANSPORT_UDP, wren_str_cstr(sp->server_host)};
        bool default_port = c.server_port() == "5060";
        int n = std::snprintf(sp->request_uri, sizeof sp->request_uri, "sip:%s%s%s", host, default_port ? "" : ":",
                              default_port ? "" : port);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof sp->request_uri)
            return fail(sp, "request URI too long");
    }
    if (wren_tm_uac_production_ids_init(&sp->ids) != 0)
        return fail(sp, "cannot initialize SIP ids");
    std::snprintf(sp->reg_call_id, sizeof sp->reg_call_id, "%.*s", static_cast<int>(sp->ids.call_id_s.l),
                  sp->ids.call_id_s.s.ro);
    sp->id_policy = {&sp->ids, id_policy};
    sp->tm_cbs = {sp, incoming_request};
    // The manager learns its local address from the path, not from a socket of its own.
    sp->tm_local = wren_sip_tm_addr{AF_INET, sp->local_port_i, WREN_SIP_TM_TRANSPORT_UDP, wren_str_cstr(sp->local_host)};
    wren_sip_tm_ctor_params tp{};
    tp.sock = -1;
    tp.local = &sp->tm_local;
    tp.transport = WREN_SIP_TM_TRANSPORT_UDP;
    tp.max_transactions = TRANSACTIONS;
    tp.callbacks = &sp->tm_cbs;
    tp.id_policy = &sp->id_policy;
    sp->tm = wren_sip_tm_ctor(&tp);
    if (sp->tm == nullptr)
        return fail(sp, "cannot initialize SIP TM");
    // Facing strangers: no source takes more than its share, and what cannot be answered with
    // state (a CANCEL of nothing, an answer too large to write) is answered without.
    wren_sip_tm_set_source_share(sp->tm, SOURCE_SHARE);
    sp->stateless = wren_sip_tm_stateless_sender{sp, stateless_send};
    wren_sip_tm_set_stateless_sender(sp->tm, &sp->stateless);
    sp->ua_ctor = wren_sip_ua_ctor_params{sp->tm, ua_emit, sp, sp->registrar ? nullptr : &sp->server_addr};
    if (!ua_reset(sp))
        return fail(sp, "cannot initialize SIP UA");
    if (!sp->registrar && !start_register(sp))
        return fail(sp, "cannot start SIP registration");
    return sp;
}

void netsim_sip_destroy(netsim_sip* sp)
{
    if (sp == nullptr)
        return;
    if (sp->tm != nullptr)
        netsim_log("SIP transactions: at most %lu of %lu in use at once", static_cast<unsigned long>(sp->peak_transactions),
                   static_cast<unsigned long>(TRANSACTIONS));
    wren_sip_ua_dtor(sp->ua);
    if (sp->tm != nullptr)
        wren_sip_tm_dtor(sp->tm);
    // The password copy and the challenge key do not outlive the object.
    volatile char* p = sp->cfg.password_buf;
    for (std::size_t i = 0; i < sizeof sp->cfg.password_buf; ++i)
        p[i] = 0;
    netsim_registrar_auth_wipe(&sp->reg_auth);
    delete sp;
}

bool netsim_sip_run(netsim_sip* sp)
{
    expire_bindings(sp);
    if (sp->ua_reset_needed && !ua_reset(sp)) {
        push_error(sp, sp->current.valid ? &sp->current : nullptr);
        return false;
    }
    refresh_register(sp);
    keepalive_run(sp);
    call_req& c = sp->pending_call;
    if (c.valid && ua_idle(sp) && now_ms() >= c.retry_at_ms &&
        (!sp->registrar || binding_find(sp, c.target_user) != nullptr)) {
        sip_log("starting pending INVITE session=0x%016llx", static_cast<unsigned long long>(c.session_nonce));
        int rc = start_pending_call(sp);
        if (rc != 0) {
            sip_log("start_pending_call failed rval=%d", rc);
            netsim_sip_session s = call_session(c);
            push_error(sp, &s);
            c = call_req{};
            return false;
        }
    }
    if (!run_tm(sp)) {
        sip_log("run_tm failed");
        push_error(sp, nullptr);
        return false;
    }
    wren_sip_tm_reap_terminated(sp->tm);
    return true;
}

netsim_deadline_t netsim_sip_next_wakeup(const netsim_sip* sp, netsim_deadline_t fallback)
{
    uint64 now = now_ms();
    uint64 due = WREN_SIP_TM_NEVER;
    if (!sp->reg.registering && sp->reg_retry_at_ms != 0)
        due = sp->reg_retry_at_ms;
    else if (!sp->reg.registering && sp->reg.registered_once && sp->reg.next_refresh_at_ms != WREN_SIP_TM_NEVER)
        due = sp->reg.next_refresh_at_ms;
    if (sp->pending_call.valid && sp->pending_call.retry_at_ms != 0 && sp->pending_call.retry_at_ms < due)
        due = sp->pending_call.retry_at_ms;
    if (sp->reg_active && sp->ka_index == WREN_SIP_TM_NO_INDEX && sp->ka_at_ms < due)
        due = sp->ka_at_ms;
    // The manager's own retransmissions and timers, as its last pass left them.
    if (sp->tm_next_run_ms < due)
        due = sp->tm_next_run_ms;
    netsim_deadline_t d = netsim_now_ms() + (due > now ? due - now : 0);
    return d < fallback ? d : fallback;
}

bool netsim_sip_handle_packet(netsim_sip* sp, const uint8* buf, std::size_t len, const netsim_sockaddr* peerp,
                              const netsim_sockaddr* localp)
{
    static const wren_sip_tm_timer_policy timers = [] {
        wren_sip_tm_timer_policy t{};
        t.timer_l_ms = netsim_sip_timer_l_ms();
        return t;
    }();
    char ph[64], lh[64];
    uint16 pport = 0, lport = 0;
    if (!addr_text(peerp, ph, sizeof ph, &pport))
        return false;
    // The address the datagram came to (on a socket bound to every address, 0.0.0.0 when the
    // path cannot tell: a request that needs it then looks up the one facing its sender).
    if (!addr_text(localp, lh, sizeof lh, &lport)) {
        std::snprintf(lh, sizeof lh, "%s", sp->local_host);
        lport = sp->local_port_i;
    }
    if (lport == 0)
        lport = sp->local_port_i;
    wren_sip_tm_addr peer{AF_INET, pport, WREN_SIP_TM_TRANSPORT_UDP, wren_str_cstr(ph)};
    wren_sip_tm_addr local{AF_INET, lport, WREN_SIP_TM_TRANSPORT_UDP, wren_str_cstr(lh)};
    wren_sip_tm_handle_incoming_in in{now_ms(), sp->tm, &timers, &peer, &local, buf, len};
    wren_sip_tm_handle_incoming_out out{};
    t_src = peerp;
    int rc = wren_sip_tm_handle_incoming(&in, &out);
    t_src = nullptr;
    note_peak(sp);
    if (rc != 0 && rc != WREN_SIP_TM_ERR_NO_MATCH && rc != WREN_SIP_TM_ERR_NOT_SIP) {
        sip_log("incoming message failed rval=%d error=%d", rc, out.error);
    }
    if (out.event == WREN_SIP_TM_EVENT_CANCELLED && sp->ua != nullptr)
        wren_sip_ua_on_cancelled(sp->ua, out.transaction_index, nullptr);
    if (out.event == WREN_SIP_TM_EVENT_ACK) {
        const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(sp->tm, out.transaction_index);
        if (tx != nullptr && tx->role == WREN_SIP_TM_ROLE_UAS && tx->common.id.method_type == WREN_METHOD_INVITE &&
            tx->role_data.uas.last_status_code / 100 == 2) {
            sp->acked = true;
            netsim_sip_session s = select_role_session(sp, 1);
            push_event(sp, NETSIM_SIP_EV_ACKED, &s, {});
        }
    }
    wren_sip_tm_reap_terminated(sp->tm);
    // Answers to what just arrived go out now, not at the next wake-up.
    run_tm(sp);
    return rc == 0;
}

bool netsim_sip_pop_event(netsim_sip* sp, netsim_sip_event* evp)
{
    if (sp->ev_len == 0)
        return false;
    *evp = sp->events[sp->ev_head];
    sp->ev_head = (sp->ev_head + 1) % EVENT_SLOTS;
    --sp->ev_len;
    return true;
}

bool netsim_sip_start_call(netsim_sip* sp, const netsim_sip_start_call_in* inp, char* errbuf, std::size_t errbuf_len)
{
    errbuf[0] = '\0';
    if (inp == nullptr) {
        std::snprintf(errbuf, errbuf_len, "missing call params");
        return false;
    }
    std::string_view target = inp->peer_user.empty() ? sp->cfg.peer_user() : inp->peer_user;
    if (target.size() > 63 || target.empty()) {
        std::snprintf(errbuf, errbuf_len, target.empty() ? "no peer to call" : "peer name too long");
        return false;
    }
    call_req& c = sp->pending_call;
    c = call_req{};
    c.valid = true;
    c.session_nonce = inp->session_nonce;
    c.local_stream_ssrc = inp->local_stream_ssrc;
    c.local_player = inp->local_player;
    std::snprintf(c.target_user, sizeof c.target_user, "%.*s", static_cast<int>(target.size()), target.data());
    if (sp->registrar && binding_find(sp, c.target_user) == nullptr) {
        std::snprintf(errbuf, errbuf_len, "waiting for peer REGISTER");
        sip_log("call deferred until %s session=0x%016llx", "peer REGISTER arrives",
                static_cast<unsigned long long>(c.session_nonce));
        return true;
    }
    if (ua_idle(sp)) {
        int rc = start_pending_call(sp);
        if (rc != 0) {
            std::snprintf(errbuf, errbuf_len, "cannot start INVITE");
            sip_log("start_call immediate INVITE start failed rval=%d", rc);
            c = call_req{};
            return false;
        }
        run_tm(sp);
    }
    return true;
}

bool netsim_sip_answer_pending_remote(netsim_sip* sp, char* errbuf, std::size_t errbuf_len)
{
    errbuf[0] = '\0';
    if (!sp->pending_remote.valid) {
        std::snprintf(errbuf, errbuf_len, "no pending remote session");
        return false;
    }
    if (sp->ua == nullptr || wren_sip_ua_get_state(sp->ua) != WREN_SIP_UA_STATE_TRYING) {
        std::snprintf(errbuf, errbuf_len, "SIP UA not waiting on incoming INVITE");
        return false;
    }
    const netsim_sip_session& r = sp->pending_remote;
    call_req& a = sp->answered_call;
    a = call_req{};
    a.valid = true;
    a.session_nonce = r.session_nonce;
    a.local_stream_ssrc = r.local_stream_ssrc;
    a.local_player = r.local_player;
    netsim_sdp_desc d{};
    d.session_nonce = r.session_nonce;
    d.stream_ssrc = r.local_stream_ssrc;
    d.player = r.local_player;
    const char* host = sp->incoming_local_host[0] != '\0' ? sp->incoming_local_host : sp->local_host;
    std::size_t idx = 0;
    if (!netsim_sip_sdp_build(a.sdp, sizeof a.sdp, host, sp->local_port, &d)) {
        refuse_offer(sp);
        run_tm(sp);
        std::snprintf(errbuf, errbuf_len, "cannot build answer SDP");
        return false;
    }
    static const wren_str ctype = WREN_STR_LIT("application/sdp");
    wren_str body = wren_str_cstr(a.sdp);
    static const wren_sip_status ok{200, WREN_STR_LIT("OK")};
    wren_sip_ua_event ev{};
    ev.type = WREN_SIP_UA_EVENT_ANSWER;
    ev.data.response.status = &ok;
    ev.data.response.content_type = &ctype;
    ev.data.response.body = &body;
    ev.data.response.callbacks = &sp->uas_cb;
    int rc = wren_sip_ua_on_event(sp->ua, &ev, &idx);
    sip_log("answer INVITE with 200 rval=%d tx=%lu body=%lu", rc, static_cast<unsigned long>(idx),
            static_cast<unsigned long>(body.l));
    bool ran = rc == 0 && run_tm(sp);
    if (rc == 0)
        sip_log("post-answer run_tm rval=%d", ran ? 0 : -1);
    if (!ran) {
        std::snprintf(errbuf, errbuf_len, "cannot send INVITE answer");
        return false;
    }
    return true;
}

bool netsim_sip_hangup(netsim_sip* sp, const char* why)
{
    wren_sip_ua_state st = sp->ua != nullptr ? wren_sip_ua_get_state(sp->ua) : WREN_SIP_UA_STATE_IDLE;
    bool needed = sp->ua != nullptr && !sp->ua_reset_needed && st != WREN_SIP_UA_STATE_IDLE &&
                  st != WREN_SIP_UA_STATE_DISCONNECTED;
    sip_log("hangup (%s) ua_state=%d call=%d pending=%d/%d", why, static_cast<int>(st), sp->current.valid ? 1 : 0,
            sp->pending_call.valid ? 1 : 0, sp->pending_remote.valid ? 1 : 0);
    sp->disconnecting = netsim_sip_session{};
    if (sp->current.valid) {
        if (needed) {
            sp->disconnecting = sp->current;
            sp->disconnecting_role = sp->current_role;
        }
        sp->current = netsim_sip_session{};
    } else if (sp->pending_call.valid) {
        if (needed) {
            sp->disconnecting = call_session(sp->pending_call);
            sp->disconnecting_role = 0;
        }
    } else if (sp->pending_remote.valid) {
        if (needed) {
            sp->disconnecting = sp->pending_remote;
            sp->disconnecting_role = 1;
        }
    }
    sp->pending_call = call_req{};
    sp->pending_remote = netsim_sip_session{};
    if (!needed)
        return false;
    static const wren_sip_status none{0, wren_str{}};
    wren_sip_ua_event ev{};
    ev.type = WREN_SIP_UA_EVENT_HANGUP;
    ev.data.response.status = &none;
    std::size_t idx;
    if (wren_sip_ua_on_event(sp->ua, &ev, &idx) != 0) {
        sp->ua_reset_needed = true;
        return false;
    }
    run_tm(sp);
    return true;
}

bool netsim_sip_registration_ready(const netsim_sip* sp)
{
    if (!sp->registrar)
        return sp->reg_active;
    for (const auto& b : sp->bindings)
        if (b.valid)
            return true;
    return false;
}

netsim_sip_reg_problem netsim_sip_registration_problem(const netsim_sip* sp)
{
    return sp->registrar || sp->reg_active ? netsim_sip_reg_problem::none : sp->reg_problem;
}

void netsim_sip_set_liveness(netsim_sip* sp, bool (*live)(void*), void* arg, bool (*heard)(void*))
{
    sp->live = live;
    sp->heard = heard;
    sp->live_arg = arg;
}

void netsim_sip_transactions(const netsim_sip* sp, std::size_t* in_use, std::size_t* peak)
{
    *in_use = wren_sip_tm_nactive(sp->tm);
    *peak = std::max(sp->peak_transactions, *in_use);
}

void netsim_sip_set_busy_retry(netsim_sip* sp, bool on)
{
    sp->busy_retry = on;
}

int netsim_sip_binding_count(const netsim_sip* sp)
{
    int n = 0;
    for (const auto& b : sp->bindings)
        n += b.valid ? 1 : 0;
    return n;
}

bool netsim_sip_push_event_for_test(netsim_sip* sp, netsim_sip_event_type type, uint64 nonce)
{
    netsim_sip_session s{};
    s.valid = nonce != 0;
    s.session_nonce = nonce;
    return push_event(sp, type, &s, {});
}
