// Two protocol threads with their receive threads over real UDP sockets on loopback, each
// driven by a game loop of its own: every frame crosses both ways, in order, with its byte,
// and both shut down cleanly.
#include "netsim/netsim_thread.h"

#include "../test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

#ifdef NETSIM_LOOPBACK_SYNTHETIC_LOSS
// Built a second time with synthetic loss on both sides: the settings are read once, so they
// go in before anything runs.
[[maybe_unused]] const bool loss_env = [] {
    setenv("SAPPER_NETSIM_TX_DROP_EVERY", "4", 1);
    setenv("SAPPER_NETSIM_RX_DROP_EVERY", "5", 1);
    setenv("SAPPER_NETSIM_LOSS_SEED", "12345", 1);
    return true;
}();
#endif

constexpr uint32 FRAMES = 200;
// Frames played after the counted ones, as a game drains at its end: what carries the last
// counted frame across is the frames that follow it.
constexpr uint32 TAIL = 8;

uint8 bits_of(int player, uint32 frame)
{
    return static_cast<uint8>((frame * 5u + static_cast<uint32>(player) * 11u) & 0x1F);
}

struct endpoint {
    netsim_out_queue outq;
    netsim_in_queue inq;
    thread_ctx* ctx = nullptr;
    netsim_thread_state ts;
    netsim_thread_arg arg{};
    netsim_thread_t thr{};
    uint32 delivered = 0;
    bool in_order = true;
    std::string error;
};

void open(endpoint& e)
{
    char err[256];
    e.ctx = thread_ctx_alloc();
    netsim_link_request req{"127.0.0.1", "0", nullptr, nullptr};
    ASSERT_TRUE(netsim_link_open_udp(nullptr, &req, &e.ctx->link, err, sizeof err)) << err;
    queue_out_init(&e.outq);
    queue_in_init(&e.inq);
}

void start(endpoint& e, const endpoint& peer, int player)
{
    thread_ctx* ctx = e.ctx;
    ctx->outq = &e.outq;
    ctx->inq = &e.inq;
    ctx->direct.valid = true;
    ctx->direct.nonce = 0x5EED5EED5EED5EEDull;
    ctx->direct.local_player = player;
    ctx->direct.local_ssrc = 100u + static_cast<uint32>(player);
    ctx->direct.peer_ssrc = 101u - static_cast<uint32>(player);
    ctx->direct.media_target = peer.ctx->link.local;
    e.arg = netsim_thread_arg{ctx, &e.ts};
    ASSERT_TRUE(netsim_threads_start(&e.arg, &e.thr));
}

// The game's side of the lockstep: submit a frame, wait for the peer's. What happens in the
// tail, once the counted frames are over, counts for nothing.
void play(endpoint& e, int player)
{
    for (uint32 f = 1; f <= FRAMES + TAIL; ++f) {
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_FRAME;
        ev.frame = f;
        ev.bits = bits_of(player, f);
        queue_out_put(&e.outq, &ev);
        for (;;) {
            netsim_in_ev in;
            if (!queue_in_timedget(&e.inq, &in, 5000)) {
                if (f <= FRAMES)
                    e.error = "no frame " + std::to_string(f) + " in 5 s";
                return;
            }
            if (in.type == NETSIM_IN_ERROR) {
                if (f <= FRAMES)
                    e.error = in.why;
                return;
            }
            if (in.type != NETSIM_IN_FRAME)
                continue;
            if (in.frame != f || in.bits != bits_of(1 - player, f))
                e.in_order = false;
            if (f <= FRAMES)
                ++e.delivered;
            break;
        }
    }
}

TEST(NetsimLoopback, FramesCrossBothWays)
{
    testutil::LogCapture log;
    ASSERT_TRUE(netsim_platform_init());
    endpoint a, b;
    open(a);
    open(b);
    start(a, b, 0);
    start(b, a, 1);
    std::thread tb([&b] { play(b, 1); });
    play(a, 0);
    tb.join();
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(a.delivered, FRAMES);
    EXPECT_EQ(b.delivered, FRAMES);
    EXPECT_TRUE(a.in_order);
    EXPECT_TRUE(b.in_order);
    for (endpoint* e : {&a, &b}) {
        netsim_threads_shutdown(&e->outq, &e->inq, e->thr); // the thread closes the socket
        thread_ctx_free(e->ctx);
        queue_out_destroy(&e->outq);
        queue_in_destroy(&e->inq);
    }
    netsim_platform_cleanup();
#ifdef NETSIM_LOOPBACK_SYNTHETIC_LOSS
    std::string text = log.text();
    EXPECT_NE(text.find("netsim: synthetic loss seed 12345 (SAPPER_NETSIM_LOSS_SEED)\n"), std::string::npos);
    EXPECT_NE(text.find("netsim: synthetic tx loss enabled, dropping 1 in 4 packets\n"), std::string::npos);
    EXPECT_NE(text.find("netsim-rx: synthetic loss enabled, dropping 1 in 5 packets\n"), std::string::npos);
    EXPECT_NE(text.find("netsim: synthetic tx drop packet="), std::string::npos);
    EXPECT_NE(text.find("netsim-rx: synthetic drop packet="), std::string::npos);
#else
    EXPECT_EQ(log.text().find("synthetic"), std::string::npos);
#endif
}

} // namespace
