// Digest credentials and the re-issue of a challenged request.
#include "wren_sip_tm_auth.h"

#include <cstring>

#include "wren_sip_digest.h"

// The one digest computation of the library (escapes, case-folded names, the platform's random
// client nonce) is in wren_sip_digest; this is its entry under the transaction manager's name.
wren_sip_hdr_authz* gen_auth_hf(wren_msg_heap* mhp, const wren_sip_hdr_auth* ch, const wren_str* usernamep,
                                const wren_str* passwordp, const wren_str* methodp, const wren_str* urip,
                                const wren_str* bodyp, const wren_str* qopp) {
    return wren_sip_digest_gen_authz(mhp, ch, usernamep, passwordp, methodp, urip, bodyp, qopp, nullptr);
}

// Looks up the slot's request, takes its method name from wren_method_db and its request URI, and
// has gen_auth_hf build the credentials on mhp; *ehp then points at that record, so it is good
// only while mhp's storage is.
int wren_sip_tm_gen_authz_hf(wren_sip_tm* tm, std::size_t index, std::uint8_t hf_type, wren_msg_heap* mhp,
                             const wren_sip_hdr_auth* challengep, const wren_str* usernamep, const wren_str* passwordp,
                             const wren_str* bodyp, const wren_str* qopp, wren_sip_tm_extra_header* ehp) {
    // Only the two credential header types pass; bodyp and qopp may be null and go through
    // unchecked.
    if (!tm || !mhp || !challengep || !usernamep || !passwordp || !ehp ||
        (hf_type != WREN_HF_AUTHORIZATION && hf_type != WREN_HF_PROXY_AUTHORIZATION))
        return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_uac_request rq{};
    if (wren_sip_tm_uac_request_info(tm, index, &rq) != 0) return WREN_SIP_TM_ERR_NO_MATCH;
    // Rejects 0 and values past the table before the index on the next line.
    if (rq.method_type == 0 || rq.method_type >= WREN_METHOD_DB_SIZE) return WREN_SIP_TM_ERR_INVALID;
    const wren_str method = wren_method_db[rq.method_type].name;
    wren_sip_hdr_authz* az = gen_auth_hf(mhp, challengep, usernamep, passwordp, &method, &rq.request_uri, bodyp, qopp);
    // Null stands for both an unanswerable challenge and a full heap; either way *ehp is left as
    // it was.
    if (!az) return WREN_SIP_TM_ERR_INVALID;
    *ehp = wren_sip_tm_extra_header{hf_type, WREN_SIP_TM_EH_PARSED, nullptr, az};
    return 0;
}

// The credentials heap and the header array live in this frame, so wren_sip_tm_next_transaction
// has to use them before this returns.
int wren_tm_uac_register_reply_auth(wren_sip_tm* tm, std::size_t tx_index, wren_msg* msg, const wren_str* usernamep,
                                    const wren_str* passwordp, const wren_str* qopp,
                                    const wren_sip_tm_extra_header* base_hdrsp, std::size_t nbase_hdrs) {
    // Bounds the caller's headers so that ehs holds them plus the credentials.
    constexpr std::size_t max_base = 16;
    if (!tm || !msg || !usernamep || !passwordp || msg->kind != WREN_SIP_MSG_RES || (nbase_hdrs && !base_hdrsp) ||
        nbase_hdrs > max_base)
        return WREN_SIP_TM_ERR_INVALID;
    std::uint8_t ch_id, cr_id;
    // 401 pairs WWW-Authenticate with Authorization, 407 pairs Proxy-Authenticate with
    // Proxy-Authorization; any other status is refused.
    switch (msg->sline.parsed.sl.status.code) {
    case 401: ch_id = WREN_HF_WWW_AUTHENTICATE, cr_id = WREN_HF_AUTHORIZATION; break;
    case 407: ch_id = WREN_HF_PROXY_AUTHENTICATE, cr_id = WREN_HF_PROXY_AUTHORIZATION; break;
    default: return WREN_SIP_TM_ERR_STATE;
    }
    if (!(msg->hdr_masks.present & WREN_HF_MASK(ch_id))) return WREN_SIP_TM_ERR_NO_MATCH;
    wren_sip_hdr_match m{};
    m.hdrslen = WREN_SIP_HDR_MATCH_MAX;
    if (wren_sip_msg_parse_hdrs_get(msg, WREN_HF_MASK(ch_id), 0, &m) != 0) return -1;
    // Only the first challenge is answered; any further ones are ignored.
    if (m.nhdrs == 0 || !m.hdrsp[0]->parsed.auth) return WREN_SIP_TM_ERR_NO_MATCH;
    const wren_sip_hdr_auth* ch = m.hdrsp[0]->parsed.auth;
    // The caller's qop is dropped when the challenge offers none, so a challenge without qop and a
    // caller asking for auth give credentials computed without qop rather than a failure.
    const wren_str* qop = ch->qop.l ? qopp : nullptr;
    // Heap for the one credentials record and its strings; if they do not fit, gen_auth_hf returns
    // null and the call below returns INVALID.
    alignas(8) unsigned char hbuf[1024];
    std::size_t cps[4];
    wren_msg_heap h;
    wren_msg_heap_init(&h, hbuf, sizeof hbuf, cps, 4);
    wren_sip_tm_extra_header ehs[max_base + 1];
    // Copies the caller's headers, then the credentials go last, at index nbase_hdrs.
    for (std::size_t i = 0; i < nbase_hdrs; i++) ehs[i] = base_hdrsp[i];
    int rc = wren_sip_tm_gen_authz_hf(tm, tx_index, cr_id, &h, ch, usernamep, passwordp, nullptr, qop, &ehs[nbase_hdrs]);
    if (rc) return rc;
    return wren_sip_tm_next_transaction(tm, tx_index, nullptr, ehs, nbase_hdrs + 1);
}
