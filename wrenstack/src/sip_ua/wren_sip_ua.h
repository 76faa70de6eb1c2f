// The one-call user agent: dials (with an authentication retry), offers an incoming INVITE to the
// application, answers or rejects it, keeps the call's dialog and ends the call with BYE in
// either direction; and the REGISTER client with its refresh rule. A state machine of five
// states over the transaction manager; one thread per manager and user agent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_sip_dialog.h"
#include "wren_sip_msg.h"
#include "wren_sip_tm.h"

using wren_sip_ua_state = std::uint32_t;
inline constexpr wren_sip_ua_state WREN_SIP_UA_STATE_IDLE = 0;
inline constexpr wren_sip_ua_state WREN_SIP_UA_STATE_TRYING = 1;       // an incoming INVITE is offered
inline constexpr wren_sip_ua_state WREN_SIP_UA_STATE_DIALING = 2;      // our INVITE is in progress
inline constexpr wren_sip_ua_state WREN_SIP_UA_STATE_CONNECTED = 3;
inline constexpr wren_sip_ua_state WREN_SIP_UA_STATE_DISCONNECTED = 4; // final: reset for a new call

using wren_sip_ua_event_type = std::uint32_t;
inline constexpr wren_sip_ua_event_type WREN_SIP_UA_EVENT_DIAL = 0;
inline constexpr wren_sip_ua_event_type WREN_SIP_UA_EVENT_ANSWER = 1;
inline constexpr wren_sip_ua_event_type WREN_SIP_UA_EVENT_HANGUP = 2;

using wren_sip_ua_emit_type = std::uint32_t;
inline constexpr wren_sip_ua_emit_type WREN_SIP_UA_EMIT_INCOMING = 0;
inline constexpr wren_sip_ua_emit_type WREN_SIP_UA_EMIT_CONNECTED = 1;
inline constexpr wren_sip_ua_emit_type WREN_SIP_UA_EMIT_DISCONNECTED = 2;

inline constexpr std::size_t WREN_SIP_UA_HEAP_SIZE = 1024;

struct wren_sip_ua_credentials {
    const wren_str* username;
    const wren_str* password;
    const wren_str* qop;
};

struct wren_sip_ua_dial_params {
    const wren_sip_tm_new_uac_tr_params* request;
    const wren_sip_ua_credentials* auth;  // may be null
    const wren_str* to_user;              // may be null
};

struct wren_sip_ua_event {
    wren_sip_ua_event_type type;
    union {
        wren_sip_ua_dial_params dial;
        wren_sip_tm_uas_response_params response;  // ANSWER and HANGUP of an incoming call
    } data;
};

struct wren_sip_ua_emit {
    wren_sip_ua_emit_type type;
    wren_sip_ua_state state;       // the state just entered
    wren_sip_tm_role role;
    std::size_t transaction_index;
    wren_msg* message;             // the message that caused it, or null; valid during the call
    wren_str body;                 // that message's body
    wren_sip_tm_uas_response_params* response;  // the application may change it, or null
};

using wren_sip_ua_emit_fn = void (*)(void* arg, const wren_sip_ua_emit* ep);

struct wren_sip_ua_ctor_params {
    wren_sip_tm* tm;
    wren_sip_ua_emit_fn emit;
    void* emit_arg;
    const wren_sip_tm_addr* default_target;  // may be null; its host must outlive the user agent
};

// The stored dial request, on the user agent's heap, so that the INVITE can be re-issued.
struct wren_sip_ua_dialing_request {
    wren_sip_tm_new_uac_tr_params request;
    wren_sip_tm_addr target;
    wren_sip_tm_addr local;
    int have_local;
    wren_sip_tm_uac_callbacks callbacks;
    int have_callbacks;
    wren_sip_tm_timer_policy timers;
    int have_timers;
    wren_str request_call_id, request_uri, party_contact, party_from, party_to, content_type, body;
    wren_str auth_username, auth_password, auth_qop;
    int auth_retry_started;
    int auth_retries;          // challenges answered (a stale one allows a second)
    wren_str used_call_id;     // the Call-ID the INVITE actually went out with
};

struct wren_sip_ua;

struct wren_sip_ua_state_ops {
    int (*on_transaction)(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg);
    int (*on_event)(wren_sip_ua* uap, const wren_sip_ua_event* ep, std::size_t* indexp);
    int (*on_tx_response)(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg);
};

struct wren_sip_ua {
    wren_sip_tm* tm;
    wren_sip_dialog* dialogp;
    wren_msg_heap heap;
    wren_sip_ua_state state;
    wren_sip_tm_role role;
    std::size_t tx_index;
    wren_sip_ua_dialing_request* dialingp;
    wren_sip_ua_emit_fn emit;
    void* emit_arg;
    wren_sip_tm_addr default_target;
    int have_default_target;
    // The credentials the call was dialled with (or the application set), on the heap: the BYE
    // answers a challenge with them. Wiped when the call is over.
    wren_str cred_user, cred_pass, cred_qop;
    // The session to answer a re-INVITE or UPDATE with (the application's, unchanged), or none:
    // those are refused 488 then. Its own allocation.
    char* session_buf;
    wren_str session_type, session_body;
    // the 1024-byte heap follows the record in the same allocation
};

wren_sip_ua* wren_sip_ua_ctor(const wren_sip_ua_ctor_params* ipp);
void wren_sip_ua_dtor(wren_sip_ua* uap);
int wren_sip_ua_reset(wren_sip_ua** uapp, const wren_sip_ua_ctor_params* ctorp);
wren_sip_ua_state wren_sip_ua_get_state(const wren_sip_ua* uap);
const wren_sip_ua_state_ops* wren_sip_ua_state_ops_get(wren_sip_ua_state state);

int wren_sip_ua_on_event(wren_sip_ua* uap, const wren_sip_ua_event* eventp, std::size_t* indexp);
int wren_sip_ua_on_transaction(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg);
int wren_sip_ua_on_tx_response(wren_sip_ua* uap, std::size_t tx_index, wren_msg* msg);
// An incoming CANCEL ended the INVITE being offered (the manager answered it): state 4 and
// DISCONNECTED. -4 when the user agent is not offering that INVITE.
int wren_sip_ua_on_cancelled(wren_sip_ua* uap, std::size_t invite_index, wren_msg* msg);

// What the user agent does inside a call, for the Allow header of its answers; and the whole
// header line, for an application that refuses a request statelessly.
extern const wren_str wren_sip_ua_allow;       // "INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE"
extern const wren_str wren_sip_ua_allow_line;  // "Allow: " and the above
// The session to answer the peer's re-INVITE or UPDATE with: 200 and this body (the call's
// session, unchanged). Without one (null or empty body) they get 488 Not Acceptable Here, and
// the call goes on untouched either way. Copied. 0, -5, -6.
int wren_sip_ua_set_session(wren_sip_ua* uap, const wren_str* content_type, const wren_str* body);
// Credentials for challenges to the call's own requests (its BYE) when the call was not dialled
// with any (an answered call). Kept on the user agent's heap until the call is over. 0, -5, -7.
int wren_sip_ua_set_credentials(wren_sip_ua* uap, const wren_sip_ua_credentials* credp);

bool wren_sip_ua_matches_transaction(const wren_sip_ua* uap, wren_msg* msg);
int wren_sip_ua_expect_transaction(const wren_sip_ua* uap, std::size_t tx_index, wren_sip_tm_role role,
                                   std::uint8_t method_type, const wren_sip_tm_tx** txpp);
bool wren_sip_tm_addr_same(const wren_sip_tm_addr* ap, const wren_sip_tm_addr* bp);
bool wren_sip_ua_request_targets_user(wren_msg* msg, const wren_str* usernamep);

// ---- Keep-alive toward a server --------------------------------------------------------------------
// An OPTIONS outside any dialog (Max-Forwards 70) to the server through an ordinary client
// transaction: it keeps a NAT mapping toward the server open, and tells whether the server and
// the path to it are alive. Any final response counts as an answer, even 404, 405 or 483.
using wren_sip_keepalive_result = std::uint32_t;
inline constexpr wren_sip_keepalive_result WREN_SIP_KEEPALIVE_ANSWERED = 1;
inline constexpr wren_sip_keepalive_result WREN_SIP_KEEPALIVE_TIMED_OUT = 2;
// status: the final response's code (0 when timed out). Called once per keep-alive.
using wren_sip_keepalive_fn = void (*)(void* arg, std::size_t tx_index, wren_sip_keepalive_result result,
                                       unsigned status);

struct wren_sip_keepalive_params {
    wren_sip_tm* tm;
    const wren_sip_tm_addr* target;          // the server
    const wren_str* username;                // From and To user (may be null or empty)
    const wren_str* domain;                  // their domain; null or empty: the server's host
    const wren_sip_tm_timer_policy* timers;  // may be null: the defaults (timer F 32 s)
    wren_sip_keepalive_fn done;
    void* arg;
};
// The OPTIONS goes out on the next run: 0 and *indexp, or the manager's code.
int wren_sip_keepalive_send(const wren_sip_keepalive_params* pp, std::size_t* indexp);

// ---- REGISTER client ------------------------------------------------------------------------------
using wren_sip_register_response_result = std::uint32_t;
inline constexpr wren_sip_register_response_result WREN_SIP_REGISTER_PENDING = 0;
inline constexpr wren_sip_register_response_result WREN_SIP_REGISTER_AUTH_RETRY = 1;
inline constexpr wren_sip_register_response_result WREN_SIP_REGISTER_OK = 2;
inline constexpr wren_sip_register_response_result WREN_SIP_REGISTER_FAILED = 3;
inline constexpr wren_sip_register_response_result WREN_SIP_REGISTER_INVALID = 4;
// A 423 Interval Too Brief: sent again at once with the registrar's Min-Expires (once a round).
inline constexpr wren_sip_register_response_result WREN_SIP_REGISTER_INTERVAL_RETRY = 5;

struct wren_sip_register_state {
    int registering;
    int registered_once;
    int auth_retry_started;
    std::uint16_t status;            // last status code
    std::uint32_t requested_expires; // seconds; 0 removes our binding
    std::uint32_t next_cseq;
    unsigned expires;                // granted seconds
    std::uint64_t next_refresh_at_ms;
    int auth_retries;                // challenges answered in this round
    int interval_retried;            // a 423 was answered in this round
    // Our binding's mark: a parameter of our Contact URI ("wren-inst"), so that we know our
    // binding in the registrar's answer even when a server behind NAT rewrote its host and port.
    // Made at the first start (16 hex digits from the random source) unless the application set it.
    char instance[17];
    // Where the registrar saw the REGISTER come from (the top Via's received and rport of its
    // 200): our public address, and whether it differs from our own (we are behind a NAT).
    char public_host[64];
    std::uint16_t public_port;
    int behind_nat;
};

struct wren_sip_register_start_params {
    wren_sip_tm* tm;
    const wren_str* call_id;
    const wren_sip_tm_addr* target;  // the registrar
    const wren_str* username;
    const wren_sip_tm_uac_callbacks* callbacks;
    // The domain of the address of record (sip:user@domain); null or empty: the registrar's host.
    const wren_str* domain;
};

// -4 while a registration is in progress; else the REGISTER goes out on the next run.
int wren_sip_register_start(wren_sip_register_state* statep, const wren_sip_register_start_params* paramsp,
                            std::size_t* indexp);
int wren_sip_register_handle_response(wren_sip_register_state* statep, wren_sip_tm* tm, std::size_t tx_index,
                                      const wren_sip_tm_tx* txp, wren_msg* msg, const wren_str* usernamep,
                                      const wren_str* passwordp, const wren_str* qopp, std::uint64_t now_ms,
                                      wren_sip_register_response_result* resultp);
void wren_sip_register_handle_timeout(wren_sip_register_state* statep);
int wren_sip_ua_schedule_refresh(unsigned expires, std::uint64_t now_ms, std::uint64_t* next_refresh_at_msp);
// Our binding in a 2xx to our REGISTER, as the registrar returns it: the Contact that carries our
// mark (instance, may be empty), else the one with our user, host and port, else the only
// Contact. Its expires parameter, else the Expires header, else requested. 0 and *expiresp; -1
// when the answer lists bindings and none of them is ours.
int wren_sip_register_our_binding(wren_msg* msg, const wren_str* usernamep, const wren_str* instance,
                                  const wren_sip_tm_addr* localp, std::uint32_t requested, std::uint32_t* expiresp);
