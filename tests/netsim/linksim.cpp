/*
 * Runs two protocol threads against each other on a shared virtual clock over a simulated lossy
 * link, and scores how the game-like frame exchange fares. linksim_clock installs a global virtual
 * time as netsim's clock. linksim_run puts both sides in a direct session aimed at each other,
 * then loops: due datagrams move from the wire into the receiving side's queue, each idle game
 * submits its next frame, each thread runs to idle, its reports fill that side's result, and the
 * clock jumps to the next event. Sends pass through sim::send, which applies blackout, loss,
 * duplication, delay and jitter.
 */
#include "linksim.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>

namespace {

// Virtual time in nanoseconds, read by netsim through virtual_clock and by the wire; only set_ns,
// the constructor and the run loop move it.
std::atomic<uint64_t> g_virtual_ns{0};

uint64_t virtual_now()
{
    return g_virtual_ns.load(std::memory_order_relaxed);
}

const netsim_clock_source virtual_clock{[](void*) -> uint64 { return virtual_now(); }, nullptr};

struct datagram {
    uint64_t at_ns;
    uint64_t order; // ties keep the sending order
    int to;
    std::vector<uint8_t> bytes;
    // With std::greater the queue's top is the earliest datagram; equal arrival times fall back to
    // the send counter, so same-instant sends arrive in sending order.
    bool operator>(const datagram& o) const { return at_ns != o.at_ns ? at_ns > o.at_ns : order > o.order; }
};

struct sim;

struct side {
    sim* s;
    int id;
    netsim_out_queue outq;
    netsim_in_queue inq;
    thread_ctx* ctx;
    netsim_thread_state ts;
    netsim_sockaddr addr;
    // Starts at 1 and rises by one per delivered peer frame.
    uint32_t next_frame = 1;      // the next frame the game submits
    uint64_t submit_at_ns = 0;    // when it may
    bool waiting = false;         // submitted, waiting for the peer's frame
    // Highest peer frame delivered, tail included; the next delivery must be one above it to stay
    // in order.
    uint32_t delivered_all = 0;   // counted or not
    // The thread's last requested wake-up, in milliseconds of the netsim clock.
    netsim_deadline_t wake = 0;
    linksim_side_result res;
};

// These extra frames keep the last counted frame from being the final one sent, so it is carried
// like any other.
constexpr uint32_t TAIL = 8; // frames played after the counted ones

// Predictable per side and frame, so the receiver can check the bits it is given; for side 1,
// frame 2 this is (14 + 13) & 0x7F = 27.
uint8_t frame_bits(int id, uint32_t frame)
{
    return static_cast<uint8_t>((frame * 7u + static_cast<uint32_t>(id) * 13u) & 0x7F);
}

struct sim {
    linksim_conditions c;
    std::mt19937_64 rng;
    std::priority_queue<datagram, std::vector<datagram>, std::greater<>> wire;
    uint64_t order = 0;
    uint64_t t0;
    side sides[2];

    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

    void send(int from, const uint8_t* buf, std::size_t len)
    {
        uint64_t now = virtual_now();
        uint64_t rel_ms = (now - t0) / 1000000u;
        // Within the blackout window every send is dropped; blackout_ms 0 disables it.
        if (c.blackout_ms != 0 && rel_ms >= c.blackout_at_ms && rel_ms < c.blackout_at_ms + c.blackout_ms)
            return;
        double loss = from == 0 ? c.loss_ab : c.loss_ba;
        // Duplication is drawn once per send, then each copy is lost and delayed on its own draw,
        // so two copies can arrive apart or out of order.
        int copies = uniform() < c.dup ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            if (uniform() < loss)
                continue;
            uint64_t delay_ms = c.delay_ms;
            if (c.jitter_ms != 0)
                delay_ms += rng() % (c.jitter_ms + 1);
            // Delay is delay_ms plus a jitter of 0 to jitter_ms inclusive; the datagram goes to
            // the other side.
            datagram d{now + delay_ms * 1000000u, order++, 1 - from, std::vector<uint8_t>(buf, buf + len)};
            wire.push(std::move(d));
        }
    }
};

// Link send callback: arg is the sending side, the destination is ignored, and the full length is
// always reported sent.
int sim_tx(void* arg, const uint8_t* buf, std::size_t len, const netsim_sockaddr*, int* errp)
{
    auto* sd = static_cast<side*>(arg);
    sd->s->send(sd->id, buf, len);
    *errp = 0;
    return static_cast<int>(len);
}

} // namespace

// Sets the virtual time and makes it netsim's clock; the destructor passes nullptr to
// netsim_clock_set.
linksim_clock::linksim_clock(uint64_t start_ns)
{
    g_virtual_ns.store(start_ns);
    netsim_clock_set(&virtual_clock);
}
linksim_clock::~linksim_clock()
{
    netsim_clock_set(nullptr);
}
void linksim_clock::set_ns(uint64_t ns)
{
    g_virtual_ns.store(ns);
}
uint64_t linksim_clock::ns()
{
    return g_virtual_ns.load();
}

// Share of counted deliveries that did not stall, both sides pooled: 100 delivered with 5 stalls
// gives 0.95; 0 if none.
double linksim_result::stall_free() const
{
    uint32_t n = side[0].delivered + side[1].delivered;
    if (n == 0)
        return 0;
    return 1.0 - static_cast<double>(side[0].stalls + side[1].stalls) / n;
}

double linksim_result::resends_per_frame() const
{
    uint32_t n = side[0].delivered + side[1].delivered;
    if (n == 0)
        return 0;
    return static_cast<double>(side[0].resends + side[1].resends) / n;
}

linksim_result linksim_run(const linksim_conditions& c)
{
    linksim_clock clock;
    auto* s = new sim;
    s->c = c;
    s->rng.seed(c.seed);
    s->t0 = linksim_clock::ns();
    // The seed also varies the session nonce.
    uint64_t nonce = 0x1234'5678'9ABC'DEF1ull ^ c.seed;
    for (int i = 0; i < 2; ++i) {
        side& sd = s->sides[i];
        sd.s = s;
        sd.id = i;
        queue_out_init(&sd.outq);
        queue_in_init(&sd.inq);
        netsim_sockaddr_ipv4(&sd.addr, 0x0A000001u + static_cast<uint32_t>(i), 5004);
    }
    // A second pass, because each side's media target is the other side's address, set in the
    // first.
    for (int i = 0; i < 2; ++i) {
        side& sd = s->sides[i];
        sd.ctx = thread_ctx_alloc();
        sd.ctx->outq = &sd.outq;
        sd.ctx->inq = &sd.inq;
        sd.ctx->link.send = sim_tx;
        sd.ctx->link.arg = &sd;
        sd.ctx->link.local = sd.addr;
        thread_state_init(&sd.ts);
        netsim_direct_session d{};
        d.valid = true;
        d.nonce = nonce;
        d.local_player = i;
        d.local_ssrc = 0x1000u + static_cast<uint32_t>(i);
        d.peer_ssrc = 0x1000u + static_cast<uint32_t>(1 - i);
        d.media_target = s->sides[1 - i].addr;
        thread_begin_direct(&sd.ts, &d);
        // The answerer's game starts answerer_start_ms late.
        sd.submit_at_ns = s->t0 + (i == 1 ? c.answerer_start_ms * 1000000ull : 0);
    }
    const uint64_t frame_ns = c.frame_ms * 1000000ull;
    // Time to play every frame plus 60 s; past this the run stops even if a side neither finishes
    // nor fails.
    const uint64_t limit_ns = s->t0 + (static_cast<uint64_t>(c.frames) * c.frame_ms + 60000ull) * 1000000ull;
    for (;;) {
        uint64_t now = linksim_clock::ns();
        while (!s->wire.empty() && s->wire.top().at_ns <= now) {
            datagram d = s->wire.top();
            s->wire.pop();
            side& to = s->sides[d.to];
            netsim_out_ev ev{};
            ev.type = NETSIM_OUT_RECV;
            ev.recv_ns = now;
            ev.peer_addr = s->sides[1 - d.to].addr;
            ev.pkt_len = d.bytes.size();
            ev.pkt_buf = static_cast<uint8*>(std::malloc(d.bytes.size()));
            std::memcpy(ev.pkt_buf, d.bytes.data(), d.bytes.size());
            queue_out_put(&to.outq, &ev);
        }
        for (side& sd : s->sides) {
            // The game runs on past the last frame counted (as it does while both finish), so
            // that the last counted frame is carried like any other.
            if (!sd.waiting && !sd.res.failed && sd.next_frame <= c.frames + TAIL && now >= sd.submit_at_ns) {
                netsim_out_ev ev{};
                ev.type = NETSIM_OUT_FRAME;
                ev.frame = sd.next_frame;
                ev.bits = frame_bits(sd.id, sd.next_frame);
                ev.nonce = nonce;
                queue_out_put(&sd.outq, &ev);
                sd.waiting = true;
            }
        }
        for (side& sd : s->sides) {
            for (;;) {
                netsim_deadline_t wake = 0;
                thread_step_result r = thread_iterate(&sd.ts, sd.ctx, &wake);
                if (r == THREAD_STEP_NONE && queue_out_len(&sd.outq) == 0) {
                    sd.wake = wake;
                    break;
                }
            }
            netsim_in_ev in;
            while (queue_in_tryget(&sd.inq, &in)) {
                // Only the first error is kept as the side's reason.
                if (in.type == NETSIM_IN_ERROR) {
                    if (!sd.res.failed) {
                        sd.res.failed = true;
                        sd.res.why = in.why;
                    }
                    continue;
                }
                if (in.type != NETSIM_IN_FRAME)
                    continue;
                uint32_t want = sd.delivered_all + 1;
                sd.delivered_all = in.frame;
                // Out of order if the frame skips or repeats, its bits are not the peer's, or it
                // does not answer the frame this side just submitted.
                if (in.frame != want || in.bits != frame_bits(1 - sd.id, in.frame) || !sd.waiting ||
                    in.frame != sd.next_frame)
                    sd.res.in_order = false;
                // The frame's slot on this side's clock: with frame_ms 16, side 0's frame 3 is due
                // at t0 + 32 ms and stalls if delivered after t0 + 48 ms.
                uint64_t due = s->t0 + (sd.id == 1 ? c.answerer_start_ms * 1000000ull : 0) +
                               (in.frame - 1) * frame_ns;
                if (in.frame <= c.frames) {
                    sd.res.delivered = in.frame;
                    if (now > due + frame_ns)
                        ++sd.res.stalls;
                    sd.res.leads.push_back(in.remote_lead_ms);
                }
                sd.waiting = false;
                ++sd.next_frame;
                // The next frame goes at the end of this one's slot, or at once if already late.
                sd.submit_at_ns = std::max(now, due + frame_ns);
            }
        }
        // Run until each side has played every frame or failed; a survivor of its peer's failure
        // keeps going until it fails too (or the time limit says it never would).
        bool all_over = true;
        for (side& sd : s->sides)
            if (!sd.res.failed && sd.res.delivered < c.frames)
                all_over = false;
        if (all_over)
            break;
        uint64_t next = limit_ns;
        if (!s->wire.empty())
            next = std::min(next, s->wire.top().at_ns);
        for (side& sd : s->sides) {
            if (!sd.waiting && !sd.res.failed && sd.next_frame <= c.frames + TAIL)
                next = std::min(next, std::max(sd.submit_at_ns, now));
            // A wake-up never counts as sooner than 1 ms ahead, so past or zero deadlines cannot
            // hold time still.
            next = std::min<uint64_t>(next, std::max<uint64_t>(sd.wake * 1000000u, now + 1000000u));
        }
        if (next >= limit_ns)
            break;
        linksim_clock::set_ns(std::max(next, now));
    }
    linksim_result r;
    r.frames = c.frames;
    r.end_ms = (linksim_clock::ns() - s->t0) / 1000000u;
    for (int i = 0; i < 2; ++i) {
        side& sd = s->sides[i];
        // Send counts and the round-trip filter come from the thread state after the run.
        sd.res.sends = sd.ts.stat_sends;
        sd.res.resends = sd.ts.stat_resends;
        sd.res.rtprop_us = sd.ts.rtprop_lpf_us;
        r.side[i] = sd.res;
        thread_ctx_free(sd.ctx);
        queue_out_destroy(&sd.outq);
        queue_in_destroy(&sd.inq);
    }
    delete s;
    return r;
}
