// Dialogs (RFC 3261 section 12), the layer above the transactions: the parameters of requests
// inside a call (remote target, route set, tags, next hop), on the calling side from a 2xx to our
// INVITE and on the called side from the INVITE the application accepts; the ACK of every 2xx
// and the BYE that ends a call given up before it was answered (the transaction manager hands
// each 2xx to this layer once it is attached); and the dialog object the user agent keeps for a
// call: it stores those parameters, retransmits the 2xx on the called side until the ACK comes,
// recognises requests of the call, accepts the peer's BYE and sends its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_msg_heap.h"
#include "wren_sip_msg.h"
#include "wren_sip_tm.h"

inline constexpr std::size_t WREN_SIP_DIALOG_HEAP_SIZE = 1024;

// Makes this layer the one that answers every 2xx to a client INVITE of tm: the ACK (in the
// dialog the 2xx forms, with the credentials the INVITE carried) and, for an INVITE the
// application had given up, a BYE right after it. The user agent attaches it; an application
// that drives INVITEs on the manager alone attaches it itself. Idempotent.
void wren_sip_dialog_attach(wren_sip_tm* tm);

// Parameters of one in-dialog request; the strings live on the heap given to the init call.
struct wren_sip_tm_dialog_request {
    wren_sip_tm_request_id request_id;
    wren_sip_tm_request_target request_target;
    wren_sip_tm_addr request_target_addr;   // the next hop
    wren_sip_tm_addr local;
    wren_sip_tm_request_parties parties_by_uri;
    wren_sip_tm_route_set route_set;        // complete Route values ("<uri>")
    wren_sip_tm_dialog_tags dialog_tags;
    wren_sip_tm_timer_policy timers;
    wren_str call_id, request_uri, contact_uri, from_uri, to_uri, local_tag, remote_tag;
};

void wren_sip_tm_dialog_request_init(wren_sip_tm_dialog_request* dr);
// The request parameters (without callbacks) pointing into dr.
void wren_sip_tm_dialog_request_get_params(const wren_sip_tm_dialog_request* dr,
                                           wren_sip_tm_new_in_dialog_transaction_params* outp);

// From a client INVITE and its 2xx: 0; -4 (the anchor is not an active client INVITE answered
// 2xx, or msg is not a 2xx); -2 (no To tag or Contact address, or a route or target without
// host); -7 (heap full).
int wren_sip_tm_init_uac_dialog_request_params(wren_sip_tm* tm, std::size_t anchor_index, wren_msg* msg,
                                               std::uint8_t mtype, wren_msg_heap* mhp,
                                               wren_sip_tm_dialog_request* outp);

// Request URI, next hop and route set from the remote target and the routes (whole Record-Route
// values, kept as they are in the route set; reversed when reverse is set): loose routing when
// the first route has "lr", strict otherwise.
int wren_sip_tm_dialog_resolve_target(wren_msg_heap* mhp, const wren_sip_tm_addr* basep, const wren_str* remote_targetp,
                                      const wren_str* route_srcp, std::size_t nroutes, int reverse,
                                      wren_str* request_urip, wren_sip_tm_addr* targetp, wren_str** route_setpp,
                                      std::size_t* nroutesp);
// Next hop from a URI: host and port (5060, or 5061 for TLS, when absent); -2 without host.
int wren_sip_tm_dialog_set_target_from_uri(wren_msg_heap* mhp, wren_sip_tm_addr* targetp, const wren_sip_tm_addr* basep,
                                           const wren_sip_uri* urip);
bool wren_sip_tm_dialog_uri_has_param(const wren_sip_uri* up, const char* name);
// Copies onto a heap (the host of an address, a string); 0 or -7.
int wren_sip_tm_dialog_copy_addr(wren_msg_heap* mhp, wren_sip_tm_addr* dstp, const wren_sip_tm_addr* srcp);
int wren_sip_tm_dialog_heap_str_dup(wren_msg_heap* mhp, wren_str* dstp, const wren_str* srcp);


// From a server INVITE before its final response: 0; -4 (not an active server INVITE without
// final response, or a tag or URI missing); -2 (no remote target, or a route or target without
// host); -7 (heap full). The route set keeps every Record-Route value whole, as received.
int wren_sip_tm_init_uas_dialog_request_params(wren_sip_tm* tm, std::size_t anchor_index, std::uint8_t method_type,
                                               wren_msg_heap* mhp, wren_sip_tm_dialog_request* outp);

struct wren_sip_dialog_state {
    wren_sip_tm_dialog_request params;  // its strings live on the dialog's heap
    std::uint32_t match_hash;           // dialog hash of Call-ID, remote tag, local tag
};

using wren_sip_dialog_no_ack_fn = void (*)(void* arg, std::size_t bye_index);

struct wren_sip_dialog {
    wren_sip_tm* tm;
    wren_msg_heap heap;
    wren_sip_dialog_state state;
    std::size_t invite_index;  // called side: the INVITE whose 2xx we retransmit; none when calling
    std::uint32_t retry_ms;    // the next 2xx retransmission interval
    int ack_pending;
    wren_sip_tm_uas_callbacks invite_callbacks;
    wren_sip_dialog_no_ack_fn no_ack_handler;
    void* no_ack_arg;
    int ended;                 // a BYE was sent or accepted
    // The peer's re-INVITE answered 2xx: retransmitted like the first until its ACK comes.
    std::size_t reinvite_index;
    std::uint32_t reinvite_retry_ms;
    int reinvite_ack_pending;
    alignas(8) unsigned char _storage[WREN_SIP_DIALOG_HEAP_SIZE];
};

// Calling side, from the INVITE at invite_index and its 2xx; null when no dialog forms.
wren_sip_dialog* wren_sip_dialog_uac_ctor(wren_sip_tm* tm, std::size_t invite_index, wren_msg* msg);
// Called side: sends the 2xx rpp on the INVITE and takes over its retransmission until the ACK;
// null (nothing sent) when rpp is not a 2xx or the dialog cannot be formed.
wren_sip_dialog* wren_sip_dialog_uas_ctor(wren_sip_tm* tm, std::size_t invite_index,
                                          const wren_sip_tm_uas_response_params* rpp);
// Stops any 2xx retransmission and frees; sends nothing.
void wren_sip_dialog_dtor(wren_sip_dialog* dp);

// 1 when the request belongs to the dialog (Call-ID, From tag = remote tag, To tag = local tag).
int wren_sip_dialog_matches_uas_transaction(const wren_sip_dialog* dp, wren_msg* msg);
int wren_sip_dialog_match_uas_request(const wren_sip_dialog* dp, wren_msg* msg, const wren_str** call_idpp,
                                      wren_str* from_tagp, wren_str* to_tagp);

// The peer's BYE at tx_index: 0; -4 (not of this dialog, or not a server BYE); -3 (no such slot).
int wren_sip_dialog_accept_uas_bye(wren_sip_dialog* dp, std::size_t tx_index, wren_msg* msg);
// The same, and answers it 200 OK.
int wren_sip_dialog_handle_uas_transaction(wren_sip_dialog* dp, std::size_t tx_index, wren_msg* msg);

// Answers the peer's re-INVITE at tx_index (a server INVITE of this dialog) with the 2xx rpp
// and retransmits it until its ACK comes (64 x T1 at most; a missing ACK leaves the call as it
// is). 0; -4 while the 2xx of an earlier re-INVITE still waits for its ACK (RFC 3261 section
// 14.2 answers 491 then), or when rpp is not a 2xx; the send's code otherwise.
int wren_sip_dialog_answer_reinvite(wren_sip_dialog* dp, std::size_t tx_index, const wren_sip_tm_uas_response_params* rpp);

// Sends our BYE (on the next run): 0 and *indexp, -4 when the dialog has already ended, or the
// creation error. cbp may be null.
int wren_sip_dialog_end(wren_sip_dialog* dp, const wren_sip_tm_uac_callbacks* cbp, std::size_t* indexp);

// Called with the BYE's index (none when it could not be made) when the ACK for our 2xx never
// came and the dialog ended the call itself.
void wren_sip_dialog_set_no_ack_handler(wren_sip_dialog* dp, wren_sip_dialog_no_ack_fn handler, void* arg);

// The next CSeq number of our own requests: one up, kept below 2^31 (RFC 3261 section 8.1.1.5).
std::uint32_t wren_sip_dialog_next_cseq(std::uint32_t cseq);
