// Stateless responses: the text is written directly from the request's header values (by the
// message layer's writer) and read back by the message parser, so the caller gets an ordinary
// message record. Uses the transaction manager through its public header only.
#include "wren_sip_resp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wren_platform.h"

const wren_sip_res_tmpl res_tmpl{
    WREN_HF_MASK(WREN_HF_CSEQ) | WREN_HF_MASK(WREN_HF_CALL_ID) | WREN_HF_MASK(WREN_HF_FROM) | WREN_HF_MASK(WREN_HF_TO),
    WREN_HF_MASK(WREN_HF_RECORD_ROUTE) | WREN_HF_MASK(WREN_HF_VIA)};

namespace {

// Room for the response text.
std::size_t text_bound(const wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp) {
    // The bound is taken with no replacement top Via and no extra lines. write_response passes
    // exactly the same arguments, so a buffer of this size holds what it writes.
    return wren_sip_msg_response_bound(reqp, slp, tagp, nullptr, nullptr, 0);
}

// The result is the number of bytes written. Callers here treat zero or a negative value as
// failure.
long write_response(const wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp, char* buf, std::size_t len) {
    return wren_sip_msg_write_response(reqp, slp, tagp, nullptr, nullptr, 0, buf, len);
}

} // namespace

// Returns 0 for a null request or status, which the constructors below take as "cannot be
// answered". Otherwise it converts the text bound into the message layer's allocation length, so
// the figure allows for the longest text the writer may produce.
std::size_t wren_sip_res_alloc_size_build(wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp) {
    if (!reqp || !slp) return 0;
    return wren_sip_msg_alloc_len(text_bound(reqp, slp, tagp));
}

int wren_sip_res_init_fromreq(wren_msg* rp, std::size_t alloc_len, wren_msg* reqp, const wren_sip_status* slp,
                              const wren_str* tagp) {
    if (!rp || !reqp || !slp) return -1;
    // The response text goes into a temporary heap buffer sized by the same bound used for the
    // allocation. It is parsed from there into rp and freed on every path.
    std::size_t bound = text_bound(reqp, slp, tagp);
    char* text = static_cast<char*>(std::malloc(bound));
    if (!text) return -1;
    long n = write_response(reqp, slp, tagp, text, bound);
    int rc = -1;
    // The size check uses the length actually written, n, not the bound. A caller that sized rp
    // with wren_sip_res_alloc_size_build passes this check whenever the writer succeeded. rc stays
    // -1 if the writer failed or the parsed record would not fit alloc_len.
    if (n > 0 && wren_sip_msg_alloc_len(static_cast<std::size_t>(n)) <= alloc_len)
        rc = wren_sip_msg_init_fromwire(rp, alloc_len, text, static_cast<std::size_t>(n), nullptr);
    std::free(text);
    return rc;
}

wren_msg* wren_sip_res_ctor_fromreq_tagged(wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp) {
    std::size_t sz = wren_sip_res_alloc_size_build(reqp, slp, tagp);
    if (!sz) return nullptr;
    // calloc hands init_fromreq zeroed memory, the same as the memset in the heap variant.
    auto* rp = static_cast<wren_msg*>(std::calloc(1, sz));
    if (!rp) return nullptr;
    // On failure only the block allocated here is released; nothing else was taken.
    if (wren_sip_res_init_fromreq(rp, sz, reqp, slp, tagp) != 0) {
        std::free(rp);
        return nullptr;
    }
    return rp;
}

wren_msg* wren_sip_res_ctor_fromreq(wren_msg* reqp, const wren_sip_status* slp) {
    return wren_sip_res_ctor_fromreq_tagged(reqp, slp, nullptr);
}

wren_msg* wren_sip_res_build_fromreq_tagged(wren_msg_heap* hp, wren_msg* reqp, const wren_sip_status* slp,
                                            const wren_str* tagp) {
    std::size_t sz = wren_sip_res_alloc_size_build(reqp, slp, tagp);
    // The size is computed before hp is checked, so a null heap still costs one bound computation.
    if (!hp || !sz) return nullptr;
    // cnt records the heap's state before the allocation, so the rollback below returns the heap
    // to it if building fails.
    wren_msg_heap_cnt cnt{};
    auto* rp = static_cast<wren_msg*>(wren_msg_heap_alloc_cnt(hp, sz, &cnt));
    if (!rp) return nullptr;
    // The message is zeroed to match the calloc path of wren_sip_res_ctor_fromreq_tagged.
    std::memset(static_cast<void*>(rp), 0, sz);
    if (wren_sip_res_init_fromreq(rp, sz, reqp, slp, tagp) != 0) {
        wren_msg_heap_cnt_rollback(hp, &cnt);
        return nullptr;
    }
    return rp;
}

int wren_sip_stateless_to_tag(wren_msg* msg, char* buf, std::size_t len, wren_str* tagp) {
    return wren_sip_msg_stateless_to_tag(msg, buf, len, tagp);
}

int wren_sip_send_stateless_response(wren_msg* msg, const wren_sip_status* statusp, wren_sip_send_cb send_cb,
                                     void* send_arg) {
    if (!msg || !statusp || !send_cb) return WREN_SIP_TM_ERR_INVALID;
    // The tag is produced only when the request's To has no tag. Otherwise tagp stays null and the
    // response keeps the request's To as it is.
    char tagbuf[10];
    wren_str tag{};
    const wren_str* tagp = wren_sip_stateless_to_tag(msg, tagbuf, sizeof tagbuf, &tag) ? &tag : nullptr;
    wren_msg* rp = wren_sip_res_ctor_fromreq_tagged(msg, statusp, tagp);
    if (!rp) return WREN_SIP_TM_ERR_ALLOC;
    // send_cb receives the wire text of the parsed response. rp is destroyed right after the call,
    // so the callback must not keep buf.
    int rc = send_cb(send_arg, rp->onwire.s.ro, rp->onwire.l);
    wren_sip_msg_dtor(rp);
    // Any nonzero result from send_cb is reported as WREN_SIP_TM_ERR_INVALID, whatever its value
    // was.
    return rc ? WREN_SIP_TM_ERR_INVALID : 0;
}

int wren_sip_send_stateless_response_from(wren_msg* msg, const wren_sip_tm_addr* source, const wren_sip_status* statusp,
                                          const wren_str* extra_lines, std::size_t nextra, wren_sip_send_cb send_cb,
                                          void* send_arg) {
    // Unlike wren_sip_send_stateless_response, this one rejects anything that is not a request,
    // and extra_lines may be null only when nextra is 0.
    if (!msg || !source || !statusp || !send_cb || (nextra && !extra_lines) || msg->kind != WREN_SIP_MSG_REQ)
        return WREN_SIP_TM_ERR_INVALID;
    char tagbuf[10];
    wren_str tag{};
    const wren_str* tagp = wren_sip_msg_stateless_to_tag(msg, tagbuf, sizeof tagbuf, &tag) ? &tag : nullptr;
    // A request with no Via cannot be answered and is reported like a build failure.
    const wren_sip_hdr* via = wren_sip_msg_first_hdr(msg, WREN_HF_VIA);
    if (!via) return WREN_SIP_TM_ERR_ALLOC;
    char vbuf[1024];
    // The first Via value is rewritten with the source host and port into the 1024-byte vbuf. A
    // negative result means the rewrite failed.
    const int vn = wren_sip_hdr_via_with_source(&via->onwire.value, &source->host, source->port, vbuf, sizeof vbuf);
    if (vn < 0) return WREN_SIP_TM_ERR_ALLOC;
    const wren_str top = wren_str_make(vbuf, static_cast<std::size_t>(vn));
    // top replaces the request's first Via in the response. The bound and the writer must receive
    // the same top and extra lines, or the buffer could be too small.
    const std::size_t bound = wren_sip_msg_response_bound(msg, statusp, tagp, &top, extra_lines, nextra);
    char* text = static_cast<char*>(std::malloc(bound));
    if (!text) return WREN_SIP_TM_ERR_ALLOC;
    const long n = wren_sip_msg_write_response(msg, statusp, tagp, &top, extra_lines, nextra, text, bound);
    int rc = WREN_SIP_TM_ERR_ALLOC;
    // The text goes to send_cb as written, without being parsed into a message record. n <= 0
    // leaves rc at WREN_SIP_TM_ERR_ALLOC.
    if (n > 0) rc = send_cb(send_arg, text, static_cast<std::size_t>(n)) ? WREN_SIP_TM_ERR_INVALID : 0;
    std::free(text);
    return rc;
}

const wren_sip_status* wren_sip_res_for_unmatched(wren_msg* msg) {
    // A non-request, or a request whose method did not resolve to a table entry, gets null, the
    // same as a request the application decides on.
    if (!msg || msg->kind != WREN_SIP_MSG_REQ || !msg->sline.parsed.rl.method) return nullptr;
    const std::uint8_t mt = msg->sline.parsed.rl.method->cantype;
    if (mt == WREN_METHOD_ACK) return nullptr;
    if (mt == WREN_METHOD_CANCEL || mt == WREN_METHOD_BYE) return &wren_sip_res_no_such_call;
    wren_sip_hdr* to = wren_sip_msg_first_hdr(msg, WREN_HF_TO);
    if (!to) return nullptr;
    // The To value is parsed into a 1024-byte arena on the stack. Nothing parsed there outlives
    // the call; the result is always a static status or null.
    alignas(8) unsigned char hb[1024];
    wren_msg_heap h;
    wren_msg_heap_init(&h, hb, sizeof hb, nullptr, 0);
    const auto* na = static_cast<const wren_sip_hdr_nameaddr*>(wren_sip_hdr_nameaddr_parse(&h, &to->onwire.value));
    const wren_str* t = na ? wren_sip_hdr_nameaddr_get_param(na, "tag") : nullptr;
    // A To that fails to parse, or whose tag is empty, counts as untagged and is left to the
    // application.
    if (t && t->l) return &wren_sip_res_no_such_call;
    return nullptr;
}

int wren_sip_tm_send_simple_response(wren_sip_tm* tm, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg,
                                     const wren_sip_status* statusp) {
    if (!tm || !hin || !msg || !statusp) return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_new_uas_tr_params p{};
    p.request = msg;
    p.timers = hin->timers;
    p.peer = hin->peer;
    p.local = hin->local;
    std::size_t idx;
    // idx is valid only when rc is 0.
    int rc = wren_sip_tm_new_uas_tr(tm, &p, &idx);
    if (rc) return rc;
    wren_sip_tm_uas_response_params rp{};
    rp.status = statusp;
    rc = wren_sip_tm_send_uas_response(tm, idx, &rp);
    // A response that cannot be written never leaves its transaction waiting.
    if (rc) wren_sip_tm_uas_refuse(tm, idx, msg, rc);
    // The caller sees the send error. The result of wren_sip_tm_uas_refuse, which drops the
    // transaction and tries a stateless 500 or 513, is not returned.
    return rc;
}
