// The queues around the protocol thread: the session purge, the receive thread's reserve, and
// shutdown that ends within a bound however full either queue is.
#include "netsim/netsim_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

// A RECV event owns a zeroed 44-byte packet buffer, which netsim_out_ev_cleanup releases. Events
// of other types carry no buffer.
netsim_out_ev out_ev(int type)
{
    netsim_out_ev ev{};
    ev.type = type;
    if (type == NETSIM_OUT_RECV) {
        ev.pkt_len = 44;
        ev.pkt_buf = static_cast<uint8*>(std::calloc(1, 44));
    }
    return ev;
}

// Takes events in queue order until it is empty, cleaning each one so every RECV buffer is freed.
std::vector<int> drain_types(netsim_out_queue* q)
{
    std::vector<int> t;
    netsim_out_ev ev;
    while (queue_out_tryget(q, &ev)) {
        t.push_back(ev.type);
        netsim_out_ev_cleanup(&ev);
    }
    return t;
}

TEST(NetsimQueue, SessionPurgeKeepsWhatComesNext)
{
    struct row {
        std::vector<int> in, out;
    };
    const int F = NETSIM_OUT_FRAME, S = NETSIM_OUT_START, A = NETSIM_OUT_START_ACK, X = NETSIM_OUT_SHUTDOWN,
              R = NETSIM_OUT_RECV, E = NETSIM_OUT_RECV_ERROR, T = NETSIM_OUT_STOP;
    // In these rows the events from a START or START_ACK onward stay. Before it only SHUTDOWN and
    // RECV_ERROR stay: {F, X, F} keeps just X, and {R, E, F, R} just E.
    const row rows[] = {
        {{F, F, S, F, X}, {S, F, X}},
        {{F, X, F}, {X}},
        {{R, E, F, R}, {E}},
        {{T, R, A, R, F}, {A, R, F}},
        {{}, {}},
    };
    // Each row gets a fresh queue, destroyed after its check.
    for (const row& r : rows) {
        netsim_out_queue q;
        queue_out_init(&q);
        for (int t : r.in) {
            netsim_out_ev ev = out_ev(t);
            queue_out_put(&q, &ev);
        }
        queue_out_clear_session(&q);
        EXPECT_EQ(drain_types(&q), r.out);
        queue_out_destroy(&q);
    }
}

TEST(NetsimQueue, ReceiveThreadLeavesTheGameItsReserve)
{
    netsim_out_queue q;
    queue_out_init(&q);
    std::atomic<bool> stop{false};
    int put = 0;
    // queue_out_put_rx refuses once only the reserve is left. A refused event is still the
    // caller's, so it is cleaned here.
    for (int i = 0; i < NETSIM_QUEUE_LEN; ++i) {
        netsim_out_ev ev = out_ev(NETSIM_OUT_RECV);
        if (queue_out_put_rx(&q, &ev, &stop))
            ++put;
        else
            netsim_out_ev_cleanup(&ev);
    }
    ASSERT_EQ(put, NETSIM_QUEUE_LEN - NETSIM_OUTQ_GAME_RESERVE);
    // The plain put still fits the reserve, bringing the queue to NETSIM_QUEUE_LEN.
    for (int i = 0; i < NETSIM_OUTQ_GAME_RESERVE; ++i) {
        netsim_out_ev ev = out_ev(NETSIM_OUT_FRAME);
        queue_out_put(&q, &ev); // room for the game's own events
    }
    EXPECT_EQ(queue_out_len(&q), NETSIM_QUEUE_LEN);
    netsim_out_ev ev{};
    // Taking one leaves NETSIM_QUEUE_LEN - 1, still above the receive thread's share, so
    // queue_out_put_rx would wait for room. The stop flag set next makes it give up and return
    // false.
    ASSERT_TRUE(queue_out_tryget(&q, &ev));
    netsim_out_ev_cleanup(&ev);
    stop.store(true);
    ev = out_ev(NETSIM_OUT_RECV);
    EXPECT_FALSE(queue_out_put_rx(&q, &ev, &stop));
    netsim_out_ev_cleanup(&ev);
    queue_out_destroy(&q);
}

TEST(NetsimQueue, PeerNamesTravelWithTheirEvents)
{
    netsim_in_queue q;
    queue_in_init(&q);
    // A 64-character name is refused while 63 is taken. The 300-character error text is not
    // refused but cut to 159. The refused push queues nothing, so exactly three events come out.
    EXPECT_TRUE(push_start(&q, 1, 42, "bob"));
    EXPECT_FALSE(push_start(&q, 1, 42, std::string(64, 'x')));
    EXPECT_TRUE(push_friend_registered(&q, std::string(63, 'y')));
    EXPECT_TRUE(push_error(&q, std::string(300, 'e').c_str(), 0));
    netsim_in_ev ev;
    ASSERT_TRUE(queue_in_tryget(&q, &ev));
    EXPECT_EQ(ev.peer_user(), "bob");
    // A copy is a record of its own: changing the one leaves the other's name as it was.
    netsim_in_ev copy = ev;
    ev.peer_user_buf[0] = 'r';
    EXPECT_EQ(copy.peer_user(), "bob");
    ASSERT_TRUE(queue_in_tryget(&q, &ev));
    EXPECT_EQ(ev.peer_user(), std::string(63, 'y'));
    ASSERT_TRUE(queue_in_tryget(&q, &ev));
    EXPECT_EQ(std::strlen(ev.why), 159u);
    EXPECT_FALSE(queue_in_tryget(&q, &ev));
    queue_in_destroy(&q);
}

// Runs f on a thread of its own; when it does not return within the bound the test fails, and
// since a hang cannot be recovered the test program aborts rather than wait for CTest's time-out.
template <typename F>
void ends_within(F f, std::chrono::seconds bound)
{
    // The promise is shared so the thread can still set it after the caller has returned. The
    // caller keeps only the future.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> fut = done->get_future();
    std::thread t([f, done] {
        f();
        done->set_value();
    });
    // A thread that never ends cannot be joined, hence the abort in place of join.
    if (fut.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "did not end within " << bound.count() << " s";
        std::abort();
    }
    t.join();
}

struct flood {
    // Set by the test thread and read by the receive thread.
    std::atomic<bool> broken{false};
};

// A socket that never stops receiving junk frame-sized datagrams, until it breaks.
int flood_recv(void* arg, uint8* buf, std::size_t, netsim_sockaddr* from, netsim_sockaddr*, int* errp)
{
    auto* f = static_cast<flood*>(arg);
    // Once broken, it fails with EBADF, an error class that ends the receive thread after its
    // receive-error event.
    if (f->broken.load()) {
        *errp = EBADF;
        return -1;
    }
    netsim_sockaddr_ipv4(from, 0x7F000001u, 5004);
    std::memset(buf, 0, 44);
    buf[0] = 0x80;
    buf[1] = 0x60;
    *errp = 0;
    // Yields between datagrams so the flood does not starve the other threads.
    sched_yield();
    return 44;
}

// Reports every byte as sent and never fails.
int null_tx(void*, const uint8*, std::size_t len, const netsim_sockaddr*, int* errp)
{
    *errp = 0;
    return static_cast<int>(len);
}

struct running {
    netsim_out_queue outq;
    netsim_in_queue inq;
    netsim_thread_t thr;
    flood fl;
    thread_ctx* ctx = nullptr;
    netsim_thread_state ts;
    netsim_thread_arg arg{};

    // The queues are set up before the context points at them, and the thread arguments only once
    // the context is filled.
    void start()
    {
        queue_out_init(&outq);
        queue_in_init(&inq);
        ctx = thread_ctx_alloc();
        ctx->outq = &outq;
        ctx->inq = &inq;
        ctx->link.send = null_tx;
        ctx->link.recv = flood_recv;
        ctx->link.arg = &fl;
        ctx->direct.valid = true;
        // The direct session's nonce 77 matches the frames put in the out-queue test.
        ctx->direct.nonce = 77;
        ctx->direct.local_ssrc = 1;
        ctx->direct.peer_ssrc = 2;
        netsim_sockaddr_ipv4(&ctx->direct.media_target, 0x7F000001u, 5004);
        arg = netsim_thread_arg{ctx, &ts};
        // ASSERT in a void member returns from start only, so the caller still goes on.
        ASSERT_TRUE(netsim_threads_start(&arg, &thr));
    }
    void finish()
    {
        // Called only after shutdown has joined the threads: the context goes first, then the
        // queues it points at.
        thread_ctx_free(ctx);
        queue_out_destroy(&outq);
        queue_in_destroy(&inq);
    }
};

TEST(NetsimQueueThreads, FullOutQueueTakesStopAndShutdown)
{
    running r;
    r.start();
    // Forty frames of the session's nonce are put while the flood keeps the protocol thread busy.
    // STOP and shutdown must still get in and end both threads within 10 s.
    for (uint32 f = 1; f <= 40; ++f) {
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_FRAME;
        ev.frame = f;
        ev.nonce = 77;
        queue_out_put(&r.outq, &ev);
    }
    ends_within(
        [&r] {
            netsim_out_ev ev{};
            ev.type = NETSIM_OUT_STOP;
            queue_out_put(&r.outq, &ev);
            netsim_threads_shutdown(&r.outq, &r.inq, r.thr);
        },
        std::chrono::seconds(10));
    r.finish();
}

TEST(NetsimQueueThreads, FullInQueueTakesShutdown)
{
    running r;
    r.start();
    // The game reads nothing: the in-queue fills, then the thread waits to report an error.
    for (int i = 0; i < NETSIM_QUEUE_LEN; ++i)
        ASSERT_TRUE(push_exit(&r.inq, 0));
    // The broken socket makes the receive thread report an error and end. Up to 200 × 5 ms lets
    // the protocol thread take that from the out-queue and block on the full in-queue.
    r.fl.broken.store(true);
    for (int i = 0; i < 200 && queue_out_len(&r.outq) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ends_within([&r] { netsim_threads_shutdown(&r.outq, &r.inq, r.thr); }, std::chrono::seconds(10));
    r.finish();
}

TEST(NetsimQueueThreads, ClosedInQueueReleasesAWaitingPut)
{
    netsim_in_queue q;
    queue_in_init(&q);
    for (int i = 0; i < NETSIM_QUEUE_LEN; ++i)
        ASSERT_TRUE(push_gamestart(&q, 0));
    std::atomic<int> result{-1};
    // -1 means the push has not returned yet; 1 and 0 are its result.
    std::thread t([&] { result.store(push_start_ack(&q, 0) ? 1 : 0); });
    // The put must be waiting for room before the queue closes: that is the wait to release.
    for (int i = 0; i < 5000 && queue_in_waiting_puts(&q) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Both must hold before the close: one put counted as waiting, and it has not yet returned.
    bool waiting = queue_in_waiting_puts(&q) == 1 && result.load() == -1;
    queue_in_close(&q);
    t.join();
    EXPECT_TRUE(waiting) << "the put never waited for room";
    // Closing releases the waiting put with false. The events already queued stay and can still be
    // taken.
    EXPECT_EQ(result.load(), 0);
    netsim_in_ev ev;
    int n = 0;
    while (queue_in_tryget(&q, &ev))
        ++n;
    EXPECT_EQ(n, NETSIM_QUEUE_LEN);
    queue_in_destroy(&q);
}

} // namespace
