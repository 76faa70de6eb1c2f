// What the game and the title loop call of NetSim: the /N configuration, starting and stopping
// it, the title screen's view of it, a session as caller or answerer, the per-frame exchange of
// control bytes, and the trace hook. These act on the program's one NetSim instance
// (netsim_instance.h has the same calls on an instance of one's own). NetSim sees the game only
// through the view the game gives it (netsim_game_view, netsim_view.h) and never reads game
// state itself.
#pragma once

#include "netsim/netsim_outcome.h"
#include "netsim/netsim_view.h"
#include "platform/sapper_types.h"

// ---- what NetSim may see of the game (netsim_view.h) ----

void netsim_set_game_view(const netsim_game_view* view);
const netsim_game_view* netsim_get_game_view();

// ---- configuration, start and stop ----

bool netsim_configure(const char* arg); // the /N argument; false when it is invalid
// The part of the last refused /N argument at fault: "user", "password", "host", "port", "peer".
const char* netsim_configure_fault();
bool netsim_configured();
// The account's password when the /N argument gave none (from SAPPER_NETSIM_PASSWORD or
// SAPPER.INI): false when it could never be one (1 to 31 characters, no control characters).
bool netsim_set_password(const char* password);
bool netsim_has_password();
bool netsim_running();
bool netsim_startup();
void netsim_shutdown();
// The title loop, on every pass: starts NetSim when the NetSim mode is selected. Once started it
// keeps running when the mode is left (its registration and the peer's binding stay valid, so a
// call right after coming back works) and refuses calls until the mode is selected again.
void netsim_sync_enabled(bool enabled);
// How long a silent link freezes the game before it ends with "connection lost" (SAPPER.INI
// NetSim LinkGrace; 10 s unless set; SAPPER_NETSIM_SYNC_TIMEOUT, in ms, overrides it).
inline constexpr uint32 NETSIM_LINK_GRACE_DEFAULT_MS = 10000;
void netsim_set_link_grace_ms(uint32 ms);
uint32 netsim_link_grace_ms();

// ---- the title screen ----

enum netsim_title_status { NETSIM_TITLE_OFF, NETSIM_TITLE_STARTING, NETSIM_TITLE_RUNNING, NETSIM_TITLE_REGISTERED };
int netsim_title_status_get();
// Why a machine with a SIP server is not registered (its title status RUNNING), when known; the
// text to show for it ("" for none).
enum netsim_title_reason { NETSIM_REASON_NONE, NETSIM_REASON_NO_ANSWER, NETSIM_REASON_WRONG_PASSWORD, NETSIM_REASON_REFUSED };
int netsim_title_reason_get();
const char* netsim_title_reason_text(int reason);
// Why NetSim is not registered or not running (netsim_outcome::none when nothing is wrong, or
// not known yet); for cannot_bind and cannot_resolve, detail names the address.
netsim_outcome netsim_title_problem(char* detail, std::size_t detail_len);
// Registrar mode: the peer registers here, this machine does not register anywhere.
bool netsim_registrar_mode();
// Handles the reports that came before a game; true when the friends list changed.
bool netsim_pump_title_events();
bool netsim_remote_start_requested();

// ---- a session ----

// A call answered busy is placed again for a while (a replay run: its next game's call may find
// the peer still hanging up the last one). Off unless set; takes effect at the next start-up.
void netsim_retry_busy_calls(bool on);

// Starts a session and waits until it runs or fails (a replay run, tests).
bool netsim_start_session(bool initiated_locally);

// A call the title screen waits for without blocking: begun, then polled once a frame, until it
// has started (playing: the game may run) or failed (netsim_take_outcome says why), or cancelled.
enum class netsim_call_state { none, calling, answering, playing, failed };
// Calls the selected friend (initiated_locally), or answers the peer that called. A peer whose
// call has just come in is answered even when the local player pressed start.
netsim_call_state netsim_call_begin(bool initiated_locally);
netsim_call_state netsim_call_poll();
// The player gave up: the call is withdrawn (a CANCEL goes out) and is over.
void netsim_call_cancel();
// The name of the peer being called or played (empty: not known).
std::string_view netsim_call_peer();
// Seconds the current call has been under way.
uint32 netsim_call_elapsed_ms();

// What the player is to be told now: the outcome of a call, a game or a refusal, with the
// peer's name (taken once).
bool netsim_take_outcome(netsim_outcome* o, char* peer, std::size_t peer_len);
// The game notes an outcome it saw itself (the peer quit the game).
void netsim_note_outcome(netsim_outcome o);

// The link's round-trip time during a game (-1: not measured yet).
struct netsim_link_figures {
    int rtt_ms;
};
netsim_link_figures netsim_link_figures_get();
// Sends this frame's byte (the freeze flag added when local_freeze) and waits for the peer's
// byte of the same frame: its bits with the freeze flag taken off, the freeze flag, and the
// peer's lead. Before the first frame of a session quit_requested (may be null) is asked after
// every empty 100 ms slice.
bool netsim_sync_frame(uint32 frame, uint8 local_bits, bool local_freeze, uint8* remote_bits, bool* remote_freeze,
                       int* remote_lead_ms, bool (*quit_requested)());
void netsim_stop_session();
bool netsim_await_peer_hangup();
bool netsim_session_active();
bool netsim_peer_exited();
bool netsim_is_error();
int netsim_local_player();
uint64 netsim_session_nonce();

// ---- the trace ----

// Called by the game loop at every phase of a tick: publishes the game's clock for the log
// lines of the other threads, and with SAPPER_NETSIM_TRACE writes the phase's trace line.
void netsim_trace_state(const char* phase, bool levdone, bool alldead, int16 penalty);

// ---- the friends list (SAPPER.FRD), shown on the title screen in NetSim mode ----

int netsim_friend_count();
int netsim_friend_selected();
bool netsim_friend_get(int index, char* namebuf, int namebuf_len, unsigned* games_playedp);
void netsim_friend_move(int delta);
void netsim_friends_save();
