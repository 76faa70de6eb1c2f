// Calling-side dialog parameters from a 2xx to INVITE (RFC 3261 section 12.1.2): the ACK of the
// 2xx and the BYE of a call given up before it was answered use them.
#include "wren_sip_tm_dialog.h"

#include <cstring>
#include <sys/socket.h>

#include "wren_sip_tm_internal.h"

namespace {
// Stack heap for parsed URIs needed only within one call; nothing parsed on it may outlive the
// enclosing function.
struct tmp_heap {
    alignas(8) unsigned char buf[2048];
    wren_msg_heap h;
    tmp_heap() { wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0); }
};
} // namespace

void wren_sip_tm_dialog_request_init(wren_sip_tm_dialog_request* dr) {
    // Leaves every string empty and every pointer null.
    std::memset(static_cast<void*>(dr), 0, sizeof *dr);
}

// The params point into dr, so dr must stay alive and in place while they are used; the route set
// is copied as a struct, but its array stays on dr's heap.
void wren_sip_tm_dialog_request_get_params(const wren_sip_tm_dialog_request* dr,
                                           wren_sip_tm_new_in_dialog_transaction_params* outp) {
    *outp = wren_sip_tm_new_in_dialog_transaction_params{};
    outp->request_id.call_id = &dr->call_id;
    outp->request_id.cseq = dr->request_id.cseq;
    outp->request_id.method_type = dr->request_id.method_type;
    outp->request_target.request_uri = &dr->request_uri;
    outp->request_target.target = &dr->request_target_addr;
    outp->local = &dr->local;
    outp->parties_by_uri.contact = &dr->contact_uri;
    outp->parties_by_uri.from = &dr->from_uri;
    outp->parties_by_uri.to = &dr->to_uri;
    outp->route_set = dr->route_set;
    outp->dialog_tags.local_tag = &dr->local_tag;
    outp->dialog_tags.remote_tag = &dr->remote_tag;
    outp->timers = &dr->timers;
}

// Turns the helper's success flag into 0 or NO_ROOM.
int wren_sip_tm_dialog_copy_addr(wren_msg_heap* mhp, wren_sip_tm_addr* dstp, const wren_sip_tm_addr* srcp) {
    return wren_tm_copy_addr(mhp, dstp, srcp) ? 0 : WREN_SIP_TM_ERR_NO_ROOM;
}

int wren_sip_tm_dialog_heap_str_dup(wren_msg_heap* mhp, wren_str* dstp, const wren_str* srcp) {
    return wren_tm_dup(mhp, dstp, srcp) ? 0 : WREN_SIP_TM_ERR_NO_ROOM;
}

bool wren_sip_tm_dialog_uri_has_param(const wren_sip_uri* up, const char* name) {
    return up && wren_sip_uri_get_param(up, name) != nullptr;
}

// Transport and, unless the host is bracketed, family follow basep; the host is copied onto mhp
// because the URIs passed in this file sit on a temporary heap, and *targetp is written only on
// success.
int wren_sip_tm_dialog_set_target_from_uri(wren_msg_heap* mhp, wren_sip_tm_addr* targetp, const wren_sip_tm_addr* basep,
                                           const wren_sip_uri* urip) {
    if (!urip || urip->host.l == 0) return WREN_SIP_TM_ERR_MISSING;
    wren_str host = urip->host;
    int af = basep->af;
    // An IPv6 literal loses its brackets and forces AF_INET6: "[::1]" (l 5) becomes "::1" (l 3),
    // while "[]" becomes empty and fails below.
    if (host.l >= 2 && host.s.ro[0] == '[' && host.s.ro[host.l - 1] == ']') {
        host = wren_str_make(host.s.ro + 1, host.l - 2);
        af = AF_INET6;
    }
    if (host.l == 0) return WREN_SIP_TM_ERR_MISSING;
    wren_sip_tm_addr a{};
    a.af = af;
    a.transport = basep->transport;
    // A port of 0 means none was given.
    a.port = static_cast<std::uint16_t>(urip->port ? urip->port
                                                   : (basep->transport == WREN_SIP_TM_TRANSPORT_TLS ? 5061 : 5060));
    if (!wren_tm_dup(mhp, &a.host, &host)) return WREN_SIP_TM_ERR_NO_ROOM;
    *targetp = a;
    return 0;
}

int wren_sip_tm_dialog_resolve_target(wren_msg_heap* mhp, const wren_sip_tm_addr* basep, const wren_str* remote_targetp,
                                      const wren_str* route_srcp, std::size_t nroutes, int reverse,
                                      wren_str* request_urip, wren_sip_tm_addr* targetp, wren_str** route_setpp,
                                      std::size_t* nroutesp) {
    if (nroutes > WREN_SIP_TM_MAX_ROUTES) return WREN_SIP_TM_ERR_NO_ROOM;
    tmp_heap th;
    wren_str target_uri{};
    // The remote target is copied first so the request URI and any bracketed last route point at
    // mhp, not at the caller's string.
    if (!wren_tm_dup(mhp, &target_uri, remote_targetp)) return WREN_SIP_TM_ERR_NO_ROOM;
    *route_setpp = nullptr;
    *nroutesp = 0;
    // No routes: the request goes to the remote target itself; a target that does not parse
    // reaches set_target_from_uri as null and gives MISSING.
    if (nroutes == 0) {
        *request_urip = target_uri;
        return wren_sip_tm_dialog_set_target_from_uri(mhp, targetp, basep, wren_sip_uri_parse(&th.h, &target_uri));
    }
    // Each route is a whole Record-Route value (name-addr with its header parameters), written
    // back as it came; its address decides where the request goes.
    auto route_at = [&](std::size_t i) -> const wren_str* { return &route_srcp[reverse ? nroutes - 1 - i : i]; };
    // With reverse set and three routes, route_at(0), route_at(1) and route_at(2) read entries 2,
    // 1 and 0.
    wren_str first_addr{};
    if (!wren_tm_nameaddr_addr(route_at(0), &first_addr) || first_addr.l == 0) return WREN_SIP_TM_ERR_MISSING;
    const wren_sip_uri* first = wren_sip_uri_parse(&th.h, &first_addr);
    if (!first || first->host.l == 0) return WREN_SIP_TM_ERR_MISSING;
    auto* set = static_cast<wren_str*>(wren_msg_heap_alloc(mhp, sizeof(wren_str) * (nroutes + 1)));
    if (!set) return WREN_SIP_TM_ERR_NO_ROOM;
    auto bracket = [&](const wren_str* addr, wren_str* out) {
        return wren_msg_heap_sprintf(mhp, out, "<%.*s>", static_cast<int>(addr->l), addr->s.ro ? addr->s.ro : "") == 0;
    };
    // Loose routing: every route is kept verbatim, the request URI stays the remote target and the
    // next hop is the first route's host.
    if (wren_sip_tm_dialog_uri_has_param(first, "lr")) {
        for (std::size_t i = 0; i < nroutes; i++)
            if (!wren_tm_dup(mhp, &set[i], route_at(i))) return WREN_SIP_TM_ERR_NO_ROOM;
        *request_urip = target_uri;
        *route_setpp = set;
        *nroutesp = nroutes;
        return wren_sip_tm_dialog_set_target_from_uri(mhp, targetp, basep, first);
    }
    // Strict routing: the first route becomes the request URI (without headers) and the remote
    // target goes last.
    wren_str ruri = first_addr;
    // Cuts URI headers: "sip:p.example?x=1" becomes "sip:p.example".
    const char* q = static_cast<const char*>(std::memchr(ruri.s.ro, '?', ruri.l));
    if (q) ruri.l = static_cast<std::size_t>(q - ruri.s.ro);
    if (!wren_tm_dup(mhp, request_urip, &ruri)) return WREN_SIP_TM_ERR_NO_ROOM;
    // With two routes, set[0] is route 1 and set[1] is "<remote target>"; the count stays 2
    // because the first route moved into the request URI.
    for (std::size_t i = 1; i < nroutes; i++)
        if (!wren_tm_dup(mhp, &set[i - 1], route_at(i))) return WREN_SIP_TM_ERR_NO_ROOM;
    if (!bracket(&target_uri, &set[nroutes - 1])) return WREN_SIP_TM_ERR_NO_ROOM;
    *route_setpp = set;
    *nroutesp = nroutes;
    // The next hop comes from the new request URI, that is, from the first route.
    return wren_sip_tm_dialog_set_target_from_uri(mhp, targetp, basep, wren_sip_uri_parse(&th.h, request_urip));
}

// Tag, target and routes come from msg; Call-ID, Contact, From, To, local tag and CSeq come from
// the INVITE slot's cache; all are copied onto mhp so outp depends on neither.
int wren_sip_tm_init_uac_dialog_request_params(wren_sip_tm* tm, std::size_t anchor_index, wren_msg* msg,
                                               std::uint8_t mtype, wren_msg_heap* mhp,
                                               wren_sip_tm_dialog_request* outp) {
    wren_sip_tm_txi* t = wren_sip_tm_slot(tm, anchor_index);
    // Both the message and the slot's recorded response class must be 2xx.
    if (!t || t->pub.role != WREN_SIP_TM_ROLE_UAC || !t->invite || !msg || msg->kind != WREN_SIP_MSG_RES ||
        msg->sline.parsed.sl.status.code / 100 != 2 || t->pub.role_data.uac.response_class != 2)
        return WREN_SIP_TM_ERR_STATE;
    const wren_sip_hdr* to = wren_tm_first_hdr(msg, WREN_HF_TO);
    const wren_sip_hdr* contact = wren_tm_first_hdr(msg, WREN_HF_CONTACT);
    wren_str tag{}, target{};
    if (!to || !wren_tm_nameaddr_tag(&to->onwire.value, &tag) || tag.l == 0) return WREN_SIP_TM_ERR_MISSING;
    if (!contact || !wren_tm_nameaddr_addr(&contact->onwire.value, &target) || target.l == 0)
        return WREN_SIP_TM_ERR_MISSING;
    wren_str routes[WREN_SIP_TM_MAX_ROUTES];
    std::size_t nr = 0;
    // Record-Route values are gathered in message order and each must carry an address; the
    // reverse flag passed below turns them around for the route set.
    for (std::uint32_t i = 0; i < msg->nhdrs; i++) {
        const wren_sip_hdr* h = &msg->hdrs[i];
        if (!h->hf_type || h->hf_type->cantype != WREN_HF_RECORD_ROUTE) continue;
        if (nr == WREN_SIP_TM_MAX_ROUTES) return WREN_SIP_TM_ERR_NO_ROOM;
        wren_str addr{};
        if (!wren_tm_nameaddr_addr(&h->onwire.value, &addr) || addr.l == 0) return WREN_SIP_TM_ERR_MISSING;
        routes[nr++] = h->onwire.value;
    }
    // outp is cleared only after every header check, so those early failures leave it untouched.
    wren_sip_tm_dialog_request_init(outp);
    wren_str* set = nullptr;
    std::size_t nset = 0;
    // The INVITE's peer supplies family and transport for the next hop.
    int rc = wren_sip_tm_dialog_resolve_target(mhp, &t->pub.common.peer, &target, routes, nr, 1, &outp->request_uri,
                                               &outp->request_target_addr, &set, &nset);
    if (rc) return rc;
    if (!wren_tm_dup(mhp, &outp->call_id, &t->cache.call_id) ||
        !wren_tm_dup(mhp, &outp->contact_uri, &t->cache.uac.contact_uri) ||
        !wren_tm_dup(mhp, &outp->from_uri, &t->cache.uac.from_uri) ||
        !wren_tm_dup(mhp, &outp->to_uri, &t->cache.uac.to_uri) ||
        !wren_tm_dup(mhp, &outp->local_tag, &t->cache.from_tag) || !wren_tm_dup(mhp, &outp->remote_tag, &tag) ||
        !wren_tm_copy_addr(mhp, &outp->local, &t->pub.common.local))
        return WREN_SIP_TM_ERR_NO_ROOM;
    // These pointers refer to outp's own fields, so a by-value copy of outp still points at the
    // original.
    outp->route_set.routes = set;
    outp->route_set.nroutes = nset;
    // The INVITE's CSeq number as is; the BYE path raises it, the ACK keeps it.
    outp->request_id.cseq = t->cache.cseq;
    outp->request_id.method_type = mtype;
    outp->request_id.call_id = &outp->call_id;
    outp->request_target.request_uri = &outp->request_uri;
    outp->request_target.target = &outp->request_target_addr;
    outp->parties_by_uri.contact = &outp->contact_uri;
    outp->parties_by_uri.from = &outp->from_uri;
    outp->parties_by_uri.to = &outp->to_uri;
    outp->dialog_tags.local_tag = &outp->local_tag;
    outp->dialog_tags.remote_tag = &outp->remote_tag;
    outp->timers = t->pub.common.timers;
    return 0;
}

int wren_sip_tm_apply_uac_2xx_ack_dialog(wren_sip_tm* tm, std::size_t anchor_index, wren_msg* msg, std::size_t ack_index) {
    wren_sip_tm_txi* a = wren_sip_tm_slot(tm, ack_index);
    if (!a) return WREN_SIP_TM_ERR_NO_MATCH;
    // The dialog's strings go on the ACK slot's scratch heap so they last as long as that slot.
    wren_msg_heap* h = &a->scratch;
    wren_sip_tm_dialog_request dr;
    int rc = wren_sip_tm_init_uac_dialog_request_params(tm, anchor_index, msg, WREN_METHOD_ACK, h, &dr);
    // MISSING from a route or target without host takes this path too; only the To tag is recorded
    // and the rest of the slot is left unchanged.
    if (rc == WREN_SIP_TM_ERR_MISSING) {
        // A 2xx without Contact (or To tag) forms no dialog; the ACK still goes where the INVITE
        // went, so that the peer stops retransmitting.
        const wren_sip_hdr* to = wren_tm_first_hdr(msg, WREN_HF_TO);
        wren_str tag{};
        // A To header without a tag leaves an empty tag, and so does a message with no To header.
        if (to && !wren_tm_nameaddr_tag(&to->onwire.value, &tag)) tag = wren_str{};
        return wren_tm_dup(h, &a->cache.to_tag, &tag) ? 0 : WREN_SIP_TM_ERR_NO_ROOM;
    }
    if (rc) return rc;
    tmp_heap th;
    // The request URI must parse before anything in the slot changes.
    if (!wren_sip_uri_parse(&th.h, &dr.request_uri)) return WREN_SIP_TM_ERR_MISSING;
    a->cache.uac.request_uri = dr.request_uri;
    a->cache.to_tag = dr.remote_tag;
    // An empty route set is stored as null with a count of 0.
    a->cache.uac.routes = dr.route_set.nroutes ? const_cast<wren_str*>(dr.route_set.routes) : nullptr;
    a->cache.uac.nroutes = dr.route_set.nroutes;
    // The next hop replaces both the peer and the outbound target before they are mirrored.
    a->pub.common.peer = dr.request_target_addr;
    a->outbound.pub.target = dr.request_target_addr;
    wren_sip_tm_mirror_outbound(a);
    // A new transaction: its own branch.
    a->cache.branch = wren_str{};
    return 0;
}

int wren_sip_tm_uac_dialog_bye(wren_sip_tm* tm, std::size_t invite_index, wren_msg* msg, std::size_t* indexp) {
    // The BYE's strings live on this frame's heap, which ends when this returns, so the new
    // transaction must take its own copies during the call.
    tmp_heap th;
    wren_sip_tm_dialog_request dr;
    int rc = wren_sip_tm_init_uac_dialog_request_params(tm, invite_index, msg, WREN_METHOD_BYE, &th.h, &dr);
    if (rc) return rc;
    // A new request in the dialog: an INVITE with CSeq 1 gives a BYE with CSeq 2.
    dr.request_id.cseq++;
    wren_sip_tm_new_in_dialog_transaction_params p;
    wren_sip_tm_dialog_request_get_params(&dr, &p);
    return wren_sip_tm_new_in_dialog_transaction(tm, &p, indexp);
}
