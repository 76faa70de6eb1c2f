// Whole NetSim sessions between two instances in one process, on a virtual clock and an
// in-memory datagram path: no sockets, no threads, no root. Machine A (10.0.0.1:5060) is the
// built-in registrar with a password; machine B (10.0.0.2:40000) registers with it as its SIP
// server. The test plays both games' part at the queues: it starts the call, answers it, plays
// the frames and hangs up, and looks at every datagram that crossed. A may listen on every
// address (its path then says which address each datagram came to, as a real socket does), B
// may sit behind a NAT that forgets idle mappings, and strangers may send what they like.
#include "netsim/netsim_debug.h"
#include "netsim/netsim.h"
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
#include <cstdio>
#include <map>
#include <queue>
#include <string>
#include <vector>

namespace {

// The schedules below are those of the one-second sync time-out of the link itself, not of the
// longer grace a game gives a silent link.
[[maybe_unused]] const bool one_second_timeout = (netsim_set_link_grace_ms(1000), true);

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
    int from, to; // machine indexes; -1: a stranger (from), nobody at that address (to)
    std::string bytes;
    bool dropped;
    netsim_sockaddr src, dst; // as the receiver sees the source (after a NAT), and where it went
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
    bool bind_any = false; // listens on 0.0.0.0 (its path still says which address a datagram came to)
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

// A home router in front of machine 1: its datagrams leave from the router's public address and
// a port drawn anew for each mapping, and what comes to that port gets in only while the mapping
// lives; an idle mapping (nothing either way) is forgotten after idle_ms.
struct nat_router {
    bool on = false;
    uint32 public_host = 0xCB007114u; // 203.0.113.20
    uint16 port = 0;                  // the mapping's port, 0: none
    uint16 next_port = 61000;
    uint64 idle_ms = 30000;
    uint64 last_ms = 0;
    int mappings = 0;
    bool alive(uint64 now) const { return port != 0 && now - last_ms <= idle_ms; }
    netsim_sockaddr public_addr() const
    {
        netsim_sockaddr a{};
        netsim_sockaddr_ipv4(&a, public_host, port);
        return a;
    }
};

struct world {
    machine m[2];
    nat_router nat; // in front of machine 1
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

    // Who is at to: a machine's own address, or machine 1's NAT mapping while it lives.
    int machine_at(const netsim_sockaddr* to)
    {
        for (const machine& x : m)
            if (netsim_sockaddr_same(to, &x.addr) && !(x.index == 1 && nat.on))
                return x.index;
        if (nat.on && nat.port != 0) {
            netsim_sockaddr pub = nat.public_addr();
            if (netsim_sockaddr_same(to, &pub) && nat.alive(now_ms())) {
                nat.last_ms = now_ms();
                return 1;
            }
        }
        return -1;
    }
    void send_datagram(int from, const netsim_sockaddr& src, const std::string& bytes, const netsim_sockaddr* to)
    {
        datagram d{elapsed_ms(), from, -1, bytes, false, src, *to};
        if (from == 1 && nat.on) {
            if (!nat.alive(now_ms())) {
                nat.port = nat.next_port++;
                ++nat.mappings;
            }
            nat.last_ms = now_ms();
            d.src = nat.public_addr();
        }
        d.to = machine_at(to);
        d.dropped = d.to < 0 || lose(d);
        wire.push_back(d);
        if (!d.dropped)
            flying.push({g_now_ns.load() + DELAY_MS * 1000000ull, order++, wire.size() - 1});
    }
    static int link_send(void* arg, const uint8* buf, std::size_t len, const netsim_sockaddr* to, int* errp)
    {
        auto* from = static_cast<machine*>(arg);
        from->w->send_datagram(from->index, from->addr, std::string(reinterpret_cast<const char*>(buf), len), to);
        *errp = 0;
        return static_cast<int>(len);
    }
    // A datagram from someone who is none of the machines.
    void stranger_sends(const netsim_sockaddr& src, const std::string& bytes, const netsim_sockaddr& to)
    {
        send_datagram(-1, src, bytes, &to);
    }
    static bool open_link(void* arg, const netsim_link_request*, netsim_link* out, char*, std::size_t)
    {
        auto* x = static_cast<machine*>(arg);
        *out = netsim_link{};
        out->arg = x;
        out->send = link_send;
        out->local = x->addr;
        if (x->bind_any)
            reinterpret_cast<sockaddr_in*>(&out->local.ss)->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }

    void start(int i, const char* name, const char* host, uint16 port, const char* n_arg, bool bind_any = false)
    {
        machine& x = m[i];
        x.w = this;
        x.index = i;
        x.name = name;
        x.addr = ipv4(host, port);
        x.bind_any = bind_any;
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
                // The path says which of the machine's addresses the datagram came to.
                netsim_instance_receive(to.ns, reinterpret_cast<const uint8*>(d.bytes.data()), d.bytes.size(), d.src,
                                        &to.addr);
            }
            uint64 next_ns = until_ns;
            for (machine& x : m) {
                if (x.ns == nullptr)
                    continue; // a world of one machine (and strangers)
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

// A call nobody answers is over once its INVITE gives up: the caller is told the peer did not
// answer, and no new INVITE follows, however long the machine runs on.
TEST(NetsimSession, ACallNobodyAnswersIsNotPlacedAgain)
{
    world w;
    registered(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    w.lose = [](const datagram& d) { return d.from == 1; }; // bob has gone silent
    machine& a = w.m[0];
    a.nonce = NONCE;
    netsim_out_ev start{};
    start.type = NETSIM_OUT_START;
    start.nonce = NONCE;
    netsim_out_ev_set_peer_user(&start, "bob");
    netsim_instance_put(a.ns, start);
    w.run_until(w.elapsed_ms() + 45 * 1000);
    const netsim_in_ev* err = a.last_report(NETSIM_IN_ERROR);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->outcome, static_cast<int>(netsim_outcome::call_not_answered));
    auto invites = w.sent_starting(0, "INVITE ");
    ASSERT_FALSE(invites.empty());
    for (const datagram* d : invites)
        EXPECT_NE(d->bytes.find("CSeq: 1 INVITE"), std::string::npos) << "a new INVITE after the call was given up";
    // The game gives up as well: nothing changes.
    a.put(NETSIM_OUT_ABORT);
    w.run_until(w.elapsed_ms() + 15 * 1000);
    EXPECT_EQ(w.sent_starting(0, "INVITE ").size(), invites.size());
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


// ---- what the messages say ----

// The value of a message's first header line of that name ("" when none).
std::string header(const std::string& msg, const std::string& name)
{
    std::size_t p = msg.find("\r\n" + name + ": ");
    if (p == std::string::npos)
        return "";
    p += name.size() + 4;
    return msg.substr(p, msg.find("\r\n", p) - p);
}

std::string tag_of(const std::string& value)
{
    std::size_t p = value.find(";tag=");
    return p == std::string::npos ? "" : value.substr(p + 5, value.find(';', p + 5) - p - 5);
}

std::string status_of(const datagram& d)
{
    return d.bytes.rfind("SIP/2.0 ", 0) == 0 ? d.bytes.substr(8, 3) : "";
}

// The responses machine `from` sent to requests of this Call-ID and CSeq ("2 OPTIONS").
std::vector<const datagram*> responses(const world& w, int from, const std::string& call_id, const std::string& cseq)
{
    std::vector<const datagram*> v;
    for (const datagram& d : w.wire)
        if (d.from == from && !status_of(d).empty() && header(d.bytes, "Call-ID") == call_id &&
            header(d.bytes, "CSeq") == cseq)
            v.push_back(&d);
    return v;
}

void start_call(machine& caller, uint64 nonce, const char* peer)
{
    caller.nonce = nonce;
    netsim_out_ev start{};
    start.type = NETSIM_OUT_START;
    start.nonce = nonce;
    netsim_out_ev_set_peer_user(&start, peer);
    netsim_instance_put(caller.ns, start);
}

// The dialog of A's call to B, as B would speak in it: B's requests to A.
struct peer_dialog {
    std::string call_id, a_tag, b_tag, a_contact;
    netsim_sockaddr b_addr, a_addr;
    int cseq = 100;
    std::string request(const std::string& method, const std::string& body = "", int seq = 0) const
    {
        std::string m = method + " " + a_contact + " SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 10.0.0.2:40000;rport;branch=z9hG4bK-peer-" + method + std::to_string(seq) + "\r\n"
                        "Max-Forwards: 70\r\n"
                        "From: <sip:bob@10.0.0.1>;tag=" + b_tag + "\r\n"
                        "To: <sip:alice@10.0.0.1>;tag=" + a_tag + "\r\n"
                        "Call-ID: " + call_id + "\r\n"
                        "CSeq: " + std::to_string(seq) + " " + method + "\r\n"
                        "Contact: <sip:bob@10.0.0.2:40000>\r\n";
        if (!body.empty())
            m += "Content-Type: application/sdp\r\n";
        return m + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Sends it as B, from B's address, without B's program knowing.
    int send(world& w, const std::string& method, const std::string& body = "")
    {
        int seq = ++cseq;
        w.stranger_sends(b_addr, request(method, body, seq), a_addr);
        return seq;
    }
};

peer_dialog dialog_of_call(const world& w)
{
    peer_dialog d;
    auto invites = w.sent_starting(0, "INVITE ");
    auto oks = w.sent_starting(1, "SIP/2.0 200 OK");
    EXPECT_FALSE(invites.empty());
    EXPECT_FALSE(oks.empty());
    if (invites.empty() || oks.empty())
        return d;
    const std::string& inv = invites.back()->bytes;
    d.call_id = header(inv, "Call-ID");
    d.a_tag = tag_of(header(inv, "From"));
    d.b_tag = tag_of(header(oks.back()->bytes, "To"));
    std::string c = header(inv, "Contact");
    d.a_contact = c.substr(1, c.find('>') - 1);
    d.b_addr = w.m[1].addr;
    d.a_addr = w.m[0].addr;
    return d;
}

const char* const PEER_SDP = "v=0\r\no=- 9 2 IN IP4 10.0.0.2\r\ns=sapper-netsim\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                             "m=application 40000 RTP/AVP 96\r\na=x-sapper-session:1\r\na=ssrc:5 cname:x\r\n"
                             "a=x-sapper-player:1\r\n";

TEST(NetsimSession, ARegistrarOnEveryAddressAnswersWithTheAddressFacingItsPeer)
{
    world w;
    testutil::LogCapture log;
    // The README's LAN set-up: alice takes registrations on every address, bob registers with
    // her address and calls her.
    w.start(0, "alice", "10.0.0.1", 5060, "alice~bob", true);
    w.start(1, "bob", "10.0.0.2", 40000, "bob@10.0.0.1~alice");
    w.m[0].frames_to_play = w.m[1].frames_to_play = 20;
    w.run_until(2000, [&w] { return netsim_title_status_get(w.m[1].ns) == NETSIM_TITLE_REGISTERED; });
    ASSERT_EQ(netsim_title_status_get(w.m[1].ns), NETSIM_TITLE_REGISTERED);
    // A keep-alive of bob's comes and goes before his call: it leaves alice's answer alone.
    w.run_until(w.elapsed_ms() + 26000);
    ASSERT_FALSE(w.sent_starting(1, "OPTIONS ").empty());
    start_call(w.m[1], NONCE, "alice");
    w.run_until(w.elapsed_ms() + 3000, [&w] { return w.m[0].frames_got.size() == 20 && w.m[1].frames_got.size() == 20; });
    ASSERT_EQ(w.m[0].frames_got.size(), 20u);

    // Her answer names the address bob reached her at, never 0.0.0.0.
    std::vector<const datagram*> oks;
    for (const datagram* d : w.sent_starting(0, "SIP/2.0 200 OK"))
        if (header(d->bytes, "CSeq") == "1 INVITE")
            oks.push_back(d);
    ASSERT_FALSE(oks.empty());
    EXPECT_EQ(header(oks[0]->bytes, "Contact"), "<sip:10.0.0.1:5060>");
    EXPECT_NE(oks[0]->bytes.find("c=IN IP4 10.0.0.1\r\n"), std::string::npos) << oks[0]->bytes;
    for (const datagram& d : w.wire)
        EXPECT_EQ(d.from == 0 ? d.bytes.find("0.0.0.0") : std::string::npos, std::string::npos) << d.bytes;
    // So bob's ACK reaches her, and his BYE when he leaves.
    auto acks = w.sent_starting(1, "ACK ");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]->to, 0);
    uint64 bye_at = w.elapsed_ms();
    w.m[1].put(NETSIM_OUT_STOP);
    w.run_until(w.elapsed_ms() + 2000, [&w] { return w.m[0].reported(NETSIM_IN_EXIT); });
    ASSERT_TRUE(w.m[0].reported(NETSIM_IN_EXIT)) << "the BYE did not reach alice";
    EXPECT_LE(w.elapsed_ms() - bye_at, 10u);
    EXPECT_EQ(w.sent_starting(1, "BYE ").back()->to, 0);
    EXPECT_EQ(log.text().find("no ACK to the"), std::string::npos);
}

TEST(NetsimSession, RequestsInsideTheCallAreAnsweredAndLeaveNoTransactionBehind)
{
    world w;
    w.m[0].frames_to_play = w.m[1].frames_to_play = 1000000;
    connected(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::size_t base = 0, peak = 0;
    ASSERT_TRUE(netsim_instance_sip_transactions(w.m[0].ns, &base, &peak));
    peer_dialog pd = dialog_of_call(w);
    ASSERT_FALSE(pd.call_id.empty());
    const std::string a_offer = w.sent_starting(0, "INVITE ").back()->bytes;
    const std::string a_session = a_offer.substr(a_offer.find("\r\n\r\n") + 4);

    struct ask {
        const char* method;
        std::string body;
        std::string want_status;
        bool want_allow, want_session;
    };
    const ask asks[] = {
        {"OPTIONS", "", "200", true, false},           // a proxy's probe of the call
        {"INVITE", PEER_SDP, "200", true, true},       // a session refresh: the session as it is
        {"UPDATE", PEER_SDP, "200", true, true},
        {"INFO", "", "405", true, false},
        {"MESSAGE", "", "501", true, false},           // not a method we know at all
        {"SUBSCRIBE", "", "405", true, false},
    };
    for (const ask& q : asks) {
        SCOPED_TRACE(q.method);
        int seq = pd.send(w, q.method, q.body);
        w.run_until(w.elapsed_ms() + 20);
        auto r = responses(w, 0, pd.call_id, std::to_string(seq) + " " + q.method);
        ASSERT_FALSE(r.empty()) << "not answered";
        EXPECT_EQ(status_of(*r.back()), q.want_status);
        EXPECT_EQ(!header(r.back()->bytes, "Allow").empty(), q.want_allow);
        if (q.want_session) {
            EXPECT_EQ(r.back()->bytes.substr(r.back()->bytes.find("\r\n\r\n") + 4), a_session);
        }
        if (std::string(q.method) == "INVITE")
            w.stranger_sends(pd.b_addr, pd.request("ACK", "", seq), pd.a_addr);
    }
    // A CANCEL inside the call cancels nothing.
    {
        int seq = pd.send(w, "CANCEL");
        w.run_until(w.elapsed_ms() + 20);
        auto r = responses(w, 0, pd.call_id, std::to_string(seq) + " CANCEL");
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(status_of(*r.back()), "481");
    }
    // The call goes on, and once their timers have run every one of those transactions is gone.
    std::size_t got = w.m[0].frames_got.size();
    w.run_until(w.elapsed_ms() + 40000);
    EXPECT_GT(w.m[0].frames_got.size(), got);
    for (machine& x : w.m)
        EXPECT_FALSE(x.reported(NETSIM_IN_ERROR) || x.reported(NETSIM_IN_EXIT)) << x.name;
    std::size_t now_in_use = 0;
    ASSERT_TRUE(netsim_instance_sip_transactions(w.m[0].ns, &now_in_use, &peak));
    EXPECT_LE(now_in_use, base) << "a request of the call left its transaction behind";
    // And the hang-up still goes out.
    w.m[0].put(NETSIM_OUT_STOP);
    w.run_until(w.elapsed_ms() + 2000, [&w] { return w.m[1].reported(NETSIM_IN_EXIT); });
    EXPECT_TRUE(w.m[1].reported(NETSIM_IN_EXIT));
}

// An oversized REGISTER: Vias enough that neither the request nor its answer fits a transaction
// (but few enough that a response may repeat them all).
std::string big_register(const std::string& user, const netsim_sockaddr& from, int n)
{
    char host[64];
    format_sockaddr(&from, host, sizeof host);
    std::string src = host;
    std::string vias;
    for (int i = 0; i < 20; ++i)
        vias += "Via: SIP/2.0/UDP 198.51.100." + std::to_string(i) + ":5060;branch=z9hG4bK-" + std::string(160, 'v') +
                std::to_string(i) + "\r\n";
    return "REGISTER sip:10.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + src + ";branch=z9hG4bK-big" + std::to_string(n) + "\r\n" + vias +
           "Max-Forwards: 70\r\n"
           "From: <sip:" + user + "@10.0.0.1>;tag=big" + std::to_string(n) + "\r\n"
           "To: <sip:" + user + "@10.0.0.1>\r\n"
           "Call-ID: big-" + std::to_string(n) + "\r\n"
           "CSeq: 1 REGISTER\r\n"
           "Contact: <sip:" + user + "@" + src + ">;expires=300\r\n"
           "Content-Length: 0\r\n\r\n";
}

TEST(NetsimSession, FloodsOfStrangersAndOfThePeerLeaveTheCallAndTheRegistrarStanding)
{
    world w;
    w.m[0].frames_to_play = w.m[1].frames_to_play = 1000000;
    connected(w);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    peer_dialog pd = dialog_of_call(w);
    ASSERT_FALSE(pd.call_id.empty());
    machine &a = w.m[0], &b = w.m[1];

    // Strangers on 20 addresses send oversized REGISTERs as bob, with and without credentials.
    const netsim_sockaddr a_addr = a.addr;
    std::size_t before = w.wire.size();
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 20; ++i) {
            netsim_sockaddr s = ipv4(("10.0.2." + std::to_string(10 + i)).c_str(), 5060);
            std::string r = big_register("bob", s, round * 100 + i);
            if (i % 2 != 0)
                r.insert(r.find("Content-Length:"), "Authorization: Digest username=\"bob\", realm=\"sapper\", "
                                                    "nonce=\"00\", uri=\"sip:10.0.0.1\", response=\"" +
                                                        std::string(32, '0') + "\", qop=auth, nc=00000001, cnonce=\"c\"\r\n");
            w.stranger_sends(s, r, a_addr);
        }
        w.run_until(w.elapsed_ms() + 50);
    }
    std::size_t in_use = 0, peak_strangers = 0;
    ASSERT_TRUE(netsim_instance_sip_transactions(a.ns, &in_use, &peak_strangers));
    int too_large = 0, other = 0;
    for (std::size_t i = before; i < w.wire.size(); ++i) {
        const datagram& d = w.wire[i];
        if (d.from != 0 || status_of(d).empty() || header(d.bytes, "CSeq") != "1 REGISTER")
            continue;
        (status_of(d) == "513" ? too_large : other)++;
    }
    EXPECT_EQ(too_large, 200) << "each oversized REGISTER answered once, too large";
    EXPECT_EQ(other, 0);

    // The peer (or whoever speaks from its address) storms the call with OPTIONS and re-INVITEs,
    // acknowledging none of them.
    std::vector<std::pair<int, std::string>> asked;
    for (int i = 0; i < 100; ++i) {
        asked.push_back({pd.send(w, "OPTIONS"), "OPTIONS"});
        asked.push_back({pd.send(w, "INVITE", PEER_SDP), "INVITE"});
        w.run_until(w.elapsed_ms() + 10);
    }
    std::size_t peak_peer = 0;
    ASSERT_TRUE(netsim_instance_sip_transactions(a.ns, &in_use, &peak_peer));
    for (const auto& [seq, method] : asked) {
        auto r = responses(w, 0, pd.call_id, std::to_string(seq) + " " + method);
        ASSERT_FALSE(r.empty()) << method << " " << seq << " not answered";
        const std::string st = status_of(*r.back());
        EXPECT_TRUE(st == "200" || (method == "INVITE" && (st == "491" || st == "503"))) << method << " " << st;
    }
    std::printf("figures: SIP transactions at most %lu of 32 at once under the strangers' REGISTER flood, %lu "
                "under the peer's storm\n",
                static_cast<unsigned long>(peak_strangers), static_cast<unsigned long>(peak_peer));
    EXPECT_LE(peak_strangers, 32u);

    // The game played on throughout, and the hang-up goes out.
    for (machine& x : w.m)
        EXPECT_FALSE(x.reported(NETSIM_IN_ERROR) || x.reported(NETSIM_IN_EXIT)) << x.name;
    std::size_t frames = a.frames_got.size();
    w.run_until(w.elapsed_ms() + 500);
    EXPECT_GT(a.frames_got.size(), frames + 10);
    a.put(NETSIM_OUT_STOP);
    w.run_until(w.elapsed_ms() + 2000, [&b] { return b.reported(NETSIM_IN_EXIT); });
    ASSERT_TRUE(b.reported(NETSIM_IN_EXIT)) << "the BYE did not get through";

    // Afterwards the real peer's next registration is taken, and a new call starts.
    std::size_t regs = w.sent_starting(0, "SIP/2.0 200 OK").size();
    w.run_until(w.elapsed_ms() + 300000);
    EXPECT_EQ(netsim_title_status_get(b.ns), NETSIM_TITLE_REGISTERED);
    EXPECT_GT(w.sent_starting(0, "SIP/2.0 200 OK").size(), regs);
    for (machine* x : {&a, &b}) {
        x->reports.clear();
        x->next_frame = 1; // a new game
        x->frames_got.clear();
    }
    start_call(a, NONCE + 1, "bob");
    w.run_until(w.elapsed_ms() + 3000, [&w] { return w.m[0].reported(NETSIM_IN_START_ACK) && w.m[1].reported(NETSIM_IN_START_ACK); });
    EXPECT_TRUE(a.reported(NETSIM_IN_START_ACK) && b.reported(NETSIM_IN_START_ACK)) << "no new call";
}

// One stranger's INVITE, with an offer and a Contact that name two third parties: what goes
// there. The stranger registered as bob first (the registrar has no password), so the call is
// answered; it never acknowledges, never sends a frame.
TEST(NetsimSession, AStrangersCallMakesOnlyAFewDatagramsTowardTheAddressesItNames)
{
    world w;
    testutil::LogCapture log;
    w.start(0, "alice", "10.0.0.1", 5060, "alice~bob@10.0.0.1:5060");
    machine& a = w.m[0];
    a.frames_to_play = 1000; // the game starts as soon as the call is answered
    const netsim_sockaddr stranger = ipv4("10.0.0.66", 5060);
    const std::string reg = "REGISTER sip:10.0.0.1 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 10.0.0.66:5060;branch=z9hG4bK-s1\r\n"
                            "Max-Forwards: 70\r\n"
                            "From: <sip:bob@10.0.0.1>;tag=s1\r\nTo: <sip:bob@10.0.0.1>\r\n"
                            "Call-ID: s-reg\r\nCSeq: 1 REGISTER\r\n"
                            "Contact: <sip:bob@10.0.0.66:5060>;expires=300\r\nContent-Length: 0\r\n\r\n";
    w.stranger_sends(stranger, reg, a.addr);
    w.run_until(100);
    ASSERT_EQ(netsim_title_status_get(a.ns), NETSIM_TITLE_REGISTERED);
    const std::string offer = "v=0\r\no=- 1 1 IN IP4 10.0.0.77\r\ns=sapper-netsim\r\nc=IN IP4 10.0.0.77\r\nt=0 0\r\n"
                              "m=application 9000 RTP/AVP 96\r\na=x-sapper-session:4242\r\na=ssrc:777 cname:x\r\n"
                              "a=x-sapper-player:0\r\n";
    const std::string invite = "INVITE sip:alice@10.0.0.1 SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 10.0.0.66:5060;branch=z9hG4bK-s2\r\n"
                               "Max-Forwards: 70\r\n"
                               "From: <sip:bob@10.0.0.1>;tag=s2\r\nTo: <sip:alice@10.0.0.1>\r\n"
                               "Call-ID: s-inv\r\nCSeq: 1 INVITE\r\n"
                               "Contact: <sip:bob@10.0.0.99:7000>\r\n"
                               "Content-Type: application/sdp\r\nContent-Length: " +
                               std::to_string(offer.size()) + "\r\n\r\n" + offer;
    std::size_t before = w.wire.size();
    w.stranger_sends(stranger, invite, a.addr);
    w.run_until(w.elapsed_ms() + 60000);
    ASSERT_TRUE(a.reported(NETSIM_IN_START_ACK)) << "the call was not answered: the test proves nothing";
    std::map<std::string, int> datagrams;
    std::map<std::string, std::size_t> bytes;
    for (std::size_t i = before; i < w.wire.size(); ++i) {
        const datagram& d = w.wire[i];
        if (d.from != 0)
            continue;
        char to[64];
        format_sockaddr(&d.dst, to, sizeof to);
        ++datagrams[to];
        bytes[to] += d.bytes.size();
    }
    for (const auto& [to, n] : datagrams)
        std::printf("figures: one stranger's INVITE: %d datagrams (%lu bytes) to %s\n", n,
                    static_cast<unsigned long>(bytes[to]), to.c_str());
    EXPECT_EQ(datagrams.size(), 3u) << "only the stranger itself and the two addresses it named";
    EXPECT_LE(datagrams["10.0.0.77:9000"], static_cast<int>(NETSIM_UNHEARD_FRAME_SENDS)) << "frames to the offer's address";
    EXPECT_LE(datagrams["10.0.0.99:7000"], 3) << "requests to the Contact";
}

TEST(NetsimSession, KeepAlivesHoldAMappingThroughANatThatForgetsAndTheirSilenceEndsTheRegistration)
{
    world w;
    w.nat.on = true; // bob's router forgets a mapping idle for 30 s
    testutil::LogCapture log;
    netsim_debug_set(1);
    registered(w);
    netsim_debug_set(-1);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    machine &a = w.m[0], &b = w.m[1];
    // Bob's debug log says where the server saw him.
    EXPECT_NE(log.text().find("netsim: registered with 10.0.0.1:5060, public address 203.0.113.20:61000 (behind NAT)"),
              std::string::npos);
    // Two minutes on the title screen: the keep-alives (an OPTIONS every 25 s, answered) keep
    // the router's way in open, so alice's call reaches bob at the address he registered from.
    w.run_until(w.elapsed_ms() + 120000);
    auto kas = w.sent_starting(1, "OPTIONS ");
    ASSERT_GE(kas.size(), 4u);
    for (std::size_t i = 1; i < kas.size(); ++i)
        EXPECT_NEAR(static_cast<double>(kas[i]->sent_ms - kas[i - 1]->sent_ms), 25000.0, 100.0);
    EXPECT_EQ(w.nat.mappings, 1) << "the router forgot bob's mapping";
    start_call(a, NONCE, "bob");
    w.run_until(w.elapsed_ms() + 3000, [&] { return a.reported(NETSIM_IN_START_ACK) && b.reported(NETSIM_IN_START_ACK); });
    ASSERT_TRUE(b.reported(NETSIM_IN_START_ACK)) << "alice's call did not reach bob";
    a.put(NETSIM_OUT_STOP);
    w.run_until(w.elapsed_ms() + 1000);
    EXPECT_EQ(netsim_title_reason_get(b.ns), NETSIM_REASON_NONE);

    // The server goes silent: after two keep-alives without an answer the registration counts
    // as lost, and the title says why.
    w.lose = [](const datagram& d) { return d.from == 0; };
    uint64 cut = w.elapsed_ms();
    w.run_until(cut + 60000, [&b] { return netsim_title_status_get(b.ns) != NETSIM_TITLE_REGISTERED; });
    EXPECT_EQ(netsim_title_status_get(b.ns), NETSIM_TITLE_RUNNING);
    EXPECT_EQ(netsim_title_reason_get(b.ns), NETSIM_REASON_NO_ANSWER);
    EXPECT_STREQ(netsim_title_reason_text(netsim_title_reason_get(b.ns)), "no answer from the server");
    EXPECT_LE(w.elapsed_ms() - cut, 25000u + 2 * 8000u + 100u);
    EXPECT_NE(log.text().find("registration lost: no answer from the server"), std::string::npos);
    // It is registered again once the server answers again.
    w.lose = [](const datagram&) { return false; };
    w.run_until(w.elapsed_ms() + 60000, [&b] { return netsim_title_status_get(b.ns) == NETSIM_TITLE_REGISTERED; });
    EXPECT_EQ(netsim_title_status_get(b.ns), NETSIM_TITLE_REGISTERED);
    EXPECT_EQ(netsim_title_reason_get(b.ns), NETSIM_REASON_NONE);
}

} // namespace
