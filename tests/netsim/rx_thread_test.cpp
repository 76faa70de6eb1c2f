// The receive thread against the errors a socket gives: would-block and transient ones are
// ridden out, cut and empty datagrams dropped, and only a broken socket ends the thread, after
// one receive-error event.
#include "netsim/netsim_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct step {
    int ret; // byte count, or -1 with err
    int err;
};

struct script {
    std::vector<step> steps;
    std::size_t next = 0; // touched by the receive thread only
};

int scripted_recv(void* arg, uint8* buf, std::size_t len, netsim_sockaddr* from, netsim_sockaddr* to, int* errp)
{
    auto* s = static_cast<script*>(arg);
    netsim_sockaddr_ipv4(from, 0x7F000001u, 5004);
    // Every other datagram says which of our addresses it came to.
    if (s->next % 2 == 0)
        netsim_sockaddr_ipv4(to, 0x0A000001u + static_cast<uint32>(s->next), 5060);
    if (s->next >= s->steps.size()) {
        *errp = EBADF; // the script is over: the socket breaks
        return -1;
    }
    step st = s->steps[s->next++];
    *errp = st.ret < 0 ? st.err : 0;
    if (st.ret > 0)
        std::memset(buf, 0x80, std::min<std::size_t>(len, static_cast<std::size_t>(st.ret)));
    return st.ret;
}

std::vector<netsim_out_ev> run_rx(script& s)
{
    netsim_out_queue q;
    queue_out_init(&q);
    netsim_link link{};
    link.recv = scripted_recv;
    link.arg = &s;
    netsim_rx_ctx rx;
    rx.link = &link;
    rx.stop_requested.store(false);
    rx.outq = &q;
    netsim_thread_t thr;
    EXPECT_TRUE(netsim_thread_create(&thr, netsim_rx_thread, &rx));
    netsim_thread_join(thr);
    std::vector<netsim_out_ev> out;
    netsim_out_ev ev;
    while (queue_out_tryget(&q, &ev)) {
        out.push_back(ev);
        out.back().pkt_buf = nullptr;
        netsim_out_ev_cleanup(&ev);
    }
    queue_out_destroy(&q);
    return out;
}

TEST(NetsimRxThread, RidesOutOrdinaryErrors)
{
    const int ordinary[] = {EAGAIN, EINTR, ETIMEDOUT, ECONNREFUSED, ECONNRESET, ENETDOWN,
                            ENETUNREACH, EHOSTDOWN, EHOSTUNREACH, ENOBUFS, EPERM};
    for (int err : ordinary) {
        SCOPED_TRACE(err);
        script s;
        s.steps = {{-1, err}, {44, 0}, {-1, err}, {-1, err}, {44, 0}};
        std::vector<netsim_out_ev> ev = run_rx(s);
        ASSERT_EQ(ev.size(), 3u);
        EXPECT_EQ(ev[0].type, NETSIM_OUT_RECV);
        EXPECT_EQ(ev[0].pkt_len, 44u);
        EXPECT_EQ(ev[1].type, NETSIM_OUT_RECV);
        EXPECT_EQ(ev[2].type, NETSIM_OUT_RECV_ERROR);
        EXPECT_EQ(ev[2].err, EBADF);
    }
}

TEST(NetsimRxThread, BrokenSocketEndsTheThreadAfterOneEvent)
{
    for (int err : {EBADF, ENOTSOCK, EFAULT, EINVAL}) {
        SCOPED_TRACE(err);
        script s;
        s.steps = {{44, 0}, {-1, err}, {44, 0}};
        std::vector<netsim_out_ev> ev = run_rx(s);
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[0].type, NETSIM_OUT_RECV);
        EXPECT_EQ(ev[1].type, NETSIM_OUT_RECV_ERROR);
        EXPECT_EQ(ev[1].err, err);
        EXPECT_EQ(s.next, 2u); // nothing received after the error
    }
}

TEST(NetsimRxThread, DatagramsUpToTheLargestUdpPayloadEmptyAndCutOnesDropped)
{
    script s;
    // The largest UDP payload goes through whole; one cut by the buffer and an empty one do not.
    s.steps = {{65507, 0}, {0, 0}, {65537, 0}, {65536, 0}, {1, 0}};
    std::vector<netsim_out_ev> ev = run_rx(s);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].pkt_len, 65507u);
    EXPECT_EQ(ev[1].pkt_len, 65536u);
    EXPECT_EQ(ev[2].pkt_len, 1u);
    EXPECT_EQ(ev[3].type, NETSIM_OUT_RECV_ERROR);
    // Where each came to, when the path said: the first (step 0) did, the third (step 3) not.
    netsim_sockaddr want{};
    netsim_sockaddr_ipv4(&want, 0x0A000001u, 5060);
    EXPECT_TRUE(netsim_sockaddr_same(&ev[0].local_addr, &want));
    EXPECT_EQ(ev[1].local_addr.len, 0u);
}

} // namespace
