// Internals of the transaction manager, shared by its core, identifier, client and server files
// (wren_sip_tm.cpp, wren_sip_tm_ids.cpp, wren_sip_ct.cpp, wren_sip_st.cpp) and nothing else:
// every layer above reads and drives transactions through wren_sip_tm.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "wren_msg_heap.h"
#include "wren_sip_tm.h"

inline constexpr std::size_t WREN_SIP_TM_HEAP_SIZE = 512;
inline constexpr std::size_t WREN_SIP_TM_SCRATCH_SIZE = 4096;
inline constexpr std::size_t WREN_SIP_TM_MAX_VIAS = 32;
inline constexpr std::size_t WREN_SIP_TM_MAX_RRS = 32;
inline constexpr std::size_t WREN_SIP_TM_MAX_ROUTES = 32;
// Room for a generated branch, tag or Call-ID: a readable prefix from the id policy and the
// manager's 16 random hex digits.
inline constexpr std::size_t WREN_SIP_TM_ID_BUF = 96;

struct wren_sip_tm_uac_invite {
    std::uint64_t timeout_at_ms;     // WREN_SIP_TM_NEVER: not armed
    std::uint8_t provisional_seen;
    std::uint8_t cancel_state;       // 0 none, 1 waiting for a provisional, 2 CANCEL sent
    wren_sip_tm_uac_timeout_id timeout_id;
};

struct wren_sip_tm_uac_cache {
    wren_str request_uri;            // text, checked to parse
    wren_str from_uri, to_uri, contact_uri;
    wren_str* routes;                // on the scratch heap, below the checkpoint
    std::size_t nroutes;
    std::uint32_t contact_expires, invite_expires;
    std::uint8_t include_contact;
};

struct wren_sip_tm_uas_cache {
    wren_str from, to;               // received From; To without its tag
    wren_str request_uri;
    wren_str from_uri, to_uri;       // addresses inside from and to
    wren_str contact_uri;            // the request's first Contact address
    wren_str local_contact_uri;
    wren_str* vias;
    std::size_t nvias;
    wren_str* record_routes;
    std::size_t nrecord_routes;
    std::uint32_t ack_hash, cancel_hash;
};

struct wren_sip_tm_cache {
    wren_str call_id, branch, from_tag, to_tag;
    std::uint32_t cseq;
    std::uint8_t method_type;
    wren_sip_tm_uac_cache uac;
    wren_sip_tm_uas_cache uas;
};

struct wren_sip_tm_uas_owner_ref {
    const wren_sip_tm_uas_owner* ops;
    void* arg;
};

struct wren_sip_tm_txi {
    wren_sip_tm_tx pub;
    wren_sip_tm_cache cache;
    wren_sip_tm_uac_callbacks callbacks;
    wren_sip_tm_uas_callbacks uas_callbacks;
    wren_sip_tm_uas_owner_ref uas_owner;
    struct {
        std::size_t checkpoint;      // WREN_SIP_TM_NO_INDEX: none
        wren_sip_tm_outbound pub;
    } outbound;
    wren_msg_heap scratch;
    std::size_t scratch_checkpoints[2];
    unsigned char* scratch_buf;
    std::size_t scratch_capacity;
    std::size_t parent_index, child_index;
    wren_sip_tm_uac_invite* invite;
    wren_sip_tm_uac_invite invite_rec;
    std::uint8_t final_reported;
    std::uint8_t timer_started;      // server: the slot timer's clock runs (H, J, L)
    std::uint8_t held;               // client: sent only once its parent has gone out
    int active;
    // Bumped whenever the slot is reset or re-issued: a callback may do either, and the caller
    // checks it before touching the slot again.
    std::uint32_t generation;
    int in_callback;                 // never evicted while its own callback runs
    // Generated identifiers live here, not on the scratch heap, so rebuilds cannot lose them.
    char branch_buf[WREN_SIP_TM_ID_BUF];
    char tag_buf[WREN_SIP_TM_ID_BUF];
    char call_id_buf[WREN_SIP_TM_ID_BUF];
    alignas(8) unsigned char user_area[WREN_SIP_TM_USER_AREA];
};

struct wren_sip_tm {
    int sock;
    wren_sip_tm_transport transport;
    std::size_t max_transactions;
    std::size_t nactive;
    wren_msg_heap heap;
    unsigned char* heap_buf;
    wren_sip_tm_addr laddr;
    wren_str luri;
    wren_sip_tm_callbacks callbacks;
    wren_sip_tm_id_policy id_policy;
    wren_sip_tm_invite_2xx_handler on_2xx;
    wren_sip_tm_stateless_sender stateless;
    std::size_t max_per_source;      // 0: no cap
    wren_sip_tm_txi* transactions;
};

// ---- Text writer: appends to a buffer, remembers overflow --------------------------------------
struct wren_tm_wbuf {
    char* p;
    std::size_t len;
    std::size_t off;
    bool ok;
};
void wren_tm_put(wren_tm_wbuf* w, const wren_str* s);
void wren_tm_puts(wren_tm_wbuf* w, const char* s);
void wren_tm_putf(wren_tm_wbuf* w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The canonical name of a header id followed by ": ".
void wren_tm_put_hname(wren_tm_wbuf* w, std::uint8_t hid);
// Canonical method name of a type (empty for type 0 or out of range).
wren_str wren_tm_method_name(std::uint8_t mtype);
// True for a canonical header id (not the generic entry, not a compact form).
bool wren_tm_hdr_id_canonical(std::uint8_t hid);
// Writes one extra header line; false when its id or kind is not allowed.
bool wren_tm_put_extra_header(wren_tm_wbuf* w, const wren_sip_tm_extra_header* eh);

// ---- Slots -------------------------------------------------------------------------------------
void wren_sip_tm_slot_reset(wren_sip_tm* tm, std::size_t index);
int wren_sip_tm_alloc_slot(wren_sip_tm* tm, std::size_t* indexp);
// The eviction rule: a slot that may give its place, and when it would end by itself (the
// earliest goes first).
bool wren_sip_tm_evictable(const wren_sip_tm_txi* t);
std::uint64_t wren_sip_tm_evict_due(const wren_sip_tm_txi* t);
void wren_sip_tm_mirror_outbound(wren_sip_tm_txi* t);
void wren_sip_tm_release_text(wren_sip_tm_txi* t);
void wren_sip_tm_mark_terminated(wren_sip_tm_txi* t);
// A slot's send failed: one log line naming where it went (the transaction then ends).
void wren_tm_log_send_failure(std::size_t index, const wren_sip_tm_txi* t, int status);
// A slot's message went out at now: its send count and times.
inline void wren_tm_count_send(wren_sip_tm_common* cm, std::uint64_t now) {
    if (cm->retransmit_count == 0) cm->created_at_ms = now;
    cm->updated_at_ms = now;
    if (cm->retransmit_count < UINT8_MAX) cm->retransmit_count++;
}

inline bool wren_sip_tm_slot_running(const wren_sip_tm_txi* t) {
    return t->active && t->pub.state != WREN_SIP_TM_STATE_TERMINATED &&
           !(t->pub.common.flags & WREN_SIP_TM_F_TERMINATED);
}
wren_sip_tm_txi* wren_sip_tm_slot(wren_sip_tm* tm, std::size_t index);  // active slot or null
void wren_sip_tm_recompute_id(wren_sip_tm_txi* t);
// Copy a string onto a heap; false when it does not fit.
bool wren_tm_dup(wren_msg_heap* hp, wren_str* dst, const wren_str* src);
bool wren_tm_copy_addr(wren_msg_heap* hp, wren_sip_tm_addr* dst, const wren_sip_tm_addr* src);
std::uint64_t wren_tm_sat_interval(std::uint32_t base_ms, unsigned nsent, std::uint32_t cap_ms);
// A caller's timer policy whose derived values fit 32 bits (null: the defaults).
inline bool wren_tm_policy_ok(const wren_sip_tm_timer_policy* p) { return !p || 64ull * p->t1_ms <= UINT32_MAX; }
inline void wren_tm_offer(std::uint64_t* next, std::uint64_t at) {
    if (at != WREN_SIP_TM_NEVER && at < *next) *next = at;
}

// ---- Identifiers --------------------------------------------------------------------------------
// Fills the slot's empty branch, From tag (client) and Call-ID from the id policy and the random
// source. 0, -7 (policy failure) or -5 (empty or oversized result).
int wren_sip_tm_assign_ids(wren_sip_tm* tm, std::size_t index, bool want_call_id, bool want_branch, bool want_tag);
// Writes n random bytes as 2n lower-case hex digits (no NUL); false when the source fails.
bool wren_tm_random_hex(char* out, std::size_t nbytes);

// ---- Message helpers ----------------------------------------------------------------------------
const wren_sip_hdr* wren_tm_first_hdr(const wren_msg* m, std::uint8_t hid);
// Value of the parameter "name" of a name-addr value, parsed on a scratch heap.
bool wren_tm_nameaddr_tag(const wren_str* value, wren_str* tagp);
// Address of a name-addr value ("<sip:..>;p" or "sip:..;p").
bool wren_tm_nameaddr_addr(const wren_str* value, wren_str* addrp);
bool wren_tm_request_tid(wren_msg* m, wren_sip_tid* tidp);

// ---- Role logic entered from the core ----------------------------------------------------------
struct wren_tm_run_ctx {
    const wren_sip_tm_run_in* in;
    wren_sip_tm_run_out* out;
};
void wren_sip_tm_uac_run_slot(wren_sip_tm* tm, std::size_t index, wren_tm_run_ctx* rc);
void wren_sip_tm_uas_run_slot(wren_sip_tm* tm, std::size_t index, wren_tm_run_ctx* rc);
int wren_sip_tm_handle_incoming_response(const wren_sip_tm_handle_incoming_in* inp, wren_msg* m,
                                         const wren_sip_tid* tid, wren_sip_tm_handle_incoming_out* outp);
// Server-side matching of a request; true when a transaction took it (outp filled).
bool wren_sip_tm_uas_take_request(const wren_sip_tm_handle_incoming_in* inp, wren_msg* m, const wren_sip_tid* tid,
                                  wren_sip_tm_handle_incoming_out* outp);
std::size_t wren_sip_tm_find_uas(wren_sip_tm* tm, const wren_sip_tid* tid);
void wren_sip_tm_record_error(wren_sip_tm_run_out* out, int rc);

// ---- Client and server building blocks ----------------------------------------------------------
int wren_sip_tm_build_request(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_build_request_params* bpp);
// Sends a response built from a request without transaction state through the manager's
// stateless sender, to where the request came from; 0, or -4 without a sender or a response.
int wren_sip_tm_send_stateless(wren_sip_tm* tm, const wren_sip_tm_addr* to, wren_msg* req, const wren_sip_status* st);
