// NetSim as an object. One netsim_instance is one machine's NetSim: its /N configuration, the
// session record the game's side keeps, the two queues, the settings a call offers, the title
// status, and the protocol loop with its state, its context and its datagram path. The program
// holds one (netsim_program(); the calls of netsim.h act on it). A test may hold several, each
// on a path of its own (netsim_link.h), and instead of starting the protocol and receive
// threads it may step their protocol loops itself on a virtual clock (netsim_clock_set): the
// loop's body is the same code the thread runs.
#pragma once

#include "netsim/netsim.h"
#include "netsim/netsim_link.h"
#include "netsim/netsim_platform.h"
#include "netsim/netsim_queue.h"
#include "platform/sapper_types.h"

#include <cstddef>
#include <string_view>

struct netsim_instance;
struct netsim_direct_session;

struct netsim_instance_params {
    // The datagram path the instance opens when it starts; null: a UDP socket.
    netsim_link_open_fn open_link = nullptr;
    void* link_arg = nullptr;
    // No threads: the protocol loop runs only when netsim_instance_step is called, and received
    // datagrams come in through netsim_instance_receive.
    bool stepped = false;
};

netsim_instance* netsim_instance_create(const netsim_instance_params& params);
// Shuts it down first (a stepped instance's loop ends at once).
void netsim_instance_destroy(netsim_instance* ns);
// The program's instance, made at first use.
netsim_instance* netsim_program();

enum class netsim_session_state {
    idle,              // no session
    start_seen,        // the thread reported a session start
    remote_start_seen, // the peer's call was reported, no start yet
    ready_to_ack,      // both reported: the local side may answer
    start_acked,       // the session is connected
    started,           // the game may run
    error,             // the session failed
    peer_exited,       // the peer hung up
};

// The calls of netsim.h, on one instance.
bool netsim_configure(netsim_instance* ns, const char* arg);
bool netsim_configured(const netsim_instance* ns);
bool netsim_running(const netsim_instance* ns);
bool netsim_startup(netsim_instance* ns);
void netsim_shutdown(netsim_instance* ns);
void netsim_sync_enabled(netsim_instance* ns, bool enabled);
int netsim_title_status_get(const netsim_instance* ns);
int netsim_title_reason_get(const netsim_instance* ns);
bool netsim_pump_title_events(netsim_instance* ns);
bool netsim_remote_start_requested(netsim_instance* ns);
void netsim_retry_busy_calls(netsim_instance* ns, bool on);
bool netsim_start_session(netsim_instance* ns, bool initiated_locally);
netsim_call_state netsim_call_begin(netsim_instance* ns, bool initiated_locally);
netsim_call_state netsim_call_poll(netsim_instance* ns);
void netsim_call_cancel(netsim_instance* ns);
std::string_view netsim_call_peer(const netsim_instance* ns);
uint32 netsim_call_elapsed_ms(const netsim_instance* ns);
bool netsim_take_outcome(netsim_instance* ns, netsim_outcome* o, char* peer, std::size_t peer_len);
void netsim_note_outcome(netsim_instance* ns, netsim_outcome o);
netsim_outcome netsim_title_problem(const netsim_instance* ns, char* detail, std::size_t detail_len);
netsim_link_figures netsim_link_figures_get(netsim_instance* ns);
bool netsim_sync_frame(netsim_instance* ns, uint32 frame, uint8 local_bits, bool local_freeze, uint8* remote_bits,
                       bool* remote_freeze, int* remote_lead_ms, bool (*quit_requested)());
void netsim_stop_session(netsim_instance* ns);
bool netsim_await_peer_hangup(netsim_instance* ns);
netsim_session_state netsim_session_state_get(const netsim_instance* ns);
int netsim_local_player(const netsim_instance* ns);
uint64 netsim_session_nonce(const netsim_instance* ns);

// ---- stepping (instances made with stepped) ----

// Runs the protocol loop until it has nothing to do now; returns when it next has (the
// frame link's schedule, SIP's timers, at most 100 ms ahead).
netsim_deadline_t netsim_instance_step(netsim_instance* ns);
// A datagram arriving on the instance's path, as the receive thread hands it over (received
// now on the NetSim clock); to is our address it came to, as a socket bound to every address
// learns it (null: the path's own address).
void netsim_instance_receive(netsim_instance* ns, const uint8* buf, std::size_t len, const netsim_sockaddr& from,
                             const netsim_sockaddr* to = nullptr);
// What the game's side puts to the protocol loop and takes from it, without waiting.
void netsim_instance_put(netsim_instance* ns, const netsim_out_ev& ev);
bool netsim_instance_take(netsim_instance* ns, netsim_in_ev* ev);
// Tests, stepped instances only: the SIP transactions in use now and the most ever at once.
bool netsim_instance_sip_transactions(const netsim_instance* ns, std::size_t* in_use, std::size_t* peak);
// Tests: the queue the game takes its reports from (null while the instance is off), to wait on
// or to put a report of their own into.
netsim_in_queue* netsim_instance_inq(netsim_instance* ns);

// ---- the protocol's limits, as the game's waits use them ----

// The longest any wait of the game for the protocol loop may last: three sync time-outs plus
// Timer L (netsim_sip_timer_l_ms), the longest an answered call waits for its ACK.
uint32 netsim_backstop_ms();

// ---- the test-only session without SIP ----

// SAPPER_NETSIM_TEST_SESSION="PLAYER,NONCE,HOST:PORT" begins every session with these known
// parameters and no SIP at all (player 0 the caller, 1 the answerer; the nonce in hexadecimal;
// the peer's frame address as a dotted IPv4 address). Off unless set; read at configuration.
bool netsim_direct_parse(const char* text, netsim_direct_session* dp, char* why, std::size_t why_len);
// The same for one instance, in place of the environment (tests).
void netsim_set_direct_session(netsim_instance* ns, const netsim_direct_session& d);
