// NetSim session control below what the game calls (netsim.h): start-up, the session states,
// the frame exchange and the end of a call, for the game glue and for tests.
#pragma once

#include "platform/sapper_types.h"

#include <cstddef>
#include <string_view>

struct netsim_config;
struct netsim_direct_session;

enum netsim_session_state {
    NETSIM_SESSION_IDLE = 0,
    NETSIM_SESSION_START_SEEN = 1,
    NETSIM_SESSION_REMOTE_START_SEEN = 2,
    NETSIM_SESSION_READY_TO_ACK = 3,
    NETSIM_SESSION_START_ACKED = 4,
    NETSIM_SESSION_STARTED = 5,
    NETSIM_SESSION_ERROR = 6,
    NETSIM_SESSION_PEER_EXITED = 7,
};

const netsim_config* netsim_config_get();
bool netsim_startup();
bool netsim_running();
// Tests only: the in-queue the game takes its reports from (null while NetSim is off).
struct netsim_in_queue;
netsim_in_queue* netsim_session_inq_for_test();
bool netsim_pump_prestart();
void netsim_stop_session();
bool netsim_await_peer_hangup();
// Sends this frame's byte and waits for the peer's byte of the same frame. Before the first
// frame of a session quit_requested (may be null) is asked after every empty 100 ms slice.
bool netsim_sync_frame(uint32 frame, uint8 local_bits, bool local_freeze, uint8* remote_bits, bool* remote_freeze,
                       int* remote_lead_ms, bool (*quit_requested)());
int netsim_session_state_get();
bool netsim_is_started();
bool netsim_is_error();
bool netsim_is_peer_exited();
bool netsim_is_ready_to_ack();
bool netsim_has_start_ack();
// The peer's lead the frame clock follows: the largest of the last 8 measured (a retransmitted
// frame reads as a peer fallen behind). Frame 1 starts afresh.
int netsim_lead_filter(uint32 frame, int lead_ms);
// Call control notes an answer that went without an acknowledgement.
void netsim_note_no_ack();

// The longest any wait of the game for the NetSim thread may last: a few sync time-outs plus
// the SIP transaction margin (SAPPER_NETSIM_SIP_TIMER_L, 32 s unless set).
uint32 netsim_backstop_ms();
// What the waits ask, besides the window and stop signals, whether the program is to end
// (tests); null restores the keyboard's quit request.
using netsim_quit_fn = bool (*)();
void netsim_set_quit_check(netsim_quit_fn fn);

// For tests only: SAPPER_NETSIM_TEST_SESSION="PLAYER,NONCE,HOST:PORT" begins every session with
// these known parameters and no SIP at all (player 0 the caller, 1 the answerer; the nonce in
// hexadecimal; the peer's frame address as a dotted IPv4 address). Off unless set.
bool netsim_direct_parse(const char* text, netsim_direct_session* dp, char* why, std::size_t why_len);
bool netsim_sdp_host_is_numeric(std::string_view host);
