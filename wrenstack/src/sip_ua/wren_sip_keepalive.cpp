// The keep-alive toward a server: an OPTIONS outside any dialog, and one report of how it went.
#include <sys/socket.h>

#include <cstring>

#include "wren_platform.h"
#include "wren_sip_ua.h"

namespace {

// Kept in the OPTIONS's own transaction: whom to tell, and whether it was told.
struct keepalive_ref {
    // keepalive_magic marks the area as filled by wren_sip_keepalive_send; any other value makes
    // ref_of ignore it.
    std::uint32_t magic;
    // Set once done has been called, so the outcome is reported at most once per transaction.
    int told;
    wren_sip_keepalive_fn done;
    void* arg;
};
// The record is stored in place in the transaction's user area, so it must fit there.
static_assert(sizeof(keepalive_ref) <= WREN_SIP_TM_USER_AREA, "fits the transaction's user area");
constexpr std::uint32_t keepalive_magic = 0x4b41u;

// Returns the record only when the area exists, carries the magic and has not reported yet;
// otherwise returns null.
keepalive_ref* ref_of(wren_sip_tm* tm, std::size_t tx_index)
{
    auto* r = static_cast<keepalive_ref*>(wren_sip_tm_user_area(tm, tx_index));
    return r != nullptr && r->magic == keepalive_magic && !r->told ? r : nullptr;
}

// Provisional responses (code below 200) are ignored. The first final response reports ANSWERED
// with its status code.
void on_response(void* arg, std::size_t tx_index, const wren_sip_tm_tx*, wren_msg* msg)
{
    const unsigned code = msg->sline.parsed.sl.status.code;
    keepalive_ref* r = code >= 200 ? ref_of(static_cast<wren_sip_tm*>(arg), tx_index) : nullptr;
    if (r == nullptr)
        return;
    r->told = 1;
    r->done(r->arg, tx_index, WREN_SIP_KEEPALIVE_ANSWERED, code);
}

// A timeout reports TIMED_OUT with code 0, unless a final response was already reported.
void on_timeout(void* arg, std::size_t tx_index, const wren_sip_tm_tx*, wren_sip_tm_uac_timeout_id)
{
    keepalive_ref* r = ref_of(static_cast<wren_sip_tm*>(arg), tx_index);
    if (r == nullptr)
        return;
    r->told = 1;
    r->done(r->arg, tx_index, WREN_SIP_KEEPALIVE_TIMED_OUT, 0);
}

} // namespace

// *indexp is set to NO_INDEX before any check, so a caller that passed it sees a defined value on
// every failure.
int wren_sip_keepalive_send(const wren_sip_keepalive_params* pp, std::size_t* indexp)
{
    if (indexp != nullptr)
        *indexp = WREN_SIP_TM_NO_INDEX;
    if (pp == nullptr || pp->tm == nullptr || pp->target == nullptr || pp->target->host.l == 0 || pp->done == nullptr ||
        indexp == nullptr)
        return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_addr* ta = pp->target;
    const bool v6 = ta->af == AF_INET6;
    const wren_str* domain = pp->domain != nullptr && pp->domain->l ? pp->domain : &ta->host;
    // Brackets are added only when the domain is the IPv6 target host itself; a domain given by
    // the caller is used as written.
    const bool dv6 = domain == &ta->host && v6;
    const wren_str none{};
    const wren_str* user = pp->username != nullptr ? pp->username : &none;

    // party and ruri are formatted into this stack buffer, so they are valid only during this
    // call.
    alignas(8) unsigned char buf[512];
    wren_msg_heap h{};
    wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0);
    wren_str party{}, ruri{};
    const std::uint16_t defport =
        wren_platform_get()->default_udp_port_i ? wren_platform_get()->default_udp_port_i : 5060;
    int r;
    if (user->l)
        r = wren_msg_heap_sprintf(&h, &party, dv6 ? "sip:%.*s@[%.*s]" : "sip:%.*s@%.*s", static_cast<int>(user->l),
                                  user->s.ro, static_cast<int>(domain->l), domain->s.ro);
    else
        r = wren_msg_heap_sprintf(&h, &party, dv6 ? "sip:[%.*s]" : "sip:%.*s", static_cast<int>(domain->l),
                                  domain->s.ro);
    // The request URI carries the port only when the port is set and differs from the default, so
    // port 5080 gives sip:host:5080.
    if (ta->port && ta->port != defport)
        r |= wren_msg_heap_sprintf(&h, &ruri, v6 ? "sip:[%.*s]:%u" : "sip:%.*s:%u", static_cast<int>(ta->host.l),
                                   ta->host.s.ro, static_cast<unsigned>(ta->port));
    else
        r |= wren_msg_heap_sprintf(&h, &ruri, v6 ? "sip:[%.*s]" : "sip:%.*s", static_cast<int>(ta->host.l),
                                   ta->host.s.ro);
    // The results are OR-ed together, so any formatting failure is reported as NO_ROOM.
    if (r != 0)
        return WREN_SIP_TM_ERR_NO_ROOM;

    wren_sip_tm_uac_callbacks cb{};
    cb.arg = pp->tm;
    cb.response = on_response;
    cb.timeout = on_timeout;
    wren_sip_tm_new_in_dialog_transaction_params p{};
    p.request_id.cseq = 1;
    p.request_id.method_type = WREN_METHOD_OPTIONS;
    p.request_target.request_uri = &ruri;
    p.request_target.target = ta;
    p.parties_by_uri.from = &party;
    p.parties_by_uri.to = &party;
    p.dialog_tags.local_tag = &none;
    p.dialog_tags.remote_tag = &none;
    p.timers = pp->timers;
    p.callbacks = &cb;
    std::size_t index = WREN_SIP_TM_NO_INDEX;
    const int rc = wren_sip_tm_new_in_dialog_transaction(pp->tm, &p, &index);
    if (rc)
        return rc;
    // The record is stamped only once the transaction exists, since its user area is addressed by
    // the new index.
    auto* ref = static_cast<keepalive_ref*>(wren_sip_tm_user_area(pp->tm, index));
    *ref = keepalive_ref{keepalive_magic, 0, pp->done, pp->arg};
    *indexp = index;
    return 0;
}
