// The receive thread: blocks on the socket and queues every datagram for the protocol thread.
// It never blocks on the queue, and only a broken socket ends it.
#include "netsim/netsim_debug.h"
#include "netsim/netsim_instrument.h"
#include "netsim/netsim_thread.h"

#include "platform/sapper_log.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t RX_BUF_LEN = 4096;

int receive(netsim_rx_ctx* rx, uint8* buf, std::size_t len, netsim_sockaddr* from, int* errp)
{
    *errp = 0;
    if (rx->link == nullptr || rx->link->recv == nullptr) {
        *errp = EBADF; // no path to read
        return -1;
    }
    return rx->link->recv(rx->link->arg, buf, len, from, errp);
}

void put_error(netsim_rx_ctx* rx, int err)
{
    netsim_out_ev ev{};
    ev.type = NETSIM_OUT_RECV_ERROR;
    ev.err = err;
    // The error is worth waiting for: it tells the game why nothing comes any more.
    while (!queue_out_put_rx(rx->outq, &ev, &rx->stop_requested)) {
        if (rx->stop_requested.load())
            return;
        queue_out_wait_change(rx->outq, netsim_deadline_after_ms(10));
    }
}

} // namespace

void* netsim_rx_thread(void* arg)
{
    auto* rx = static_cast<netsim_rx_ctx*>(arg);
    uint32 drop_every = netsim_rx_drop_every_env();
    uint64 seed = 0;
    if (drop_every != 0) {
        seed = netsim_loss_seed(2);
        sapper_log_printf("netsim-rx: synthetic loss enabled, dropping 1 in %u packets\n", drop_every);
    }
    uint32 count = 0;
    uint8* buf = nullptr;
    for (;;) {
        if (rx->stop_requested.load()) {
            queue_out_wake(rx->outq);
            break;
        }
        if (buf == nullptr)
            buf = static_cast<uint8*>(std::malloc(RX_BUF_LEN));
        if (buf == nullptr) {
            put_error(rx, ENOMEM);
            break;
        }
        netsim_sockaddr from;
        int err = 0;
        int n = receive(rx, buf, RX_BUF_LEN, &from, &err);
        if (n < 0) {
            if (netsim_socket_err_wouldblock(err) || netsim_socket_err_transient(err))
                continue;
            put_error(rx, err);
            break;
        }
        // Nothing SIP or frame-sized is empty or larger than the buffer: a cut datagram is junk.
        if (n == 0 || static_cast<std::size_t>(n) > RX_BUF_LEN)
            continue;
        ++count;
        if (drop_every != 0 && netsim_loss_roll(seed, count, drop_every)) {
            sapper_log_printf("netsim-rx: synthetic drop packet=%u len=%d\n", count, n);
            continue;
        }
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_RECV;
        ev.recv_ns = netsim_monotonic_ns();
        ev.peer_addr = from;
        ev.pkt_len = static_cast<std::size_t>(n);
        ev.pkt_buf = buf;
        // A full queue drops the datagram rather than block: the peer retransmits.
        if (queue_out_put_rx(rx->outq, &ev, &rx->stop_requested))
            buf = nullptr;
    }
    std::free(buf);
    return nullptr;
}
