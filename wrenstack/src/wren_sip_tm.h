// The transaction manager: a fixed table of client and server transactions over one datagram
// socket. It owns no thread, no timer and never reads the socket: the application hands it every
// datagram (wren_sip_tm_handle_incoming) and runs it (wren_sip_tm_run) when the previous run asked
// for it; every send goes through the send_to callback of the run. Not thread-safe: one thread
// (or the application's own serialisation) per manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_sip_msg.h"
#include "wren_str.h"

// ---- Result codes shared by the whole manager -------------------------------------------------
inline constexpr int WREN_SIP_TM_OK = 0;
inline constexpr int WREN_SIP_TM_ERR_NOT_SIP = -1;    // not a SIP message (or a copy failed to parse)
inline constexpr int WREN_SIP_TM_ERR_MISSING = -2;    // a required element is missing
inline constexpr int WREN_SIP_TM_ERR_NO_MATCH = -3;   // no such active transaction, nothing matched
inline constexpr int WREN_SIP_TM_ERR_STATE = -4;      // not allowed in this state, or no handler
inline constexpr int WREN_SIP_TM_ERR_INVALID = -5;    // invalid argument
inline constexpr int WREN_SIP_TM_ERR_ALLOC = -6;      // the system allocator failed
inline constexpr int WREN_SIP_TM_ERR_NO_ROOM = -7;    // out of scratch space or no free slot

inline constexpr std::size_t WREN_SIP_TM_NO_INDEX = SIZE_MAX;      // "no slot"
inline constexpr std::uint64_t WREN_SIP_TM_NEVER = UINT64_MAX;     // "nothing scheduled"

// ---- Addresses --------------------------------------------------------------------------------
using wren_sip_tm_transport = std::uint32_t;
inline constexpr wren_sip_tm_transport WREN_SIP_TM_TRANSPORT_UNSPEC = 0;
inline constexpr wren_sip_tm_transport WREN_SIP_TM_TRANSPORT_UDP = 1;
inline constexpr wren_sip_tm_transport WREN_SIP_TM_TRANSPORT_TCP = 2;
inline constexpr wren_sip_tm_transport WREN_SIP_TM_TRANSPORT_TLS = 3;
inline constexpr wren_sip_tm_transport WREN_SIP_TM_TRANSPORT_SCTP = 4;

// "UDP", "TCP", "TLS" or "SCTP"; any other value is a programming error.
const char* wren_sip_tm_transport_name(wren_sip_tm_transport transport);

struct wren_sip_tm_addr {
    int af;                          // AF_INET or AF_INET6
    std::uint16_t port;              // host order
    wren_sip_tm_transport transport;
    wren_str host;                   // textual address, without brackets
};

// ---- Public transaction record ----------------------------------------------------------------
using wren_sip_tm_role = std::uint32_t;
inline constexpr wren_sip_tm_role WREN_SIP_TM_ROLE_UAC = 0;
inline constexpr wren_sip_tm_role WREN_SIP_TM_ROLE_UAS = 1;

using wren_sip_tm_state = std::uint32_t;
inline constexpr wren_sip_tm_state WREN_SIP_TM_STATE_FREE = 0;
inline constexpr wren_sip_tm_state WREN_SIP_TM_STATE_CALLING = 1;
inline constexpr wren_sip_tm_state WREN_SIP_TM_STATE_TRYING = 2;
inline constexpr wren_sip_tm_state WREN_SIP_TM_STATE_PROCEEDING = 3;
inline constexpr wren_sip_tm_state WREN_SIP_TM_STATE_COMPLETED = 4;
inline constexpr wren_sip_tm_state WREN_SIP_TM_STATE_CONFIRMED = 5;
inline constexpr wren_sip_tm_state WREN_SIP_TM_STATE_TERMINATED = 6;
inline constexpr wren_sip_tm_state WREN_SIP_TM_STATE_ACCEPTED = 7;

inline constexpr std::uint32_t WREN_SIP_TM_F_RELIABLE = 1;
inline constexpr std::uint32_t WREN_SIP_TM_F_TERMINATED = 2;
inline constexpr std::uint32_t WREN_SIP_TM_F_ABANDONED = 4;
inline constexpr std::uint32_t WREN_SIP_TM_F_ACKED = 8;
// The transaction ended because a send failed (a transport error).
inline constexpr std::uint32_t WREN_SIP_TM_F_TRANSPORT_ERROR = 16;

using wren_sip_tm_timer_kind = std::uint32_t;
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_NONE = 0;
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_D = 3;
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_F = 5;
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_H = 6;
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_I = 7;
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_J = 8;
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_K = 9;
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_L = 10;
// A server transaction without a final response: when it runs out, the transaction ends.
inline constexpr wren_sip_tm_timer_kind WREN_SIP_TM_TIMER_WAIT = 11;

// Timer values in milliseconds; a zero timer is derived from T1, T2 or T4.
struct wren_sip_tm_timer_policy {
    std::uint32_t t1_ms, t2_ms, t4_ms;
    std::uint32_t timer_a_ms, timer_b_ms, timer_d_ms, timer_e_ms, timer_f_ms, timer_j_ms, timer_k_ms,
        timer_l_ms;
    // How long a server transaction may wait for the application's final response before it
    // is ended without one: a non-INVITE 64 x T1 (its client has given up by then), an INVITE
    // uas_invite_wait_ms (0: 180 s, the least a proxy waits for a final response).
    std::uint32_t uas_invite_wait_ms;
};

struct wren_sip_tm_timer {
    wren_sip_tm_timer_kind type;
    std::uint32_t value_ms;
    std::uint64_t due_at_ms;         // WREN_SIP_TM_NEVER while not started
};

struct wren_sip_tm_id {
    std::uint32_t hash;
    wren_str branch, call_id, from_tag;
    std::uint32_t cseq;
    std::uint8_t method_type;
};

struct wren_sip_tm_outbound {
    wren_sip_tm_addr target;
    wren_str raw;                    // the text to send
    std::uint64_t next_send_at_ms;   // WREN_SIP_TM_NEVER: nothing scheduled
};

struct wren_sip_tm_common {
    std::uint32_t flags;
    wren_sip_tm_id id;
    wren_sip_tm_addr peer, local;
    wren_sip_tm_outbound outbound;
    std::uint8_t retransmit_count;   // sends so far (saturates at 255)
    std::uint64_t created_at_ms, updated_at_ms;
    wren_sip_tm_timer timer;
    wren_sip_tm_timer_policy timers; // resolved
};

struct wren_sip_tm_tx {
    wren_sip_tm_role role;
    wren_sip_tm_state state;
    wren_sip_tm_common common;
    union {
        struct {
            std::uint16_t last_status_code;
            std::uint8_t response_class;
        } uac;
        struct {
            std::uint16_t last_status_code;
            std::uint8_t request_retransmits;
        } uas;
    } role_data;
};

// ---- Callbacks --------------------------------------------------------------------------------
struct wren_sip_tm;
struct wren_sip_tm_handle_incoming_in;

using wren_sip_tm_uac_timeout_id = std::uint32_t;
inline constexpr wren_sip_tm_uac_timeout_id WREN_SIP_TM_UAC_TIMEOUT_TIMER = 0;
inline constexpr wren_sip_tm_uac_timeout_id WREN_SIP_TM_UAC_TIMEOUT_B = 1;
inline constexpr wren_sip_tm_uac_timeout_id WREN_SIP_TM_UAC_TIMEOUT_EXPIRES = 2;
// The request could not be sent (send_to failed): the transaction ended.
inline constexpr wren_sip_tm_uac_timeout_id WREN_SIP_TM_UAC_TIMEOUT_TRANSPORT = 3;

// Callbacks run with the slot's bookkeeping finished; they may create, re-issue, cancel or drop
// transactions, this one included.
struct wren_sip_tm_uac_callbacks {
    void* arg;
    void (*response)(void* arg, std::size_t tx_index, const wren_sip_tm_tx* txp, wren_msg* msg);
    void (*timeout)(void* arg, std::size_t tx_index, const wren_sip_tm_tx* txp,
                    wren_sip_tm_uac_timeout_id timeout_id);
};

struct wren_sip_tm_uas_callbacks {
    void* arg;
    void (*cancel)(void* arg, std::size_t tx_index, const wren_sip_tm_tx* txp, wren_msg* msg);
    int (*no_ack)(void* arg, std::size_t tx_index, const wren_sip_tm_tx* txp);
};

struct wren_sip_tm_uas_owner {
    void (*sent)(void* arg, std::uint64_t now_ms);
    void (*acked)(void* arg);
    int (*timeout)(void* arg);
};

struct wren_sip_tm_callbacks {
    void* arg;
    // A request that matches no transaction; msg lives only during the call.
    void (*incoming_request)(void* arg, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg);
};

struct wren_sip_tm_id_policy_in {
    std::size_t transaction_index;
    std::uint32_t cseq;
    std::uint8_t method_type;
};
struct wren_sip_tm_id_policy_out {
    wren_str branch, call_id, local_tag;
};
// An id policy names transactions (a readable prefix, a counter, a run seed); the manager adds 64
// fresh bits from the system's random source to every branch, tag and Call-ID it takes from one.
struct wren_sip_tm_id_policy {
    void* arg;
    int (*cb)(void* arg, wren_msg_heap* mhp, const wren_sip_tm_id_policy_in* inp, wren_sip_tm_id_policy_out* outp);
};

// A datagram sent without transaction state (a refusal, the 481 to a CANCEL of nothing) to the
// address the request came from; 0 when it went out.
using wren_sip_tm_stateless_send_fn = int (*)(void* arg, const wren_sip_tm_addr* to, const char* buf, std::size_t len);
struct wren_sip_tm_stateless_sender {
    void* arg;
    wren_sip_tm_stateless_send_fn send;
};

// ---- Construction ------------------------------------------------------------------------------
struct wren_sip_tm_ctor_params {
    int sock;
    wren_sip_tm_transport transport;
    std::size_t max_transactions;
    const wren_sip_tm_callbacks* callbacks;  // may be null
    const wren_sip_tm_id_policy* id_policy;  // may be null
    // The manager's local address; null: read from sock. An application whose datagrams travel
    // another way than a socket (an in-memory path) names it here.
    const wren_sip_tm_addr* local = nullptr;
};

std::size_t wren_sip_tm_ctor_size(std::size_t max_transactions);
wren_sip_tm* wren_sip_tm_ctor(const wren_sip_tm_ctor_params* ipp);
void wren_sip_tm_dtor(wren_sip_tm* tm);

std::size_t wren_sip_tm_nactive(const wren_sip_tm* tm);
const wren_sip_tm_tx* wren_sip_tm_get_transaction(const wren_sip_tm* tm, std::size_t index);
int wren_sip_tm_drop_transaction(wren_sip_tm* tm, std::size_t index);
void wren_sip_tm_reap_terminated(wren_sip_tm* tm);
int wren_sip_tm_set_timer_policy(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_timer_policy* policy);
void wren_sip_tm_timer_policy_resolve(wren_sip_tm_timer_policy* dstp, const wren_sip_tm_timer_policy* srcp);
// The manager's local address and URI ("sip:host:port").
const wren_sip_tm_addr* wren_sip_tm_local_addr(const wren_sip_tm* tm);
wren_str wren_sip_tm_local_uri(const wren_sip_tm* tm);
// The most server transactions one source address (its host, whatever the port) may hold at once,
// so that a flood from one address cannot take the table from the others; 0 (the default): no
// cap. A request past its source's share takes the place of that source's own oldest finished
// transaction, or gets no transaction (-7).
void wren_sip_tm_set_source_share(wren_sip_tm* tm, std::size_t max_per_source);
// How the manager sends a response without transaction state. With one set, a CANCEL that
// matches no transaction is answered 481 by the manager itself instead of reaching the
// application, and wren_sip_tm_uas_refuse can answer. Null clears it.
void wren_sip_tm_set_stateless_sender(wren_sip_tm* tm, const wren_sip_tm_stateless_sender* sp);

// ---- Run ---------------------------------------------------------------------------------------
using wren_sip_tm_send_to_fn = int (*)(void* send_to_arg, std::size_t tx_index, const wren_sip_tm_tx* txp,
                                       const wren_sip_tm_outbound* outp);

struct wren_sip_tm_run_in {
    std::uint64_t now_ms;
    wren_sip_tm* tm;
    wren_sip_tm_send_to_fn send_to;
    void* send_to_arg;
};
struct wren_sip_tm_run_out {
    int error;                     // the first error of the pass, 0 when none
    std::uint64_t next_run_at_ms;  // WREN_SIP_TM_NEVER: nothing pending
    std::size_t nsent;
    std::size_t ntimeouts;         // timers expired (and transactions ended by a failed send)
};
// One pass over every slot. A failing send ends its transaction (reported to its owner as a
// transport error) and does not stop the pass; the first error is returned.
int wren_sip_tm_run(const wren_sip_tm_run_in* inp, wren_sip_tm_run_out* outp);

// ---- Incoming ----------------------------------------------------------------------------------
using wren_sip_tm_match_kind = std::uint32_t;
inline constexpr wren_sip_tm_match_kind WREN_SIP_TM_MATCH_NONE = 0;
inline constexpr wren_sip_tm_match_kind WREN_SIP_TM_MATCH_TRANSACTION = 1;
inline constexpr wren_sip_tm_match_kind WREN_SIP_TM_MATCH_CREATED = 2;

using wren_sip_tm_event = std::uint32_t;
inline constexpr wren_sip_tm_event WREN_SIP_TM_EVENT_NONE = 0;
inline constexpr wren_sip_tm_event WREN_SIP_TM_EVENT_REQUEST = 1;
inline constexpr wren_sip_tm_event WREN_SIP_TM_EVENT_REQUEST_RETRANSMIT = 2;
inline constexpr wren_sip_tm_event WREN_SIP_TM_EVENT_ACK = 3;
inline constexpr wren_sip_tm_event WREN_SIP_TM_EVENT_PROVISIONAL = 4;
inline constexpr wren_sip_tm_event WREN_SIP_TM_EVENT_FINAL = 5;
// A CANCEL ended a server INVITE that had no cancel callback: the manager answered the CANCEL
// with 200 and the INVITE with 487; transaction_index is the INVITE's slot.
inline constexpr wren_sip_tm_event WREN_SIP_TM_EVENT_CANCELLED = 6;
// The manager answered the request itself without state (a CANCEL of nothing: 481), through
// its stateless sender; no transaction, and the application was not called.
inline constexpr wren_sip_tm_event WREN_SIP_TM_EVENT_REFUSED = 7;

struct wren_sip_tm_handle_incoming_in {
    std::uint64_t now_ms;
    wren_sip_tm* tm;
    const wren_sip_tm_timer_policy* timers;  // for new server transactions, may be null
    const wren_sip_tm_addr* peer;
    const wren_sip_tm_addr* local;
    const void* buf;
    std::size_t len;
};
struct wren_sip_tm_handle_incoming_out {
    int error;
    int consumed;
    wren_sip_tm_match_kind match_kind;
    wren_sip_tm_event event;
    std::size_t transaction_index;
    const wren_msg* message;  // always null: the message is gone when the call returns
};
int wren_sip_tm_handle_incoming(const wren_sip_tm_handle_incoming_in* inp, wren_sip_tm_handle_incoming_out* outp);

// True when the message identity names this transaction (and the transaction still runs).
bool wren_sip_tm_tid_matches_tx(const wren_sip_tid* tidp, const wren_sip_tm_tx* txp);

// ---- Identifiers -------------------------------------------------------------------------------
struct wren_tm_uac_production_ids {
    char branch_seed[17];
    char local_tag[17];
    char call_id[96];
    wren_str call_id_s;
};
// Seeds from the system's random source; -1 when it fails.
int wren_tm_uac_production_ids_init(wren_tm_uac_production_ids* idsp);
// Fresh identifiers for every call: branch "z9hG4bK-<seed>-<16 random hex>", a Call-ID and a tag
// of the run's seed with 64 fresh random bits each.
int wren_tm_uac_production_id_policy(void* arg, wren_msg_heap* mhp, const wren_sip_tm_id_policy_in* inp,
                                     wren_sip_tm_id_policy_out* outp);
// Fills len bytes from the system's random source (never a time- or pid-seeded generator);
// 0 on success, -1 on failure.
int wren_sip_tm_random_bytes(void* buf, std::size_t len);

// ---- Client transactions -----------------------------------------------------------------------
struct wren_sip_tm_request_id {
    const wren_str* call_id;  // null or empty: a new Call-ID
    std::uint32_t cseq;
    std::uint8_t method_type;
};
struct wren_sip_tm_request_target {
    const wren_str* request_uri;         // may be null or empty
    const wren_sip_tm_addr* target;      // where to send
};
struct wren_sip_tm_request_parties {
    const wren_str* contact;
    const wren_str* from;
    const wren_str* to;
};
struct wren_sip_tm_request_payload {
    const wren_str* content_type;
    const wren_str* body;
};
inline constexpr std::uint8_t WREN_SIP_TM_EH_TEXT = 0;
inline constexpr std::uint8_t WREN_SIP_TM_EH_PARSED = 1;
struct wren_sip_tm_extra_header {
    std::uint8_t hf_type;     // canonical header id
    std::uint8_t value_kind;  // WREN_SIP_TM_EH_TEXT or WREN_SIP_TM_EH_PARSED (credentials only)
    const wren_str* value;
    const void* parsed;
};
struct wren_sip_tm_route_set {
    const wren_str* routes;   // complete Route values
    std::size_t nroutes;
};
struct wren_sip_tm_dialog_tags {
    const wren_str* local_tag;
    const wren_str* remote_tag;
};

struct wren_sip_tm_new_uac_tr_params {
    wren_sip_tm_request_id request_id;
    wren_sip_tm_request_target request_target;
    const wren_sip_tm_addr* local;                    // may be null
    wren_sip_tm_request_parties parties_by_username;
    std::uint32_t contact_expires;                    // 0: no expires parameter
    std::uint32_t invite_expires;                     // 0: 300 s
    wren_sip_tm_request_payload payload;
    const wren_sip_tm_uac_callbacks* callbacks;
    const wren_sip_tm_timer_policy* timers;           // may be null
};

struct wren_sip_tm_new_in_dialog_transaction_params {
    wren_sip_tm_request_id request_id;
    wren_sip_tm_request_target request_target;
    const wren_sip_tm_addr* local;
    wren_sip_tm_request_parties parties_by_uri;
    wren_sip_tm_route_set route_set;
    wren_sip_tm_dialog_tags dialog_tags;
    const wren_sip_tm_timer_policy* timers;
    const wren_sip_tm_uac_callbacks* callbacks;
};

struct wren_sip_tm_build_request_params {
    const wren_sip_tm_request_payload* payload;
    const wren_sip_tm_extra_header* extra_headers;
    std::size_t nextra_headers;
};

int wren_sip_tm_new_uac_tr(wren_sip_tm* tm, const wren_sip_tm_new_uac_tr_params* tpp, std::size_t* indexp);
int wren_sip_tm_new_in_dialog_transaction(wren_sip_tm* tm, const wren_sip_tm_new_in_dialog_transaction_params* tpp,
                                          std::size_t* indexp);
// Builds the request of a client transaction again, with this payload and these extra headers,
// before it was first sent (identifiers kept): 0, -3, -4 (already sent) or the build's code.
int wren_sip_tm_uac_rebuild(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_build_request_params* bpp);

// A client transaction's request as it is sent; the views live as long as the slot is unchanged.
struct wren_sip_tm_uac_request {
    std::uint8_t method_type;
    std::uint32_t cseq;
    wren_str call_id, branch, from_tag, to_tag;
    wren_str request_uri, from_uri, to_uri, contact_uri;
    std::uint32_t invite_expires;  // seconds (INVITE)
};
// 0, or -3 when index is not an active client transaction.
int wren_sip_tm_uac_request_info(const wren_sip_tm* tm, std::size_t index, wren_sip_tm_uac_request* outp);

// ---- A 2xx to an INVITE belongs to the layer above -----------------------------------------------
// The ACK of a 2xx is not part of the INVITE's transaction (RFC 3261 section 13.2.2.4): the
// manager does the transaction's part (timers, the first 2xx delivered once to the response
// callback) and hands every 2xx, retransmissions too, to this handler, which sends the ACK
// through the operations below. Without a handler a 2xx is not acknowledged.
inline constexpr std::uint32_t WREN_SIP_TM_2XX_ABANDONED = 1;  // the application had given the INVITE up
struct wren_sip_tm_invite_2xx_handler {
    void* arg;
    // 0, or a code that wren_sip_tm_handle_incoming returns.
    int (*on_2xx)(void* arg, wren_sip_tm* tm, std::size_t invite_index, wren_msg* msg, std::uint32_t flags);
};
void wren_sip_tm_set_invite_2xx_handler(wren_sip_tm* tm, const wren_sip_tm_invite_2xx_handler* hp);
const wren_sip_tm_invite_2xx_handler* wren_sip_tm_get_invite_2xx_handler(const wren_sip_tm* tm);
// Sends now, as the ACK of a 2xx to the client INVITE at invite_index, the request described by
// p (method ACK, in the dialog the 2xx formed; bpp adds extra headers, may be null). The ACK
// stays beside its INVITE and ends with it. 0 and *ack_indexp; -3 (no such INVITE), -4 (it has
// an ACK already), -5, -7.
int wren_sip_tm_uac_ack_2xx(wren_sip_tm* tm, std::size_t invite_index,
                            const wren_sip_tm_new_in_dialog_transaction_params* p,
                            const wren_sip_tm_build_request_params* bpp, std::size_t* ack_indexp);
// The ACK made for the INVITE at invite_index, or WREN_SIP_TM_NO_INDEX.
std::size_t wren_sip_tm_uac_ack_of(const wren_sip_tm* tm, std::size_t invite_index);
// Sends that ACK once more (a retransmitted final response): 0 or -3.
int wren_sip_tm_uac_resend_ack(wren_sip_tm* tm, std::size_t invite_index);
// Holds the client request at index (not sent yet) until the one at after_index has gone out
// once, and then sends it; a held request ends with the one it waits for. 0, -3, -4.
int wren_sip_tm_uac_send_after(wren_sip_tm* tm, std::size_t index, std::size_t after_index);

// ---- Storage that lives and dies with a transaction -------------------------------------------
// A small area of the slot, cleared (with a wipe) whenever the slot is freed, for what the
// transaction's callbacks need and nothing else should keep: credentials for a retry, the
// caller of a keep-alive. Its address is stable while the transaction lives; null for an
// inactive slot.
inline constexpr std::size_t WREN_SIP_TM_USER_AREA = 256;
void* wren_sip_tm_user_area(wren_sip_tm* tm, std::size_t index);
int wren_sip_tm_cancel(wren_sip_tm* tm, std::size_t index);
int wren_sip_tm_next_transaction(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_request_payload* payloadp,
                                 const wren_sip_tm_extra_header* ehp, std::size_t neh);
std::uint64_t wren_tm_uac_uint_from_str(const wren_str* sp, int* okp);
// The platform clock, for the application's loop around the manager.
std::uint64_t wren_tm_uac_mono_ms();
std::uint64_t wren_tm_uac_sleep_until_ms(std::uint64_t when_ms);
// The lifetime a REGISTER asks for (or its 2xx grants) the user's binding: 0 with the expiry and
// the Contact it came from (null when from the Expires header); -1 when there is none or the
// message is malformed; WREN_SIP_TM_REGISTER_REMOVE_ALL for "Contact: *" with Expires: 0, which
// removes every binding of the user (expiry 0, *contactpp the "*" header).
inline constexpr int WREN_SIP_TM_REGISTER_REMOVE_ALL = 1;
int wren_tm_uac_extract_register_expires(wren_msg* msg, const wren_str* usernamep, std::uint32_t* expiresp,
                                         const wren_sip_hdr** contactpp);

// ---- Server transactions -----------------------------------------------------------------------
struct wren_sip_tm_new_uas_tr_params {
    wren_msg* request;
    const wren_sip_tm_timer_policy* timers;      // may be null
    const wren_sip_tm_addr* peer;
    const wren_sip_tm_addr* local;
    const wren_sip_tm_uas_callbacks* callbacks;  // may be null
};

struct wren_sip_tm_uas_response_params {
    const wren_sip_status* status;
    const wren_str* content_type;  // may be null
    const wren_str* body;          // may be null
    const wren_sip_tm_extra_header* extra_headers;
    std::size_t nextra_headers;
    const wren_sip_tm_uas_callbacks* callbacks;  // may be null
};

int wren_sip_tm_new_uas_tr(wren_sip_tm* tm, const wren_sip_tm_new_uas_tr_params* tpp, std::size_t* indexp);
int wren_sip_tm_send_uas_response(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_uas_response_params* rpp);
int wren_sip_tm_uas_tr_cancelled(wren_sip_tm* tm, wren_msg* cancelp, std::size_t index,
                                 const wren_sip_tm_uas_response_params* rpp);
int wren_sip_tm_uas_set_owner(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_uas_owner* ownerp, void* arg);
int wren_sip_tm_uas_clear_owner(wren_sip_tm* tm, std::size_t index, void* arg);
int wren_sip_tm_uas_send_at(wren_sip_tm* tm, std::size_t index, void* arg, std::uint64_t at_ms);
const wren_sip_tm_tx* wren_sip_tm_uas_owned_tx(const wren_sip_tm* tm, std::size_t index, void* arg);
int wren_sip_tm_uas_get_callbacks(const wren_sip_tm* tm, std::size_t index, wren_sip_tm_uas_callbacks* cbp);
// This side's To tag of a server transaction (empty when none).
wren_str wren_sip_tm_uas_local_tag(const wren_sip_tm* tm, std::size_t index);

// What a server transaction keeps of its request; the views live as long as the slot does.
struct wren_sip_tm_uas_request {
    std::uint8_t method_type;
    std::uint32_t cseq;
    wren_str call_id, branch, from_tag, local_tag;
    wren_str request_uri, from_uri, to_uri;
    wren_str contact_uri;        // the request's first Contact address (empty when none)
    wren_str local_contact_uri;  // our Contact for a 2xx to an INVITE
    const wren_str* record_routes;
    std::size_t nrecord_routes;
};
// 0, or -3 when index is not an active server transaction.
int wren_sip_tm_uas_request_info(const wren_sip_tm* tm, std::size_t index, wren_sip_tm_uas_request* outp);

// The application cannot answer the request of the server transaction at index (its response
// does not fit, or anything else went wrong; rc is the code it got, -7 for a response too large):
// the transaction is freed, and msg, the request while it is still at hand, is answered without
// state through the manager's stateless sender: 513 Message Too Large when rc is -7, else 500
// Server Internal Error. 0 when answered; -4 without a sender or when the refusal cannot be
// built (the request is then only dropped); -3 for an inactive slot.
int wren_sip_tm_uas_refuse(wren_sip_tm* tm, std::size_t index, wren_msg* msg, int rc);

// Status lines the library uses.
extern const wren_sip_status wren_sip_res_trying;     // 100 Trying
extern const wren_sip_status wren_sip_res_ringing;    // 180 Ringing
extern const wren_sip_status wren_sip_res_ok;         // 200 OK
extern const wren_sip_status wren_sip_res_unauth;     // 401 Unauthorized
extern const wren_sip_status wren_sip_res_busy_here;  // 486 Busy Here
extern const wren_sip_status wren_sip_res_req_term;   // 487 Request Terminated
extern const wren_sip_status wren_sip_res_not_impl;   // 501 Not Implemented
extern const wren_sip_status wren_sip_res_method_not_allowed;  // 405 Method Not Allowed
extern const wren_sip_status wren_sip_res_interval_too_brief;  // 423 Interval Too Brief
extern const wren_sip_status wren_sip_res_no_such_call;        // 481 Call/Transaction Does Not Exist
extern const wren_sip_status wren_sip_res_not_acceptable_here; // 488 Not Acceptable Here
extern const wren_sip_status wren_sip_res_request_pending;     // 491 Request Pending
extern const wren_sip_status wren_sip_res_server_error;        // 500 Server Internal Error
extern const wren_sip_status wren_sip_res_too_large;           // 513 Message Too Large

