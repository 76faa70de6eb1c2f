// The two bounded event queues around the protocol thread. The out-queue carries the game's
// commands and every received datagram to the protocol thread; the in-queue carries the
// thread's reports to the game. Each has its own lock, never held together with the other's.
#pragma once

#include "netsim/netsim_platform.h"
#include "platform/sapper_types.h"

#include <atomic>
#include <cstddef>
#include <string_view>

inline constexpr int NETSIM_QUEUE_LEN = 32;
// Slots of the out-queue the receive thread leaves free for the game's frame, stop and shutdown.
inline constexpr int NETSIM_OUTQ_GAME_RESERVE = 4;
inline constexpr std::size_t NETSIM_USER_LEN = 64;
inline constexpr std::size_t NETSIM_WHY_LEN = 160;

enum netsim_out_kind {
    NETSIM_OUT_FRAME = 101,
    NETSIM_OUT_STOP = 103,
    NETSIM_OUT_START = 104,
    NETSIM_OUT_START_ACK = 105,
    NETSIM_OUT_SHUTDOWN = 106,
    NETSIM_OUT_RECV = 107,
    NETSIM_OUT_RECV_ERROR = 108,
    NETSIM_OUT_ABORT = 109,
};

enum netsim_in_kind {
    NETSIM_IN_START = 201,
    NETSIM_IN_FRAME = 202,
    NETSIM_IN_EXIT = 203,
    NETSIM_IN_ERROR = 204,
    NETSIM_IN_REMOTE_START = 205,
    NETSIM_IN_START_ACK = 206,
    NETSIM_IN_FRIEND_REGISTERED = 207,
    // Something the player is to be told that belongs to no session of this side (an offer
    // refused here: the caller plays other level data), with the outcome and the peer's name.
    NETSIM_IN_NOTICE = 208,
    // Our call was withdrawn for the peer's crossing one, which is to be answered.
    NETSIM_IN_CROSSED = 209,
};

// The events hold no pointer into themselves (a peer name is a NUL-terminated buffer read
// through its accessor), so a copy in or out of a queue slot is whole as it is.
struct netsim_out_ev {
    int type;
    uint32 frame;
    uint8 bits;
    uint64 nonce;
    char peer_user_buf[NETSIM_USER_LEN]; // empty: none
    uint64 recv_ns;
    int err;
    std::size_t pkt_len;
    netsim_sockaddr peer_addr;
    netsim_sockaddr local_addr; // our address it came to (len 0: the path's own)
    uint8* pkt_buf; // received datagrams only; owned by the event (malloc)
    std::string_view peer_user() const { return peer_user_buf; }
};

struct netsim_in_ev {
    int type;
    uint32 frame;
    uint8 bits;
    int remote_lead_ms;
    int player;
    uint64 nonce;
    char peer_user_buf[NETSIM_USER_LEN];
    char why[NETSIM_WHY_LEN];
    int outcome; // exit, error and notice: what the player is told (netsim_outcome; 0: nothing)
    std::string_view peer_user() const { return peer_user_buf; }
};

// False for a name of 64 characters or more.
bool netsim_out_ev_set_peer_user(netsim_out_ev* evp, std::string_view user);
bool netsim_in_ev_set_peer_user(netsim_in_ev* evp, std::string_view user);
// Frees a received datagram's buffer; applied to every out event once handled or dropped.
void netsim_out_ev_cleanup(netsim_out_ev* evp);

struct netsim_out_queue {
    netsim_mutex mu;
    netsim_cond cv;
    netsim_out_ev items[NETSIM_QUEUE_LEN];
    int head, tail, len;
};

struct netsim_in_queue {
    netsim_mutex mu;
    netsim_cond cv;
    netsim_in_ev items[NETSIM_QUEUE_LEN];
    int head, tail, len;
    bool closed;      // shutdown asked: puts give up
    int waiting_puts; // puts waiting for room
};

void queue_out_init(netsim_out_queue* qp);
// The game's put: waits while the queue is full.
void queue_out_put(netsim_out_queue* qp, const netsim_out_ev* evp);
// The receive thread's put: never waits. False (the caller still owns the buffer) when the stop
// flag is set or the queue is too full to leave the game its reserve.
bool queue_out_put_rx(netsim_out_queue* qp, const netsim_out_ev* evp, const std::atomic<bool>* stop);
bool queue_out_tryget(netsim_out_queue* qp, netsim_out_ev* evp);
void queue_out_wake(netsim_out_queue* qp);
void queue_out_wait_until(netsim_out_queue* qp, netsim_deadline_t deadline);
// Waits until the deadline or the next change of the queue, full or not.
void queue_out_wait_change(netsim_out_queue* qp, netsim_deadline_t deadline);
// Drops the events of the session being left, up to the first start or start-ack; shutdown and
// receive-error events stay wherever they are.
void queue_out_clear_session(netsim_out_queue* qp);
int queue_out_len(netsim_out_queue* qp);
void queue_out_destroy(netsim_out_queue* qp);

void queue_in_init(netsim_in_queue* qp);
// Waits while full; fill writes the zeroed slot and commits it by returning true. False when
// fill refused or the queue was closed (shutdown).
bool queue_in_put_fill(netsim_in_queue* qp, bool (*fill)(netsim_in_ev* evp, void* arg), void* arg);
// Waits without limit; false only once the queue is closed and empty.
bool queue_in_get(netsim_in_queue* qp, netsim_in_ev* evp);
bool queue_in_timedget(netsim_in_queue* qp, netsim_in_ev* evp, uint32 timeout_ms);
bool queue_in_tryget(netsim_in_queue* qp, netsim_in_ev* evp);
void queue_in_clear_session(netsim_in_queue* qp);
// Shutdown: from now on every put gives up at once (and a waiting one wakes and gives up).
void queue_in_close(netsim_in_queue* qp);
int queue_in_len(netsim_in_queue* qp);
int queue_in_waiting_puts(netsim_in_queue* qp);
void queue_in_destroy(netsim_in_queue* qp);

// The reports, each a fill of the in-queue; each returns whether the event was queued. Each
// report of a session carries its nonce, so that the game can drop what is left of an earlier
// session (0: tied to none).
bool push_start(netsim_in_queue* inq, int player, uint64 nonce, std::string_view peer_user);
bool push_frame(netsim_in_queue* inq, uint32 frame, uint8 bits, int remote_lead_ms, uint64 nonce);
bool push_exit(netsim_in_queue* inq, uint64 nonce, int outcome = 0);
bool push_gamestart(netsim_in_queue* inq, uint64 nonce);
bool push_start_ack(netsim_in_queue* inq, uint64 nonce);
bool push_error(netsim_in_queue* inq, const char* why, uint64 nonce, int outcome = 0);
bool push_notice(netsim_in_queue* inq, int outcome, std::string_view peer_user);
bool push_crossed(netsim_in_queue* inq, uint64 nonce);
bool push_friend_registered(netsim_in_queue* inq, std::string_view peer_user);
