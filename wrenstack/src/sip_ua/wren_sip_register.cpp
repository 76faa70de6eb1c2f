// The REGISTER client: one registration, its authentication retry and its refresh rule.
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "wren_sip_auth_retry.h"
#include "wren_sip_digest.h"
#include "wren_platform.h"
#include "wren_sip_ua.h"

namespace {

// "Expires: N", asked for our binding (0 removes it).
struct expires_header {
    // Sixteen chars hold any 32-bit value in decimal (at most 10 digits) and the NUL.
    char text[16];
    wren_str value;
    wren_sip_tm_extra_header eh;
    // eh.value points at this object's value, and value points at its text, so a copy would still
    // point into the original. Each caller builds it locally for the one call that reads eh.
    explicit expires_header(std::uint32_t n)
    {
        const int l = std::snprintf(text, sizeof text, "%u", n);
        value = wren_str_make(text, static_cast<std::size_t>(l));
        eh = wren_sip_tm_extra_header{};
        eh.hf_type = WREN_HF_EXPIRES;
        eh.value_kind = WREN_SIP_TM_EH_TEXT;
        eh.value = &value;
    }
};

// ASCII case-insensitive equality of two host strings of equal length; bytes outside A-Z compare
// as they are.
bool same_host(const wren_str* a, const wren_str* b)
{
    if (a->l != b->l)
        return false;
    for (std::size_t i = 0; i < a->l; i++) {
        unsigned char x = a->s._uro[i], y = b->s._uro[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// Clears only the per-round flags; status, expires, next_cseq and the instance carry over to the
// next round.
void end_round(wren_sip_register_state* s)
{
    s->registering = 0;
    s->auth_retry_started = 0;
    s->auth_retries = 0;
    s->interval_retried = 0;
}

// The name of the URI parameter that marks our binding.
const wren_str inst_param = WREN_STR_LIT("wren-inst");

// A generic header by name (ignoring case), e.g. Min-Expires, which the header table does not know.
const wren_sip_hdr* header_named(const wren_msg* msg, const char* name)
{
    // Linear scan over the raw headers; the first one whose name matches is returned.
    const wren_str n = wren_str_cstr(name);
    for (std::uint32_t i = 0; i < msg->nhdrs; i++)
        if (wren_str_ieq(&msg->hdrs[i].onwire.name, &n))
            return &msg->hdrs[i];
    return nullptr;
}

// A Contact URI naming our own address: host (an IPv6 one without its brackets) and port (5060
// when it has none).
bool is_our_address(const wren_sip_uri* u, const wren_sip_tm_addr* localp)
{
    // For example, a Contact host of [::1] becomes ::1 before the comparison, and a Contact with
    // no port counts as 5060.
    wren_str host = u->host;
    if (host.l >= 2 && host.s.ro[0] == '[' && host.s.ro[host.l - 1] == ']')
        host = wren_str_make(host.s.ro + 1, host.l - 2);
    return same_host(&host, &localp->host) && (u->port ? u->port : 5060) == localp->port;
}

// The public address the registrar saw (the 200's top Via), against our own.
void note_public_addr(wren_sip_register_state* s, wren_msg* msg, const wren_sip_tm_addr* local)
{
    // Everything is reset first, so when the Via yields no address the state holds no public
    // address and behind_nat stays 0.
    wren_str host{};
    std::uint16_t port = 0;
    s->public_host[0] = '\0';
    s->public_port = 0;
    s->behind_nat = 0;
    if (wren_sip_msg_via_public_addr(msg, &host, &port) != 0)
        return;
    // An empty Via host means our own host. A host that does not fit public_host with its NUL is
    // stored empty, though behind_nat is still judged on it.
    const wren_str* h = host.l ? &host : &local->host;
    const std::size_t n = h->l < sizeof s->public_host ? h->l : 0;
    if (n)
        std::memcpy(s->public_host, h->s.ro, n);
    s->public_host[n] = '\0';
    // A port of 0 counts as our own port. behind_nat is set when either the host or the port
    // differs, for example the same host but port 40000 against 5060.
    s->public_port = port ? port : local->port;
    s->behind_nat = !same_host(h, &local->host) || s->public_port != local->port;
}

} // namespace

// Refreshes halfway through short registrations and 30 s before expiry of longer ones: 60 gives 30
// s, 90 gives 45 s, 3600 gives 3570 s, and 1 gives 0, which is raised to 1 s. Returns -1 for an
// expiry of 0 or a null output.
int wren_sip_ua_schedule_refresh(unsigned expires, std::uint64_t now_ms, std::uint64_t* next_refresh_at_msp)
{
    if (expires == 0 || next_refresh_at_msp == nullptr)
        return -1;
    std::uint64_t v = expires <= 90 ? expires / 2 : std::uint64_t{expires} - 30;
    if (v < 1)
        v = 1;
    *next_refresh_at_msp = now_ms + v * 1000;
    return 0;
}

// Finds the expiry the registrar granted us. Our binding is the Contact whose wren-inst parameter
// equals instance, else the first one with our user name and address, else the only Contact. Its
// expires parameter wins, then an Expires header, then requested. Returns -1, among other cases,
// when Contact headers exist but none can be taken as ours.
int wren_sip_register_our_binding(wren_msg* msg, const wren_str* usernamep, const wren_str* instance,
                                  const wren_sip_tm_addr* localp, std::uint32_t requested, std::uint32_t* expiresp)
{
    if (msg == nullptr || usernamep == nullptr || localp == nullptr || expiresp == nullptr)
        return -1;
    if (msg->hdr_masks.present & WREN_HF_MASK(WREN_HF_CONTACT)) {
        wren_sip_hdr_match m{};
        m.hdrslen = WREN_SIP_HDR_MATCH_MAX;
        if (wren_sip_msg_parse_hdrs_get(msg, WREN_HF_MASK(WREN_HF_CONTACT), 0, &m) != 0 || m.nhdrs == 0)
            return -1;
        const wren_sip_hdr_nameaddr* mine = nullptr;
        const wren_sip_hdr_nameaddr* by_addr = nullptr;
        // The search stops at the first marked Contact. An address match is kept only as the
        // fallback, and Contacts whose URI does not parse are skipped.
        for (std::size_t i = 0; i < m.nhdrs && mine == nullptr; i++) {
            const wren_sip_hdr_nameaddr* na = m.hdrsp[i]->parsed.contact;
            const wren_sip_uri* u = na != nullptr ? wren_sip_uri_parse(&msg->heap, &na->addr_spec) : nullptr;
            if (u == nullptr)
                continue;
            const wren_str* mark = wren_sip_uri_get_param(u, "wren-inst");
            if (instance != nullptr && instance->l && mark != nullptr && wren_str_eq(mark, instance))
                mine = na;
            else if (by_addr == nullptr && wren_str_eq(&u->user, usernamep) && is_our_address(u, localp))
                by_addr = na;
        }
        if (mine == nullptr)
            mine = by_addr;
        // One binding listed: ours, whatever a server behind NAT made of its address.
        if (mine == nullptr && m.nhdrs == 1)
            mine = m.hdrsp[0]->parsed.contact;
        if (mine == nullptr)
            return -1;
        // A binding without a readable expires parameter falls through to the Expires header.
        const wren_str* e = wren_sip_hdr_nameaddr_get_param(mine, "expires");
        if (e != nullptr && wren_str_dec_u32(e, expiresp) == 0)
            return 0;
    }
    if (msg->hdr_masks.present & WREN_HF_MASK(WREN_HF_EXPIRES)) {
        const wren_sip_hdr* e = wren_sip_msg_first_hdr(msg, WREN_HF_EXPIRES);
        if (e != nullptr && wren_str_dec_u32(&e->onwire.value, expiresp) == 0)
            return 0;
    }
    *expiresp = requested;
    return 0;
}

// Starts one registration round. It builds the address of record, our Contact with its port and
// wren-inst mark, and the request URI, then creates the REGISTER transaction and rebuilds it with
// an Expires header. Only one round may run at a time.
int wren_sip_register_start(wren_sip_register_state* statep, const wren_sip_register_start_params* pp,
                            std::size_t* indexp)
{
    if (indexp != nullptr)
        *indexp = WREN_SIP_TM_NO_INDEX;
    if (statep == nullptr || pp == nullptr || pp->tm == nullptr || pp->target == nullptr || pp->username == nullptr ||
        indexp == nullptr || pp->target->host.l == 0 || pp->username->l == 0)
        return WREN_SIP_TM_ERR_INVALID;
    if (statep->registering)
        return WREN_SIP_TM_ERR_STATE;
    const wren_sip_tm_addr* la = wren_sip_tm_local_addr(pp->tm);
    const wren_sip_tm_addr* ta = pp->target;
    const wren_str* domain = pp->domain != nullptr && pp->domain->l ? pp->domain : &ta->host;
    const bool tv6 = ta->af == AF_INET6, lv6 = la->af == AF_INET6;
    const bool dv6 = domain == &ta->host && tv6;
    const int ul = static_cast<int>(pp->username->l);
    const char* us = pp->username->s.ro;

    // The address of record is in the registrar's domain (RFC 3261 section 10.2); the Contact is
    // ours, with our port; the request URI names the registrar.
    alignas(8) unsigned char buf[1024];
    wren_msg_heap h{};
    wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0);
    wren_str aor{}, contact{}, ruri{};
    const std::uint16_t defport = wren_platform_get()->default_udp_port_i ? wren_platform_get()->default_udp_port_i : 5060;
    int r = wren_msg_heap_sprintf(&h, &aor, dv6 ? "sip:%.*s@[%.*s]" : "sip:%.*s@%.*s", ul, us,
                                  static_cast<int>(domain->l), domain->s.ro);
    // The mark is made once, from 8 random bytes written as 16 lower-case hex digits, and kept in
    // the state so later rounds present the same one. instance needs room for 17 chars.
    if (statep->instance[0] == '\0') {
        unsigned char rnd[8];
        if (wren_platform_random_fill(rnd, sizeof rnd) != 0)
            return WREN_SIP_TM_ERR_NO_ROOM;
        static const char hex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < sizeof rnd; i++) {
            statep->instance[2 * i] = hex[rnd[i] >> 4];
            statep->instance[2 * i + 1] = hex[rnd[i] & 15];
        }
        statep->instance[16] = '\0';
    }
    // Any mark, including one set by the caller, may hold only letters, digits and hyphens,
    // because it is put into the Contact URI unescaped.
    for (const char* c = statep->instance; *c; c++)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || *c == '-'))
            return WREN_SIP_TM_ERR_INVALID;
    r |= wren_msg_heap_sprintf(&h, &contact, lv6 ? "sip:%.*s@[%.*s]:%u;%.*s=%s" : "sip:%.*s@%.*s:%u;%.*s=%s", ul, us,
                               static_cast<int>(la->host.l), la->host.s.ro, static_cast<unsigned>(la->port),
                               static_cast<int>(inst_param.l), inst_param.s.ro, statep->instance);
    if (ta->port && ta->port != defport)
        r |= wren_msg_heap_sprintf(&h, &ruri, tv6 ? "sip:[%.*s]:%u" : "sip:%.*s:%u", static_cast<int>(ta->host.l),
                                   ta->host.s.ro, static_cast<unsigned>(ta->port));
    else
        r |= wren_msg_heap_sprintf(&h, &ruri, tv6 ? "sip:[%.*s]" : "sip:%.*s", static_cast<int>(ta->host.l),
                                   ta->host.s.ro);
    if (r != 0)
        return WREN_SIP_TM_ERR_NO_ROOM;

    const wren_str none{};
    wren_sip_tm_new_in_dialog_transaction_params p{};
    p.request_id.call_id = pp->call_id;
    // The CSeq continues from the one kept in the state after the last response, and is 1 on the
    // first round.
    p.request_id.cseq = statep->next_cseq ? statep->next_cseq : 1;
    p.request_id.method_type = WREN_METHOD_REGISTER;
    p.request_target.request_uri = &ruri;
    p.request_target.target = ta;
    p.parties_by_uri.contact = &contact;
    p.parties_by_uri.from = &aor;
    p.parties_by_uri.to = &aor;
    p.dialog_tags.local_tag = &none;
    p.dialog_tags.remote_tag = &none;
    p.callbacks = pp->callbacks;
    std::size_t index = WREN_SIP_TM_NO_INDEX;
    int rc = wren_sip_tm_new_in_dialog_transaction(pp->tm, &p, &index);
    if (rc)
        return rc;
    // Built once more with the expiry we ask for.
    const expires_header eh(statep->requested_expires);
    wren_sip_tm_build_request_params bp{nullptr, &eh.eh, 1};
    // If the rebuild fails the new transaction is dropped, so a failed start leaves no transaction
    // behind.
    rc = wren_sip_tm_uac_rebuild(pp->tm, index, &bp);
    if (rc) {
        wren_sip_tm_drop_transaction(pp->tm, index);
        return rc;
    }
    // The round state is changed only once everything has succeeded. A failure above leaves it as
    // it was, apart from a newly made mark.
    statep->auth_retry_started = 0;
    statep->auth_retries = 0;
    statep->interval_retried = 0;
    statep->status = 0;
    statep->registering = 1;
    *indexp = index;
    return 0;
}

// Folds one response into the round. Challenges are answered, provisional responses leave the
// round pending, and 423 is retried once with the registrar's minimum. Any other final response
// ends the round with OK or FAILED; on success it also records the granted expiry, the refresh
// time and the public address.
int wren_sip_register_handle_response(wren_sip_register_state* statep, wren_sip_tm* tm, std::size_t tx_index,
                                      const wren_sip_tm_tx* txp, wren_msg* msg, const wren_str* usernamep,
                                      const wren_str* passwordp, const wren_str* qopp, std::uint64_t now_ms,
                                      wren_sip_register_response_result* resultp)
{
    if (resultp != nullptr)
        *resultp = WREN_SIP_REGISTER_INVALID;
    if (statep == nullptr || tm == nullptr || txp == nullptr || msg == nullptr || usernamep == nullptr ||
        resultp == nullptr || msg->kind != WREN_SIP_MSG_RES)
        return WREN_SIP_TM_ERR_INVALID;
    const unsigned code = msg->sline.parsed.sl.status.code;
    // status and next_cseq are updated for every response, provisional ones included.
    statep->status = static_cast<std::uint16_t>(code);
    statep->next_cseq = wren_sip_dialog_next_cseq(txp->common.id.cseq);

    // Challenges are answered only with a non-empty password. Without one, or once the retries
    // below are used up, a 401 or 407 ends the round as FAILED.
    if ((code == 401 || code == 407) && passwordp != nullptr && passwordp->l) {
        // One answer per round, and one more when the server says our nonce was stale.
        bool retry = statep->auth_retries == 0;
        // A second challenge in a round is answered only if it marks our nonce stale; a third is
        // never answered.
        if (statep->auth_retries == 1) {
            wren_sip_hdr_auth ch{};
            retry = wren_sip_digest_pick_challenge(
                        msg, code == 401 ? WREN_HF_WWW_AUTHENTICATE : WREN_HF_PROXY_AUTHENTICATE, &ch) == 0 &&
                    wren_sip_hdr_auth_is_stale(&ch);
        }
        if (retry) {
            const expires_header eh(statep->requested_expires);
            wren_sip_tm_request_payload none{};
            wren_sip_auth_retry_params ap{};
            ap.username = usernamep;
            ap.password = passwordp;
            ap.qop = qopp;
            ap.payload = &none;
            ap.base_headers = &eh.eh;
            ap.nbase_headers = 1;
            const int rc = wren_sip_auth_retry(tm, tx_index, msg, &ap, nullptr);
            if (rc) {
                end_round(statep);
                *resultp = WREN_SIP_REGISTER_FAILED;
                return rc;
            }
            statep->auth_retries++;
            statep->auth_retry_started = 1;
            // next_cseq moves one step further than the value already derived from this
            // transaction's CSeq.
            statep->next_cseq = wren_sip_dialog_next_cseq(statep->next_cseq);
            *resultp = WREN_SIP_REGISTER_AUTH_RETRY;
            return 0;
        }
    }
    if (code < 200) {
        *resultp = WREN_SIP_REGISTER_PENDING;
        return 0;
    }
    // 423 is retried once per round, and only when Min-Expires decodes and is above what we asked
    // for. For example, asking 60 with a minimum of 3600 makes the next request ask 3600, and
    // requested_expires keeps that value for later rounds. Otherwise the round ends as FAILED.
    if (code == 423 && !statep->interval_retried) {
        // Interval Too Brief: once more at once, asking for the registrar's least.
        const wren_sip_hdr* mh = header_named(msg, "Min-Expires");
        std::uint32_t min = 0;
        if (mh != nullptr && wren_str_dec_u32(&mh->onwire.value, &min, 1) == 0 && min > statep->requested_expires) {
            const expires_header eh(min);
            if (wren_sip_tm_next_transaction(tm, tx_index, nullptr, &eh.eh, 1) == 0) {
                statep->requested_expires = min;
                statep->interval_retried = 1;
                // The new request may be challenged again.
                statep->auth_retries = 0;
                statep->next_cseq = wren_sip_dialog_next_cseq(statep->next_cseq);
                *resultp = WREN_SIP_REGISTER_INTERVAL_RETRY;
                return 0;
            }
        }
    }
    // Every final response ends the round, whatever follows.
    end_round(statep);
    if (code >= 300) {
        *resultp = WREN_SIP_REGISTER_FAILED;
        return 0;
    }
    // With 0 requested, no Contact is looked at and no refresh is scheduled.
    if (statep->requested_expires == 0) {
        // Our binding was removed.
        statep->expires = 0;
        statep->next_refresh_at_ms = WREN_SIP_TM_NEVER;
        *resultp = WREN_SIP_REGISTER_OK;
        return 0;
    }
    // Our binding as the registrar returns it: its mark, else our address, else the only one.
    std::uint32_t granted = 0;
    const wren_str inst = wren_str_cstr(statep->instance);
    const wren_sip_tm_addr* local = &txp->common.local;
    // The round has already ended here, so this failure leaves the state not registering, with
    // result FAILED and error MISSING.
    if (wren_sip_register_our_binding(msg, usernamep, &inst, local, statep->requested_expires, &granted) != 0 ||
        wren_sip_ua_schedule_refresh(granted, now_ms, &statep->next_refresh_at_ms) != 0) {
        *resultp = WREN_SIP_REGISTER_FAILED;
        return WREN_SIP_TM_ERR_MISSING;
    }
    // The public address is recorded only for a successful registration with a non-zero expiry.
    note_public_addr(statep, msg, local);
    statep->expires = granted;
    statep->registered_once = 1;
    *resultp = WREN_SIP_REGISTER_OK;
    return 0;
}

// A timed-out REGISTER ends the round, so a new start is accepted.
void wren_sip_register_handle_timeout(wren_sip_register_state* statep)
{
    if (statep != nullptr)
        end_round(statep);
}
