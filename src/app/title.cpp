// The title loop: title picture, mode, high scores and animation between games, until the
// exit key.
#include "app/title.h"

#include "app/main.h"
#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/netsim_glue.h"
#include "game/title_anim.h"
#include "netsim/netsim.h"
#include "platform/input.h"
#include "record/esrf_feed.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const game_mode possible_modes[NMODES] = {
    {false, false, 1, 1, false, {{"ONE", 220}, {" PLAYER ", 192}}},
    {false, false, 2, 1, false, {{"TWO", 220}, {" PLAYERS", 184}}},
    {false, false, 1, 2, false, {{"TWO PLAYER", 180}, {"SIMULTANEOUS", 170}}},
    {false, true, 1, 2, false, {{"TWO-PLAYER", 180}, {"NETSIM", 206}}},
    {true, false, 1, 1, false, {{"GAUNTLET", 192}, {"MODE", 216}}},
    {true, false, 1, 2, true, {{"TWO PLAYER", 180}, {"GAUNTLET", 192}}},
};

bool started = false;

namespace {

const char* replay_path = nullptr; // SAPPER_NETSIM_REPLAY: a recording to replay over NetSim
// SAPPER_NETSIM_REPLAY_START: this side starts the replayed game.
const bool replay_start = std::getenv("SAPPER_NETSIM_REPLAY_START") != nullptr;
title_anim anim;                   // the cast on the right half of the title screen

bool matches(const game_mode& m)
{
    return m.gauntlet == dgstate.gauntlet && m.netsim == dgstate.netsim && m.nplayers == dgstate.nplayers &&
           m.sappers == dgstate.sappers;
}

// A replay that cannot go on ends the program through here.
[[noreturn]] void replay_exit(int status)
{
    netsim_shutdown();
    finish_and_exit(status);
}

// Before the title: a replay over NetSim needs the NetSim mode and a readable recording.
void check_replay_start()
{
    replay_path = std::getenv("SAPPER_NETSIM_REPLAY");
    if (replay_path == nullptr)
        return;
    const char* reason = nullptr;
    if (!dgstate.netsim)
        reason = "no NetSim game (/N) to replay it in";
    else {
        errno = 0;
        if (!esrf_netfeed_open(replay_path))
            reason = errno != 0 ? std::strerror(errno) : "not a two Sapper eSRF";
    }
    if (reason != nullptr) {
        std::fprintf(stderr, "eSRF: can't replay %s over NetSim: %s\n", replay_path, reason);
        finish_and_exit(1);
    }
    esrf_feed_set_exit(replay_exit);
    esrf_feed_set_repeats(esrf_feed_repeats_from(std::getenv("SAPPER_NETSIM_REPLAY_REPEAT")));
    // The next game's call may find the peer still hanging up the last one.
    netsim_retry_busy_calls(esrf_feed_repeats() > 0);
}

// After a game fed from a replay: the run ends when the feed failed, stopped or is used up.
void check_replay_end()
{
    if (!esrf_failed && !esrf_stopped && esrf_netfeed_again())
        return;
    // The run ends here, not through the title loop: the games played still count.
    if (netsim_configured() || netsim_friend_count() > 0)
        netsim_friends_save();
    netsim_shutdown();
    finish();
    if (esrf_failed) {
        std::fprintf(stderr, "eSRF: NetSim replay of %s FAILED\n", replay_path);
        std::exit(2);
    }
    if (esrf_stopped)
        std::exit(3);
    std::exit(0);
}

void draw_title()
{
    soundstop();
    title_anim_cleanup(&anim);
    creatembspr();
    detectjoy();
    ddap->gclear();
    ddap->gtitle();
    outtext(ddap, "S A P P E R", 100, 0, 3);
    shownplayers();
    sync_netsim_waiter();
    showtable(ddap);
}

// Waits on the title screen until a start, a key redefinition or the exit key.
void wait_for_start(bool* by_remote)
{
    int status = netsim_title_status_get();
    bool up_was = false, down_was = false;
    started = false;
    *by_remote = false;
    keyredef = false;
    input_set_updown_start(!dgstate.netsim);
    int16 anim_frame = 0;
    newframe();
    teststart(); // a start key pressed while the title was drawn does not count
    while (!started) {
        sync_netsim_waiter();
        if (dgstate.netsim) {
            if (netsim_title_status_get() != status) {
                shownplayers();
                status = netsim_title_status_get();
                ddap->gflush_sync();
            }
            if (netsim_pump_title_events())
                showtable(ddap);
            bool up = input_row_down(KEY_UP);
            bool down = input_row_down(KEY_DOWN);
            if (up && !up_was) {
                netsim_friend_move(-1);
                showtable(ddap);
            } else if (down && !down_was) {
                netsim_friend_move(1);
                showtable(ddap);
            }
            up_was = up;
            down_was = down;
        }
        started = teststart();
        if (!started && esrf_feeding && replay_start)
            started = true;
        if (!started && dgstate.netsim && netsim_remote_start_requested()) {
            started = true;
            *by_remote = true;
        }
        if (keyredef || escape)
            break;
        if (mode_change) {
            switchnplayers();
            loadscores();
            shownplayers();
            status = netsim_title_status_get();
            sync_netsim_waiter();
            input_set_updown_start(!dgstate.netsim);
            showtable(ddap);
            mode_change = false;
        }
        title_anim_step(&anim, ddap, anim_frame);
        newframe();
        if (++anim_frame > title_anim_last_frame())
            anim_frame = 0;
    }
}

// A NetSim session that could not start: the death tune and a short wait. False when the
// exit key was pressed meanwhile.
bool session_failed()
{
    if (esrf_feeding) {
        std::fprintf(stderr, "eSRF: NetSim replay: no session with the peer\n");
        netsim_shutdown();
        finish_and_exit(3);
    }
    soundstop();
    soundddie();
    for (int i = 0; i < 15 && !escape; ++i)
        newframe();
    return !escape;
}

// Returns false when the program is to end.
bool play_one_game(bool by_remote)
{
    input_reset_network();
    if (dgstate.netsim) {
        cleartopline();
        outtext(ddap, "WAITING FOR PEER", 68, 0, 3);
        ddap->gflush();
        if (!netsim_start_session(!by_remote))
            return session_failed();
        input_enable_network_mode();
        input_set_network_controls(1 - netsim_local_player(), 0);
        esrf_feedslot(netsim_local_player());
    }
    recinit();
    soundwakeup();
    game();
    if (netsim_quit_synced() || esrf_feeding || !escape)
        netsim_drain_frames();
    netsim_end_game_session(!escape);
    if (esrf_feeding) {
        game_dbg_info_emit();
        check_replay_end();
    }
    title_after_game();
    gotgame = true;
    if (gotname) {
        recsavesrf();
        gotgame = false;
    }
    savesrf = false;
    escape = false;
    return true;
}

} // namespace

void title_after_game()
{
    resetframe(false);
    dgstate.ticks = 0;
    deathffwd = false;
    pausef = false;
    input_reset_network();
    // A game quit in the bonus time leaves the other or the intensified palette.
    ddap->gpal(0);
    ddap->ginten(0);
}

bool mode_available(int row)
{
    return row != 3 || netsim_configured();
}

int getnmode()
{
    for (int i = 0; i < NMODES; ++i)
        if (mode_available(i) && matches(possible_modes[i]))
            return i;
    return NMODES - 1;
}

void switchnplayers()
{
    int i = getnmode();
    // A combination outside the table shows the last row; stepping on goes to row 0.
    if (!matches(possible_modes[i]))
        i = NMODES - 1;
    do
        i = possible_modes[i].last ? 0 : i + 1;
    while (!mode_available(i));
    const game_mode& m = possible_modes[i];
    dgstate.gauntlet = m.gauntlet;
    dgstate.netsim = m.netsim;
    dgstate.nplayers = static_cast<int16>(m.nplayers);
    dgstate.sappers = static_cast<int16>(m.sappers);
}

void shownplayers()
{
    int n = getnmode();
    const game_mode& m = possible_modes[n];
    erasetext(ddap, 10, 180, 25, 3);
    erasetext(ddap, 12, 170, 39, 3);
    outtext(ddap, m.title[0].text, static_cast<int16>(m.title[0].x), 25, 3);
    int16 c = 3;
    if (m.netsim) {
        switch (netsim_title_status_get()) {
        case NETSIM_TITLE_OFF:
        case NETSIM_TITLE_STARTING:
            c = 2;
            break;
        case NETSIM_TITLE_RUNNING:
            c = 3;
            break;
        default:
            c = 1;
            break;
        }
    }
    outtext(ddap, m.title[1].text, static_cast<int16>(m.title[1].x), 39, c);
}

void sync_netsim_waiter()
{
    netsim_sync_enabled(dgstate.netsim);
}

bool title_escape_exits_program()
{
    return true;
}

int mainprog()
{
    check_replay_start();
    loadscores();
    escape = false;
    title_anim_init(&anim);
    for (;;) {
        draw_title();
        bool by_remote = false;
        wait_for_start(&by_remote);
        title_anim_cleanup(&anim);
        if (keyredef) {
            keyredef = false;
            flushkeybuf();
            redefkeyb(ddap, false);
            flushkeybuf();
        } else if (savesrf) {
            if (gotgame) {
                recsavesrf();
                gotgame = false;
            }
            savesrf = false;
        } else if (escape) {
            if (title_escape_exits_program())
                break;
            escape = false;
        } else if (!play_one_game(by_remote))
            break;
    }
    title_anim_cleanup(&anim);
    if (netsim_configured() || netsim_friend_count() > 0)
        netsim_friends_save();
    netsim_shutdown();
    finish();
    return 0;
}
