// Responses built straight from a received request, without transaction state: for requests
// refused outright, and a shortcut that answers a request through a fresh server transaction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_sip_msg.h"
#include "wren_sip_tm.h"

// Which request headers a stateless response copies: the first CSeq, Call-ID, From and To, and
// every Record-Route and Via.
struct wren_sip_res_tmpl {
    std::uint64_t copyfirst;
    std::uint64_t copyall;
};
extern const wren_sip_res_tmpl res_tmpl;


// A response message in its own allocation (free with wren_sip_msg_dtor), or null.
wren_msg* wren_sip_res_ctor_fromreq(wren_msg* reqp, const wren_sip_status* slp);
wren_msg* wren_sip_res_ctor_fromreq_tagged(wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp);
// The same inside heap hp (released again on failure).
wren_msg* wren_sip_res_build_fromreq_tagged(wren_msg_heap* hp, wren_msg* reqp, const wren_sip_status* slp,
                                            const wren_str* tagp);
// The builder proper on alloc_len bytes at rp: 0 or -1.
int wren_sip_res_init_fromreq(wren_msg* rp, std::size_t alloc_len, wren_msg* reqp, const wren_sip_status* slp,
                              const wren_str* tagp);
// The allocation the builder needs for this request (0 when it cannot be answered).
std::size_t wren_sip_res_alloc_size_build(wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp);

// "s" and 8 hex digits of the request's identity hash, when the request's To has no tag: 1 and
// the tag in buf (10 bytes are enough), else 0.
int wren_sip_stateless_to_tag(wren_msg* msg, char* buf, std::size_t len, wren_str* tagp);

using wren_sip_send_cb = int (*)(void* send_arg, const char* buf, std::size_t len);
// 0; -5 for a null argument or a failing send_cb; -6 when the response cannot be built.
int wren_sip_send_stateless_response(wren_msg* msg, const wren_sip_status* statusp, wren_sip_send_cb send_cb,
                                     void* send_arg);
// The same for a request that came from source (its address as the socket saw it): the top Via
// carries received and rport as RFC 3581 asks, and extra_lines (whole header lines without
// their CRLF, such as an Allow) go in before Content-Length. The caller sends the text to the
// source address and port.
int wren_sip_send_stateless_response_from(wren_msg* msg, const wren_sip_tm_addr* source, const wren_sip_status* statusp,
                                          const wren_str* extra_lines, std::size_t nextra, wren_sip_send_cb send_cb,
                                          void* send_arg);

// The refusal a request that matched no transaction and no dialog is owed, or null when the
// application decides (a request outside any dialog) or nothing is sent (an ACK): 481 Call/
// Transaction Does Not Exist for a CANCEL, a BYE, and any request whose To carries a tag (it
// names a dialog we do not have, RFC 3261 section 12.2.2).
const wren_sip_status* wren_sip_res_for_unmatched(wren_msg* msg);

// Answers msg through a new server transaction (peer, local address and timers of hin).
int wren_sip_tm_send_simple_response(wren_sip_tm* tm, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg,
                                     const wren_sip_status* statusp);
