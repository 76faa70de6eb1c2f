// Whole NetSim sessions between two instances in one process, on a virtual clock and an
// in-memory datagram path: no sockets, no threads, no root. Machine A (10.0.0.1:5060) is the
// built-in registrar with a password; machine B (10.0.0.2:40000) registers with it as its SIP
// server. The test plays both games' part at the queues: it starts the call, answers it, plays
// the frames and hangs up, and looks at every datagram that crossed.
#include "netsim/netsim_instance.h"
#include "netsim/netsim_packet.h"
#include "netsim/netsim_platform.h"
#include "netsim/netsim_queue.h"
#include "netsim/netsim_sip.h"
#include "netsim/netsim_thread.h"

#include "../test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <vector>

namespace {

constexpr uint64 NONCE = 0x5A5A0000C0FFEE01ull;
constexpr uint32 DELAY_MS = 1; // one way

std::atomic<uint64> g_now_ns{0};
const netsim_clock_source virtual_clock{[](void*) -> uint64 { return g_now_ns.load(); }, nullptr};

uint64 now_ms()
{
    return g_now_ns.load() / 1000000u;
}

netsim_sockaddr ipv4(const char* host, uint16 port)
{
    in_addr a{};
    inet_pton(AF_INET, host, &a);
    netsim_sockaddr s{};
    netsim_sockaddr_ipv4(&s, ntohl(a.s_addr), port);
    return s;
}

// One datagram as it crossed the path.
struct datagram {
    uint64 sent_ms;
    int from, to; // machine indexes; to is -1 when nobody has that address
    std::string bytes;
    bool dropped;
    std::string first_line() const { return bytes.substr(0, bytes.find("\r\n")); }
    bool is_sip() const { return netsim_sip_packet_looks_like(reinterpret_cast<const uint8*>(bytes.data()), bytes.size()); }
};

struct world;

// What one machine's game does at its queues.
struct machine {
    world* w = nullptr;
    int index = 0;
    const char* name = "";
    netsim_sockaddr addr{};
    netsim_instance* ns = nullptr;
    std::vector<netsim_in_ev> reports;
    bool answer_calls = true;  // put the start-ack once the peer's call is offered
    uint32 frames_to_play = 0; // once connected, play this many frames in lockstep
    uint32 next_frame = 1;
    std::vector<uint32> frames_got; // the peer's frames, in the order they came
    std::vector<uint8> bits_got;
    uint64 nonce = 0; // the session's, as the start report gave it

    void put(int type, uint32 frame = 0, uint8 bits = 0)
    {
        netsim_out_ev ev{};
        ev.type = type;
        ev.frame = frame;
        ev.bits = bits;
        ev.nonce = nonce;
        netsim_instance_put(ns, ev);
    }
    void play_next()
    {
        if (next_frame <= frames_to_play) {
            put(NETSIM_OUT_FRAME, next_frame, bits_of(next_frame));
            ++next_frame;
        }
    }
    uint8 bits_of(uint32 frame) const { return static_cast<uint8>((frame * 3u + static_cast<uint32>(index) * 7u) & 0x1F); }
    // The game's part for each report.
    void take_reports()
    {
        netsim_in_ev ev;
        while (netsim_instance_take(ns, &ev)) {
            reports.push_back(ev);
            switch (ev.type) {
            case NETSIM_IN_START:
                nonce = ev.nonce;
                break;
            case NETSIM_IN_REMOTE_START:
                if (answer_calls)
                    put(NETSIM_OUT_START_ACK);
                break;
            case NETSIM_IN_START_ACK:
                play_next();
                break;
            case NETSIM_IN_FRAME:
                frames_got.push_back(ev.frame);
                bits_got.push_back(ev.bits);
                play_next();
                break;
            default:
                break;
            }
        }
    }
    bool reported(int type) const
    {
        return std::any_of(reports.begin(), reports.end(), [type](const netsim_in_ev& e) { return e.type == type; });
    }
    const netsim_in_ev* last_report(int type) const
    {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->type == type)
                return &*it;
        return nullptr;
    }
};

struct in_flight {
    uint64 at_ns;
    uint64 order;
    std::size_t log_index; // into world::wire
    bool operator>(const in_flight& o) const { return at_ns != o.at_ns ? at_ns > o.at_ns : order > o.order; }
};

struct world {
    machine m[2];
    std::vector<datagram> wire; // everything sent, in order
    std::priority_queue<in_flight, std::vector<in_flight>, std::greater<>> flying;
    uint64 order = 0;
    uint64 t0_ms = 0;
    // Decides, for each datagram sent, whether the path loses it.
    std::function<bool(const datagram&)> lose = [](const datagram&) { return false; };

    world()
    {
        g_now_ns.store(1000ull * 1000000000ull); // a clock that has run for a while
        t0_ms = now_ms();
        netsim_clock_set(&virtual_clock);
    }
    ~world()
    {
        for (machine& x : m)
            netsim_instance_destroy(x.ns);
        netsim_clock_set(nullptr);
    }
    world(const world&) = delete;
    world& operator=(const world&) = delete;

    uint64 elapsed_ms() const { return now_ms() - t0_ms; }

    static int link_send(void* arg, const uint8* buf, std::size_t len, const netsim_sockaddr* to, int* errp)
    {
        auto* from = static_cast<machine*>(arg);
        world* w = from->w;
        datagram d{w->elapsed_ms(), from->index, -1, std::string(reinterpret_cast<const char*>(buf), len), false};
        for (const machine& x : w->m)
            if (netsim_sockaddr_same(to, &x.addr))
                d.to = x.index;
        d.dropped = d.to < 0 || w->lose(d);
        w->wire.push_back(d);
        if (!d.dropped)
            w->flying.push({g_now_ns.load() + DELAY_MS * 1000000ull, w->order++, w->wire.size() - 1});
        *errp = 0;
        return static_cast<int>(len);
    }
    static bool open_link(void* arg, const netsim_link_request*, netsim_link* out, char*, std::size_t)
    {
        auto* x = static_cast<machine*>(arg);
        *out = netsim_link{};
        out->arg = x;
        out->send = link_send;
        out->local = x->addr;
        return true;
    }

    void start(int i, const char* name, const char* host, uint16 port, const char* n_arg)
    {
        machine& x = m[i];
        x.w = this;
        x.index = i;
        x.name = name;
        x.addr = ipv4(host, port);
        netsim_instance_params p;
        p.open_link = open_link;
        p.link_arg = &x;
        p.stepped = true;
        x.ns = netsim_instance_create(p);
        ASSERT_TRUE(netsim_configure(x.ns, n_arg)) << n_arg;
        ASSERT_TRUE(netsim_startup(x.ns));
    }

    // Runs both machines until `until` ms have passed since the start, or until done says so.
    void run_until(uint64 until_ms, const std::function<bool()>& done = nullptr)
    {
        const uint64 until_ns = (t0_ms + until_ms) * 1000000ull;
        for (;;) {
            while (!flying.empty() && flying.top().at_ns <= g_now_ns.load()) {
                const datagram& d = wire[flying.top().log_index];
                flying.pop();
                machine& to = m[d.to];
                netsim_instance_receive(to.ns, reinterpret_cast<const uint8*>(d.bytes.data()), d.bytes.size(),
                                        m[d.from].addr);
            }
            uint64 next_ns = until_ns;
            for (machine& x : m) {
                netsim_deadline_t wake = netsim_instance_step(x.ns);
                x.take_reports();
                // What the game put in answer runs at once.
                netsim_deadline_t again = netsim_instance_step(x.ns);
                x.take_reports();
                wake = std::min(wake, again);
                if (wake != NETSIM_DEADLINE_NEVER)
                    next_ns = std::min<uint64>(next_ns, wake * 1000000ull);
            }
            if (done && done())
                return;
            if (!flying.empty())
                next_ns = std::min<uint64>(next_ns, flying.top().at_ns);
            uint64 now = g_now_ns.load();
            if (now >= until_ns)
                return;
            // A deadline that is due now has just been served: time moves on by at least 1 ms.
            g_now_ns.store(std::max<uint64>(next_ns, now + 1000000ull));
        }
    }

    // The first lines of the SIP datagrams machine `from` sent, in order.
    std::vector<std::string> sip_sent(int from) const
    {
        std::vector<std::string> v;
        for (const datagram& d : wire)
            if (d.from == from && d.is_sip())
                v.push_back(d.first_line());
        return v;
    }
    std::vector<const datagram*> sent_starting(int from, const std::string& start) const
    {
        std::vector<const datagram*> v;
        for (const datagram& d : wire)
            if (d.from == from && d.bytes.rfind(start, 0) == 0)
                v.push_back(&d);
        return v;
    }
};

const char* const A_ARG = "alice:s3cret~bob@10.0.0.1:5060"; // registrar, bob must know the password
const char* const B_ARG = "bob:s3cret@10.0.0.1:5060~alice"; // registers with A

// Both machines up, B registered with A.
void registered(world& w)
{
    w.start(0, "alice", "10.0.0.1", 5060, A_ARG);
    w.start(1, "bob", "10.0.0.2", 40000, B_ARG);
    w.run_until(2000, [&w] {
        return netsim_title_status_get(w.m[0].ns) == NETSIM_TITLE_REGISTERED &&
               netsim_title_status_get(w.m[1].ns) == NETSIM_TITLE_REGISTERED;
    });
    ASSERT_EQ(netsim_title_status_get(w.m[0].ns), NETSIM_TITLE_REGISTERED) << "alice has no registration";
    ASSERT_EQ(netsim_title_status_get(w.m[1].ns), NETSIM_TITLE_REGISTERED) << "bob is not registered";
}

// A calls B and B answers; both report the session connected.
void connected(world& w)
{
    registered(w);
    if (::testing::Test::HasFatalFailure())
        return;
    machine& a = w.m[0];
    a.nonce = NONCE;
    netsim_out_ev start{};
    start.type = NETSIM_OUT_START;
    start.nonce = NONCE;
    netsim_out_ev_set_peer_user(&start, "bob");
    netsim_instance_put(a.ns, start);
    w.run_until(w.elapsed_ms() + 2000,
                [&w] { return w.m[0].reported(NETSIM_IN_START_ACK) && w.m[1].reported(NETSIM_IN_START_ACK); });
    ASSERT_TRUE(a.reported(NETSIM_IN_START_ACK)) << "the caller's session never connected";
    ASSERT_TRUE(w.m[1].reported(NETSIM_IN_START_ACK)) << "the answerer's session never connected";
}

TEST(NetsimSession, RegisterWithDigestCallFramesBothWaysAndHangUp)
{
    world w;
    w.m[0].frames_to_play = w.m[1].frames_to_play = 20;
    connected(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    machine &a = w.m[0], &b = w.m[1];

    // The registration: challenged first, then answered with the password, bound.
    std::vector<std::string> b_sip = w.sip_sent(1), a_sip = w.sip_sent(0);
    ASSERT_GE(b_sip.size(), 2u);
    EXPECT_EQ(b_sip[0], "REGISTER sip:10.0.0.1 SIP/2.0");
    EXPECT_EQ(b_sip[1], "REGISTER sip:10.0.0.1 SIP/2.0");
    ASSERT_GE(a_sip.size(), 2u);
    EXPECT_EQ(a_sip[0], "SIP/2.0 401 Unauthorized");
    EXPECT_EQ(a_sip[1], "SIP/2.0 200 OK");
    auto registers = w.sent_starting(1, "REGISTER ");
    EXPECT_EQ(registers[0]->bytes.find("Authorization:"), std::string::npos);
    EXPECT_NE(registers[1]->bytes.find("Authorization: Digest username=\"bob\",realm=\"sapper\","), std::string::npos)
        << registers[1]->bytes;
    // The manager's own address, from the path: bob's Contact names where bob is.
    EXPECT_NE(registers[0]->bytes.find("Contact: <sip:bob@10.0.0.2:40000"), std::string::npos) << registers[0]->bytes;
    for (const datagram& d : w.wire)
        EXPECT_EQ(d.bytes.find("s3cret"), std::string::npos) << "the password went on the wire";
    ASSERT_TRUE(a.reported(NETSIM_IN_FRIEND_REGISTERED));
    EXPECT_EQ(a.last_report(NETSIM_IN_FRIEND_REGISTERED)->peer_user(), "bob");

    // The call: INVITE with the offer, 200 with the answer, ACK; each side reports its start.
    // To the Contact bob registered, at the address his REGISTER came from.
    auto invites = w.sent_starting(0, "INVITE sip:bob@10.0.0.2:40000");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_NE(invites[0]->bytes.find("a=x-sapper-session:" + std::to_string(NONCE) + "\r\n"), std::string::npos);
    EXPECT_NE(invites[0]->bytes.find("c=IN IP4 10.0.0.1\r\n"), std::string::npos);
    auto oks = w.sent_starting(1, "SIP/2.0 200 OK");
    ASSERT_FALSE(oks.empty());
    EXPECT_NE(oks[0]->bytes.find("CSeq: 1 INVITE"), std::string::npos);
    EXPECT_NE(oks[0]->bytes.find("a=x-sapper-player:1\r\n"), std::string::npos);
    EXPECT_EQ(w.sent_starting(0, "ACK ").size(), 1u);
    ASSERT_TRUE(b.reported(NETSIM_IN_START));
    EXPECT_EQ(b.last_report(NETSIM_IN_START)->player, 1);
    EXPECT_EQ(b.last_report(NETSIM_IN_START)->nonce, NONCE);
    EXPECT_EQ(b.last_report(NETSIM_IN_START)->peer_user(), "alice");
    EXPECT_TRUE(b.reported(NETSIM_IN_REMOTE_START));

    // Frames both ways, each side's bytes at the other, in order.
    w.run_until(w.elapsed_ms() + 5000, [&] { return a.frames_got.size() == 20 && b.frames_got.size() == 20; });
    for (machine* x : {&a, &b}) {
        SCOPED_TRACE(x->name);
        ASSERT_EQ(x->frames_got.size(), 20u);
        for (uint32 f = 1; f <= 20; ++f) {
            EXPECT_EQ(x->frames_got[f - 1], f);
            EXPECT_EQ(x->bits_got[f - 1], w.m[1 - x->index].bits_of(f)) << f;
        }
        EXPECT_FALSE(x->reported(NETSIM_IN_ERROR)) << x->last_report(NETSIM_IN_ERROR)->why;
    }

    // A hangs up: B hears the BYE and reports that the peer left; A reports nothing.
    std::size_t a_reports = a.reports.size();
    a.put(NETSIM_OUT_STOP);
    w.run_until(w.elapsed_ms() + 2000, [&] { return b.reported(NETSIM_IN_EXIT); });
    ASSERT_TRUE(b.reported(NETSIM_IN_EXIT));
    auto byes = w.sent_starting(0, "BYE sip:10.0.0.2:40000 SIP/2.0");
    ASSERT_EQ(byes.size(), 1u);
    w.run_until(w.elapsed_ms() + 100);
    std::vector<std::string> b_last = w.sip_sent(1);
    EXPECT_EQ(b_last.back(), "SIP/2.0 200 OK");
    EXPECT_EQ(a.reports.size(), a_reports) << "the side that hung up is told nothing";
}

TEST(NetsimSession, ABindingLapsesAndACallToItWaitsForTheNextRegister)
{
    world w;
    registered(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    testutil::LogCapture log;
    // Bob is gone (nothing of his arrives any more); his binding of 300 s lapses.
    w.lose = [](const datagram& d) { return d.from == 1; };
    w.run_until(w.elapsed_ms() + 299 * 1000);
    EXPECT_EQ(netsim_title_status_get(w.m[0].ns), NETSIM_TITLE_REGISTERED) << "lapsed before its time";
    w.run_until(w.elapsed_ms() + 2000);
    EXPECT_EQ(netsim_title_status_get(w.m[0].ns), NETSIM_TITLE_RUNNING) << "the binding outlived its expiry";
    EXPECT_NE(log.text().find("peer registration expired user=bob"), std::string::npos);
    // A call to bob now waits for his next REGISTER: no INVITE goes out.
    machine& a = w.m[0];
    a.nonce = NONCE;
    netsim_out_ev start{};
    start.type = NETSIM_OUT_START;
    start.nonce = NONCE;
    netsim_out_ev_set_peer_user(&start, "bob");
    netsim_instance_put(a.ns, start);
    w.run_until(w.elapsed_ms() + 3000);
    EXPECT_TRUE(a.reported(NETSIM_IN_START));
    EXPECT_TRUE(w.sent_starting(0, "INVITE ").empty());
}

TEST(NetsimSession, RegistrationIsRefreshedBeforeItLapses)
{
    world w;
    registered(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    uint64 registered_at = w.elapsed_ms();
    // Three lifetimes of the 300 s registration: alice never loses bob, nor bob his registration.
    for (int i = 0; i < 90; ++i) {
        w.run_until(w.elapsed_ms() + 10000);
        ASSERT_EQ(netsim_title_status_get(w.m[0].ns), NETSIM_TITLE_REGISTERED) << "at " << w.elapsed_ms() << " ms";
        ASSERT_EQ(netsim_title_status_get(w.m[1].ns), NETSIM_TITLE_REGISTERED) << "at " << w.elapsed_ms() << " ms";
    }
    // Each refresh (a REGISTER, its challenge and the answer to it) goes out before the
    // registration before it lapses.
    std::vector<uint64> refreshes;
    uint64 prev = registered_at;
    for (const datagram* d : w.sent_starting(1, "REGISTER ")) {
        if (d->sent_ms > registered_at && d->sent_ms - prev > 1000)
            refreshes.push_back(d->sent_ms);
        prev = d->sent_ms;
    }
    ASSERT_GE(refreshes.size(), 3u);
    uint64 last = registered_at;
    for (uint64 t : refreshes) {
        EXPECT_LT(t - last, 300000u);
        last = t;
    }
}

TEST(NetsimSession, TimerLEndsACallWithoutAckUnlessItsFramesFlow)
{
    for (bool frames : {false, true}) {
        SCOPED_TRACE(frames ? "frames flowing" : "no frames");
        world w;
        // The caller's ACK never arrives.
        w.lose = [](const datagram& d) { return d.from == 0 && d.bytes.rfind("ACK ", 0) == 0; };
        w.m[0].frames_to_play = w.m[1].frames_to_play = frames ? 1000000 : 0;
        testutil::LogCapture log;
        connected(w);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        machine& b = w.m[1];
        uint64 answered = w.sent_starting(1, "SIP/2.0 200 OK").back()->sent_ms;
        EXPECT_EQ(w.sent_starting(0, "ACK ").size(), 1u) << "the caller sent it once";
        // Timer L is 5 s: until then the answer waits for its ACK, and the session lives.
        w.run_until(answered + 4900);
        EXPECT_FALSE(b.reported(NETSIM_IN_EXIT));
        w.run_until(answered + 6000);
        std::string text = log.text();
        if (frames) {
            EXPECT_FALSE(b.reported(NETSIM_IN_EXIT));
            EXPECT_NE(text.find("but the session is live: keeping it"), std::string::npos);
            std::size_t got = b.frames_got.size();
            w.run_until(answered + 7000);
            EXPECT_GT(b.frames_got.size(), got) << "the frames stopped";
        } else {
            EXPECT_TRUE(b.reported(NETSIM_IN_EXIT));
            EXPECT_NE(text.find("and the session isn't live: ending it"), std::string::npos);
        }
    }
}

TEST(NetsimSession, ASilentLinkFailsTheSessionAfterTheSyncTimeout)
{
    world w;
    w.m[0].frames_to_play = w.m[1].frames_to_play = 1000000;
    connected(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    w.run_until(w.elapsed_ms() + 500);
    ASSERT_GT(w.m[0].frames_got.size(), 10u);
    // The link goes dead both ways.
    w.lose = [](const datagram&) { return true; };
    uint64 cut_ms = w.elapsed_ms();
    w.run_until(cut_ms + 3000, [&w] { return w.m[0].reported(NETSIM_IN_ERROR) && w.m[1].reported(NETSIM_IN_ERROR); });
    for (machine& x : w.m) {
        SCOPED_TRACE(x.name);
        ASSERT_TRUE(x.reported(NETSIM_IN_ERROR));
        std::string why = x.last_report(NETSIM_IN_ERROR)->why;
        EXPECT_EQ(why.rfind("retransmit timeout: frame ", 0), 0u) << why;
        // The frame's first send started the clock: the time-out comes at the first scheduled
        // send past 1 s, the intervals growing from 10 ms to a quarter of the time-out.
        uint32 frame = static_cast<uint32>(std::stoul(why.substr(std::string("retransmit timeout: frame ").size())));
        std::vector<uint64> sends;
        for (const datagram& d : w.wire) {
            netsim_pkt p;
            if (d.from == x.index && decode_packet(reinterpret_cast<const uint8*>(d.bytes.data()), d.bytes.size(), &p) &&
                p.frame == frame)
                sends.push_back(d.sent_ms);
        }
        ASSERT_EQ(sends.size(), 9u);
        EXPECT_GE(sends.back(), cut_ms);
        const uint64 want[] = {0, 10, 30, 70, 150, 310, 560, 810, 1060};
        for (std::size_t i = 0; i < sends.size(); ++i)
            EXPECT_NEAR(static_cast<double>(sends[i] - sends[0]), static_cast<double>(want[i]), 2.0) << i;
        EXPECT_NE(why.find("(9 sends)"), std::string::npos) << why;
    }
}

} // namespace
