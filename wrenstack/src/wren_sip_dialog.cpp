#include "wren_sip_dialog.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "wren_sip_tm_internal.h"

namespace {

struct tmp_heap {
    alignas(8) unsigned char buf[1024];
    wren_msg_heap h;
    tmp_heap() { wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0); }
};

constexpr std::uint32_t cseq_limit = 0x80000000u;

// Points the parameter records of dr at its own strings.
void point_at_self(wren_sip_tm_dialog_request* dr)
{
    dr->request_id.call_id = &dr->call_id;
    dr->request_target.request_uri = &dr->request_uri;
    dr->request_target.target = &dr->request_target_addr;
    dr->parties_by_uri.contact = &dr->contact_uri;
    dr->parties_by_uri.from = &dr->from_uri;
    dr->parties_by_uri.to = &dr->to_uri;
    dr->dialog_tags.local_tag = &dr->local_tag;
    dr->dialog_tags.remote_tag = &dr->remote_tag;
}

// The address of a name-addr value and its URI, parsed on th; null when either fails or the
// URI has no host.
const wren_sip_uri* route_uri(tmp_heap* th, const wren_str* value, wren_str* addrp)
{
    const auto* na = static_cast<const wren_sip_hdr_nameaddr*>(wren_sip_hdr_nameaddr_parse(&th->h, value));
    if (na == nullptr || na->addr_spec.l == 0)
        return nullptr;
    const wren_sip_uri* u = wren_sip_uri_parse(&th->h, &na->addr_spec);
    if (u == nullptr || u->host.l == 0)
        return nullptr;
    if (addrp != nullptr)
        *addrp = na->addr_spec;
    return u;
}

void stop_2xx(wren_sip_dialog* dp)
{
    dp->ack_pending = 0;
    if (dp->invite_index != WREN_SIP_TM_NO_INDEX)
        wren_sip_tm_uas_send_at(dp->tm, dp->invite_index, dp, WREN_SIP_TM_NEVER);
}

void owner_sent(void* arg, std::uint64_t now_ms)
{
    auto* dp = static_cast<wren_sip_dialog*>(arg);
    if (!dp->ack_pending)
        return;
    wren_sip_tm_uas_send_at(dp->tm, dp->invite_index, dp, now_ms + dp->retry_ms);
    const std::uint32_t t2 = dp->state.params.timers.t2_ms;
    dp->retry_ms = dp->retry_ms >= t2 / 2 ? t2 : dp->retry_ms * 2;
}

void owner_acked(void* arg)
{
    auto* dp = static_cast<wren_sip_dialog*>(arg);
    stop_2xx(dp);
}

int owner_timeout(void* arg)
{
    auto* dp = static_cast<wren_sip_dialog*>(arg);
    if (!dp->ack_pending)
        return 0;
    stop_2xx(dp);
    if (dp->invite_callbacks.no_ack != nullptr) {
        const wren_sip_tm_tx* txp = wren_sip_tm_get_transaction(dp->tm, dp->invite_index);
        if (dp->invite_callbacks.no_ack(dp->invite_callbacks.arg, dp->invite_index, txp) != 0)
            return 1;
    }
    std::size_t bye = WREN_SIP_TM_NO_INDEX;
    if (wren_sip_dialog_end(dp, nullptr, &bye) != 0)
        bye = WREN_SIP_TM_NO_INDEX;
    if (dp->no_ack_handler != nullptr)
        dp->no_ack_handler(dp->no_ack_arg, bye);
    return 1;
}

const wren_sip_tm_uas_owner owner_ops = {owner_sent, owner_acked, owner_timeout};

wren_sip_dialog* dialog_alloc(wren_sip_tm* tm)
{
    void* mem = std::calloc(1, sizeof(wren_sip_dialog));
    if (mem == nullptr)
        return nullptr;
    auto* dp = new (mem) wren_sip_dialog{};
    dp->tm = tm;
    dp->invite_index = WREN_SIP_TM_NO_INDEX;
    wren_msg_heap_init(&dp->heap, dp->_storage, sizeof dp->_storage, nullptr, 0);
    return dp;
}

void store_state(wren_sip_dialog* dp)
{
    wren_sip_tm_dialog_request* p = &dp->state.params;
    point_at_self(p);
    dp->state.match_hash = wren_sip_dialog_hash(&p->call_id, &p->remote_tag, &p->local_tag);
}

// The calling side's route set as the Record-Route values carried it, whole (display name,
// brackets, header parameters), in reverse order; with strict routing the first of them is the
// request URI and the remote target stays last. Only replaces a route set of the same size.
int keep_whole_routes(wren_msg_heap* mhp, wren_msg* msg, wren_sip_tm_dialog_request* p)
{
    const std::size_t n = p->route_set.nroutes;
    if (n == 0)
        return 0;
    const wren_str* rr[WREN_SIP_TM_MAX_ROUTES];
    std::size_t nrr = 0;
    for (std::uint32_t i = 0; i < msg->nhdrs; i++) {
        const wren_sip_hdr* h = &msg->hdrs[i];
        if (h->hf_type == nullptr || h->hf_type->cantype != WREN_HF_RECORD_ROUTE)
            continue;
        if (nrr == WREN_SIP_TM_MAX_ROUTES)
            return WREN_SIP_TM_ERR_NO_ROOM;
        rr[nrr++] = &h->onwire.value;
    }
    if (nrr != n)
        return 0;
    tmp_heap th;
    const wren_sip_uri* first = route_uri(&th, rr[nrr - 1], nullptr);
    const bool loose = first != nullptr && wren_sip_tm_dialog_uri_has_param(first, "lr");
    auto* set = static_cast<wren_str*>(wren_msg_heap_alloc(mhp, sizeof(wren_str) * n));
    if (set == nullptr)
        return WREN_SIP_TM_ERR_NO_ROOM;
    // Reversed: rr[n - 1] is the route next to us.
    const std::size_t skip = loose ? 0 : 1;
    for (std::size_t i = skip; i < n; i++)
        if (!wren_tm_dup(mhp, &set[i - skip], rr[n - 1 - i]))
            return WREN_SIP_TM_ERR_NO_ROOM;
    if (!loose)
        set[n - 1] = p->route_set.routes[n - 1];
    p->route_set.routes = set;
    return 0;
}

} // namespace

std::uint32_t wren_sip_dialog_next_cseq(std::uint32_t cseq)
{
    const std::uint32_t n = cseq + 1;
    return n == 0 || n >= cseq_limit ? 1 : n;
}

int wren_sip_tm_init_uas_dialog_request_params(wren_sip_tm* tm, std::size_t anchor_index, std::uint8_t mtype,
                                               wren_msg_heap* mhp, wren_sip_tm_dialog_request* outp)
{
    if (tm == nullptr || mhp == nullptr || outp == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* t = wren_sip_tm_slot(tm, anchor_index);
    if (t == nullptr || t->pub.role != WREN_SIP_TM_ROLE_UAS || t->cache.method_type != WREN_METHOD_INVITE ||
        !wren_sip_tm_slot_running(t) ||
        (t->pub.state != WREN_SIP_TM_STATE_TRYING && t->pub.state != WREN_SIP_TM_STATE_PROCEEDING))
        return WREN_SIP_TM_ERR_STATE;
    const wren_sip_tm_uas_cache* uc = &t->cache.uas;
    const wren_str local_tag = wren_sip_tm_uas_local_tag(tm, anchor_index);
    if (local_tag.l == 0 || t->cache.from_tag.l == 0 || uc->from_uri.l == 0 || uc->to_uri.l == 0)
        return WREN_SIP_TM_ERR_STATE;

    // The remote target: the INVITE's Contact, else its request URI.
    const wren_str* remote = uc->contact_uri.l ? &uc->contact_uri : &uc->request_uri;
    if (remote->l == 0)
        return WREN_SIP_TM_ERR_MISSING;

    wren_sip_tm_dialog_request_init(outp);
    const std::size_t nrr = uc->nrecord_routes;
    if (nrr > WREN_SIP_TM_MAX_ROUTES)
        return WREN_SIP_TM_ERR_NO_ROOM;
    const wren_sip_tm_addr* base = &t->pub.common.peer;
    tmp_heap th;
    if (nrr == 0) {
        if (!wren_tm_dup(mhp, &outp->request_uri, remote))
            return WREN_SIP_TM_ERR_NO_ROOM;
        const wren_sip_uri* u = wren_sip_uri_parse(&th.h, remote);
        const int rc = wren_sip_tm_dialog_set_target_from_uri(mhp, &outp->request_target_addr, base, u);
        if (rc)
            return rc;
    } else {
        wren_str first_addr{};
        const wren_sip_uri* first = route_uri(&th, &uc->record_routes[0], &first_addr);
        if (first == nullptr)
            return WREN_SIP_TM_ERR_MISSING;
        auto* set = static_cast<wren_str*>(wren_msg_heap_alloc(mhp, sizeof(wren_str) * nrr));
        if (set == nullptr)
            return WREN_SIP_TM_ERR_NO_ROOM;
        if (wren_sip_tm_dialog_uri_has_param(first, "lr")) {
            // Loose routing: every Record-Route value as received, in order.
            for (std::size_t i = 0; i < nrr; i++)
                if (!wren_tm_dup(mhp, &set[i], &uc->record_routes[i]))
                    return WREN_SIP_TM_ERR_NO_ROOM;
            if (!wren_tm_dup(mhp, &outp->request_uri, remote))
                return WREN_SIP_TM_ERR_NO_ROOM;
            const int rc = wren_sip_tm_dialog_set_target_from_uri(mhp, &outp->request_target_addr, base, first);
            if (rc)
                return rc;
        } else {
            // Strict routing: the first route is the request URI (without headers); the remote
            // target goes last.
            wren_str ruri = first_addr;
            const void* q = std::memchr(ruri.s.ro, '?', ruri.l);
            if (q != nullptr)
                ruri.l = static_cast<std::size_t>(static_cast<const char*>(q) - ruri.s.ro);
            if (!wren_tm_dup(mhp, &outp->request_uri, &ruri))
                return WREN_SIP_TM_ERR_NO_ROOM;
            for (std::size_t i = 1; i < nrr; i++)
                if (!wren_tm_dup(mhp, &set[i - 1], &uc->record_routes[i]))
                    return WREN_SIP_TM_ERR_NO_ROOM;
            if (wren_msg_heap_sprintf(mhp, &set[nrr - 1], "<%.*s>", static_cast<int>(remote->l), remote->s.ro) != 0)
                return WREN_SIP_TM_ERR_NO_ROOM;
            const wren_sip_uri* u = wren_sip_uri_parse(&th.h, &outp->request_uri);
            const int rc = wren_sip_tm_dialog_set_target_from_uri(mhp, &outp->request_target_addr, base, u);
            if (rc)
                return rc;
        }
        outp->route_set.routes = set;
        outp->route_set.nroutes = nrr;
    }

    const wren_str luri = wren_sip_tm_local_uri(tm);
    const wren_str* contact = uc->local_contact_uri.l ? &uc->local_contact_uri : &luri;
    if (!wren_tm_dup(mhp, &outp->call_id, &t->cache.call_id) || !wren_tm_dup(mhp, &outp->contact_uri, contact) ||
        !wren_tm_dup(mhp, &outp->from_uri, &uc->to_uri) || !wren_tm_dup(mhp, &outp->to_uri, &uc->from_uri) ||
        !wren_tm_dup(mhp, &outp->local_tag, &local_tag) || !wren_tm_dup(mhp, &outp->remote_tag, &t->cache.from_tag) ||
        !wren_tm_copy_addr(mhp, &outp->local, &t->pub.common.local))
        return WREN_SIP_TM_ERR_NO_ROOM;
    // Our own CSeq space starts from the caller's, but always below 2^31.
    outp->request_id.cseq = t->cache.cseq % cseq_limit;
    outp->request_id.method_type = mtype;
    outp->timers = t->pub.common.timers;
    point_at_self(outp);
    return 0;
}

wren_sip_dialog* wren_sip_dialog_uac_ctor(wren_sip_tm* tm, std::size_t invite_index, wren_msg* msg)
{
    if (tm == nullptr || msg == nullptr)
        return nullptr;
    wren_sip_dialog* dp = dialog_alloc(tm);
    if (dp == nullptr)
        return nullptr;
    if (wren_sip_tm_init_uac_dialog_request_params(tm, invite_index, msg, WREN_METHOD_BYE, &dp->heap,
                                                   &dp->state.params) != 0 ||
        keep_whole_routes(&dp->heap, msg, &dp->state.params) != 0) {
        std::free(dp);
        return nullptr;
    }
    store_state(dp);
    return dp;
}

wren_sip_dialog* wren_sip_dialog_uas_ctor(wren_sip_tm* tm, std::size_t invite_index,
                                          const wren_sip_tm_uas_response_params* rpp)
{
    if (tm == nullptr || rpp == nullptr || rpp->status == nullptr || rpp->status->code / 100 != 2)
        return nullptr;
    wren_sip_dialog* dp = dialog_alloc(tm);
    if (dp == nullptr)
        return nullptr;
    if (wren_sip_tm_uas_get_callbacks(tm, invite_index, &dp->invite_callbacks) != 0) {
        std::free(dp);
        return nullptr;
    }
    if (rpp->callbacks != nullptr) {
        dp->invite_callbacks.no_ack = rpp->callbacks->no_ack;
        if (rpp->callbacks->arg != nullptr)
            dp->invite_callbacks.arg = rpp->callbacks->arg;
    }
    if (wren_sip_tm_init_uas_dialog_request_params(tm, invite_index, WREN_METHOD_BYE, &dp->heap, &dp->state.params) != 0 ||
        wren_sip_tm_uas_set_owner(tm, invite_index, &owner_ops, dp) != 0) {
        std::free(dp);
        return nullptr;
    }
    if (wren_sip_tm_send_uas_response(tm, invite_index, rpp) != 0) {
        wren_sip_tm_uas_clear_owner(tm, invite_index, dp);
        std::free(dp);
        return nullptr;
    }
    store_state(dp);
    dp->invite_index = invite_index;
    dp->ack_pending = 1;
    dp->retry_ms = dp->state.params.timers.t1_ms;
    return dp;
}

void wren_sip_dialog_dtor(wren_sip_dialog* dp)
{
    if (dp == nullptr)
        return;
    if (dp->invite_index != WREN_SIP_TM_NO_INDEX) {
        stop_2xx(dp);
        wren_sip_tm_uas_clear_owner(dp->tm, dp->invite_index, dp);
    }
    std::free(dp);
}

int wren_sip_dialog_match_uas_request(const wren_sip_dialog* dp, wren_msg* msg, const wren_str** call_idpp,
                                      wren_str* from_tagp, wren_str* to_tagp)
{
    if (dp == nullptr || msg == nullptr || msg->kind != WREN_SIP_MSG_REQ)
        return 0;
    const std::uint64_t mask = WREN_HF_MASK(WREN_HF_CALL_ID) | WREN_HF_MASK(WREN_HF_FROM) | WREN_HF_MASK(WREN_HF_TO);
    if ((msg->hdr_masks.present & mask) != mask || wren_sip_msg_parse_hdrs(msg, mask, 1) != 0)
        return 0;
    const wren_sip_hdr* cid = wren_sip_msg_first_hdr(msg, WREN_HF_CALL_ID);
    const wren_sip_hdr* from = wren_sip_msg_first_hdr(msg, WREN_HF_FROM);
    const wren_sip_hdr* to = wren_sip_msg_first_hdr(msg, WREN_HF_TO);
    if (cid == nullptr || from == nullptr || to == nullptr || from->parsed.from == nullptr || to->parsed.to == nullptr)
        return 0;
    const wren_str* call_id = &cid->onwire.value;
    const wren_str* ftag = wren_sip_hdr_nameaddr_get_param(from->parsed.from, "tag");
    const wren_str* ttag = wren_sip_hdr_nameaddr_get_param(to->parsed.to, "tag");
    if (call_id->l == 0 || ftag == nullptr || ttag == nullptr || ftag->l == 0 || ttag->l == 0)
        return 0;
    const wren_sip_tm_dialog_request* p = &dp->state.params;
    if (wren_sip_dialog_hash(call_id, ftag, ttag) != dp->state.match_hash || !wren_str_eq(call_id, &p->call_id) ||
        !wren_str_eq(ftag, &p->remote_tag) || !wren_str_eq(ttag, &p->local_tag))
        return 0;
    if (call_idpp != nullptr)
        *call_idpp = call_id;
    if (from_tagp != nullptr)
        *from_tagp = *ftag;
    if (to_tagp != nullptr)
        *to_tagp = *ttag;
    return 1;
}

int wren_sip_dialog_matches_uas_transaction(const wren_sip_dialog* dp, wren_msg* msg)
{
    return wren_sip_dialog_match_uas_request(dp, msg, nullptr, nullptr, nullptr);
}

int wren_sip_dialog_accept_uas_bye(wren_sip_dialog* dp, std::size_t tx_index, wren_msg* msg)
{
    if (dp == nullptr || msg == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    if (!wren_sip_dialog_matches_uas_transaction(dp, msg))
        return WREN_SIP_TM_ERR_STATE;
    const wren_sip_tm_tx* txp = wren_sip_tm_get_transaction(dp->tm, tx_index);
    if (txp == nullptr)
        return WREN_SIP_TM_ERR_NO_MATCH;
    if (txp->role != WREN_SIP_TM_ROLE_UAS || txp->common.id.method_type != WREN_METHOD_BYE ||
        msg->sline.parsed.rl.method == nullptr || msg->sline.parsed.rl.method->cantype != WREN_METHOD_BYE)
        return WREN_SIP_TM_ERR_STATE;
    dp->ended = 1;
    stop_2xx(dp);
    return 0;
}

int wren_sip_dialog_handle_uas_transaction(wren_sip_dialog* dp, std::size_t tx_index, wren_msg* msg)
{
    const int rc = wren_sip_dialog_accept_uas_bye(dp, tx_index, msg);
    if (rc)
        return rc;
    static const wren_sip_status ok = {200, WREN_STR_LIT("OK")};
    wren_sip_tm_uas_response_params rp{};
    rp.status = &ok;
    return wren_sip_tm_send_uas_response(dp->tm, tx_index, &rp);
}

int wren_sip_dialog_end(wren_sip_dialog* dp, const wren_sip_tm_uac_callbacks* cbp, std::size_t* indexp)
{
    if (indexp != nullptr)
        *indexp = WREN_SIP_TM_NO_INDEX;
    if (dp == nullptr || indexp == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    if (dp->ended)
        return WREN_SIP_TM_ERR_STATE;
    wren_sip_tm_dialog_request* p = &dp->state.params;
    const std::uint32_t cseq = wren_sip_dialog_next_cseq(p->request_id.cseq);
    wren_sip_tm_new_in_dialog_transaction_params ip;
    wren_sip_tm_dialog_request_get_params(p, &ip);
    ip.request_id.cseq = cseq;
    ip.request_id.method_type = WREN_METHOD_BYE;
    ip.callbacks = cbp;
    const int rc = wren_sip_tm_new_in_dialog_transaction(dp->tm, &ip, indexp);
    if (rc)
        return rc;
    p->request_id.cseq = cseq;
    dp->ended = 1;
    stop_2xx(dp);
    return 0;
}

void wren_sip_dialog_set_no_ack_handler(wren_sip_dialog* dp, wren_sip_dialog_no_ack_fn handler, void* arg)
{
    if (dp == nullptr)
        return;
    dp->no_ack_handler = handler;
    dp->no_ack_arg = arg;
}
