// Arbitrary datagrams through the protocol thread's receive path of a running session: the
// SIP/frame test, the decoder and the whole frame exchange. The input is cut into datagrams at
// each length byte; between them the game sends its next frame once it has the peer's last one,
// as the lockstep game does.
#include "netsim/netsim_thread.h"

#include <cstdlib>
#include <cstring>

namespace {

int null_tx(void*, const uint8* buf, std::size_t len, const netsim_sockaddr*, int* errp)
{
    *errp = 0;
    netsim_pkt p;
    if (!decode_packet(buf, len, &p))
        std::abort(); // whatever came in, what goes out is a frame packet
    return static_cast<int>(len);
}

struct world {
    netsim_out_queue outq;
    netsim_in_queue inq;
    thread_ctx* ctx;
    netsim_thread_state ts;
    world()
    {
        queue_out_init(&outq);
        queue_in_init(&inq);
        ctx = thread_ctx_alloc();
        ctx->outq = &outq;
        ctx->inq = &inq;
        ctx->link.send = null_tx;
        thread_state_init(&ts);
    }
};

// Runs the loop until idle; returns the highest peer frame the game was given.
uint32 drain(world& w, uint32 got)
{
    netsim_in_ev ev;
    netsim_deadline_t wake;
    for (int i = 0; i < 64; ++i) {
        while (queue_in_tryget(&w.inq, &ev))
            if (ev.type == NETSIM_IN_FRAME && ev.frame > got)
                got = ev.frame;
        if (thread_iterate(&w.ts, w.ctx, &wake) == THREAD_STEP_NONE && queue_out_len(&w.outq) == 0)
            break;
    }
    while (queue_in_tryget(&w.inq, &ev))
        if (ev.type == NETSIM_IN_FRAME && ev.frame > got)
            got = ev.frame;
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static world w;
    netsim_out_ev left;
    while (queue_out_tryget(&w.outq, &left))
        netsim_out_ev_cleanup(&left);
    netsim_direct_session d{};
    d.valid = true;
    d.nonce = 0x0102030405060708ull; // the nonce of the seed packets
    d.local_player = 0;
    d.local_ssrc = 0x11111111u;
    d.peer_ssrc = 0;
    netsim_sockaddr_ipv4(&d.media_target, 0x7F000001u, 5004);
    thread_begin_direct(&w.ts, &d);
    uint32 frame = 0, got = 0;
    size_t i = 0;
    while (i < size) {
        size_t len = data[i++];
        if (len > size - i)
            len = size - i;
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_RECV;
        ev.recv_ns = netsim_monotonic_ns();
        netsim_sockaddr_ipv4(&ev.peer_addr, (len & 1) ? 0x7F000001u : 0x7F000002u, 5004);
        ev.pkt_len = len;
        ev.pkt_buf = static_cast<uint8*>(std::malloc(len > 0 ? len : 1));
        if (len > 0)
            std::memcpy(ev.pkt_buf, data + i, len);
        i += len;
        queue_out_put(&w.outq, &ev);
        if (frame == got) {
            netsim_out_ev fr{};
            fr.type = NETSIM_OUT_FRAME;
            fr.frame = ++frame;
            fr.bits = static_cast<uint8>(frame);
            queue_out_put(&w.outq, &fr);
        }
        got = drain(w, got);
        if (!w.ts.session_active)
            break; // the session failed: the game leaves it
    }
    netsim_in_ev ev;
    while (queue_in_tryget(&w.inq, &ev)) {
    }
    return 0;
}
