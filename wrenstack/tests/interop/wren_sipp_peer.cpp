// A small SIP peer over the transaction manager, for the interop tests against sipp. One call
// per run, bounded by a deadline; exit status 0 when the call went as the mode expects.
//
//   wren_sipp_peer uas        <port>              answer an INVITE 180 then 200, take ACK and BYE
//   wren_sipp_peer uas-cancel <port>              answer 180, let the caller CANCEL (487, ACK)
//   wren_sipp_peer uac        <port> <peer-port>  call, ACK the 200, hang up with BYE
//   wren_sipp_peer uac-busy   <port> <peer-port>  call, get 486, ACK it
//   wren_sipp_peer uac-register <port> <peer-port> REGISTER as alice, answer the 401 with digest
//   wren_sipp_peer uac-proxy  <port> <proxy-port> call bob through a record-routing proxy, BYE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wren_platform.h"
#include "wren_sip_msg.h"
#include "wren_sip_tm.h"
#include "wren_sip_tm_auth.h"
#include "wren_sip_dialog.h"

namespace {

// Holds all state for the one call this process handles. The callbacks below ignore their void*
// context and reach this state through the global P, so there can be only one. The main loop exits
// once done is set; failed and why say how the run ended.
struct peer {
    std::string mode;
    int sock = -1;
    wren_sip_tm* tm = nullptr;
    bool done = false;
    bool failed = false;
    const char* why = "";
    // Server side.
    std::size_t invite = WREN_SIP_TM_NO_INDEX;
    // The delay before the next resend of the 200. It doubles after each resend and is capped at
    // 4000: 500, 1000, 2000, 4000, 4000, and so on.
    std::uint32_t retry_ms = 500;
    // Set by the owner's ACK callback. It stops the 2xx resends and is the only condition under
    // which a BYE is accepted.
    bool acked = false;
    // Used only in uas-cancel mode. It is set when the CANCELLED event names the INVITE
    // transaction, so that a later ACK event ends the run.
    bool cancelled = false;
    // Client side.
    std::size_t bye = WREN_SIP_TM_NO_INDEX;
    // A monotonic time in milliseconds at which the loop sets done; 0 means no end is scheduled.
    // Scheduling an end a little ahead keeps the transaction manager running for a short grace
    // period after the outcome is known.
    std::uint64_t done_at = 0;
    // The backing store for the message heap that builds the BYE. As a member of the global P it
    // lives for the whole run, unlike a local array in uac_response.
    alignas(8) unsigned char dheap_buf[2048];
};

peer P;

// Marks the run as failed and ends the loop at its next check. A later call overwrites why, so the
// last reason is the one printed. It returns void, so callers in void functions can write return
// fail(...).
void fail(const char* why) {
    P.failed = true;
    P.done = true;
    P.why = why;
}

// The transport callback given to wren_sip_tm_run. It parses the target host as a dotted IPv4
// literal and sends the raw datagram on the shared socket. It returns -5 when the host is not such
// a literal, -1 when the send fails or is short, and 0 when every byte went out.
int send_to(void*, std::size_t, const wren_sip_tm_tx*, const wren_sip_tm_outbound* o) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(o->target.port);
    std::string host(o->target.host.s.ro ? o->target.host.s.ro : "", o->target.host.l);
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return -5;
    ssize_t n = sendto(P.sock, o->raw.s.ro, o->raw.l, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return n == static_cast<ssize_t>(o->raw.l) ? 0 : -1;
}

// ---- Called side ------------------------------------------------------------------------------

const wren_sip_tm_uas_owner owner_ops = {
    // The 2xx goes out again at T1, 2 T1, ... up to T2 until the ACK comes.
    [](void*, std::uint64_t now_ms) {
        // Once the ACK has arrived the owner stops asking to be called again, which ends the
        // resends.
        if (P.acked) return;
        // Asks the transaction manager to call this owner again after retry_ms. For example, at
        // now=1000 with retry_ms=500 the next call is at 1500, and retry_ms becomes 1000.
        wren_sip_tm_uas_send_at(P.tm, P.invite, &P, now_ms + P.retry_ms);
        P.retry_ms = std::min<std::uint32_t>(P.retry_ms * 2, 4000);
    },
    [](void*) { P.acked = true; },
    [](void*) {
        // Reached when the manager gives up waiting for the ACK. It marks the run failed before
        // handing 1 back to the manager.
        fail("no ACK for the 200");
        return 1;
    },
};

// Sends a response that carries only a status on an existing server transaction. If the manager
// refuses it, the run fails.
void respond(std::size_t idx, const wren_sip_status* st) {
    wren_sip_tm_uas_response_params rp{};
    rp.status = st;
    if (wren_sip_tm_send_uas_response(P.tm, idx, &rp) != 0) fail("response refused");
}

// Dispatches each incoming request that the transaction manager does not match itself. The first
// INVITE opens a server transaction and gets a 180. A BYE is answered only after the ACK has
// arrived. Anything else except an ACK gets a 501.
void incoming_request(void*, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg) {
    // The method's canonical type comes from the parsed request line. A request line without a
    // method record counts as 0 and ends in the 501 branch.
    std::uint8_t mt = msg->sline.parsed.rl.method ? msg->sline.parsed.rl.method->cantype : 0;
    wren_sip_tm_new_uas_tr_params p{};
    p.request = msg;
    p.peer = hin->peer;
    p.local = hin->local;
    p.timers = hin->timers;
    std::size_t idx;
    // Only the first INVITE is taken. Once P.invite is set, another INVITE falls through to the
    // 501 branch.
    if (mt == WREN_METHOD_INVITE && P.invite == WREN_SIP_TM_NO_INDEX) {
        if (wren_sip_tm_new_uas_tr(P.tm, &p, &idx) != 0) return fail("INVITE refused");
        P.invite = idx;
        respond(idx, &wren_sip_res_ringing);
        // In uas mode the 200 follows the 180 at once. In uas-cancel mode only the 180 goes out,
        // which leaves the transaction open for the caller's CANCEL.
        if (P.mode == "uas") {
            // The owner is installed before the 200 is sent, so the resend and ACK callbacks are
            // already in place for that response.
            wren_sip_tm_uas_set_owner(P.tm, idx, &owner_ops, &P);
            respond(idx, &wren_sip_res_ok);
        }
        return;
    }
    // A BYE that arrives before the ACK is not taken here and is answered 501 below.
    if (mt == WREN_METHOD_BYE && P.acked) {
        if (wren_sip_tm_new_uas_tr(P.tm, &p, &idx) != 0) return fail("BYE refused");
        respond(idx, &wren_sip_res_ok);
        // After answering the BYE, the loop runs 300 ms longer so a resent BYE can still be
        // answered by the transaction.
        P.done_at = wren_platform_mono_ms() + 300;
        return;
    }
    // Anything else gets 501.
    if (mt != WREN_METHOD_ACK && wren_sip_tm_new_uas_tr(P.tm, &p, &idx) == 0) respond(idx, &wren_sip_res_not_impl);
}

// ---- Calling side -------------------------------------------------------------------------------

void uac_response(void*, std::size_t idx, const wren_sip_tm_tx*, wren_msg* msg) {
    // The status code from the parsed status line decides every branch below.
    unsigned code = msg->sline.parsed.sl.status.code;
    // For the BYE transaction, provisional responses are ignored. A 2xx schedules the end 300 ms
    // later, and any other final response fails the run.
    if (idx == P.bye) {
        if (code >= 200) {
            if (code < 300) P.done_at = wren_platform_mono_ms() + 300;
            else fail("BYE refused");
        }
        return;
    }
    // Provisional responses to the first request (INVITE or REGISTER) need no action.
    if (code < 200) return;
    if (P.mode == "uac-register") {
        // These credentials answer the digest challenge. They are static so their storage outlives
        // this call.
        static const wren_str user = WREN_STR_LIT("alice"), pass = WREN_STR_LIT("secret"), qop = WREN_STR_LIT("auth");
        if (code == 401) {
            // A 401 is answered with a digest-authenticated REGISTER built from the challenge. If
            // the helper returns nonzero, the run fails.
            if (wren_tm_uac_register_reply_auth(P.tm, idx, msg, &user, &pass, &qop, nullptr, 0) != 0) fail("no credentials");
        } else if (code == 200) {
            std::uint32_t expires = 0;
            // The 200 must grant exactly the 60 seconds that main asked for through
            // contact_expires. Any other lifetime, or none, fails the run.
            if (wren_tm_uac_extract_register_expires(msg, &user, &expires, nullptr) != 0 || expires != 60)
                return fail("no registration lifetime");
            P.done_at = wren_platform_mono_ms() + 100;
        } else {
            fail("registration refused");
        }
        return;
    }
    if (P.mode == "uac-busy") {
        if (code == 486) P.done_at = wren_platform_mono_ms() + 1500;  // let the ACK absorb any resend
        else fail("expected 486");
        return;
    }
    // Any final response from 300 upwards to the INVITE ends the run as a failure. Only a 2xx
    // continues to the hang-up below.
    if (code >= 300) return fail("call refused");
    // Hang up at once through the dialog the 200 formed.
    wren_msg_heap h;
    // The BYE parameters are built in a heap over P.dheap_buf.
    wren_msg_heap_init(&h, P.dheap_buf, sizeof P.dheap_buf, nullptr, 0);
    wren_sip_tm_dialog_request dr;
    // The dialog's identity and route set are taken from the 200 itself, and BYE is named as the
    // method to build.
    if (wren_sip_tm_init_uac_dialog_request_params(P.tm, idx, msg, WREN_METHOD_BYE, &h, &dr) != 0)
        return fail("no dialog from the 200");
    // Raises by one the CSeq that the init filled in before the BYE is sent.
    dr.request_id.cseq++;
    wren_sip_tm_new_in_dialog_transaction_params p;
    wren_sip_tm_dialog_request_get_params(&dr, &p);
    // These callbacks are static so that the address placed in p stays valid after this function
    // returns. They send BYE responses back into uac_response, where idx == P.bye picks the BYE
    // branch.
    static wren_sip_tm_uac_callbacks cb;
    cb.response = uac_response;
    cb.timeout = [](void*, std::size_t, const wren_sip_tm_tx*, wren_sip_tm_uac_timeout_id) { fail("BYE timed out"); };
    p.callbacks = &cb;
    // On success the new transaction's index is written into P.bye, which is how later responses
    // are told apart from those to the INVITE.
    if (wren_sip_tm_new_in_dialog_transaction(P.tm, &p, &P.bye) != 0) fail("BYE not created");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: wren_sipp_peer uas|uas-cancel|uac|uac-busy <port> [<peer-port>]\n");
        return 2;
    }
    P.mode = argv[1];
    // The uac modes need a third argument, the peer's port. Any mode that is neither a uac mode
    // nor uas nor uas-cancel exits with status 2.
    bool uac = P.mode == "uac" || P.mode == "uac-busy" || P.mode == "uac-register" || P.mode == "uac-proxy";
    if ((uac && argc < 4) || (!uac && P.mode != "uas" && P.mode != "uas-cancel")) return 2;
    P.sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The local port is taken from argv[2] by atoi, and the socket is bound on the loopback
    // address only.
    a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // A failed socket() also lands here, since P.sock < 0 is tested before bind is attempted.
    if (P.sock < 0 || bind(P.sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        return 1;
    }
    wren_tm_uac_production_ids ids{};
    if (wren_tm_uac_production_ids_init(&ids) != 0) return 1;
    wren_sip_tm_id_policy pol{&ids, &wren_tm_uac_production_id_policy};
    // Only the incoming-request callback is given; the first slot is left null.
    wren_sip_tm_callbacks cbs{nullptr, incoming_request};
    wren_sip_tm_ctor_params cp{P.sock, WREN_SIP_TM_TRANSPORT_UDP, 16, &cbs, &pol};
    P.tm = wren_sip_tm_ctor(&cp);
    if (!P.tm) return 1;
    // The ACK of a 2xx is the dialog layer's.
    wren_sip_dialog_attach(P.tm);

    std::uint64_t start = wren_platform_mono_ms();
    // The whole call must finish within 20 seconds of start. Otherwise the run reports that the
    // deadline passed.
    const std::uint64_t deadline = start + 20000;
    wren_sip_tm_addr target{};
    wren_str host = WREN_STR_LIT("127.0.0.1"), user = WREN_STR_LIT("sapper"), callee = WREN_STR_LIT("service"),
             bob_uri = WREN_STR_LIT("sip:bob@127.0.0.1");
    // Each client mode starts exactly one client transaction before the loop: a REGISTER in
    // uac-register mode, and an INVITE in every other client mode. Everything after that is driven
    // by uac_response.
    if (uac) {
        target.af = AF_INET;
        target.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
        target.transport = WREN_SIP_TM_TRANSPORT_UDP;
        target.host = host;
        static wren_sip_tm_uac_callbacks cb;
        cb.response = uac_response;
        cb.timeout = [](void*, std::size_t, const wren_sip_tm_tx*, wren_sip_tm_uac_timeout_id) { fail("INVITE timed out"); };
        static const wren_str alice = WREN_STR_LIT("alice");
        bool reg = P.mode == "uac-register";
        wren_sip_tm_new_uac_tr_params p{};
        // The first request always carries CSeq 1.
        p.request_id = {nullptr, 1, reg ? WREN_METHOD_REGISTER : WREN_METHOD_INVITE};
        p.request_target = {nullptr, &target};
        // A REGISTER names alice in all three party slots. A call uses the sapper user for the
        // first two slots and service for the third.
        p.parties_by_username = reg ? wren_sip_tm_request_parties{&alice, &alice, &alice}
                                    : wren_sip_tm_request_parties{&user, &user, &callee};
        p.contact_expires = reg ? 60 : 0;
        // Only in proxy mode is the request URI replaced by bob's URI. The datagram still goes to
        // the target, which here is the proxy's port.
        if (P.mode == "uac-proxy") p.request_target.request_uri = &bob_uri;
        p.callbacks = &cb;
        std::size_t idx;
        if (wren_sip_tm_new_uac_tr(P.tm, &p, &idx) != 0) return 1;
    }
    // 65536 bytes is larger than any UDP payload can be, so recvfrom never truncates a datagram.
    char buf[65536];
    std::uint64_t next = 0;
    for (;;) {
        std::uint64_t now = wren_platform_mono_ms();
        // A scheduled end takes effect before the manager runs again, so nothing is sent after
        // done_at.
        if (P.done_at && now >= P.done_at) P.done = true;
        if (P.done || now >= deadline) break;
        wren_sip_tm_run_in ri{now, P.tm, send_to, nullptr};
        wren_sip_tm_run_out ro{};
        wren_sip_tm_run(&ri, &ro);
        // Terminated transactions are freed after each run, while the manager's indices are still
        // in use by the code above.
        wren_sip_tm_reap_terminated(P.tm);
        // Sleeps until the manager's next timer, but for at most 100 ms, so done_at and the
        // deadline are checked often. For example, with a timer 4000 ms away the wait is 100; with
        // one 30 ms away the wait is 30.
        next = std::min<std::uint64_t>(ro.next_run_at_ms, now + 100);
        // A timer already due gives a wait of 0, so poll returns at once.
        int wait = next > now ? static_cast<int>(next - now) : 0;
        pollfd pfd{P.sock, POLLIN, 0};
        if (poll(&pfd, 1, wait) > 0) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(P.sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            // A failed or empty read is skipped, and the loop starts over with a fresh time.
            if (n <= 0) continue;
            char fh[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &from.sin_addr, fh, sizeof fh);
            // The sender's address and port become the peer address given to the manager.
            // Responses to requests from that sender are sent back to it.
            wren_sip_tm_addr pa{AF_INET, ntohs(from.sin_port), WREN_SIP_TM_TRANSPORT_UDP, wren_str_cstr(fh)};
            // The current time is taken again here because poll may have slept up to the full
            // wait.
            wren_sip_tm_handle_incoming_in hi{wren_platform_mono_ms(), P.tm, nullptr, &pa, wren_sip_tm_local_addr(P.tm),
                                              buf, static_cast<std::size_t>(n)};
            wren_sip_tm_handle_incoming_out ho{};
            wren_sip_tm_handle_incoming(&hi, &ho);
            // uas-cancel mode succeeds by watching events: first the CANCEL of our INVITE, then
            // the ACK. After the ACK, the run ends 300 ms later.
            if (P.mode == "uas-cancel") {
                if (ho.event == WREN_SIP_TM_EVENT_CANCELLED && ho.transaction_index == P.invite) P.cancelled = true;
                if (ho.event == WREN_SIP_TM_EVENT_ACK && P.cancelled) P.done_at = wren_platform_mono_ms() + 300;
            }
        }
    }
    wren_sip_tm_dtor(P.tm);
    close(P.sock);
    // A run fails if fail() was called or if the deadline came first. A mode whose expected
    // outcome never happens is reported as the deadline passing.
    if (P.failed || !P.done) {
        std::fprintf(stderr, "wren_sipp_peer %s: %s\n", P.mode.c_str(), P.failed ? P.why : "deadline passed");
        return 1;
    }
    std::fprintf(stderr, "wren_sipp_peer %s: done\n", P.mode.c_str());
    return 0;
}
