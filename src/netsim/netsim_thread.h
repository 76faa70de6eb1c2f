// The NetSim protocol thread: it owns the socket's sending side and the frame exchange, takes
// the out-queue's events, and reports to the game through the in-queue. The frame exchange is
// lockstep over datagrams: one transmission per game frame, acknowledged by the peer's own
// sequence numbers, retransmitted with back-off, and delivered to the game strictly in order.
#pragma once

#include "netsim/netsim_link.h"
#include "netsim/netsim_packet.h"
#include "netsim/netsim_platform.h"
#include "netsim/netsim_queue.h"
#include "platform/sapper_types.h"

#include <atomic>
#include <cstddef>

inline constexpr int NETSIM_FRAME_WINDOW = 32;
// Frames sent to the peer's announced address before it is heard (its first valid frame, or the
// ACK of our answer): that address is whatever the offer or answer named, perhaps a third
// party's, so a call nobody real is on makes only these few datagrams there.
inline constexpr uint32 NETSIM_UNHEARD_FRAME_SENDS = 4;
inline constexpr int NETSIM_SEQ_WINDOW = 4;

struct remote_frame_slot {
    bool valid;
    uint32 frame;
    uint8 bits;
    uint64 first_recv_ns;
};

struct peer_frame_seen_slot {
    bool valid;
    uint32 frame;
    int count;
};

struct peer_seq_slot {
    bool valid;
    uint32 tx_seq;
};

struct pending_tx {
    bool active;  // still to be delivered to the peer
    bool matched; // the peer's packet with the same sequence number and frame was seen
    int type;     // always NETSIM_OUT_FRAME
    netsim_pkt_meta pkt;
    int retries;    // send attempts
    int send_count; // successful sends
    uint64 first_send_ns;
    uint64 first_try_ns;
    int peer_frame_base;
    int peer_frame_count;
    int retry_ms;              // the current interval, 0 before the first
    netsim_deadline_t next_tx; // 0 now, NETSIM_DEADLINE_NEVER unscheduled
};

struct netsim_thread_state {
    remote_frame_slot slots[NETSIM_FRAME_WINDOW];
    peer_frame_seen_slot peer_seen[NETSIM_FRAME_WINDOW];
    peer_seq_slot peer_seq[NETSIM_SEQ_WINDOW];
    pending_tx prev_tx;
    pending_tx tx;
    uint32 pending_frame;
    uint8 pending_frame_bits;
    uint64 local_nonce;
    uint64 session_nonce;
    uint32 local_stream_ssrc;
    uint32 peer_stream_ssrc;
    int32 rtprop_lpf_us;
    uint32 last_peer_ct_ms;
    uint32 last_peer_tor_local_ms;
    netsim_sockaddr media_target;
    netsim_sockaddr media_source;
    uint32 last_delivered;
    uint32 last_peer_unseen_frame;
    uint32 last_peer_tx_seq;
    uint32 next_tx_seq;
    int local_player;
    int remote_player;
    bool peer_frame_seen;
    bool media_source_valid;
    bool exiting;
    bool session_active;
    bool session_offer_local;
    bool pending_frame_valid;
    bool prev_tx_valid;
    bool last_peer_recv_valid;
    bool peer_acked;
    bool last_peer_timing_valid;
    bool rtprop_lpf_valid;
    // Counters for tests and the link simulator's figures; the exchange does not read them.
    uint32 stat_sends;   // datagrams handed to the link
    uint32 stat_resends; // of them, sends beyond the first of a transmission
    uint32 stat_held;    // sends held back while the peer was not yet heard
    uint32 unheard_sends; // frames sent before the peer was heard (capped)
    int32 last_theta_ms; // the latest clock offset estimate
};

enum thread_step_result { THREAD_STEP_NONE = 0, THREAD_STEP_AGAIN = 1, THREAD_STEP_STOP = 2 };
enum peer_seq_result { PEER_SEQ_REPEAT = 0, PEER_SEQ_ACCEPT = 1, PEER_SEQ_GAP = 2 };

// The link's round-trip time for the player, published by the protocol loop and read by the game.
struct netsim_link_gauge {
    std::atomic<int32> rtt_us{-1}; // -1: not measured in this session
};

// The receive thread's context.
struct netsim_rx_ctx {
    const netsim_link* link;
    std::atomic<bool> stop_requested;
    netsim_out_queue* outq;
};

// A session begun with known parameters, without SIP (tests and the link simulator).
struct netsim_direct_session {
    bool valid;
    uint64 nonce;
    int local_player; // 0 the caller, 1 the answerer
    uint32 local_ssrc;
    uint32 peer_ssrc;
    netsim_sockaddr media_target;
};

struct netsim_sip; // SIP call control; null while the loop runs without it

// Everything the protocol loop works with besides its state: the datagram path, SIP call
// control, the queues, and where it keeps the title status. Owned by whoever made it (the
// instance), which frees it once the loop has ended (netsim_proto_end).
struct thread_ctx {
    netsim_link link;
    char local_host[64];
    char local_port[16];
    char sip_host[64]; // the SIP server as configured, empty in registrar mode
    char sip_port[16];
    netsim_rx_ctx rx;
    netsim_thread_t rx_thr;
    bool rx_started;
    netsim_sip* sip;
    netsim_out_queue* outq;
    netsim_in_queue* inq;
    std::atomic<int>* title_status; // the netsim_title_status values; null: none kept
    std::atomic<int>* title_reason; // the netsim_title_reason values; null: none kept
    netsim_link_gauge* gauge;       // the link's figures as the game shows them; null: none kept
    char offer_peer[64];            // the caller's name of the call offered last
    netsim_direct_session direct;   // begun when the loop starts, when valid
};

thread_ctx* thread_ctx_alloc();
void thread_ctx_free(thread_ctx* ctxp);

// The protocol loop: its beginning (the state made, the direct session begun, SIP told how to
// ask whether the session is live), one pass of its body (thread_iterate, below), and its end
// (the receive thread stopped and joined, SIP call control destroyed, the path closed). The
// protocol thread is these three around a wait on the out-queue; a stepped instance calls them
// itself.
void netsim_proto_begin(netsim_thread_state* tsp, thread_ctx* ctxp);
void netsim_proto_end(netsim_thread_state* tsp, thread_ctx* ctxp);

// The thread bodies: arg is a netsim_thread_arg (the protocol thread) or the netsim_rx_ctx.
struct netsim_thread_arg {
    thread_ctx* ctx;
    netsim_thread_state* ts;
};
void* netsim_thread(void* arg);
void* netsim_rx_thread(void* arg);

// Starts both threads for a filled context and a state; false (nothing left running) when one
// cannot start. The argument record must live until the thread is joined.
bool netsim_threads_start(netsim_thread_arg* argp, netsim_thread_t* thrp);
// Queues the shutdown, lets no report block the thread, and joins it.
void netsim_threads_shutdown(netsim_out_queue* outq, netsim_in_queue* inq, netsim_thread_t thr);

// The sync time-out: SAPPER_NETSIM_SYNC_TIMEOUT in ms, default 1000 (also for 0, "" or junk).
// The sync time-out: how long the link may stay silent before the game ends with "connection
// lost". It is the link's grace (SAPPER.INI NetSim LinkGrace, default 10 s: a hiccup of a few
// seconds freezes the game and it goes on), unless SAPPER_NETSIM_SYNC_TIMEOUT (ms, tests) says
// otherwise. A peer that keeps a shorter one ends the game cleanly on its own side, with a BYE.
inline constexpr uint32 NETSIM_RETRY_CAP_MAX_MS = 250;
uint64 netsim_sync_timeout_ns();
uint32 netsim_sync_timeout_parse_ms(const char* text, uint32 fallback);

// One protocol thread's state, driven by the loop or, in the link simulator, by the test.
void thread_state_init(netsim_thread_state* tsp);
void thread_clear_session(netsim_thread_state* tsp);
void thread_begin_session(netsim_thread_state* tsp, uint64 session_nonce, int local_player, int remote_player,
                          bool session_offer_local);
void thread_begin_direct(netsim_thread_state* tsp, const netsim_direct_session* dp);
void thread_local_frame(netsim_thread_state* tsp, uint32 frame, uint8 bits);
bool thread_tx_blocks_frame(const netsim_thread_state* tsp);
void thread_queue_pending_frame(netsim_thread_state* tsp, uint32 frame, uint8 bits);
void thread_set_tx(netsim_thread_state* tsp, uint32 frame, uint8 bits);
void thread_promote_pending_frame(netsim_thread_state* tsp);
thread_step_result thread_send_ready(netsim_thread_state* tsp, thread_ctx* ctxp);
// The frame path of a received datagram that is not SIP.
thread_step_result thread_process_rx_packet(netsim_thread_state* tsp, thread_ctx* ctxp, const netsim_out_ev* evp);
peer_seq_result thread_accept_peer_seq(netsim_thread_state* tsp, const netsim_pkt* pktp);
void thread_update_rtprop_lpf(netsim_thread_state* tsp, int32 sample_us);
void thread_deliver_ready_frames(netsim_thread_state* tsp, thread_ctx* ctxp);
void thread_end_slow_start(netsim_thread_state* tsp, uint64 now_ns, const char* why);
bool thread_in_slow_start(const netsim_thread_state* tsp);
int thread_retry_ms(const netsim_thread_state* tsp);
int thread_retry_cap_ms();
netsim_deadline_t thread_next_wakeup(const netsim_thread_state* tsp);
bool thread_session_live(void* arg);
// Any valid frame from the peer in this session.
bool thread_session_heard(void* arg);
void thread_fail_session(netsim_thread_state* tsp, thread_ctx* ctxp, const char* why);
void thread_reset_session(netsim_thread_state* tsp, netsim_out_queue* outq);
struct netsim_sip_event;
// Applies one SIP event to the session; applies every queued one.
void thread_apply_sip_event(netsim_thread_state* tsp, thread_ctx* ctxp, const netsim_sip_event* evp);
void thread_drain_sip_events(netsim_thread_state* tsp, thread_ctx* ctxp);
// Takes and handles at most one out event.
thread_step_result thread_handle_outgoing(netsim_thread_state* tsp, thread_ctx* ctxp);
// Handles one out event already taken (cleans it up).
thread_step_result thread_handle_event(netsim_thread_state* tsp, thread_ctx* ctxp, netsim_out_ev* evp);
// One pass of the loop without its wait; returns the step result and the wake-up time.
thread_step_result thread_iterate(netsim_thread_state* tsp, thread_ctx* ctxp, netsim_deadline_t* wakep);
