// The user agent, its dialogs and the REGISTER client on the virtual clock, against a scripted
// peer: calls in both directions, route sets, challenges, hang-ups at every stage.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tm_test_util.h"
#include "wren_sip_digest.h"
#include "wren_sip_ua.h"

using namespace tmtest;

namespace {

// A copy of each emit: its type, state and transaction index, plus the status code of a response
// or the method of a request when the emit carries a message.
struct emitted {
    wren_sip_ua_emit_type type;
    wren_sip_ua_state state;
    std::size_t index;
    unsigned code;  // status of the message, or 0 (a request or none)
    std::string method;
};

class ua_bench : public bench {
public:
    wren_sip_ua* ua = nullptr;
    std::vector<emitted> emits;
    // The transaction index of the last incoming INVITE that wren_sip_ua_matches_transaction
    // reported no match for; on_request sets it.
    std::size_t invite_tx = WREN_SIP_TM_NO_INDEX;
    // Sends the responses of client transactions that dial opens to wren_sip_ua_on_tx_response.
    wren_sip_tm_uac_callbacks uac_cb{};
    // Return codes of wren_sip_ua_on_tx_response, one per response delivered.
    std::vector<int> response_rcs;
    wren_str alice = WREN_STR_LIT("alice"), bob = WREN_STR_LIT("bob");
    wren_str pass = WREN_STR_LIT("pw");
    wren_str qop = WREN_STR_LIT("auth");

    void TearDown() override
    {
        // The user agent was built on tm, so it is destroyed before bench::TearDown destroys the
        // manager.
        wren_sip_ua_dtor(ua);
        ua = nullptr;
        bench::TearDown();
    }

    void make_ua(std::size_t slots = 8)
    {
        // The application: every new request goes to the user agent (as a server transaction).
        on_request = [this](const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg) {
            wren_sip_tm_new_uas_tr_params p{};
            p.request = msg;
            p.peer = hin->peer;
            p.local = hin->local;
            std::size_t idx;
            // When the manager cannot open a server transaction, the request is dropped and the
            // user agent never sees it.
            if (wren_sip_tm_new_uas_tr(tm, &p, &idx) != 0)
                return;
            if (msg->sline.parsed.rl.method->cantype == WREN_METHOD_INVITE && !wren_sip_ua_matches_transaction(ua, msg))
                invite_tx = idx;
            wren_sip_ua_on_transaction(ua, idx, msg);
        };
        make(slots);
        wren_sip_ua_ctor_params cp{};
        cp.tm = tm;
        cp.emit_arg = this;
        cp.emit = [](void* arg, const wren_sip_ua_emit* e) {
            auto* b = static_cast<ua_bench*>(arg);
            emitted x{e->type, e->state, e->transaction_index, 0, std::string()};
            // The message can be null, for example on our own hang-up, and then code stays 0 and
            // method stays empty.
            if (e->message != nullptr) {
                if (e->message->kind == WREN_SIP_MSG_RES)
                    x.code = e->message->sline.parsed.sl.status.code;
                else
                    x.method = str(e->message->sline.parsed.rl.onwire.method);
            }
            b->emits.push_back(x);
        };
        ua = wren_sip_ua_ctor(&cp);
        ASSERT_NE(ua, nullptr);
        uac_cb.arg = this;
        uac_cb.response = [](void* arg, std::size_t i, const wren_sip_tm_tx*, wren_msg* m) {
            auto* b = static_cast<ua_bench*>(arg);
            b->response_rcs.push_back(wren_sip_ua_on_tx_response(b->ua, i, m));
        };
    }

    // Dials bob at the peer with CSeq 1 and an SDP body. A null call_id leaves it to the manager
    // to make one. With with_auth, the credentials alice/pw with qop auth go along with the dial.
    int dial(std::size_t* idx, const wren_str* call_id = nullptr, bool with_auth = false)
    {
        wren_sip_tm_new_uac_tr_params p{};
        p.request_id = {call_id, 1, WREN_METHOD_INVITE};
        p.request_target = {nullptr, &peer};
        p.parties_by_username = {&alice, &alice, &bob};
        p.callbacks = &uac_cb;
        // These are static so the payload pointers stay valid after dial returns.
        static const wren_str ct = WREN_STR_LIT("application/sdp");
        static const wren_str body = WREN_STR_LIT("v=0\r\n");
        p.payload = {&ct, &body};
        wren_sip_ua_credentials cr{&alice, &pass, &qop};
        wren_sip_ua_event ev{};
        ev.type = WREN_SIP_UA_EVENT_DIAL;
        ev.data.dial.request = &p;
        ev.data.dial.auth = with_auth ? &cr : nullptr;
        return wren_sip_ua_on_event(ua, &ev, idx);
    }
    int event(wren_sip_ua_event_type t, unsigned code = 0, std::size_t* idx = nullptr)
    {
        // Static so the status pointer stays valid after the call; each call overwrites it. code
        // is the status given with ANSWER or HANGUP.
        static wren_sip_status st;
        st = {code, WREN_STR_LIT("X")};
        wren_sip_ua_event ev{};
        ev.type = t;
        ev.data.response.status = &st;
        std::size_t dummy;
        return wren_sip_ua_on_event(ua, &ev, idx ? idx : &dummy);
    }
    // The last message sent whose request method or status code is `what`.
    std::string last(const std::string& what) const
    {
        // Searches from the newest message back; a request matches on its method and a response on
        // its code written as text.
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            parsed p(it->text);
            if (p.m && ((p.m->kind == WREN_SIP_MSG_REQ && p.method() == what) ||
                        (p.m->kind == WREN_SIP_MSG_RES && std::to_string(p.code()) == what)))
                return it->text;
        }
        return std::string();
    }
    // Returns a pointer into sent, which goes stale once sent grows or is cleared.
    const sent_msg* last_sent(const std::string& what) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            parsed p(it->text);
            if (p.m && p.m->kind == WREN_SIP_MSG_REQ && p.method() == what)
                return &*it;
        }
        return nullptr;
    }
    std::size_t count(const std::string& what) const
    {
        std::size_t n = 0;
        for (auto& m : methods_sent())
            n += m == what;
        return n;
    }
};

// The nonces contain '+' and '/', and the tests expect them to be quoted back unchanged.
const std::string challenge401 =
    "WWW-Authenticate: Digest realm=\"example.net\", nonce=\"a+b/c\", qop=\"auth\"\r\n";
const std::string challenge407 =
    "Proxy-Authenticate: Digest realm=\"example.net\", nonce=\"n1/x+\", qop=\"auth\"\r\n";
const std::string challenge407_stale =
    "Proxy-Authenticate: Digest realm=\"example.net\", nonce=\"n2\", qop=\"auth\", stale=true\r\n";

// ---- Calling side ------------------------------------------------------------------------------------

TEST_F(ua_bench, OutgoingCallThroughRecordRoutingProxies)
{
    make_ua();
    std::size_t idx;
    ASSERT_EQ(dial(&idx), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DIALING);
    EXPECT_TRUE(emits.empty());
    // The INVITE reaches send_to only on this run.
    run();
    const std::string invite = last("INVITE");
    ASSERT_FALSE(invite.empty());
    // A 180 carrying a To tag leaves the state at DIALING and emits nothing.
    ASSERT_EQ(deliver(response_to(invite, 180, "Ringing", "callee1")), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DIALING);
    // Two routes in one Record-Route header, the first with a header parameter x=1; the Contact
    // with transport=udp becomes the remote target.
    const std::string rr = "Record-Route: <sip:p1.example.net;lr;ftag=abc>;x=1, <sip:p2.example.net:5080;lr>\r\n"
                           "Contact: <sip:bob@192.0.2.7:5090;transport=udp>\r\n";
    ASSERT_EQ(deliver(response_to(invite, 200, "OK", "callee1", rr)), 0);
    // Exactly one emit proves the 180 produced none.
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_EQ(emits[0].type, WREN_SIP_UA_EMIT_CONNECTED);
    EXPECT_EQ(emits[0].code, 200u);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_CONNECTED);
    run();
    // The ACK: request URI the remote target, the route set reversed, each value whole, sent to
    // the first route's host and port, a new branch, the 200's To tag.
    const sent_msg* ack = last_sent("ACK");
    ASSERT_NE(ack, nullptr);
    parsed a(ack->text), i(invite);
    EXPECT_EQ(a.ruri(), "sip:bob@192.0.2.7:5090;transport=udp");
    EXPECT_EQ(a.all(WREN_HF_ROUTE),
              (std::vector<std::string>{"<sip:p2.example.net:5080;lr>", "<sip:p1.example.net;lr;ftag=abc>;x=1"}));
    // The reversed route set puts p2 first, so the ACK goes to p2 on its port 5080.
    EXPECT_EQ(ack->host, "p2.example.net");
    EXPECT_EQ(ack->port, 5080);
    EXPECT_EQ(param(a.first(WREN_HF_TO), "tag"), "callee1");
    // The ACK for a 2xx is a transaction of its own, so its branch differs from the INVITE's.
    EXPECT_NE(param(a.first(WREN_HF_VIA), "branch"), param(i.first(WREN_HF_VIA), "branch"));

    // Our hang-up: BYE along the same route, CSeq one up.
    std::size_t bye_idx;
    // The state becomes DISCONNECTED and the emit is made at once, before the BYE is even sent,
    // with the BYE's transaction index.
    ASSERT_EQ(event(WREN_SIP_UA_EVENT_HANGUP, 0, &bye_idx), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DISCONNECTED);
    ASSERT_EQ(emits.size(), 2u);
    EXPECT_EQ(emits[1].type, WREN_SIP_UA_EMIT_DISCONNECTED);
    EXPECT_EQ(emits[1].index, bye_idx);
    run();
    const sent_msg* bye = last_sent("BYE");
    ASSERT_NE(bye, nullptr);
    parsed b(bye->text);
    EXPECT_EQ(b.ruri(), "sip:bob@192.0.2.7:5090;transport=udp");
    // Each route whole, as the Record-Route carried it (its header parameters too).
    EXPECT_EQ(b.all(WREN_HF_ROUTE),
              (std::vector<std::string>{"<sip:p2.example.net:5080;lr>", "<sip:p1.example.net;lr;ftag=abc>;x=1"}));
    // The INVITE used CSeq 1, so the BYE takes 2.
    EXPECT_EQ(b.first(WREN_HF_CSEQ), "2 BYE");
    EXPECT_EQ(b.first(WREN_HF_CALL_ID), i.first(WREN_HF_CALL_ID));
    EXPECT_EQ(bye->host, "p2.example.net");
    // Commands that do not fit the final state change nothing.
    EXPECT_EQ(event(WREN_SIP_UA_EVENT_HANGUP), WREN_SIP_TM_ERR_STATE);
}

TEST_F(ua_bench, StrictRouteBecomesRequestUri)
{
    make_ua();
    std::size_t idx;
    ASSERT_EQ(dial(&idx), 0);
    run();
    const std::string invite = last("INVITE");
    // This Record-Route has no lr, so it marks a strict router.
    ASSERT_EQ(deliver(response_to(invite, 200, "OK", "t9",
                                  "Record-Route: <sip:strict.example.net?h=1>\r\nContact: <sip:bob@192.0.2.7>\r\n")),
              0);
    run();
    const sent_msg* ack = last_sent("ACK");
    ASSERT_NE(ack, nullptr);
    parsed a(ack->text);
    // The strict route's URI becomes the request URI without its "?h=1" part, and the remote
    // target moves into Route; with no port given, the ACK goes to 5060.
    EXPECT_EQ(a.ruri(), "sip:strict.example.net");
    EXPECT_EQ(a.all(WREN_HF_ROUTE), std::vector<std::string>{"<sip:bob@192.0.2.7>"});
    EXPECT_EQ(ack->host, "strict.example.net");
    EXPECT_EQ(ack->port, 5060);
}

// A proxy's challenge is answered once; a second one that is not stale ends the call with it.
TEST_F(ua_bench, ProxyChallengeAnsweredOnce)
{
    struct row {
        const char* name;
        std::vector<std::string> challenges;  // successive 407s
        std::size_t retries;                   // INVITEs with credentials
        bool ends_with_challenge;
    };
    // Two plain 407s allow one retry and end the call. A stale second challenge allows a second
    // retry, and the 200 then connects. A third challenge that is stale again still ends the call
    // after two retries.
    const row rows[] = {
        {"wrong password", {challenge407, challenge407}, 1, true},
        {"stale nonce allows one more", {challenge407, challenge407_stale}, 2, false},
        {"stale twice ends", {challenge407, challenge407_stale, challenge407_stale}, 2, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Rebuilds the bench for each row; tm and sock are reset by hand because TearDown leaves
        // them set.
        TearDown();
        tm = nullptr;
        sock = -1;
        sent.clear();
        emits.clear();
        response_rcs.clear();
        make_ua();
        std::size_t idx;
        ASSERT_EQ(dial(&idx, nullptr, true), 0);
        run();
        std::string invite = last("INVITE");
        // Each 407 answers the latest INVITE; the following run sends the retry if there is one,
        // and that retry becomes the INVITE the next challenge answers.
        for (const auto& ch : r.challenges) {
            ASSERT_EQ(deliver(response_to(invite, 407, "Proxy Authentication Required", "px", ch)), 0);
            run();
            invite = last("INVITE");
        }
        EXPECT_EQ(count("INVITE"), 1 + r.retries);
        // The ACK for the first challenge keeps the first INVITE's CSeq and branch.
        for (auto& m : sent) {
            parsed pm(m.text);
            if (pm.m && pm.m->kind == WREN_SIP_MSG_REQ && pm.method() == "ACK") {
                parsed first_inv(sent[0].text);
                EXPECT_EQ(pm.first(WREN_HF_CSEQ), "1 ACK");
                EXPECT_EQ(param(pm.first(WREN_HF_VIA), "branch"), param(first_inv.first(WREN_HF_VIA), "branch"));
                break;
            }
        }
        parsed last_inv(invite);
        // CSeq goes up by one per retry: with 2 retries the last INVITE carries "3 INVITE".
        EXPECT_EQ(last_inv.first(WREN_HF_CSEQ), std::to_string(1 + r.retries) + " INVITE");
        if (r.retries) {
            const std::string cred = last_inv.first(WREN_HF_PROXY_AUTHORIZATION);
            // rfind with position 0 returns 0 only when cred starts with the prefix.
            EXPECT_EQ(cred.rfind("Digest username=\"alice\",realm=\"example.net\"", 0), 0u) << cred;
            EXPECT_NE(cred.find("qop=auth,nc=00000001"), std::string::npos);
            // The password itself never appears on the wire, only the digest made from it.
            EXPECT_EQ(cred.find("pw"), std::string::npos);
            EXPECT_EQ(last_inv.first(WREN_HF_CONTENT_TYPE), "application/sdp");
        }
        if (r.ends_with_challenge) {
            ASSERT_EQ(emits.size(), 1u);
            EXPECT_EQ(emits[0].type, WREN_SIP_UA_EMIT_DISCONNECTED);
            EXPECT_EQ(emits[0].code, 407u);
            EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DISCONNECTED);
        } else {
            EXPECT_TRUE(emits.empty());
            ASSERT_EQ(deliver(response_to(invite, 200, "OK", "ok1", "Contact: <sip:bob@192.0.2.7>\r\n")), 0);
            EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_CONNECTED);
        }
    }
}

// Hang-up while dialling with a Call-ID the manager made: CANCEL once a provisional came, and a
// 200 that arrives anyway is ACKed and ended with BYE (no ghost call on the callee).
TEST_F(ua_bench, HangupWhileDialingCancelsAndEndsLate2xx)
{
    // Runs the hang-up twice: once after a 180 has arrived, and once before any provisional.
    for (bool provisional_first : {true, false}) {
        SCOPED_TRACE(provisional_first ? "after 180" : "before any provisional");
        TearDown();
        tm = nullptr;
        sock = -1;
        sent.clear();
        emits.clear();
        make_ua();
        std::size_t idx;
        ASSERT_EQ(dial(&idx), 0);  // no Call-ID given
        run();
        const std::string invite = last("INVITE");
        if (provisional_first) {
            ASSERT_EQ(deliver(response_to(invite, 180, "Ringing", "cal")), 0);
        }
        std::size_t hidx;
        ASSERT_EQ(event(WREN_SIP_UA_EVENT_HANGUP, 0, &hidx), 0);
        // Hanging up while dialling returns the INVITE's own transaction index.
        EXPECT_EQ(hidx, idx);
        EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DISCONNECTED);
        ASSERT_EQ(emits.size(), 1u);
        EXPECT_EQ(emits[0].type, WREN_SIP_UA_EMIT_DISCONNECTED);
        // Code 0: the emit comes from our own command, not from a message.
        EXPECT_EQ(emits[0].code, 0u);
        run();
        if (!provisional_first) {
            // With no provisional yet, no CANCEL goes out; the 180 delivered next lets it go.
            EXPECT_EQ(count("CANCEL"), 0u);
            ASSERT_EQ(deliver(response_to(invite, 180, "Ringing", "cal")), 0);
            run();
        }
        EXPECT_EQ(count("CANCEL"), 1u);
        // The callee answered anyway.
        ASSERT_EQ(deliver(response_to(invite, 200, "OK", "cal", "Contact: <sip:bob@192.0.2.7>\r\n")), 0);
        run();
        EXPECT_EQ(count("ACK"), 1u);
        EXPECT_EQ(count("BYE"), 1u);
        EXPECT_EQ(emits.size(), 1u);  // nothing more reported
    }
}

// ---- Called side -------------------------------------------------------------------------------------

TEST_F(ua_bench, IncomingCallAnsweredRetransmitsUntilAckThenPeerBye)
{
    make_ua();
    const std::string rr = "Record-Route: <sip:p1.example.net;lr;ftag=abc>;x=1\r\n";
    // The peer's INVITE, CSeq 7, carrying one Record-Route.
    ASSERT_EQ(deliver(peer_request("INVITE", "z9hG4bKinv1", "call-in-1", 7, "", "", rr)), 0);
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_EQ(emits[0].type, WREN_SIP_UA_EMIT_INCOMING);
    EXPECT_EQ(emits[0].method, "INVITE");
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_TRYING);
    run();
    EXPECT_FALSE(last("100").empty());
    // Edge cases of the offer.
    EXPECT_EQ(event(WREN_SIP_UA_EVENT_ANSWER, 180), WREN_SIP_TM_ERR_INVALID);
    EXPECT_EQ(event(WREN_SIP_UA_EVENT_HANGUP, 200), WREN_SIP_TM_ERR_INVALID);
    std::size_t dummy;
    EXPECT_EQ(dial(&dummy), WREN_SIP_TM_ERR_STATE);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_TRYING);

    // The answer happens at 1000, so the send times below are taken relative to it.
    now = 1000;
    ASSERT_EQ(event(WREN_SIP_UA_EVENT_ANSWER, 0), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_CONNECTED);
    run_until(1000 + 8000);
    std::vector<std::uint64_t> at;
    for (auto& s : sent)
        if (parsed(s.text).code() == 200)
            at.push_back(s.at - 1000);
    // The gaps double from 500 ms: 500, 1000, 2000, 4000. The next gap, 8000, would land at 15500,
    // which is past the run up to 9000.
    EXPECT_EQ(at, (std::vector<std::uint64_t>{0, 500, 1500, 3500, 7500}));
    const std::string ok = last("200");
    parsed okp(ok);
    const std::string tag = param(okp.first(WREN_HF_TO), "tag");
    ASSERT_FALSE(tag.empty());
    // The 200 repeats the INVITE's Record-Route exactly as received.
    EXPECT_EQ(okp.first(WREN_HF_RECORD_ROUTE), "<sip:p1.example.net;lr;ftag=abc>;x=1");
    EXPECT_FALSE(okp.first(WREN_HF_CONTACT).empty());
    // The ACK stops the retransmissions.
    ASSERT_EQ(deliver(peer_request("ACK", "z9hG4bKack1", "call-in-1", 7, "", tag)), 0);
    const std::size_t n200 = at.size();
    // Runs on to 31000 to show that no further 200 goes out after the ACK.
    run_until(1000 + 30000);
    std::size_t n = 0;
    for (auto& s : sent)
        n += parsed(s.text).code() == 200;
    EXPECT_EQ(n, n200);

    // A BYE with another From tag is not of this call; the peer's own BYE ends it.
    ASSERT_EQ(deliver(peer_request("BYE", "z9hG4bKbyeX", "call-in-1", 8, "", tag, "", "other")), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_CONNECTED);
    ASSERT_EQ(deliver(peer_request("BYE", "z9hG4bKbye1", "call-in-1", 8, "", tag)), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DISCONNECTED);
    // The emits are INCOMING, CONNECTED and DISCONNECTED, the last carrying the peer's BYE.
    ASSERT_EQ(emits.size(), 3u);
    EXPECT_EQ(emits[2].type, WREN_SIP_UA_EMIT_DISCONNECTED);
    EXPECT_EQ(emits[2].method, "BYE");
    run();
    parsed byeok(last("200"));
    EXPECT_EQ(byeok.first(WREN_HF_CSEQ), "8 BYE");
    EXPECT_EQ(param(byeok.first(WREN_HF_TO), "tag"), tag);
}

// No ACK for our 200: retransmitted until 32 s after the first send, then the dialog sends BYE
// along the route set and the user agent reports the end.
TEST_F(ua_bench, NoAckEndsCallWithBye)
{
    make_ua();
    const std::string rr = "Record-Route: <sip:p1.example.net;lr>;x=1\r\n";
    // The caller starts at CSeq 2^31 - 1.
    ASSERT_EQ(deliver(peer_request("INVITE", "z9hG4bKinv2", "call-in-2", 2147483647u, "", "", rr)), 0);
    run();
    ASSERT_EQ(event(WREN_SIP_UA_EVENT_ANSWER, 0), 0);
    // Answered at time 0, the call holds up to 31999 ms without an ACK; at 32000 the run ends it.
    run_until(31999);
    EXPECT_EQ(count("BYE"), 0u);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_CONNECTED);
    run_until(32000);
    run();
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DISCONNECTED);
    ASSERT_EQ(emits.size(), 3u);
    EXPECT_EQ(emits[2].type, WREN_SIP_UA_EMIT_DISCONNECTED);
    EXPECT_NE(emits[2].index, WREN_SIP_TM_NO_INDEX);
    const sent_msg* bye = last_sent("BYE");
    ASSERT_NE(bye, nullptr);
    parsed b(bye->text);
    EXPECT_EQ(b.all(WREN_HF_ROUTE), std::vector<std::string>{"<sip:p1.example.net;lr>;x=1"});
    // The remote target is the caller's Contact from peer_request, and the BYE goes to the first
    // route's host.
    EXPECT_EQ(b.ruri(), "sip:bob@127.0.0.2:5070");
    EXPECT_EQ(bye->host, "p1.example.net");
    // Our own CSeq stays below 2^31 although the caller started at 2^31 - 1.
    const std::string cseq = b.first(WREN_HF_CSEQ);
    EXPECT_LT(std::stoull(cseq), 2147483648ull) << cseq;
    // Our From tag is the To tag of our 200, and the To tag is the caller's default From tag
    // "peer1".
    EXPECT_EQ(param(b.first(WREN_HF_FROM), "tag"), param(parsed(last("200")).first(WREN_HF_TO), "tag"));
    EXPECT_EQ(param(b.first(WREN_HF_TO), "tag"), "peer1");
    // The dialog has ended: a second BYE is refused.
    std::size_t again;
    EXPECT_EQ(wren_sip_dialog_end(ua->dialogp, nullptr, &again), WREN_SIP_TM_ERR_STATE);
}

// A CANCEL while the INVITE is offered: 200 to the CANCEL, 487 to the INVITE, DISCONNECTED.
TEST_F(ua_bench, CancelWhileOffered)
{
    make_ua();
    ASSERT_EQ(deliver(peer_request("INVITE", "z9hG4bKinv3", "call-in-3", 1)), 0);
    run();
    wren_sip_tm_handle_incoming_out out{};
    // The CANCEL reuses the INVITE's branch, so the manager matches it to the offered INVITE and
    // reports CANCELLED in out instead of calling on_request.
    ASSERT_EQ(deliver(peer_request("CANCEL", "z9hG4bKinv3", "call-in-3", 1), &out), 0);
    EXPECT_EQ(out.event, WREN_SIP_TM_EVENT_CANCELLED);
    // The test passes the cancellation to the user agent itself; a second pass on the same
    // transaction is refused below.
    ASSERT_EQ(wren_sip_ua_on_cancelled(ua, out.transaction_index, nullptr), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DISCONNECTED);
    ASSERT_EQ(emits.size(), 2u);
    EXPECT_EQ(emits[1].type, WREN_SIP_UA_EMIT_DISCONNECTED);
    run();
    EXPECT_FALSE(last("487").empty());
    EXPECT_EQ(parsed(last("200")).first(WREN_HF_CSEQ), "1 CANCEL");
    EXPECT_EQ(wren_sip_ua_on_cancelled(ua, out.transaction_index, nullptr), WREN_SIP_TM_ERR_STATE);
}

TEST_F(ua_bench, RejectAndSmallCases)
{
    // A null user agent reads as DISCONNECTED.
    EXPECT_EQ(wren_sip_ua_get_state(nullptr), WREN_SIP_UA_STATE_DISCONNECTED);
    make_ua();
    // A dial naming only a user, without a default target.
    wren_sip_tm_new_uac_tr_params p{};
    // No request target is given and the user agent has no default, so the dial is refused and the
    // state stays IDLE.
    p.request_id = {nullptr, 1, WREN_METHOD_INVITE};
    p.parties_by_username = {&alice, &alice, &bob};
    wren_sip_ua_event ev{};
    ev.type = WREN_SIP_UA_EVENT_DIAL;
    ev.data.dial.request = &p;
    std::size_t idx;
    EXPECT_EQ(wren_sip_ua_on_event(ua, &ev, &idx), WREN_SIP_TM_ERR_INVALID);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_IDLE);
    // With a default target the request URI names the callee there.
    wren_sip_ua_ctor_params cp{};
    cp.tm = tm;
    cp.default_target = &peer;
    // The reset takes the address of ua, so the pointer can change.
    ASSERT_EQ(wren_sip_ua_reset(&ua, &cp), 0);
    ASSERT_EQ(wren_sip_ua_on_event(ua, &ev, &idx), 0);
    run();
    // The request URI takes the callee's user at the default target's host and port.
    EXPECT_EQ(parsed(last("INVITE")).ruri(), "sip:bob@127.0.0.2:5070");

    // Reject an incoming call: 487 by default.
    ASSERT_EQ(wren_sip_ua_reset(&ua, &cp), 0);
    emits.clear();
    ASSERT_EQ(deliver(peer_request("INVITE", "z9hG4bKinv4", "call-in-4", 1)), 0);
    ASSERT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_TRYING);
    // Hanging up an offered call with code 0 answers it with 487.
    ASSERT_EQ(event(WREN_SIP_UA_EVENT_HANGUP, 0), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DISCONNECTED);
    run();
    EXPECT_FALSE(last("487").empty());
}

// ---- Requests inside a call ---------------------------------------------------------------------------

// An answered call, its 200 acknowledged: the dialog's tag in *tagp.
void answered_call(ua_bench* b, std::string* tagp)
{
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_EQ(b->deliver(peer_request("INVITE", "z9hG4bKin1", "call-d", 5)), 0);
    b->run();
    ASSERT_EQ(b->event(WREN_SIP_UA_EVENT_ANSWER, 0), 0);
    b->run();
    *tagp = param(parsed(b->last("200")).first(WREN_HF_TO), "tag");
    ASSERT_FALSE(tagp->empty());
    ASSERT_EQ(b->deliver(peer_request("ACK", "z9hG4bKack1", "call-d", 5, "", *tagp)), 0);
    b->run();
}

// Every request of the call gets an answer that leaves the call as it was: OPTIONS 200 with
// Allow, a re-INVITE or UPDATE 488 (the session is not renegotiated), any other method of the
// table 405 with Allow, a CANCEL 481. The call still ends with the peer's BYE, and every
// transaction ends by its timers (no slot is left behind).
TEST_F(ua_bench, InCallRequestsAreAnsweredAndKeepTheCall)
{
    make_ua();
    std::string tag;
    answered_call(this, &tag);
    struct row {
        const char* method;
        unsigned want;
        bool allow;
    } rows[] = {{"OPTIONS", 200, true}, {"INVITE", 488, true}, {"UPDATE", 488, true}, {"INFO", 405, true},
                {"REFER", 405, true},   {"SUBSCRIBE", 405, true}, {"NOTIFY", 405, true}, {"PRACK", 405, true},
                {"CANCEL", 481, false}};
    // Starts above the INVITE's CSeq 5 and goes up by one per row.
    unsigned cseq = 10;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.method);
        // Clearing per row makes sent hold only that row's answer.
        sent.clear();
        const std::string br = std::string("z9hG4bKq") + r.method;
        ASSERT_EQ(deliver(peer_request(r.method, br, "call-d", cseq++, "", tag)), 0);
        run();
        ASSERT_EQ(sent.size(), 1u);
        parsed p(sent[0].text);
        EXPECT_EQ(p.code(), r.want);
        // An empty first value means there is no Allow header; otherwise "INVITE" is the first of
        // the six values checked below.
        EXPECT_EQ(p.first(WREN_HF_ALLOW), r.allow ? "INVITE" : "");
        if (r.allow) {
            EXPECT_EQ(p.all(WREN_HF_ALLOW),
                      (std::vector<std::string>{"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "UPDATE"}));
        }
        EXPECT_EQ(param(p.first(WREN_HF_TO), "tag"), tag);
        EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_CONNECTED);
        // The 488 to a re-INVITE is a non-2xx final response, so an ACK on the same branch and
        // CSeq ends that server transaction.
        if (std::string(r.method) == "INVITE") {
            ASSERT_EQ(deliver(peer_request("ACK", br, "call-d", cseq - 1, "", tag)), 0);
        }
    }
    EXPECT_EQ(emits.size(), 2u);  // INCOMING, CONNECTED: nothing else reported
    ASSERT_EQ(deliver(peer_request("BYE", "z9hG4bKbye9", "call-d", cseq, "", tag)), 0);
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_DISCONNECTED);
    // 64 * 500 = 32000 ms plus 5000 of margin lets every transaction's timers run out, so after
    // the reap no slot stays active.
    run_until(now + 64 * 500 + 5000);
    wren_sip_tm_reap_terminated(tm);
    EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
}

// With the session given, a re-INVITE gets 200 and that session, retransmitted until its ACK;
// another re-INVITE meanwhile gets 491. UPDATE gets 200 and the session too.
TEST_F(ua_bench, ReInviteAnsweredWithTheSessionAsItIs)
{
    make_ua();
    std::string tag;
    answered_call(this, &tag);
    const wren_str ct = WREN_STR_LIT("application/sdp"), sdp = WREN_STR_LIT("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n");
    // Once a session is set, re-INVITE and UPDATE get 200 with this body instead of 488.
    ASSERT_EQ(wren_sip_ua_set_session(ua, &ct, &sdp), 0);
    sent.clear();
    const std::uint64_t t0 = now;
    ASSERT_EQ(deliver(peer_request("INVITE", "z9hG4bKre1", "call-d", 20, "", tag)), 0);
    // The second re-INVITE arrives while the first still waits for its ACK.
    ASSERT_EQ(deliver(peer_request("INVITE", "z9hG4bKre2", "call-d", 21, "", tag)), 0);
    run_until(t0 + 1600);
    std::vector<std::uint64_t> at;
    std::string ok;
    for (auto& m : sent) {
        parsed p(m.text);
        if (p.code() == 200 && p.first(WREN_HF_CSEQ) == "20 INVITE") {
            at.push_back(m.at - t0);
            ok = m.text;
        }
    }
    // The 200 goes out at 0, 500 and 1500; the next send, at 3500, is past the run up to 1600.
    EXPECT_EQ(at, (std::vector<std::uint64_t>{0, 500, 1500}));
    parsed okp(ok);
    EXPECT_EQ(str(okp.m->body), str(sdp));
    EXPECT_EQ(okp.first(WREN_HF_CONTENT_TYPE), "application/sdp");
    EXPECT_FALSE(okp.first(WREN_HF_CONTACT).empty());
    EXPECT_EQ(parsed(last("491")).first(WREN_HF_CSEQ), "21 INVITE");
    ASSERT_EQ(deliver(peer_request("ACK", "z9hG4bKack2", "call-d", 20, "", tag)), 0);
    const std::size_t n = at.size();
    // After the ACK, no more 200s for CSeq 20 go out up to 20 s.
    run_until(t0 + 20000);
    std::size_t n2 = 0;
    for (auto& m : sent) n2 += parsed(m.text).code() == 200 && parsed(m.text).first(WREN_HF_CSEQ) == "20 INVITE";
    EXPECT_EQ(n2, n);
    sent.clear();
    ASSERT_EQ(deliver(peer_request("UPDATE", "z9hG4bKup1", "call-d", 22, "", tag)), 0);
    run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parsed(sent[0].text).code(), 200u);
    EXPECT_EQ(str(parsed(sent[0].text).m->body), str(sdp));
    EXPECT_EQ(wren_sip_ua_get_state(ua), WREN_SIP_UA_STATE_CONNECTED);
}

// After the call: a BYE crossing ours is answered 200, anything else of the dialog 481.
TEST_F(ua_bench, RequestsAfterTheCall)
{
    make_ua();
    std::string tag;
    answered_call(this, &tag);
    // Our hang-up sends our BYE; the peer's requests below then arrive for a dialog that has
    // ended.
    ASSERT_EQ(event(WREN_SIP_UA_EVENT_HANGUP), 0);
    run();
    for (const char* m : {"BYE", "OPTIONS", "INVITE"}) {
        SCOPED_TRACE(m);
        sent.clear();
        // Every request uses CSeq 40 with its own branch, so each one opens a new transaction.
        ASSERT_EQ(deliver(peer_request(m, std::string("z9hG4bKpost") + m, "call-d", 40, "", tag)), 0);
        run();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(parsed(sent[0].text).code(), std::string(m) == "BYE" ? 200u : 481u);
    }
}

// Our BYE challenged: answered once with the credentials the call was dialled with, a second
// challenge is the end of it; the credentials do not outlive the call in the user agent.
TEST_F(ua_bench, ChallengedByeAnsweredOnce)
{
    make_ua();
    std::size_t idx;
    ASSERT_EQ(dial(&idx, nullptr, true), 0);
    run();
    ASSERT_EQ(deliver(response_to(last("INVITE"), 200, "OK", "cb1", "Contact: <sip:bob@127.0.0.2:5070>\r\n")), 0);
    run();
    // Reads the WREN_SIP_UA_HEAP_SIZE bytes right after the ua struct as raw memory to look for
    // the credentials.
    const unsigned char* heap = reinterpret_cast<const unsigned char*>(ua + 1);
    auto heap_has = [&](const std::string& needle) {
        return std::search(heap, heap + WREN_SIP_UA_HEAP_SIZE, needle.begin(), needle.end()) != heap + WREN_SIP_UA_HEAP_SIZE;
    };
    // Before the hang-up the password is still held for the call's own requests; once HANGUP
    // returns, neither it nor the username is found.
    EXPECT_TRUE(heap_has("pw"));  // kept for the call's own requests
    std::size_t bye;
    ASSERT_EQ(event(WREN_SIP_UA_EVENT_HANGUP, 0, &bye), 0);
    EXPECT_FALSE(heap_has("pw"));
    EXPECT_FALSE(heap_has("alice"));
    run();
    ASSERT_EQ(count("BYE"), 1u);
    ASSERT_EQ(deliver(response_to(last("BYE"), 401, "Unauthorized", "cb1", challenge401)), 0);
    run();
    ASSERT_EQ(count("BYE"), 2u);
    parsed b2(last("BYE"));
    // The challenged BYE had CSeq 2, so the retry takes 3 and carries an Authorization header.
    EXPECT_EQ(b2.first(WREN_HF_CSEQ), "3 BYE");
    const std::string cred = b2.first(WREN_HF_AUTHORIZATION);
    EXPECT_EQ(cred.rfind("Digest username=\"alice\",realm=\"example.net\"", 0), 0u) << cred;
    ASSERT_EQ(deliver(response_to(last("BYE"), 401, "Unauthorized", "cb1", challenge401)), 0);
    // The second 401 gets no third BYE, even after 40 s of timers.
    run_until(now + 40000);
    EXPECT_EQ(count("BYE"), 2u);
    // Gone with the transaction: nothing of the password in the manager's slots either.
    wren_sip_tm_reap_terminated(tm);
    // Once the BYE transaction is reaped, its user area is gone.
    EXPECT_EQ(wren_sip_tm_user_area(tm, bye), nullptr);
}

// ---- Keep-alive ------------------------------------------------------------------------------------------

TEST_F(ua_bench, KeepAliveAnsweredOrTimedOut)
{
    // Four slots for five rows, so each row reaps its transaction before the next one starts.
    make(4);
    struct report {
        std::size_t index;
        wren_sip_keepalive_result result;
        unsigned status;
    };
    std::vector<report> reports;
    wren_sip_keepalive_params kp{};
    kp.tm = tm;
    kp.target = &peer;
    kp.username = &alice;
    kp.arg = &reports;
    kp.done = [](void* arg, std::size_t i, wren_sip_keepalive_result r, unsigned st) {
        static_cast<std::vector<report>*>(arg)->push_back({i, r, st});
    };
    struct row {
        const char* name;
        std::vector<unsigned> answers;  // responses the server gives
        wren_sip_keepalive_result want;
        unsigned status;
    } rows[] = {{"200", {200}, WREN_SIP_KEEPALIVE_ANSWERED, 200},
                {"404 proves the path too", {404}, WREN_SIP_KEEPALIVE_ANSWERED, 404},
                {"483", {100, 483}, WREN_SIP_KEEPALIVE_ANSWERED, 483},
                {"nothing", {}, WREN_SIP_KEEPALIVE_TIMED_OUT, 0},
                {"only a provisional", {100}, WREN_SIP_KEEPALIVE_TIMED_OUT, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        reports.clear();
        sent.clear();
        std::size_t idx;
        // Each row sends one OPTIONS to the peer, with no user in the request URI and no To tag.
        ASSERT_EQ(wren_sip_keepalive_send(&kp, &idx), 0);
        run();
        ASSERT_EQ(sent.size(), 1u);
        parsed o(sent[0].text);
        EXPECT_EQ(o.method(), "OPTIONS");
        EXPECT_EQ(o.ruri(), "sip:127.0.0.2:5070");
        EXPECT_EQ(o.first(WREN_HF_MAX_FORWARDS), "70");
        EXPECT_EQ(param(o.first(WREN_HF_TO), "tag"), "");
        for (unsigned code : r.answers)
            ASSERT_EQ(deliver(response_to(sent[0].text, code, "X", code >= 200 ? "srv" : "")), 0);
        // 40 s is enough for the request to time out when no final response comes.
        run_until(now + 40000);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].index, idx);
        EXPECT_EQ(reports[0].result, r.want);
        EXPECT_EQ(reports[0].status, r.status);
        wren_sip_tm_reap_terminated(tm);
    }
    EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
}

// ---- REGISTER client --------------------------------------------------------------------------------

class reg_bench : public bench {
public:
    wren_sip_register_state st{};
    wren_str call_id = WREN_STR_LIT("reg-call-1");
    wren_str user = WREN_STR_LIT("alice");
    wren_str pass = WREN_STR_LIT("secret");
    wren_str qop = WREN_STR_LIT("auth");
    // The callback that sends each REGISTER response to wren_sip_register_handle_response,
    // together with the credentials and the current time.
    wren_sip_tm_uac_callbacks cb{};
    std::vector<wren_sip_register_response_result> results;
    std::vector<int> rcs;

    void start_reg()
    {
        // Callbacks are set on every start, so the refresh started later uses them too.
        cb.arg = this;
        cb.response = [](void* arg, std::size_t i, const wren_sip_tm_tx* tx, wren_msg* m) {
            auto* b = static_cast<reg_bench*>(arg);
            wren_sip_register_response_result r;
            b->rcs.push_back(wren_sip_register_handle_response(&b->st, b->tm, i, tx, m, &b->user, &b->pass, &b->qop,
                                                               b->now, &r));
            b->results.push_back(r);
        };
        wren_sip_register_start_params p{};
        p.tm = tm;
        p.call_id = &call_id;
        p.target = &peer;
        p.username = &user;
        p.callbacks = &cb;
        std::size_t idx;
        ASSERT_EQ(wren_sip_register_start(&st, &p, &idx), 0);
        // A second start while the first round is running is refused.
        EXPECT_EQ(wren_sip_register_start(&st, &p, &idx), WREN_SIP_TM_ERR_STATE);
        run();
    }
    std::string last_register() const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (parsed(it->text).method() == "REGISTER")
                return it->text;
        return std::string();
    }
    // Our Contact as we send it: our address and the mark of our binding.
    std::string our_contact() const
    {
        const wren_sip_tm_addr* la = wren_sip_tm_local_addr(tm);
        // Our Contact: the user at the manager's local address and port, marked with st.instance.
        return "<sip:alice@" + str(la->host) + ":" + std::to_string(la->port) + ";wren-inst=" + st.instance + ">";
    }
};

TEST_F(reg_bench, RegisterWithChallengeAndOwnContactExpiry)
{
    make();
    st.requested_expires = 3600;
    // Starting at 5000 lets the refresh time below be checked against the later response time.
    now = 5000;
    start_reg();
    parsed r1(last_register());
    ASSERT_NE(r1.m, nullptr);
    // The address of record is in the registrar's domain; the Contact is ours.
    EXPECT_EQ(r1.ruri(), "sip:127.0.0.2:5070");
    EXPECT_EQ(r1.first(WREN_HF_FROM).rfind("<sip:alice@127.0.0.2>;tag=", 0), 0u) << r1.first(WREN_HF_FROM);
    EXPECT_EQ(r1.first(WREN_HF_TO), "<sip:alice@127.0.0.2>");
    EXPECT_EQ(r1.first(WREN_HF_CONTACT), our_contact());
    EXPECT_EQ(r1.first(WREN_HF_EXPIRES), "3600");
    EXPECT_EQ(r1.first(WREN_HF_CALL_ID), "reg-call-1");

    ASSERT_EQ(deliver(response_to(last_register(), 401, "Unauthorized", "reg", challenge401)), 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], WREN_SIP_REGISTER_AUTH_RETRY);
    run();
    parsed r2(last_register());
    EXPECT_EQ(r2.first(WREN_HF_CSEQ), "2 REGISTER");
    EXPECT_EQ(r2.first(WREN_HF_EXPIRES), "3600");
    EXPECT_EQ(param(r2.first(WREN_HF_FROM), "tag"), param(r1.first(WREN_HF_FROM), "tag"));
    // The retry keeps the From tag but opens a new transaction with a new branch.
    EXPECT_NE(param(r2.first(WREN_HF_VIA), "branch"), param(r1.first(WREN_HF_VIA), "branch"));
    const std::string cred = r2.first(WREN_HF_AUTHORIZATION);
    EXPECT_NE(cred.find("uri=\"sip:127.0.0.2:5070\""), std::string::npos) << cred;
    EXPECT_NE(cred.find("nonce=\"a+b/c\""), std::string::npos) << cred;

    // The registrar lists bindings: another user's first, ours with another port, then ours.
    const wren_sip_tm_addr* la = wren_sip_tm_local_addr(tm);
    // Three bindings: bob at our address, alice at port 1, and ours with 120 s; only ours decides
    // the result.
    const std::string contacts = "Contact: <sip:bob@" + str(la->host) + ":" + std::to_string(la->port) +
                                 ">;expires=60, <sip:alice@" + str(la->host) + ":1>;expires=30, " + our_contact() +
                                 ";expires=120\r\n";
    now = 6000;
    ASSERT_EQ(deliver(response_to(last_register(), 200, "OK", "reg", contacts)), 0);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(rcs[1], 0);
    EXPECT_EQ(results[1], WREN_SIP_REGISTER_OK);
    EXPECT_EQ(st.expires, 120u);
    // 120 s of expiry gives a refresh 90000 ms after the 200 arrived at 6000.
    EXPECT_EQ(st.next_refresh_at_ms, 6000u + 90000u);
    EXPECT_EQ(st.registering, 0);
    EXPECT_EQ(st.registered_once, 1);
    // Two REGISTERs used CSeq 1 and 2.
    EXPECT_EQ(st.next_cseq, 3u);
    // The refresh goes out with the next CSeq.
    start_reg();
    EXPECT_EQ(parsed(last_register()).first(WREN_HF_CSEQ), "3 REGISTER");
}

TEST_F(reg_bench, FinalResponsesEndTheRound)
{
    struct row {
        const char* name;
        std::vector<std::pair<unsigned, std::string>> responses;
        std::vector<wren_sip_register_response_result> want;
        unsigned expires;
    };
    // "TRUE" in capitals still counts as stale.
    const std::string stale401 = "WWW-Authenticate: Digest realm=\"example.net\", nonce=\"n9\", qop=\"auth\", stale=TRUE\r\n";
    const row rows[] = {
        {"wrong password: one retry", {{401, challenge401}, {401, challenge401}},
         {WREN_SIP_REGISTER_AUTH_RETRY, WREN_SIP_REGISTER_FAILED}, 0},
        {"stale: one more", {{401, challenge401}, {401, stale401}, {200, "Expires: 300\r\n"}},
         {WREN_SIP_REGISTER_AUTH_RETRY, WREN_SIP_REGISTER_AUTH_RETRY, WREN_SIP_REGISTER_OK}, 300},
        {"forbidden", {{403, ""}}, {WREN_SIP_REGISTER_FAILED}, 0},
        {"provisional then ok", {{100, ""}, {200, "Expires: 90\r\n"}}, {WREN_SIP_REGISTER_PENDING, WREN_SIP_REGISTER_OK}, 90},
        // A value that is no expiry is not taken: what we asked for stands.
        {"expiry past 32 bits is not taken", {{200, "Expires: 4294967296\r\n"}}, {WREN_SIP_REGISTER_OK}, 600},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (tm) {
            // Rebuilds without TearDown; make overwrites tm and sock afterwards.
            wren_sip_tm_dtor(tm);
            ::close(sock);
        }
        sent.clear();
        results.clear();
        rcs.clear();
        st = wren_sip_register_state{};
        st.requested_expires = 600;
        make();
        start_reg();
        for (auto& resp : r.responses) {
            ASSERT_EQ(deliver(response_to(last_register(), resp.first, "X", "reg", resp.second)), 0);
            run();
        }
        EXPECT_EQ(results, r.want);
        // After each row the round has ended, so a new start succeeds even with no callbacks set.
        EXPECT_EQ(st.registering, 0);  // never stuck: a new round can start
        EXPECT_EQ(st.expires, r.expires);
        std::size_t idx;
        wren_sip_register_start_params p{};
        p.tm = tm;
        p.call_id = &call_id;
        p.target = &peer;
        p.username = &user;
        EXPECT_EQ(wren_sip_register_start(&st, &p, &idx), 0);
    }
}

// Success is judged by our binding as the registrar returns it; its lifetime is its expires, else
// the Expires header, else what we asked for. A server behind NAT may have rewritten its host and
// port: our mark, or being the only binding, still makes it ours.
TEST_F(reg_bench, OurBindingAsTheServerReturnsIt)
{
    struct row {
        const char* name;
        std::string contacts;  // "%M" stands for our mark, "%C" for our Contact as sent
        wren_sip_register_response_result want;
        unsigned expires;
    };
    const std::vector<row> rows = {
        {"as sent", "Contact: %C;expires=120\r\n", WREN_SIP_REGISTER_OK, 120},
        {"rewritten, with our mark", "Contact: <sip:bob@198.51.100.1:1111>;expires=60, "
                                     "<sip:alice@203.0.113.5:40001;wren-inst=%M>;expires=90\r\n",
         WREN_SIP_REGISTER_OK, 90},
        {"rewritten, the only one", "Contact: <sip:alice@203.0.113.5:40001>;expires=75\r\n", WREN_SIP_REGISTER_OK, 75},
        {"no expires: the header", "Contact: <sip:alice@203.0.113.5:40001>\r\nExpires: 45\r\n", WREN_SIP_REGISTER_OK, 45},
        {"no expires, no header: what we asked", "Contact: <sip:alice@203.0.113.5:40001>\r\n", WREN_SIP_REGISTER_OK, 600},
        {"no Contact: the header", "Expires: 50\r\n", WREN_SIP_REGISTER_OK, 50},
        {"other bindings only", "Contact: <sip:alice@198.51.100.1:1>;expires=60, <sip:alice@198.51.100.2:2>;expires=60\r\n",
         WREN_SIP_REGISTER_FAILED, 0},
        {"another mark", "Contact: <sip:alice@203.0.113.5:40001;wren-inst=0000>;expires=60, <sip:x@h>\r\n",
         WREN_SIP_REGISTER_FAILED, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (tm) {
            wren_sip_tm_dtor(tm);
            ::close(sock);
        }
        sent.clear();
        results.clear();
        rcs.clear();
        st = wren_sip_register_state{};
        st.requested_expires = 600;
        make();
        start_reg();
        std::string c = r.contacts;
        // Replaces every placeholder with the 16-character mark or with our full Contact.
        for (std::size_t p; (p = c.find("%M")) != std::string::npos;) c.replace(p, 2, st.instance);
        for (std::size_t p; (p = c.find("%C")) != std::string::npos;) c.replace(p, 2, our_contact());
        ASSERT_EQ(std::strlen(st.instance), 16u);
        ASSERT_EQ(deliver(response_to(last_register(), 200, "OK", "reg", c)), 0);
        EXPECT_EQ(results, std::vector<wren_sip_register_response_result>{r.want});
        EXPECT_EQ(st.expires, r.expires);
        EXPECT_EQ(st.registering, 0);
    }
}

// 423 Interval Too Brief: once more at once with the registrar's Min-Expires; not twice.
TEST_F(reg_bench, IntervalTooBriefRetriedOnce)
{
    make();
    st.requested_expires = 60;
    start_reg();
    const std::string r1 = last_register();
    // The 423 raises requested_expires to the Min-Expires value and sends again at once with the
    // next CSeq.
    ASSERT_EQ(deliver(response_to(r1, 423, "Interval Too Brief", "reg", "Min-Expires: 3600\r\n")), 0);
    EXPECT_EQ(results, std::vector<wren_sip_register_response_result>{WREN_SIP_REGISTER_INTERVAL_RETRY});
    run();
    const std::string r2 = last_register();
    ASSERT_NE(r2, r1);
    parsed p2(r2);
    EXPECT_EQ(p2.first(WREN_HF_CSEQ), "2 REGISTER");
    EXPECT_EQ(p2.first(WREN_HF_EXPIRES), "3600");
    EXPECT_EQ(st.requested_expires, 3600u);
    EXPECT_EQ(st.registering, 1);
    // A second 423 in the same round fails it and clears registering.
    ASSERT_EQ(deliver(response_to(r2, 423, "Interval Too Brief", "reg", "Min-Expires: 7200\r\n")), 0);
    EXPECT_EQ(results.back(), WREN_SIP_REGISTER_FAILED);
    EXPECT_EQ(st.registering, 0);
    // Without a Min-Expires, or one we already asked for, there is nothing to retry with.
    for (const std::string& extra : {std::string(), std::string("Min-Expires: 30\r\n"), std::string("Min-Expires: x\r\n")}) {
        SCOPED_TRACE(extra);
        results.clear();
        start_reg();
        ASSERT_EQ(deliver(response_to(last_register(), 423, "Interval Too Brief", "reg", extra)), 0);
        EXPECT_EQ(results, std::vector<wren_sip_register_response_result>{WREN_SIP_REGISTER_FAILED});
    }
}

// The 200's top Via tells our public address as the registrar saw it, and whether we are
// behind a NAT (it differs from our own address and port).
TEST_F(reg_bench, PublicAddressFromTheAnswer)
{
    struct row {
        const char* name;
        const char* via_params;  // added to the top Via of the 200
        const char* host;        // "%L": our own host
        int port;                // -1: our own port
        int behind_nat;
    } rows[] = {
        {"NAT", ";received=203.0.113.5;rport=40001", "203.0.113.5", 40001, 1},
        {"only the port changed", ";received=%L;rport=40001", "%L", 40001, 1},
        {"same address", ";received=%L;rport=%P", "%L", -1, 0},
        {"nothing said", "", "%L", -1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (tm) {
            wren_sip_tm_dtor(tm);
            ::close(sock);
        }
        sent.clear();
        results.clear();
        st = wren_sip_register_state{};
        st.requested_expires = 600;
        make();
        start_reg();
        const wren_sip_tm_addr* la = wren_sip_tm_local_addr(tm);
        auto fill = [&](std::string v) {
            for (std::size_t p; (p = v.find("%L")) != std::string::npos;) v.replace(p, 2, str(la->host));
            for (std::size_t p; (p = v.find("%P")) != std::string::npos;) v.replace(p, 2, std::to_string(la->port));
            return v;
        };
        std::string resp = response_to(last_register(), 200, "OK", "reg", "Expires: 600\r\n");
        // The top Via is the REGISTER's own Via, which ends in ";rport"; replacing those 6
        // characters puts the row's parameters there, or puts ";rport" back when the row has none.
        const std::size_t at = resp.find(";rport\r\n");
        ASSERT_NE(at, std::string::npos);
        resp.replace(at, 6, r.via_params[0] ? fill(r.via_params) : ";rport");
        ASSERT_EQ(deliver(resp), 0);
        ASSERT_EQ(results, std::vector<wren_sip_register_response_result>{WREN_SIP_REGISTER_OK});
        EXPECT_EQ(std::string(st.public_host), fill(r.host));
        // A port of -1 stands for our own local port.
        EXPECT_EQ(st.public_port, r.port < 0 ? la->port : r.port);
        EXPECT_EQ(st.behind_nat, r.behind_nat);
    }
}

TEST(RegisterRefresh, Schedule)
{
    struct row {
        unsigned expires;
        int rc;
        std::uint64_t next;
    };
    // At now 1000, 60 s gives half (30000), 3600 s gives 30 s early (3570000), 90 s gives half, 91
    // s gives 61000, and 1 s gives 1000. An expiry of 0 returns -1 and leaves next at 7.
    const row rows[] = {{60, 0, 1000 + 30000}, {3600, 0, 1000 + 3570000}, {1, 0, 1000 + 1000}, {90, 0, 1000 + 45000},
                        {91, 0, 1000 + 61000}, {0, -1, 7}};
    for (const auto& r : rows) {
        std::uint64_t next = 7;
        EXPECT_EQ(wren_sip_ua_schedule_refresh(r.expires, 1000, &next), r.rc) << r.expires;
        EXPECT_EQ(next, r.next) << r.expires;
    }
}

} // namespace
