// Client transactions on the virtual clock: retransmission schedules, ACK and CANCEL, responses
// delivered once, re-issuing from inside a callback, failing sends, identifiers.
#include <algorithm>
#include <set>

#include "tm_test_util.h"
#include "wren_sip_dialog.h"

using namespace tmtest;

namespace {

// Records what the client callbacks report, in order: each response as slot index and status code,
// each timeout as slot and reason. on_response, when set, runs after the response is recorded and
// from inside the manager's callback, so tests can call back into the manager there.
struct uac_events {
    std::vector<std::pair<std::size_t, unsigned>> responses;  // index, code
    std::vector<std::pair<std::size_t, wren_sip_tm_uac_timeout_id>> timeouts;
    std::function<void(std::size_t, const wren_sip_tm_tx*, wren_msg*)> on_response;
    // The lambdas capture nothing, so they convert to the plain function pointers the callback
    // table holds; they reach this object only through arg.
    wren_sip_tm_uac_callbacks cb() {
        wren_sip_tm_uac_callbacks c{};
        c.arg = this;
        c.response = [](void* a, std::size_t i, const wren_sip_tm_tx* tx, wren_msg* m) {
            auto* e = static_cast<uac_events*>(a);
            e->responses.push_back({i, m->sline.parsed.sl.status.code});
            if (e->on_response) e->on_response(i, tx, m);
        };
        c.timeout = [](void* a, std::size_t i, const wren_sip_tm_tx*, wren_sip_tm_uac_timeout_id id) {
            static_cast<uac_events*>(a)->timeouts.push_back({i, id});
        };
        return c;
    }
};

// Adds to bench a sender alice and a receiver bob and a helper that starts client transactions
// toward the bench's peer with the recording callbacks.
class client : public bench {
public:
    uac_events ev;
    wren_sip_tm_uac_callbacks cbs{};
    wren_str from_user = WREN_STR_LIT("alice"), to_user = WREN_STR_LIT("bob");

    // Starts a transaction of the given method at CSeq cseq; a null timers keeps the manager's
    // defaults. cbs is a member, not a local, so the address put in p.callbacks stays valid after
    // start returns; every transaction shares it.
    int start(std::uint8_t method, std::size_t* idx, std::uint32_t cseq = 1, const wren_sip_tm_timer_policy* timers = nullptr) {
        cbs = ev.cb();
        wren_sip_tm_new_uac_tr_params p{};
        p.request_id = {nullptr, cseq, method};
        p.request_target = {nullptr, &peer};
        p.parties_by_username = {&from_user, &from_user, &to_user};
        p.callbacks = &cbs;
        p.timers = timers;
        return wren_sip_tm_new_uac_tr(tm, &p, idx);
    }
    std::string last_text(std::size_t idx) const {
        auto v = sent_by(idx);
        return v.empty() ? std::string() : v.back().text;
    }
};

// Each row: method, T1 (0 keeps the default), the exact send times up to one millisecond before
// the timeout, and the timeout time and reason. With the default T1 of 500, INVITE gaps double
// 500, 1000, ..., 16000, giving 0, 500, 1500, 3500, 7500, 15500, 31500, and timer B fires at 64 x
// 500 = 32000.
TEST_F(client, RetransmissionSchedules) {
    struct row {
        std::uint8_t method;
        std::uint32_t t1;
        std::vector<std::uint64_t> sends;
        std::uint64_t timeout_at;
        wren_sip_tm_uac_timeout_id id;
    };
    // The 4000 ms step in the non-INVITE row is T2: 3500 + 4000 = 7500, then 11500 and on to
    // 31500. With T1 = 100 the doubling 100, 200, ..., 3200 never reaches 4000 before 6400, so
    // both methods send at the same times.
    const std::vector<row> table = {
        // INVITE: doubling without cap until timer B.
        {5, 0, {0, 500, 1500, 3500, 7500, 15500, 31500}, 32000, WREN_SIP_TM_UAC_TIMEOUT_B},
        // Non-INVITE: doubling up to T2, then T2, until timer F.
        {6, 0, {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, 32000, WREN_SIP_TM_UAC_TIMEOUT_TIMER},
        // T1 = 100: B = F = 6400.
        {5, 100, {0, 100, 300, 700, 1500, 3100, 6300}, 6400, WREN_SIP_TM_UAC_TIMEOUT_B},
        {9, 100, {0, 100, 300, 700, 1500, 3100, 6300}, 6400, WREN_SIP_TM_UAC_TIMEOUT_TIMER},
    };
    for (const auto& r : table) {
        SCOPED_TRACE("method " + std::to_string(r.method) + " t1 " + std::to_string(r.t1));
        // Each row needs a new manager and socket and the clock back at 0, so that send times are
        // counted from zero.
        if (tm) {
            wren_sip_tm_dtor(tm);
            ::close(sock);
        }
        sent.clear();
        ev = uac_events{};
        now = 0;
        make();
        wren_sip_tm_timer_policy pol{};
        pol.t1_ms = r.t1;
        std::size_t idx;
        ASSERT_EQ(start(r.method, &idx, 1, r.t1 ? &pol : nullptr), 0);
        // Stops one millisecond short of the deadline, so every send is seen and no timeout yet;
        // the next call steps exactly onto the deadline.
        run_until(r.timeout_at - 1);
        EXPECT_EQ(times_of(idx), r.sends);
        EXPECT_TRUE(ev.timeouts.empty());
        run_until(r.timeout_at);
        ASSERT_EQ(ev.timeouts.size(), 1u);
        EXPECT_EQ(ev.timeouts[0].second, r.id);
    }
}

// Timer B fires at 32000; after it the transaction sends no CANCEL, is terminated by 100000,
// reports the timeout once, and leaves nothing scheduled.
TEST_F(client, InviteTimeoutSendsNoCancelAndEndsLater) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run_until(32000);
    ASSERT_EQ(ev.timeouts.size(), 1u);
    run_until(100000);
    for (auto& m : methods_sent()) EXPECT_EQ(m, "INVITE");
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
    EXPECT_EQ(ev.timeouts.size(), 1u);  // reported once
    EXPECT_EQ(last_run.next_run_at_ms, WREN_SIP_TM_NEVER);
}

// A 180 at 2000 stops INVITE retransmission after the sends at 0, 500 and 1500; the INVITE then
// times out with the expires reason at 300000 and one CANCEL goes out by 300100.
TEST_F(client, RingingWithoutAnswerEndsAtExpiresAndCancels) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run();
    const std::string invite = sent[0].text;
    run_until(2000);
    ASSERT_EQ(deliver(response_to(invite, 180, "Ringing", "r1")), 0);
    run_until(299999);
    EXPECT_TRUE(ev.timeouts.empty());
    EXPECT_EQ(methods_sent(), (std::vector<std::string>{"INVITE", "INVITE", "INVITE"}));  // 0, 500, 1500
    run_until(300000);
    ASSERT_EQ(ev.timeouts.size(), 1u);
    EXPECT_EQ(ev.timeouts[0].second, WREN_SIP_TM_UAC_TIMEOUT_EXPIRES);
    run_until(300100);
    auto ms = methods_sent();
    EXPECT_EQ(std::count(ms.begin(), ms.end(), "CANCEL"), 1);
    // The CANCEL is answered, the INVITE ends 487 and is ACKed; nothing more reaches the application.
    ASSERT_EQ(deliver(response_to(sent.back().text, 200, "OK", "r1")), 0);
    ASSERT_EQ(deliver(response_to(invite, 487, "Request Terminated", "r1")), 0);
    run();
    EXPECT_EQ(methods_sent().back(), "ACK");
    // Only the 180 reached the application; the 487 that followed the CANCEL did not.
    EXPECT_EQ(ev.responses.size(), 1u);
    EXPECT_EQ(ev.timeouts.size(), 1u);
}

TEST_F(client, NonInviteGoesOnAtT2AfterProvisional) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(6, &idx), 0);
    run_until(600);  // sent at 0 and 500
    // A 100 at 600 does not stop a non-INVITE from retransmitting; it only switches the gap to T2.
    ASSERT_EQ(deliver(response_to(sent[0].text, 100, "Trying")), 0);
    run_until(20000);
    auto t = times_of(idx);
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], 500u);
    // Already scheduled at 1500, then every T2.
    EXPECT_EQ(t[2], 1500u);
    // Every later gap is exactly 4000, so sends follow at 5500, 9500, 13500 and 17500 before
    // 20000.
    for (std::size_t i = 3; i < t.size(); i++) EXPECT_EQ(t[i] - t[i - 1], 4000u);
    run_until(32000);
    ASSERT_EQ(ev.timeouts.size(), 1u);
    EXPECT_EQ(ev.timeouts[0].second, WREN_SIP_TM_UAC_TIMEOUT_TIMER);
}

// A 486 is acknowledged inside the INVITE's own transaction: the ACK keeps the INVITE's request
// URI, Via branch and CSeq number, takes the 486's To tag, and copies fields from the INVITE.
TEST_F(client, NonTwoHundredFinalIsAckedInItsTransaction) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run();
    const std::string invite = sent[0].text;
    // The clock is set before delivery so the first 486 lands at 100 and its retransmission below
    // at 600.
    now = 100;
    std::string busy = response_to(invite, 486, "Busy Here", "callee9");
    wren_sip_tm_handle_incoming_out out{};
    ASSERT_EQ(deliver(busy, &out), 0);
    EXPECT_EQ(out.event, WREN_SIP_TM_EVENT_FINAL);
    run();
    ASSERT_EQ(sent.size(), 2u);
    parsed inv(invite), ack(sent[1].text);
    EXPECT_EQ(ack.method(), "ACK");
    EXPECT_EQ(ack.ruri(), inv.ruri());
    EXPECT_EQ(param(ack.first(30), "branch"), param(inv.first(30), "branch"));
    EXPECT_EQ(param(ack.first(28), "tag"), "callee9");
    EXPECT_EQ(ack.first(6), "1 ACK");
    EXPECT_EQ(ack.first(7), inv.first(7));
    EXPECT_EQ(ack.first(13), inv.first(13));
    EXPECT_EQ(ack.first(14), "70");
    // A retransmitted 486 resends the same ACK and is not delivered again.
    now = 600;
    ASSERT_EQ(deliver(busy), 0);
    run();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].text, sent[1].text);
    EXPECT_EQ(ev.responses.size(), 1u);
    // Timer D restarted at 600.
    run_until(5599);
    // The restart puts the end at 600 + 5000 = 5600, so the transaction is still alive one
    // millisecond earlier.
    EXPECT_NE(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
    run_until(5600);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
    EXPECT_TRUE(ev.timeouts.empty());
}

// A 200 at 300 completes the non-INVITE; timer K ends it 5000 ms later, at 5300, with no
// retransmission in between.
TEST_F(client, NonInviteFinalEndsAfterTimerK) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(9, &idx), 0);
    run();
    now = 300;
    ASSERT_EQ(deliver(response_to(sent[0].text, 200, "OK")), 0);
    run_until(5299);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_COMPLETED);
    EXPECT_EQ(times_of(idx).size(), 1u);  // no retransmission after the final response
    run_until(5300);
    EXPECT_EQ(wren_sip_tm_get_transaction(tm, idx)->state, WREN_SIP_TM_STATE_TERMINATED);
    EXPECT_TRUE(ev.timeouts.empty());
}

// A 503 with no To tag still gets an ACK from the transaction; the ACK's To carries no tag, and
// the 503 is delivered once.
TEST_F(client, FinalWithoutToTagIsStillAcked) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run();
    ASSERT_EQ(deliver(response_to(sent[0].text, 503, "Service Unavailable")), 0);
    run();
    ASSERT_EQ(sent.size(), 2u);
    parsed ack(sent[1].text);
    EXPECT_EQ(ack.method(), "ACK");
    EXPECT_EQ(param(ack.first(28), "tag"), "");
    EXPECT_EQ(ev.responses.size(), 1u);
}

TEST_F(client, TwoHundredIsAckedInTheDialog) {
    make();
    wren_sip_dialog_attach(tm);
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run();
    const std::string invite = sent[0].text;
    std::string ok = response_to(invite, 200, "OK", "callee1",
                                 "Record-Route: <sip:10.0.0.1;lr>;x=1, \"Edge\" <sip:10.0.0.2:5080;lr>\r\n"
                                 "Contact: <sip:bob@10.0.0.9:5999>\r\n");
    ASSERT_EQ(deliver(ok), 0);
    run();
    ASSERT_EQ(sent.size(), 2u);
    parsed inv(invite), ack(sent[1].text);
    EXPECT_EQ(ack.method(), "ACK");
    EXPECT_EQ(ack.ruri(), "sip:bob@10.0.0.9:5999");
    EXPECT_NE(param(ack.first(30), "branch"), param(inv.first(30), "branch"));
    // The routes whole, as the Record-Route carried them, in reverse order.
    EXPECT_EQ(ack.all(25), (std::vector<std::string>{"\"Edge\" <sip:10.0.0.2:5080;lr>", "<sip:10.0.0.1;lr>;x=1"}));
    EXPECT_EQ(param(ack.first(28), "tag"), "callee1");
    EXPECT_EQ(ack.first(6), "1 ACK");
    EXPECT_EQ(sent[1].host, "10.0.0.2");
    EXPECT_EQ(sent[1].port, 5080);
    ASSERT_EQ(ev.responses.size(), 1u);
    // A retransmitted 200 gets the same ACK again.
    ASSERT_EQ(deliver(ok), 0);
    run();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].text, sent[1].text);
    EXPECT_EQ(ev.responses.size(), 1u);
}

// A CANCEL asked for before any provisional is held: a second cancel is refused with a state
// error, and only INVITEs go out until the 180, after which the CANCEL leaves with the INVITE's
// branch, CSeq number and request URI.
TEST_F(client, CancelWaitsForAProvisional) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run();
    const std::string invite = sent[0].text;
    ASSERT_EQ(wren_sip_tm_cancel(tm, idx), 0);
    EXPECT_EQ(wren_sip_tm_cancel(tm, idx), WREN_SIP_TM_ERR_STATE);
    now = 100;
    run();
    for (auto& m : methods_sent()) EXPECT_EQ(m, "INVITE");
    ASSERT_EQ(deliver(response_to(invite, 180, "Ringing", "c1")), 0);
    run();
    auto ms = methods_sent();
    ASSERT_EQ(ms.back(), "CANCEL");
    parsed inv(invite), can(sent.back().text);
    EXPECT_EQ(param(can.first(30), "branch"), param(inv.first(30), "branch"));
    EXPECT_EQ(can.first(6), "1 CANCEL");
    EXPECT_EQ(can.ruri(), inv.ruri());
    EXPECT_EQ(can.first(14), "70");
    EXPECT_TRUE(ev.responses.empty());  // the application gave the INVITE up
    // The 487 is ACKed; the CANCEL's 200 ends the CANCEL.
    ASSERT_EQ(deliver(response_to(sent.back().text, 200, "OK", "c1")), 0);
    ASSERT_EQ(deliver(response_to(invite, 487, "Request Terminated", "c1")), 0);
    run();
    EXPECT_EQ(methods_sent().back(), "ACK");
    EXPECT_TRUE(ev.responses.empty());
    EXPECT_TRUE(ev.timeouts.empty());
}

// The 200 arrives after the CANCEL was sent: it is ACKed and the call is ended with a BYE at CSeq
// 2 carrying the callee's tag c1.
TEST_F(client, LateTwoHundredToACancelledInviteIsAckedAndHungUp) {
    make();
    wren_sip_dialog_attach(tm);
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run();
    const std::string invite = sent[0].text;
    ASSERT_EQ(deliver(response_to(invite, 180, "Ringing", "c1")), 0);
    ASSERT_EQ(wren_sip_tm_cancel(tm, idx), 0);
    run();
    EXPECT_EQ(methods_sent().back(), "CANCEL");
    ASSERT_EQ(deliver(response_to(invite, 200, "OK", "c1", "Contact: <sip:bob@127.0.0.2:5070>\r\n")), 0);
    run();
    // A second run, so that both the ACK and the BYE after it have been sent before the checks
    // below.
    run();
    auto ms = methods_sent();
    ASSERT_GE(ms.size(), 4u);
    EXPECT_EQ(ms[ms.size() - 2], "ACK");
    EXPECT_EQ(ms.back(), "BYE");
    parsed bye(sent.back().text);
    EXPECT_EQ(bye.first(6), "2 BYE");
    EXPECT_EQ(param(bye.first(28), "tag"), "c1");
    EXPECT_EQ(bye.first(14), "70");
    // Only the 180, which came before the application gave up.
    ASSERT_EQ(ev.responses.size(), 1u);
    EXPECT_EQ(ev.responses[0].second, 180u);
}

// The application answers a challenge from inside the response callback: the ACK of the 401
// keeps the old CSeq and branch, the new INVITE carries the credentials with CSeq + 1 and a new
// branch.
TEST_F(client, ChallengeAnsweredFromInsideTheCallback) {
    // The same challenge for an INVITE and for a non-INVITE; only the INVITE's 401 is ACKed, which
    // is checked under method == 5.
    for (std::uint8_t method : {std::uint8_t{5}, std::uint8_t{9}}) {
        SCOPED_TRACE(method);
        if (tm) {
            wren_sip_tm_dtor(tm);
            ::close(sock);
        }
        sent.clear();
        ev = uac_events{};
        make();
        std::size_t idx;
        ASSERT_EQ(start(method, &idx, 7), 0);
        run();
        const std::string first = sent[0].text;
        // The credential text is never parsed here; the test only checks that the new request
        // carries it back unchanged.
        static const wren_str cred = WREN_STR_LIT("Digest username=\"alice\",realm=\"r\",nonce=\"n\",uri=\"sip:x\",response=\"0\"");
        // 99 stays if the callback never ran.
        int reissue_rc = 99;
        ev.on_response = [&](std::size_t i, const wren_sip_tm_tx*, wren_msg*) {
            wren_sip_tm_extra_header eh{4, WREN_SIP_TM_EH_TEXT, &cred, nullptr};
            reissue_rc = wren_sip_tm_next_transaction(tm, i, nullptr, &eh, 1);
        };
        ASSERT_EQ(deliver(response_to(first, 401, "Unauthorized", "reg1",
                                      "WWW-Authenticate: Digest realm=\"r\",nonce=\"n\"\r\n")),
                  0);
        EXPECT_EQ(reissue_rc, 0);
        run();
        parsed a(first);
        std::string again;
        for (auto& s : sent) {
            parsed p(s.text);
            if (method == 5 && p.method() == "ACK") {
                EXPECT_EQ(p.first(6), "7 ACK");
                EXPECT_EQ(param(p.first(30), "branch"), param(a.first(30), "branch"));
            }
            // The reissued request is the one with the same method and CSeq 8, one more than the
            // first request's 7.
            if (p.method() == a.method() && p.first(6) == "8 " + a.method()) again = s.text;
        }
        if (method == 5) {
            auto ms = methods_sent();
            std::sort(ms.begin(), ms.end());
            // Sorted so the order between the ACK and the new INVITE does not matter: one ACK, the
            // original INVITE and the reissued one.
            EXPECT_EQ(ms, (std::vector<std::string>{"ACK", "INVITE", "INVITE"}));
        }
        ASSERT_FALSE(again.empty());
        parsed b(again);
        EXPECT_EQ(b.first(4), str(cred));
        EXPECT_NE(param(b.first(30), "branch"), param(a.first(30), "branch"));
        // The From tag and the field at id 7 carry over from the first request; only the branch is
        // new.
        EXPECT_EQ(param(b.first(13), "tag"), param(a.first(13), "tag"));
        EXPECT_EQ(b.first(7), a.first(7));
        // The new request is a live transaction: its 200 is delivered.
        ASSERT_EQ(deliver(response_to(again, 200, "OK", "reg1", "Contact: <sip:bob@127.0.0.2:5070>\r\n")), 0);
        // Two responses: the 401 and this 200.
        ASSERT_EQ(ev.responses.size(), 2u);
        EXPECT_EQ(ev.responses[1].second, 200u);
    }
}

// A slot is never evicted while its own callback runs: with every other slot busy, a new
// transaction made from inside the callback fails instead of taking the caller's slot.
TEST_F(client, SlotIsNotEvictedDuringItsOwnCallback) {
    // The INVITE and REGISTER started here take both slots of a manager made with 2, so no third
    // transaction fits while they live.
    make(2);
    std::size_t inv, reg;
    ASSERT_EQ(start(5, &inv), 0);
    ASSERT_EQ(start(9, &reg), 0);
    run();
    std::string reg_text = sent_by(reg)[0].text;
    int create_rc = 99, reissue_rc = 99;
    // From inside the REGISTER's callback, creating a transaction must fail for lack of room,
    // while reissuing the same slot succeeds and sends REGISTER at CSeq 2.
    ev.on_response = [&](std::size_t i, const wren_sip_tm_tx*, wren_msg*) {
        std::size_t other;
        create_rc = start(6, &other);
        reissue_rc = wren_sip_tm_next_transaction(tm, i, nullptr, nullptr, 0);
    };
    ASSERT_EQ(deliver(response_to(reg_text, 401, "Unauthorized")), 0);
    EXPECT_EQ(create_rc, WREN_SIP_TM_ERR_NO_ROOM);
    EXPECT_EQ(reissue_rc, 0);
    run();
    parsed p(sent.back().text);
    EXPECT_EQ(p.first(6), "2 REGISTER");
}

TEST_F(client, FailingSendEndsOnlyItsTransaction) {
    make(4);
    std::size_t idx[3];
    for (auto& i : idx) ASSERT_EQ(start(6, &i), 0);
    // Only slot idx[1] fails to send, with -42; the other two send normally.
    fail_send = [&](std::size_t i) { return i == idx[1] ? -42 : 0; };
    // run returns the first send error and records it in last_run, yet the other two transactions
    // are still sent once each.
    EXPECT_EQ(run(), -42);
    EXPECT_EQ(last_run.error, -42);
    EXPECT_EQ(times_of(idx[0]).size(), 1u);
    EXPECT_EQ(times_of(idx[2]).size(), 1u);
    const wren_sip_tm_tx* bad = wren_sip_tm_get_transaction(tm, idx[1]);
    EXPECT_EQ(bad->state, WREN_SIP_TM_STATE_TERMINATED);
    EXPECT_TRUE(bad->common.flags & WREN_SIP_TM_F_TRANSPORT_ERROR);
    // The failure reaches the application as one transport timeout for idx[1] only.
    ASSERT_EQ(ev.timeouts.size(), 1u);
    EXPECT_EQ(ev.timeouts[0], std::make_pair(idx[1], WREN_SIP_TM_UAC_TIMEOUT_TRANSPORT));
    // Nothing is left due at once: the next run is the others' retransmission.
    EXPECT_EQ(last_run.next_run_at_ms, 500u);
    run_until(1600);
    // idx[0] sends at 0, 500 and 1500, so three sends by 1600, and no new timeout.
    EXPECT_EQ(times_of(idx[0]).size(), 3u);
    EXPECT_EQ(ev.timeouts.size(), 1u);
    // A terminated slot no longer takes responses.
    EXPECT_EQ(deliver(response_to(sent_by(idx[0])[0].text, 200, "OK")), 0);
}

// Runs with no id policy, with a policy that returns the same branch, Call-ID and tag every call,
// and with the production policy; in each case two transactions must differ in branch, in the
// field at id 7 and in the From tag.
TEST_F(client, IdentifiersAreFreshAndRandom) {
    struct fixed_policy {
        // Ignores the heap and the input and hands back the same static strings on every call.
        static int cb(void*, wren_msg_heap* h, const wren_sip_tm_id_policy_in*, wren_sip_tm_id_policy_out* o) {
            static const wren_str b = WREN_STR_LIT("z9hG4bK-fixed"), c = WREN_STR_LIT("call-fixed"), t = WREN_STR_LIT("tag-fixed");
            (void)h;
            o->branch = b;
            o->call_id = c;
            o->local_tag = t;
            return 0;
        }
    };
    wren_tm_uac_production_ids ids{};
    // The production id state must initialise before it can serve as a policy argument.
    ASSERT_EQ(wren_tm_uac_production_ids_init(&ids), 0);
    wren_sip_tm_id_policy fixed{nullptr, &fixed_policy::cb};
    wren_sip_tm_id_policy prod{&ids, &wren_tm_uac_production_id_policy};
    const wren_sip_tm_id_policy* pols[] = {nullptr, &fixed, &prod};
    for (const wren_sip_tm_id_policy* pol : pols) {
        if (tm) {
            wren_sip_tm_dtor(tm);
            ::close(sock);
        }
        sent.clear();
        // policy is the fixture field that make() hands to the new manager.
        policy = pol;
        make();
        std::size_t a, b;
        ASSERT_EQ(start(6, &a), 0);
        ASSERT_EQ(start(6, &b), 0);
        run();
        parsed pa(sent_by(a)[0].text), pb(sent_by(b)[0].text);
        std::string ba = param(pa.first(30), "branch"), bb = param(pb.first(30), "branch");
        EXPECT_EQ(ba.rfind("z9hG4bK", 0), 0u);
        EXPECT_NE(ba, bb);
        // 7 for the z9hG4bK prefix plus at least 16 more characters.
        EXPECT_GE(ba.size(), 7u + 16u);
        EXPECT_NE(pa.first(7), pb.first(7));
        EXPECT_NE(param(pa.first(13), "tag"), param(pb.first(13), "tag"));
        EXPECT_EQ(pa.first(14), "70");
    }
}

// Branch matching is exact, letter case included, and the CSeq number must match too; text that is
// not SIP gets its own error. The right response matches this slot, and a second copy is absorbed.
TEST_F(client, ResponsesMatchExactly) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(6, &idx), 0);
    run();
    std::string req = sent[0].text;
    std::string r = response_to(req, 200, "OK");
    // A branch that differs in letter case is another branch.
    std::string wrong = r;
    auto p = wrong.find("z9hG4bK");
    // Only the prefix's letter case changes; the rest of the branch is the same, and it still does
    // not match.
    wrong.replace(p, 7, "Z9HG4BK");
    EXPECT_EQ(deliver(wrong), WREN_SIP_TM_ERR_NO_MATCH);
    std::string other_cseq = r;
    other_cseq.replace(other_cseq.find("CSeq: 1 OPTIONS"), 15, "CSeq: 2 OPTIONS");
    EXPECT_EQ(deliver(other_cseq), WREN_SIP_TM_ERR_NO_MATCH);
    EXPECT_EQ(deliver("hello"), WREN_SIP_TM_ERR_NOT_SIP);
    wren_sip_tm_handle_incoming_out out{};
    EXPECT_EQ(deliver(r, &out), 0);
    EXPECT_EQ(out.match_kind, WREN_SIP_TM_MATCH_TRANSACTION);
    EXPECT_EQ(out.transaction_index, idx);
    EXPECT_EQ(deliver(r), 0);  // absorbed, not delivered twice
    EXPECT_EQ(ev.responses.size(), 1u);
}

TEST_F(client, ArgumentsAreChecked) {
    make();
    std::size_t idx;
    // Each of these method numbers is refused when starting a client transaction.
    for (std::uint8_t m : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{13}, std::uint8_t{200}})
        EXPECT_EQ(start(m, &idx), WREN_SIP_TM_ERR_INVALID) << int(m);
    wren_str body = WREN_STR_LIT("v=0\r\n");
    wren_sip_tm_new_uac_tr_params p{};
    p.request_id = {nullptr, 1, 5};
    p.request_target = {nullptr, &peer};
    p.payload.body = &body;
    EXPECT_EQ(wren_sip_tm_new_uac_tr(tm, &p, &idx), WREN_SIP_TM_ERR_INVALID);
    // On failure idx is set to WREN_SIP_TM_NO_INDEX rather than left as it was.
    EXPECT_EQ(idx, WREN_SIP_TM_NO_INDEX);
    wren_str evil = WREN_STR_LIT("bob\r\nX-Injected: 1");
    p.payload.body = nullptr;
    // A CR LF in the To user would start a new header line, so it is refused.
    p.parties_by_username.to = &evil;
    EXPECT_EQ(wren_sip_tm_new_uac_tr(tm, &p, &idx), WREN_SIP_TM_ERR_INVALID);
    p.parties_by_username.to = nullptr;
    wren_sip_tm_timer_policy huge{};
    // 0x10000000 x 64 = 0x400000000, which needs 35 bits.
    huge.t1_ms = 0x10000000;  // 64 x T1 would not fit 32 bits
    p.timers = &huge;
    EXPECT_EQ(wren_sip_tm_new_uac_tr(tm, &p, &idx), WREN_SIP_TM_ERR_INVALID);
    // None of the refused calls left an active transaction behind.
    EXPECT_EQ(wren_sip_tm_nactive(tm), 0u);
    // Extra headers: compact ids, unknown ids and line breaks are refused.
    ASSERT_EQ(start(9, &idx), 0);
    run();
    ASSERT_EQ(deliver(response_to(sent[0].text, 401, "Unauthorized")), 0);
    wren_str v = WREN_STR_LIT("x");
    // Each of these header ids is refused for an extra header.
    for (std::uint8_t id : {std::uint8_t{41}, std::uint8_t{0}, std::uint8_t{42}, std::uint8_t{255}, std::uint8_t{9}}) {
        wren_sip_tm_extra_header eh{id, WREN_SIP_TM_EH_TEXT, &v, nullptr};
        EXPECT_EQ(wren_sip_tm_next_transaction(tm, idx, nullptr, &eh, 1), WREN_SIP_TM_ERR_INVALID) << int(id);
    }
    wren_sip_tm_extra_header eh{20, WREN_SIP_TM_EH_TEXT, &evil, nullptr};
    EXPECT_EQ(wren_sip_tm_next_transaction(tm, idx, nullptr, &eh, 1), WREN_SIP_TM_ERR_INVALID);
    // Kind 7 is not an accepted extra header kind, so the header is refused even with a plain
    // value.
    wren_sip_tm_extra_header kind{20, 7, &v, nullptr};
    EXPECT_EQ(wren_sip_tm_next_transaction(tm, idx, nullptr, &kind, 1), WREN_SIP_TM_ERR_INVALID);
}

// Each row: the Contact and Expires headers of a 200 to REGISTER, the user asked about, the
// expected return and expires. u2 finds its own expires=120; u3 has no contact and gets 60, or 30
// once an Expires header is present; contacts without any expires give -1, as does an Expires
// header without a Contact; EXPIRES in upper case still counts.
TEST_F(client, RegisterExpiresFromTheResponse) {
    struct row {
        std::string contacts, user;
        int rc;
        std::uint32_t expires;
    };
    const std::vector<row> rows = {
        {"Contact: <sip:u1@h>;expires=60, <sip:u2@h>;expires=120\r\n", "u2", 0, 120},
        {"Contact: <sip:u1@h>;expires=60, <sip:u2@h>;expires=120\r\n", "u3", 0, 60},
        {"Contact: <sip:u1@h>;expires=60\r\nExpires: 30\r\n", "u3", 0, 30},
        {"Contact: <sip:u1@h>\r\n", "u1", -1, 0},
        {"Expires: 30\r\n", "u1", -1, 0},
        {"Contact: <sip:u1@h>;EXPIRES=45\r\n", "u1", 0, 45},
        // "Contact: *" with Expires: 0 removes every binding of the user; in any other company
        // it is malformed.
        {"Contact: *\r\nExpires: 0\r\n", "u1", WREN_SIP_TM_REGISTER_REMOVE_ALL, 0},
        {"Contact: *\r\nExpires: 3600\r\n", "u1", -1, 0},
        {"Contact: *\r\n", "u1", -1, 0},
        {"Contact: *, <sip:u1@h>\r\nExpires: 0\r\n", "u1", -1, 0},
        {"Contact: <sip:u1@h>;expires=0\r\nContact: *\r\nExpires: 0\r\n", "u1", -1, 0},
    };
    for (const auto& r : rows) {
        std::string text = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\n"
                           "To: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n" +
                           r.contacts + "Content-Length: 0\r\n\r\n";
        parsed p(text);
        ASSERT_NE(p.m, nullptr);
        wren_str u = S(r.user);
        std::uint32_t e = 0;
        const wren_sip_hdr* c = nullptr;
        // c receives the Contact header found; in the remove-all case it is the one whose value is
        // *.
        EXPECT_EQ(wren_tm_uac_extract_register_expires(p.m, &u, &e, &c), r.rc) << r.contacts << r.user;
        if (r.rc == WREN_SIP_TM_REGISTER_REMOVE_ALL) {
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(str(c->onwire.value), "*");
        }
        if (r.rc >= 0) {
            EXPECT_EQ(e, r.expires) << r.contacts << r.user;
        }
    }
}

// The ACK of a 2xx is not the transaction's: without the dialog layer a 2xx is delivered and
// nothing is acknowledged; with it, the ACK goes in the dialog and carries the credentials the
// INVITE was sent with (RFC 3261 section 13.2.2.4).
TEST_F(client, TwoHundredAckBelongsToTheDialogLayer) {
    make();
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run();
    ASSERT_EQ(deliver(response_to(sent[0].text, 200, "OK", "c1", "Contact: <sip:bob@127.0.0.2:5070>\r\n")), 0);
    run();
    EXPECT_EQ(methods_sent(), std::vector<std::string>{"INVITE"});
    EXPECT_EQ(ev.responses.size(), 1u);
    // Without the dialog layer the INVITE has no ACK transaction to report.
    EXPECT_EQ(wren_sip_tm_uac_ack_of(tm, idx), WREN_SIP_TM_NO_INDEX);

    // From here on the dialog layer is attached: a new INVITE at CSeq 3 is challenged with a 407
    // and reissued at CSeq 4 from inside the callback.
    wren_sip_dialog_attach(tm);
    ASSERT_EQ(start(5, &idx, 3), 0);
    run();
    const std::string first = sent.back().text;
    static const wren_str cred =
        WREN_STR_LIT("Digest username=\"alice\",realm=\"r\",nonce=\"n\",uri=\"sip:bob@127.0.0.2:5070\",response=\"0\"");
    ev.on_response = [&](std::size_t i, const wren_sip_tm_tx*, wren_msg* m) {
        // Only the 407 triggers a reissue; the later 200 is just recorded.
        if (m->sline.parsed.sl.status.code != 407) return;
        wren_sip_tm_extra_header eh{WREN_HF_PROXY_AUTHORIZATION, WREN_SIP_TM_EH_TEXT, &cred, nullptr};
        ASSERT_EQ(wren_sip_tm_next_transaction(tm, i, nullptr, &eh, 1), 0);
    };
    ASSERT_EQ(deliver(response_to(first, 407, "Proxy Authentication Required", "c2",
                                  "Proxy-Authenticate: Digest realm=\"r\",nonce=\"n\"\r\n")),
              0);
    run();
    std::string again;
    for (auto& m : sent)
        if (parsed(m.text).first(WREN_HF_CSEQ) == "4 INVITE") again = m.text;
    ASSERT_FALSE(again.empty());
    ASSERT_EQ(deliver(response_to(again, 200, "OK", "c2", "Contact: <sip:bob@127.0.0.2:5070>\r\n")), 0);
    run();
    parsed ack(sent.back().text);
    ASSERT_EQ(ack.method(), "ACK");
    // The dialog's ACK takes CSeq 4, the number of the INVITE it acknowledges, and repeats that
    // INVITE's Proxy-Authorization.
    EXPECT_EQ(ack.first(WREN_HF_CSEQ), "4 ACK");
    EXPECT_EQ(ack.first(WREN_HF_PROXY_AUTHORIZATION), str(cred));
    // The ACK of the 407 went in the INVITE's transaction, without credentials.
    for (auto& m : sent) {
        parsed p(m.text);
        if (p.method() == "ACK" && p.first(WREN_HF_CSEQ) == "3 ACK") {
            EXPECT_TRUE(p.first(WREN_HF_PROXY_AUTHORIZATION).empty());
        }
    }
}

// Parameter names in a response compare without regard to case: ";Branch=" finds the
// transaction, ";TAG=" is the To tag its ACK carries, ";LR" a loose route.
TEST_F(client, ResponseParameterNamesIgnoreCase) {
    make();
    wren_sip_dialog_attach(tm);
    std::size_t idx;
    ASSERT_EQ(start(5, &idx), 0);
    run();
    // No To tag is passed, so the tag can be added by hand below with its name in upper case.
    std::string ok = response_to(sent[0].text, 200, "OK", "", "Record-Route: <sip:10.0.0.1;LR>\r\nContact: <sip:bob@10.0.0.9:5999>\r\n");
    // The peer writes the names its own way.
    auto replace = [&](const std::string& a, const std::string& b) {
        auto p = ok.find(a);
        ASSERT_NE(p, std::string::npos) << a;
        ok.replace(p, a.size(), b);
    };
    replace(";branch=", ";Branch=");
    replace("To: <sip:bob@127.0.0.1>", "To: <sip:bob@127.0.0.1>;TAG=callee9");
    ASSERT_EQ(deliver(ok), 0);
    ASSERT_EQ(ev.responses.size(), 1u);
    run();
    parsed ack(sent.back().text);
    ASSERT_EQ(ack.method(), "ACK");
    EXPECT_EQ(param(ack.first(WREN_HF_TO), "tag"), "callee9");
    EXPECT_EQ(ack.ruri(), "sip:bob@10.0.0.9:5999");
    EXPECT_EQ(sent.back().host, "10.0.0.1");
}

} // namespace
