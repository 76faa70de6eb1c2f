// wren_ua: a command-line SIP phone over the library (no media), to check the library against a
// real server and to drive the interop tests.
//
//   wren_ua [--user NAME] [--server HOST:PORT] [--listen HOST:PORT] [--expires N] [--hold SECONDS]
//           [--ring SECONDS] COMMAND
//   COMMAND: register | call URI | answer
//
// The password comes from the environment variable WREN_PASSWORD, never from the command line.
// Every step is logged on one line to standard output; the password appears in no output.
// Exit status: 0 done as asked, 1 it failed, 2 bad usage.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wren_platform.h"
#include "wren_sip_msg.h"
#include "wren_sip_tm.h"
#include "wren_sip_ua.h"

namespace {

// Set by the signal handler and read by every wait loop, each of which stops early once it is 1;
// volatile sig_atomic_t makes that write valid inside a handler.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Logs one line prefixed "wren_ua: " and flushes at once, so a reader of the output sees each step
// as it happens. Text over 1023 bytes is cut by vsnprintf; the format attribute lets the compiler
// check the arguments.
__attribute__((format(printf, 1, 2))) void say(const char* fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::printf("wren_ua: %s\n", line);
    std::fflush(stdout);
}

// Text from the wire, safe to print: control characters and non-ASCII as \xHH.
std::string clean(const wren_str& s)
{
    std::string out;
    // Copying stops once the output holds 200 characters or more; one escape adds four, so the
    // output can reach 203.
    for (std::size_t i = 0; i < s.l && out.size() < 200; i++) {
        const unsigned char c = s.s._uro[i];
        // Bytes below 0x20 and from 0x7f up are written as \xHH, so CR LF becomes \x0d\x0a.
        if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A host text and port as given on the command line; the port stays 0 until parse_hostport fills
// it.
struct hostport {
    std::string host;
    std::uint16_t port = 0;
};

// Splits HOST:PORT. "[::1]:5070" gives host "::1" and port 5070; "[::1]" alone keeps 5060. Without
// brackets the text is split only at a single colon, so "example.org:5080" splits but a bare "::1"
// stays whole as the host. A port text is decoded with bounds 1 and 65535, and a host that is
// empty or over 255 characters is refused.
bool parse_hostport(const std::string& s, hostport* out)
{
    std::string h = s;
    std::string p;
    if (!h.empty() && h[0] == '[') {
        const auto e = h.find(']');
        if (e == std::string::npos)
            return false;
        // Anything after ']' other than ":PORT" leaves the port text empty, so the default
        // applies.
        p = e + 1 < h.size() && h[e + 1] == ':' ? h.substr(e + 2) : std::string();
        h = h.substr(1, e - 1);
    } else {
        const auto c = h.rfind(':');
        if (c != std::string::npos && h.find(':') == c) {
            p = h.substr(c + 1);
            h = h.substr(0, c);
        }
    }
    if (h.empty() || h.size() > 255)
        return false;
    std::uint32_t port = 5060;
    if (!p.empty()) {
        const wren_str ps = wren_str_make(p.data(), p.size());
        if (wren_str_dec_u32(&ps, &port, 1, 65535) != 0)
            return false;
    }
    out->host = h;
    out->port = static_cast<std::uint16_t>(port);
    return true;
}

// A numeric address for host (names resolved once).
bool resolve(const std::string& host, std::uint16_t port, sockaddr_storage* ss, socklen_t* len)
{
    // Either address family, datagram sockets. Only the first result is used, so a name with
    // several addresses maps to the first one the resolver returns.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string ps = std::to_string(port);
    if (getaddrinfo(host.c_str(), ps.c_str(), &hints, &res) != 0 || res == nullptr)
        return false;
    // The address bytes are copied out before freeaddrinfo releases the result list.
    std::memcpy(ss, res->ai_addr, res->ai_addrlen);
    *len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

// host:port resolved into a transaction address; the address text lives in *textp, which the
// address's host views.
bool resolve_tm_addr(const std::string& host, std::uint16_t port, std::string* textp, wren_sip_tm_addr* ap)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (!resolve(host, port, &ss, &len))
        return false;
    char h[INET6_ADDRSTRLEN] = "";
    // Picks the address field by family; any family other than AF_INET is read as IPv6.
    const void* a = ss.ss_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&ss)->sin_addr)
                                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr);
    inet_ntop(ss.ss_family, a, h, sizeof h);
    *textp = h;
    ap->af = ss.ss_family;
    ap->port = port;
    ap->transport = WREN_SIP_TM_TRANSPORT_UDP;
    // ap->host views the string in *textp, so that string must outlive the address and stay
    // unchanged while the address is used.
    ap->host = wren_str_make(textp->data(), textp->size());
    return true;
}

// State of one run: command-line options, then the socket, transaction manager and user agent,
// then registration and call progress. Library callbacks reach it through this as their arg, so a
// phone must stay at one address while the manager runs.
struct phone {
    // Command line.
    std::string user = "wren";
    std::string password;
    hostport server;
    bool have_server = false;
    hostport listen;
    bool have_listen = false;
    std::uint32_t expires = 300;
    // hold_s counts from the moment the call connected; hold_given tells answer mode whether to
    // hang up after it.
    unsigned hold_s = 1;
    bool hold_given = false;
    unsigned ring_s = 30;
    std::string command;
    std::string uri;

    // Runtime.
    int sock = -1;
    // Created in open_socket; the id generator and policy below are passed to the manager by
    // pointer and must live as long as it does.
    wren_sip_tm* tm = nullptr;
    wren_tm_uac_production_ids ids{};
    wren_sip_tm_id_policy policy{};
    wren_sip_ua* ua = nullptr;
    wren_sip_tm_addr server_addr{};
    // Owns the text that server_addr.host views.
    std::string server_host_text;
    // One Call-ID shared by the first REGISTER, every refresh and the removal.
    std::string reg_call_id;

    // Registration.
    wren_sip_register_state reg{};
    // True only from a successful first REGISTER until main_flow starts the removal; turn
    // refreshes only while it is set.
    bool registered = false;
    bool reg_done = false;
    // Describes the last REGISTER: reg_done turns true on a final outcome or a timeout and is
    // cleared by start_register.
    wren_sip_register_response_result reg_result = WREN_SIP_REGISTER_PENDING;
    wren_sip_tm_uac_callbacks reg_cb{};

    // Call.
    wren_sip_tm_uac_callbacks call_cb{};
    bool call_failed = false;
    bool connected_once = false;
    bool peer_hung_up = false;
    // Transaction index of our BYE, watched by wait_bye.
    std::size_t bye_index = WREN_SIP_TM_NO_INDEX;
    std::uint64_t connected_at = 0;

    // Tears down in reverse order of creation: the user agent, then the transaction manager it
    // uses, then the socket the manager sends on.
    ~phone()
    {
        wren_sip_ua_dtor(ua);
        if (tm != nullptr)
            wren_sip_tm_dtor(tm);
        if (sock >= 0)
            ::close(sock);
    }

    std::uint64_t now() const { return wren_platform_mono_ms(); }

    // Send callback of the manager: resolves the target's host text and port for each datagram and
    // sends the raw bytes from the phone's one socket. Returns 0 only when the whole datagram was
    // sent; a short send or a failed resolution gives -1.
    static int send_to(void* arg, std::size_t, const wren_sip_tm_tx*, const wren_sip_tm_outbound* o)
    {
        auto* ph = static_cast<phone*>(arg);
        sockaddr_storage ss{};
        socklen_t len = 0;
        const std::string host = o->target.host.l ? std::string(o->target.host.s.ro, o->target.host.l) : std::string();
        if (!resolve(host, o->target.port, &ss, &len))
            return -1;
        const ssize_t n = ::sendto(ph->sock, o->raw.s.ro, o->raw.l, 0, reinterpret_cast<sockaddr*>(&ss), len);
        return n == static_cast<ssize_t>(o->raw.l) ? 0 : -1;
    }

    void run_tm(wren_sip_tm_run_out* out)
    {
        // Gives the manager the current monotonic time and the send callback, with this as the
        // callback's argument.
        wren_sip_tm_run_in in{now(), tm, &phone::send_to, this};
        wren_sip_tm_run(&in, out);
    }

    // One turn of the loop: run the manager, wait for a datagram or the next timer (at most
    // max_wait_ms), hand the datagram over.
    void turn(std::uint64_t max_wait_ms)
    {
        // Keep the registration fresh while a call is waited for or held.
        if (registered && reg.registered_once && !reg.registering && reg.requested_expires &&
            reg.next_refresh_at_ms != WREN_SIP_TM_NEVER && now() >= reg.next_refresh_at_ms) {
            // Cleared before sending, so later turns do not start a second refresh for the same
            // due time.
            reg.next_refresh_at_ms = WREN_SIP_TM_NEVER;
            say("refreshing the registration");
            start_register(expires);
        }
        wren_sip_tm_run_out out{};
        // The manager runs first so due retransmissions and timers fire before the wait, and its
        // next_run_at_ms caps the wait.
        run_tm(&out);
        std::uint64_t wait = max_wait_ms;
        const std::uint64_t t = now();
        if (out.next_run_at_ms != WREN_SIP_TM_NEVER)
            wait = out.next_run_at_ms <= t ? 0 : std::min(wait, out.next_run_at_ms - t);
        pollfd pfd{sock, POLLIN, 0};
        // A timeout, an interruption by a signal or a poll error all end the turn without reading.
        if (::poll(&pfd, 1, static_cast<int>(wait)) <= 0)
            return;
        // One byte over the library's maximum message length, so a longer datagram arrives as more
        // than the maximum instead of being cut to exactly that length.
        unsigned char buf[WREN_SIP_MSG_MAX_LEN + 1];
        sockaddr_storage from{};
        socklen_t flen = sizeof from;
        const ssize_t n = ::recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n <= 0)
            return;
        char host[INET6_ADDRSTRLEN] = "";
        wren_sip_tm_addr peer{};
        peer.transport = WREN_SIP_TM_TRANSPORT_UDP;
        peer.af = from.ss_family;
        if (from.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
            inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            peer.port = ntohs(a->sin_port);
        } else if (from.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
            inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            peer.port = ntohs(a->sin6_port);
        } else {
            return;
        }
        // peer.host views the local host array, valid only during this turn.
        peer.host = wren_str_cstr(host);
        wren_sip_tm_handle_incoming_in in{now(), tm, nullptr, &peer, wren_sip_tm_local_addr(tm), buf,
                                          static_cast<std::size_t>(n)};
        wren_sip_tm_handle_incoming_out hout{};
        wren_sip_tm_handle_incoming(&in, &hout);
        // A CANCEL for the pending INVITE is handed to the user agent; the cancel is logged only
        // when it accepts.
        if (hout.event == WREN_SIP_TM_EVENT_CANCELLED && ua != nullptr &&
            wren_sip_ua_on_cancelled(ua, hout.transaction_index, nullptr) == 0)
            say("caller cancelled");
    }

    // ---- Incoming requests ------------------------------------------------------------------
    static void incoming(void* arg, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg)
    {
        // Static trampoline registered in open_socket; arg is the phone.
        static_cast<phone*>(arg)->on_request(hin, msg);
    }

    // Answers a request with a fixed status through a new server transaction; if the manager
    // cannot create one, nothing is sent.
    void respond(const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg, unsigned code, const char* reason)
    {
        wren_sip_tm_new_uas_tr_params p{};
        p.request = msg;
        p.peer = hin->peer;
        p.local = hin->local;
        std::size_t idx;
        if (wren_sip_tm_new_uas_tr(tm, &p, &idx) != 0)
            return;
        const wren_sip_status st{code, wren_str_cstr(reason)};
        wren_sip_tm_uas_response_params rp{};
        rp.status = &st;
        wren_sip_tm_send_uas_response(tm, idx, &rp);
    }

    void on_request(const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg)
    {
        // The method's canonical type drives every decision below; the wire text is kept only for
        // logging.
        const std::uint8_t mt = msg->sline.parsed.rl.method->cantype;
        const std::string method = clean(msg->sline.parsed.rl.onwire.method);
        // ACK never gets a response.
        if (mt == WREN_METHOD_ACK)
            return;
        // Requests within the current dialog: a re-INVITE is refused with 488, a BYE goes to the
        // user agent, and any other method gets 200.
        if (ua != nullptr && wren_sip_ua_matches_transaction(ua, msg)) {
            if (mt != WREN_METHOD_BYE) {
                respond(hin, msg, mt == WREN_METHOD_INVITE ? 488 : 200, mt == WREN_METHOD_INVITE ? "Not Acceptable Here" : "OK");
                return;
            }
            wren_sip_tm_new_uas_tr_params p{};
            p.request = msg;
            p.peer = hin->peer;
            p.local = hin->local;
            std::size_t idx;
            if (wren_sip_tm_new_uas_tr(tm, &p, &idx) != 0)
                return;
            // The user agent answers the BYE itself; peer_hung_up tells hold_call to give that
            // answer time to go out.
            if (wren_sip_ua_on_transaction(ua, idx, msg) == 0) {
                peer_hung_up = true;
                say("peer hung up (BYE), answered 200");
            }
            return;
        }
        // A new INVITE is taken only in answer mode while the user agent is idle; the user agent
        // then owns the transaction, and the state change ends the wait in cmd_answer.
        if (mt == WREN_METHOD_INVITE && command == "answer" && ua != nullptr &&
            wren_sip_ua_get_state(ua) == WREN_SIP_UA_STATE_IDLE) {
            wren_sip_tm_new_uas_tr_params p{};
            p.request = msg;
            p.peer = hin->peer;
            p.local = hin->local;
            std::size_t idx;
            if (wren_sip_tm_new_uas_tr(tm, &p, &idx) != 0)
                return;
            const wren_sip_hdr* from = wren_sip_msg_first_hdr(msg, WREN_HF_FROM);
            say("incoming INVITE for %s from %s", clean(msg->sline.parsed.rl.onwire.ruri).c_str(),
                from != nullptr ? clean(from->onwire.value).c_str() : "?");
            wren_sip_ua_on_transaction(ua, idx, msg);
            return;
        }
        // Requests outside any dialog: OPTIONS gets 200, an INVITE 486, a BYE or CANCEL 481, and
        // every other method 501.
        if (mt == WREN_METHOD_OPTIONS) {
            respond(hin, msg, 200, "OK");
        } else if (mt == WREN_METHOD_INVITE) {
            say("refusing INVITE: busy");
            respond(hin, msg, 486, "Busy Here");
        } else if (mt == WREN_METHOD_BYE || mt == WREN_METHOD_CANCEL) {
            respond(hin, msg, 481, "Call/Transaction Does Not Exist");
        } else {
            say("refusing %s", method.c_str());
            respond(hin, msg, 501, "Not Implemented");
        }
    }

    // ---- Set-up ----------------------------------------------------------------------------------
    bool open_socket()
    {
        hostport lh = listen;
        if (!have_listen) {
            // The address our packets to the server leave from, on a port of the system's choice.
            lh.host = "127.0.0.1";
            lh.port = 0;
            if (have_server) {
                sockaddr_storage ss{};
                socklen_t len = 0;
                if (resolve(server.host, server.port, &ss, &len)) {
                    // Connecting a UDP socket sends nothing; it only makes the system pick the
                    // route and source address, which getsockname then reports. Any failure here
                    // leaves 127.0.0.1.
                    const int s = ::socket(ss.ss_family, SOCK_DGRAM, 0);
                    sockaddr_storage me{};
                    socklen_t ml = sizeof me;
                    char h[INET6_ADDRSTRLEN];
                    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
                        ::getsockname(s, reinterpret_cast<sockaddr*>(&me), &ml) == 0) {
                        const void* a = me.ss_family == AF_INET
                                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&me)->sin_addr)
                                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&me)->sin6_addr);
                        if (inet_ntop(me.ss_family, a, h, sizeof h) != nullptr)
                            lh.host = h;
                    }
                    if (s >= 0)
                        ::close(s);
                }
            }
        }
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (!resolve(lh.host, lh.port, &ss, &len)) {
            say("cannot resolve listen address %s", lh.host.c_str());
            return false;
        }
        sock = ::socket(ss.ss_family, SOCK_DGRAM, 0);
        if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            say("cannot bind %s:%u: %s", lh.host.c_str(), lh.port, std::strerror(errno));
            return false;
        }
        // The id generator needs the platform random source; the policy below passes it to the
        // manager.
        if (wren_tm_uac_production_ids_init(&ids) != 0) {
            say("no random source");
            return false;
        }
        policy.arg = &ids;
        policy.cb = wren_tm_uac_production_id_policy;
        // Static, so it outlives this call while the manager keeps the pointer; being one object,
        // it serves one phone per process.
        static wren_sip_tm_callbacks cbs;
        cbs.arg = this;
        cbs.incoming_request = &phone::incoming;
        wren_sip_tm_ctor_params p{};
        p.sock = sock;
        p.transport = WREN_SIP_TM_TRANSPORT_UDP;
        // At most 32 transactions exist at once.
        p.max_transactions = 32;
        p.callbacks = &cbs;
        p.id_policy = &policy;
        tm = wren_sip_tm_ctor(&p);
        if (tm == nullptr) {
            say("cannot start the transaction manager");
            return false;
        }
        const wren_sip_tm_addr* la = wren_sip_tm_local_addr(tm);
        say("listening on %s:%u", clean(la->host).c_str(), la->port);
        // The server is resolved once here; every REGISTER goes to this address, and so does an
        // INVITE when a server was given.
        if (have_server && !resolve_tm_addr(server.host, server.port, &server_host_text, &server_addr)) {
            say("cannot resolve server %s", server.host.c_str());
            return false;
        }
        return true;
    }

    // ---- Registration ----------------------------------------------------------------------------
    static void reg_response(void* arg, std::size_t i, const wren_sip_tm_tx* tx, wren_msg* m)
    {
        // Response callback of every REGISTER. The library decides the outcome from the response,
        // given the user, password and qop "auth"; this function only records and logs it.
        auto* ph = static_cast<phone*>(arg);
        const wren_str u = wren_str_make(ph->user.data(), ph->user.size());
        const wren_str pw = wren_str_make(ph->password.data(), ph->password.size());
        const wren_str q = WREN_STR_LIT("auth");
        wren_sip_register_response_result r = WREN_SIP_REGISTER_INVALID;
        const unsigned code = m->sline.parsed.sl.status.code;
        const int rc = wren_sip_register_handle_response(&ph->reg, ph->tm, i, tx, m, &u, &pw, &q, ph->now(), &r);
        switch (r) {
        // A provisional answer records nothing.
        case WREN_SIP_REGISTER_PENDING:
            break;
        // The challenge is answered with credentials; reg_done stays false so do_register keeps
        // waiting for the next response.
        case WREN_SIP_REGISTER_AUTH_RETRY:
            say("REGISTER challenged (%u), answering with credentials", code);
            break;
        case WREN_SIP_REGISTER_OK:
            ph->reg_done = true;
            ph->reg_result = r;
            // An OK while requested_expires is 0 answers the removal.
            if (ph->reg.requested_expires)
                say("registered: %u %s, expires %u", code, clean(m->sline.parsed.sl.status.reason_phrase).c_str(),
                    ph->reg.expires);
            else
                say("unregistered: %u", code);
            break;
        // Every other outcome, INVALID included, counts as failure.
        default:
            ph->reg_done = true;
            ph->reg_result = WREN_SIP_REGISTER_FAILED;
            say("REGISTER failed: %u %s (rc %d)", code, clean(m->sline.parsed.sl.status.reason_phrase).c_str(), rc);
            break;
        }
    }
    static void reg_timeout(void* arg, std::size_t, const wren_sip_tm_tx*, wren_sip_tm_uac_timeout_id id)
    {
        auto* ph = static_cast<phone*>(arg);
        // The registration state is told first; then the wait in do_register ends with a failure.
        wren_sip_register_handle_timeout(&ph->reg);
        ph->reg_done = true;
        ph->reg_result = WREN_SIP_REGISTER_FAILED;
        say("REGISTER got no answer (timeout %u)", id);
    }

    // Sends a REGISTER asking for exp seconds; the answer arrives through reg_response.
    bool start_register(std::uint32_t exp)
    {
        // The requested expiry is recorded before sending; reg_response and turn read it to tell a
        // removal (0) from a binding.
        reg.requested_expires = exp;
        reg_done = false;
        reg_cb.arg = this;
        reg_cb.response = &phone::reg_response;
        reg_cb.timeout = &phone::reg_timeout;
        const wren_str u = wren_str_make(user.data(), user.size());
        const wren_str cid = wren_str_make(reg_call_id.data(), reg_call_id.size());
        wren_sip_register_start_params p{};
        p.tm = tm;
        p.call_id = &cid;
        p.target = &server_addr;
        p.username = &u;
        p.callbacks = &reg_cb;
        std::size_t idx;
        const int rc = wren_sip_register_start(&reg, &p, &idx);
        if (rc != 0) {
            say("REGISTER not sent (rc %d)", rc);
            return false;
        }
        say(exp ? "REGISTER sip:%s@%s expires %u" : "REGISTER sip:%s@%s expires %u (removing)", user.c_str(),
            server_host_text.c_str(), exp);
        return true;
    }

    bool do_register(std::uint32_t exp)
    {
        if (!start_register(exp))
            return false;
        // Waits up to 40 s in 200 ms turns and stops early on a signal; true only when the final
        // outcome was OK.
        const std::uint64_t until = now() + 40000;
        while (!reg_done && now() < until && !g_stop)
            turn(200);
        return reg_done && reg_result == WREN_SIP_REGISTER_OK;
    }

    // ---- Calls --------------------------------------------------------------------------------------
    static void emit(void* arg, const wren_sip_ua_emit* e)
    {
        // Logs the user agent's state changes; code is the status of the response that caused the
        // event, or 0 when the event carries no response, as for a call we answered ourselves.
        auto* ph = static_cast<phone*>(arg);
        unsigned code = 0;
        if (e->message != nullptr && e->message->kind == WREN_SIP_MSG_RES)
            code = e->message->sline.parsed.sl.status.code;
        switch (e->type) {
        case WREN_SIP_UA_EMIT_INCOMING:
            say("ringing (100 Trying sent)");
            break;
        case WREN_SIP_UA_EMIT_CONNECTED:
            // connected_at starts the hold time counted in hold_call.
            ph->connected_once = true;
            ph->connected_at = ph->now();
            say(code ? "connected: %u" : "connected (answered)", code);
            break;
        case WREN_SIP_UA_EMIT_DISCONNECTED:
            if (code)
                say("call ended: %u %s", code, clean(e->message->sline.parsed.sl.status.reason_phrase).c_str());
            else
                say("call ended");
            break;
        default:
            break;
        }
    }
    // Logs provisional responses and challenges, then hands every response, final ones included,
    // to the user agent, which moves the call state.
    static void call_response(void* arg, std::size_t i, const wren_sip_tm_tx*, wren_msg* m)
    {
        auto* ph = static_cast<phone*>(arg);
        const unsigned code = m->sline.parsed.sl.status.code;
        if (code < 200)
            say("progress: %u %s", code, clean(m->sline.parsed.sl.status.reason_phrase).c_str());
        else if (code == 401 || code == 407)
            say("INVITE challenged (%u)", code);
        wren_sip_ua_on_tx_response(ph->ua, i, m);
    }
    static void call_timeout(void* arg, std::size_t, const wren_sip_tm_tx*, wren_sip_tm_uac_timeout_id id)
    {
        auto* ph = static_cast<phone*>(arg);
        // Ends the ringing loop in cmd_call even while the user agent is still dialing.
        ph->call_failed = true;
        say("INVITE got no final answer (timeout %u)", id);
    }

    bool make_ua()
    {
        wren_sip_ua_ctor_params cp{};
        cp.tm = tm;
        cp.emit = &phone::emit;
        cp.emit_arg = this;
        // Without --server the user agent has no default target; cmd_call then gives the INVITE
        // its own target.
        cp.default_target = have_server ? &server_addr : nullptr;
        ua = wren_sip_ua_ctor(&cp);
        return ua != nullptr;
    }

    // Waits for the final answer to our BYE (at most 35 s); true for a 2xx.
    bool wait_bye()
    {
        // Reads the BYE transaction's last status each turn: 200 gives true and 481 false; a
        // terminated transaction without a final status, or an index the manager no longer holds,
        // also gives false.
        const std::uint64_t until = now() + 35000;
        while (now() < until) {
            const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(tm, bye_index);
            if (tx == nullptr)
                return false;
            const unsigned code = tx->role_data.uac.last_status_code;
            if (code >= 200) {
                say("BYE answered: %u", code);
                return code < 300;
            }
            if (tx->state == WREN_SIP_TM_STATE_TERMINATED) {
                say("BYE got no answer");
                return false;
            }
            turn(100);
        }
        return false;
    }

    bool hang_up()
    {
        wren_sip_ua_event ev{};
        ev.type = WREN_SIP_UA_EVENT_HANGUP;
        // A hang-up carries no status of its own.
        static const wren_sip_status zero{0, wren_str{}};
        ev.data.response.status = &zero;
        std::size_t idx;
        // The state before the event picks the path: connected sends a BYE and waits for its
        // answer; otherwise the ringing INVITE is cancelled.
        const wren_sip_ua_state before = wren_sip_ua_get_state(ua);
        say(before == WREN_SIP_UA_STATE_CONNECTED ? "hanging up (BYE)" : "hanging up while ringing (CANCEL)");
        if (wren_sip_ua_on_event(ua, &ev, &idx) != 0) {
            say("hang-up refused");
            return false;
        }
        if (before == WREN_SIP_UA_STATE_CONNECTED) {
            bye_index = idx;
            return wait_bye();
        }
        // Let the CANCEL (and anything that follows) go out.
        const std::uint64_t until = now() + 2000;
        while (now() < until)
            turn(100);
        return true;
    }

    // Connected: stay for the hold time or until the peer hangs up; then hang up ourselves.
    bool hold_call(bool hold_forever_without_option)
    {
        // Counted from the connect time, not from entry: with --hold 5 and entry 1 s after
        // connecting, 4 s remain.
        const std::uint64_t until = connected_at + std::uint64_t{hold_s} * 1000;
        // Leaves on a signal, on any state change such as the peer's BYE, or when the hold time is
        // over unless holding without limit.
        while (!g_stop && wren_sip_ua_get_state(ua) == WREN_SIP_UA_STATE_CONNECTED &&
               (hold_forever_without_option || now() < until))
            turn(100);
        // Still connected means the hold ended on time or by a signal, so we send the BYE.
        if (wren_sip_ua_get_state(ua) == WREN_SIP_UA_STATE_CONNECTED)
            return hang_up();
        // Ended by the peer (BYE answered 200) or by the dialog itself (no ACK).
        if (peer_hung_up) {
            // Let the 200 to the BYE go out.
            for (int i = 0; i < 3; i++)
                turn(50);
            return true;
        }
        return false;
    }

    int cmd_call()
    {
        if (!make_ua())
            return 1;
        const std::string to_user = [&] {
            const auto c = uri.find(':'), at = uri.find('@');
            return c != std::string::npos && at != std::string::npos && at > c ? uri.substr(c + 1, at - c - 1)
                                                                              : std::string();
        }();
        // Where the INVITE goes: the server (our proxy) when given, else the URI's host.
        wren_sip_tm_addr target = server_addr;
        std::string target_host;
        if (!have_server) {
            // The URI is parsed into a 1024-byte stack heap whose views live only in this block,
            // so the host is copied into hp.
            alignas(8) unsigned char hb[1024];
            wren_msg_heap h{};
            wren_msg_heap_init(&h, hb, sizeof hb, nullptr, 0);
            const wren_str us = wren_str_make(uri.data(), uri.size());
            const wren_sip_uri* u = wren_sip_uri_parse(&h, &us);
            if (u == nullptr || u->host.l == 0) {
                say("cannot use URI %s", uri.c_str());
                return 2;
            }
            hostport hp;
            hp.host = std::string(u->host.s.ro, u->host.l);
            // A bracketed IPv6 host "[::1]" becomes "::1" for the resolver.
            if (hp.host.size() > 2 && hp.host.front() == '[')
                hp.host = hp.host.substr(1, hp.host.size() - 2);
            // A URI without a port goes to 5060.
            hp.port = static_cast<std::uint16_t>(u->port ? u->port : 5060);
            // target_host owns the text that target.host views and lives until cmd_call returns,
            // past the dial below.
            if (!resolve_tm_addr(hp.host, hp.port, &target_host, &target)) {
                say("cannot resolve %s", hp.host.c_str());
                return 1;
            }
        }
        const wren_str ruri = wren_str_make(uri.data(), uri.size());
        const wren_str u = wren_str_make(user.data(), user.size());
        const wren_str tu = wren_str_make(to_user.data(), to_user.size());
        const wren_str pw = wren_str_make(password.data(), password.size());
        const wren_str q = WREN_STR_LIT("auth");
        call_cb.arg = this;
        call_cb.response = &phone::call_response;
        call_cb.timeout = &phone::call_timeout;
        wren_sip_tm_new_uac_tr_params p{};
        p.request_id = {nullptr, 1, WREN_METHOD_INVITE};
        p.request_target = {&ruri, &target};
        p.parties_by_username = {&u, &u, &tu};
        // The INVITE stays valid 5 s past our own ring limit, so our deadline is the one that ends
        // the ringing.
        p.invite_expires = ring_s + 5;
        p.callbacks = &call_cb;
        wren_sip_ua_credentials cr{&u, &pw, &q};
        wren_sip_ua_event ev{};
        ev.type = WREN_SIP_UA_EVENT_DIAL;
        ev.data.dial.request = &p;
        // Without WREN_PASSWORD no credentials are given to the user agent.
        ev.data.dial.auth = password.empty() ? nullptr : &cr;
        std::size_t idx;
        const int rc = wren_sip_ua_on_event(ua, &ev, &idx);
        if (rc != 0) {
            say("dial refused (rc %d)", rc);
            return 1;
        }
        say("calling %s", uri.c_str());
        const std::uint64_t ring_until = now() + std::uint64_t{ring_s} * 1000;
        // Rings until the call connects or ends, the INVITE times out, a signal arrives or ring_s
        // passes.
        while (!g_stop && !call_failed && wren_sip_ua_get_state(ua) == WREN_SIP_UA_STATE_DIALING && now() < ring_until)
            turn(100);
        // Still dialing here means the ring time ran out, a signal came or the INVITE timed out:
        // the INVITE is cancelled and the call counts as failed.
        if (wren_sip_ua_get_state(ua) == WREN_SIP_UA_STATE_DIALING) {
            hang_up();
            return 1;
        }
        // Any other state here, such as a refused call, is a failure.
        if (wren_sip_ua_get_state(ua) != WREN_SIP_UA_STATE_CONNECTED)
            return 1;
        return hold_call(false) ? 0 : 1;
    }

    int cmd_answer()
    {
        if (!make_ua())
            return 1;
        say("waiting for a call");
        // Waits up to 60 s for on_request to hand an INVITE to the user agent.
        const std::uint64_t until = now() + 60000;
        while (!g_stop && wren_sip_ua_get_state(ua) == WREN_SIP_UA_STATE_IDLE && now() < until)
            turn(200);
        // Only TRYING means an INVITE is waiting; any other state, IDLE after the timeout
        // included, is failure.
        if (wren_sip_ua_get_state(ua) != WREN_SIP_UA_STATE_TRYING) {
            say("no call came");
            return 1;
        }
        wren_sip_ua_event ev{};
        ev.type = WREN_SIP_UA_EVENT_ANSWER;
        static const wren_sip_status zero{0, wren_str{}};
        ev.data.response.status = &zero;
        std::size_t idx;
        if (wren_sip_ua_on_event(ua, &ev, &idx) != 0) {
            say("answer failed");
            return 1;
        }
        // Without --hold the call is held until the peer hangs up or a signal arrives.
        return hold_call(!hold_given) ? 0 : 1;
    }

    int main_flow()
    {
        // SIGINT and SIGTERM only set g_stop, so the loops end and the binding can still be
        // removed.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        if (!open_socket())
            return 1;
        char cid[40];
        unsigned char rnd[12];
        if (wren_platform_random_fill(rnd, sizeof rnd) != 0)
            return 1;
        // Each step writes two hex digits and a NUL; 12 bytes give 24 digits, well inside cid.
        for (std::size_t i = 0; i < sizeof rnd; i++)
            std::snprintf(cid + 2 * i, 3, "%02x", rnd[i]);
        reg_call_id = std::string("reg-") + cid;
        if (have_server) {
            // With a server, a command runs only after the first REGISTER succeeded; "register"
            // has no further command, so its binding is removed right after.
            registered = do_register(expires);
            if (!registered)
                return 1;
        }
        int rc = 0;
        if (command == "call")
            rc = cmd_call();
        else if (command == "answer")
            rc = cmd_answer();
        // Remove our binding again; the command's result stands either way.
        if (registered) {
            registered = false;
            // A REGISTER still in flight, such as a refresh, is waited for up to 5 s, since the
            // removal uses the same registration state.
            if (reg.registering) {
                // A refresh still under way ends first.
                const std::uint64_t until = now() + 5000;
                while (reg.registering && now() < until)
                    turn(100);
            }
            // The result is ignored: the exit status is the command's.
            do_register(0);
        }
        return rc;
    }
};

void usage()
{
    std::fprintf(stderr,
                 "usage: wren_ua [--user NAME] [--server HOST:PORT] [--listen HOST:PORT] [--expires N]\n"
                 "               [--hold SECONDS] [--ring SECONDS] register | call URI | answer\n"
                 "The password is read from the environment variable WREN_PASSWORD.\n");
}

// Decimal text within 0..max: with max 600, "600" passes and "601" is refused. The value is read
// as 64 bits first, so large input is refused rather than cut down.
bool read_uint(const char* s, unsigned long max, unsigned long* out)
{
    const wren_str t = wren_str_cstr(s);
    std::uint64_t v = 0;
    if (wren_str_dec_u64(&t, &v) != 0 || v > max)
        return false;
    *out = static_cast<unsigned long>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    phone ph;
    int i = 1;
    // Options come in pairs "--NAME VALUE" before the command; the first argument not starting
    // with "--" ends them.
    for (; i < argc; i++) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0)
            break;
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char* v = argv[++i];
        unsigned long n = 0;
        // The user name is written into SIP URIs and headers, so it must be non-empty, under 64
        // characters and free of whitespace and the characters <>@:;".
        if (a == "--user" && *v && std::strpbrk(v, " \t\r\n<>@:;\"") == nullptr && std::strlen(v) < 64) {
            ph.user = v;
        } else if (a == "--server" && parse_hostport(v, &ph.server)) {
            ph.have_server = true;
        } else if (a == "--listen" && parse_hostport(v, &ph.listen)) {
            ph.have_listen = true;
        } else if (a == "--expires" && read_uint(v, 86400, &n)) {
            ph.expires = static_cast<std::uint32_t>(n);
        } else if (a == "--hold" && read_uint(v, 3600, &n)) {
            ph.hold_s = static_cast<unsigned>(n);
            ph.hold_given = true;
        } else if (a == "--ring" && read_uint(v, 600, &n)) {
            ph.ring_s = static_cast<unsigned>(n);
        } else {
            usage();
            return 2;
        }
    }
    if (i >= argc) {
        usage();
        return 2;
    }
    ph.command = argv[i++];
    if (ph.command == "call") {
        // call takes exactly one URI, without whitespace.
        if (i >= argc || std::strpbrk(argv[i], " \t\r\n") != nullptr) {
            usage();
            return 2;
        }
        ph.uri = argv[i++];
    } else if (ph.command != "register" && ph.command != "answer") {
        usage();
        return 2;
    }
    // Leftover arguments are refused, and register needs --server; call and answer may run without
    // one.
    if (i != argc || (ph.command == "register" && !ph.have_server)) {
        usage();
        return 2;
    }
    // An unset WREN_PASSWORD leaves the password empty.
    if (const char* pw = std::getenv("WREN_PASSWORD"))
        ph.password = pw;
    return ph.main_flow();
}
