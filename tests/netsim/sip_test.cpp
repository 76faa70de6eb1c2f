// SIP call control without the network: the protocol thread's handling of SIP events, the event
// ring, and the built-in registrar fed with requests, its answers caught at the send seam.
#include "netsim/netsim_sip.h"
#include "netsim/netsim_sip_auth.h"
#include "netsim/netsim_thread.h"

#include "external/wren_md5.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// ---- the protocol thread's event table ----

struct thread_fixture {
    netsim_out_queue outq{};
    netsim_in_queue inq{};
    thread_ctx ctx{};
    netsim_thread_state ts{};
    thread_fixture()
    {
        // The queues are set up before ctx takes their addresses, and the destructor destroys only
        // the queues. ctx holds pointers to them, so it is good only while the fixture lives;
        // thread_apply_sip_event leaves its reports in inq.
        queue_out_init(&outq);
        queue_in_init(&inq);
        ctx.outq = &outq;
        ctx.inq = &inq;
        thread_state_init(&ts);
    }
    ~thread_fixture()
    {
        queue_out_destroy(&outq);
        queue_in_destroy(&inq);
    }
    // Filled in step with the vector reports() returns, so each nonce belongs to the report at the
    // same position. It keeps growing across calls, unlike that vector.
    std::vector<uint64> nonces; // of the reports taken by reports()
    std::vector<int> reports()
    {
        std::vector<int> v;
        netsim_in_ev ev;
        // Drains without blocking and stops at the first empty try, so only reports already queued
        // by earlier calls are seen.
        while (queue_in_tryget(&inq, &ev)) {
            v.push_back(ev.type);
            nonces.push_back(ev.nonce);
        }
        return v;
    }
};

netsim_sip_event sip_event(netsim_sip_event_type type, uint64 nonce, const char* user = "")
{
    netsim_sip_event e{};
    e.type = type;
    e.session.valid = nonce != 0;
    e.session.session_nonce = nonce;
    e.session.local_player = 1;
    e.session.remote_player = 0;
    e.session.local_stream_ssrc = 11;
    e.session.peer_stream_ssrc = 22;
    netsim_sockaddr_ipv4(&e.session.media_addr, 0x7F000001u, 4000);
    // "%s" copies the name, truncated to the buffer and always terminated. The default "" leaves
    // the peer name empty.
    std::snprintf(e.peer_user_buf, sizeof e.peer_user_buf, "%s", user);
    return e;
}

// One row gives the thread's state before (session nonce, exiting), the SIP event applied, and the
// reports and session state expected after it.
struct event_case {
    const char* name;
    uint64 thread_nonce; // 0: no session
    bool exiting;        // the local side is leaving
    netsim_sip_event_type type;
    uint64 event_nonce;
    std::vector<int> want_reports;
    bool want_active;
    uint64 want_nonce; // the thread's session nonce afterwards
};

TEST(NetsimSipThread, EventTable)
{
    // N is the session under test and OLD a different one, so a mismatch between the thread's
    // nonce and the event's can be tried both ways.
    const uint64 N = 0x1234, OLD = 0x999;
    const event_case cases[] = {
        {"friend registered", 0, false, NETSIM_SIP_EV_FRIEND_REGISTERED, 0, {NETSIM_IN_FRIEND_REGISTERED}, false, 0},
        {"offer begins the answerer's session", 0, false, NETSIM_SIP_EV_OFFER, N,
         {NETSIM_IN_START, NETSIM_IN_REMOTE_START}, false, N},
        {"offer replaces a session being set up", OLD, false, NETSIM_SIP_EV_OFFER, N,
         {NETSIM_IN_START, NETSIM_IN_REMOTE_START}, false, N},
        {"connected", N, false, NETSIM_SIP_EV_CONNECTED, N, {NETSIM_IN_START_ACK}, true, N},
        {"connected for another session", N, false, NETSIM_SIP_EV_CONNECTED, OLD, {}, false, N},
        {"connected without a session", 0, false, NETSIM_SIP_EV_CONNECTED, N, {}, false, 0},
        {"ended by the peer", N, false, NETSIM_SIP_EV_ENDED, N, {NETSIM_IN_EXIT}, false, 0},
        {"ended after our own stop", N, true, NETSIM_SIP_EV_ENDED, N, {}, false, 0},
        {"ended for an old session", N, false, NETSIM_SIP_EV_ENDED, OLD, {}, false, N},
        {"error", N, false, NETSIM_SIP_EV_ERROR, N, {NETSIM_IN_ERROR}, false, 0},
        {"error without a session", N, false, NETSIM_SIP_EV_ERROR, 0, {}, false, N},
        {"acknowledged", N, false, NETSIM_SIP_EV_ACKED, N, {}, false, N},
    };
    // Each row gets a fresh fixture, so no reports or state carry over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        thread_fixture f;
        // A nonzero thread_nonce starts a session with that nonce before the event. As want_active
        // shows, only a CONNECTED with the same nonce makes it active.
        if (c.thread_nonce != 0)
            thread_begin_session(&f.ts, c.thread_nonce, 1, 0, false);
        f.ts.exiting = c.exiting;
        netsim_sip_event e = sip_event(c.type, c.event_nonce, "bob");
        thread_apply_sip_event(&f.ts, &f.ctx, &e);
        // Reports are compared in order. An empty want means the event must be dropped without any
        // report.
        EXPECT_EQ(f.reports(), c.want_reports);
        // Each report names its session, so that the game can tell a stale one.
        for (uint64 n : f.nonces)
            EXPECT_EQ(n, c.type == NETSIM_SIP_EV_FRIEND_REGISTERED ? 0u : c.event_nonce);
        EXPECT_EQ(f.ts.session_active, c.want_active);
        EXPECT_EQ(f.ts.session_nonce, c.want_nonce);
    }
}

TEST(NetsimSipThread, ConnectedTakesTheMediaTargetAndAckEndsSlowStart)
{
    thread_fixture f;
    // The offer opens session 77. The CONNECTED with the same nonce then copies the session's
    // player, peer stream id and media address into the thread state.
    netsim_sip_event offer = sip_event(NETSIM_SIP_EV_OFFER, 77, "alice");
    thread_apply_sip_event(&f.ts, &f.ctx, &offer);
    netsim_sip_event con = sip_event(NETSIM_SIP_EV_CONNECTED, 77);
    thread_apply_sip_event(&f.ts, &f.ctx, &con);
    EXPECT_EQ(f.ts.local_player, 1);
    EXPECT_EQ(f.ts.peer_stream_ssrc, 22u);
    EXPECT_TRUE(netsim_sockaddr_same(&f.ts.media_target, &con.session.media_addr));
    // Slow start lasts from CONNECTED until the peer's ACK, so it is checked once on each side of
    // ACKED.
    EXPECT_TRUE(thread_in_slow_start(&f.ts));
    netsim_sip_event ack = sip_event(NETSIM_SIP_EV_ACKED, 77);
    thread_apply_sip_event(&f.ts, &f.ctx, &ack);
    EXPECT_TRUE(f.ts.peer_acked);
    EXPECT_FALSE(thread_in_slow_start(&f.ts));
    // The reports were never drained, so the queue still starts with the START the offer produced,
    // carrying the player and the caller's name.
    netsim_in_ev ev;
    ASSERT_TRUE(queue_in_tryget(&f.inq, &ev));
    EXPECT_EQ(ev.type, NETSIM_IN_START);
    EXPECT_EQ(ev.player, 1);
    EXPECT_EQ(ev.peer_user(), "alice");
}

// ---- call control, its answers caught on its datagram path ----

struct sent_msg {
    std::string text;
    uint16 port;
};

// This is the send seam: it records each datagram's text and destination port instead of sending,
// and reports success with the full length and errno 0. The cast to sockaddr_in holds because
// every address here comes from netsim_sockaddr_ipv4.
int catch_send(void* arg, const uint8* buf, std::size_t len, const netsim_sockaddr* to, int* errp)
{
    auto* v = static_cast<std::vector<sent_msg>*>(arg);
    const auto* in = reinterpret_cast<const sockaddr_in*>(&to->ss);
    v->push_back({std::string(reinterpret_cast<const char*>(buf), len), ntohs(in->sin_port)});
    *errp = 0;
    return static_cast<int>(len);
}

struct sip_fixture {
    netsim_link link{};
    netsim_offer_store offers;
    netsim_sip* sp = nullptr;
    std::vector<sent_msg> sent;
    explicit sip_fixture(const char* peer = "bob", const char* account = "alice")
    {
        link.send = catch_send;
        link.arg = &sent;
        netsim_sockaddr_ipv4(&link.local, 0x7F000001u, 5099);
        netsim_config cfg{};
        std::string arg = std::string(account) + "~" + peer + "@127.0.0.1:5099";
        EXPECT_TRUE(netsim_parse_config(arg.c_str(), &cfg));
        char err[160];
        // On failure sp is null and err holds the reason, printed with the failed expectation.
        sp = netsim_sip_create(&cfg.sip, &link, "127.0.0.1", "5099", &offers, err, sizeof err);
        EXPECT_NE(sp, nullptr) << err;
    }
    ~sip_fixture() { netsim_sip_destroy(sp); }
    void feed(const std::string& msg, uint16 from_port)
    {
        netsim_sockaddr from{};
        netsim_sockaddr_ipv4(&from, 0x7F000001u, from_port);
        netsim_sip_handle_packet(sp, reinterpret_cast<const uint8*>(msg.data()), msg.size(), &from, &link.local);
    }
    // Returns the status line of the latest datagram sent, or "" when nothing was sent. A text
    // without CRLF comes back whole, because find gives npos.
    std::string last_status()
    {
        if (sent.empty())
            return "";
        const std::string& t = sent.back().text;
        return t.substr(0, t.find("\r\n"));
    }
    // Drains the event ring and keeps only the types. Tests call it bare to throw away events
    // before the step they check.
    std::vector<netsim_sip_event_type> events()
    {
        std::vector<netsim_sip_event_type> v;
        netsim_sip_event e;
        while (netsim_sip_pop_event(sp, &e))
            v.push_back(e.type);
        return v;
    }
};

// n makes the branch, From tag and Call-ID unique, so each request is a new transaction rather
// than a retransmission. An empty expires leaves the Contact with no expiry at all.
std::string reg(const std::string& user, const std::string& contact, const std::string& expires, int n)
{
    std::string b = "z9hG4bK-t" + std::to_string(n);
    return "REGISTER sip:127.0.0.1:5099 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:6000;branch=" + b + "\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:" + user + "@127.0.0.1>;tag=f" + std::to_string(n) + "\r\n"
           "To: <sip:" + user + "@127.0.0.1>\r\n"
           "Call-ID: reg-" + std::to_string(n) + "@t\r\n"
           "CSeq: 1 REGISTER\r\n"
           "Contact: <" + contact + ">" + (expires.empty() ? "" : ";expires=" + expires) + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

// The registrar accepts this offer. Its session attribute 12345 and ssrc 777 come back as the
// OFFER event's session nonce and peer stream id.
const char* const GOOD_OFFER = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=sapper-netsim\r\nc=IN IP4 127.0.0.1\r\n"
                               "t=0 0\r\nm=application 6000 RTP/AVP 96\r\na=x-sapper-session:12345\r\n"
                               "a=ssrc:777 cname:sapper-netsim\r\na=x-sapper-player:0\r\n";

// Content-Length is counted from body, so an empty body still gives a well-formed request. The
// default "v=0" body is not an offer the registrar takes: it answers 488.
std::string invite(const std::string& user, int n, const std::string& body = "v=0\r\n")
{
    return "INVITE sip:alice@127.0.0.1:5099 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:6000;branch=z9hG4bK-i" + std::to_string(n) + "\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:" + user + "@127.0.0.1>;tag=i" + std::to_string(n) + "\r\n"
           "To: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: inv-" + std::to_string(n) + "@t\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:" + user + "@127.0.0.1:6000>\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(NetsimSipRegistrar, BindsTheSourceCapsTheExpiryAndRefusesOthers)
{
    sip_fixture f;
    // mallory is not the configured peer bob, so the REGISTER is refused and nothing is bound.
    f.feed(reg("mallory", "sip:mallory@127.0.0.1:6000", "60", 1), 6000);
    EXPECT_EQ(f.last_status(), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(netsim_sip_binding_count(f.sp), 0);
    EXPECT_FALSE(netsim_sip_registration_ready(f.sp));

    // The Contact names a third port: the binding is still the REGISTER's source.
    f.feed(reg("bob", "sip:bob@127.0.0.1:7777", "86400", 2), 6000);
    ASSERT_EQ(f.last_status(), "SIP/2.0 200 OK");
    // The asked expiry of 86400 comes back capped at 3600, and the 200 goes to the REGISTER's
    // source port 6000.
    EXPECT_NE(f.sent.back().text.find("<sip:bob@127.0.0.1:7777>;expires=3600"), std::string::npos) << f.sent.back().text;
    EXPECT_EQ(f.sent.back().port, 6000);
    EXPECT_TRUE(netsim_sip_registration_ready(f.sp));
    EXPECT_EQ(f.events(), std::vector<netsim_sip_event_type>{NETSIM_SIP_EV_FRIEND_REGISTERED});

    // The call goes to the source address, with the Contact as request URI.
    f.sent.clear();
    // The first field is the session nonce: 0xABCDEF is 11259375 in decimal, which is the value
    // the INVITE's SDP must carry.
    netsim_sip_start_call_in in{0xABCDEF, 1234, 0, {}};
    char err[160];
    ASSERT_TRUE(netsim_sip_start_call(f.sp, &in, err, sizeof err)) << err;
    EXPECT_STREQ(err, "");
    ASSERT_FALSE(f.sent.empty());
    // rfind at position 0 checks that the text begins with this request line, whose URI is the
    // Contact bob registered.
    EXPECT_EQ(f.sent[0].text.rfind("INVITE sip:bob@127.0.0.1:7777 SIP/2.0", 0), 0u) << f.sent[0].text;
    EXPECT_EQ(f.sent[0].port, 6000);
    EXPECT_NE(f.sent[0].text.find("a=x-sapper-session:11259375\r\n"), std::string::npos);
    // No datagram at all goes to the Contact's own port, 7777.
    for (const auto& m : f.sent)
        EXPECT_NE(m.port, 7777);
}

TEST(NetsimSipRegistrar, ExpiryZeroAndAContactWithoutPort)
{
    // With no peer named, the registrar takes carol's REGISTER; the limit test registers its many
    // users the same way.
    sip_fixture f("");
    // An expiry of 0 with nothing bound is still answered 200 and binds nothing.
    f.feed(reg("carol", "sip:carol@127.0.0.1", "0", 1), 6001);
    EXPECT_EQ(f.last_status(), "SIP/2.0 200 OK");
    EXPECT_EQ(netsim_sip_binding_count(f.sp), 0);
    f.feed(reg("carol", "sip:carol@127.0.0.1", "", 2), 6001);
    EXPECT_EQ(f.last_status(), "SIP/2.0 403 Forbidden"); // no expiry at all
    f.feed(reg("carol", "sip:carol@127.0.0.1", "120", 3), 6001);
    EXPECT_EQ(f.last_status(), "SIP/2.0 200 OK");
    EXPECT_EQ(netsim_sip_binding_count(f.sp), 1);
    // A later expiry of 0 removes the binding that carol's expiry of 120 made.
    f.feed(reg("carol", "sip:carol@127.0.0.1", "0", 4), 6001);
    EXPECT_EQ(f.last_status(), "SIP/2.0 200 OK");
    EXPECT_EQ(netsim_sip_binding_count(f.sp), 0);
}

TEST(NetsimSipRegistrar, TheFiftyFirstUserGetsOnlyA403)
{
    sip_fixture f("");
    // The distinct names u0, u1 and so on fill every binding slot, and each n also makes a
    // distinct transaction.
    for (int i = 0; i < NETSIM_SIP_PEER_BINDINGS; ++i)
        f.feed(reg("u" + std::to_string(i), "sip:u@127.0.0.1:6000", "60", i), 6000);
    EXPECT_EQ(netsim_sip_binding_count(f.sp), NETSIM_SIP_PEER_BINDINGS);
    // Drains the FRIEND_REGISTERED events from the fill, so the check for the late user starts
    // with an empty ring.
    f.events();
    f.sent.clear();
    f.feed(reg("late", "sip:late@127.0.0.1:6000", "60", 99), 6000);
    // Exactly one datagram, the refusal, with nothing sent before it.
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.last_status(), "SIP/2.0 403 Forbidden");
    EXPECT_TRUE(f.events().empty());
    // A known user still refreshes.
    f.feed(reg("u3", "sip:u@127.0.0.1:6000", "60", 100), 6000);
    EXPECT_EQ(f.last_status(), "SIP/2.0 200 OK");
}

TEST(NetsimSipRegistrar, AnInviteOnlyFromARegisteredSource)
{
    sip_fixture f;
    // Before any REGISTER no source is bound, so even the configured peer's INVITE is refused.
    f.feed(invite("bob", 1), 6000);
    EXPECT_EQ(f.last_status(), "SIP/2.0 403 Forbidden");
    f.feed(reg("bob", "sip:bob@127.0.0.1:6000", "60", 2), 6000);
    f.events();
    f.feed(invite("bob", 3), 6002); // right user, wrong source
    EXPECT_EQ(f.last_status(), "SIP/2.0 403 Forbidden");
    // From the bound source, an offer that is not SDP of ours: 488, and no offer event.
    f.feed(invite("bob", 4), 6000);
    EXPECT_EQ(f.last_status(), "SIP/2.0 488 Not Acceptable Here");
    EXPECT_TRUE(f.events().empty());
}

TEST(NetsimSipRegistrar, RefusalsHoldNoRoomAFloodCouldFill)
{
    sip_fixture f;
    // Many more strangers than the manager has slots, none of them ever sending its ACK.
    for (int i = 0; i < 200; ++i) {
        // Each i gives a fresh branch, tag and Call-ID, so every INVITE is a new transaction,
        // refused at once.
        f.feed(invite("mallory", 1000 + i), 6000);
        ASSERT_EQ(f.last_status(), "SIP/2.0 403 Forbidden") << i;
    }
    // The peer still registers, and the call to it still goes out.
    f.feed(reg("bob", "sip:bob@127.0.0.1:6000", "60", 1), 6000);
    ASSERT_EQ(f.last_status(), "SIP/2.0 200 OK");
    f.sent.clear();
    netsim_sip_start_call_in in{0xABCDEF, 1234, 0, {}};
    char err[160];
    ASSERT_TRUE(netsim_sip_start_call(f.sp, &in, err, sizeof err)) << err;
    ASSERT_FALSE(f.sent.empty());
    // The INVITE still reaches bob's bound address after the 200 refusals.
    EXPECT_EQ(f.sent[0].text.rfind("INVITE sip:bob@127.0.0.1:6000 SIP/2.0", 0), 0u) << f.sent[0].text;
}

// ---- the registrar's password ----

std::string md5(const std::string& s)
{
    char out[MD5_HEX_LEN];
    // Writes the hex digest of s into a fixed buffer, returned as a std::string.
    md5_hex(s.data(), s.size(), out);
    return out;
}

std::string quoted_param(const std::string& text, const std::string& name)
{
    // Finds name=" and returns what lies up to the next quote, or "" when absent. With no closing
    // quote the rest of the text is returned, because find gives npos.
    std::size_t p = text.find(name + "=\"");
    if (p == std::string::npos)
        return "";
    p += name.size() + 2;
    return text.substr(p, text.find('"', p) - p);
}

// The Authorization value answering nonce for user with password, as a client computes it, with
// that nonce count and qop (empty: none, as RFC 2069 answers).
std::string credentials(const std::string& user, const std::string& password, const std::string& nonce,
                        const std::string& uri = "sip:127.0.0.1:5099", const std::string& nc = "00000001",
                        const std::string& qop = "auth")
{
    // HA1 covers the user, the realm "sapper" and the password, and HA2 the method and URI. With
    // qop, the response also mixes in the count nc and the fixed client nonce 0a4f113b; without
    // qop it uses only the nonce, as in the HTTP digest scheme.
    std::string ha1 = md5(user + ":sapper:" + password), ha2 = md5("REGISTER:" + uri);
    std::string response = qop.empty() ? md5(ha1 + ":" + nonce + ":" + ha2)
                                       : md5(ha1 + ":" + nonce + ":" + nc + ":0a4f113b:" + qop + ":" + ha2);
    std::string v = "Digest username=\"" + user + "\", realm=\"sapper\", nonce=\"" + nonce + "\", uri=\"" + uri +
                    "\", response=\"" + response + "\", algorithm=MD5";
    if (!qop.empty())
        v += ", qop=" + qop + ", nc=" + nc + ", cnonce=\"0a4f113b\"";
    return v;
}

std::string with_header(std::string msg, const std::string& header)
{
    // Inserting before Content-Length keeps the header inside the header section. msg must contain
    // that header, as every reg() result does.
    msg.insert(msg.find("Content-Length:"), header + "\r\n");
    return msg;
}

TEST(NetsimSipRegistrar, WithAPasswordOnlyTheRightAnswerRegisters)
{
    sip_fixture f("bob", "alice:s3cret");
    f.feed(reg("bob", "sip:bob@127.0.0.1:6000", "60", 1), 6000);
    // With a password configured, a first REGISTER without Authorization is challenged rather than
    // bound.
    ASSERT_EQ(f.last_status(), "SIP/2.0 401 Unauthorized");
    const std::string challenge = f.sent.back().text;
    EXPECT_NE(challenge.find("WWW-Authenticate: Digest realm=\"sapper\""), std::string::npos) << challenge;
    EXPECT_NE(challenge.find("qop=\"auth\""), std::string::npos) << challenge;
    // The challenge's nonce, reused below by every answer.
    const std::string nonce = quoted_param(challenge, "nonce");
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(netsim_sip_binding_count(f.sp), 0);

    std::string tampered = nonce;
    // Character 3 flips between '0' and '1', and any other character becomes '0', so tampered
    // always differs from nonce in exactly that place.
    tampered[3] = tampered[3] == '0' ? '1' : '0';
    const struct {
        const char* what;
        std::string authorization;
    } refused[] = {
        {"wrong password", credentials("bob", "s3cre7", nonce)},
        {"another user's name", credentials("carol", "s3cret", nonce)},
        {"a nonce not ours", credentials("bob", "s3cret", tampered)},
        {"no response", "Digest username=\"bob\", realm=\"sapper\", nonce=\"" + nonce + "\", uri=\"sip:x\""},
        {"another scheme", "Basic Ym9iOnMzY3JldA=="},
    };
    // n carries the transaction numbering on past the first REGISTER (1), so each attempt is a new
    // request.
    int n = 2;
    for (const auto& c : refused) {
        // Each wrong answer goes in its own request; the binding count staying at 0 shows that
        // none of them bound bob.
        f.feed(with_header(reg("bob", "sip:bob@127.0.0.1:6000", "60", n++), "Authorization: " + c.authorization), 6000);
        EXPECT_EQ(f.last_status(), "SIP/2.0 401 Unauthorized") << c.what;
        EXPECT_EQ(netsim_sip_binding_count(f.sp), 0) << c.what;
    }
    // The right answer, overheard and sent from another address, is no good there.
    f.feed(with_header(reg("bob", "sip:bob@127.0.0.1:6000", "60", n++), "Authorization: " + credentials("bob", "s3cret", nonce)),
           6001);
    // Sent from port 6001, the right answer is refused: the nonce holds only for the address it
    // was issued to.
    EXPECT_EQ(f.last_status(), "SIP/2.0 401 Unauthorized");
    EXPECT_EQ(netsim_sip_binding_count(f.sp), 0);
    f.feed(with_header(reg("bob", "sip:bob@127.0.0.1:6000", "60", n++), "Authorization: " + credentials("bob", "s3cret", nonce)),
           6000);
    EXPECT_EQ(f.last_status(), "SIP/2.0 200 OK");
    EXPECT_EQ(netsim_sip_binding_count(f.sp), 1);
    // Unregistering needs the password too.
    f.feed(reg("bob", "sip:bob@127.0.0.1:6000", "0", n++), 6000);
    // A REGISTER with expiry 0 and no Authorization is challenged like any other, and the binding
    // stays.
    EXPECT_EQ(f.last_status(), "SIP/2.0 401 Unauthorized");
    EXPECT_EQ(netsim_sip_binding_count(f.sp), 1);
    // The credentials that registered bob, overheard and sent again from his own address with
    // Expires 0 (every binding with "Contact: *" as well): a replay, refused (stale: only a
    // fresh nonce will do), and bob stays bound.
    for (const std::string& contact_star : {std::string(), std::string("*")}) {
        std::string r = reg("bob", "sip:bob@127.0.0.1:6000", "0", n++);
        if (!contact_star.empty())
            r.replace(r.find("Contact: <sip:bob@127.0.0.1:6000>;expires=0"), 43, "Contact: *\r\nExpires: 0");
        f.feed(with_header(r, "Authorization: " + credentials("bob", "s3cret", nonce)), 6000);
        EXPECT_EQ(f.last_status(), "SIP/2.0 401 Unauthorized") << contact_star;
        // stale=true marks the nonce as used up rather than the password as wrong, so a client
        // retries with the fresh nonce in this challenge.
        EXPECT_NE(f.sent.back().text.find("stale=true"), std::string::npos);
        EXPECT_EQ(netsim_sip_binding_count(f.sp), 1);
    }
    // The password is in no message.
    for (const auto& m : f.sent)
        EXPECT_EQ(m.text.find("s3cret"), std::string::npos) << m.text;
}

TEST(NetsimSipRegistrar, AnOldNonceIsStaleNotWrong)
{
    // Two separately initialised registrars. A nonce issued by a is checked against other in the
    // "another run's key" case.
    netsim_registrar_auth a{}, other{};
    ASSERT_TRUE(netsim_registrar_auth_init(&a));
    ASSERT_TRUE(netsim_registrar_auth_init(&other));
    const std::string bob_at = "127.0.0.1:6000";
    char challenge[200];
    // Issues a nonce at time 1000 for bob's address. false asks for a plain challenge; the true
    // call at the end adds stale=true.
    netsim_registrar_challenge(&a, 1000, bob_at, false, challenge, sizeof challenge);
    const std::string nonce = quoted_param(challenge, "nonce");
    const std::string good = credentials("bob", "pw", nonce), bad = credentials("bob", "pv", nonce);
    const wren_str g = wren_str_make(good.data(), good.size()), b = wren_str_make(bad.data(), bad.size());
    // One millisecond past the nonce's lifetime, counted from its issue at 1000.
    const uint64 late = 1000 + NETSIM_REGISTRAR_NONCE_MS + 1;
    const struct {
        const char* what;
        const netsim_registrar_auth* key;
        uint64 now;
        std::string from;
        const wren_str* authz;
        netsim_auth_result want;
    } cases[] = {
        {"in time", &a, 2000, bob_at, &g, netsim_auth_result::ok},
        {"late, right password", &a, late, bob_at, &g, netsim_auth_result::stale},
        {"late, wrong password", &a, late, bob_at, &b, netsim_auth_result::bad},
        {"from the future", &a, 999, bob_at, &g, netsim_auth_result::bad},
        {"no credentials", &a, 2000, bob_at, nullptr, netsim_auth_result::missing},
        {"from another address", &a, 2000, "127.0.0.1:6001", &g, netsim_auth_result::bad},
        {"another run's key", &other, 2000, bob_at, &g, netsim_auth_result::bad},
    };
    for (const auto& c : cases) {
        netsim_registrar_auth k = *c.key; // each case on a registrar that has taken no answer yet
        // "bob" and "pw" are the expected user and password, so good matches and bad, built with
        // "pv", does not.
        EXPECT_EQ(netsim_registrar_check(&k, c.now, c.from, c.authz, "REGISTER", "bob", "pw"), c.want) << c.what;
    }
    netsim_registrar_challenge(&a, 5000, bob_at, true, challenge, sizeof challenge);
    EXPECT_NE(std::string(challenge).find(", stale=true"), std::string::npos);
}

TEST(NetsimSipRegistrar, AnswersUseQopAuthAndCountUpPerNonce)
{
    netsim_registrar_auth a{};
    ASSERT_TRUE(netsim_registrar_auth_init(&a));
    const std::string bob_at = "127.0.0.1:6000";
    // Each call issues a fresh nonce at time t from the same registrar a.
    auto nonce_at = [&](uint64 t) {
        char challenge[200];
        netsim_registrar_challenge(&a, t, bob_at, false, challenge, sizeof challenge);
        return quoted_param(challenge, "nonce");
    };
    // Checks run on a itself, not on a copy, so the counts taken for a nonce carry over from step
    // to step.
    auto check = [&](const std::string& authz, uint64 now) {
        wren_str w = wren_str_make(authz.data(), authz.size());
        return netsim_registrar_check(&a, now, bob_at, &w, "REGISTER", "bob", "pw");
    };
    const std::string uri = "sip:127.0.0.1:5099";
    const std::string n1 = nonce_at(1000);
    const struct {
        const char* what;
        std::string authz;
        netsim_auth_result want;
    } steps[] = {
        {"no qop (RFC 2069)", credentials("bob", "pw", n1, uri, "", ""), netsim_auth_result::bad},
        {"qop auth-int, which was not offered", credentials("bob", "pw", n1, uri, "00000001", "auth-int"),
         netsim_auth_result::bad},
        {"a count that is not 8 hex digits", credentials("bob", "pw", n1, uri, "1"), netsim_auth_result::bad},
        {"count 0", credentials("bob", "pw", n1, uri, "00000000"), netsim_auth_result::bad},
        {"the first answer", credentials("bob", "pw", n1, uri, "00000001"), netsim_auth_result::ok},
        {"the same again", credentials("bob", "pw", n1, uri, "00000001"), netsim_auth_result::replayed},
        {"the next count", credentials("bob", "pw", n1, uri, "00000002"), netsim_auth_result::ok},
        {"an earlier count", credentials("bob", "pw", n1, uri, "00000001"), netsim_auth_result::replayed},
        {"a later count, skipping some", credentials("bob", "pw", n1, uri, "0000000A"), netsim_auth_result::ok},
        {"upper case qop", credentials("bob", "pw", n1, uri, "0000000b", "AUTH"), netsim_auth_result::ok},
    };
    // Steps run in order at time 2000. After count 1 is taken, 1 again is a replay; 2 is new, and
    // 1 after it is a replay again. Then 0x0A and 0x0B are higher than 2 and accepted, the last
    // with qop written AUTH.
    for (const auto& st : steps)
        EXPECT_EQ(check(st.authz, 2000), st.want) << st.what;
    // The table keeps the counts of the latest nonces: once a newer one has pushed n1 out, an
    // answer to n1 can no longer show it counts up and is stale (answered with a fresh nonce).
    for (int i = 0; i < NETSIM_REGISTRAR_NONCES; ++i)
        EXPECT_EQ(check(credentials("bob", "pw", nonce_at(3000 + static_cast<uint64>(i)), uri), 4000),
                  netsim_auth_result::ok);
    // Count 0x0C is higher than n1's last count of 0x0B, yet the answer is stale, because n1's
    // count is no longer kept.
    EXPECT_EQ(check(credentials("bob", "pw", n1, uri, "0000000c"), 5000), netsim_auth_result::stale);
    // The newest ones are still counted.
    EXPECT_EQ(check(credentials("bob", "pw", nonce_at(3000 + NETSIM_REGISTRAR_NONCES - 1), uri), 5000),
              netsim_auth_result::replayed);
}

TEST(NetsimSipRegistrar, ACancelledOfferEndsWithItsSession)
{
    sip_fixture f;
    f.feed(reg("bob", "sip:bob@127.0.0.1:6000", "60", 1), 6000);
    f.events();
    // GOOD_OFFER from bob's bound source gives the OFFER event with the SDP's session 12345 and
    // stream 777.
    f.feed(invite("bob", 2, GOOD_OFFER), 6000);
    netsim_sip_event e;
    ASSERT_TRUE(netsim_sip_pop_event(f.sp, &e));
    EXPECT_EQ(e.type, NETSIM_SIP_EV_OFFER);
    EXPECT_EQ(e.session.session_nonce, 12345u);
    EXPECT_EQ(e.session.peer_stream_ssrc, 777u);
    EXPECT_EQ(e.peer_user(), "bob");
    // A second call meanwhile is busy, and does not replace the offer.
    f.feed(invite("bob", 3, GOOD_OFFER), 6000);
    EXPECT_EQ(f.last_status(), "SIP/2.0 486 Busy Here");
    EXPECT_TRUE(f.events().empty());
    f.sent.clear();
    // The CANCEL reuses INVITE 2's branch, tag and Call-ID, so it matches that pending INVITE. The
    // lines below swap the method and CSeq and drop the Content-Type header, which is 31
    // characters with its CRLF.
    std::string cancel = invite("bob", 2, "");
    cancel.replace(0, 6, "CANCEL");
    cancel.replace(cancel.find("1 INVITE"), 8, "1 CANCEL");
    cancel.replace(cancel.find("Content-Type: application/sdp\r\n"), 31, "");
    f.feed(cancel, 6000);
    // The 487 answers the cancelled INVITE and may travel with other answers, so every sent
    // message is searched for it.
    bool got487 = false;
    for (const auto& m : f.sent)
        got487 |= m.text.rfind("SIP/2.0 487", 0) == 0;
    EXPECT_TRUE(got487);
    // The ENDED event names the cancelled offer's session, 12345.
    ASSERT_TRUE(netsim_sip_pop_event(f.sp, &e));
    EXPECT_EQ(e.type, NETSIM_SIP_EV_ENDED);
    EXPECT_EQ(e.session.session_nonce, 12345u);
    char err[160];
    // With the offer ended, nothing is left to answer.
    EXPECT_FALSE(netsim_sip_answer_pending_remote(f.sp, err, sizeof err));
}

// Parameter names compare without regard to case (RFC 3261 section 7.3.1): a message that
// writes ;BRANCH=, ;Tag=, ;EXPIRES= or ;LR keeps its meaning. Each step is one datagram from
// bob's port, with the status the registrar answers it with.
TEST(NetsimSipRegistrar, ParameterNamesInAnyCase)
{
    sip_fixture f;
    // Replaces every occurrence of from with to. The search resumes after each replacement, so the
    // new text is never matched again.
    auto upper = [](std::string m, const std::string& from, const std::string& to) {
        for (std::size_t p = m.find(from); p != std::string::npos; p = m.find(from, p + to.size()))
            m.replace(p, from.size(), to);
        return m;
    };
    std::string r = upper(upper(reg("bob", "sip:bob@127.0.0.1:6000", "120", 1), ";branch=", ";BRANCH="), ";expires=",
                          ";EXPIRES=");
    f.feed(r, 6000);
    ASSERT_EQ(f.last_status(), "SIP/2.0 200 OK");
    // The answer writes the parameter in lower case, so finding ;expires=120 shows the upper-case
    // name was read.
    EXPECT_NE(f.sent.back().text.find(";expires=120"), std::string::npos) << "the expiry was not read";
    EXPECT_EQ(f.events().size(), 1u);
    // The same request again, its branch written ;Branch=: a retransmission, answered again and
    // nothing more.
    f.feed(upper(r, ";BRANCH=", ";Branch="), 6000);
    EXPECT_EQ(f.last_status(), "SIP/2.0 200 OK");
    EXPECT_TRUE(f.events().empty()) << "taken for a new REGISTER";

    // A call from bob through a loose router (;LR), answered.
    std::string inv = upper(invite("bob", 2, GOOD_OFFER), ";tag=", ";TAG=");
    // Inserting before Max-Forwards keeps the Record-Route inside the header section.
    inv.insert(inv.find("Max-Forwards:"), "Record-Route: <sip:127.0.0.1:6000;LR>\r\n");
    f.feed(inv, 6000);
    ASSERT_EQ(f.events(), std::vector<netsim_sip_event_type>{NETSIM_SIP_EV_OFFER});
    char err[160];
    ASSERT_TRUE(netsim_sip_answer_pending_remote(f.sp, err, sizeof err)) << err;
    std::string ok = f.sent.back().text;
    ASSERT_EQ(ok.rfind("SIP/2.0 200 OK", 0), 0u) << ok;
    // Takes the To header of our 200 OK and cuts out the tag we added, up to the end of its line.
    std::string to = ok.substr(ok.find("\r\nTo: ") + 6);
    std::string our_tag = to.substr(to.find(";tag=") + 5, to.find("\r\n") - to.find(";tag=") - 5);
    // Requests of the call with their tags written ;TAG= and ;Tag= are the call's: answered, not 481.
    std::string opt = invite("bob", 2, "");
    // The OPTIONS keeps the INVITE's Call-ID and From tag and gets our To tag, so it belongs to
    // the established call. CSeq 2 and a new branch make it a new transaction; the lengths 6, 8,
    // 17, 7, 25 and 31 are those of the replaced texts.
    opt.replace(0, 6, "OPTIONS");
    opt.replace(opt.find("1 INVITE"), 8, "2 OPTIONS");
    opt.replace(opt.find("branch=z9hG4bK-i2"), 17, "Branch=z9hG4bK-o2");
    opt.replace(opt.find(";tag=i2"), 7, ";Tag=i2");
    opt.replace(opt.find("To: <sip:alice@127.0.0.1>"), 25, "To: <sip:alice@127.0.0.1>;TAG=" + our_tag);
    opt.replace(opt.find("Content-Type: application/sdp\r\n"), 31, "");
    f.feed(opt, 6000);
    EXPECT_EQ(f.last_status(), "SIP/2.0 200 OK");
    // The 200 answers the OPTIONS itself, not a repeat of the INVITE's answer.
    EXPECT_NE(f.sent.back().text.find("CSeq: 2 OPTIONS"), std::string::npos);
    // Our hang-up goes to bob's Contact through the loose router (;LR): the request URI is the
    // Contact, the router a Route.
    f.sent.clear();
    netsim_sip_hangup(f.sp, "test");
    ASSERT_FALSE(f.sent.empty());
    EXPECT_EQ(f.sent[0].text.rfind("BYE sip:bob@127.0.0.1:6000 SIP/2.0", 0), 0u) << f.sent[0].text;
    EXPECT_NE(f.sent[0].text.find("Route: <sip:127.0.0.1:6000;LR>"), std::string::npos) << f.sent[0].text;
}

TEST(NetsimSip, EventRingKeepsEndedAndErrorEvents)
{
    sip_fixture f;
    for (int i = 0; i < NETSIM_SIP_EVENTS; ++i)
        EXPECT_TRUE(netsim_sip_push_event_for_test(f.sp, NETSIM_SIP_EV_ACKED, 5));
    EXPECT_FALSE(netsim_sip_push_event_for_test(f.sp, NETSIM_SIP_EV_ACKED, 5)); // the 17th is lost
    // Past capacity, an ENDED and an ERROR are still taken, so a full ring never loses the end of
    // a session.
    EXPECT_TRUE(netsim_sip_push_event_for_test(f.sp, NETSIM_SIP_EV_ENDED, 5));
    EXPECT_TRUE(netsim_sip_push_event_for_test(f.sp, NETSIM_SIP_EV_ERROR, 5));
    auto v = f.events();
    // Every event comes out in the order pushed, with the two kept beyond capacity last.
    ASSERT_EQ(v.size(), static_cast<std::size_t>(NETSIM_SIP_EVENTS + 2));
    EXPECT_EQ(v[NETSIM_SIP_EVENTS], NETSIM_SIP_EV_ENDED);
    EXPECT_EQ(v[NETSIM_SIP_EVENTS + 1], NETSIM_SIP_EV_ERROR);
}

TEST(NetsimSip, WakesForTheManagersNextRetransmissionNotBefore)
{
    sip_fixture f;
    // A deadline 100 seconds ahead. With no transaction open, next_wakeup must hand it back
    // unchanged.
    netsim_deadline_t later = netsim_now_ms() + 100000;
    ASSERT_TRUE(netsim_sip_run(f.sp));
    EXPECT_EQ(netsim_sip_next_wakeup(f.sp, later), later) << "nothing to do, yet woken";

    f.feed(reg("bob", "sip:bob@127.0.0.1:6000", "60", 1), 6000);
    // Registering first gives start_call a bound peer to send the INVITE to.
    netsim_sip_start_call_in in{0xABCDEF, 1234, 0, {}};
    char err[160];
    ASSERT_TRUE(netsim_sip_start_call(f.sp, &in, err, sizeof err)) << err;
    ASSERT_TRUE(netsim_sip_run(f.sp));
    // The INVITE went out just now: its first retransmission is T1 (500 ms) away.
    netsim_deadline_t now = netsim_now_ms();
    netsim_deadline_t wake = netsim_sip_next_wakeup(f.sp, later);
    // The lower bound allows 200 ms between the send and the reading of now. The upper bound holds
    // because the INVITE went out before now was read.
    EXPECT_GT(wake, now + 300);
    EXPECT_LE(wake, now + 500);
}

TEST(NetsimSip, SmallHelpers)
{
    char out[16];
    netsim_sip_clean_text(std::string_view("bo\r\nb\x1b[31m", 10), out, sizeof out);
    EXPECT_STREQ(out, "bo??b?[31m");
    // Only a plain decimal within range is taken. Null, zero, a negative value, junk before or
    // after the digits, and 600001 all fall back to 5000 ms.
    EXPECT_EQ(netsim_sip_timer_l_parse_ms(nullptr), 5000u);
    EXPECT_EQ(netsim_sip_timer_l_parse_ms("0"), 5000u);
    EXPECT_EQ(netsim_sip_timer_l_parse_ms("-3"), 5000u);
    EXPECT_EQ(netsim_sip_timer_l_parse_ms("x"), 5000u);
    EXPECT_EQ(netsim_sip_timer_l_parse_ms("800x"), 5000u);
    EXPECT_EQ(netsim_sip_timer_l_parse_ms(" 800"), 5000u);
    EXPECT_EQ(netsim_sip_timer_l_parse_ms("600001"), 5000u);
    EXPECT_EQ(netsim_sip_timer_l_parse_ms("800"), 800u);
}

} // namespace
