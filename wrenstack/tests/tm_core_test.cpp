// Manager core: construction, timer policy, the slot table and eviction, dispatch of datagrams
// that cannot be handled, and stateless responses.
#include <cerrno>
#include <sys/un.h>

#include "tm_test_util.h"
#include "wren_sip_resp.h"

using namespace tmtest;

namespace {

// Resolving with a null source fills in the defaults, and the expected values show how each timer
// follows from T1 = 500, T2 = 4000 and T4 = 5000. A and E equal T1. B, F, J and L are 64 x T1,
// which is 64 x 500 = 32000. D and K follow T4 at 5000.
TEST(tm_core, TimerPolicyDerivesFromT1T2T4) {
    wren_sip_tm_timer_policy d{};
    wren_sip_tm_timer_policy_resolve(&d, nullptr);
    EXPECT_EQ(d.t1_ms, 500u);
    EXPECT_EQ(d.t2_ms, 4000u);
    EXPECT_EQ(d.t4_ms, 5000u);
    EXPECT_EQ(d.timer_a_ms, 500u);
    EXPECT_EQ(d.timer_b_ms, 32000u);
    EXPECT_EQ(d.timer_d_ms, 5000u);
    EXPECT_EQ(d.timer_e_ms, 500u);
    EXPECT_EQ(d.timer_f_ms, 32000u);
    EXPECT_EQ(d.timer_j_ms, 32000u);
    EXPECT_EQ(d.timer_k_ms, 5000u);
    EXPECT_EQ(d.timer_l_ms, 32000u);
    // Zero fields in src count as unset. With T1 = 100, the derived B and F become 64 x 100 =
    // 6400. The explicit timer_d_ms of 777 is used as given instead of being derived, and K still
    // follows the default T4 of 5000.
    wren_sip_tm_timer_policy src{};
    src.t1_ms = 100;
    src.timer_d_ms = 777;
    wren_sip_tm_timer_policy_resolve(&d, &src);
    EXPECT_EQ(d.timer_b_ms, 6400u);
    EXPECT_EQ(d.timer_f_ms, 6400u);
    EXPECT_EQ(d.timer_d_ms, 777u);
    EXPECT_EQ(d.timer_k_ms, 5000u);
}

// The manager builds its local URI from the socket's bound address, so an IPv6 loopback socket
// gives a URI that starts with "sip:[::1]:" followed by the kernel-chosen port. An AF_UNIX socket
// makes the constructor return null with errno EAFNOSUPPORT, and a null params pointer also gives
// null.
TEST(tm_core, CtorReadsTheLocalAddress) {
    int s6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
    // The host may lack IPv6, so this half is skipped rather than failed when socket or bind
    // refuses.
    if (s6 >= 0) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        if (::bind(s6, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            wren_sip_tm_ctor_params p{s6, WREN_SIP_TM_TRANSPORT_UDP, 2, nullptr, nullptr};
            wren_sip_tm* tm = wren_sip_tm_ctor(&p);
            ASSERT_NE(tm, nullptr);
            std::string uri = str(wren_sip_tm_local_uri(tm));
            EXPECT_EQ(uri.rfind("sip:[::1]:", 0), 0u) << uri;
            wren_sip_tm_dtor(tm);
        }
        ::close(s6);
    }
    int su = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(su, 0);
    wren_sip_tm_ctor_params p{su, WREN_SIP_TM_TRANSPORT_UDP, 2, nullptr, nullptr};
    // errno is cleared first, so EAFNOSUPPORT afterwards can only have come from the constructor.
    errno = 0;
    EXPECT_EQ(wren_sip_tm_ctor(&p), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    ::close(su);
    EXPECT_EQ(wren_sip_tm_ctor(nullptr), nullptr);
}

// The fixture adds a helper that starts one client transaction with fixed identity fields, so each
// successful call takes one more slot of the table.
class core : public bench {
public:
    wren_str user = WREN_STR_LIT("u");
    // Returns the result of wren_sip_tm_new_uac_tr and writes the chosen slot to idx. On refusal
    // idx is WREN_SIP_TM_NO_INDEX, as FullTableAndEviction checks.
    int options(std::size_t* idx) {
        wren_sip_tm_new_uac_tr_params p{};
        p.request_id = {nullptr, 1, 6};
        p.request_target = {nullptr, &peer};
        p.parties_by_username = {&user, &user, &user};
        return wren_sip_tm_new_uac_tr(tm, &p, idx);
    }
};

// Three live client transactions fill a three-slot table, and a fourth is refused until one of
// them becomes evictable. A terminated slot is taken before a completed one, and among completed
// ones the earliest timer K goes first.
TEST_F(core, FullTableAndEviction) {
    make(3);
    std::size_t a, b, c, d;
    ASSERT_EQ(options(&a), 0);
    ASSERT_EQ(options(&b), 0);
    ASSERT_EQ(options(&c), 0);
    // run() sends the three requests, so each slot has a first entry in sent_by for the responses
    // below.
    run();
    // Nothing evictable: refused, table unchanged.
    EXPECT_EQ(options(&d), WREN_SIP_TM_ERR_NO_ROOM);
    EXPECT_EQ(d, WREN_SIP_TM_NO_INDEX);
    EXPECT_EQ(wren_sip_tm_nactive(tm), 3u);
    // a completes first (timer K due earlier), c fails to send (terminated): c goes first.
    ASSERT_EQ(deliver(response_to(sent_by(a)[0].text, 200, "OK")), 0);
    now = 100;
    ASSERT_EQ(deliver(response_to(sent_by(b)[0].text, 200, "OK")), 0);
    // At 600, c's first retransmission (timer E = 500 after its send at 0) is due. Making only c's
    // send fail moves c to TERMINATED while a and b stay completed.
    fail_send = [&](std::size_t i) { return i == c ? -1 : 0; };
    now = 600;
    run();
    // Cleared so that the sends of the new requests below succeed.
    fail_send = nullptr;
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, c)->state, WREN_SIP_TM_STATE_TERMINATED);
    // Each new request replaces an old one instead of adding to the table, so nactive stays at 3.
    ASSERT_EQ(options(&d), 0);
    EXPECT_EQ(d, c);
    std::size_t e;
    ASSERT_EQ(options(&e), 0);
    EXPECT_EQ(e, a);  // the earliest timer K
    EXPECT_EQ(wren_sip_tm_nactive(tm), 3u);
}

// Every slot has its own scratch of 4096 bytes: a manager of n slots holds n requests that each
// fill most of theirs (the block is as large as the size it reports: a sanitizer build sees any
// write past it), and a request larger than one scratch fits in none.
TEST_F(core, EverySlotHoldsItsOwnScratch) {
    // The per-slot cost is the size difference between consecutive slot counts. Getting the same
    // value between 4 and 5 slots shows the size grows linearly, and the lower bound shows each
    // slot carries a wren_sip_tm_tx plus 4096 bytes.
    const std::size_t per = wren_sip_tm_ctor_size(2) - wren_sip_tm_ctor_size(1);
    EXPECT_EQ(wren_sip_tm_ctor_size(5) - wren_sip_tm_ctor_size(4), per);
    EXPECT_GE(per, sizeof(wren_sip_tm_tx) + 4096u);
    make(5);
    static const wren_str ctype = WREN_STR_LIT("text/plain");
    // A 3500-byte body plus its headers fits inside one 4096-byte scratch. A 4100-byte body alone
    // is already larger than one.
    std::string fill(3500, 'f'), over(4100, 'o');
    wren_str body = S(fill);
    auto request = [&](const wren_str* b, std::size_t* idx) {
        wren_sip_tm_new_uac_tr_params p{};
        p.request_id = {nullptr, 1, 6};
        p.request_target = {nullptr, &peer};
        p.parties_by_username = {&user, &user, &user};
        p.payload = {&ctype, b};
        return wren_sip_tm_new_uac_tr(tm, &p, idx);
    };
    std::size_t idx;
    // All five slots take a nearly full request, and every sent body comes back whole, which shows
    // no slot's text ran into another's.
    for (int i = 0; i < 5; i++) ASSERT_EQ(request(&body, &idx), 0) << i;
    run();
    ASSERT_EQ(sent.size(), 5u);
    for (auto& m : sent) EXPECT_EQ(str(parsed(m.text).m->body), fill);
    EXPECT_EQ(request(&body, &idx), WREN_SIP_TM_ERR_NO_ROOM);  // no sixth slot
    // Freeing slot 0 leaves a free slot, so the refusal below is caused by the request's size and
    // not by a full table. The failed attempt takes no slot, so the count stays at 4.
    ASSERT_EQ(wren_sip_tm_drop_transaction(tm, 0), 0);
    wren_str big = S(over);
    EXPECT_EQ(request(&big, &idx), WREN_SIP_TM_ERR_NO_ROOM);
    EXPECT_EQ(wren_sip_tm_nactive(tm), 4u);
}

// Dropping or reaping an INVITE also removes the ACK transaction the manager created for its
// non-2xx final response.
TEST_F(core, DropAndReapTakeChildren) {
    make(4);
    std::size_t inv;
    wren_sip_tm_new_uac_tr_params p{};
    p.request_id = {nullptr, 1, 5};
    p.request_target = {nullptr, &peer};
    ASSERT_EQ(wren_sip_tm_new_uac_tr(tm, &p, &inv), 0);
    run();
    // A 486 to a client INVITE makes the manager create its ACK as a second transaction.
    ASSERT_EQ(deliver(response_to(sent[0].text, 486, "Busy Here", "x")), 0);
    EXPECT_EQ(wren_sip_tm_nactive(tm), 2u);  // the INVITE and its ACK
    // An index past the four-slot table (99) is invalid, while an in-range empty slot (3) reports
    // no match.
    EXPECT_EQ(wren_sip_tm_drop_transaction(tm, 99), WREN_SIP_TM_ERR_INVALID);
    EXPECT_EQ(wren_sip_tm_drop_transaction(tm, 3), WREN_SIP_TM_ERR_NO_MATCH);
    EXPECT_EQ(wren_sip_tm_drop_transaction(tm, inv), 0);
    EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
    // Reaping: a terminated INVITE with its ACK leaves nothing behind.
    ASSERT_EQ(wren_sip_tm_new_uac_tr(tm, &p, &inv), 0);
    run();
    ASSERT_EQ(deliver(response_to(sent.back().text, 486, "Busy Here", "x")), 0);
    run();
    // After the 486, the INVITE waits out timer D (5000 by default) before it is TERMINATED, and
    // this run reaches that moment.
    run_until(now + 5000);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, inv)->state, WREN_SIP_TM_STATE_TERMINATED);
    // Reaping removes the terminated INVITE together with its ACK, which leaves the table empty.
    wren_sip_tm_reap_terminated(tm);
    EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
}

// Each row is a datagram the manager rejects, and the same code is expected both as the return
// value and in out.error. The rows are: text that is not SIP, a request the manager finds
// incomplete, a valid request that no handler takes, and a response with a branch that matches no
// transaction. No message is left in out and nothing is sent.
TEST_F(core, DatagramsThatCannotBeHandled) {
    make();
    struct row {
        std::string text;
        int rc;
    };
    const std::vector<row> rows = {
        {"hello", WREN_SIP_TM_ERR_NOT_SIP},
        {"OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: c\r\n"
         "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         WREN_SIP_TM_ERR_MISSING},
        {peer_request("OPTIONS", "z9hG4bKx", "c", 1), WREN_SIP_TM_ERR_STATE},  // no handler takes it
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKnothing\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\n"
         "Call-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         WREN_SIP_TM_ERR_NO_MATCH},
    };
    // Without an incoming_request handler.
    wren_sip_tm_dtor(tm);
    // The fixture's manager is replaced by one built with no callbacks and tm_cb is cleared, so
    // nothing can take the valid OPTIONS. The socket is rebound to IPv4 loopback on an ephemeral
    // port.
    tm = nullptr;
    ::close(sock);
    tm_cb = {};
    sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    wren_sip_tm_ctor_params p{sock, WREN_SIP_TM_TRANSPORT_UDP, 4, nullptr, nullptr};
    tm = wren_sip_tm_ctor(&p);
    ASSERT_NE(tm, nullptr);
    for (const auto& r : rows) {
        wren_sip_tm_handle_incoming_out out{};
        EXPECT_EQ(deliver(r.text, &out), r.rc) << r.text;
        EXPECT_EQ(out.error, r.rc);
        EXPECT_EQ(out.message, nullptr);
    }
    // Running the manager after the rejections shows none of them queued a response.
    run();
    EXPECT_TRUE(sent.empty());
}

// The handler answers with wren_sip_tm_send_simple_response. That call creates a server
// transaction (match_kind CREATED) and sends a 501 that echoes the request's CSeq "3 INFO".
TEST_F(core, SimpleResponseThroughANewTransaction) {
    make();
    on_request = [&](const wren_sip_tm_handle_incoming_in* hin, wren_msg* m) {
        EXPECT_EQ(wren_sip_tm_send_simple_response(tm, hin, m, &wren_sip_res_not_impl), 0);
    };
    const std::string req = peer_request("INFO", "z9hG4bKi", "ci", 3);
    wren_sip_tm_handle_incoming_out out{};
    ASSERT_EQ(deliver(req, &out), 0);
    EXPECT_EQ(out.match_kind, WREN_SIP_TM_MATCH_CREATED);
    run();
    ASSERT_EQ(sent.size(), 1u);
    parsed r(sent[0].text);
    EXPECT_EQ(r.code(), 501u);
    EXPECT_EQ(r.first(6), "3 INFO");
    // Its retransmission is absorbed by the transaction and answered again.
    ASSERT_EQ(deliver(req, &out), 0);
    EXPECT_EQ(out.event, WREN_SIP_TM_EVENT_REQUEST_RETRANSMIT);
    run();
    EXPECT_EQ(sent.size(), 2u);
}

// ---- Stateless responses -------------------------------------------------------------------------

struct capture {
    // Collects each buffer the stateless sender writes, one string per call. cb returns 0 to
    // report success.
    std::vector<std::string> out;
    static int cb(void* a, const char* buf, std::size_t len) {
        static_cast<capture*>(a)->out.emplace_back(buf, len);
        return 0;
    }
};

// A stateless 501 copies both Via values in their original order and the Record-Route, echoes
// CSeq, and leaves out two headers the test checks to be empty. It gives To a generated
// nine-character tag that starts with 's'.
TEST(tm_stateless, CopiesViaRecordRouteAndTheIdentity) {
    std::string req = "INVITE sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP p1;branch=z9hG4bK1\r\nVia: SIP/2.0/UDP p2;branch=z9hG4bK2\r\n"
                      "Record-Route: <sip:p1;lr>\r\nFrom: <sip:b@h>;tag=9\r\nTo: <sip:a@h>\r\nCall-ID: cc\r\n"
                      "CSeq: 4 INVITE\r\nContact: <sip:b@p2>\r\nUser-Agent: x\r\nContent-Length: 0\r\n\r\n";
    parsed p(req);
    ASSERT_NE(p.m, nullptr);
    capture c;
    ASSERT_EQ(wren_sip_send_stateless_response(p.m, &wren_sip_res_not_impl, &capture::cb, &c), 0);
    ASSERT_EQ(c.out.size(), 1u);
    parsed r(c.out[0]);
    ASSERT_NE(r.m, nullptr);
    EXPECT_EQ(r.code(), 501u);
    EXPECT_EQ(r.all(30), (std::vector<std::string>{"SIP/2.0/UDP p1;branch=z9hG4bK1", "SIP/2.0/UDP p2;branch=z9hG4bK2"}));
    EXPECT_EQ(r.all(21), (std::vector<std::string>{"<sip:p1;lr>"}));
    EXPECT_TRUE(r.all(8).empty());
    EXPECT_TRUE(r.all(29).empty());
    EXPECT_EQ(r.first(6), "4 INVITE");
    // The same request text yields the same tag, so answering the identical request a second time
    // produces byte-identical output.
    std::string tag = param(r.first(28), "tag");
    ASSERT_EQ(tag.size(), 9u);
    EXPECT_EQ(tag[0], 's');
    // The retransmitted request gets the same tag.
    capture c2;
    parsed p2(req);
    ASSERT_EQ(wren_sip_send_stateless_response(p2.m, &wren_sip_res_not_impl, &capture::cb, &c2), 0);
    EXPECT_EQ(c2.out[0], c.out[0]);
}

TEST(tm_stateless, TagVersionAndRefusals) {
    // Builds an OPTIONS with a chosen version token, To value, optional CSeq line and number of
    // Via lines.
    auto make_req = [](const std::string& ver, const std::string& to, bool cseq, int nvia) {
        std::string r = "OPTIONS sip:a@h " + ver + "\r\n";
        for (int i = 0; i < nvia; i++) r += "Via: SIP/2.0/UDP p" + std::to_string(i) + ";branch=z9hG4bK" + std::to_string(i) + "\r\n";
        r += "From: <sip:b@h>;tag=9\r\nTo: " + to + "\r\nCall-ID: cc\r\n";
        if (cseq) r += "CSeq: 4 OPTIONS\r\n";
        return r + "Content-Length: 0\r\n\r\n";
    };
    capture c;
    {
        // The version token is echoed exactly as written, lowercase "sip/2.0", and a To tag
        // already present is kept rather than replaced.
        parsed p(make_req("sip/2.0", "<sip:a@h>;tag=given", true, 1));
        ASSERT_NE(p.m, nullptr);
        ASSERT_EQ(wren_sip_send_stateless_response(p.m, &wren_sip_res_not_impl, &capture::cb, &c), 0);
        EXPECT_EQ(c.out.back().rfind("sip/2.0 501 Not Implemented\r\n", 0), 0u);
        parsed r(c.out.back());
        EXPECT_EQ(r.first(28), "<sip:a@h>;tag=given");
    }
    {
        // Without CSeq the parser may refuse the text. When it does parse, the response cannot be
        // built and the call reports ERR_ALLOC.
        parsed p(make_req("SIP/2.0", "<sip:a@h>", false, 1));
        if (p.m) {
            EXPECT_EQ(wren_sip_send_stateless_response(p.m, &wren_sip_res_not_impl, &capture::cb, &c), WREN_SIP_TM_ERR_ALLOC);
        }
    }
    {
        // Forty Via lines are more than the responder can hold, so this also reports ERR_ALLOC.
        parsed p(make_req("SIP/2.0", "<sip:a@h>", true, 40));
        ASSERT_NE(p.m, nullptr);
        EXPECT_EQ(wren_sip_send_stateless_response(p.m, &wren_sip_res_not_impl, &capture::cb, &c), WREN_SIP_TM_ERR_ALLOC);
    }
    {
        parsed p(make_req("SIP/2.0", "<sip:a@h>", true, 1));
        auto failing = [](void*, const char*, std::size_t) { return -1; };
        // A sender that returns -1 makes the call report ERR_INVALID, as does a null request.
        EXPECT_EQ(wren_sip_send_stateless_response(p.m, &wren_sip_res_not_impl, failing, nullptr), WREN_SIP_TM_ERR_INVALID);
        EXPECT_EQ(wren_sip_send_stateless_response(nullptr, &wren_sip_res_not_impl, &capture::cb, &c), WREN_SIP_TM_ERR_INVALID);
    }
}

} // namespace
