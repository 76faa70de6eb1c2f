// Server transactions on the virtual clock: response text, retransmission (G, H, J, I, L), ACK
// and CANCEL matching, retransmitted requests.
#include <algorithm>

#include "tm_test_util.h"
#include "wren_sip_resp.h"

using namespace tmtest;

namespace {

// Fixture for server transactions. on_request records each method the application sees and, while
// create is true, opens a UAS transaction for it, leaving the slot in created and the result in
// create_rc. no_ack_calls counts timeouts while waiting for an ACK, and cancels collects the slots
// whose CANCEL reached the callback.
class server : public bench {
public:
    std::size_t created = WREN_SIP_TM_NO_INDEX;
    int create_rc = 99;
    std::vector<std::string> app_requests;  // methods the application saw
    bool create = true;
    wren_sip_tm_uas_callbacks uas_cb{};
    int no_ack_calls = 0;
    std::vector<std::size_t> cancels;
    // Answers a CANCEL itself from inside the callback.
    bool answer_cancel_in_cb = false;

    // uas_cb is filled here because on_request passes its address to each new transaction, and arg
    // points back at the fixture so the static lambdas can reach its counters.
    void make_server(std::size_t slots = 8) {
        make(slots);
        uas_cb.arg = this;
        uas_cb.no_ack = [](void* a, std::size_t, const wren_sip_tm_tx*) {
            static_cast<server*>(a)->no_ack_calls++;
            return 0;
        };
        // The handler copies the peer, local address and timer policy from the incoming context,
        // so the transaction answers the address the request came from.
        on_request = [this](const wren_sip_tm_handle_incoming_in* hin, wren_msg* m) {
            app_requests.push_back(str(m->sline.parsed.rl.onwire.method));
            if (!create) return;
            wren_sip_tm_new_uas_tr_params p{};
            p.request = m;
            p.peer = hin->peer;
            p.local = hin->local;
            p.timers = hin->timers;
            p.callbacks = &uas_cb;
            create_rc = wren_sip_tm_new_uas_tr(tm, &p, &created);
        };
    }
    // Installs the cancel callback. When answer_cancel_in_cb is set, it calls
    // wren_sip_tm_uas_tr_cancelled from inside the callback.
    void with_cancel_cb() {
        uas_cb.cancel = [](void* a, std::size_t i, const wren_sip_tm_tx*, wren_msg* m) {
            auto* s = static_cast<server*>(a);
            s->cancels.push_back(i);
            if (s->answer_cancel_in_cb) wren_sip_tm_uas_tr_cancelled(s->tm, m, i, nullptr);
        };
    }
    // Sends a response with only the status set and returns the manager's code unchanged.
    int respond(std::size_t idx, const wren_sip_status* st) {
        wren_sip_tm_uas_response_params rp{};
        rp.status = st;
        return wren_sip_tm_send_uas_response(tm, idx, &rp);
    }
    // An INVITE on call-1 with CSeq 1. The default branch z9hG4bKpeer1 is what the ACK and CANCEL
    // tests reuse to match it.
    std::string invite(const std::string& branch = "z9hG4bKpeer1", const std::string& extra = std::string(),
                       const std::string& to_tag = std::string()) {
        return peer_request("INVITE", branch, "call-1", 1, std::string(), to_tag, extra);
    }
};

TEST_F(server, ResponseTextEchoesTheRequest) {
    make_server();
    std::string req = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP p1.example:5060;branch=z9hG4bKa\r\n"
                      "Via: SIP/2.0/UDP p2.example;branch=z9hG4bKb, SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bKc;rport\r\n"
                      "From:   \"Bob B\" <sip:bob@127.0.0.2>;tag=f1;x=y\r\n"
                      "To: \"Alice\" <sip:alice@127.0.0.1>;foo=bar\r\n"
                      "Record-Route: <sip:p1.example;lr>\r\nRecord-Route: <sip:p2.example;lr>\r\n"
                      "Call-ID: cid-7\r\nCSeq: 12 INVITE\r\nContact: <sip:bob@127.0.0.2:5070>\r\n"
                      "Content-Length: 0\r\n\r\n";
    ASSERT_EQ(deliver(req), 0);
    ASSERT_EQ(create_rc, 0);
    ASSERT_EQ(respond(created, &wren_sip_res_trying), 0);
    run();
    ASSERT_EQ(respond(created, &wren_sip_res_ok), 0);
    run();
    ASSERT_EQ(sent.size(), 2u);
    parsed trying(sent[0].text), ok(sent[1].text);
    // The top one says where the request came from (RFC 3261 section 18.2.1).
    EXPECT_EQ(ok.all(30), (std::vector<std::string>{"SIP/2.0/UDP p1.example:5060;branch=z9hG4bKa;received=127.0.0.2",
                                                    "SIP/2.0/UDP p2.example;branch=z9hG4bKb",
                                                    "SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bKc;rport"}));
    EXPECT_EQ(ok.first(13), "\"Bob B\" <sip:bob@127.0.0.2>;tag=f1;x=y");
    // The local tag is appended to To only on the 200. The 100 carries To exactly as received.
    std::string tag = str(wren_sip_tm_uas_local_tag(tm, created));
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(ok.first(28), "\"Alice\" <sip:alice@127.0.0.1>;foo=bar;tag=" + tag);
    EXPECT_EQ(trying.first(28), "\"Alice\" <sip:alice@127.0.0.1>;foo=bar");
    EXPECT_EQ(ok.first(6), "12 INVITE");
    EXPECT_EQ(ok.first(7), "cid-7");
    EXPECT_EQ(ok.all(21), (std::vector<std::string>{"<sip:p1.example;lr>", "<sip:p2.example;lr>"}));
    EXPECT_EQ(ok.first(8), "<" + str(wren_sip_tm_local_uri(tm)) + ">");
    EXPECT_EQ(ok.first(26), "Wrenling-test-server");
    EXPECT_TRUE(trying.all(8).empty());
    EXPECT_EQ(sent[1].host, "127.0.0.2");
    EXPECT_EQ(sent[1].port, 5070);
    // A second final response is refused.
    EXPECT_EQ(respond(created, &wren_sip_res_busy_here), WREN_SIP_TM_ERR_STATE);

    // OPTIONS: neither Contact nor Record-Route.
    ASSERT_EQ(deliver(peer_request("OPTIONS", "z9hG4bKo", "call-2", 1, "", "", "Record-Route: <sip:p1;lr>\r\n")), 0);
    // created now holds the slot of the OPTIONS transaction that on_request just opened.
    ASSERT_EQ(respond(created, &wren_sip_res_ok), 0);
    run();
    parsed opt(sent.back().text);
    EXPECT_TRUE(opt.all(8).empty());
    EXPECT_TRUE(opt.all(21).empty());
}

// A request whose To already has a tag is inside a dialog, so the response keeps that tag. The
// second find shows no further ";tag=" was appended.
TEST_F(server, InDialogRequestKeepsTheDialogTag) {
    make_server();
    ASSERT_EQ(deliver(peer_request("BYE", "z9hG4bKbye", "call-1", 2, "", "mytag77")), 0);
    ASSERT_EQ(create_rc, 0);
    ASSERT_EQ(respond(created, &wren_sip_res_ok), 0);
    run();
    parsed ok(sent.back().text);
    EXPECT_EQ(param(ok.first(28), "tag"), "mytag77");
    EXPECT_EQ(ok.first(28).find(";tag=", ok.first(28).find(";tag=") + 1), std::string::npos);
}

// Before any response, a retransmitted INVITE is absorbed with nothing sent. After the 180, each
// retransmission resends that 180 byte for byte. After the 200, a retransmission causes no send,
// and the application saw only one request throughout.
TEST_F(server, RetransmittedRequests) {
    make_server();
    const std::string inv = invite();
    ASSERT_EQ(deliver(inv), 0);
    std::size_t idx = created;
    wren_sip_tm_handle_incoming_out out{};
    // Nothing sent yet: the retransmission is absorbed silently.
    ASSERT_EQ(deliver(inv, &out), 0);
    EXPECT_EQ(out.event, WREN_SIP_TM_EVENT_REQUEST_RETRANSMIT);
    EXPECT_EQ(out.transaction_index, idx);
    run();
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(respond(idx, &wren_sip_res_ringing), 0);
    run();
    now = 100;
    ASSERT_EQ(deliver(inv), 0);
    run();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].text, sent[0].text);
    ASSERT_EQ(respond(idx, &wren_sip_res_ok), 0);
    run();
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_EQ(deliver(inv), 0);
    run();
    EXPECT_EQ(sent.size(), 3u);  // a 2xx is the dialog's to resend
    EXPECT_EQ(app_requests.size(), 1u);
}

// The 486 goes out at 0 and then after gaps of 500, 1000 and 2000, which double from T1, followed
// by 4000 each once capped at T2. At 64 x T1 = 32000 the wait ends: no_ack fires once, the
// transaction terminates, and one timeout is counted.
TEST_F(server, NonTwoHundredFinalToInviteSchedule) {
    make_server();
    ASSERT_EQ(deliver(invite()), 0);
    std::size_t idx = created;
    ASSERT_EQ(respond(idx, &wren_sip_res_busy_here), 0);
    run_until(31999);
    EXPECT_EQ(times_of(idx), (std::vector<std::uint64_t>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
    EXPECT_EQ(no_ack_calls, 0);
    run_until(32000);
    EXPECT_EQ(no_ack_calls, 1);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
    EXPECT_EQ(timeouts_total, 1u);
}

// By 600 the 486 has gone out twice, at 0 and 500. An ACK with the INVITE's branch moves the
// transaction to CONFIRMED and stops the resending. T4 later, at 600 + 5000 = 5600, it terminates.
// A repeated ACK is absorbed without moving that end.
TEST_F(server, AckOfNonTwoHundredStopsRetransmissionAndTimerIEnds) {
    make_server();
    const std::string inv = invite();
    ASSERT_EQ(deliver(inv), 0);
    std::size_t idx = created;
    ASSERT_EQ(respond(idx, &wren_sip_res_busy_here), 0);
    run_until(600);
    std::string tag = str(wren_sip_tm_uas_local_tag(tm, idx));
    // ACK of the non-2xx: same branch, method ACK.
    wren_sip_tm_handle_incoming_out out{};
    ASSERT_EQ(deliver(peer_request("ACK", "z9hG4bKpeer1", "call-1", 1, "", tag), &out), 0);
    EXPECT_EQ(out.event, WREN_SIP_TM_EVENT_ACK);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_CONFIRMED);
    // No further sends between 600 and 5599 shows the ACK stopped the retransmissions.
    run_until(5599);
    EXPECT_EQ(times_of(idx).size(), 2u);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_CONFIRMED);
    // A repeated ACK is absorbed.
    ASSERT_EQ(deliver(peer_request("ACK", "z9hG4bKpeer1", "call-1", 1, "", tag), &out), 0);
    EXPECT_EQ(out.event, WREN_SIP_TM_EVENT_ACK);
    run_until(5600);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
    EXPECT_EQ(no_ack_calls, 0);
    EXPECT_EQ(app_requests.size(), 1u);
}

// Each row answers a fresh INVITE with 200 or 486 and then sends an ACK. After a 2xx, an ACK with
// a new branch is absorbed only with the dialog's To tag and the INVITE's CSeq, and it sets
// WREN_SIP_TM_F_ACKED. After a non-2xx it is absorbed only with the INVITE's branch. An unmatched
// ACK reaches the application as a second request.
TEST_F(server, AckMatching) {
    struct row {
        const char* what;
        bool two_hundred;
        std::string branch;
        bool right_tag;
        unsigned cseq;
        bool absorbed;
    };
    const std::vector<row> rows = {
        {"2xx, dialog tag", true, "z9hG4bKnew", true, 1, true},
        {"2xx, other tag", true, "z9hG4bKnew", false, 1, false},
        {"2xx, other CSeq", true, "z9hG4bKnew", true, 2, false},
        {"non-2xx, same branch", false, "z9hG4bKpeer1", true, 1, true},
        {"non-2xx, other branch", false, "z9hG4bKother", true, 1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts with a new manager and socket, so slots and tags from the previous row
        // cannot match.
        if (tm) {
            wren_sip_tm_dtor(tm);
            ::close(sock);
        }
        sent.clear();
        app_requests.clear();
        make_server();
        ASSERT_EQ(deliver(invite()), 0);
        std::size_t idx = created;
        ASSERT_EQ(respond(idx, r.two_hundred ? &wren_sip_res_ok : &wren_sip_res_busy_here), 0);
        run();
        std::string tag = r.right_tag ? str(wren_sip_tm_uas_local_tag(tm, idx)) : "someone-else";
        // create is off while the ACK arrives, so an unmatched ACK is recorded by on_request but
        // opens no transaction.
        create = false;
        wren_sip_tm_handle_incoming_out out{};
        ASSERT_EQ(deliver(peer_request("ACK", r.branch, "call-1", r.cseq, "", tag), &out), 0);
        EXPECT_EQ(out.event == WREN_SIP_TM_EVENT_ACK, r.absorbed);
        EXPECT_EQ(app_requests.size(), r.absorbed ? 1u : 2u);
        if (r.two_hundred) {
            EXPECT_EQ((wren_sip_tm_get_transaction(tm, idx)->common.flags & WREN_SIP_TM_F_ACKED) != 0, r.absorbed);
        }
        create = true;
    }
}

// A CANCEL of a ringing INVITE always gets its own 200. Without a callback the manager cancels the
// INVITE itself (event CANCELLED) and sends 487. With a callback the event is REQUEST, and the 487
// goes out only if the callback answers.
TEST_F(server, CancelIsAnsweredWithOrWithoutACallback) {
    struct row {
        const char* what;
        bool callback;
        bool answer_in_cb;
        wren_sip_tm_event event;
    };
    const std::vector<row> rows = {
        {"no callback", false, false, WREN_SIP_TM_EVENT_CANCELLED},
        {"callback answers", true, true, WREN_SIP_TM_EVENT_REQUEST},
        {"callback leaves the INVITE open", true, false, WREN_SIP_TM_EVENT_REQUEST},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (tm) {
            wren_sip_tm_dtor(tm);
            ::close(sock);
        }
        sent.clear();
        app_requests.clear();
        cancels.clear();
        // Resetting uas_cb keeps a previous row's cancel callback from staying installed.
        uas_cb = {};
        make_server();
        if (r.callback) with_cancel_cb();
        answer_cancel_in_cb = r.answer_in_cb;
        ASSERT_EQ(deliver(invite()), 0);
        std::size_t idx = created;
        ASSERT_EQ(respond(idx, &wren_sip_res_ringing), 0);
        run();
        create = false;
        wren_sip_tm_handle_incoming_out out{};
        ASSERT_EQ(deliver(peer_request("CANCEL", "z9hG4bKpeer1", "call-1", 1), &out), 0);
        create = true;
        EXPECT_EQ(out.event, r.event);
        EXPECT_EQ(out.transaction_index, idx);
        EXPECT_EQ(app_requests.size(), 1u);  // the CANCEL never reached the application as a new request
        EXPECT_EQ(cancels.size(), r.callback ? 1u : 0u);
        run();
        std::vector<std::string> got;
        // sent[0] is the 180. The rest are sorted because this test does not fix the order of the
        // 200 and the 487.
        for (std::size_t i = 1; i < sent.size(); i++) {
            parsed p(sent[i].text);
            got.push_back(std::to_string(p.code()) + " " + p.first(6));
        }
        std::vector<std::string> want = {"200 1 CANCEL"};
        if (!r.callback || r.answer_in_cb) want.push_back("487 1 INVITE");
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

// The 200 is first sent when the run at 1000 happens, and a retransmitted request at 2000 sends it
// again. Timer J runs 64 x T1 = 32000 from that first send, so the transaction is alive at 32999
// and terminated at 1000 + 32000 = 33000.
TEST_F(server, NonInviteFinalAndTimerJ) {
    make_server();
    const std::string opt = peer_request("OPTIONS", "z9hG4bKo", "call-3", 5);
    ASSERT_EQ(deliver(opt), 0);
    std::size_t idx = created;
    ASSERT_EQ(respond(idx, &wren_sip_res_ok), 0);
    now = 1000;
    run();
    now = 2000;
    ASSERT_EQ(deliver(opt), 0);  // the final goes out again
    run();
    EXPECT_EQ(times_of(idx), (std::vector<std::uint64_t>{1000, 2000}));
    run_until(32999);
    EXPECT_NE(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
    run_until(33000);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
}

// An ACK or an unknown method cannot open a server transaction (ERR_STATE), and 33 Record-Route or
// Via lines are more than a transaction stores (NO_ROOM). Each refusal leaves idx at NO_INDEX, and
// the table stays empty.
TEST_F(server, CreationRefusals) {
    make_server();
    create = false;
    std::vector<std::pair<std::string, int>> rows;
    std::string many_vias;
    for (int i = 0; i < 33; i++) many_vias += "Via: SIP/2.0/UDP h" + std::to_string(i) + ";branch=z9hG4bKv" + std::to_string(i) + "\r\n";
    std::string many_rr;
    for (int i = 0; i < 33; i++) many_rr += "Record-Route: <sip:p" + std::to_string(i) + ";lr>\r\n";
    rows.push_back({peer_request("ACK", "z9hG4bKa", "c", 1), WREN_SIP_TM_ERR_STATE});
    rows.push_back({peer_request("BAR", "z9hG4bKb", "c", 1), WREN_SIP_TM_ERR_STATE});
    rows.push_back({peer_request("OPTIONS", "z9hG4bKd", "c", 1, "", "", many_rr), WREN_SIP_TM_ERR_NO_ROOM});
    rows.push_back({peer_request("OPTIONS", "z9hG4bKe", "c", 1, "", "", many_vias), WREN_SIP_TM_ERR_NO_ROOM});
    for (const auto& r : rows) {
        parsed p(r.first);
        ASSERT_NE(p.m, nullptr) << r.first;
        wren_sip_tm_new_uas_tr_params np{};
        np.request = p.m;
        np.peer = &peer;
        std::size_t idx;
        EXPECT_EQ(wren_sip_tm_new_uas_tr(tm, &np, &idx), r.second) << r.first;
        EXPECT_EQ(idx, WREN_SIP_TM_NO_INDEX);
    }
    EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
    // A duplicate of a live transaction is refused.
    parsed p(peer_request("OPTIONS", "z9hG4bKf", "c", 1));
    wren_sip_tm_new_uas_tr_params np{};
    np.request = p.m;
    np.peer = &peer;
    std::size_t a, b;
    ASSERT_EQ(wren_sip_tm_new_uas_tr(tm, &np, &a), 0);
    // The same request a second time matches the live transaction from the first call and is
    // refused.
    EXPECT_EQ(wren_sip_tm_new_uas_tr(tm, &np, &b), WREN_SIP_TM_ERR_STATE);
    // Bad statuses and texts.
    wren_sip_status bad{700, WREN_STR_LIT("X")};
    EXPECT_EQ(respond(a, &bad), WREN_SIP_TM_ERR_INVALID);
    wren_sip_status evil{200, WREN_STR_LIT("OK\r\nX-Injected: 1")};
    EXPECT_EQ(respond(a, &evil), WREN_SIP_TM_ERR_INVALID);
}

// Records what the owner callbacks saw, and holds the manager and slot each send needs to schedule
// the next one. retry is the next gap in ms.
struct owner_log {
    std::vector<std::uint64_t> sent;
    int acked = 0, timeouts = 0;
    wren_sip_tm* tm = nullptr;
    std::size_t idx = 0;
    std::uint32_t retry = 500;
};

TEST_F(server, OwnerRetransmitsTwoHundredUntilTimerL) {
    make_server();
    ASSERT_EQ(deliver(invite()), 0);
    std::size_t idx = created;
    // The owner takes over resending the 2xx. Each send reschedules itself with
    // wren_sip_tm_uas_send_at after retry ms, and the gap doubles up to 4000, giving 0, 500, 1500,
    // 3500, 7500 and then every 4000 ms. At 32000 the timeout callback runs once and the
    // transaction terminates.
    static const wren_sip_tm_uas_owner ops = {
        [](void* a, std::uint64_t now_ms) {
            auto* o = static_cast<owner_log*>(a);
            o->sent.push_back(now_ms);
            wren_sip_tm_uas_send_at(o->tm, o->idx, o, now_ms + o->retry);
            o->retry = std::min<std::uint32_t>(o->retry * 2, 4000);
        },
        [](void* a) { static_cast<owner_log*>(a)->acked++; },
        [](void* a) {
            static_cast<owner_log*>(a)->timeouts++;
            return 1;
        },
    };
    owner_log ol;
    ol.tm = tm;
    ol.idx = idx;
    ASSERT_EQ(wren_sip_tm_uas_set_owner(tm, idx, &ops, &ol), 0);
    ASSERT_EQ(respond(idx, &wren_sip_res_ok), 0);
    run_until(31999);
    EXPECT_EQ(ol.sent, (std::vector<std::uint64_t>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
    EXPECT_EQ(ol.timeouts, 0);
    run_until(32000);
    EXPECT_EQ(ol.timeouts, 1);
    EXPECT_EQ(timeouts_total, 1u);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
    int other = 0;
    // send_at with an arg other than the registered owner's is refused.
    EXPECT_EQ(wren_sip_tm_uas_send_at(tm, idx, &other, 0), WREN_SIP_TM_ERR_NO_MATCH);  // not the owner
}

// Two finals are queued, and only the INVITE's send fails with -9. run() returns that code, the
// OPTIONS still goes out once, the INVITE is flagged TRANSPORT_ERROR, and the next run is not
// scheduled for the same instant.
TEST_F(server, FailingSendEndsTheServerTransaction) {
    make_server();
    ASSERT_EQ(deliver(invite()), 0);
    std::size_t bad = created;
    ASSERT_EQ(deliver(peer_request("OPTIONS", "z9hG4bKo2", "call-9", 1)), 0);
    std::size_t good = created;
    ASSERT_EQ(respond(bad, &wren_sip_res_busy_here), 0);
    ASSERT_EQ(respond(good, &wren_sip_res_ok), 0);
    fail_send = [&](std::size_t i) { return i == bad ? -9 : 0; };
    EXPECT_EQ(run(), -9);
    EXPECT_EQ(times_of(good).size(), 1u);
    EXPECT_TRUE(wren_sip_tm_get_transaction(tm, bad)->common.flags & WREN_SIP_TM_F_TRANSPORT_ERROR);
    EXPECT_NE(last_run.next_run_at_ms, now);
}


// ---- A server transaction never stays ------------------------------------------------------------

// Nobody answers: a non-INVITE goes 64 x T1 after the run that saw it, an INVITE after the
// policy's wait (180 s unless set); both are gone from the table afterwards.
TEST_F(server, UnansweredTransactionsEnd) {
    make_server();
    // The unanswered requests are seen at 1000. The OPTIONS ends 32000 later, at 33000. The
    // INVITE, even after its 180, stays PROCEEDING until 1000 + 180000. Each end counts as one
    // timeout.
    now = 1000;
    ASSERT_EQ(deliver(peer_request("OPTIONS", "z9hG4bKw1", "call-w", 1)), 0);
    const std::size_t opt = created;
    ASSERT_EQ(deliver(invite("z9hG4bKw2")), 0);
    const std::size_t inv = created;
    ASSERT_EQ(respond(inv, &wren_sip_res_ringing), 0);
    run();
    run_until(1000 + 31999);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, opt)->state, WREN_SIP_TM_STATE_TRYING);
    run_until(1000 + 32000);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, opt)->state, WREN_SIP_TM_STATE_TERMINATED);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, inv)->state, WREN_SIP_TM_STATE_PROCEEDING);
    run_until(1000 + 179999);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, inv)->state, WREN_SIP_TM_STATE_PROCEEDING);
    run_until(1000 + 180000);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, inv)->state, WREN_SIP_TM_STATE_TERMINATED);
    EXPECT_EQ(timeouts_total, 2u);
    wren_sip_tm_reap_terminated(tm);
    EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
    // A final response in time ends the wait: the transaction then lives by its own timers.
    ASSERT_EQ(deliver(peer_request("OPTIONS", "z9hG4bKw3", "call-w", 2)), 0);
    run();
    ASSERT_EQ(respond(created, &wren_sip_res_ok), 0);
    run();
    // After its final response, the transaction's timer is J in place of the wait, and a timer
    // policy can still be set on it.
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, created)->common.timer.type, WREN_SIP_TM_TIMER_J);
    wren_sip_tm_timer_policy pol{};
    pol.uas_invite_wait_ms = 1000;
    ASSERT_EQ(wren_sip_tm_set_timer_policy(tm, created, &pol), 0);
}

// A full table of requests nobody answers takes more: the one whose wait ends first gives its
// place, whatever its state; an answered INVITE's 2xx waiting for its ACK does not.
TEST_F(server, WaitingTransactionsAreEvicted) {
    // Three slots hold an INVITE seen at 0 and OPTIONS seen at 10 and 20. At 30 the fourth request
    // takes the slot of the OPTIONS from 10: its wait ends at 10 + 32000, before the other OPTIONS
    // and before the INVITE's 180000 wait.
    make_server(3);
    ASSERT_EQ(deliver(invite("z9hG4bKe0")), 0);
    const std::size_t inv = created;
    run();
    now = 10;
    ASSERT_EQ(deliver(peer_request("OPTIONS", "z9hG4bKe1", "call-e", 1)), 0);
    const std::size_t first = created;
    run();
    now = 20;
    ASSERT_EQ(deliver(peer_request("OPTIONS", "z9hG4bKe2", "call-e", 2)), 0);
    run();
    ASSERT_EQ(wren_sip_tm_nactive(tm), 3u);
    now = 30;
    ASSERT_EQ(deliver(peer_request("OPTIONS", "z9hG4bKe3", "call-e", 3)), 0);
    ASSERT_EQ(create_rc, 0);
    EXPECT_EQ(created, first);  // the oldest OPTIONS, not the INVITE that waits longer
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, inv)->common.id.method_type, WREN_METHOD_INVITE);
}

// One source's flood keeps to its share of the table: others still get transactions.
TEST_F(server, PerSourceShare) {
    make_server(8);
    wren_sip_tm_set_source_share(tm, 3);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(deliver(peer_request("OPTIONS", "z9hG4bKf" + std::to_string(i), "flood", i + 1)), 0);
        run();
    }
    std::size_t from_flood = 0;
    for (std::size_t i = 0; i < 8; i++) {
        const wren_sip_tm_tx* t = wren_sip_tm_get_transaction(tm, i);
        from_flood += t != nullptr && str(t->common.peer.host) == "127.0.0.2";
    }
    EXPECT_EQ(from_flood, 3u);
    EXPECT_EQ(wren_sip_tm_nactive(tm), 3u);
    // The newest of the flood took the place of its own oldest: it is being served.
    EXPECT_EQ(create_rc, 0);
    const std::string other_host = "127.0.0.9";
    wren_sip_tm_addr other = peer;
    other.host = S(other_host);
    std::string req = peer_request("OPTIONS", "z9hG4bKo1", "other", 1);
    // Built by hand instead of with deliver so the request arrives from another peer address.
    wren_sip_tm_handle_incoming_in in{now, tm, nullptr, &other, wren_sip_tm_local_addr(tm), req.data(), req.size()};
    wren_sip_tm_handle_incoming_out out{};
    ASSERT_EQ(wren_sip_tm_handle_incoming(&in, &out), 0);
    EXPECT_EQ(create_rc, 0);
    EXPECT_EQ(str(wren_sip_tm_get_transaction(tm, created)->common.peer.host), other_host);
    // A share full of the source's live transactions (none may be evicted): no transaction.
    wren_sip_tm_set_source_share(tm, 1);
    ASSERT_EQ(respond(created, &wren_sip_res_ok), 0);  // COMPLETED, but timer J not armed before its send
    std::string req2 = peer_request("OPTIONS", "z9hG4bKo2", "other", 2);
    wren_sip_tm_handle_incoming_in in2{now, tm, nullptr, &other, wren_sip_tm_local_addr(tm), req2.data(), req2.size()};
    ASSERT_EQ(wren_sip_tm_handle_incoming(&in2, &out), 0);
    EXPECT_EQ(create_rc, WREN_SIP_TM_ERR_NO_ROOM);
}

// Records each stateless send and the "host:port" it was sent to.
struct stateless_log {
    std::vector<std::string> texts;
    std::vector<std::string> to;
    static int send(void* arg, const wren_sip_tm_addr* a, const char* buf, std::size_t len) {
        auto* l = static_cast<stateless_log*>(arg);
        l->texts.emplace_back(buf, len);
        l->to.push_back(str(a->host) + ":" + std::to_string(a->port));
        return 0;
    }
};

// A response that cannot be written frees the transaction and is refused without state: 513
// when it is too large, 500 otherwise; without a stateless sender the request is only dropped.
TEST_F(server, RefusedWhenTheResponseCannotBeWritten) {
    // A response that cannot be written is handed to wren_sip_tm_uas_refuse. A 5000-byte body
    // gives NO_ROOM and a stateless 513. Any other code gives 500. With no sender, refuse returns
    // ERR_STATE and nothing is sent. In all three rows the transaction is freed.
    make_server();
    stateless_log sl;
    const wren_sip_tm_stateless_sender snd{&sl, &stateless_log::send};
    wren_sip_tm_set_stateless_sender(tm, &snd);
    std::string big(5000, 'x');
    wren_str body = S(big), ctype = WREN_STR_LIT("text/plain");
    struct row {
        const char* name;
        bool too_big;
        bool sender;
        unsigned want;  // status sent, 0 none
    } rows[] = {{"too large", true, true, 513}, {"other failure", false, true, 500}, {"no sender", true, false, 0}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wren_sip_tm_set_stateless_sender(tm, r.sender ? &snd : nullptr);
        sl.texts.clear();
        std::string req = peer_request("OPTIONS", "z9hG4bKr" + std::to_string(n++), "call-r", 1);
        // The handler is set anew for each row so its lambda sees that row's settings.
        on_request = [&](const wren_sip_tm_handle_incoming_in* hin, wren_msg* m) {
            wren_sip_tm_new_uas_tr_params p{};
            p.request = m;
            p.peer = hin->peer;
            p.local = hin->local;
            std::size_t idx;
            ASSERT_EQ(wren_sip_tm_new_uas_tr(tm, &p, &idx), 0);
            wren_sip_tm_uas_response_params rp{};
            rp.status = &wren_sip_res_ok;
            rp.content_type = &ctype;
            rp.body = &body;
            // For the other-failure row no response is attempted, and ERR_INVALID is passed to
            // refuse as the reason.
            int rc = r.too_big ? wren_sip_tm_send_uas_response(tm, idx, &rp) : WREN_SIP_TM_ERR_INVALID;
            if (r.too_big) {
                EXPECT_EQ(rc, WREN_SIP_TM_ERR_NO_ROOM);
            }
            EXPECT_EQ(wren_sip_tm_uas_refuse(tm, idx, m, rc), r.sender ? 0 : WREN_SIP_TM_ERR_STATE);
        };
        ASSERT_EQ(deliver(req), 0);
        EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
        if (!r.want) {
            EXPECT_TRUE(sl.texts.empty());
            continue;
        }
        ASSERT_EQ(sl.texts.size(), 1u);
        parsed p(sl.texts[0]);
        EXPECT_EQ(p.code(), r.want);
        EXPECT_EQ(sl.to[0], "127.0.0.2:5070");
        EXPECT_EQ(p.first(WREN_HF_VIA), "SIP/2.0/UDP 127.0.0.2:5070;branch=" + param(parsed(req).first(WREN_HF_VIA), "branch") +
                                             ";rport=5070;received=127.0.0.2");
    }
}

// A CANCEL of nothing: with a stateless sender the manager answers it 481 and keeps no state;
// without one the application hears of it, as before.
TEST_F(server, CancelOfNothing) {
    // A CANCEL that matches nothing reaches the application when there is no stateless sender.
    // With a sender, the manager answers 481 with a To tag, reports REFUSED and keeps no
    // transaction. A CANCEL of a live INVITE still goes to the cancel callback, and no stateless
    // reply is sent.
    make_server();
    create = false;
    ASSERT_EQ(deliver(peer_request("CANCEL", "z9hG4bKc9", "call-none", 1)), 0);
    EXPECT_EQ(app_requests, std::vector<std::string>{"CANCEL"});
    stateless_log sl;
    const wren_sip_tm_stateless_sender snd{&sl, &stateless_log::send};
    wren_sip_tm_set_stateless_sender(tm, &snd);
    wren_sip_tm_handle_incoming_out out{};
    ASSERT_EQ(deliver(peer_request("CANCEL", "z9hG4bKc9", "call-none", 1), &out), 0);
    EXPECT_EQ(out.event, WREN_SIP_TM_EVENT_REFUSED);
    EXPECT_EQ(app_requests.size(), 1u);
    ASSERT_EQ(sl.texts.size(), 1u);
    parsed p(sl.texts[0]);
    EXPECT_EQ(p.code(), 481u);
    EXPECT_EQ(p.first(WREN_HF_CSEQ), "1 CANCEL");
    EXPECT_FALSE(param(p.first(WREN_HF_TO), "tag").empty());
    EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
    // A CANCEL of a live INVITE still reaches its transaction.
    create = true;
    with_cancel_cb();
    ASSERT_EQ(deliver(invite("z9hG4bKc10")), 0);
    ASSERT_EQ(deliver(peer_request("CANCEL", "z9hG4bKc10", "call-1", 1), &out), 0);
    EXPECT_EQ(cancels.size(), 1u);
    EXPECT_EQ(sl.texts.size(), 1u);
}

// RFC 3581 and RFC 3261 section 18.2.1 on every response: the top Via says where the request
// came from. Stateful and stateless responses alike.
TEST_F(server, ReceivedAndRport) {
    // Each row gives a top Via and the expected top Via on both the stateful 200 and the stateless
    // 501. A valueless rport is filled with 5070 and brings received. A host that differs from the
    // source brings received, an old received is replaced, a given rport value is kept, and the
    // parameter's case is kept. A folded line is joined and a bare LF becomes a space.
    make_server();
    struct row {
        const char* via;   // top Via of the request
        const char* want;  // top Via of the response (source 127.0.0.2:5070)
    } rows[] = {
        {"SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK1;rport", "SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK1;rport=5070;received=127.0.0.2"},
        {"SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK2", "SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK2"},
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK3", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK3;received=127.0.0.2"},
        {"SIP/2.0/UDP 10.0.0.5:5060;RPORT;branch=z9hG4bK4", "SIP/2.0/UDP 10.0.0.5:5060;RPORT=5070;branch=z9hG4bK4;received=127.0.0.2"},
        {"SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK5;received=6.6.6.6;rport", "SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK5;rport=5070;received=127.0.0.2"},
        {"SIP/2.0/UDP host.example;branch=z9hG4bK6", "SIP/2.0/UDP host.example;branch=z9hG4bK6;received=127.0.0.2"},
        {"SIP/2.0/UDP [2001:db8::1]:5060;branch=z9hG4bK7;rport=1234", "SIP/2.0/UDP [2001:db8::1]:5060;branch=z9hG4bK7;rport=1234;received=127.0.0.2"},
        // Folded, or a line end slipped in: what we write back is one line.
        {"SIP/2.0/UDP 127.0.0.2:5070;\r\n branch=z9hG4bK8;rport", "SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK8;rport=5070;received=127.0.0.2"},
        {"SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK9;x=a\nInjected: 1", "SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK9;x=a Injected: 1"},
    };
    stateless_log sl;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.via);
        std::string req = "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: " + std::string(r.via) +
                          "\r\nVia: SIP/2.0/UDP second.example;branch=z9hG4bKx\r\nFrom: <sip:bob@h>;tag=f\r\n"
                          "To: <sip:alice@h>\r\nCall-ID: c-" + param(std::string(";") + r.via, "branch") +
                          "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        sent.clear();
        ASSERT_EQ(deliver(req), 0);
        ASSERT_EQ(create_rc, 0);
        ASSERT_EQ(respond(created, &wren_sip_res_ok), 0);
        run();
        ASSERT_EQ(sent.size(), 1u);
        parsed ok(sent[0].text);
        EXPECT_EQ(ok.all(WREN_HF_VIA), (std::vector<std::string>{r.want, "SIP/2.0/UDP second.example;branch=z9hG4bKx"}));
        // The response goes to the source address and port.
        EXPECT_EQ(sent[0].host + ":" + std::to_string(sent[0].port), "127.0.0.2:5070");
        parsed rq(req);
        sl.texts.clear();
        ASSERT_EQ(wren_sip_send_stateless_response_from(rq.m, &peer, &wren_sip_res_not_impl, nullptr, 0,
                                                       [](void* a, const char* b, std::size_t l) {
                                                           static_cast<stateless_log*>(a)->texts.emplace_back(b, l);
                                                           return 0;
                                                       },
                                                       &sl),
                  0);
        ASSERT_EQ(sl.texts.size(), 1u);
        EXPECT_EQ(parsed(sl.texts[0]).first(WREN_HF_VIA), r.want);
    }
    // Other values we repeat are written on one line too.
    sent.clear();
    // The last argument places a line break inside a value the response repeats. Neither response
    // may contain a line that starts with X-Injected.
    std::string evil = peer_request("OPTIONS", "z9hG4bKev", "call-ev", 1, "", "", "", "f1\nX-Injected: 1");
    ASSERT_EQ(deliver(evil), 0);
    ASSERT_EQ(create_rc, 0);
    ASSERT_EQ(respond(created, &wren_sip_res_ok), 0);
    run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text.find("\nX-Injected"), std::string::npos) << sent[0].text;
    parsed ev(evil);
    sl.texts.clear();
    ASSERT_EQ(wren_sip_send_stateless_response_from(ev.m, &peer, &wren_sip_res_not_impl, nullptr, 0,
                                                   [](void* a, const char* b, std::size_t l) {
                                                       static_cast<stateless_log*>(a)->texts.emplace_back(b, l);
                                                       return 0;
                                                   },
                                                   &sl),
              0);
    ASSERT_EQ(sl.texts.size(), 1u);
    EXPECT_EQ(sl.texts[0].find("\nX-Injected"), std::string::npos) << sl.texts[0];
    // What a client reads back from such a response: its public address.
    parsed resp("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=40000;Received=203.0.113.7\r\n"
                "From: <sip:a@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n\r\n");
    wren_str host{};
    std::uint16_t port = 0;
    ASSERT_EQ(wren_sip_msg_via_public_addr(resp.m, &host, &port), 0);
    EXPECT_EQ(str(host), "203.0.113.7");
    EXPECT_EQ(port, 40000);
    parsed plain("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport\r\n"
                 "From: <sip:a@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n\r\n");
    ASSERT_EQ(wren_sip_msg_via_public_addr(plain.m, &host, &port), 0);
    EXPECT_EQ(host.l, 0u);
    EXPECT_EQ(port, 0);
}

// A datagram of the largest UDP payload is taken (and answered); the caps on what is parsed
// still hold.
TEST_F(server, LargestDatagram) {
    make_server();
    std::string req = peer_request("OPTIONS", "z9hG4bKbig", "big", 1);
    // 65507 is the largest UDP payload over IPv4: 65535 minus 8 bytes of UDP header and 20 of IP
    // header.
    const std::size_t total = 65507;
    const std::string tail = "Content-Type: text/plain\r\nContent-Length: 00000\r\n\r\n";
    std::string base = req.substr(0, req.find("Max-Forwards"));
    // body_len = 65507 - base.size() - tail.size(). The Content-Length is printed with five digits
    // so the text matches the five-digit placeholder in tail, which keeps the total exact.
    std::size_t body_len = total - base.size() - tail.size();
    char cl[8];
    std::snprintf(cl, sizeof cl, "%05zu", body_len);
    req = base + "Content-Type: text/plain\r\nContent-Length: " + cl + "\r\n\r\n" + std::string(body_len, 'b');
    ASSERT_EQ(req.size(), total);
    ASSERT_EQ(deliver(req), 0);
    ASSERT_EQ(create_rc, 0);
    ASSERT_EQ(respond(created, &wren_sip_res_ok), 0);
    run();
    EXPECT_EQ(parsed(sent.back().text).code(), 200u);
    // More header records than the parser takes: refused before any transaction.
    std::string many = base;
    // 1100 header lines exceed what the parser takes, while the datagram stays under 65507 bytes,
    // so size is not why it is rejected.
    for (int i = 0; i < 1100; i++) many += "X: 1\r\n";
    many += "Content-Length: 0\r\n\r\n";
    ASSERT_LT(many.size(), total);
    wren_sip_tm_handle_incoming_out out{};
    EXPECT_EQ(deliver(many, &out), WREN_SIP_TM_ERR_NOT_SIP);
}
} // namespace
