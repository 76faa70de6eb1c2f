// The frame exchange of one side on a virtual clock, against a peer played by the test: the
// send schedule, slow start, the filter, the sequence and frame windows, delivery with the
// lead, and the checks that keep a third party out of the session.
#include "linksim.h"
#include "netsim/netsim.h"
#include "netsim/netsim_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The schedules below are those of the one-second sync time-out of the link itself, not of the
// longer grace a game gives a silent link.
[[maybe_unused]] const bool one_second_timeout = (netsim_set_link_grace_ms(1000), true);

constexpr uint64 NONCE = 0x0A0B0C0D0E0F1011ull;
constexpr uint32 LOCAL_SSRC = 0x1111;
constexpr uint32 PEER_SSRC = 0x2222;

struct sent_pkt {
    uint64 at_ms; // since the start of the test
    netsim_pkt p;
    netsim_sockaddr to;
};

class Exchange : public ::testing::Test {
protected:
    linksim_clock clock;
    netsim_out_queue outq;
    netsim_in_queue inq;
    thread_ctx* ctx = nullptr;
    netsim_thread_state ts;
    netsim_sockaddr peer_addr, nat_addr, other_addr;
    uint64 t0 = 0;
    std::vector<sent_pkt> sent;
    uint32 peer_ct = 0; // the peer's timing fields echo our latest packet

    void SetUp() override
    {
        t0 = linksim_clock::ns();
        queue_out_init(&outq);
        queue_in_init(&inq);
        ctx = thread_ctx_alloc();
        ctx->outq = &outq;
        ctx->inq = &inq;
        ctx->link.send = [](void* arg, const uint8* buf, std::size_t len, const netsim_sockaddr* to, int* errp) {
            auto* self = static_cast<Exchange*>(arg);
            sent_pkt s{(linksim_clock::ns() - self->t0) / 1000000u, {}, *to};
            EXPECT_TRUE(decode_packet(buf, len, &s.p));
            self->sent.push_back(s);
            *errp = 0;
            return static_cast<int>(len);
        };
        ctx->link.arg = this;
        thread_state_init(&ts);
        netsim_sockaddr_ipv4(&peer_addr, 0xC0A80002u, 5004);
        netsim_sockaddr_ipv4(&nat_addr, 0xCB007101u, 40000);
        netsim_sockaddr_ipv4(&other_addr, 0x0A0A0A0Au, 5004);
    }
    void TearDown() override
    {
        thread_ctx_free(ctx);
        queue_out_destroy(&outq);
        queue_in_destroy(&inq);
    }

    void begin(int local_player)
    {
        netsim_direct_session d{};
        d.valid = true;
        d.nonce = NONCE;
        d.local_player = local_player;
        d.local_ssrc = LOCAL_SSRC;
        d.peer_ssrc = PEER_SSRC;
        d.media_target = peer_addr;
        thread_begin_direct(&ts, &d);
    }

    uint64 now_ms() const { return (linksim_clock::ns() - t0) / 1000000u; }

    // Runs the loop until it has nothing to do now.
    void run()
    {
        for (int guard = 0; guard < 1000; ++guard) {
            netsim_deadline_t wake = 0;
            thread_step_result r = thread_iterate(&ts, ctx, &wake);
            if (r == THREAD_STEP_NONE && queue_out_len(&outq) == 0)
                return;
        }
        FAIL() << "the loop never settles";
    }

    // Runs the loop on the virtual clock up to ms since the start, waking when it asks to.
    void run_until(uint64 ms)
    {
        for (;;) {
            netsim_deadline_t wake = 0;
            for (;;) {
                thread_step_result r = thread_iterate(&ts, ctx, &wake);
                if (r == THREAD_STEP_NONE && queue_out_len(&outq) == 0)
                    break;
            }
            uint64 next_ns = wake * 1000000u;
            uint64 until_ns = t0 + ms * 1000000u;
            if (next_ns > until_ns || next_ns <= linksim_clock::ns()) {
                if (linksim_clock::ns() >= until_ns)
                    return;
                next_ns = next_ns <= linksim_clock::ns() ? linksim_clock::ns() + 1000000u : until_ns;
                if (next_ns > until_ns)
                    next_ns = until_ns;
            }
            linksim_clock::set_ns(next_ns);
        }
    }

    void local(uint32 frame, uint8 bits = 0)
    {
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_FRAME;
        ev.frame = frame;
        ev.bits = bits;
        ev.nonce = NONCE;
        queue_out_put(&outq, &ev);
        run();
    }

    struct peer_pkt {
        uint32 seq, frame;
        uint8 bits = 0x10;
        bool repair = false;
        uint8 repair_bits = 0;
        uint32 unseen = 0; // 0: the frame itself
        uint64 nonce = NONCE;
        uint32 rtp_ssrc = PEER_SSRC, stream_ssrc = PEER_SSRC;
        int player = -1; // -1: the remote player
        const netsim_sockaddr* from = nullptr;
        uint32 echo_peer_ct = 0, echo_tor = 0;
        uint16 hold = 0;
    };

    void peer(const peer_pkt& pp)
    {
        netsim_pkt_meta m{pp.seq, pp.frame, pp.bits, pp.nonce};
        netsim_send_meta s{};
        s.player = pp.player >= 0 ? pp.player : ts.remote_player;
        s.unseen_frame = pp.unseen != 0 ? pp.unseen : pp.frame;
        s.repair_valid = pp.repair;
        s.repair_frame = pp.frame - 1;
        s.repair_bits = pp.repair_bits;
        s.echo_peer_ct_ms = pp.echo_peer_ct;
        s.echo_local_tor_ms = pp.echo_tor;
        s.hold_ms = pp.hold;
        uint8 buf[NETSIM_PKT_LEN];
        encode_packet(buf, pp.rtp_ssrc, pp.stream_ssrc, &m, &s);
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_RECV;
        ev.recv_ns = linksim_clock::ns();
        ev.peer_addr = pp.from != nullptr ? *pp.from : peer_addr;
        ev.pkt_len = sizeof buf;
        ev.pkt_buf = static_cast<uint8*>(std::malloc(sizeof buf));
        std::memcpy(ev.pkt_buf, buf, sizeof buf);
        queue_out_put(&outq, &ev);
        run();
    }
    void peer(uint32 seq, uint32 frame, uint8 bits = 0x10)
    {
        peer_pkt pp{};
        pp.seq = seq;
        pp.frame = frame;
        pp.bits = bits;
        peer(pp);
    }

    std::vector<netsim_in_ev> reports()
    {
        std::vector<netsim_in_ev> out;
        netsim_in_ev ev;
        while (queue_in_tryget(&inq, &ev))
            out.push_back(ev);
        return out;
    }
    std::vector<uint32> delivered()
    {
        std::vector<uint32> frames;
        for (const netsim_in_ev& ev : reports()) {
            EXPECT_EQ(ev.type, NETSIM_IN_FRAME) << ev.why;
            EXPECT_EQ(ev.nonce, NONCE) << "a frame report names its session";
            frames.push_back(ev.frame);
        }
        return frames;
    }
    std::vector<uint64> send_times()
    {
        std::vector<uint64> t;
        for (const sent_pkt& s : sent)
            t.push_back(s.at_ms);
        return t;
    }
};

// Before the peer is heard its announced address may be anybody's: a few sends, then the
// schedule runs on silently to the same time-out.
TEST_F(Exchange, CallerWithoutReplySendsAFewThenTimesOut)
{
    begin(0);
    local(1, 0x05);
    run_until(1200);
    EXPECT_EQ(send_times(), (std::vector<uint64>{0, 10, 30, 70}));
    EXPECT_EQ(ts.stat_held, 5u); // 150, 310, 560, 810 and 1060 ms
    std::vector<netsim_in_ev> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, NETSIM_IN_ERROR);
    EXPECT_STREQ(r[0].why, "retransmit timeout: frame 1 not acked in 1060 ms (4 sends)");
    EXPECT_FALSE(ts.session_active);
    for (const sent_pkt& s : sent) {
        EXPECT_EQ(s.p.frame, 1u);
        EXPECT_EQ(s.p.tx_seq, 1u);
        EXPECT_EQ(s.p.bits, 0x05u);
        EXPECT_EQ(s.p.nonce, NONCE);
        EXPECT_EQ(s.p.rtp_ssrc, LOCAL_SSRC);
        EXPECT_EQ(s.p.player, 0);
    }
}

TEST_F(Exchange, AnswererWaitsInSlowStartThenItsClockRestarts)
{
    begin(1);
    local(1);
    run_until(3000);
    EXPECT_TRUE(reports().empty());
    // Every 100 ms, but only the first few go out before the caller is heard.
    ASSERT_EQ(sent.size(), NETSIM_UNHEARD_FRAME_SENDS);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].at_ms, i * 100);
    EXPECT_EQ(ts.stat_held, 31u - NETSIM_UNHEARD_FRAME_SENDS);
    // The acknowledgement of the answer ends slow start: due at once, then the normal back-off.
    sent.clear();
    thread_end_slow_start(&ts, linksim_clock::ns(), "ACK");
    ts.peer_acked = true;
    run_until(5000);
    EXPECT_EQ(send_times(), (std::vector<uint64>{3000, 3010, 3030, 3070, 3150, 3310, 3560, 3810, 4060}));
    std::vector<netsim_in_ev> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].why, "retransmit timeout: frame 1 not acked in 1060 ms (13 sends)");
}

TEST_F(Exchange, AHeldFrameGoesOutOnceThePeerIsHeard)
{
    begin(0);
    local(1);
    run_until(500);
    ASSERT_EQ(sent.size(), NETSIM_UNHEARD_FRAME_SENDS);
    // The peer's first frame: heard. It lacks ours (unseen 1): the next frame goes out at once
    // and carries it.
    peer(1, 1);
    EXPECT_EQ(delivered(), std::vector<uint32>{1});
    local(2);
    run();
    ASSERT_EQ(sent.size(), NETSIM_UNHEARD_FRAME_SENDS + 1);
    EXPECT_EQ(sent.back().at_ms, 500u);
    EXPECT_EQ(sent.back().p.frame, 2u);
    EXPECT_TRUE(sent.back().p.repair_valid);
    EXPECT_EQ(sent.back().p.repair_frame, 1u);
}

TEST_F(Exchange, CallersFirstPacketEndsSlowStart)
{
    begin(1);
    local(1);
    run_until(250);
    EXPECT_TRUE(thread_in_slow_start(&ts));
    peer(1, 1);
    EXPECT_FALSE(thread_in_slow_start(&ts));
    EXPECT_EQ(delivered(), std::vector<uint32>{1});
}

TEST_F(Exchange, FilterMovesAQuarterRoundedToNearest)
{
    struct row {
        int32 from, sample, to;
    };
    const row rows[] = {{40000, 50000, 42500}, {40000, 39999, 39999}, {40000, 40001, 40000},
                        {40000, 40002, 40001}, {40000, 0, 29999},     {0, 2, 1}};
    for (const row& r : rows) {
        ts.rtprop_lpf_valid = true;
        ts.rtprop_lpf_us = r.from;
        thread_update_rtprop_lpf(&ts, r.sample);
        EXPECT_EQ(ts.rtprop_lpf_us, r.to) << r.from << " " << r.sample;
    }
    ts.rtprop_lpf_valid = false;
    thread_update_rtprop_lpf(&ts, 12345);
    EXPECT_EQ(ts.rtprop_lpf_us, 12345);
}

// A round trip longer than the cap still retransmits, at the cap.
TEST_F(Exchange, LongRoundTripIsClampedToTheCap)
{
    begin(0);
    ts.peer_acked = true; // heard: what goes out before is another test's
    ts.rtprop_lpf_valid = true;
    ts.rtprop_lpf_us = 400000;
    EXPECT_EQ(thread_retry_ms(&ts), 400);
    local(1);
    run_until(1400);
    EXPECT_EQ(send_times(), (std::vector<uint64>{0, 250, 500, 750, 1000, 1250}));
}

TEST_F(Exchange, RoundTripSamplesFromTheEchoes)
{
    begin(0);
    local(1);
    // Our packet left at 0 ms; the peer got it at its clock 5000, held it 10 ms, and the
    // answer arrives at 40 ms: 30 ms on the wire.
    uint32 sent_ms = static_cast<uint32>(t0 / 1000000u);
    linksim_clock::advance_ms(40);
    peer_pkt pp{};
    pp.seq = 1;
    pp.frame = 1;
    pp.echo_peer_ct = sent_ms;
    pp.echo_tor = 5000;
    pp.hold = 10;
    peer(pp);
    EXPECT_TRUE(ts.rtprop_lpf_valid);
    EXPECT_EQ(ts.rtprop_lpf_us, 30000);
    // Stale echoes (a sample at or below 0) and wrapped hold times (beyond the time-out) are
    // not samples.
    local(2);
    pp.seq = 2;
    pp.frame = 2;
    pp.hold = 60000;
    peer(pp);
    EXPECT_EQ(ts.rtprop_lpf_us, 30000);
    local(3);
    pp.seq = 3;
    pp.frame = 3;
    pp.hold = 0;
    pp.echo_tor = 5000;
    pp.echo_peer_ct = sent_ms - 5000; // a round trip beyond the sync time-out
    peer(pp);
    EXPECT_EQ(ts.rtprop_lpf_us, 30000);
    EXPECT_TRUE(reports().size() == 3u);
}

TEST_F(Exchange, SequenceGapFailsTheSession)
{
    begin(0);
    local(1);
    peer(1, 1);
    EXPECT_EQ(delivered(), std::vector<uint32>{1});
    local(2);
    peer(5, 5); // held in the window: 4 above the last in order
    EXPECT_EQ(ts.last_peer_tx_seq, 1u);
    EXPECT_TRUE(reports().empty());
    peer(6, 6);
    std::vector<netsim_in_ev> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].why, "peer seq gap: seq=6, expected 2 (frame=6, last delivered 1)");
}

TEST_F(Exchange, SequenceNumbersOutOfOrder)
{
    begin(0);
    auto pkt = [](uint32 seq) {
        netsim_pkt p{};
        p.tx_seq = seq;
        p.frame = seq;
        return p;
    };
    netsim_pkt p = pkt(1);
    EXPECT_EQ(thread_accept_peer_seq(&ts, &p), PEER_SEQ_ACCEPT);
    p = pkt(3);
    EXPECT_EQ(thread_accept_peer_seq(&ts, &p), PEER_SEQ_ACCEPT);
    EXPECT_EQ(ts.last_peer_tx_seq, 1u);
    EXPECT_EQ(thread_accept_peer_seq(&ts, &p), PEER_SEQ_REPEAT);
    p = pkt(2);
    EXPECT_EQ(thread_accept_peer_seq(&ts, &p), PEER_SEQ_ACCEPT);
    EXPECT_EQ(ts.last_peer_tx_seq, 3u);
    EXPECT_EQ(thread_accept_peer_seq(&ts, &p), PEER_SEQ_REPEAT);
    p = pkt(0);
    EXPECT_EQ(thread_accept_peer_seq(&ts, &p), PEER_SEQ_REPEAT);
    p = pkt(8);
    EXPECT_EQ(thread_accept_peer_seq(&ts, &p), PEER_SEQ_GAP);
    // A packet carrying its previous frame repairs the number before it too.
    p = pkt(5);
    p.repair_valid = true;
    p.repair_frame = 4;
    EXPECT_EQ(thread_accept_peer_seq(&ts, &p), PEER_SEQ_ACCEPT);
    EXPECT_EQ(ts.last_peer_tx_seq, 5u);
}

TEST_F(Exchange, FrameWindowOverflow)
{
    begin(0);
    local(1);
    peer(1, 1);
    EXPECT_EQ(delivered(), std::vector<uint32>{1});
    peer(2, 33); // last delivered + 32: stored
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(ts.slots[33 % 32].valid);
    peer(3, 34);
    std::vector<netsim_in_ev> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].why, "frame window overflow: peer frame=34, last delivered 1");
}

// The lead of a delivered frame: how long before this side's first send of the same frame the
// peer's arrived. A peer frame that comes first is held until the local one has gone out.
struct lead_case {
    const char* name;
    bool peer_first;
    uint64 gap_ms;
    int lead_ms;
};

class ExchangeLead : public Exchange, public ::testing::WithParamInterface<lead_case> {};

TEST_P(ExchangeLead, IsTheTimeBetweenThePeersFrameAndOurFirstSend)
{
    const lead_case& c = GetParam();
    begin(0);
    if (c.peer_first) {
        peer(1, 1, 0x1F);
        EXPECT_TRUE(reports().empty()) << "delivered before the local frame went out";
        linksim_clock::advance_ms(c.gap_ms);
        local(1);
    } else {
        local(1);
        run_until(c.gap_ms);
        peer(1, 1, 0x1F);
    }
    std::vector<netsim_in_ev> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].frame, 1u);
    EXPECT_EQ(r[0].bits, 0x1F);
    EXPECT_EQ(r[0].remote_lead_ms, c.lead_ms);
}

INSTANTIATE_TEST_SUITE_P(Frames, ExchangeLead,
                         ::testing::Values(lead_case{"PeerAhead", true, 30, 30}, lead_case{"PeerBehind", false, 40, -40},
                                           lead_case{"Together", true, 0, 0}),
                         [](const ::testing::TestParamInfo<lead_case>& p) { return std::string(p.param.name); });

TEST_F(Exchange, BundledPreviousFrameFillsTheGap)
{
    begin(0);
    for (uint32 f = 1; f <= 7; ++f) {
        local(f);
        peer(f, f, static_cast<uint8>(f));
    }
    EXPECT_EQ(delivered(), (std::vector<uint32>{1, 2, 3, 4, 5, 6, 7}));
    local(8);
    peer_pkt pp{};
    pp.seq = 9;
    pp.frame = 9;
    pp.bits = 9;
    pp.repair = true;
    pp.repair_bits = 8;
    peer(pp);
    std::vector<netsim_in_ev> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].frame, 8u);
    EXPECT_EQ(r[0].bits, 8);
    EXPECT_EQ(ts.last_peer_tx_seq, 9u);
    local(9); // our frame 8 is acknowledged by the peer's 9: 9 goes at once
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].frame, 9u);
    EXPECT_EQ(r[0].bits, 9);
}

TEST_F(Exchange, CarriesThePreviousFrameThePeerLacks)
{
    begin(0);
    local(1, 0x01);
    peer(1, 1);
    local(2, 0x02);
    // The peer is on frame 2 but still lacks our frame 1.
    peer_pkt pp{};
    pp.seq = 2;
    pp.frame = 2;
    pp.unseen = 1;
    sent.clear();
    peer(pp);
    local(3, 0x03);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().p.frame, 3u);
    EXPECT_FALSE(sent.back().p.repair_valid); // it lacks 1, not 2
    sent.clear();
    pp.seq = 3;
    pp.frame = 3;
    pp.unseen = 3;
    peer(pp);
    local(4, 0x04);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().p.repair_valid);
    EXPECT_EQ(sent.back().p.repair_frame, 3u);
    EXPECT_EQ(sent.back().p.repair_bits, 0x03);
}

TEST_F(Exchange, DuplicateIsDeliveredOnce)
{
    begin(0);
    local(1);
    peer(1, 1);
    peer(1, 1);
    EXPECT_EQ(delivered(), std::vector<uint32>{1});
}

// Packets that are not the peer's own are ignored without harm to the session.
TEST_F(Exchange, ForeignPacketsAreIgnored)
{
    struct row {
        const char* what;
        void (*spoil)(Exchange::peer_pkt& pp);
    };
    const row rows[] = {
        {"other nonce", [](peer_pkt& pp) { pp.nonce ^= 1; }},
        {"SSRC copies differ", [](peer_pkt& pp) { pp.stream_ssrc = 0x3333; }},
        {"header SSRC not the peer's", [](peer_pkt& pp) { pp.rtp_ssrc = pp.stream_ssrc = 0x3333; }},
        {"SSRC 0", [](peer_pkt& pp) { pp.rtp_ssrc = pp.stream_ssrc = 0; }},
        {"our own player", [](peer_pkt& pp) { pp.player = 0; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        begin(0);
        local(1);
        peer_pkt pp{};
        pp.seq = 1;
        pp.frame = 1;
        r.spoil(pp);
        peer(pp);
        EXPECT_TRUE(reports().empty());
        EXPECT_EQ(ts.last_peer_tx_seq, 0u);
        EXPECT_FALSE(ts.media_source_valid);
        peer(1, 1);
        EXPECT_EQ(delivered(), std::vector<uint32>{1});
    }
}

TEST_F(Exchange, PeerBehindNatIsLatchedButNotTakenOver)
{
    begin(0);
    local(1);
    // A packet that would open a gap cannot latch an unknown address, nor fail the session.
    peer_pkt pp{};
    pp.seq = 9;
    pp.frame = 9;
    pp.from = &nat_addr;
    peer(pp);
    EXPECT_TRUE(reports().empty());
    EXPECT_FALSE(ts.media_source_valid);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(netsim_sockaddr_same(&sent.back().to, &peer_addr)) << "before any frame, to the announced address";
    // The peer's first packet from behind its NAT latches that address.
    pp.seq = 1;
    pp.frame = 1;
    peer(pp);
    EXPECT_EQ(delivered(), std::vector<uint32>{1});
    EXPECT_TRUE(netsim_sockaddr_same(&ts.media_source, &nat_addr));
    // A third address that knows everything else is refused.
    local(2);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(netsim_sockaddr_same(&sent.back().to, &nat_addr)) << "frames go where the peer's come from";
    pp.seq = 2;
    pp.frame = 2;
    pp.from = &other_addr;
    peer(pp);
    EXPECT_TRUE(reports().empty());
    // The announced address is always good, and takes the latch over.
    pp.from = &peer_addr;
    peer(pp);
    EXPECT_EQ(delivered(), std::vector<uint32>{2});
    EXPECT_TRUE(netsim_sockaddr_same(&ts.media_source, &peer_addr));
    local(3);
    pp.seq = 3;
    pp.frame = 3;
    pp.from = &nat_addr;
    peer(pp);
    EXPECT_TRUE(reports().empty());
}

TEST_F(Exchange, NothingIsSentOrDeliveredOutsideASession)
{
    local(1);
    peer(1, 1);
    run_until(500);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(reports().empty());
}

TEST_F(Exchange, StopEndsTheSessionAndPurgesItsEvents)
{
    begin(0);
    local(1);
    netsim_out_ev ev{};
    ev.type = NETSIM_OUT_STOP;
    queue_out_put(&outq, &ev);
    run();
    EXPECT_FALSE(ts.session_active);
    EXPECT_EQ(ts.session_nonce, 0u);
    sent.clear();
    run_until(2000);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(reports().empty());
}

TEST_F(Exchange, ReceiveErrorIsReported)
{
    begin(0);
    netsim_out_ev ev{};
    ev.type = NETSIM_OUT_RECV_ERROR;
    ev.err = EBADF;
    queue_out_put(&outq, &ev);
    run();
    std::vector<netsim_in_ev> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::string(r[0].why).rfind("receiving failed: ", 0), 0u);
    EXPECT_FALSE(ts.session_active);
}

TEST_F(Exchange, ShutdownStopsTheLoop)
{
    begin(0);
    local(1);
    netsim_out_ev ev{};
    ev.type = NETSIM_OUT_SHUTDOWN;
    queue_out_put(&outq, &ev);
    netsim_deadline_t wake = 0;
    EXPECT_EQ(thread_iterate(&ts, ctx, &wake), THREAD_STEP_STOP);
}

TEST_F(Exchange, WakesAtLeastEvery100ms)
{
    netsim_deadline_t wake = 0;
    EXPECT_EQ(thread_iterate(&ts, ctx, &wake), THREAD_STEP_NONE);
    EXPECT_EQ(wake, netsim_now_ms() + 100);
}

} // namespace
