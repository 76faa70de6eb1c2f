// NetSim as the game uses it, in process: the game's side (session control, the frame glue,
// the frame clock's NetSim calls) runs for real over loopback against a second NetSim instance
// that the test drives as the peer. Both begin their session with known parameters (no SIP).
#include "game/frameclock.h"
#include "game/game.h"
#include "game/netsim_glue.h"
#include "netsim/netsim.h"
#include "netsim/netsim_friends.h"
#include "netsim/netsim_instance.h"
#include "netsim/netsim_platform.h"
#include "netsim/netsim_queue.h"
#include "netsim/netsim_sip_sdp.h"
#include "netsim/netsim_thread.h"
#include "platform/input.h"
#include "record/esrf.h"
#include "record/esrf_feed.h"
#include "app/title.h"
#include "record/record.h"
#include "game/sapper.h"
#include "game/scores.h"
#include "sound/sound_int.h"
#include "platform/draw_api.h"
#include "platform/sdl_vid.h"

#include "../game/fake_frameclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64 NONCE = 0xC0FFEE1234ull;
constexpr uint32 SYNC_TIMEOUT_MS = 400;

uint16 free_port()
{
    netsim_socket_t s = NETSIM_NO_SOCKET;
    char desc[64], err[128];
    if (!netsim_socket_open_bound_udp("127.0.0.1", "0", &s, desc, sizeof desc, err, sizeof err))
        return 0;
    netsim_sockaddr a{};
    netsim_socket_getsockname(s, &a);
    netsim_socket_close(s);
    char text[64];
    format_sockaddr(&a, text, sizeof text);
    return static_cast<uint16>(std::atoi(std::strrchr(text, ':') + 1));
}

std::string direct_text(int player, uint16 target_port)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d,%llx,127.0.0.1:%u", player, static_cast<unsigned long long>(NONCE),
                  static_cast<unsigned>(target_port));
    return buf;
}

// The other machine: a NetSim instance of its own, driven through its queues.
struct Peer {
    netsim_instance* ns = nullptr;

    bool start(int player, uint16 port, uint16 target_port)
    {
        ns = netsim_instance_create(netsim_instance_params{});
        std::string arg = "bob~alice@127.0.0.1:" + std::to_string(port);
        netsim_direct_session d{};
        char why[128];
        if (!netsim_configure(ns, arg.c_str()) ||
            !netsim_direct_parse(direct_text(player, target_port).c_str(), &d, why, sizeof why))
            return false;
        netsim_set_direct_session(ns, d);
        return netsim_startup(ns);
    }
    void stop()
    {
        netsim_instance_destroy(ns);
        ns = nullptr;
    }
    void send(uint32 frame, uint8 bits)
    {
        netsim_out_ev ev{};
        ev.type = NETSIM_OUT_FRAME;
        ev.frame = frame;
        ev.bits = bits;
        ev.nonce = NONCE;
        netsim_instance_put(ns, ev);
    }
    // The game's byte of a frame as the peer receives it; -1 when none came.
    int recv(uint32 frame)
    {
        netsim_in_ev ev;
        netsim_in_queue* inq = netsim_instance_inq(ns);
        while (inq != nullptr && queue_in_timedget(inq, &ev, 3000))
            if (ev.type == NETSIM_IN_FRAME && ev.frame == frame)
                return ev.bits;
        return -1;
    }
};

std::atomic<int> quit_calls{0};
bool quit_at_once()
{
    ++quit_calls;
    return true;
}

// The game's view of itself, with the program's quit request answered by the test.
void set_quit_check(bool (*quit)())
{
    static const netsim_game_view* game_view = netsim_get_game_view();
    static netsim_game_view v;
    if (quit == nullptr) {
        netsim_set_game_view(game_view);
        return;
    }
    v = *game_view;
    v.quit_requested = quit;
    netsim_set_game_view(&v);
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class NetsimGlue : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        char t[] = "/tmp/netsim-glue-XXXXXX";
        dir = mkdtemp(t);
        std::filesystem::current_path(dir);
        setenv("SAPPER_NETSIM_SYNC_TIMEOUT", std::to_string(SYNC_TIMEOUT_MS).c_str(), 1);
        // A short back-stop: the tests below end within it.
        setenv("SAPPER_NETSIM_SIP_TIMER_L", "3000", 1);
    }
    static void TearDownTestSuite()
    {
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir);
    }

    void SetUp() override
    {
        local = GetParam();
        uint16 lport = free_port(), pport = free_port();
        ASSERT_NE(lport, 0);
        ASSERT_NE(pport, 0);
        setenv("SAPPER_NETSIM_TEST_SESSION", direct_text(local, pport).c_str(), 1);
        std::string arg = "alice~bob@127.0.0.1:" + std::to_string(lport);
        ASSERT_TRUE(netsim_configure(arg.c_str()));
        unsetenv("SAPPER_NETSIM_TEST_SESSION");
        dgstate.netsim = true;
        dgstate.sappers = 2;
        dgstate.nplayers = 1;
        dgstate.ftime = 1; // no pacing: the link sets the pace
        escape = false;
        pausef = false;
        set_quit_check(nullptr);
        netsim_sync_enabled(true);
        ASSERT_TRUE(netsim_running());
        ASSERT_TRUE(peer.start(1 - local, pport, lport));
        ASSERT_TRUE(netsim_start_session(local == 0));
        ASSERT_TRUE(netsim_session_active());
        ASSERT_EQ(netsim_local_player(), local);
        ASSERT_EQ(netsim_session_nonce(), NONCE);
        input_reset_network();
    }
    void TearDown() override
    {
        set_quit_check(nullptr);
        netsim_shutdown();
        peer.stop();
        dgstate.netsim = false;
        escape = false;
        resetframe(false);
    }

    bool frame(uint32 n, bool freeze = false, bool pause = false, bool quit = false, bool* rfreeze = nullptr,
               bool* rpause = nullptr)
    {
        return netsim_game_frame(n, freeze, pause, false, quit, rfreeze, rpause);
    }

    static inline std::string dir;
    int local = 0;
    Peer peer;
};

TEST_P(NetsimGlue, EachFrameExchangesBothControlBytes)
{
    for (uint32 n = 1; n <= 6; ++n) {
        peer.send(n, static_cast<uint8>(n & 0x1F));
        if (n % 2 == 0)
            input_latch_row(KEY_FIRE); // the local fire key, held for this frame
        ASSERT_TRUE(frame(n));
        int remote = 1 - local;
        EXPECT_EQ(network_bits[remote], n & 0x1F) << n;
        EXPECT_EQ(peer.recv(n), network_bits[local]) << n;
        EXPECT_EQ(network_bits[local] != 0, n % 2 == 0) << n;
        EXPECT_FALSE(escape);
        EXPECT_LT(std::abs(dgstate.netsim_remote_lead_ms), 1000);
    }
}

TEST_P(NetsimGlue, FreezeAndPauseFlagsTravelBothWays)
{
    bool rfreeze = false, rpause = false;
    peer.send(1, 0x80 | 0x20);
    ASSERT_TRUE(frame(1, true, true, false, &rfreeze, &rpause));
    EXPECT_EQ(peer.recv(1), 0x80 | 0x20);
    EXPECT_TRUE(rfreeze);
    EXPECT_TRUE(rpause);
    EXPECT_TRUE(netsim_remote_pause_active());
    EXPECT_EQ(network_bits[1 - local], 0) << "link flags never reach the sapper's controls";
    peer.send(2, 0x01);
    ASSERT_TRUE(frame(2, false, false, false, &rfreeze, &rpause));
    EXPECT_EQ(peer.recv(2), 0);
    EXPECT_FALSE(rfreeze);
    EXPECT_FALSE(rpause);
    EXPECT_FALSE(netsim_remote_pause_active());
}

TEST_P(NetsimGlue, APeerQuitStopsThisSideOnTheSameFrame)
{
    peer.send(1, 0);
    ASSERT_TRUE(frame(1));
    peer.send(2, 0x40);
    ASSERT_TRUE(frame(2));
    EXPECT_TRUE(escape);
    EXPECT_TRUE(netsim_quit_synced());
    EXPECT_EQ(netsim_quitter(), 1 - local);
    // After the quit nothing more is exchanged: the game leaves on this frame.
    EXPECT_TRUE(frame(3));
    netsim_end_game_session(false);
    EXPECT_FALSE(netsim_quit_synced());
    EXPECT_EQ(netsim_quitter(), -1);
    EXPECT_FALSE(netsim_session_active());
}

TEST_P(NetsimGlue, ALocalQuitGoesAcrossAndNamesThisPlayer)
{
    peer.send(1, 0x40); // both quit on the same frame
    ASSERT_TRUE(frame(1, false, false, true));
    EXPECT_EQ(peer.recv(1) & 0x40, 0x40);
    EXPECT_TRUE(escape);
    EXPECT_EQ(netsim_quitter(), local);
    // Both quit: player 1 hangs up at once, player 2 waits for it (2 s at most).
    auto t0 = std::chrono::steady_clock::now();
    netsim_end_game_session(false);
    if (local == 0) {
        EXPECT_LT(seconds_since(t0), 0.5);
    }
    EXPECT_FALSE(netsim_session_active());
}

TEST_P(NetsimGlue, ASilentPeerEndsTheFrameWithinTheBound)
{
    peer.send(1, 0);
    ASSERT_TRUE(frame(1));
    input_set_network_controls(0, 0x1F);
    input_set_network_controls(1, 0x1F);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(frame(2)); // the peer sends no frame 2
    EXPECT_LT(seconds_since(t0), SYNC_TIMEOUT_MS / 1000.0 + 2.0);
    EXPECT_TRUE(escape);
    EXPECT_EQ(network_bits[0], 0);
    EXPECT_EQ(network_bits[1], 0);
    EXPECT_TRUE(netsim_is_error());
}

TEST_P(NetsimGlue, AQuitRequestEndsTheWaitForTheFirstFrame)
{
    set_quit_check(quit_at_once);
    quit_calls = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(frame(1));
    EXPECT_LT(seconds_since(t0), 1.0);
    EXPECT_GE(quit_calls.load(), 1);
    EXPECT_TRUE(escape);
}

TEST_P(NetsimGlue, AQuitRequestMidGameStillTakesTheFrameThatIsOnItsWay)
{
    peer.send(1, 0);
    ASSERT_TRUE(frame(1));
    set_quit_check(quit_at_once);
    // The peer's frame 2 comes late; the quit request (a closed window, a stop signal) must
    // not abandon it, or the two machines would stop on different frames.
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        peer.send(2, 0x04);
    });
    bool ok = frame(2);
    late.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(network_bits[1 - local], 0x04);
    // With the peer silent it still ends, within two sync time-outs.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(frame(3));
    EXPECT_LT(seconds_since(t0), 2.5 * SYNC_TIMEOUT_MS / 1000.0 + 0.5);
}

TEST_P(NetsimGlue, OnlyTheFirstSyncedFrameCountsAGameWithTheFriend)
{
    int i = netsim_friend_find("bob");
    ASSERT_GE(i, 0);
    unsigned before = netsim_friend_at(i)->games_played;
    for (uint32 n = 1; n <= 3; ++n) {
        peer.send(n, 0);
        ASSERT_TRUE(frame(n));
    }
    i = netsim_friend_find("bob");
    EXPECT_EQ(netsim_friend_at(i)->games_played, before + 1);
    EXPECT_EQ(netsim_friend_selected(), i);
}

// What the player sees of the session during a game lies in the display's overlay: the frame
// the game draws and reads back stays as it was.
TEST_P(NetsimGlue, TheMarksOfARoundLieOverTheFrameAndGoAfterTwoSeconds)
{
    ddap->gclear();
    uint32 before = vga_frame_hash();
    netsim_round_begins();
    EXPECT_EQ(video_overlay_text(OVERLAY_MARK_LOCAL), "YOU");
    EXPECT_EQ(video_overlay_text(OVERLAY_MARK_PEER), "BOB");
    EXPECT_EQ(vga_frame_hash(), before);
    std::vector<uint8> shown(static_cast<std::size_t>(VGA_FRAME_W * VGA_FRAME_H));
    video_compose_frame(shown.data());
    EXPECT_NE(std::memcmp(shown.data(), vga_frame(), shown.size()), 0) << "the marks are shown";
    auto t0 = std::chrono::steady_clock::now();
    uint32 n = 1;
    for (; seconds_since(t0) < 2.3; ++n) {
        peer.send(n, 0);
        ASSERT_TRUE(frame(n));
        EXPECT_GE(peer.recv(n), 0);
        if (seconds_since(t0) < 1.5) {
            EXPECT_EQ(video_overlay_text(OVERLAY_MARK_LOCAL), "YOU") << n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(video_overlay_text(OVERLAY_MARK_LOCAL), "");
    EXPECT_EQ(video_overlay_text(OVERLAY_MARK_PEER), "");
    EXPECT_EQ(vga_frame_hash(), before);
}

// The sappers of a round start side by side: each mark stays clear of the other and on the
// screen, wherever the pair stands.
TEST_P(NetsimGlue, TheMarksOfSappersSideBySideDoNotMeet)
{
    struct place {
        int16 x0, x1, y;
    } places[] = {{132, 152, 180}, {152, 132, 180}, {0, 20, 18}, {284, 304, 180}, {140, 140, 180}};
    const sapper saved0 = digdat[0], saved1 = digdat[1];
    for (const place& p : places) {
        digdat[0].dob.x = p.x0;
        digdat[1].dob.x = p.x1;
        digdat[0].dob.y = digdat[1].dob.y = p.y;
        netsim_round_begins();
        int16 ax = 0, ay = 0, bx = 0, by = 0;
        ASSERT_TRUE(video_overlay_place(OVERLAY_MARK_LOCAL, &ax, &ay));
        ASSERT_TRUE(video_overlay_place(OVERLAY_MARK_PEER, &bx, &by));
        const int aw = static_cast<int>(video_overlay_text(OVERLAY_MARK_LOCAL).size()) * 12;
        const int bw = static_cast<int>(video_overlay_text(OVERLAY_MARK_PEER).size()) * 12;
        const bool meet = ax < bx + bw && bx < ax + aw && ay < by + 12 && by < ay + 12;
        EXPECT_FALSE(meet) << p.x0 << "," << p.x1 << ": " << ax << "," << ay << " and " << bx << "," << by;
        EXPECT_GE(std::min(ax, bx), 0);
        EXPECT_LE(std::max(ax + aw, bx + bw), 320);
        EXPECT_GE(std::min(ay, by), 0);
    }
    digdat[0] = saved0;
    digdat[1] = saved1;
}

// A peer silent for a while: the player sees whom the game waits for and how long it still may,
// and once the frame comes the game goes on and the words are gone.
TEST_P(NetsimGlue, ASilentPeerShowsTheWaitAndTheGameGoesOn)
{
    peer.send(1, 0);
    ASSERT_TRUE(frame(1));
    std::atomic<bool> done{false};
    std::string seen;
    std::thread watch([&] {
        while (!done.load()) {
            std::string t = video_overlay_text(OVERLAY_MESSAGE1);
            if (!t.empty())
                seen = t;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(SYNC_TIMEOUT_MS * 3 / 4));
        peer.send(2, 0x04);
    });
    bool ok = frame(2);
    late.join();
    done.store(true);
    watch.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(network_bits[1 - local], 0x04);
    EXPECT_EQ(seen.rfind("WAITING FOR BOB ", 0), 0u) << seen;
    EXPECT_EQ(video_overlay_text(OVERLAY_MESSAGE1), "");
    peer.send(3, 0);
    EXPECT_TRUE(frame(3));
}

// The peer plays frames 1..bits.size() as the game side asks for them (its protocol thread
// holds one frame ahead at most), and keeps what it received of each.
struct PeerPlayer {
    Peer* peer;
    std::vector<uint8> bits;
    std::vector<int> got;
    std::thread t;
    uint32 first = 1;
    void start()
    {
        t = std::thread([this] {
            for (std::size_t i = 0; i < bits.size(); ++i) {
                peer->send(static_cast<uint32>(first + i), bits[i]);
                int b = peer->recv(static_cast<uint32>(first + i));
                got.push_back(b);
                if (b < 0)
                    return;
            }
        });
    }
    void join() { t.join(); }
};

TEST_P(NetsimGlue, DrainingRunsFrozenFramesUntilThePeerFreezesToo)
{
    resetframe(true);
    PeerPlayer pp{&peer, {0, 0, 0x80}, {}, {}};
    pp.start();
    escape = true; // the game ended by the exit key: draining keeps and restores it
    netsim_drain_frames();
    pp.join();
    EXPECT_EQ(getframe(), 3u);
    EXPECT_TRUE(escape);
    EXPECT_FALSE(netsim_draining());
    EXPECT_TRUE(netsim_session_active()) << "the drain ended by the peer's freeze, not by a failure";
    EXPECT_EQ(pp.got, (std::vector<int>{0x80, 0x80, 0x80}));
}

// One ordinary game frame on this side while pp plays its frames.
void peer_frame_then(PeerPlayer& pp)
{
    newframe();
    pp.join();
}

std::atomic<int> feed_polls{0};
uint8 feed_quit_later(void*, int keyset, uint32)
{
    if (keyset == 0)
        ++feed_polls;
    return feed_polls.load() >= 2 ? CTRL_QUIT : 0;
}

TEST_P(NetsimGlue, AnExitRequestWhileDrainingSendsNoQuit)
{
    resetframe(true);
    PeerPlayer pp{&peer, {0}, {}, {}};
    pp.start();
    // The exit key (here from the test feed) while draining ends the drain at the next frame,
    // and is not turned into a quit on the link: the game is over already.
    feed_polls = 0;
    input_set_test_feed(feed_quit_later, nullptr);
    netsim_drain_frames();
    input_set_test_feed(nullptr, nullptr);
    pp.join();
    EXPECT_EQ(pp.got, std::vector<int>{0x80});
    EXPECT_EQ(getframe(), 2u);
    EXPECT_FALSE(netsim_quit_synced());
    EXPECT_FALSE(escape) << "restored";
}

TEST_P(NetsimGlue, PauseFramesCarryTheLocalPause)
{
    resetframe(true);
    bool rpause = false;
    peer.send(1, 0x20);
    ASSERT_TRUE(pauseframe(true, &rpause));
    EXPECT_TRUE(rpause);
    EXPECT_EQ(peer.recv(1), 0x80 | 0x20) << "a pause frame is a frozen frame with the pause flag";
}

TEST_P(NetsimGlue, ThePauseRunsUntilBothHaveLetGo)
{
    resetframe(true);
    initlives();
    // This side pauses; the peer joins the pause for two frames, then lets go.
    PeerPlayer pp{&peer, {0x20, 0x20, 0, 0}, {}, {}};
    pp.start();
    pausef = true;
    testpause();
    pp.join();
    EXPECT_EQ(getframe(), 4u);
    EXPECT_EQ(pp.got, (std::vector<int>{0xA0, 0xA0, 0xA0, 0x80}));
    EXPECT_FALSE(pausef);
    EXPECT_FALSE(escape);
}

TEST_P(NetsimGlue, APeerPauseHoldsThisSideToo)
{
    resetframe(true);
    initlives();
    PeerPlayer pp{&peer, {0x20}, {}, {}};
    pp.start();
    peer_frame_then(pp);
    // The peer's pause reached this side with its frame; the pause run waits until it ends.
    EXPECT_TRUE(netsim_remote_pause_active());
    PeerPlayer rest{&peer, {0x20, 0, 0}, {}, {}};
    rest.first = 2;
    rest.start();
    testpause();
    rest.join();
    EXPECT_EQ(getframe(), 4u);
    EXPECT_FALSE(netsim_remote_pause_active());
}

TEST_P(NetsimGlue, TheLevelDoneTuneWaitsForThePeersTune)
{
    resetframe(true);
    // No sound device here: this side's tune is over at once, the peer's lasts two frames.
    PeerPlayer pp{&peer, {0x80, 0x80, 0}, {}, {}};
    pp.start();
    soundlevdone();
    pp.join();
    EXPECT_EQ(getframe(), 3u);
    EXPECT_EQ(pp.got, (std::vector<int>{0, 0, 0}));
}

TEST_P(NetsimGlue, TheGameEndDrainsAndHangsUpBeforeTheScores)
{
    resetframe(true);
    srfvalid = true;
    scdat[0].score = scdat[1].score = 0; // nothing to enter in the tables
    PeerPlayer pp{&peer, {0, 0x80}, {}, {}};
    pp.start();
    endofgame(ddap);
    pp.join();
    EXPECT_EQ(pp.got, (std::vector<int>{0x80, 0x80}));
    EXPECT_FALSE(netsim_session_active());
}

bool fill_stale_frame(netsim_in_ev* evp, void*)
{
    evp->type = NETSIM_IN_FRAME;
    evp->frame = 1;
    evp->bits = 0x1F;
    evp->nonce = NONCE ^ 0x5A5A; // the last game's
    return true;
}
bool fill_stale_exit(netsim_in_ev* evp, void*)
{
    evp->type = NETSIM_IN_EXIT;
    evp->nonce = NONCE + 1;
    return true;
}

TEST_P(NetsimGlue, ReportsOfAnotherSessionAreDropped)
{
    netsim_in_queue* inq = netsim_instance_inq(netsim_program());
    ASSERT_NE(inq, nullptr);
    ASSERT_TRUE(queue_in_put_fill(inq, fill_stale_exit, nullptr));
    ASSERT_TRUE(queue_in_put_fill(inq, fill_stale_frame, nullptr));
    peer.send(1, 0x02);
    ASSERT_TRUE(frame(1));
    EXPECT_EQ(network_bits[1 - local], 0x02) << "the stale frame 1 was taken";
    EXPECT_FALSE(netsim_peer_exited());
    EXPECT_TRUE(netsim_session_active());
}

INSTANTIATE_TEST_SUITE_P(BothPlayers, NetsimGlue, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 0 ? "caller" : "answerer"; });

// A call to a peer that never registers with the built-in registrar waits for it no longer than
// the caller's 5 s, and the answerer's wait for a call ends at a quit request.
TEST(NetsimSession, StartsWithoutAPeerEndInTime)
{
    unsetenv("SAPPER_NETSIM_TEST_SESSION");
    uint16 port = free_port();
    std::string arg = "alice~bob@127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(netsim_configure(arg.c_str()));
    netsim_sync_enabled(true);
    ASSERT_TRUE(netsim_running());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(netsim_start_session(true));
    EXPECT_LT(seconds_since(t0), 7.0);
    EXPECT_FALSE(netsim_session_active());
    set_quit_check(quit_at_once);
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(netsim_start_session(false));
    EXPECT_LT(seconds_since(t0), 1.0);
    set_quit_check(nullptr);
    netsim_shutdown();
    EXPECT_FALSE(netsim_running());
    EXPECT_EQ(netsim_title_status_get(), NETSIM_TITLE_OFF);
}

// A start-up that fails (the port is taken) is not retried for 10 s.
TEST(NetsimSession, AFailedStartupHoldsOff)
{
    unsetenv("SAPPER_NETSIM_TEST_SESSION");
    netsim_socket_t s = NETSIM_NO_SOCKET;
    char desc[64], err[128];
    ASSERT_TRUE(netsim_socket_open_bound_udp("127.0.0.1", "0", &s, desc, sizeof desc, err, sizeof err));
    std::string taken = std::strrchr(desc, ':') + 1;
    ASSERT_TRUE(netsim_configure(("alice~bob@127.0.0.1:" + taken).c_str()));
    EXPECT_FALSE(netsim_startup());
    EXPECT_FALSE(netsim_running());
    // The title screen is told which address could not be had.
    char detail[80];
    EXPECT_EQ(netsim_title_problem(detail, sizeof detail), netsim_outcome::cannot_bind);
    EXPECT_EQ(std::string(detail), "127.0.0.1:" + taken);
    netsim_socket_close(s);
    EXPECT_FALSE(netsim_startup()) << "held off although the port is free now";
    // A new /N clears the hold-off.
    ASSERT_TRUE(netsim_configure(("alice~bob@127.0.0.1:" + taken).c_str()));
    EXPECT_TRUE(netsim_startup());
    EXPECT_EQ(netsim_title_problem(detail, sizeof detail), netsim_outcome::none);
    netsim_shutdown();
}

// ---- the replay feed ----

TEST(EsrfFeed, OpensOnlyTwoSapperRecordingsAndTakesTheirSettings)
{
    char t[] = "/tmp/esrf-feed-XXXXXX";
    std::filesystem::path d = mkdtemp(t);
    {
        std::ofstream(d / "one.esrf") << "eSRF 2\nTL MPL 20190212\n1\n20000\n";
        std::ofstream(d / "two.esrf") << "eSRF 2\nTL MPL 20190212\nM2UI3\n15000\n";
    }
    errno = 0;
    EXPECT_FALSE(esrf_netfeed_open((d / "one.esrf").c_str()));
    EXPECT_EQ(errno, 0) << "content, not a file error: the caller says \"not a two Sapper eSRF\"";
    EXPECT_FALSE(esrf_feeding);
    errno = 0;
    EXPECT_FALSE(esrf_netfeed_open((d / "missing.esrf").c_str()));
    EXPECT_EQ(errno, ENOENT);
    dgstate.unlimlives = false;
    ASSERT_TRUE(esrf_netfeed_open((d / "two.esrf").c_str()));
    EXPECT_TRUE(esrf_feeding);
    EXPECT_EQ(dgstate.sappers, 2);
    EXPECT_EQ(dgstate.startlev, 3);
    EXPECT_TRUE(dgstate.unlimlives);
    EXPECT_EQ(bonusscore, 15000);
    // Only the side whose sapper quit in the recording raises the exit request; without a
    // quit record either side may.
    esrf_feedslot(1);
    EXPECT_TRUE(esrf_feed_quitting(-1));
    EXPECT_TRUE(esrf_feed_quitting(1));
    EXPECT_FALSE(esrf_feed_quitting(0));
    // A delivered byte that differs is reported once, and the game goes on.
    testing::internal::CaptureStderr();
    esrf_feed_checkinput(0, 0x04, 0x04);
    EXPECT_FALSE(esrf_failed);
    esrf_feed_checkinput(0, 0x08, 0x04);
    esrf_feed_checkinput(1, 0x08, 0x04);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(esrf_failed);
    EXPECT_NE(err.find("eSRF: player 1 controls 08 on tick"), std::string::npos) << err;
    EXPECT_EQ(err.find("player 2"), std::string::npos) << "reported once: " << err;
    esrf_stopplay();
    esrf_feeding = false;
    dgstate.unlimlives = false;
    dgstate.startlev = 1;
    std::filesystem::remove_all(d);
}

} // namespace

// ---- the settings both machines share ----

namespace {

TEST(NetsimSettings, TheAnswererPlaysTheCallersSettingsAndRefusesOtherLevels)
{
    int16 lev = dgstate.startlev;
    bool unlim = dgstate.unlimlives;
    const netsim_game_view* gv = netsim_get_game_view();
    ASSERT_NE(gv, nullptr);
    ASSERT_NE(gv->settings, nullptr);
    ASSERT_NE(gv->adopt_settings, nullptr);
    auto publish = [gv](netsim_offer_store* st) {
        netsim_game_settings s{};
        gv->settings(&s);
        netsim_offer_publish(st, s);
    };
    auto adopt = [gv](netsim_offer_store* st) {
        netsim_offered_settings o{};
        if (netsim_offer_take(st, &o))
            gv->adopt_settings(o);
    };
    netsim_offer_store caller, answerer;
    // The caller: level 7, unlimited lives, its levels.
    dgstate.startlev = 7;
    dgstate.unlimlives = true;
    publish(&caller);
    netsim_sdp_desc offer{};
    offer.session_nonce = NONCE;
    offer.stream_ssrc = 0x1234;
    netsim_offer_fill(&caller, &offer);
    // Through the wire: the lines survive the body's writer and reader.
    char body[NETSIM_SDP_BUF_LEN];
    ASSERT_TRUE(netsim_sip_sdp_build(body, sizeof body, "127.0.0.1", "5062", &offer));
    netsim_sdp_desc got{};
    ASSERT_TRUE(netsim_sip_sdp_parse(body, std::strlen(body), &got));
    ASSERT_TRUE(got.has_levels_digest);

    // The answerer with the same levels but its own start level and lives.
    dgstate.startlev = 1;
    dgstate.unlimlives = false;
    publish(&answerer);
    char why[160] = "";
    ASSERT_TRUE(netsim_offer_check(&answerer, &got, why, sizeof why));
    adopt(&answerer);
    EXPECT_EQ(dgstate.startlev, 7);
    EXPECT_TRUE(dgstate.unlimlives);
    // After that game the answerer's own settings are back, for its own games and calls.
    bool was_netsim = dgstate.netsim;
    dgstate.netsim = true;
    netsim_end_game_session(true);
    dgstate.netsim = was_netsim;
    EXPECT_EQ(dgstate.startlev, 1);
    EXPECT_FALSE(dgstate.unlimlives);

    // Other level data (one map character, or the bonus score) is refused.
    int8 saved = dgstate.leveldat[2][3][4];
    dgstate.leveldat[2][3][4] = static_cast<int8>(saved == 'C' ? 'B' : 'C');
    publish(&answerer);
    EXPECT_FALSE(netsim_offer_check(&answerer, &got, why, sizeof why));
    EXPECT_NE(std::string(why).find("different level data"), std::string::npos) << why;
    dgstate.leveldat[2][3][4] = saved;
    uint16 bonus = bonusscore;
    bonusscore = static_cast<uint16>(bonus + 1);
    publish(&answerer);
    EXPECT_FALSE(netsim_offer_check(&answerer, &got, why, sizeof why));
    bonusscore = bonus;

    // An older caller's offer carries no settings: the answerer keeps its own.
    publish(&answerer);
    netsim_sdp_desc old{};
    old.session_nonce = NONCE;
    old.stream_ssrc = 1;
    dgstate.startlev = 2;
    dgstate.unlimlives = false;
    ASSERT_TRUE(netsim_offer_check(&answerer, &old, why, sizeof why));
    adopt(&answerer);
    EXPECT_EQ(dgstate.startlev, 2);
    EXPECT_FALSE(dgstate.unlimlives);
    netsim_game_settings_restore();
    dgstate.startlev = lev;
    dgstate.unlimlives = unlim;
}

} // namespace

// ---- the frame clock follows the peer's lead; the title screen's NetSim row ----

namespace {

TEST(NetsimPacing, ALateFrameDoesNotReadAsAPeerFallenBehind)
{
    struct {
        uint32 frame;
        int lead, want;
    } steps[] = {
        {1, -20, -20}, {2, -20, -20}, {3, -90, -20}, // a retransmission: the spike is ignored
        {4, -20, -20}, {5, 30, 30},                  // a peer ahead is followed at once
        {6, -20, 30},  {7, -20, 30}, {8, -20, 30},  {9, -20, 30}, {10, -20, 30}, {11, -20, 30},
        {12, -20, 30}, {13, -20, -20},               // ... and one that stays behind within 8 frames
        {1, -50, -50},                               // a new session forgets the last one
    };
    for (const auto& s : steps)
        EXPECT_EQ(netsim_lead_filter(s.frame, s.lead), s.want) << s.frame;
}

// The loss the pause screen shows: frames held up by a retransmission, of the last hundred; a
// steady lead behind the peer is no loss, nor is a jitter of a few milliseconds.
TEST(NetsimPacing, TheLossShownCountsTheFramesARetransmissionHeldUp)
{
    for (uint32 f = 1; f <= 200; ++f) {
        int lead = -25 + static_cast<int>(f % 3); // behind and a little jittery
        if (f % 10 == 0)
            lead -= 40; // the frame a lost datagram held up
        netsim_lead_filter(f, lead);
    }
    EXPECT_EQ(netsim_late_frames_pct(), 10);
    // A pace that drifts by a few milliseconds a frame, as the clocks settle, is no loss.
    for (uint32 f = 1; f <= 120; ++f)
        netsim_lead_filter(f, -60 + static_cast<int>(f) * 3 % 90);
    EXPECT_EQ(netsim_late_frames_pct(), 0);
}

TEST(NetsimPacing, ThePeersLeadShortensTheWaitsUntilThePhaseIsCaughtUp)
{
    frameclock_set_source({FakeClock::ticks, FakeClock::delay});
    uint32 ftime = dgstate.ftime;
    dgstate.ftime = 80000;
    dgstate.netsim_remote_lead_ms = 0;
    inittimer();
    for (int i = 0; i < 30; ++i)
        gethrt(false, 1);
    FakeClock::sleeps.clear();
    // The peer runs 40 ms ahead: this side's waits get shorter than a frame, but never shorter
    // than nothing and never by more than the squashed error allows.
    uint32 total = 0;
    for (int i = 0; i < 30; ++i) {
        dgstate.netsim_remote_lead_ms = 40;
        gethrt(false, 1);
    }
    for (uint32 s : FakeClock::sleeps)
        total += s;
    EXPECT_LT(total, 30u * 80u);
    EXPECT_GT(total, 30u * 80u - 200u);
    // A lagging peer (negative lead) lengthens them instead.
    FakeClock::sleeps.clear();
    total = 0;
    for (int i = 0; i < 30; ++i) {
        dgstate.netsim_remote_lead_ms = -40;
        gethrt(false, 1);
    }
    for (uint32 s : FakeClock::sleeps)
        total += s;
    EXPECT_GT(total, 30u * 80u);
    dgstate.netsim_remote_lead_ms = 0;
    dgstate.ftime = ftime;
    frameclock_reset_source();
}

TEST(NetsimTitle, TheNetsimRowIsOfferedOnceConfiguredAndColouredByItsStatus)
{
    unsetenv("SAPPER_NETSIM_TEST_SESSION");
    EXPECT_FALSE(netsim_configure("~bob")); // an invalid argument leaves NetSim unconfigured
    EXPECT_FALSE(mode_available(3));
    ASSERT_TRUE(netsim_configure("alice~bob@127.0.0.1:1"));
    EXPECT_TRUE(mode_available(3));
    // From the simultaneous row the mode key now reaches the NetSim row.
    dgstate.gauntlet = false;
    dgstate.netsim = false;
    dgstate.nplayers = 1;
    dgstate.sappers = 2;
    switchnplayers();
    EXPECT_TRUE(dgstate.netsim);
    EXPECT_EQ(getnmode(), 3);
    // Off, the title loop's call turns it on and the status follows.
    netsim_sync_enabled(true);
    EXPECT_TRUE(netsim_running());
    EXPECT_GE(netsim_title_status_get(), NETSIM_TITLE_STARTING);
    // Leaving the row keeps NetSim running (its registration and the peer's binding stay
    // valid), refusing calls until the row is selected again; shutting down turns it off.
    switchnplayers();
    EXPECT_FALSE(dgstate.netsim);
    sync_netsim_waiter();
    EXPECT_TRUE(netsim_running());
    netsim_shutdown();
    EXPECT_FALSE(netsim_running());
    EXPECT_EQ(netsim_title_status_get(), NETSIM_TITLE_OFF);
}

} // namespace
