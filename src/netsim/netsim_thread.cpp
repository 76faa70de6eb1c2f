/*
 * The NetSim session thread runs a loop, netsim_thread through thread_iterate, that drains SIP
 * call-control events, takes one event from the out queue (local frames, start, stop, abort,
 * received packets), runs SIP, sends the current frame transmission when it is due and hands
 * in-order peer frames to the in queue. All session state sits in one netsim_thread_state that
 * only this loop changes, while thread_ctx holds the queues, the link, the SIP handle and the
 * receive thread. Each local frame becomes a pending_tx that is retried on an RTT-based schedule
 * until it is acknowledged by the peer's sequence numbers or matched by the peer's own packet, and
 * the previous transmission is kept so it can ride along as a repair copy. Peer packets pass
 * nonce, SSRC, player, source-address and sequence checks before their frame bits are stored for
 * delivery. A failure reports to the game, hangs up through SIP and clears the session.
 */
#include "netsim/netsim_thread.h"

#include "netsim/netsim.h"
#include "netsim/netsim_debug.h"
#include "netsim/netsim_outcome.h"
#include "netsim/netsim_sip.h"
#include "platform/numbers.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The word that every transmission log line uses for the pending frame transmission.
constexpr const char* pending_name = "frame";
// Sends of a frame the peer has matched before it waits for the next frame to carry it.
constexpr int MATCHED_COPIES = 2;

// Keeps milliseconds of the monotonic clock in 32 bits, so the value wraps after about 49.7 days.
// Every user subtracts two of these in unsigned 32-bit arithmetic, where a wrap cancels out.
uint32 now_ms32(uint64 now_ns)
{
    return static_cast<uint32>(now_ns / 1000000u);
}

const char* error_text(int err, char* buf, std::size_t len)
{
    return netsim_socket_strerror(err, buf, len);
}

// The place where SIP call control ends a call (the signalling issue): true when SIP will
// report the end of the call later, false when the session ends here and now.
bool thread_sip_hangup(netsim_thread_state*, thread_ctx* ctxp, const char* why)
{
    // A hangup happens only when a SIP handle exists. The callers use netsim_sip_hangup's answer
    // to decide whether to reset the session now or wait for SIP's ended event.
    return ctxp->sip != nullptr && netsim_sip_hangup(ctxp->sip, why);
}

void fail_fmt(netsim_thread_state* tsp, thread_ctx* ctxp, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// vsnprintf cuts a longer reason to fit NETSIM_WHY_LEN. Failing the session clears the whole
// state, and every caller then returns THREAD_STEP_AGAIN so that the loop starts over without
// sending.
void fail_fmt(netsim_thread_state* tsp, thread_ctx* ctxp, const char* fmt, ...)
{
    char why[NETSIM_WHY_LEN];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    thread_fail_session(tsp, ctxp, why);
}

// The local stream SSRC fills both SSRC places because the receiver drops any packet whose two
// SSRC copies differ.
int transmit(thread_ctx* ctxp, const netsim_thread_state* tsp, const netsim_pkt_meta* pkt,
             const netsim_send_meta* sm, int* errp)
{
    // Frames go where the peer's frames come from: for a peer behind NAT that is its public
    // address, latched from its first frame, not the private one its SDP announced.
    const netsim_sockaddr* to = tsp->media_source_valid ? &tsp->media_source : &tsp->media_target;
    return send_packet(&ctxp->link, to, tsp->local_stream_ssrc, tsp->local_stream_ssrc, pkt, sm, errp);
}

// unseen_frame tells the peer the first frame we still lack. hold_ms and echo_local_tor_ms return
// the arrival time of the peer's last accepted packet and how long it was held, which lets the
// peer compute the round trip. A repair copy of the previous frame goes along only when the
// current frame directly follows it and the peer's last packet still lacked it: for prev 41, cur
// 42 and peer unseen 41, frame 41 is bundled.
netsim_send_meta fill_send_meta(const netsim_thread_state* tsp, uint64 now_ns)
{
    netsim_send_meta sm{};
    sm.player = tsp->local_player;
    sm.unseen_frame = tsp->last_delivered + 1;
    if (tsp->last_peer_recv_valid) {
        // The hold is cut to 16 bits, so a hold above 65535 ms wraps. The receiver drops the
        // round-trip sample that results when it comes out at or below 0 or beyond the time-out.
        sm.hold_ms = static_cast<uint16>(now_ms32(now_ns) - tsp->last_peer_tor_local_ms);
        sm.echo_local_tor_ms = tsp->last_peer_tor_local_ms;
    }
    if (tsp->last_peer_timing_valid)
        sm.echo_peer_ct_ms = tsp->last_peer_ct_ms;
    const pending_tx& cur = tsp->tx;
    const pending_tx& prev = tsp->prev_tx;
    if (cur.active && tsp->prev_tx_valid && prev.pkt.frame + 1 == cur.pkt.frame &&
        tsp->last_peer_unseen_frame == prev.pkt.frame) {
        sm.repair_valid = true;
        sm.repair_frame = prev.pkt.frame;
        sm.repair_bits = prev.pkt.bits;
    }
    return sm;
}

// The first interval is the base (RTT-derived, at least 10 ms) held to the cap. After that the
// interval doubles while it is below half the cap, then stays at the cap. With base 30 and a cap
// of 250 the intervals are 30, 60, 120, 240, 250, 250 and so on.
int pending_retry_ms(const netsim_thread_state* tsp, const pending_tx* t)
{
    int base = thread_retry_ms(tsp);
    int cap = thread_retry_cap_ms();
    // An answerer waiting for a caller that is still setting up the call keeps a steady 100 ms.
    if (thread_in_slow_start(tsp))
        return base;
    if (t->retry_ms == 0)
        return base < cap ? base : cap;
    if (t->retry_ms < cap / 2)
        return t->retry_ms * 2;
    return cap;
}

// A deadline of 0 or NEVER means there is no running schedule, so the next send counts from now.
// Otherwise the interval is added to the previous deadline, which keeps a steady cadence even when
// the loop wakes a little late.
void schedule(const netsim_thread_state* tsp, pending_tx* t)
{
    t->retry_ms = pending_retry_ms(tsp, t);
    uint64 now = netsim_now_ms();
    if (t->next_tx == 0 || t->next_tx == NETSIM_DEADLINE_NEVER) {
        t->next_tx = now + static_cast<uint64>(t->retry_ms);
    } else {
        t->next_tx += static_cast<uint64>(t->retry_ms);
        // A loop that woke late does not make up for it with a burst.
        if (t->next_tx <= now)
            t->next_tx = now + static_cast<uint64>(t->retry_ms);
    }
}

// A time-out never fires in slow start or before the first try. thread_end_slow_start resets
// first_try_ns, so the wait for a slow caller is not counted against the time-out.
bool timed_out(const netsim_thread_state* tsp, const pending_tx* t, uint64 now_ns)
{
    return !thread_in_slow_start(tsp) && t->first_try_ns != 0 && now_ns - t->first_try_ns > netsim_sync_timeout_ns();
}

// Returns the count of the peer's packets carrying this frame. It is 0 when the window slot is
// empty or holds another frame that shares the slot modulo NETSIM_FRAME_WINDOW.
int seen_count(const netsim_thread_state* tsp, uint32 frame)
{
    const peer_frame_seen_slot& s = tsp->peer_seen[frame % NETSIM_FRAME_WINDOW];
    return s.valid && s.frame == frame ? s.count : 0;
}

// A peer frame is kept only inside the window after the last delivered frame: with last_delivered
// 10, frames 11 to 10 + NETSIM_FRAME_WINDOW are kept. The first copy wins, so a later repair copy
// or repeat changes neither the bits nor the first receive time that the delivery lead is measured
// from.
void store_remote_frame(netsim_thread_state* tsp, uint32 frame, uint8 bits, uint64 recv_ns)
{
    if (frame <= tsp->last_delivered || frame > tsp->last_delivered + NETSIM_FRAME_WINDOW)
        return;
    remote_frame_slot& s = tsp->slots[frame % NETSIM_FRAME_WINDOW];
    if (s.valid)
        return;
    s.valid = true;
    s.frame = frame;
    s.bits = bits;
    s.first_recv_ns = recv_ns;
}

// Any peer packet with sequence n acknowledges our transmissions. The previous one is acknowledged
// only when n equals its seq + 1, and the current one when n is past its seq. An acknowledged
// current transmission stops being sent and no longer blocks the next frame.
void ack_tx(netsim_thread_state* tsp, uint32 peer_seq)
{
    if (tsp->prev_tx_valid && peer_seq == tsp->prev_tx.pkt.tx_seq + 1) {
        netsim_log("recv ack %s seq=%u frame=%u via peer seq=%u", pending_name, tsp->prev_tx.pkt.tx_seq,
                   tsp->prev_tx.pkt.frame, peer_seq);
        tsp->prev_tx_valid = false;
    }
    if (tsp->tx.active && peer_seq > tsp->tx.pkt.tx_seq) {
        netsim_log("recv ack %s seq=%u frame=%u via peer seq=%u", pending_name, tsp->tx.pkt.tx_seq,
                   tsp->tx.pkt.frame, peer_seq);
        tsp->tx.active = false;
    }
}

// Sends a transmission once more, outside its schedule, in answer to the peer's repeat: an
// unmatched one while the peer has been seen with the frame more often than it was sent; a
// matched one (unscheduled, waiting for the next frame to carry it) when the repeat says the
// peer still lacks it, since the next frame may be a whole frame time away.
void resend_matching_frame(netsim_thread_state* tsp, thread_ctx* ctxp, uint32 frame, uint32 peer_unseen)
{
    // Nothing can be resent before the media target is known.
    if (tsp->media_target.len == 0)
        return;
    uint64 now = netsim_monotonic_ns();
    netsim_send_meta sm = fill_send_meta(tsp, now);
    pending_tx* list[2] = {tsp->tx.active ? &tsp->tx : nullptr, tsp->prev_tx_valid ? &tsp->prev_tx : nullptr};
    const char* names[2] = {"current", "previous"};
    for (int i = 0; i < 2; ++i) {
        pending_tx* t = list[i];
        if (t == nullptr || t->pkt.frame != frame)
            continue;
        // Parity case: for example, our unmatched frame was sent twice while the peer has sent
        // that frame three times, so one more copy goes out.
        bool parity = !t->matched && t->send_count < t->peer_frame_count;
        // Lacking case: peer_unseen at or below our frame means the peer still waits for it. For
        // example, peer_unseen 42 for our frame 42 resends a matched copy that has been sent at
        // least once.
        bool lacking = t->matched && t->send_count > 0 && peer_unseen <= t->pkt.frame;
        if (!parity && !lacking)
            continue;
        if (t->first_try_ns == 0)
            t->first_try_ns = now;
        int err = 0;
        // A failed send is simply skipped and not counted. Failures and time-outs are judged only
        // by thread_send_ready on the schedule.
        if (transmit(ctxp, tsp, &t->pkt, &sm, &err) < 0)
            continue;
        if (t->first_send_ns == 0)
            t->first_send_ns = now;
        ++t->send_count;
        ++tsp->stat_sends;
        if (t->send_count > 1)
            ++tsp->stat_resends;
        netsim_log("peer repeated frame=%u, resend %s seq=%u parity=%d/%d", frame, names[i], t->pkt.tx_seq,
                   t->send_count, t->peer_frame_count);
    }
}

// Drops every transmission, queued frame and stored peer frame, and marks the session as exiting.
// The nonce stays, so SIP's later ended event still matches the session, and exiting stops that
// event from pushing an exit report to the game.
void leave_session_locally(netsim_thread_state* tsp)
{
    tsp->exiting = true;
    tsp->session_active = false;
    tsp->tx = pending_tx{};
    tsp->prev_tx = pending_tx{};
    tsp->prev_tx_valid = false;
    tsp->pending_frame_valid = false;
    std::memset(tsp->slots, 0, sizeof tsp->slots);
    std::memset(tsp->peer_seen, 0, sizeof tsp->peer_seen);
}

} // namespace

// Accepts 1 to 3600000 ms. A null, malformed, zero or larger text gives the fallback instead.
uint32 netsim_sync_timeout_parse_ms(const char* text, uint32 fallback)
{
    if (text == nullptr)
        return fallback;
    // An hour without a frame is no time-out at all.
    number_result<uint32> r = parse_decimal<uint32>(text, 1, 3600u * 1000u);
    return r.ok() ? r.value : fallback;
}

namespace {

// This grace time is read by every time-out calculation through netsim_sync_timeout_ns. It is
// atomic so it can be set and read without a lock.
std::atomic<uint32> g_link_grace_ms{NETSIM_LINK_GRACE_DEFAULT_MS};

} // namespace

// A value outside 1 to 3600000 ms, 0 included, restores the default instead of being clamped.
void netsim_set_link_grace_ms(uint32 ms)
{
    g_link_grace_ms.store(ms >= 1 && ms <= 3600u * 1000u ? ms : NETSIM_LINK_GRACE_DEFAULT_MS);
}

uint32 netsim_link_grace_ms()
{
    return g_link_grace_ms.load();
}

// The environment variable is read once, on the first call, because of the static local. The grace
// setting is read on every call and serves as the fallback when the variable is unset or invalid.
uint64 netsim_sync_timeout_ns()
{
    // The environment's value (tests) over the settings'.
    static const char* const env = std::getenv("SAPPER_NETSIM_SYNC_TIMEOUT");
    return static_cast<uint64>(netsim_sync_timeout_parse_ms(env, netsim_link_grace_ms())) * 1000000u;
}

// Uses nothrow new, so allocation failure gives null rather than an exception. Every member starts
// value-initialized, and the receive thread's stop flag starts cleared.
thread_ctx* thread_ctx_alloc()
{
    auto* c = new (std::nothrow) thread_ctx{};
    if (c == nullptr)
        return nullptr;
    c->rx.stop_requested.store(false);
    return c;
}

void thread_ctx_free(thread_ctx* ctxp)
{
    delete ctxp;
}

// Zeroes the whole state but keeps what outlives a session: the local nonce, which later calls use
// to derive SSRCs, whether a peer frame was ever seen, and the send statistics. The shared frame
// counter g_net_frame returns to 0.
void thread_clear_session(netsim_thread_state* tsp)
{
    uint64 local_nonce = tsp->local_nonce;
    bool seen = tsp->peer_frame_seen;
    uint32 sends = tsp->stat_sends, resends = tsp->stat_resends, held = tsp->stat_held;
    std::memset(static_cast<void*>(tsp), 0, sizeof *tsp);
    tsp->stat_sends = sends;
    tsp->stat_resends = resends;
    tsp->stat_held = held;
    tsp->local_nonce = local_nonce;
    tsp->peer_frame_seen = seen;
    // Numbering starts at 1 because a tx_seq of 0 marks "no transmission yet" in thread_set_tx and
    // delivery, and the peer treats seq 0 as a repeat.
    tsp->next_tx_seq = 1;
    tsp->local_player = 0;
    tsp->remote_player = 1;
    g_net_frame.store(0);
}

// The nonce is made before thread_clear_session, which keeps it.
void thread_state_init(netsim_thread_state* tsp)
{
    std::memset(static_cast<void*>(tsp), 0, sizeof *tsp);
    tsp->local_nonce = make_nonce();
    thread_clear_session(tsp);
}

// Every session starts from a cleared state, and leftover transmissions are only logged.
// session_offer_local marks the side that placed the call, and slow start never applies to that
// side.
void thread_begin_session(netsim_thread_state* tsp, uint64 session_nonce, int local_player, int remote_player,
                          bool session_offer_local)
{
    if (tsp->tx.active || tsp->prev_tx_valid)
        netsim_log("reset stale tx state at session begin cur_active=%d cur_seq=%u cur_frame=%u prev_valid=%d "
                   "prev_seq=%u prev_frame=%u",
                   tsp->tx.active ? 1 : 0, tsp->tx.pkt.tx_seq, tsp->tx.pkt.frame, tsp->prev_tx_valid ? 1 : 0,
                   tsp->prev_tx.pkt.tx_seq, tsp->prev_tx.pkt.frame);
    thread_clear_session(tsp);
    tsp->session_offer_local = session_offer_local;
    tsp->session_nonce = session_nonce;
    tsp->local_player = local_player;
    tsp->remote_player = remote_player;
}

// A session without SIP: the addresses and SSRCs come from the direct settings, player 0 counts as
// the offering side, and the session is active at once.
void thread_begin_direct(netsim_thread_state* tsp, const netsim_direct_session* dp)
{
    thread_begin_session(tsp, dp->nonce, dp->local_player, 1 - dp->local_player, dp->local_player == 0);
    tsp->local_stream_ssrc = dp->local_ssrc;
    tsp->peer_stream_ssrc = dp->peer_ssrc;
    tsp->media_target = dp->media_target;
    tsp->session_active = true;
    netsim_log("direct session session=0x%016llx local_player=%d", static_cast<unsigned long long>(dp->nonce),
               dp->local_player + 1);
}

// A new local frame must wait while the current one is unmatched and still on its schedule. Once
// the current one is matched or parked at NEVER, the new frame replaces it and carries it as a
// repair copy.
bool thread_tx_blocks_frame(const netsim_thread_state* tsp)
{
    return tsp->tx.active && !tsp->tx.matched && tsp->tx.next_tx != NETSIM_DEADLINE_NEVER;
}

// The queue holds one frame only. A second frame that arrives while one waits is dropped and
// logged.
void thread_queue_pending_frame(netsim_thread_state* tsp, uint32 frame, uint8 bits)
{
    if (tsp->pending_frame_valid) {
        netsim_log("drop extra local frame frame=%u while frame=%u pending", frame, tsp->pending_frame);
        return;
    }
    tsp->pending_frame_valid = true;
    tsp->pending_frame = frame;
    tsp->pending_frame_bits = bits;
}

// The current transmission moves to prev_tx only when it was ever made (seq 0 means none). That
// lets ack_tx, resend_matching_frame and the repair bundle keep using it. The new transmission is
// due at once.
void thread_set_tx(netsim_thread_state* tsp, uint32 frame, uint8 bits)
{
    if (tsp->tx.pkt.tx_seq != 0) {
        tsp->prev_tx = tsp->tx;
        tsp->prev_tx_valid = true;
    }
    pending_tx& t = tsp->tx;
    t = pending_tx{};
    t.active = true;
    t.type = NETSIM_OUT_FRAME;
    t.pkt.tx_seq = tsp->next_tx_seq++;
    t.pkt.frame = frame;
    t.pkt.bits = bits;
    t.pkt.nonce = tsp->session_nonce;
    t.next_tx = NETSIM_DEADLINE_NOW;
    g_net_frame.store(frame);
    netsim_log("queue %s seq=%u frame=%u bits=0x%02x", pending_name, t.pkt.tx_seq, frame, bits);
    // The base counts the peer's packets for this frame that came before ours was queued. When it
    // is above 0, thread_send_ready parks the transmission once our sends outnumber the peer's
    // sightings since then, and the peer's repeats then drive resends.
    t.peer_frame_base = t.peer_frame_count = seen_count(tsp, frame);
}

// A frame that arrives with no active session is dropped. Otherwise it becomes the transmission
// now, or it waits in the one-frame queue.
void thread_local_frame(netsim_thread_state* tsp, uint32 frame, uint8 bits)
{
    if (!tsp->session_active) {
        netsim_log("drop stale %s frame=%u while session inactive", pending_name, frame);
        return;
    }
    if (thread_tx_blocks_frame(tsp))
        thread_queue_pending_frame(tsp, frame, bits);
    else
        thread_set_tx(tsp, frame, bits);
}

// This runs on every loop pass. The queue empties even when the session has ended in the meantime,
// so a stale frame is discarded rather than sent later.
void thread_promote_pending_frame(netsim_thread_state* tsp)
{
    if (!tsp->pending_frame_valid || thread_tx_blocks_frame(tsp))
        return;
    tsp->pending_frame_valid = false;
    if (tsp->session_active)
        thread_set_tx(tsp, tsp->pending_frame, tsp->pending_frame_bits);
}

// Slow start applies only to the answering side of an active session that has heard nothing yet,
// neither a frame packet nor the SIP ACK.
bool thread_in_slow_start(const netsim_thread_state* tsp)
{
    return tsp->session_active && !tsp->session_offer_local && !tsp->last_peer_recv_valid && !tsp->peer_acked;
}

// Converts the filtered RTT from microseconds to whole milliseconds, rounded up, with a floor of
// 10. For example, 23400 us gives 24 ms and 4000 us gives 10 ms.
int thread_retry_ms(const netsim_thread_state* tsp)
{
    if (thread_in_slow_start(tsp))
        return 100;
    constexpr int floor = 10;
    if (tsp->rtprop_lpf_valid && tsp->rtprop_lpf_us > 0) {
        int v = static_cast<int>((static_cast<int64>(tsp->rtprop_lpf_us) + 999) / 1000);
        return v > floor ? v : floor;
    }
    return floor;
}

// The base is held to the cap (pending_retry_ms), never the cap raised to the base.
int thread_retry_cap_ms()
{
    // A link that comes back after a hiccup is heard again within a quarter of a second however
    // long the grace is: the retries keep the pace of a one-second time-out.
    uint64 cap = netsim_sync_timeout_ns() / 1000000u / 4;
    if (cap > NETSIM_RETRY_CAP_MAX_MS)
        cap = NETSIM_RETRY_CAP_MAX_MS;
    // The cap never drops below 1 ms, so even a time-out under 4 ms leaves a nonzero interval.
    return static_cast<int>(cap < 1 ? 1 : cap);
}

// Restarts the current transmission's time-out clock, returns its interval to the base and sends
// it at once, unless it is parked at NEVER. Callers must call this before they set
// last_peer_recv_valid or peer_acked, because it does nothing once slow start is already over.
void thread_end_slow_start(netsim_thread_state* tsp, uint64 now_ns, const char* why)
{
    if (!thread_in_slow_start(tsp))
        return;
    pending_tx& t = tsp->tx;
    if (t.active && t.first_try_ns != 0) {
        // The packet that ends it may have arrived just before our first try.
        uint64 age_ns = now_ns > t.first_try_ns ? now_ns - t.first_try_ns : 0;
        netsim_log("slow start over after %llu ms, by %s", static_cast<unsigned long long>(age_ns / 1000000u), why);
        t.first_try_ns = now_ns;
        t.retry_ms = 0;
        if (t.next_tx != 0 && t.next_tx != NETSIM_DEADLINE_NEVER)
            t.next_tx = NETSIM_DEADLINE_NOW;
    } else {
        netsim_log("slow start over, by %s", why);
    }
}

// Sends the current transmission when its deadline is due. Until the peer is heard, only
// NETSIM_UNHEARD_FRAME_SENDS packets go out, and after that the schedule runs on silently so the
// time-out can still fire. The function returns AGAIN only after it has failed the session.
thread_step_result thread_send_ready(netsim_thread_state* tsp, thread_ctx* ctxp)
{
    if (!tsp->session_active || tsp->media_target.len == 0)
        return THREAD_STEP_NONE;
    pending_tx& t = tsp->tx;
    if (!t.active || !netsim_deadline_due(t.next_tx))
        return THREAD_STEP_NONE;
    // A matched transmission that already went out MATCHED_COPIES times is parked until the next
    // frame replaces it.
    if (t.matched && t.send_count >= MATCHED_COPIES) {
        t.next_tx = NETSIM_DEADLINE_NEVER;
        return THREAD_STEP_NONE;
    }
    uint64 now = netsim_monotonic_ns();
    netsim_send_meta sm = fill_send_meta(tsp, now);
    if (t.first_try_ns == 0)
        t.first_try_ns = now;
    // The peer counts as heard after either an accepted frame packet or the SIP ACK.
    bool heard = tsp->last_peer_recv_valid || tsp->peer_acked;
    if (!heard && tsp->unheard_sends >= NETSIM_UNHEARD_FRAME_SENDS) {
        // Held until the peer is heard; its schedule and time-out run on, sending nothing.
        ++tsp->stat_held;
        if (tsp->unheard_sends == NETSIM_UNHEARD_FRAME_SENDS)
            netsim_log("peer not heard yet: %s %u held after %u sends", pending_name, t.pkt.frame, tsp->unheard_sends);
        tsp->unheard_sends = NETSIM_UNHEARD_FRAME_SENDS + 1; // held: said once
        if (!t.matched && timed_out(tsp, &t, now)) {
            fail_fmt(tsp, ctxp, "retransmit timeout: %s %u not acked in %llu ms (%d sends)", pending_name, t.pkt.frame,
                     static_cast<unsigned long long>((now - t.first_try_ns) / 1000000u), t.send_count);
            return THREAD_STEP_AGAIN;
        }
        schedule(tsp, &t);
        return THREAD_STEP_NONE;
    }
    int err = 0;
    int n = transmit(ctxp, tsp, &t.pkt, &sm, &err);
    // retries counts every attempt, failed ones included, and only picks the log lines at 1, 10
    // and 50. send_count counts only the sends that went out.
    ++t.retries;
    if (!heard && n >= 0)
        ++tsp->unheard_sends;
    char etext[128];
    if (n < 0) {
        error_text(err, etext, sizeof etext);
        if (t.retries == 1 || t.retries == 10 || t.retries == 50)
            netsim_log("send %s seq=%u frame=%u failed: %s (retry=%d)", pending_name, t.pkt.tx_seq, t.pkt.frame, etext,
                       t.retries);
        // Only an unmatched transmission can time out. A matched one can wait indefinitely for the
        // next frame.
        if (!t.matched && timed_out(tsp, &t, now)) {
            fail_fmt(tsp, ctxp, "retransmit timeout: %s %u not acked in %llu ms (%d sends), sending failing: %s",
                     pending_name, t.pkt.frame, static_cast<unsigned long long>((now - t.first_try_ns) / 1000000u),
                     t.send_count, etext);
            return THREAD_STEP_AGAIN;
        }
        // A transient or would-block error just waits for the next interval. Any other error ends
        // the session at once, without waiting for the time-out.
        if (!netsim_socket_err_transient(err) && !netsim_socket_err_wouldblock(err)) {
            fail_fmt(tsp, ctxp, "sending %s %u failed: %s", pending_name, t.pkt.frame, etext);
            return THREAD_STEP_AGAIN;
        }
        schedule(tsp, &t);
        return THREAD_STEP_NONE;
    }
    ++t.send_count;
    ++tsp->stat_sends;
    if (t.send_count > 1)
        ++tsp->stat_resends;
    if (t.first_send_ns == 0)
        t.first_send_ns = now;
    if (t.retries == 1)
        netsim_log("send %s seq=%u frame=%u player=%d bits=0x%02x", pending_name, t.pkt.tx_seq, t.pkt.frame,
                   tsp->local_player + 1, t.pkt.bits);
    else if (t.retries == 10 || t.retries == 50)
        netsim_log("retransmit %s seq=%u frame=%u retries=%d", pending_name, t.pkt.tx_seq, t.pkt.frame, t.retries);
    if (sm.repair_valid)
        netsim_proto_log("bundle frame=%u with previous frame=%u bits=0x%02x peer_unseen=%u local_unseen=%u",
                         t.pkt.frame, sm.repair_frame, sm.repair_bits, sm.repair_frame, tsp->last_delivered + 1);
    // The time-out is checked after this send, so the last packet still goes out before the
    // session fails.
    if (!t.matched && timed_out(tsp, &t, now)) {
        fail_fmt(tsp, ctxp, "retransmit timeout: %s %u not acked in %llu ms (%d sends)", pending_name, t.pkt.frame,
                 static_cast<unsigned long long>((now - t.first_try_ns) / 1000000u), t.send_count);
        return THREAD_STEP_AGAIN;
    }
    // A matched frame gets one insurance copy on its schedule, then waits for the next frame
    // to carry it: the match says the peer sent its own, not that it has ours.
    if ((t.matched && t.send_count >= MATCHED_COPIES) ||
        (t.peer_frame_base > 0 && t.peer_frame_count - t.peer_frame_base < t.send_count))
        t.next_tx = NETSIM_DEADLINE_NEVER;
    else
        schedule(tsp, &t);
    return THREAD_STEP_NONE;
}

// A low-pass filter with gain 1/4, rounded half away from zero, where the first sample sets the
// value. Filter 20000 us with sample 30000 gives d 10000, step 10002 >> 2 = 2500, result 22500. A
// difference of d -10 gives step (-12) >> 2 = -3.
void thread_update_rtprop_lpf(netsim_thread_state* tsp, int32 sample_us)
{
    if (!tsp->rtprop_lpf_valid) {
        tsp->rtprop_lpf_us = sample_us;
        tsp->rtprop_lpf_valid = true;
        return;
    }
    int64 d = static_cast<int64>(sample_us) - tsp->rtprop_lpf_us;
    int64 step = d >= 0 ? (d + 2) >> 2 : (d - 2) >> 2;
    tsp->rtprop_lpf_us = static_cast<int32>(tsp->rtprop_lpf_us + step);
}

// Seq 0 and anything at or below last_peer_tx_seq count as repeats, and a jump past
// NETSIM_SEQ_WINDOW is a gap. Each new seq is marked in its slot, and last_peer_tx_seq advances
// over the run of consecutive marks. With last 5: seq 7 is accepted without advancing, then seq 6
// advances to 7, and a second 7 is a repeat.
peer_seq_result thread_accept_peer_seq(netsim_thread_state* tsp, const netsim_pkt* pktp)
{
    uint32 seq = pktp->tx_seq;
    if (seq == 0)
        return PEER_SEQ_REPEAT;
    // The acknowledgment is taken from every nonzero seq, repeats included, before the repeat test
    // runs.
    ack_tx(tsp, seq);
    uint32 last = tsp->last_peer_tx_seq;
    if (seq <= last)
        return PEER_SEQ_REPEAT;
    if (seq - last > NETSIM_SEQ_WINDOW)
        return PEER_SEQ_GAP;
    bool fresh = false;
    // A repair-carrying packet also holds the frame of seq - 1, so that seq is marked as received
    // too.
    if (pktp->repair_valid && seq > 1 && seq - 1 > last) {
        peer_seq_slot& r = tsp->peer_seq[(seq - 1) % NETSIM_SEQ_WINDOW];
        if (r.valid && r.tx_seq != seq - 1)
            return PEER_SEQ_GAP;
        if (!r.valid) {
            r.valid = true;
            r.tx_seq = seq - 1;
            fresh = true;
        }
        netsim_proto_log("peer seq repair current_seq=%u repaired_seq=%u frame=%u repair_frame=%u", seq, seq - 1,
                         pktp->frame, pktp->repair_frame);
    }
    peer_seq_slot& s = tsp->peer_seq[seq % NETSIM_SEQ_WINDOW];
    if (!s.valid) {
        s.valid = true;
        s.tx_seq = seq;
        fresh = true;
    } else if (s.tx_seq != seq) {
        return PEER_SEQ_GAP;
    }
    bool moved = false;
    for (;;) {
        // Each slot is cleared as the in-order point passes it, so the slot is free again for seq
        // + NETSIM_SEQ_WINDOW.
        peer_seq_slot& n = tsp->peer_seq[(tsp->last_peer_tx_seq + 1) % NETSIM_SEQ_WINDOW];
        if (!n.valid || n.tx_seq != tsp->last_peer_tx_seq + 1)
            break;
        n.valid = false;
        ++tsp->last_peer_tx_seq;
        moved = true;
    }
    return moved || fresh ? PEER_SEQ_ACCEPT : PEER_SEQ_REPEAT;
}

// A packet with a wrong session nonce, SSRC, player or source is dropped silently. A packet that
// passes counts the peer's sightings of its frame, marks our transmission matched when the seq and
// frame are equal, and runs sequence acceptance. A gap fails the session, and a repeat answers
// through resend_matching_frame. A new packet updates the timing and stores the frame with its
// repair copy.
thread_step_result thread_process_rx_packet(netsim_thread_state* tsp, thread_ctx* ctxp, const netsim_out_ev* evp)
{
    netsim_pkt p;
    if (!decode_packet(evp->pkt_buf, evp->pkt_len, &p))
        return THREAD_STEP_NONE;
    if (!tsp->session_active || tsp->session_nonce == 0 || p.nonce != tsp->session_nonce)
        return THREAD_STEP_NONE;
    // Both SSRC copies must agree, and name the peer's stream once it is known.
    if (p.rtp_ssrc == 0 || p.rtp_ssrc != p.stream_ssrc)
        return THREAD_STEP_NONE;
    if (tsp->peer_stream_ssrc != 0 && p.rtp_ssrc != tsp->peer_stream_ssrc)
        return THREAD_STEP_NONE;
    if (p.player != tsp->remote_player)
        return THREAD_STEP_NONE;
    // The source: the announced address is always good (and takes the latch over); any other
    // address is latched only by a packet that would be accepted as new, for a peer behind NAT.
    bool from_target = tsp->media_target.len != 0 && netsim_sockaddr_same(&evp->peer_addr, &tsp->media_target);
    bool from_latch = tsp->media_source_valid && netsim_sockaddr_same(&evp->peer_addr, &tsp->media_source);
    if (from_target) {
        if (!from_latch) {
            tsp->media_source = evp->peer_addr;
            tsp->media_source_valid = true;
        }
    } else if (!from_latch) {
        // The same newness test as thread_accept_peer_seq, without marking anything. Only the
        // first source is latched, and a latched source is never replaced by another unannounced
        // address.
        bool fresh = p.tx_seq > tsp->last_peer_tx_seq && p.tx_seq - tsp->last_peer_tx_seq <= NETSIM_SEQ_WINDOW;
        if (tsp->media_source_valid || !fresh)
            return THREAD_STEP_NONE;
        tsp->media_source = evp->peer_addr;
        tsp->media_source_valid = true;
        char addr[64];
        format_sockaddr(&evp->peer_addr, addr, sizeof addr);
        netsim_log("media source latched at %s", addr);
    }
    if (tsp->peer_stream_ssrc == 0)
        tsp->peer_stream_ssrc = p.rtp_ssrc;
    // A packet older than the in-order point is ignored before it touches any counts. A packet
    // equal to it still counts as a sighting and goes down the repeat path.
    if (p.tx_seq < tsp->last_peer_tx_seq)
        return THREAD_STEP_NONE;

    tsp->last_peer_unseen_frame = p.unseen_frame;
    peer_frame_seen_slot& seen = tsp->peer_seen[p.frame % NETSIM_FRAME_WINDOW];
    if (seen.valid && seen.frame == p.frame) {
        ++seen.count;
    } else {
        seen.valid = true;
        seen.frame = p.frame;
        seen.count = 1;
    }
    if (tsp->tx.active && !tsp->tx.matched && tsp->tx.pkt.frame == p.frame)
        ++tsp->tx.peer_frame_count;
    if (tsp->prev_tx_valid && !tsp->prev_tx.matched && tsp->prev_tx.pkt.frame == p.frame)
        ++tsp->prev_tx.peer_frame_count;
    if (tsp->tx.active && tsp->tx.pkt.tx_seq == p.tx_seq && tsp->tx.pkt.frame == p.frame) {
        tsp->tx.matched = true;
        // Already sent MATCHED_COPIES times, so the transmission parks now instead of at its next
        // deadline.
        if (tsp->tx.send_count >= MATCHED_COPIES)
            tsp->tx.next_tx = NETSIM_DEADLINE_NEVER;
    }
    if (tsp->prev_tx_valid && tsp->prev_tx.pkt.tx_seq == p.tx_seq && tsp->prev_tx.pkt.frame == p.frame)
        tsp->prev_tx.matched = true;

    peer_seq_result r = thread_accept_peer_seq(tsp, &p);
    if (r == PEER_SEQ_GAP) {
        fail_fmt(tsp, ctxp, "peer seq gap: seq=%u, expected %u (frame=%u, last delivered %u)", p.tx_seq,
                 tsp->last_peer_tx_seq + 1, p.frame, tsp->last_delivered);
        return THREAD_STEP_AGAIN;
    }
    if (r == PEER_SEQ_REPEAT) {
        resend_matching_frame(tsp, ctxp, p.frame, p.unseen_frame);
        return THREAD_STEP_NONE;
    }

    uint32 rx_ms = now_ms32(evp->recv_ns);
    // A value of 0 marks an absent echo. ab is the peer's send to our receive and ba is our
    // earlier send to the peer's receive, each skewed by the clock offset in opposite directions.
    // Example: we send at our 5000, the peer gets it at its 8010 (ba 3010), holds 20, and we
    // receive at our 5040 (ab -2990). That gives rtt 20 and theta -3000.
    if (p.echo_peer_ct_ms != 0 && p.echo_local_tor_ms != 0) {
        uint32 ct = p.echo_local_tor_ms + p.hold_ms;
        int64 ab = static_cast<int32>(rx_ms - ct);
        int64 ba = static_cast<int32>(p.echo_local_tor_ms - p.echo_peer_ct_ms);
        int64 rtt_ms = ab + ba;
        // A sample at or below 0 or beyond the time-out is a stale echo or a wrapped hold time.
        if (rtt_ms > 0 && static_cast<uint64>(rtt_ms) * 1000000u <= netsim_sync_timeout_ns())
            thread_update_rtprop_lpf(tsp, static_cast<int32>(rtt_ms * 1000));
        tsp->last_theta_ms = static_cast<int32>((ab - ba) / 2);
        netsim_proto_log("rtprop: frame=%u seq=%u ab_ms=%d ba_ms=%d rtprop_us=%d one_way_us=%d theta_ms=%d", p.frame,
                         p.tx_seq, static_cast<int>(ab), static_cast<int>(ba), tsp->rtprop_lpf_us,
                         tsp->rtprop_lpf_us / 2, tsp->last_theta_ms);
    }
    // Called while last_peer_recv_valid is still false, because it acts only inside slow start.
    thread_end_slow_start(tsp, evp->recv_ns, "the caller's first packet");
    // Heard at last: a transmission held meanwhile goes out now.
    if (!tsp->last_peer_recv_valid && tsp->unheard_sends > NETSIM_UNHEARD_FRAME_SENDS && tsp->tx.active &&
        tsp->tx.next_tx != NETSIM_DEADLINE_NEVER)
        tsp->tx.next_tx = NETSIM_DEADLINE_NOW;
    // These are recorded only after the slow-start end and the release of held sends, since both
    // still needed last_peer_recv_valid to be false.
    tsp->last_peer_timing_valid = p.echo_local_tor_ms != 0;
    tsp->last_peer_ct_ms = p.echo_local_tor_ms != 0 ? p.echo_local_tor_ms + p.hold_ms : 0;
    tsp->last_peer_tor_local_ms = rx_ms;
    tsp->last_peer_recv_valid = true;
    tsp->peer_frame_seen = true;

    // Checked after sequence acceptance, so an overflowing frame fails the session instead of
    // being silently dropped by store_remote_frame.
    if (p.frame > tsp->last_delivered + NETSIM_FRAME_WINDOW) {
        fail_fmt(tsp, ctxp, "frame window overflow: peer frame=%u, last delivered %u", p.frame, tsp->last_delivered);
        return THREAD_STEP_AGAIN;
    }
    if (p.repair_valid) {
        netsim_proto_log("recv bundled frame=%u carrying previous frame=%u bits=0x%02x unseen=%u", p.frame,
                         p.repair_frame, p.repair_bits, p.unseen_frame);
        // The repair copy is stored first. It is ignored when that frame was already delivered or
        // already held.
        store_remote_frame(tsp, p.repair_frame, p.repair_bits, evp->recv_ns);
    }
    store_remote_frame(tsp, p.frame, static_cast<uint8>(p.bits), evp->recv_ns);
    return THREAD_STEP_NONE;
}

// Delivers peer frames strictly in order, each one only after our own frame with that number has
// gone out at least once. lead_ms is our first send minus the peer frame's first receive, clamped
// to int32. For example, a frame received at 100 ms with ours first sent at 112 ms gives a lead of
// 12.
void thread_deliver_ready_frames(netsim_thread_state* tsp, thread_ctx* ctxp)
{
    while (tsp->session_active) {
        uint32 next = tsp->last_delivered + 1;
        remote_frame_slot& s = tsp->slots[next % NETSIM_FRAME_WINDOW];
        if (!s.valid || s.frame != next)
            return;
        const pending_tx* local = nullptr;
        if (tsp->tx.pkt.tx_seq != 0 && tsp->tx.pkt.frame == next && tsp->tx.first_send_ns != 0)
            local = &tsp->tx;
        else if (tsp->prev_tx_valid && tsp->prev_tx.pkt.frame == next && tsp->prev_tx.first_send_ns != 0)
            local = &tsp->prev_tx;
        if (local == nullptr)
            return;
        int64 lead = (static_cast<int64>(local->first_send_ns) - static_cast<int64>(s.first_recv_ns)) / 1000000;
        if (lead > 0x7FFFFFFF)
            lead = 0x7FFFFFFF;
        if (lead < -0x7FFFFFFFll - 1)
            lead = -0x7FFFFFFFll - 1;
        netsim_proto_log("push_frame: frame=%u first_send_ns=%llu first_recv_ns=%llu lead_ms=%d", next,
                         static_cast<unsigned long long>(local->first_send_ns),
                         static_cast<unsigned long long>(s.first_recv_ns), static_cast<int>(lead));
        if (!push_frame(ctxp->inq, next, s.bits, static_cast<int>(lead), tsp->session_nonce))
            return; // shutting down: nobody takes frames any more
        s.valid = false;
        tsp->last_delivered = next;
    }
}

// Wakes at most 100 ms ahead, or earlier when the current transmission is due sooner.
netsim_deadline_t thread_next_wakeup(const netsim_thread_state* tsp)
{
    netsim_deadline_t w = netsim_deadline_after_ms(100);
    if (tsp->tx.active && tsp->tx.next_tx < w)
        w = tsp->tx.next_tx;
    return w;
}

// This and thread_session_live are the liveness callbacks given to SIP in netsim_proto_begin, with
// the thread state as arg.
bool thread_session_heard(void* arg)
{
    return static_cast<const netsim_thread_state*>(arg)->last_peer_recv_valid;
}

bool thread_session_live(void* arg)
{
    const auto* tsp = static_cast<const netsim_thread_state*>(arg);
    if (!tsp->session_active || !tsp->last_peer_recv_valid)
        return false;
    // The age uses 32-bit millisecond arithmetic, so a wrap of the counter still gives the right
    // age. The session is live while that age is within the sync time-out.
    uint32 age = now_ms32(netsim_monotonic_ns()) - tsp->last_peer_tor_local_ms;
    return static_cast<uint64>(age) * 1000000u <= netsim_sync_timeout_ns();
}

void thread_reset_session(netsim_thread_state* tsp, netsim_out_queue* outq)
{
    thread_clear_session(tsp);
    if (outq != nullptr)
        queue_out_clear_session(outq);
}

// Reports connection_lost to the game, hangs up when there was a call, and then clears the state.
// The hangup's answer is ignored because the session ends here in any case.
void thread_fail_session(netsim_thread_state* tsp, thread_ctx* ctxp, const char* why)
{
    netsim_log("session failed: %s", why);
    push_error(ctxp->inq, why, tsp->session_nonce, static_cast<int>(netsim_outcome::connection_lost));
    if (tsp->session_nonce != 0)
        thread_sip_hangup(tsp, ctxp, why);
    thread_reset_session(tsp, ctxp->outq);
}

// Handles one out-queue event and always cleans it up at the end. STOP and ABORT leave the session
// locally. Unless SIP will report the end later, and for an abort always, the state is reset at
// once. Otherwise only the out queue's session events are cleared, and the nonce is kept for SIP's
// ended event.
thread_step_result thread_handle_event(netsim_thread_state* tsp, thread_ctx* ctxp, netsim_out_ev* evp)
{
    thread_step_result r = THREAD_STEP_NONE;
    switch (evp->type) {
    case NETSIM_OUT_FRAME:
        thread_local_frame(tsp, evp->frame, evp->bits);
        break;
    case NETSIM_OUT_STOP:
    case NETSIM_OUT_ABORT: {
        bool abort = evp->type == NETSIM_OUT_ABORT;
        const char* why = abort ? "abort requested" : "stop requested";
        if (tsp->session_nonce != 0 || tsp->session_active) {
            netsim_log("%s", why);
            leave_session_locally(tsp);
            // Without call control nothing will report the end of the call: it ends here.
            if (!thread_sip_hangup(tsp, ctxp, why) || abort)
                thread_reset_session(tsp, ctxp->outq);
            else
                queue_out_clear_session(ctxp->outq);
        } else {
            netsim_log(abort ? "abort requested" : "drop stale stop while session inactive");
            // A call given up is over even when its session already failed here: call control
            // must not place it again.
            if (abort)
                thread_sip_hangup(tsp, ctxp, why);
            thread_reset_session(tsp, ctxp->outq);
        }
        r = THREAD_STEP_AGAIN;
        break;
    }
    case NETSIM_OUT_START: {
        // The peer's call came in before ours could go out: ours is not placed, and the game,
        // told so, answers the peer's (its start reports again, in case the game let them go).
        if (tsp->session_nonce != 0 && !tsp->session_offer_local && !tsp->session_active) {
            netsim_log("local start session=0x%016llx dropped: the peer's call session=0x%016llx is offered",
                       static_cast<unsigned long long>(evp->nonce), static_cast<unsigned long long>(tsp->session_nonce));
            push_crossed(ctxp->inq, evp->nonce);
            push_start(ctxp->inq, tsp->local_player, tsp->session_nonce, ctxp->offer_peer);
            push_gamestart(ctxp->inq, tsp->session_nonce);
            break;
        }
        // Our start makes us the offering side, player 0, with player 1 as the peer.
        thread_begin_session(tsp, evp->nonce, 0, 1, true);
        // The stream SSRC is derived from this machine's nonce and the call's nonce.
        tsp->local_stream_ssrc = make_stream_ssrc(tsp->local_nonce, evp->nonce);
        netsim_log("local start offer session=0x%016llx local_player=%d", static_cast<unsigned long long>(evp->nonce),
                   1);
        if (!push_start(ctxp->inq, 0, evp->nonce, evp->peer_user())) {
            push_error(ctxp->inq, "couldn't pass on the local start", tsp->session_nonce);
            thread_reset_session(tsp, ctxp->outq);
            r = THREAD_STEP_AGAIN;
            break;
        }
        // The error text is filled in advance, so a missing SIP handle reports that reason.
        char err[NETSIM_WHY_LEN] = "no SIP call control";
        if (ctxp->sip != nullptr) {
            netsim_sip_start_call_in in{evp->nonce, tsp->local_stream_ssrc, 0, evp->peer_user()};
            // Success with an error text means SIP deferred the call and will place it later.
            if (netsim_sip_start_call(ctxp->sip, &in, err, sizeof err)) {
                if (err[0] != '\0')
                    netsim_log("SIP start deferred: %s", err);
                break;
            }
        }
        netsim_log("SIP start failed: %s", err);
        push_error(ctxp->inq, "SIP start failed", tsp->session_nonce);
        thread_reset_session(tsp, ctxp->outq);
        r = THREAD_STEP_AGAIN;
        break;
    }
    case NETSIM_OUT_START_ACK:
        // Only a session that was offered but is not yet active is answered here. Otherwise the
        // event is ignored.
        if (tsp->session_nonce == 0 || tsp->session_active)
            break;
        {
            char err[NETSIM_WHY_LEN] = "no SIP call control";
            if (ctxp->sip != nullptr && netsim_sip_answer_pending_remote(ctxp->sip, err, sizeof err))
                break;
            netsim_log("SIP answer failed: %s", err);
        }
        push_error(ctxp->inq, "SIP answer failed", tsp->session_nonce);
        thread_reset_session(tsp, ctxp->outq);
        r = THREAD_STEP_AGAIN;
        break;
    case NETSIM_OUT_SHUTDOWN:
        netsim_log("shutdown signal received");
        // The transmission and queued frame are dropped, and STOP ends the loop, after which
        // netsim_proto_end runs.
        tsp->tx = pending_tx{};
        tsp->pending_frame_valid = false;
        r = THREAD_STEP_STOP;
        break;
    case NETSIM_OUT_RECV:
        // SIP and frame packets share one socket. SIP-looking packets go to call control, or are
        // dropped when there is none, with the local address the receive thread reported or else
        // the link's.
        if (netsim_sip_packet_looks_like(evp->pkt_buf, evp->pkt_len)) {
            if (ctxp->sip != nullptr)
                netsim_sip_handle_packet(ctxp->sip, evp->pkt_buf, evp->pkt_len, &evp->peer_addr,
                                         evp->local_addr.len != 0 ? &evp->local_addr : &ctxp->link.local);
        } else {
            r = thread_process_rx_packet(tsp, ctxp, evp);
        }
        break;
    case NETSIM_OUT_RECV_ERROR: {
        char text[128], why[NETSIM_WHY_LEN];
        std::snprintf(why, sizeof why, "receiving failed: %s", netsim_socket_strerror(evp->err, text, sizeof text));
        netsim_log("%s", why);
        push_error(ctxp->inq, why, tsp->session_nonce);
        thread_reset_session(tsp, ctxp->outq);
        r = THREAD_STEP_AGAIN;
        break;
    }
    default:
        SAPPER_ASSERT(false && "unexpected out queue event", "netsim");
    }
    // Runs for every event type, including those that left the switch early through break.
    netsim_out_ev_cleanup(evp);
    return r;
}

// At most one out-queue event is handled per pass.
thread_step_result thread_handle_outgoing(netsim_thread_state* tsp, thread_ctx* ctxp)
{
    netsim_out_ev ev;
    if (!queue_out_tryget(ctxp->outq, &ev))
        return THREAD_STEP_NONE;
    return thread_handle_event(tsp, ctxp, &ev);
}

namespace {

// Publishes the registration state and the reason for its failure. Without a SIP handle the state
// is running with no reason.
void set_title_status(thread_ctx* ctxp)
{
    if (ctxp->title_status == nullptr)
        return;
    bool ready = ctxp->sip != nullptr && netsim_sip_registration_ready(ctxp->sip);
    ctxp->title_status->store(ready ? NETSIM_TITLE_REGISTERED : NETSIM_TITLE_RUNNING);
    if (ctxp->title_reason == nullptr)
        return;
    netsim_sip_reg_problem p = ctxp->sip != nullptr ? netsim_sip_registration_problem(ctxp->sip)
                                                    : netsim_sip_reg_problem::none;
    int reason = NETSIM_REASON_NONE;
    switch (p) {
    case netsim_sip_reg_problem::no_answer:
        reason = NETSIM_REASON_NO_ANSWER;
        break;
    case netsim_sip_reg_problem::wrong_password:
        reason = NETSIM_REASON_WRONG_PASSWORD;
        break;
    case netsim_sip_reg_problem::refused:
        reason = NETSIM_REASON_REFUSED;
        break;
    case netsim_sip_reg_problem::none:
        break;
    }
    ctxp->title_reason->store(reason);
}

void publish_gauge(const netsim_thread_state* tsp, thread_ctx* ctxp)
{
    if (ctxp->gauge == nullptr)
        return;
    // The gauge shows -1 until a first RTT sample arrives.
    ctxp->gauge->rtt_us.store(tsp->rtprop_lpf_valid ? tsp->rtprop_lpf_us : -1);
}

} // namespace

// matches means the event belongs to the current session. CONNECTED, ENDED, ERROR, CROSSED and
// ACKED events for any other session are ignored, while OFFER, FRIEND_REGISTERED and REFUSED do
// not check this.
void thread_apply_sip_event(netsim_thread_state* tsp, thread_ctx* ctxp, const netsim_sip_event* evp)
{
    const netsim_sip_session& s = evp->session;
    bool matches = s.valid && s.session_nonce != 0 && tsp->session_nonce != 0 && s.session_nonce == tsp->session_nonce;
    switch (evp->type) {
    case NETSIM_SIP_EV_FRIEND_REGISTERED:
        if (!push_friend_registered(ctxp->inq, evp->peer_user()))
            push_error(ctxp->inq, "couldn't pass on a friend registered", 0);
        break;
    case NETSIM_SIP_EV_OFFER:
        // An offer starts a session as the answering side without activating it, which waits for
        // CONNECTED. offer_peer is kept for a crossing local start.
        thread_begin_session(tsp, s.session_nonce, s.local_player, s.remote_player, false);
        tsp->local_stream_ssrc = s.local_stream_ssrc;
        tsp->peer_stream_ssrc = s.peer_stream_ssrc;
        tsp->media_target = s.media_addr;
        // The "%s" format copies the peer's name with truncation, without reading it as a format
        // string.
        std::snprintf(ctxp->offer_peer, sizeof ctxp->offer_peer, "%s", evp->peer_user_buf);
        if (!push_start(ctxp->inq, s.local_player, s.session_nonce, evp->peer_user())) {
            push_error(ctxp->inq, "couldn't pass on the peer's start", tsp->session_nonce);
            thread_reset_session(tsp, ctxp->outq);
        } else {
            push_gamestart(ctxp->inq, tsp->session_nonce);
        }
        break;
    case NETSIM_SIP_EV_CONNECTED:
        if (!matches)
            break;
        tsp->local_stream_ssrc = s.local_stream_ssrc;
        tsp->peer_stream_ssrc = s.peer_stream_ssrc;
        tsp->media_target = s.media_addr;
        tsp->session_active = true;
        netsim_log("session connected local_player=%d session=0x%016llx", tsp->local_player + 1,
                   static_cast<unsigned long long>(tsp->session_nonce));
        {
            char media[64];
            format_sockaddr(&tsp->media_target, media, sizeof media);
            netsim_log("session streams local_ssrc=0x%08x peer_ssrc=0x%08x media=%s", tsp->local_stream_ssrc,
                       tsp->peer_stream_ssrc, media);
        }
        push_start_ack(ctxp->inq, tsp->session_nonce);
        break;
    case NETSIM_SIP_EV_ENDED:
        if (!matches)
            break;
        netsim_log("session ended by SIP%s", tsp->exiting ? ", exiting" : "");
        if (!tsp->exiting) {
            // The outcome is peer_left for an active session. Our own unanswered call takes the
            // outcome from the SIP status, and the peer's call that ended before connecting gives
            // call_cancelled.
            netsim_outcome o = netsim_outcome::peer_left;
            if (!tsp->session_active && tsp->session_offer_local)
                o = netsim_outcome_for_call_status(evp->status, evp->timed_out);
            else if (!tsp->session_active)
                o = netsim_outcome::call_cancelled;
            push_exit(ctxp->inq, tsp->session_nonce, static_cast<int>(o));
        }
        thread_reset_session(tsp, ctxp->outq);
        break;
    case NETSIM_SIP_EV_ERROR:
        if (!matches)
            break;
        netsim_log("session ended by a SIP error");
        {
            // An active session gives connection_lost and an unconnected one gives call_refused.
            // Our own unanswered call takes the outcome from the SIP status when there is a status
            // or a time-out.
            netsim_outcome o = tsp->session_active ? netsim_outcome::connection_lost : netsim_outcome::call_refused;
            if (!tsp->session_active && tsp->session_offer_local && (evp->status != 0 || evp->timed_out))
                o = netsim_outcome_for_call_status(evp->status, evp->timed_out);
            push_error(ctxp->inq, "a SIP error", tsp->session_nonce, static_cast<int>(o));
        }
        thread_reset_session(tsp, ctxp->outq);
        break;
    case NETSIM_SIP_EV_REFUSED:
        // Reported as a notice with the peer's name, and any current session is left untouched.
        push_notice(ctxp->inq, static_cast<int>(netsim_outcome::other_level_data), evp->peer_user());
        break;
    case NETSIM_SIP_EV_CROSSED:
        if (!matches)
            break;
        netsim_log("our call withdrawn for the peer's crossing call");
        push_crossed(ctxp->inq, tsp->session_nonce);
        thread_reset_session(tsp, ctxp->outq);
        break;
    case NETSIM_SIP_EV_ACKED:
        if (!matches)
            break;
        // Called before peer_acked is set, since the slow-start end acts only while slow start is
        // still on.
        thread_end_slow_start(tsp, netsim_monotonic_ns(), "ACK");
        tsp->peer_acked = true;
        break;
    default:
        break;
    }
    set_title_status(ctxp);
}

void thread_drain_sip_events(netsim_thread_state* tsp, thread_ctx* ctxp)
{
    if (ctxp->sip == nullptr)
        return;
    netsim_sip_event ev;
    while (netsim_sip_pop_event(ctxp->sip, &ev))
        thread_apply_sip_event(tsp, ctxp, &ev);
}

// SIP events are drained first so the out event sees the latest state. A pass that failed or reset
// the session returns before anything is sent. The queued frame is promoted before sending, so a
// new frame goes out in the same pass. Delivery comes after sending, so a peer frame waiting for
// our first send can be delivered at once. The wakeup is the earliest of 100 ms, the transmission
// deadline and SIP's.
thread_step_result thread_iterate(netsim_thread_state* tsp, thread_ctx* ctxp, netsim_deadline_t* wakep)
{
    *wakep = NETSIM_DEADLINE_NOW;
    thread_drain_sip_events(tsp, ctxp);
    set_title_status(ctxp);
    thread_step_result r = thread_handle_outgoing(tsp, ctxp);
    if (r != THREAD_STEP_NONE)
        return r;
    if (ctxp->sip != nullptr) {
        netsim_sip_run(ctxp->sip);
        thread_drain_sip_events(tsp, ctxp);
    }
    thread_promote_pending_frame(tsp);
    r = thread_send_ready(tsp, ctxp);
    if (r != THREAD_STEP_NONE)
        return r;
    thread_deliver_ready_frames(tsp, ctxp);
    publish_gauge(tsp, ctxp);
    *wakep = thread_next_wakeup(tsp);
    if (ctxp->sip != nullptr)
        *wakep = netsim_sip_next_wakeup(ctxp->sip, *wakep);
    return THREAD_STEP_NONE;
}

// Initialises the state before an optional direct session starts. The liveness callbacks are
// registered with SIP only after that.
void netsim_proto_begin(netsim_thread_state* tsp, thread_ctx* ctxp)
{
    thread_state_init(tsp);
    netsim_log("thread start local=%s:%s sip=%s:%s local_nonce=0x%016llx", ctxp->local_host, ctxp->local_port,
               ctxp->sip_host, ctxp->sip_port, static_cast<unsigned long long>(tsp->local_nonce));
    if (ctxp->direct.valid)
        thread_begin_direct(tsp, &ctxp->direct);
    if (ctxp->sip != nullptr)
        netsim_sip_set_liveness(ctxp->sip, thread_session_live, tsp, thread_session_heard);
}

// The stop flag is set and the out queue woken before the receive thread is joined. SIP is
// destroyed and the link closed only after the receive thread, which reads from the link, has
// ended.
void netsim_proto_end(netsim_thread_state* tsp, thread_ctx* ctxp)
{
    ctxp->rx.stop_requested.store(true);
    if (ctxp->outq != nullptr)
        queue_out_wake(ctxp->outq);
    if (ctxp->rx_started)
        netsim_thread_join(ctxp->rx_thr);
    ctxp->rx_started = false;
    netsim_sip_destroy(ctxp->sip);
    ctxp->sip = nullptr;
    netsim_link_close(&ctxp->link);
    netsim_log("thread stop send_stop=%d session_active=%d exiting=%d peer_frame_seen=%d", 1,
               tsp->session_active ? 1 : 0, tsp->exiting ? 1 : 0, tsp->peer_frame_seen ? 1 : 0);
}

// AGAIN runs the next pass at once. NONE waits until the wake deadline or a new out-queue event,
// and STOP ends the loop.
void* netsim_thread(void* arg)
{
    auto* a = static_cast<netsim_thread_arg*>(arg);
    netsim_proto_begin(a->ts, a->ctx);
    for (;;) {
        netsim_deadline_t wake = NETSIM_DEADLINE_NOW;
        thread_step_result r = thread_iterate(a->ts, a->ctx, &wake);
        if (r == THREAD_STEP_STOP)
            break;
        if (r == THREAD_STEP_AGAIN)
            continue;
        queue_out_wait_until(a->ctx->outq, wake);
    }
    netsim_proto_end(a->ts, a->ctx);
    return nullptr;
}

// The receive thread starts first and reads from the link and out queue set here. If the session
// thread cannot start, the receive thread is stopped and joined, so nothing is left running.
bool netsim_threads_start(netsim_thread_arg* argp, netsim_thread_t* thrp)
{
    thread_ctx* ctxp = argp->ctx;
    ctxp->rx.link = &ctxp->link;
    ctxp->rx.outq = ctxp->outq;
    ctxp->rx.stop_requested.store(false);
    ctxp->rx_started = netsim_thread_create(&ctxp->rx_thr, netsim_rx_thread, &ctxp->rx);
    if (!ctxp->rx_started)
        return false;
    if (!netsim_thread_create(thrp, netsim_thread, argp)) {
        ctxp->rx.stop_requested.store(true);
        netsim_thread_join(ctxp->rx_thr);
        ctxp->rx_started = false;
        return false;
    }
    return true;
}

void netsim_threads_shutdown(netsim_out_queue* outq, netsim_in_queue* inq, netsim_thread_t thr)
{
    // Reports can no longer block the thread, and nobody reads the ones already queued.
    queue_in_close(inq);
    netsim_out_ev ev{};
    ev.type = NETSIM_OUT_SHUTDOWN;
    // The shutdown event goes through the same out queue as every other event, so the thread
    // handles any events queued before it first.
    queue_out_put(outq, &ev);
    netsim_thread_join(thr);
    // After the join, any session reports still in the in queue are discarded.
    queue_in_clear_session(inq);
}
