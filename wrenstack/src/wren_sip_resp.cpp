// Stateless responses: the text is written directly from the request's header values and read
// back by the message parser, so the caller gets an ordinary message record.
#include "wren_sip_resp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wren_platform.h"
#include "wren_sip_tm_internal.h"

const wren_sip_res_tmpl res_tmpl{
    WREN_HF_MASK(WREN_HF_CSEQ) | WREN_HF_MASK(WREN_HF_CALL_ID) | WREN_HF_MASK(WREN_HF_FROM) | WREN_HF_MASK(WREN_HF_TO),
    WREN_HF_MASK(WREN_HF_RECORD_ROUTE) | WREN_HF_MASK(WREN_HF_VIA)};

namespace {

bool line_safe(const wren_str* s) {
    for (std::size_t i = 0; s && i < s->l; i++)
        if (s->s.ro[i] == '\r' || s->s.ro[i] == '\n' || s->s.ro[i] == 0) return false;
    return true;
}

// Upper bound of the response text.
std::size_t text_bound(const wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp) {
    std::size_t n = reqp->onwire.l + 2 + 32 + slp->reason_phrase.l;
    const wren_str* srv = wren_platform_get_server();
    if (srv && srv->l) n += std::strlen("Server") + srv->l + 4;
    n += std::strlen("Content-Length") + 1 + 4;
    if (tagp && tagp->l) n += tagp->l + 5;
    // Every split list element gets its own name and line end.
    n += static_cast<std::size_t>(reqp->nhdrs) * 24;
    return n;
}

// Writes the response text; its length, or -1.
long write_response(const wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp, char* buf, std::size_t len) {
    if (reqp->kind != WREN_SIP_MSG_REQ || slp->code < 100 || slp->code > 699 || !line_safe(&slp->reason_phrase) ||
        (tagp && !line_safe(tagp)))
        return -1;
    wren_tm_wbuf w{buf, len, 0, true};
    wren_str ver = reqp->sline.parsed.rl.version.l ? reqp->sline.parsed.rl.version : reqp->sline.parsed.rl.onwire.version;
    wren_tm_put(&w, &ver);
    wren_tm_putf(&w, " %03u ", slp->code);
    wren_tm_put(&w, &slp->reason_phrase);
    wren_tm_puts(&w, "\r\n");
    std::uint64_t seen = 0;
    std::size_t nlines = 0;
    for (std::uint32_t i = 0; i < reqp->nhdrs; i++) {
        const wren_sip_hdr* h = &reqp->hdrs[i];
        if (!h->hf_type) continue;
        std::uint8_t id = h->hf_type->cantype;
        std::uint64_t bit = WREN_HF_MASK(id);
        if (res_tmpl.copyfirst & bit) {
            if (seen & bit) continue;
            seen |= bit;
        } else if (!(res_tmpl.copyall & bit)) {
            continue;
        }
        if (++nlines > WREN_SIP_RES_MAX_HDRS) return -1;
        wren_tm_put_hname(&w, id);
        wren_tm_put(&w, &h->onwire.value);
        if (id == WREN_HF_TO && tagp && tagp->l) {
            wren_tm_puts(&w, ";tag=");
            wren_tm_put(&w, tagp);
        }
        wren_tm_puts(&w, "\r\n");
    }
    if ((seen & res_tmpl.copyfirst) != res_tmpl.copyfirst) return -1;
    const wren_str* srv = wren_platform_get_server();
    if (srv && srv->l) {
        if (++nlines > WREN_SIP_RES_MAX_HDRS) return -1;
        wren_tm_puts(&w, "Server: ");
        wren_tm_put(&w, srv);
        wren_tm_puts(&w, "\r\n");
    }
    if (++nlines > WREN_SIP_RES_MAX_HDRS) return -1;
    wren_tm_puts(&w, "Content-Length: 0\r\n\r\n");
    return w.ok ? static_cast<long>(w.off) : -1;
}

} // namespace

std::size_t wren_sip_res_alloc_size_build(wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp) {
    if (!reqp || !slp) return 0;
    return wren_sip_msg_alloc_len(text_bound(reqp, slp, tagp));
}

int wren_sip_res_init_fromreq(wren_msg* rp, std::size_t alloc_len, wren_msg* reqp, const wren_sip_status* slp,
                              const wren_str* tagp) {
    if (!rp || !reqp || !slp) return -1;
    std::size_t bound = text_bound(reqp, slp, tagp);
    char* text = static_cast<char*>(std::malloc(bound));
    if (!text) return -1;
    long n = write_response(reqp, slp, tagp, text, bound);
    int rc = -1;
    if (n > 0 && wren_sip_msg_alloc_len(static_cast<std::size_t>(n)) <= alloc_len)
        rc = wren_sip_msg_init_fromwire(rp, alloc_len, text, static_cast<std::size_t>(n), nullptr);
    std::free(text);
    return rc;
}

wren_msg* wren_sip_res_ctor_fromreq_tagged(wren_msg* reqp, const wren_sip_status* slp, const wren_str* tagp) {
    std::size_t sz = wren_sip_res_alloc_size_build(reqp, slp, tagp);
    if (!sz) return nullptr;
    auto* rp = static_cast<wren_msg*>(std::calloc(1, sz));
    if (!rp) return nullptr;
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
    if (!hp || !sz) return nullptr;
    wren_msg_heap_cnt cnt{};
    auto* rp = static_cast<wren_msg*>(wren_msg_heap_alloc_cnt(hp, sz, &cnt));
    if (!rp) return nullptr;
    std::memset(static_cast<void*>(rp), 0, sz);
    if (wren_sip_res_init_fromreq(rp, sz, reqp, slp, tagp) != 0) {
        wren_msg_heap_cnt_rollback(hp, &cnt);
        return nullptr;
    }
    return rp;
}

int wren_sip_stateless_to_tag(wren_msg* msg, char* buf, std::size_t len, wren_str* tagp) {
    if (!msg || !buf || !tagp || len < 10) return 0;
    const wren_sip_hdr* to = wren_tm_first_hdr(msg, WREN_HF_TO);
    wren_str tag{};
    if (!to || !wren_tm_nameaddr_tag(&to->onwire.value, &tag) || tag.l) return 0;
    wren_sip_tid tid{};
    if (wren_sip_msg_get_tid(msg, &tid) != 0) return 0;
    std::snprintf(buf, len, "s%08x", static_cast<unsigned>(tid.hash));
    *tagp = wren_str_make(buf, 9);
    return 1;
}

int wren_sip_send_stateless_response(wren_msg* msg, const wren_sip_status* statusp, wren_sip_send_cb send_cb,
                                     void* send_arg) {
    if (!msg || !statusp || !send_cb) return WREN_SIP_TM_ERR_INVALID;
    char tagbuf[10];
    wren_str tag{};
    const wren_str* tagp = wren_sip_stateless_to_tag(msg, tagbuf, sizeof tagbuf, &tag) ? &tag : nullptr;
    wren_msg* rp = wren_sip_res_ctor_fromreq_tagged(msg, statusp, tagp);
    if (!rp) return WREN_SIP_TM_ERR_ALLOC;
    int rc = send_cb(send_arg, rp->onwire.s.ro, rp->onwire.l);
    wren_sip_msg_dtor(rp);
    return rc ? WREN_SIP_TM_ERR_INVALID : 0;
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
    int rc = wren_sip_tm_new_uas_tr(tm, &p, &idx);
    if (rc) return rc;
    wren_sip_tm_uas_response_params rp{};
    rp.status = statusp;
    return wren_sip_tm_send_uas_response(tm, idx, &rp);
}
