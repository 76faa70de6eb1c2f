/*
 * Implements the two bounded rings declared in netsim_queue.h: a fixed array of NETSIM_QUEUE_LEN
 * slots indexed by head, tail and len, under one mutex and one condition that readers and writers
 * share, so every change broadcasts. Out-queue events may own a malloc'd datagram buffer that
 * moves with the event and is freed by whoever drops it. In-queue events own nothing and are
 * written in place by a fill callback. The push_* reports pack their arguments into a small struct
 * and pass a captureless lambda, which converts to the plain function pointer queue_in_put_fill
 * takes.
 */
#include "netsim/netsim_queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A peer name goes into an event whole or not at all; one with a NUL inside would read back
// as another name.
bool set_user(char (&buf)[NETSIM_USER_LEN], std::string_view user)
{
    // A name of 64 or more characters is refused because the terminating NUL needs a byte of its
    // own: a 63-character name fills bytes 0 to 62 and the NUL goes at 63.
    if (user.size() >= NETSIM_USER_LEN || user.find('\0') != std::string_view::npos)
        return false;
    // An empty view may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!user.empty())
        std::memcpy(buf, user.data(), user.size());
    buf[user.size()] = '\0';
    return true;
}

void out_copy(netsim_out_ev* dst, const netsim_out_ev* src)
{
    // A byte copy is whole here because the event holds no pointer into itself; pkt_buf is copied
    // as a pointer, so both copies name one buffer until the source gives it up.
    std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
}

// The two queues are the same ring of NETSIM_QUEUE_LEN events under a mutex and a condition;
// they differ in what an event owns and in how they wait.

void pop_locked(netsim_out_queue* qp, netsim_out_ev* evp)
{
    out_copy(evp, &qp->items[qp->head]);
    qp->items[qp->head].pkt_buf = nullptr; // the buffer moved to *evp
    // The index wraps: with 32 slots, head 31 becomes 0.
    qp->head = (qp->head + 1) % NETSIM_QUEUE_LEN;
    --qp->len;
}

void pop_locked(netsim_in_queue* qp, netsim_in_ev* evp)
{
    // An in event owns nothing, so the slot is left as it is.
    std::memcpy(static_cast<void*>(evp), &qp->items[qp->head], sizeof *evp);
    qp->head = (qp->head + 1) % NETSIM_QUEUE_LEN;
    --qp->len;
}

// The slot at the tail, filled, becomes the newest event.
template <class Q> void commit_tail_locked(Q* qp)
{
    qp->tail = (qp->tail + 1) % NETSIM_QUEUE_LEN;
    ++qp->len;
    // Broadcast, not signal: gets and puts wait on the same condition, so a single wake could
    // reach a put that still has no room while a get sleeps on.
    netsim_cond_broadcast(&qp->cv);
}

// Takes the oldest event if there is one; a waiting put learns of the room.
template <class Q, class Ev> bool take_locked(Q* qp, Ev* evp)
{
    if (qp->len == 0)
        return false;
    pop_locked(qp, evp);
    netsim_cond_broadcast(&qp->cv);
    return true;
}

template <class Q> void ring_init(Q* qp)
{
    netsim_mutex_init(&qp->mu);
    netsim_cond_init(&qp->cv);
    // Zeroing leaves every slot's pkt_buf null before anything is queued.
    std::memset(static_cast<void*>(qp->items), 0, sizeof qp->items);
    qp->head = qp->tail = qp->len = 0;
}

template <class Q, class Ev> bool ring_tryget(Q* qp, Ev* evp)
{
    netsim_mutex_lock(&qp->mu);
    bool got = take_locked(qp, evp);
    netsim_mutex_unlock(&qp->mu);
    return got;
}

template <class Q> int ring_len(Q* qp)
{
    netsim_mutex_lock(&qp->mu);
    int n = qp->len;
    netsim_mutex_unlock(&qp->mu);
    return n;
}

} // namespace

bool netsim_out_ev_set_peer_user(netsim_out_ev* evp, std::string_view user)
{
    return set_user(evp->peer_user_buf, user);
}
bool netsim_in_ev_set_peer_user(netsim_in_ev* evp, std::string_view user)
{
    return set_user(evp->peer_user_buf, user);
}

void netsim_out_ev_cleanup(netsim_out_ev* evp)
{
    std::free(evp->pkt_buf);
    evp->pkt_buf = nullptr;
    evp->pkt_len = 0;
}

void queue_out_init(netsim_out_queue* qp)
{
    ring_init(qp);
}

void queue_out_put(netsim_out_queue* qp, const netsim_out_ev* evp)
{
    netsim_mutex_lock(&qp->mu);
    while (qp->len >= NETSIM_QUEUE_LEN)
        netsim_cond_wait(&qp->cv, &qp->mu);
    out_copy(&qp->items[qp->tail], evp);
    commit_tail_locked(qp);
    netsim_mutex_unlock(&qp->mu);
}

bool queue_out_put_rx(netsim_out_queue* qp, const netsim_out_ev* evp, const std::atomic<bool>* stop)
{
    // The stop flag is read before the lock, so a stopping receive thread gives up without
    // contending for the queue.
    if (stop != nullptr && stop->load())
        return false;
    netsim_mutex_lock(&qp->mu);
    // With 32 slots and a reserve of 4 the receive thread is refused from 28 queued events on, so
    // the last 4 slots stay for the game's queue_out_put.
    bool room = qp->len < NETSIM_QUEUE_LEN - NETSIM_OUTQ_GAME_RESERVE;
    if (room) {
        out_copy(&qp->items[qp->tail], evp);
        commit_tail_locked(qp);
    }
    netsim_mutex_unlock(&qp->mu);
    return room;
}

bool queue_out_tryget(netsim_out_queue* qp, netsim_out_ev* evp)
{
    return ring_tryget(qp, evp);
}

void queue_out_wake(netsim_out_queue* qp)
{
    netsim_mutex_lock(&qp->mu);
    netsim_cond_broadcast(&qp->cv);
    netsim_mutex_unlock(&qp->mu);
}

void queue_out_wait_until(netsim_out_queue* qp, netsim_deadline_t deadline)
{
    netsim_mutex_lock(&qp->mu);
    // Waits only on an empty queue and at most once: an early wake (a spurious one, or any
    // broadcast) just returns, and callers check the queue again.
    if (qp->len == 0)
        netsim_cond_timedwait(&qp->cv, &qp->mu, deadline);
    netsim_mutex_unlock(&qp->mu);
}

void queue_out_wait_change(netsim_out_queue* qp, netsim_deadline_t deadline)
{
    netsim_mutex_lock(&qp->mu);
    // Waits whatever the length, so any put, take, wake or clear ends the wait.
    netsim_cond_timedwait(&qp->cv, &qp->mu, deadline);
    netsim_mutex_unlock(&qp->mu);
}

void queue_out_clear_session(netsim_out_queue* qp)
{
    netsim_mutex_lock(&qp->mu);
    // Sized to the whole ring, so nkept cannot pass the at most 32 events popped below.
    netsim_out_ev kept[NETSIM_QUEUE_LEN];
    int nkept = 0;
    bool keep_rest = false;
    while (qp->len > 0) {
        netsim_out_ev ev;
        pop_locked(qp, &ev);
        // From the first start or start-ack on, every event belongs to the next session and is
        // kept in order. Before it only shutdown and receive errors survive: FRAME, RECV,
        // SHUTDOWN, START, FRAME leaves SHUTDOWN, START, FRAME.
        if (!keep_rest && (ev.type == NETSIM_OUT_START || ev.type == NETSIM_OUT_START_ACK))
            keep_rest = true;
        // A receive error is about the socket, not the session: the next session needs to know.
        if (keep_rest || ev.type == NETSIM_OUT_SHUTDOWN || ev.type == NETSIM_OUT_RECV_ERROR)
            out_copy(&kept[nkept++], &ev);
        else
            netsim_out_ev_cleanup(&ev);
    }
    // len is already 0 after the drain; refilling from slot 0 keeps the kept events in their old
    // order.
    qp->head = qp->tail = 0;
    for (int i = 0; i < nkept; ++i) {
        out_copy(&qp->items[qp->tail], &kept[i]);
        commit_tail_locked(qp);
    }
    // Also covers the case of nothing kept, where commit_tail_locked never broadcast: a put
    // waiting for room learns of it.
    netsim_cond_broadcast(&qp->cv);
    netsim_mutex_unlock(&qp->mu);
}

int queue_out_len(netsim_out_queue* qp)
{
    return ring_len(qp);
}

void queue_out_destroy(netsim_out_queue* qp)
{
    netsim_mutex_lock(&qp->mu);
    // Popping each event frees its buffer before the mutex and condition are destroyed.
    while (qp->len > 0) {
        netsim_out_ev ev;
        pop_locked(qp, &ev);
        netsim_out_ev_cleanup(&ev);
    }
    netsim_mutex_unlock(&qp->mu);
    netsim_cond_destroy(&qp->cv);
    netsim_mutex_destroy(&qp->mu);
}

void queue_in_init(netsim_in_queue* qp)
{
    ring_init(qp);
    qp->closed = false;
    qp->waiting_puts = 0;
}

bool queue_in_put_fill(netsim_in_queue* qp, bool (*fill)(netsim_in_ev* evp, void* arg), void* arg)
{
    netsim_mutex_lock(&qp->mu);
    // A loop, because a broadcast wakes every waiter and another may take the room first.
    // waiting_puts counts the threads blocked here for queue_in_waiting_puts.
    while (qp->len >= NETSIM_QUEUE_LEN && !qp->closed) {
        ++qp->waiting_puts;
        netsim_cond_wait(&qp->cv, &qp->mu);
        --qp->waiting_puts;
    }
    bool ok = false;
    if (!qp->closed) {
        netsim_in_ev* slot = &qp->items[qp->tail];
        // The zeroed slot lets a fill set only its own fields: names and why read empty, outcome
        // 0.
        std::memset(static_cast<void*>(slot), 0, sizeof *slot);
        ok = fill(slot, arg);
        // A refused fill leaves tail unmoved, so the half-written slot is simply overwritten by
        // the next put.
        if (ok)
            commit_tail_locked(qp);
    }
    netsim_mutex_unlock(&qp->mu);
    return ok;
}

bool queue_in_get(netsim_in_queue* qp, netsim_in_ev* evp)
{
    netsim_mutex_lock(&qp->mu);
    // Once closed, events still queued are handed out until the queue is empty, then take_locked
    // returns false.
    while (qp->len == 0 && !qp->closed)
        netsim_cond_wait(&qp->cv, &qp->mu);
    bool got = take_locked(qp, evp);
    netsim_mutex_unlock(&qp->mu);
    return got;
}

bool queue_in_timedget(netsim_in_queue* qp, netsim_in_ev* evp, uint32 timeout_ms)
{
    // The deadline is taken before locking, so time spent waiting for the lock counts against
    // timeout_ms.
    netsim_deadline_t deadline = netsim_deadline_after_ms(timeout_ms);
    netsim_mutex_lock(&qp->mu);
    while (qp->len == 0 && !qp->closed) {
        // False means the deadline has passed; take_locked still takes an event that arrived in
        // time.
        if (!netsim_cond_timedwait(&qp->cv, &qp->mu, deadline))
            break;
    }
    bool got = take_locked(qp, evp);
    netsim_mutex_unlock(&qp->mu);
    return got;
}

bool queue_in_tryget(netsim_in_queue* qp, netsim_in_ev* evp)
{
    return ring_tryget(qp, evp);
}

void queue_in_clear_session(netsim_in_queue* qp)
{
    netsim_mutex_lock(&qp->mu);
    // In events own nothing, so resetting the indices discards them without freeing; the broadcast
    // lets blocked puts use the room.
    qp->head = qp->tail = qp->len = 0;
    netsim_cond_broadcast(&qp->cv);
    netsim_mutex_unlock(&qp->mu);
}

void queue_in_close(netsim_in_queue* qp)
{
    netsim_mutex_lock(&qp->mu);
    qp->closed = true;
    netsim_cond_broadcast(&qp->cv);
    netsim_mutex_unlock(&qp->mu);
}

int queue_in_len(netsim_in_queue* qp)
{
    return ring_len(qp);
}

int queue_in_waiting_puts(netsim_in_queue* qp)
{
    netsim_mutex_lock(&qp->mu);
    int n = qp->waiting_puts;
    netsim_mutex_unlock(&qp->mu);
    return n;
}

void queue_in_destroy(netsim_in_queue* qp)
{
    // No drain is needed: in events hold no buffers.
    netsim_cond_destroy(&qp->cv);
    netsim_mutex_destroy(&qp->mu);
}

namespace {

struct start_args {
    int player;
    uint64 nonce;
    std::string_view user;
};
struct frame_args {
    uint32 frame;
    uint8 bits;
    int lead;
    uint64 nonce;
};
struct simple_args {
    int type;
    uint64 nonce;
};
struct error_args {
    const char* why;
    uint64 nonce;
    int outcome = 0;
    std::string_view user = {};
};

bool fill_simple(netsim_in_ev* evp, void* arg)
{
    const auto* p = static_cast<simple_args*>(arg);
    evp->type = p->type;
    evp->nonce = p->nonce;
    return true;
}

bool simple(netsim_in_queue* inq, int type, uint64 nonce)
{
    simple_args a{type, nonce};
    return queue_in_put_fill(inq, fill_simple, &a);
}

} // namespace

bool push_start(netsim_in_queue* inq, int player, uint64 nonce, std::string_view peer_user)
{
    // The length is checked before queue_in_put_fill, so an over-long name is refused at once
    // instead of after waiting for room on a full queue.
    if (peer_user.size() >= NETSIM_USER_LEN)
        return false;
    // The fill runs inside queue_in_put_fill, before this call returns, so pointing at the local
    // struct is enough.
    start_args a{player, nonce, peer_user};
    return queue_in_put_fill(
        inq,
        [](netsim_in_ev* evp, void* arg) {
            auto* p = static_cast<start_args*>(arg);
            evp->type = NETSIM_IN_START;
            evp->player = p->player;
            evp->nonce = p->nonce;
            return netsim_in_ev_set_peer_user(evp, p->user);
        },
        &a);
}

bool push_frame(netsim_in_queue* inq, uint32 frame, uint8 bits, int remote_lead_ms, uint64 nonce)
{
    frame_args a{frame, bits, remote_lead_ms, nonce};
    return queue_in_put_fill(
        inq,
        [](netsim_in_ev* evp, void* arg) {
            auto* p = static_cast<frame_args*>(arg);
            evp->type = NETSIM_IN_FRAME;
            evp->frame = p->frame;
            evp->bits = p->bits;
            evp->remote_lead_ms = p->lead;
            evp->nonce = p->nonce;
            return true;
        },
        &a);
}

bool push_exit(netsim_in_queue* inq, uint64 nonce, int outcome)
{
    error_args a{"", nonce, outcome};
    return queue_in_put_fill(
        inq,
        [](netsim_in_ev* evp, void* arg) {
            const auto* p = static_cast<error_args*>(arg);
            evp->type = NETSIM_IN_EXIT;
            evp->nonce = p->nonce;
            evp->outcome = p->outcome;
            return true;
        },
        &a);
}
bool push_crossed(netsim_in_queue* inq, uint64 nonce)
{
    return simple(inq, NETSIM_IN_CROSSED, nonce);
}
bool push_notice(netsim_in_queue* inq, int outcome, std::string_view peer_user)
{
    // Unlike a start, a notice with an over-long name is still queued, with the name left empty.
    if (peer_user.size() >= NETSIM_USER_LEN)
        peer_user = {};
    error_args a{"", 0, outcome, peer_user};
    return queue_in_put_fill(
        inq,
        [](netsim_in_ev* evp, void* arg) {
            const auto* p = static_cast<error_args*>(arg);
            evp->type = NETSIM_IN_NOTICE;
            evp->outcome = p->outcome;
            return netsim_in_ev_set_peer_user(evp, p->user);
        },
        &a);
}
bool push_gamestart(netsim_in_queue* inq, uint64 nonce)
{
    return simple(inq, NETSIM_IN_REMOTE_START, nonce);
}
bool push_start_ack(netsim_in_queue* inq, uint64 nonce)
{
    return simple(inq, NETSIM_IN_START_ACK, nonce);
}

bool push_error(netsim_in_queue* inq, const char* why, uint64 nonce, int outcome)
{
    // A null reason becomes an empty text; snprintf cuts a longer one to NETSIM_WHY_LEN - 1
    // characters and always ends it with a NUL.
    error_args a{why != nullptr ? why : "", nonce, outcome};
    return queue_in_put_fill(
        inq,
        [](netsim_in_ev* evp, void* arg) {
            const auto* p = static_cast<error_args*>(arg);
            evp->type = NETSIM_IN_ERROR;
            evp->nonce = p->nonce;
            evp->outcome = p->outcome;
            std::snprintf(evp->why, sizeof evp->why, "%s", p->why);
            return true;
        },
        &a);
}

bool push_friend_registered(netsim_in_queue* inq, std::string_view peer_user)
{
    if (peer_user.size() >= NETSIM_USER_LEN)
        return false;
    return queue_in_put_fill(
        inq,
        [](netsim_in_ev* evp, void* arg) {
            evp->type = NETSIM_IN_FRIEND_REGISTERED;
            // arg is the address of the peer_user parameter itself, which lives until
            // queue_in_put_fill has run the fill.
            return netsim_in_ev_set_peer_user(evp, *static_cast<std::string_view*>(arg));
        },
        &peer_user);
}
