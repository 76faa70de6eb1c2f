// SIP call control for NetSim: registration with a SIP server (or the built-in registrar that
// takes the peer's registration), the outgoing call with the SDP offer carrying the session
// nonce, the answer to an incoming call, hang-up, and the events the protocol thread turns into
// sessions. Owned and driven by the protocol thread alone; nothing here locks.
#pragma once

#include "netsim/netsim_config.h"
#include "netsim/netsim_link.h"
#include "netsim/netsim_offer.h"
#include "netsim/netsim_platform.h"
#include "platform/sapper_types.h"

#include <cstddef>
#include <string_view>

struct netsim_sip;

enum netsim_sip_event_type {
    NETSIM_SIP_EV_NONE = 0,
    NETSIM_SIP_EV_FRIEND_REGISTERED = 1,
    NETSIM_SIP_EV_OFFER = 2,
    NETSIM_SIP_EV_CONNECTED = 3,
    NETSIM_SIP_EV_ENDED = 4,
    NETSIM_SIP_EV_ERROR = 5,
    NETSIM_SIP_EV_ACKED = 6,
    // An offer refused here because the caller plays other level data (the caller's name): the
    // answerer's player learns why a call never came.
    NETSIM_SIP_EV_REFUSED = 7,
    // Both called each other at once and the peer's offer won: ours is withdrawn (its session),
    // and the peer's call, placed again, is to be answered.
    NETSIM_SIP_EV_CROSSED = 8,
};

struct netsim_sip_session {
    bool valid;
    uint64 session_nonce;
    uint32 local_stream_ssrc;
    uint32 peer_stream_ssrc;
    int local_player;
    int remote_player;
    netsim_sockaddr media_addr; // where frame packets go
};

struct netsim_sip_event {
    netsim_sip_event_type type;
    netsim_sip_session session;
    // Why a call ended or failed: the final status of our INVITE, or of our refusal (0: none,
    // such as a hang-up by BYE), and whether the INVITE went unanswered.
    unsigned status;
    bool timed_out;
    char peer_user_buf[64];
    std::string_view peer_user() const { return peer_user_buf; }
};

struct netsim_sip_start_call_in {
    uint64 session_nonce;
    uint32 local_stream_ssrc;
    int local_player;
    std::string_view peer_user; // empty: the configured peer
};

// Why a registration with a server is not in force, when that is known.
enum class netsim_sip_reg_problem {
    none,           // registered, or not yet tried
    no_answer,      // the server did not answer (REGISTER time-out, keep-alives unanswered)
    wrong_password, // the server refused our credentials (401, 407 after the retry, or 403)
    refused,        // any other refusal
};

// Ordinary events queued before the protocol thread pops any; ended and error events, which
// the game waits for, are always kept.
inline constexpr int NETSIM_SIP_EVENTS = 16;
inline constexpr int NETSIM_SIP_PEER_BINDINGS = 50;
inline constexpr unsigned NETSIM_SIP_MAX_EXPIRES = 3600;

// Call control over the path link (which the object does not own) bound to local_host:
// local_port, offering and checking the settings in offers.
netsim_sip* netsim_sip_create(const netsim_sip_config* cfgp, const netsim_link* link, const char* local_host,
                              const char* local_port, netsim_offer_store* offers, char* errbuf, std::size_t errbuf_len);
// Frees without sending anything; the password copy is wiped.
void netsim_sip_destroy(netsim_sip* sp);
bool netsim_sip_run(netsim_sip* sp);
netsim_deadline_t netsim_sip_next_wakeup(const netsim_sip* sp, netsim_deadline_t fallback);
bool netsim_sip_handle_packet(netsim_sip* sp, const uint8* buf, std::size_t len, const netsim_sockaddr* peerp,
                              const netsim_sockaddr* localp);
bool netsim_sip_pop_event(netsim_sip* sp, netsim_sip_event* evp);
// Places the call (or defers it until the peer registers: errbuf then holds the note).
bool netsim_sip_start_call(netsim_sip* sp, const netsim_sip_start_call_in* inp, char* errbuf, std::size_t errbuf_len);
bool netsim_sip_answer_pending_remote(netsim_sip* sp, char* errbuf, std::size_t errbuf_len);
// True when a call was under way and SIP will report its end (an ended event).
bool netsim_sip_hangup(netsim_sip* sp, const char* why);
bool netsim_sip_registration_ready(const netsim_sip* sp);
// With a server: why the registration is not in force (none while it is).
netsim_sip_reg_problem netsim_sip_registration_problem(const netsim_sip* sp);
// live: frames from the peer within the sync time-out; heard: any valid frame from the peer in
// this session. Both read the frame exchange's state (arg).
void netsim_sip_set_liveness(netsim_sip* sp, bool (*live)(void*), void* arg, bool (*heard)(void*) = nullptr);
// The transactions in use now, and the most ever in use at once (of 32).
void netsim_sip_transactions(const netsim_sip* sp, std::size_t* in_use, std::size_t* peak);
// A call answered busy (486) is placed again every 250 ms for 3 s (a replay run's next game
// may call a peer that is still hanging up the last one). Off unless set.
void netsim_sip_set_busy_retry(netsim_sip* sp, bool on);

// Tests: the peer bindings of the built-in registrar, and an event pushed as call control does.
int netsim_sip_binding_count(const netsim_sip* sp);
bool netsim_sip_push_event_for_test(netsim_sip* sp, netsim_sip_event_type type, uint64 nonce);

// Text from the wire made safe for a log line: control characters and non-ASCII as '?'.
void netsim_sip_clean_text(std::string_view in, char* out, std::size_t out_len);
// Timer L of answered INVITEs, the longest an answer waits for its ACK: SAPPER_NETSIM_SIP_TIMER_L
// in ms (1 to 600000), read once; 5000 when it is not set or not such a number.
uint32 netsim_sip_timer_l_ms();
uint32 netsim_sip_timer_l_parse_ms(const char* text);
