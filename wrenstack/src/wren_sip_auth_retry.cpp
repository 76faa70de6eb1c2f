/*
 * Answers a 401 or 407 to a client transaction. It maps the status to the challenge and answer
 * headers, picks a digest challenge from the response, and computes credentials for the method
 * name and request URI the slot last built, plus the payload's body. The credentials are built in
 * a 1024-byte stack heap and appended to the caller's extra headers. The whole set goes to
 * wren_sip_tm_next_transaction, which re-issues the request on the same slot.
 */
#include "wren_sip_auth_retry.h"

#include "wren_sip_digest.h"

namespace {
// One entry is kept for the credentials, so at most 7 base headers fit.
constexpr std::size_t max_extra = 8;
}

int wren_sip_auth_retry(wren_sip_tm* tm, std::size_t tx_index, wren_msg* msg, const wren_sip_auth_retry_params* pp,
                        bool* stalep)
{
    // Cleared first, so that every early return leaves it false.
    if (stalep != nullptr)
        *stalep = false;
    if (tm == nullptr || msg == nullptr || pp == nullptr || pp->username == nullptr || pp->password == nullptr ||
        msg->kind != WREN_SIP_MSG_RES || pp->nbase_headers > max_extra - 1 ||
        (pp->nbase_headers && pp->base_headers == nullptr))
        return WREN_SIP_TM_ERR_INVALID;
    const unsigned code = msg->sline.parsed.sl.status.code;
    unsigned challenge_id, answer_id;
    if (code == 401) {
        challenge_id = WREN_HF_WWW_AUTHENTICATE;
        answer_id = WREN_HF_AUTHORIZATION;
    } else if (code == 407) {
        challenge_id = WREN_HF_PROXY_AUTHENTICATE;
        answer_id = WREN_HF_PROXY_AUTHORIZATION;
    } else {
        return WREN_SIP_TM_ERR_STATE;
    }
    const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(tm, tx_index);
    if (tx == nullptr)
        return WREN_SIP_TM_ERR_NO_MATCH;
    wren_sip_tm_uac_request rq{};
    // method_type indexes wren_method_db below, hence the range check.
    if (tx->role != WREN_SIP_TM_ROLE_UAC || wren_sip_tm_uac_request_info(tm, tx_index, &rq) != 0 ||
        rq.method_type == 0 || rq.method_type >= WREN_METHOD_DB_SIZE)
        return WREN_SIP_TM_ERR_STATE;

    wren_sip_hdr_auth ch{};
    const int prc = wren_sip_digest_pick_challenge(msg, challenge_id, &ch);
    if (prc != 0)
        return prc;
    if (stalep != nullptr)
        *stalep = wren_sip_hdr_auth_is_stale(&ch);

    // The qop: the caller's when offered, else auth, else auth-int.
    const wren_str empty{};
    const wren_str* qop = &empty;
    // A challenge without qop leaves qop empty. Otherwise the first of the caller's qop, auth and
    // auth-int that the challenge lists is used; if the challenge lists none of them, qop stays
    // empty.
    if (ch.qop.l) {
        static const wren_str auth = WREN_STR_LIT("auth");
        static const wren_str auth_int = WREN_STR_LIT("auth-int");
        if (pp->qop != nullptr && wren_sip_hdr_authz_supported_qop(&ch.qop, pp->qop))
            qop = pp->qop;
        else if (wren_sip_hdr_authz_supported_qop(&ch.qop, &auth))
            qop = &auth;
        else if (wren_sip_hdr_authz_supported_qop(&ch.qop, &auth_int))
            qop = &auth_int;
    }
    // The request as the slot sends it: method name and request URI.
    const wren_str method = wren_method_db[rq.method_type].name;
    const wren_str uri = rq.request_uri;
    const wren_str* body = pp->payload != nullptr ? pp->payload->body : nullptr;

    // The credentials live in this stack buffer. wren_sip_tm_next_transaction builds the new
    // request text into the slot's own heap before this function returns.
    alignas(8) unsigned char buf[1024];
    wren_msg_heap h{};
    wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0);
    const wren_sip_hdr_authz* az =
        wren_sip_digest_gen_authz(&h, &ch, pp->username, pp->password, &method, &uri, body, qop, nullptr);
    if (az == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_extra_header eh[max_extra]{};
    for (std::size_t i = 0; i < pp->nbase_headers; i++)
        eh[i] = pp->base_headers[i];
    // The credentials header goes right after the caller's headers: Authorization for a 401,
    // Proxy-Authorization for a 407.
    eh[pp->nbase_headers].hf_type = static_cast<std::uint8_t>(answer_id);
    eh[pp->nbase_headers].value_kind = WREN_SIP_TM_EH_PARSED;
    eh[pp->nbase_headers].parsed = az;
    return wren_sip_tm_next_transaction(tm, tx_index, pp->payload, eh, pp->nbase_headers + 1);
}
