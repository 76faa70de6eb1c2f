// The receive thread: blocks on the socket and queues every datagram for the protocol thread.
// It never blocks on the queue, and only a broken socket ends it.
#include "netsim/netsim_debug.h"
#include "netsim/netsim_instrument.h"
#include "netsim/netsim_thread.h"

#include "platform/sapper_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A UDP payload is at most 65,507 bytes (IPv4): a SIP message may be that large, and what is read
// of it is the parser's to cap. Each datagram is queued in a copy of its own size.
constexpr std::size_t RX_BUF_LEN = 65536;

int receive(netsim_rx_ctx* rx, uint8* buf, std::size_t len, netsim_sockaddr* from, netsim_sockaddr* to, int* errp)
{
    *errp = 0;
    std::memset(to, 0, sizeof *to);
    if (rx->link == nullptr || rx->link->recv == nullptr) {
        *errp = EBADF; // no path to read
        return -1;
    }
    return rx->link->recv(rx->link->arg, buf, len, from, to, errp);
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
    auto* buf = static_cast<uint8*>(std::malloc(RX_BUF_LEN));
    if (buf == nullptr)
        put_error(rx, ENOMEM);
    while (buf != nullptr) {
        if (rx->stop_requested.load()) {
            queue_out_wake(rx->outq);
            break;
        }
        netsim_sockaddr from, to;
        int err = 0;
        int n = receive(rx, buf, RX_BUF_LEN, &from, &to, &err);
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
        ev.local_addr = to;
        ev.pkt_len = static_cast<std::size_t>(n);
        ev.pkt_buf = static_cast<uint8*>(std::malloc(ev.pkt_len));
        if (ev.pkt_buf == nullptr)
            continue; // lost, as on a full queue: the peer retransmits
        std::memcpy(ev.pkt_buf, buf, ev.pkt_len);
        // A full queue drops the datagram rather than block: the peer retransmits.
        if (!queue_out_put_rx(rx->outq, &ev, &rx->stop_requested))
            std::free(ev.pkt_buf);
    }
    std::free(buf);
    return nullptr;
}
