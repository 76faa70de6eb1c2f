// Dialogs: the parameters of requests inside a call, the ACK of every 2xx to our INVITE, and
// the dialog object of a call. Drives the transaction manager through its public header only.
#include "wren_sip_dialog.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/socket.h>

namespace {

// A 2048-byte scratch heap that lives on the stack. Whatever is parsed on it lasts only as long as
// the tmp_heap, so callers copy what they keep into a longer-lived heap before it goes out of
// scope.
struct tmp_heap {
    alignas(8) unsigned char buf[2048];
    wren_msg_heap h;
    tmp_heap() { wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0); }
};

// Most Record-Route values a dialog takes over.
constexpr std::size_t max_routes = 32;

// Copies src into the heap. A null or empty src succeeds and yields an empty string without
// touching the heap. Returns false only when the heap has no room for the bytes.
bool dup(wren_msg_heap* hp, wren_str* dst, const wren_str* src)
{
    if (src == nullptr || src->l == 0) {
        *dst = wren_str{};
        return true;
    }
    return wren_msg_heap_append(hp, dst, src) == 0;
}

// Copies the whole address, giving the copy its own heap copy of the host string. dst is written
// only after that copy succeeds, so on failure dst keeps its old value.
bool copy_addr(wren_msg_heap* hp, wren_sip_tm_addr* dst, const wren_sip_tm_addr* src)
{
    wren_sip_tm_addr a = *src;
    if (!dup(hp, &a.host, &src->host))
        return false;
    *dst = a;
    return true;
}

// The tag, and the address, of a name-addr value; false when it does not parse.
bool nameaddr_tag(const wren_str* value, wren_str* tagp)
{
    tmp_heap th;
    const auto* na = static_cast<const wren_sip_hdr_nameaddr*>(wren_sip_hdr_nameaddr_parse(&th.h, value));
    if (na == nullptr)
        return false;
    const wren_str* tag = wren_sip_hdr_nameaddr_get_param(na, "tag");
    *tagp = tag != nullptr ? *tag : wren_str{};
    return true;
}

// Reports the addr-spec of a name-addr, which is the URI without display name or header
// parameters. Returns false only when the value does not parse.
bool nameaddr_addr(const wren_str* value, wren_str* addrp)
{
    tmp_heap th;
    const auto* na = static_cast<const wren_sip_hdr_nameaddr*>(wren_sip_hdr_nameaddr_parse(&th.h, value));
    if (na == nullptr)
        return false;
    *addrp = na->addr_spec;
    return true;
}

// CSeq numbers this code hands out stay strictly below this bound (2^31).
constexpr std::uint32_t cseq_limit = 0x80000000u;

// Points the parameter records of dr at its own strings.
void point_at_self(wren_sip_tm_dialog_request* dr)
{
    // The nested records hold pointers into dr's own members. These pointers are only valid for
    // this object, so any copied or freshly filled record needs this call again before its nested
    // records are used.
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
    // An empty addr-spec or a URI without a host yields null, so callers can treat both as a
    // missing route. addrp is written only on success.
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

// Ends retransmission of the first 2xx: clears the pending flag and schedules the INVITE's next
// send for never. Calling it again, or with no INVITE index, is harmless.
void stop_2xx(wren_sip_dialog* dp)
{
    dp->ack_pending = 0;
    if (dp->invite_index != WREN_SIP_TM_NO_INDEX)
        wren_sip_tm_uas_send_at(dp->tm, dp->invite_index, dp, WREN_SIP_TM_NEVER);
}

// Runs after each send of the 2xx. It schedules the next send after retry_ms and then doubles the
// interval up to T2. For example, with T1 = 500 and T2 = 4000, the gaps go 500, 1000, 2000, then
// 4000, and stay at 4000.
void owner_sent(void* arg, std::uint64_t now_ms)
{
    auto* dp = static_cast<wren_sip_dialog*>(arg);
    if (!dp->ack_pending)
        return;
    // The current interval is used before it is updated, so the first resend comes one T1 after
    // the first send.
    wren_sip_tm_uas_send_at(dp->tm, dp->invite_index, dp, now_ms + dp->retry_ms);
    const std::uint32_t t2 = dp->state.params.timers.t2_ms;
    dp->retry_ms = dp->retry_ms >= t2 / 2 ? t2 : dp->retry_ms * 2;
}

// The ACK for our 2xx has arrived, so the response need not be sent again.
void owner_acked(void* arg)
{
    auto* dp = static_cast<wren_sip_dialog*>(arg);
    stop_2xx(dp);
}

// Returns 0 when no ACK was still awaited. Otherwise retransmission stops and the INVITE's no_ack
// callback gets the first say: if it returns non-zero, nothing more happens. If not, the call is
// ended with a BYE, and no_ack_handler learns that BYE's index, or WREN_SIP_TM_NO_INDEX when the
// BYE could not be created.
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
    // A failed end may still have written an index, so it is forced back to NO_INDEX before being
    // reported.
    if (wren_sip_dialog_end(dp, nullptr, &bye) != 0)
        bye = WREN_SIP_TM_NO_INDEX;
    if (dp->no_ack_handler != nullptr)
        dp->no_ack_handler(dp->no_ack_arg, bye);
    return 1;
}

// The callbacks the transaction manager invokes for the first INVITE's 2xx, with the dialog as
// their argument.
const wren_sip_tm_uas_owner owner_ops = {owner_sent, owner_acked, owner_timeout};

// The 2xx to a re-INVITE: the same retransmission as the first 2xx, and nothing more when its
// ACK never comes (the call itself is not in question).
void reinvite_sent(void* arg, std::uint64_t now_ms)
{
    // Uses the same T1-to-T2 doubling as owner_sent, but on the separate reinvite_retry_ms, so a
    // re-INVITE's backoff never disturbs the first INVITE's.
    auto* dp = static_cast<wren_sip_dialog*>(arg);
    if (!dp->reinvite_ack_pending)
        return;
    wren_sip_tm_uas_send_at(dp->tm, dp->reinvite_index, dp, now_ms + dp->reinvite_retry_ms);
    const std::uint32_t t2 = dp->state.params.timers.t2_ms;
    dp->reinvite_retry_ms = dp->reinvite_retry_ms >= t2 / 2 ? t2 : dp->reinvite_retry_ms * 2;
}

// Releases the re-INVITE transaction: stops its 2xx resends, drops this dialog as its owner and
// forgets its index. Returns at once when no re-INVITE is held, so repeated calls do nothing.
void reinvite_done(wren_sip_dialog* dp)
{
    if (dp->reinvite_index == WREN_SIP_TM_NO_INDEX)
        return;
    wren_sip_tm_uas_send_at(dp->tm, dp->reinvite_index, dp, WREN_SIP_TM_NEVER);
    wren_sip_tm_uas_clear_owner(dp->tm, dp->reinvite_index, dp);
    dp->reinvite_ack_pending = 0;
    dp->reinvite_index = WREN_SIP_TM_NO_INDEX;
}

void reinvite_acked(void* arg) { reinvite_done(static_cast<wren_sip_dialog*>(arg)); }

// Reads the pending flag before reinvite_done clears it. The result is 1 exactly when an ACK was
// still awaited when the timer fired.
int reinvite_timeout(void* arg)
{
    auto* dp = static_cast<wren_sip_dialog*>(arg);
    const int pending = dp->reinvite_ack_pending;
    reinvite_done(dp);
    return pending ? 1 : 0;
}

// The callbacks registered for an answered re-INVITE. When its ACK never comes, the dialog only
// lets go of the transaction.
const wren_sip_tm_uas_owner reinvite_ops = {reinvite_sent, reinvite_acked, reinvite_timeout};

// Zeroed storage plus a value-initialised object. Both transaction indices start at NO_INDEX so
// that stop_2xx, reinvite_done and the destructor skip them until they are set. The dialog's own
// heap covers _storage, so strings copied into it live exactly as long as the dialog.
wren_sip_dialog* dialog_alloc(wren_sip_tm* tm)
{
    void* mem = std::calloc(1, sizeof(wren_sip_dialog));
    if (mem == nullptr)
        return nullptr;
    auto* dp = new (mem) wren_sip_dialog{};
    dp->tm = tm;
    dp->invite_index = WREN_SIP_TM_NO_INDEX;
    dp->reinvite_index = WREN_SIP_TM_NO_INDEX;
    wren_msg_heap_init(&dp->heap, dp->_storage, sizeof dp->_storage, nullptr, 0);
    return dp;
}

// Re-points the stored parameters at themselves and computes the match hash. The hash takes its
// arguments in the order (call ID, remote tag, local tag), the same order
// wren_sip_dialog_match_uas_request hashes (Call-ID, From tag, To tag).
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
    // An empty route set has nothing to replace.
    const std::size_t n = p->route_set.nroutes;
    if (n == 0)
        return 0;
    const wren_str* rr[max_routes];
    std::size_t nrr = 0;
    for (std::uint32_t i = 0; i < msg->nhdrs; i++) {
        const wren_sip_hdr* h = &msg->hdrs[i];
        if (h->hf_type == nullptr || h->hf_type->cantype != WREN_HF_RECORD_ROUTE)
            continue;
        // Too many Record-Route headers is an error here, not a truncation.
        if (nrr == max_routes)
            return WREN_SIP_TM_ERR_NO_ROOM;
        rr[nrr++] = &h->onwire.value;
    }
    // If the count differs from the route set already built, that set is left as it is and the
    // call still succeeds.
    if (nrr != n)
        return 0;
    tmp_heap th;
    // The values come in message order, which on the calling side is the reverse of our route set.
    // The last value is therefore the route next to us, and its "lr" parameter decides between
    // loose and strict routing.
    const wren_sip_uri* first = route_uri(&th, rr[nrr - 1], nullptr);
    const bool loose = first != nullptr && wren_sip_tm_dialog_uri_has_param(first, "lr");
    // Room for n entries. With strict routing only n-1 of them come from Record-Route values.
    auto* set = static_cast<wren_str*>(wren_msg_heap_alloc(mhp, sizeof(wren_str) * n));
    if (set == nullptr)
        return WREN_SIP_TM_ERR_NO_ROOM;
    // Reversed: rr[n - 1] is the route next to us.
    const std::size_t skip = loose ? 0 : 1;
    // With loose routing, for example rr = [R1, R2, R3] gives set = [R3, R2, R1]. With strict
    // routing R3 is skipped because it is already the request URI, giving set = [R2, R1, old
    // last].
    for (std::size_t i = skip; i < n; i++)
        if (!dup(mhp, &set[i - skip], rr[n - 1 - i]))
            return WREN_SIP_TM_ERR_NO_ROOM;
    // Strict routing keeps the bracketed remote target, which the earlier route resolution put
    // last.
    if (!loose)
        set[n - 1] = p->route_set.routes[n - 1];
    p->route_set.routes = set;
    return 0;
}

} // namespace

// ---- Parameters of a request inside a dialog ---------------------------------------------------------

void wren_sip_tm_dialog_request_init(wren_sip_tm_dialog_request* dr) {
    // Zero-fills the record: every string is empty, every count is 0 and every pointer is null,
    // until point_at_self is called.
    std::memset(static_cast<void*>(dr), 0, sizeof *dr);
}

// The result points into dr's members and shares dr's route array, so dr must stay alive and
// unchanged while outp is used. Fields with no counterpart here, such as callbacks, stay
// value-initialised.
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

int wren_sip_tm_dialog_copy_addr(wren_msg_heap* mhp, wren_sip_tm_addr* dstp, const wren_sip_tm_addr* srcp) {
    return copy_addr(mhp, dstp, srcp) ? 0 : WREN_SIP_TM_ERR_NO_ROOM;
}

int wren_sip_tm_dialog_heap_str_dup(wren_msg_heap* mhp, wren_str* dstp, const wren_str* srcp) {
    return dup(mhp, dstp, srcp) ? 0 : WREN_SIP_TM_ERR_NO_ROOM;
}

// Accepts a null URI, for which it reports false.
bool wren_sip_tm_dialog_uri_has_param(const wren_sip_uri* up, const char* name) {
    return up && wren_sip_uri_get_param(up, name) != nullptr;
}

// The port comes from the URI, or otherwise defaults to 5060, or to 5061 over TLS. Address family
// and transport come from basep unless the host is bracketed. The new address is written only when
// everything succeeded.
int wren_sip_tm_dialog_set_target_from_uri(wren_msg_heap* mhp, wren_sip_tm_addr* targetp, const wren_sip_tm_addr* basep,
                                           const wren_sip_uri* urip) {
    if (!urip || urip->host.l == 0) return WREN_SIP_TM_ERR_MISSING;
    wren_str host = urip->host;
    int af = basep->af;
    // A bracketed host such as "[::1]" loses its brackets, becoming "::1", and forces AF_INET6. A
    // bare "[]" leaves an empty host and is rejected below.
    if (host.l >= 2 && host.s.ro[0] == '[' && host.s.ro[host.l - 1] == ']') {
        host = wren_str_make(host.s.ro + 1, host.l - 2);
        af = AF_INET6;
    }
    if (host.l == 0) return WREN_SIP_TM_ERR_MISSING;
    wren_sip_tm_addr a{};
    a.af = af;
    a.transport = basep->transport;
    a.port = static_cast<std::uint16_t>(urip->port ? urip->port
                                                   : (basep->transport == WREN_SIP_TM_TRANSPORT_TLS ? 5061 : 5060));
    if (!dup(mhp, &a.host, &host)) return WREN_SIP_TM_ERR_NO_ROOM;
    *targetp = a;
    return 0;
}

// Works out the request URI, the next-hop address and the route set from a remote target and
// Record-Route values. With reverse set, the values are read from the last to the first. On every
// path route_setpp and nroutesp start out null and 0, and they are filled in only on success.
int wren_sip_tm_dialog_resolve_target(wren_msg_heap* mhp, const wren_sip_tm_addr* basep, const wren_str* remote_targetp,
                                      const wren_str* route_srcp, std::size_t nroutes, int reverse,
                                      wren_str* request_urip, wren_sip_tm_addr* targetp, wren_str** route_setpp,
                                      std::size_t* nroutesp) {
    if (nroutes > max_routes) return WREN_SIP_TM_ERR_NO_ROOM;
    tmp_heap th;
    wren_str target_uri{};
    // The remote target is copied first, because every branch needs it either as the request URI
    // or as the last route.
    if (!dup(mhp, &target_uri, remote_targetp)) return WREN_SIP_TM_ERR_NO_ROOM;
    *route_setpp = nullptr;
    *nroutesp = 0;
    // With no routes, the request goes straight to the remote target.
    if (nroutes == 0) {
        *request_urip = target_uri;
        return wren_sip_tm_dialog_set_target_from_uri(mhp, targetp, basep, wren_sip_uri_parse(&th.h, &target_uri));
    }
    // Each route is a whole Record-Route value (name-addr with its header parameters), written
    // back as it came; its address decides where the request goes.
    auto route_at = [&](std::size_t i) -> const wren_str* { return &route_srcp[reverse ? nroutes - 1 - i : i]; };
    wren_str first_addr{};
    // The first route's addr-spec must parse and carry a host. It alone decides between loose and
    // strict routing.
    if (!nameaddr_addr(route_at(0), &first_addr) || first_addr.l == 0) return WREN_SIP_TM_ERR_MISSING;
    const wren_sip_uri* first = wren_sip_uri_parse(&th.h, &first_addr);
    if (!first || first->host.l == 0) return WREN_SIP_TM_ERR_MISSING;
    // Allocated for one more entry than is filled in, even though no branch writes past nroutes.
    auto* set = static_cast<wren_str*>(wren_msg_heap_alloc(mhp, sizeof(wren_str) * (nroutes + 1)));
    if (!set) return WREN_SIP_TM_ERR_NO_ROOM;
    // Turns a bare URI into a name-addr, e.g. sip:b@h becomes <sip:b@h>, so the remote target sits
    // in the route set like any other Record-Route value.
    auto bracket = [&](const wren_str* addr, wren_str* out) {
        return wren_msg_heap_sprintf(mhp, out, "<%.*s>", static_cast<int>(addr->l), addr->s.ro ? addr->s.ro : "") == 0;
    };
    // Loose routing keeps the remote target as the request URI, keeps every route as received, and
    // sends to the first route's host.
    if (wren_sip_tm_dialog_uri_has_param(first, "lr")) {
        for (std::size_t i = 0; i < nroutes; i++)
            if (!dup(mhp, &set[i], route_at(i))) return WREN_SIP_TM_ERR_NO_ROOM;
        *request_urip = target_uri;
        *route_setpp = set;
        *nroutesp = nroutes;
        return wren_sip_tm_dialog_set_target_from_uri(mhp, targetp, basep, first);
    }
    // Strict routing: the first route becomes the request URI (without headers) and the remote
    // target goes last.
    wren_str ruri = first_addr;
    // Anything from '?' on is URI headers, which the request URI must not carry. For example,
    // sip:p1;maddr=x?h=v becomes sip:p1;maddr=x.
    const char* q = static_cast<const char*>(std::memchr(ruri.s.ro, '?', ruri.l));
    if (q) ruri.l = static_cast<std::size_t>(q - ruri.s.ro);
    if (!dup(mhp, request_urip, &ruri)) return WREN_SIP_TM_ERR_NO_ROOM;
    // For example, routes [P1, P2] with remote target T give request URI P1 and route set [P2,
    // <T>]. The count stays at nroutes.
    for (std::size_t i = 1; i < nroutes; i++)
        if (!dup(mhp, &set[i - 1], route_at(i))) return WREN_SIP_TM_ERR_NO_ROOM;
    if (!bracket(&target_uri, &set[nroutes - 1])) return WREN_SIP_TM_ERR_NO_ROOM;
    *route_setpp = set;
    *nroutesp = nroutes;
    // With strict routing the request is sent to the host of the new request URI.
    return wren_sip_tm_dialog_set_target_from_uri(mhp, targetp, basep, wren_sip_uri_parse(&th.h, request_urip));
}

// Builds a caller-side dialog's parameters from a 2xx to our INVITE. The anchor must be a UAC
// INVITE whose transaction has seen a 2xx class response. The 2xx needs a To tag and a Contact
// address, and each Record-Route value must parse, or nothing is written to outp.
int wren_sip_tm_init_uac_dialog_request_params(wren_sip_tm* tm, std::size_t anchor_index, wren_msg* msg,
                                               std::uint8_t mtype, wren_msg_heap* mhp,
                                               wren_sip_tm_dialog_request* outp) {
    const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(tm, anchor_index);
    wren_sip_tm_uac_request rq{};
    if (!tx || tx->role != WREN_SIP_TM_ROLE_UAC || wren_sip_tm_uac_request_info(tm, anchor_index, &rq) != 0 ||
        rq.method_type != WREN_METHOD_INVITE || !msg || msg->kind != WREN_SIP_MSG_RES ||
        msg->sline.parsed.sl.status.code / 100 != 2 || tx->role_data.uac.response_class != 2)
        return WREN_SIP_TM_ERR_STATE;
    const wren_sip_hdr* to = wren_sip_msg_first_hdr(msg, WREN_HF_TO);
    const wren_sip_hdr* contact = wren_sip_msg_first_hdr(msg, WREN_HF_CONTACT);
    wren_str tag{}, target{};
    if (!to || !nameaddr_tag(&to->onwire.value, &tag) || tag.l == 0) return WREN_SIP_TM_ERR_MISSING;
    if (!contact || !nameaddr_addr(&contact->onwire.value, &target) || target.l == 0) return WREN_SIP_TM_ERR_MISSING;
    wren_str routes[max_routes];
    std::size_t nr = 0;
    for (std::uint32_t i = 0; i < msg->nhdrs; i++) {
        const wren_sip_hdr* h = &msg->hdrs[i];
        if (!h->hf_type || h->hf_type->cantype != WREN_HF_RECORD_ROUTE) continue;
        if (nr == max_routes) return WREN_SIP_TM_ERR_NO_ROOM;
        wren_str addr{};
        if (!nameaddr_addr(&h->onwire.value, &addr) || addr.l == 0) return WREN_SIP_TM_ERR_MISSING;
        // The whole header value is kept, not just the address, so routes are written back with
        // their display name and parameters.
        routes[nr++] = h->onwire.value;
    }
    // outp is cleared only after every check on the message has passed.
    wren_sip_tm_dialog_request_init(outp);
    wren_str* set = nullptr;
    std::size_t nset = 0;
    // reverse is 1 because the Record-Route values of a response on the calling side run in the
    // reverse of our route set.
    int rc = wren_sip_tm_dialog_resolve_target(mhp, &tx->common.peer, &target, routes, nr, 1, &outp->request_uri,
                                               &outp->request_target_addr, &set, &nset);
    if (rc) return rc;
    // Our From tag becomes the local tag and the 2xx's To tag the remote tag. The INVITE's Contact
    // and URIs are reused unchanged.
    if (!dup(mhp, &outp->call_id, &rq.call_id) || !dup(mhp, &outp->contact_uri, &rq.contact_uri) ||
        !dup(mhp, &outp->from_uri, &rq.from_uri) || !dup(mhp, &outp->to_uri, &rq.to_uri) ||
        !dup(mhp, &outp->local_tag, &rq.from_tag) || !dup(mhp, &outp->remote_tag, &tag) ||
        !copy_addr(mhp, &outp->local, &tx->common.local))
        return WREN_SIP_TM_ERR_NO_ROOM;
    outp->route_set.routes = set;
    outp->route_set.nroutes = nset;
    // Keeps the INVITE's CSeq, which suits ACK. Other methods must first advance it with
    // wren_sip_dialog_next_cseq.
    outp->request_id.cseq = rq.cseq;
    outp->request_id.method_type = mtype;
    outp->timers = tx->common.timers;
    point_at_self(outp);
    return 0;
}

// ---- The 2xx to our INVITE -----------------------------------------------------------------------

namespace {

// The credentials our INVITE carried (Authorization, Proxy-Authorization): its ACK carries the
// same (RFC 3261 section 13.2.2.4). Whole header lines, copied into buf; their number.
std::size_t invite_credentials(wren_sip_tm* tm, std::size_t invite_index, char* buf, std::size_t len, wren_str* lines,
                               std::size_t max_lines)
{
    // Re-parses the INVITE as it went out on the wire. The lines returned point into buf, not into
    // that message, so they stay valid after it is freed below.
    const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(tm, invite_index);
    if (tx == nullptr || tx->common.outbound.raw.l == 0)
        return 0;
    wren_msg* m = wren_sip_msg_ctor_fromwire(tx->common.outbound.raw.s.ro, tx->common.outbound.raw.l, nullptr);
    if (m == nullptr)
        return 0;
    std::size_t n = 0, off = 0;
    for (std::uint32_t i = 0; i < m->nhdrs && n < max_lines; i++) {
        const wren_sip_hdr* h = &m->hdrs[i];
        if (h->hf_type == nullptr ||
            (h->hf_type->cantype != WREN_HF_AUTHORIZATION && h->hf_type->cantype != WREN_HF_PROXY_AUTHORIZATION))
            continue;
        const std::size_t l = h->onwire.full.l;
        // Stops at the first header that does not fit in what is left of buf, so the result is a
        // prefix of the credential headers.
        if (l == 0 || l > len - off)
            break;
        std::memcpy(buf + off, h->onwire.full.s.ro, l);
        lines[n++] = wren_str_make(buf + off, l);
        off += l;
    }
    wren_sip_msg_dtor(m);
    return n;
}

// The ACK of a 2xx without Contact or To tag (no dialog forms): where the INVITE went, so that
// the peer stops retransmitting.
int ack_without_dialog(wren_sip_tm* tm, std::size_t invite_index, wren_msg* msg, wren_msg_heap* mhp,
                       wren_sip_tm_dialog_request* dr)
{
    // Addresses the ACK like the INVITE itself: same request URI, the INVITE's peer as target, no
    // route set. The remote tag is the To tag if there is one, and otherwise empty.
    const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(tm, invite_index);
    wren_sip_tm_uac_request rq{};
    if (tx == nullptr || wren_sip_tm_uac_request_info(tm, invite_index, &rq) != 0)
        return WREN_SIP_TM_ERR_NO_MATCH;
    const wren_sip_hdr* to = wren_sip_msg_first_hdr(msg, WREN_HF_TO);
    wren_str tag{};
    if (to == nullptr || !nameaddr_tag(&to->onwire.value, &tag))
        tag = wren_str{};
    wren_sip_tm_dialog_request_init(dr);
    if (!dup(mhp, &dr->call_id, &rq.call_id) || !dup(mhp, &dr->request_uri, &rq.request_uri) ||
        !dup(mhp, &dr->contact_uri, &rq.contact_uri) || !dup(mhp, &dr->from_uri, &rq.from_uri) ||
        !dup(mhp, &dr->to_uri, &rq.to_uri) || !dup(mhp, &dr->local_tag, &rq.from_tag) ||
        !dup(mhp, &dr->remote_tag, &tag) || !copy_addr(mhp, &dr->local, &tx->common.local) ||
        !copy_addr(mhp, &dr->request_target_addr, &tx->common.peer))
        return WREN_SIP_TM_ERR_NO_ROOM;
    dr->request_id.cseq = rq.cseq;
    dr->request_id.method_type = WREN_METHOD_ACK;
    dr->timers = tx->common.timers;
    point_at_self(dr);
    return 0;
}

// Every 2xx to a client INVITE: its ACK once, sent again for each retransmission; and for an
// INVITE the application gave up, a BYE right after the first ACK (RFC 3261 section 15).
int on_invite_2xx(void*, wren_sip_tm* tm, std::size_t invite_index, wren_msg* msg, std::uint32_t flags)
{
    // The first 2xx creates the ACK. Any later 2xx, usually a retransmission, only resends that
    // same ACK.
    if (wren_sip_tm_uac_ack_of(tm, invite_index) != WREN_SIP_TM_NO_INDEX)
        return wren_sip_tm_uac_resend_ack(tm, invite_index);
    alignas(8) unsigned char hb[2048];
    wren_msg_heap h;
    wren_msg_heap_init(&h, hb, sizeof hb, nullptr, 0);
    wren_sip_tm_dialog_request dr;
    // A 2xx that forms no dialog (WREN_SIP_TM_ERR_MISSING) still needs an ACK, so it falls back to
    // the INVITE's own addressing. Every other error is returned.
    int rc = wren_sip_tm_init_uac_dialog_request_params(tm, invite_index, msg, WREN_METHOD_ACK, &h, &dr);
    const bool dialog = rc == 0;
    if (rc == WREN_SIP_TM_ERR_MISSING)
        rc = ack_without_dialog(tm, invite_index, msg, &h, &dr);
    if (rc)
        return rc;
    char cbuf[1024];
    wren_str creds[2];
    const std::size_t ncreds = invite_credentials(tm, invite_index, cbuf, sizeof cbuf, creds, 2);
    wren_sip_tm_extra_header eh[2]{};
    for (std::size_t i = 0; i < ncreds; i++) {
        // "Name: value" as the INVITE carried it: the value after the first ':'.
        const char* colon = static_cast<const char*>(std::memchr(creds[i].s.ro, ':', creds[i].l));
        if (colon == nullptr)
            continue;
        // Splits "Authorization: Digest x" into the name "Authorization" and the trimmed value
        // "Digest x". creds[i] then holds the value only.
        wren_str v = wren_str_make(colon + 1, creds[i].l - static_cast<std::size_t>(colon + 1 - creds[i].s.ro));
        wren_str_trim(&v);
        wren_str name = wren_str_make(creds[i].s.ro, static_cast<std::size_t>(colon - creds[i].s.ro));
        wren_str_rtrim(&name);
        creds[i] = v;
        eh[i].hf_type = wren_hdr_db_lookup(&name)->cantype;
        eh[i].value_kind = WREN_SIP_TM_EH_TEXT;
        eh[i].value = &creds[i];
    }
    wren_sip_tm_new_in_dialog_transaction_params p;
    wren_sip_tm_dialog_request_get_params(&dr, &p);
    const wren_sip_tm_build_request_params bp{nullptr, eh, ncreds};
    std::size_t ack = WREN_SIP_TM_NO_INDEX;
    // The extra headers are passed only when there are credentials.
    rc = wren_sip_tm_uac_ack_2xx(tm, invite_index, &p, ncreds ? &bp : nullptr, &ack);
    // The BYE is sent only when the ACK went out, a dialog formed, and the INVITE was flagged as
    // abandoned.
    if (rc || !dialog || !(flags & WREN_SIP_TM_2XX_ABANDONED))
        return rc;
    // The call nobody wants any more: hung up right after the ACK.
    wren_msg_heap_init(&h, hb, sizeof hb, nullptr, 0);
    if (wren_sip_tm_init_uac_dialog_request_params(tm, invite_index, msg, WREN_METHOD_BYE, &h, &dr) != 0)
        return 0;
    // The BYE takes the next CSeq after the INVITE's.
    dr.request_id.cseq = wren_sip_dialog_next_cseq(dr.request_id.cseq);
    wren_sip_tm_dialog_request_get_params(&dr, &p);
    std::size_t bye = WREN_SIP_TM_NO_INDEX;
    // The BYE is queued behind the ACK. If that ordering cannot be set, the BYE transaction is
    // dropped rather than sent on its own. Either way the 2xx itself counts as handled.
    if (wren_sip_tm_new_in_dialog_transaction(tm, &p, &bye) == 0 && wren_sip_tm_uac_send_after(tm, bye, ack) != 0)
        wren_sip_tm_drop_transaction(tm, bye);
    return 0;
}

const wren_sip_tm_invite_2xx_handler dialog_2xx_handler = {nullptr, on_invite_2xx};

} // namespace

// Installs the 2xx handler on tm. From then on every 2xx to a client INVITE of that manager is
// ACKed through on_invite_2xx.
void wren_sip_dialog_attach(wren_sip_tm* tm)
{
    wren_sip_tm_set_invite_2xx_handler(tm, &dialog_2xx_handler);
}

// Wraps to 1 instead of reaching 2^31 or 0. For example, 41 gives 42, while 0x7FFFFFFF and
// 0xFFFFFFFF both give 1.
std::uint32_t wren_sip_dialog_next_cseq(std::uint32_t cseq)
{
    const std::uint32_t n = cseq + 1;
    return n == 0 || n >= cseq_limit ? 1 : n;
}

// Builds a called-side dialog's parameters from a received INVITE that has had no final response
// yet: trying or proceeding, and not terminated. Our tag, the caller's From tag and both URIs must
// be known.
int wren_sip_tm_init_uas_dialog_request_params(wren_sip_tm* tm, std::size_t anchor_index, std::uint8_t mtype,
                                               wren_msg_heap* mhp, wren_sip_tm_dialog_request* outp)
{
    if (tm == nullptr || mhp == nullptr || outp == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_tx* tx = wren_sip_tm_get_transaction(tm, anchor_index);
    wren_sip_tm_uas_request uc{};
    if (tx == nullptr || tx->role != WREN_SIP_TM_ROLE_UAS || wren_sip_tm_uas_request_info(tm, anchor_index, &uc) != 0 ||
        uc.method_type != WREN_METHOD_INVITE || (tx->common.flags & WREN_SIP_TM_F_TERMINATED) ||
        (tx->state != WREN_SIP_TM_STATE_TRYING && tx->state != WREN_SIP_TM_STATE_PROCEEDING))
        return WREN_SIP_TM_ERR_STATE;
    const wren_str local_tag = uc.local_tag;
    if (local_tag.l == 0 || uc.from_tag.l == 0 || uc.from_uri.l == 0 || uc.to_uri.l == 0)
        return WREN_SIP_TM_ERR_STATE;

    // The remote target: the INVITE's Contact, else its request URI.
    const wren_str* remote = uc.contact_uri.l ? &uc.contact_uri : &uc.request_uri;
    if (remote->l == 0)
        return WREN_SIP_TM_ERR_MISSING;

    wren_sip_tm_dialog_request_init(outp);
    const std::size_t nrr = uc.nrecord_routes;
    if (nrr > max_routes)
        return WREN_SIP_TM_ERR_NO_ROOM;
    const wren_sip_tm_addr* base = &tx->common.peer;
    tmp_heap th;
    // With no Record-Route, the request URI and the next hop both come from the remote target.
    if (nrr == 0) {
        if (!dup(mhp, &outp->request_uri, remote))
            return WREN_SIP_TM_ERR_NO_ROOM;
        const wren_sip_uri* u = wren_sip_uri_parse(&th.h, remote);
        const int rc = wren_sip_tm_dialog_set_target_from_uri(mhp, &outp->request_target_addr, base, u);
        if (rc)
            return rc;
    } else {
        wren_str first_addr{};
        // Record-Route values are used in the order the INVITE carried them, not reversed as on
        // the calling side. The first value is the route next to us.
        const wren_sip_uri* first = route_uri(&th, &uc.record_routes[0], &first_addr);
        if (first == nullptr)
            return WREN_SIP_TM_ERR_MISSING;
        auto* set = static_cast<wren_str*>(wren_msg_heap_alloc(mhp, sizeof(wren_str) * nrr));
        if (set == nullptr)
            return WREN_SIP_TM_ERR_NO_ROOM;
        if (wren_sip_tm_dialog_uri_has_param(first, "lr")) {
            // Loose routing: every Record-Route value as received, in order.
            for (std::size_t i = 0; i < nrr; i++)
                if (!dup(mhp, &set[i], &uc.record_routes[i]))
                    return WREN_SIP_TM_ERR_NO_ROOM;
            if (!dup(mhp, &outp->request_uri, remote))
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
            if (!dup(mhp, &outp->request_uri, &ruri))
                return WREN_SIP_TM_ERR_NO_ROOM;
            for (std::size_t i = 1; i < nrr; i++)
                if (!dup(mhp, &set[i - 1], &uc.record_routes[i]))
                    return WREN_SIP_TM_ERR_NO_ROOM;
            // The remote target, bracketed, goes last, so the set keeps nrr entries. For example,
            // routes [P1, P2] with target C give request URI P1 and set [P2, <C>].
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
    // Our Contact is the one the INVITE's transaction recorded, or otherwise the manager's local
    // URI.
    const wren_str* contact = uc.local_contact_uri.l ? &uc.local_contact_uri : &luri;
    // The roles are swapped from the INVITE: our From URI is its To URI, our To URI is its From
    // URI, and its From tag becomes the remote tag.
    if (!dup(mhp, &outp->call_id, &uc.call_id) || !dup(mhp, &outp->contact_uri, contact) ||
        !dup(mhp, &outp->from_uri, &uc.to_uri) || !dup(mhp, &outp->to_uri, &uc.from_uri) ||
        !dup(mhp, &outp->local_tag, &local_tag) || !dup(mhp, &outp->remote_tag, &uc.from_tag) ||
        !copy_addr(mhp, &outp->local, &tx->common.local))
        return WREN_SIP_TM_ERR_NO_ROOM;
    // Our own CSeq space starts from the caller's, but always below 2^31.
    outp->request_id.cseq = uc.cseq % cseq_limit;
    outp->request_id.method_type = mtype;
    outp->timers = tx->common.timers;
    point_at_self(outp);
    return 0;
}

// The caller-side dialog keeps BYE-typed parameters in its own heap and then swaps the route set
// for the whole Record-Route values. On any failure the allocation is released and null is
// returned.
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

// The called side creates its dialog by sending a 2xx through it, and only a 2xx is accepted. The
// dialog becomes owner of the INVITE transaction before the response goes out, so the
// transaction's resend, ACK and timeout callbacks reach it.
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
    // A no_ack given with the response replaces the INVITE's own, and even a null one replaces it.
    // Its arg replaces the INVITE's only when it is not null.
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
    // A response that could not be sent undoes the ownership, so the manager keeps no pointer to
    // the freed dialog.
    if (wren_sip_tm_send_uas_response(tm, invite_index, rpp) != 0) {
        wren_sip_tm_uas_clear_owner(tm, invite_index, dp);
        std::free(dp);
        return nullptr;
    }
    store_state(dp);
    dp->invite_index = invite_index;
    // Waiting for the ACK. The first resend interval is T1 from the transaction's timers.
    dp->ack_pending = 1;
    dp->retry_ms = dp->state.params.timers.t1_ms;
    return dp;
}

// Releases both transactions the dialog may own and stops their resends before the memory goes, so
// no callback can reach a freed dialog.
void wren_sip_dialog_dtor(wren_sip_dialog* dp)
{
    if (dp == nullptr)
        return;
    reinvite_done(dp);
    if (dp->invite_index != WREN_SIP_TM_NO_INDEX) {
        stop_2xx(dp);
        wren_sip_tm_uas_clear_owner(dp->tm, dp->invite_index, dp);
    }
    std::free(dp);
}

// Matches an incoming request against this dialog, where its From tag must equal our remote tag
// and its To tag our local tag. Returns 1 on a match and fills whichever outputs are non-null.
int wren_sip_dialog_match_uas_request(const wren_sip_dialog* dp, wren_msg* msg, const wren_str** call_idpp,
                                      wren_str* from_tagp, wren_str* to_tagp)
{
    if (dp == nullptr || msg == nullptr || msg->kind != WREN_SIP_MSG_REQ)
        return 0;
    const std::uint64_t mask = WREN_HF_MASK(WREN_HF_CALL_ID) | WREN_HF_MASK(WREN_HF_FROM) | WREN_HF_MASK(WREN_HF_TO);
    // All three headers must be present and parse. Otherwise the request cannot belong to any
    // dialog.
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
    // The hash rejects most strangers cheaply. Equal hashes are then confirmed by comparing the
    // strings.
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

// The BYE must match the dialog, and both its transaction and the message must be a BYE. Accepting
// it ends the dialog and stops any 2xx still awaiting its ACK, but sends no response.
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
    // A static status, so the response parameters may point at it after this call returns.
    static const wren_sip_status ok = {200, WREN_STR_LIT("OK")};
    wren_sip_tm_uas_response_params rp{};
    rp.status = &ok;
    return wren_sip_tm_send_uas_response(dp->tm, tx_index, &rp);
}

// Answers a re-INVITE with a 2xx and retransmits it until its ACK arrives. Only one such answer
// may be waiting for an ACK at a time. Non-2xx statuses are refused here.
int wren_sip_dialog_answer_reinvite(wren_sip_dialog* dp, std::size_t tx_index, const wren_sip_tm_uas_response_params* rpp)
{
    if (dp == nullptr || rpp == nullptr || rpp->status == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    if (rpp->status->code / 100 != 2 || dp->reinvite_ack_pending)
        return WREN_SIP_TM_ERR_STATE;
    const wren_sip_tm_tx* txp = wren_sip_tm_get_transaction(dp->tm, tx_index);
    if (txp == nullptr || txp->role != WREN_SIP_TM_ROLE_UAS || txp->common.id.method_type != WREN_METHOD_INVITE)
        return WREN_SIP_TM_ERR_NO_MATCH;
    // Releases an earlier re-INVITE that is no longer waiting before this one is taken over.
    reinvite_done(dp);
    const int rc = wren_sip_tm_uas_set_owner(dp->tm, tx_index, &reinvite_ops, dp);
    if (rc)
        return rc;
    dp->reinvite_index = tx_index;
    dp->reinvite_ack_pending = 1;
    dp->reinvite_retry_ms = txp->common.timers.t1_ms;
    // Ownership is set before sending. A failed send releases it again and returns the send's
    // error.
    const int src = wren_sip_tm_send_uas_response(dp->tm, tx_index, rpp);
    if (src)
        reinvite_done(dp);
    return src;
}

// Sends a BYE with the next CSeq and marks the dialog ended. *indexp is set to NO_INDEX before any
// check, so callers always get a defined value. The stored CSeq and the ended flag change only
// once the BYE transaction exists, so a failure leaves the dialog as it was.
int wren_sip_dialog_end(wren_sip_dialog* dp, const wren_sip_tm_uac_callbacks* cbp, std::size_t* indexp)
{
    if (indexp != nullptr)
        *indexp = WREN_SIP_TM_NO_INDEX;
    if (dp == nullptr || indexp == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    // A dialog already ended by a BYE in either direction gets no second BYE.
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

// The handler owner_timeout calls after it has ended a call whose 2xx was never ACKed, with the
// BYE's index. A null dialog is ignored.
void wren_sip_dialog_set_no_ack_handler(wren_sip_dialog* dp, wren_sip_dialog_no_ack_fn handler, void* arg)
{
    if (dp == nullptr)
        return;
    dp->no_ack_handler = handler;
    dp->no_ack_arg = arg;
}
