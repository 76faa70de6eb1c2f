// The manager's dialog steps on the calling side: the parameters of a request inside the dialog
// that a 2xx to an INVITE forms (remote target, route set, tags, next hop), used for the ACK of
// that 2xx and for the BYE that ends a call the application gave up before it was answered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_msg_heap.h"
#include "wren_sip_msg.h"
#include "wren_sip_tm.h"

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

// Fills the ACK slot ack_index (not built yet) from the dialog the 2xx forms.
int wren_sip_tm_apply_uac_2xx_ack_dialog(wren_sip_tm* tm, std::size_t anchor_index, wren_msg* msg, std::size_t ack_index);
// Creates (not scheduled) the BYE of the dialog a 2xx to the INVITE at invite_index forms.
int wren_sip_tm_uac_dialog_bye(wren_sip_tm* tm, std::size_t invite_index, wren_msg* msg, std::size_t* indexp);
