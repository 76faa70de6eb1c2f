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
#include "platform/sapper_log.h"
#include "platform/sdl_kbd.h"
#include "platform/sdl_vid.h"
#include "record/esrf_feed.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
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

uint64 now_ms()
{
    return static_cast<uint64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int16 centred_x(std::size_t len)
{
    int w = static_cast<int>(len) * 12;
    return static_cast<int16>(w >= 320 ? 0 : (320 - w) / 2);
}

// The session's messages lie in the display's overlay over the top of the title screen: they
// come and go without redrawing it.
constexpr uint64 MESSAGE_MS = 4000;
uint64 message_until_ms = 0;

void show_message(std::string_view line1, std::string_view line2, int16 colour, uint64 for_ms)
{
    video_overlay_set(OVERLAY_MESSAGE1, centred_x(line1.size()), 0, line1, colour, true);
    video_overlay_set(OVERLAY_MESSAGE2, centred_x(line2.size()), 12, line2, colour, true);
    message_until_ms = for_ms != 0 ? now_ms() + for_ms : 0;
}

void clear_message()
{
    video_overlay_clear(OVERLAY_MESSAGE1);
    video_overlay_clear(OVERLAY_MESSAGE2);
    message_until_ms = 0;
}

// What NetSim has to tell the player (a call that failed, a game that ended from the other
// side): shown for a few seconds or until a key, and written to the log.
bool show_outcome()
{
    netsim_outcome o{};
    char peer[64];
    if (!netsim_take_outcome(&o, peer, sizeof peer))
        return false;
    netsim_outcome_text t = netsim_outcome_words(o, peer);
    sapper_log_printf("NetSim: %s%s%s\n", t.line1, t.line2[0] != '\0' ? " " : "", t.line2);
    show_message(t.line1, t.line2, 2, MESSAGE_MS);
    return true;
}

// The NetSim row's state in words, on the line under the top one while the row is selected (a
// message's second line goes over it meanwhile); its colour says the same (red trouble, yellow
// not yet, green ready). Asked afresh every frame, so it is never stale.
void show_row_state()
{
    if (!dgstate.netsim || !video_overlay_text(OVERLAY_MESSAGE2).empty()) {
        video_overlay_clear(OVERLAY_ROW);
        return;
    }
    char detail[80];
    netsim_outcome problem = netsim_title_problem(detail, sizeof detail);
    std::string peer(netsim_call_peer());
    std::string words;
    int16 colour = 3;
    switch (netsim_title_status_get()) {
    case NETSIM_TITLE_OFF:
    case NETSIM_TITLE_STARTING:
        if (problem != netsim_outcome::none) {
            netsim_outcome_text t = netsim_outcome_words(problem, peer, detail);
            words = std::string(t.line1) + " " + t.line2;
            colour = 2;
        } else {
            words = "NETSIM STARTING";
            colour = 2;
        }
        break;
    case NETSIM_TITLE_RUNNING:
        if (netsim_registrar_mode()) {
            words = peer.empty() ? "NO PEER REGISTERED YET" : peer + " NOT REGISTERED YET";
        } else if (problem == netsim_outcome::none || problem == netsim_outcome::not_registered) {
            words = "REGISTERING";
        } else {
            netsim_outcome_text t = netsim_outcome_words(problem, peer, detail);
            words = t.line2[0] != '\0' ? t.line2 : t.line1;
            colour = 2;
        }
        break;
    default:
        words = netsim_registrar_mode() ? (peer.empty() ? "PEER REGISTERED HERE" : peer + " REGISTERED HERE")
                                        : "REGISTERED";
        colour = 1;
        break;
    }
    for (char& ch : words)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    if (words.size() > 26)
        words.resize(26);
    video_overlay_set(OVERLAY_ROW, centred_x(words.size()), 12, words, colour, true);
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
    // NetSim first, so that the row is drawn with the state it is in.
    sync_netsim_waiter();
    shownplayers();
    showtable(ddap);
}

// The call before a NetSim game, while the title screen goes on: its words and count on the top
// line; the exit key (or a pad's Back) withdraws it. True once the session has started.
struct call_wait {
    bool on = false;
    bool answering = false;
};

void show_call(const call_wait& c)
{
    std::string peer(netsim_call_peer());
    if (peer.empty())
        peer = "PEER";
    if (peer.size() > 12)
        peer.resize(12);
    char line[64];
    std::snprintf(line, sizeof line, "%s %s %u", c.answering ? "ANSWERING" : "CALLING", peer.c_str(),
                  netsim_call_elapsed_ms() / 1000);
    std::string s(line);
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    show_message(s, "F10 CANCELS", 3, 0);
}

// A NetSim session that could not start: the death tune, and what went wrong.
void call_failed()
{
    soundstop();
    soundddie();
    if (!show_outcome())
        show_message("NO GAME", "", 2, MESSAGE_MS);
}

// Waits on the title screen until a start, a key redefinition or the exit key. In the NetSim mode
// a start places the call (or answers the peer's) and the title goes on until the session has
// started; a call that fails or is cancelled leaves the player on the title screen, told why.
void wait_for_start(bool* by_remote)
{
    call_wait call;
    int status = netsim_title_status_get();
    bool up_was = false, down_was = false;
    started = false;
    *by_remote = false;
    keyredef = false;
    input_set_updown_start(!dgstate.netsim);
    int16 anim_frame = 0;
    newframe();
    teststart(); // a start key pressed while the title was drawn does not count
    show_outcome(); // how the last game ended, when it ended from the other side
    while (!started) {
        sync_netsim_waiter();
        show_row_state();
        if (call.on) {
            netsim_call_state cs = netsim_call_poll();
            if (escape) {
                // The player gives up the call: it is withdrawn, and the program goes on, unless
                // it is to end (a closed window, a stop signal), which it then does.
                netsim_call_cancel();
                show_outcome();
                call.on = false;
                if (kbd_quit_requested())
                    break;
                escape = false;
            } else if (cs == netsim_call_state::playing) {
                clear_message();
                call.on = false;
                started = true;
                break;
            } else if (cs == netsim_call_state::failed || cs == netsim_call_state::none) {
                call.on = false;
                call_failed();
            } else {
                call.answering = cs == netsim_call_state::answering;
                show_call(call);
            }
            teststart(); // keys pressed meanwhile start nothing
            mode_change = false;
            title_anim_step(&anim, ddap, anim_frame);
            newframe();
            if (++anim_frame > title_anim_last_frame())
                anim_frame = 0;
            continue;
        }
        if (message_until_ms != 0 && now_ms() >= message_until_ms)
            clear_message();
        if (dgstate.netsim) {
            if (netsim_title_status_get() != status) {
                shownplayers();
                status = netsim_title_status_get();
                ddap->gflush_sync();
            }
            if (netsim_pump_title_events())
                showtable(ddap);
            show_outcome(); // a call refused here, say: this side's player is told too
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
        if (started && message_until_ms != 0)
            clear_message(); // a key puts the message away
        if (escape)
            break; // the exit key, or the program asked to end, places no call
        if (started && dgstate.netsim && !esrf_feeding) {
            started = false;
            input_reset_network();
            netsim_call_state cs = netsim_call_begin(!*by_remote);
            if (cs == netsim_call_state::playing) {
                started = true;
                break;
            }
            if (cs == netsim_call_state::failed) {
                call_failed();
            } else {
                call.on = true;
                call.answering = cs == netsim_call_state::answering;
                *by_remote = call.answering;
                show_call(call);
            }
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
    // What the title screen said is not for the game or the key redefinition that follows.
    clear_message();
    video_overlay_clear(OVERLAY_ROW);
}

// A NetSim session that could not start: the death tune and a short wait. False when the
// exit key was pressed meanwhile.
bool session_failed()
{
    if (esrf_feeding) {
        show_outcome(); // the log says why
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
        // The title screen has placed the call already; a replay run waits for its session here.
        if (!netsim_session_active()) {
            cleartopline();
            outtext(ddap, "WAITING FOR PEER", 68, 0, 3);
            ddap->gflush();
            if (!netsim_start_session(!by_remote))
                return session_failed();
        }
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
        show_outcome(); // the log says how the game ended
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
