// Answering a 401 or 407 to one of our requests: credentials for the challenge, and the request
// re-issued on the same slot with CSeq + 1, a new branch and the credentials. Safe to call from
// the transaction's own response callback.
#pragma once

#include <cstddef>

#include "wren_sip_msg.h"
#include "wren_sip_tm.h"

struct wren_sip_auth_retry_params {
    const wren_str* username;
    const wren_str* password;
    // The qop to use when the challenge offers one (empty: "auth" when offered, else "auth-int").
    const wren_str* qop;
    // The request's payload again (its body also goes into an auth-int answer); may be null.
    const wren_sip_tm_request_payload* payload;
    // Extra headers the request carries besides the credentials (may be null).
    const wren_sip_tm_extra_header* base_headers;
    std::size_t nbase_headers;
};

// 0 when the request was re-issued. -4 for a status other than 401 or 407 (or a slot that cannot
// be re-issued), -3 without a challenge header, -1 when it does not parse, -5 when we cannot
// answer it (or bad arguments), -7 when the credentials do not fit. *stalep (may be null) tells
// whether the challenge said our last nonce was stale.
int wren_sip_auth_retry(wren_sip_tm* tm, std::size_t tx_index, wren_msg* msg, const wren_sip_auth_retry_params* pp,
                        bool* stalep);
