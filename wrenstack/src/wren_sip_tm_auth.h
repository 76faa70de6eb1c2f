// The transaction manager's side of digest authentication: credentials (computed by
// wren_sip_digest) for the request of a client transaction, and the helper that answers a 401 or
// 407 by re-issuing the request with them.
#pragma once

#include <cstddef>

#include "wren_msg_heap.h"
#include "wren_sip_digest.h"
#include "wren_sip_hdr_auth.h"
#include "wren_sip_msg.h"
#include "wren_sip_tm.h"

// Credentials for the challenge on mhp (one allocation: the record and its strings), or null
// when the challenge cannot be answered (another scheme or algorithm, missing realm or nonce, a
// qop choice the challenge does not offer) or the heap is full. The password is used only
// inside the digest and never stored.
wren_sip_hdr_authz* gen_auth_hf(wren_msg_heap* mhp, const wren_sip_hdr_auth* challengep, const wren_str* usernamep,
                                const wren_str* passwordp, const wren_str* methodp, const wren_str* urip,
                                const wren_str* bodyp, const wren_str* qopp);

// Authorization (4) or Proxy-Authorization (17) for the slot's request, described in *ehp as a
// parsed extra header: 0, -5, -3 or -7.
int wren_sip_tm_gen_authz_hf(wren_sip_tm* tm, std::size_t index, std::uint8_t hf_type, wren_msg_heap* mhp,
                             const wren_sip_hdr_auth* challengep, const wren_str* usernamep, const wren_str* passwordp,
                             const wren_str* bodyp, const wren_str* qopp, wren_sip_tm_extra_header* ehp);

// Answers a 401 or 407 to a client request by re-issuing it with credentials (and the caller's
// extra headers): 0, -5, -4 (another status), -3 (no challenge), -1 (a challenge that does not
// parse) or the re-issue's code.
int wren_tm_uac_register_reply_auth(wren_sip_tm* tm, std::size_t tx_index, wren_msg* msg, const wren_str* usernamep,
                                    const wren_str* passwordp, const wren_str* qopp,
                                    const wren_sip_tm_extra_header* base_hdrsp, std::size_t nbase_hdrs);
