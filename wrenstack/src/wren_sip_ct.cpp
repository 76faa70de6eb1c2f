// Client transactions: creating and building requests, sending and retransmitting them,
// delivering responses, the ACK of every final response to INVITE, CANCEL, giving up an INVITE,
// and re-issuing a request (authentication retries).
//
// Callbacks run last: a slot's state, timers, its ACK and the release of its text are all done
// before the application hears of a response or a timeout, because the application may re-issue,
// cancel or drop the transaction from inside the callback.
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "wren_assert.h"
#include "wren_platform.h"
#include "wren_sip_tm.h"
#include "wren_sip_tm_internal.h"

namespace {

// A string that goes into a header line as it is: no line breaks, no NUL.
bool line_safe(const wren_str* s) {
    // A null string counts as safe, so optional fields pass. CR or LF would end the header line
    // early, and NUL would cut the text.
    if (!s) return true;
    for (std::size_t i = 0; i < s->l; i++) {
        unsigned char c = s->s._uro[i];
        if (c == '\r' || c == '\n' || c == 0) return false;
    }
    return true;
}

// A user part written between "sip:" and "@": no separators a peer would read as structure.
bool user_safe(const wren_str* s) {
    // c is never 0 inside strchr, since the test c <= ' ' has already rejected it, so strchr
    // cannot match its string's terminator. Non-ASCII bytes are refused too.
    if (!s) return true;
    for (std::size_t i = 0; i < s->l; i++) {
        unsigned char c = s->s._uro[i];
        if (c <= ' ' || c >= 0x7f || std::strchr("<>\"@;,?:", c)) return false;
    }
    return true;
}

bool uri_parses(const wren_str* uri) {
    // The parse goes into a throwaway 1024-byte stack heap, and only its success is kept. A URI
    // whose parse needs more room fails like a malformed one.
    alignas(8) unsigned char buf[1024];
    wren_msg_heap h;
    wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0);
    return wren_sip_uri_parse(&h, uri) != nullptr;
}

bool is_v6(int af) { return af == AF_INET6; }

void call_response(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_uac_callbacks* cb, wren_msg* m) {
    if (!cb->response) return;
    wren_sip_tm_txi* t = &tm->transactions[index];
    // in_callback stays raised while the application runs. The callback gets the slot's index and
    // public record, so it can act on the slot from inside.
    t->in_callback++;
    cb->response(cb->arg, index, &t->pub, m);
    // A reset during the call cleared the count already.
    if (t->in_callback) t->in_callback--;
}

void call_timeout(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_uac_callbacks* cb,
                  wren_sip_tm_uac_timeout_id id) {
    if (!cb->timeout) return;
    wren_sip_tm_txi* t = &tm->transactions[index];
    t->in_callback++;
    cb->timeout(cb->arg, index, &t->pub, id);
    if (t->in_callback) t->in_callback--;
}

// Terminates every slot below index (ACK, automatic BYE). The chain is never longer than the
// table, whatever its links say.
void terminate_children(wren_sip_tm* tm, std::size_t index) {
    // The parent's link is cleared before the walk. Each step reads the next link before clearing
    // the child's own links. The walk stops at an out-of-range index or an inactive slot, and
    // after max_transactions steps even if the links form a loop.
    std::size_t c = tm->transactions[index].child_index;
    tm->transactions[index].child_index = WREN_SIP_TM_NO_INDEX;
    for (std::size_t n = 0; c != WREN_SIP_TM_NO_INDEX && c < tm->max_transactions && n < tm->max_transactions; n++) {
        wren_sip_tm_txi* ct = &tm->transactions[c];
        if (!ct->active) break;
        std::size_t next = ct->child_index;
        wren_sip_tm_mark_terminated(ct);
        ct->parent_index = WREN_SIP_TM_NO_INDEX;
        ct->child_index = WREN_SIP_TM_NO_INDEX;
        wren_sip_tm_release_text(ct);
        c = next;
    }
}

void finish_slot(wren_sip_tm* tm, std::size_t index) {
    // The slot is marked terminated before its children are ended, and its text is released last.
    wren_sip_tm_txi* t = &tm->transactions[index];
    wren_sip_tm_mark_terminated(t);
    terminate_children(tm, index);
    wren_sip_tm_release_text(t);
}

} // namespace

// ---- Activation and building ----------------------------------------------------------------------

static int activate_uac(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_addr* target,
                        const wren_sip_tm_addr* local, wren_sip_tm_state state, const wren_sip_tm_uac_callbacks* cb,
                        const wren_sip_tm_timer_policy* timers) {
    // Fills in the addresses, INVITE record, callbacks, role, state, flags and timers of a slot
    // whose cache is already written, and counts the slot active. Its only failures are the two
    // address copies into scratch; both return NO_ROOM before the slot is marked active.
    wren_sip_tm_txi* t = &tm->transactions[index];
    if (!wren_tm_copy_addr(&t->scratch, &t->pub.common.peer, target)) return WREN_SIP_TM_ERR_NO_ROOM;
    t->outbound.pub.target = t->pub.common.peer;
    if (local && local->host.l) {
        if (!wren_tm_copy_addr(&t->scratch, &t->pub.common.local, local)) return WREN_SIP_TM_ERR_NO_ROOM;
    } else {
        // Without a local host, the manager's own address is used.
        t->pub.common.local = tm->laddr;
    }
    // Only INVITE slots get a fresh record, with no deadline. The rest of this file tells INVITE
    // handling apart by t->invite.
    if (t->cache.method_type == WREN_METHOD_INVITE) {
        t->invite_rec = wren_sip_tm_uac_invite{};
        t->invite_rec.timeout_at_ms = WREN_SIP_TM_NEVER;
        t->invite = &t->invite_rec;
    }
    // Null callbacks, as clone_uac_invite passes, leave t->callbacks as they were in the slot.
    if (cb) t->callbacks = *cb;
    t->active = 1;
    tm->nactive++;
    t->pub.role = WREN_SIP_TM_ROLE_UAC;
    t->pub.state = state;
    // flags is overwritten, not ORed, and only RELIABLE can be set here: it is set for any
    // transport other than UDP.
    t->pub.common.flags = tm->transport != WREN_SIP_TM_TRANSPORT_UDP ? WREN_SIP_TM_F_RELIABLE : 0;
    // 0 means due at the first run, since run_slot sends once next_send_at_ms <= now.
    t->outbound.pub.next_send_at_ms = 0;
    wren_sip_tm_timer_policy_resolve(&t->pub.common.timers, timers);
    wren_sip_tm_recompute_id(t);
    wren_sip_tm_mirror_outbound(t);
    return 0;
}

namespace {
// err carries the specific error out of build_request_cb, because wren_msg_heap_build only reports
// -1.
struct build_arg {
    wren_sip_tm* tm;
    wren_sip_tm_txi* t;
    const wren_sip_tm_build_request_params* bp;
    int err;
};

void put_host(wren_tm_wbuf* w, const wren_sip_tm_addr* a) {
    if (is_v6(a->af)) wren_tm_puts(w, "[");
    wren_tm_put(w, &a->host);
    if (is_v6(a->af)) wren_tm_puts(w, "]");
}

// Writes the whole request through a wren_tm_wbuf that records failure in ok; the result is
// checked once at the end. Header order: request line, Via with local host, port, branch and
// rport, Max-Forwards 70, From, To, Route lines, Contact, Call-ID, CSeq, Expires for INVITE,
// Content-Type, User-Agent, extra headers, Content-Length, a blank line, then the body. Example
// lines: "CSeq: 2 INVITE" and "Content-Length: 0".
long build_request_cb(void* arg, char* buf, std::size_t len) {
    auto* ba = static_cast<build_arg*>(arg);
    wren_sip_tm_txi* t = ba->t;
    const wren_sip_tm_cache* c = &t->cache;
    wren_tm_wbuf w{buf, len, 0, true};
    wren_str mname = wren_tm_method_name(c->method_type);
    const wren_sip_tm_request_payload* pl = ba->bp ? ba->bp->payload : nullptr;
    // An empty body or empty content type counts as absent. Content-Type is written only when both
    // are present.
    const wren_str* body = pl && pl->body && pl->body->l ? pl->body : nullptr;
    const wren_str* ctype = pl && pl->content_type && pl->content_type->l ? pl->content_type : nullptr;

    wren_tm_put(&w, &mname);
    wren_tm_puts(&w, " ");
    wren_tm_put(&w, &c->uac.request_uri);
    wren_tm_puts(&w, " SIP/2.0\r\n");
    wren_tm_putf(&w, "Via: SIP/2.0/%s ", wren_sip_tm_transport_name(ba->tm->transport));
    put_host(&w, &t->pub.common.local);
    wren_tm_putf(&w, ":%u;branch=", static_cast<unsigned>(t->pub.common.local.port));
    wren_tm_put(&w, &c->branch);
    wren_tm_puts(&w, ";rport\r\nMax-Forwards: 70\r\nFrom: <");
    wren_tm_put(&w, &c->uac.from_uri);
    wren_tm_puts(&w, ">;tag=");
    wren_tm_put(&w, &c->from_tag);
    wren_tm_puts(&w, "\r\nTo: <");
    wren_tm_put(&w, &c->uac.to_uri);
    wren_tm_puts(&w, ">");
    if (c->to_tag.l) {
        wren_tm_puts(&w, ";tag=");
        wren_tm_put(&w, &c->to_tag);
    }
    wren_tm_puts(&w, "\r\n");
    for (std::size_t i = 0; i < c->uac.nroutes; i++) {
        wren_tm_puts(&w, "Route: ");
        wren_tm_put(&w, &c->uac.routes[i]);
        wren_tm_puts(&w, "\r\n");
    }
    // Contact appears only when the cache asks for it and a URI exists. ";expires=" is added only
    // when contact_expires is nonzero.
    if (c->uac.include_contact && c->uac.contact_uri.l) {
        wren_tm_puts(&w, "Contact: <");
        wren_tm_put(&w, &c->uac.contact_uri);
        wren_tm_puts(&w, ">");
        if (c->uac.contact_expires) wren_tm_putf(&w, ";expires=%u", c->uac.contact_expires);
        wren_tm_puts(&w, "\r\n");
    }
    wren_tm_puts(&w, "Call-ID: ");
    wren_tm_put(&w, &c->call_id);
    wren_tm_putf(&w, "\r\nCSeq: %u ", c->cseq);
    wren_tm_put(&w, &mname);
    wren_tm_puts(&w, "\r\n");
    if (c->method_type == WREN_METHOD_INVITE) wren_tm_putf(&w, "Expires: %u\r\n", c->uac.invite_expires);
    if (body && ctype) {
        wren_tm_puts(&w, "Content-Type: ");
        wren_tm_put(&w, ctype);
        wren_tm_puts(&w, "\r\n");
    }
    const wren_str* ua = wren_platform_get_user_agent();
    if (ua && ua->l) {
        wren_tm_puts(&w, "User-Agent: ");
        wren_tm_put(&w, ua);
        wren_tm_puts(&w, "\r\n");
    }
    if (ba->bp) {
        for (std::size_t i = 0; i < ba->bp->nextra_headers; i++) {
            // An extra header that cannot be written is reported as INVALID; a lack of space is
            // reported as NO_ROOM.
            if (!wren_tm_put_extra_header(&w, &ba->bp->extra_headers[i])) {
                ba->err = WREN_SIP_TM_ERR_INVALID;
                return -1;
            }
        }
    }
    // Content-Length is the body's byte count, or 0 without a body, and the blank line always
    // follows it.
    wren_tm_putf(&w, "Content-Length: %lu\r\n\r\n", static_cast<unsigned long>(body ? body->l : 0));
    if (body) wren_tm_put(&w, body);
    if (!w.ok) {
        ba->err = WREN_SIP_TM_ERR_NO_ROOM;
        return -1;
    }
    return static_cast<long>(w.off);
}
} // namespace

int wren_sip_tm_build_request(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_build_request_params* bpp) {
    wren_sip_tm_txi* t = &tm->transactions[index];
    // A body needs a nonempty content type, a count of extra headers needs their array, and the
    // content type must stay on one line. All of this is checked before the slot's text is
    // touched.
    if (bpp && bpp->payload && bpp->payload->body && bpp->payload->body->l &&
        !(bpp->payload->content_type && bpp->payload->content_type->l))
        return WREN_SIP_TM_ERR_INVALID;
    if (bpp && bpp->nextra_headers && !bpp->extra_headers) return WREN_SIP_TM_ERR_INVALID;
    if (bpp && bpp->payload && (!line_safe(bpp->payload->content_type))) return WREN_SIP_TM_ERR_INVALID;
    // The scratch checkpoint is pushed only on the slot's first build; later builds keep using the
    // same one.
    if (t->outbound.checkpoint == WREN_SIP_TM_NO_INDEX) t->outbound.checkpoint = wren_msg_heap_checkpoint(&t->scratch);
    wren_sip_tm_release_text(t);
    // Only ids that are still empty are assigned. A re-issue that cleared the branch therefore
    // gets a new one, while the Call-ID and From tag stay. The check right after requires all
    // three to be set.
    int rc = wren_sip_tm_assign_ids(tm, index, t->cache.call_id.l == 0, t->cache.branch.l == 0, t->cache.from_tag.l == 0);
    if (rc) return rc;
    if (t->cache.call_id.l == 0 || t->cache.branch.l == 0 || t->cache.from_tag.l == 0) return WREN_SIP_TM_ERR_INVALID;
    // Recomputed because the branch may just have changed.
    wren_sip_tm_recompute_id(t);
    build_arg ba{tm, t, bpp, 0};
    wren_str raw{};
    if (wren_msg_heap_build(&t->scratch, &raw, &ba, build_request_cb) != 0)
        return ba.err ? ba.err : WREN_SIP_TM_ERR_NO_ROOM;
    t->outbound.pub.raw = raw;
    wren_sip_tm_mirror_outbound(t);
    return 0;
}

// ---- Creation -------------------------------------------------------------------------------------

static int fail_new(wren_sip_tm* tm, std::size_t index, std::size_t* indexp, int rc) {
    // A slot that reached activation is dropped; one that did not is only reset. indexp is cleared
    // so the caller never holds a half-made index.
    if (tm->transactions[index].active) {
        wren_sip_tm_drop_transaction(tm, index);
    } else {
        wren_sip_tm_slot_reset(tm, index);
    }
    if (indexp) *indexp = WREN_SIP_TM_NO_INDEX;
    return rc;
}

// Rejects entry 0 (unknown) and any type at or past WREN_METHOD_DB_SIZE.
static bool method_ok_for_request(std::uint8_t mt) { return mt != 0 && mt < WREN_METHOD_DB_SIZE; }

int wren_sip_tm_new_uac_tr(wren_sip_tm* tm, const wren_sip_tm_new_uac_tr_params* tpp, std::size_t* indexp) {
    if (indexp) *indexp = WREN_SIP_TM_NO_INDEX;
    // All input is checked before wren_sip_tm_alloc_slot, so bad arguments never use up a slot.
    // ACK and CANCEL are refused because this file makes them itself from an INVITE.
    if (!tm || !tpp || !indexp) return WREN_SIP_TM_ERR_INVALID;
    std::uint8_t mt = tpp->request_id.method_type;
    if (!method_ok_for_request(mt) || mt == WREN_METHOD_ACK || mt == WREN_METHOD_CANCEL) return WREN_SIP_TM_ERR_INVALID;
    if (!wren_tm_policy_ok(tpp->timers)) return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_addr* target = tpp->request_target.target;
    if (!target || target->host.l == 0 || !line_safe(&target->host)) return WREN_SIP_TM_ERR_INVALID;
    if (target->af != AF_INET && target->af != AF_INET6) return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_request_parties* pp = &tpp->parties_by_username;
    // From, To and Contact here are user parts only; the host comes from the local address below.
    if (!user_safe(pp->contact) || !user_safe(pp->from) || !user_safe(pp->to)) return WREN_SIP_TM_ERR_INVALID;
    const wren_str* given_uri = tpp->request_target.request_uri;
    // A space in the request URI would split the request line. A null pointer is given to memchr
    // as an empty literal instead.
    if (given_uri && (!line_safe(given_uri) || std::memchr(given_uri->s.ro ? given_uri->s.ro : "", ' ', given_uri->l)))
        return WREN_SIP_TM_ERR_INVALID;
    if (tpp->request_id.call_id && !line_safe(tpp->request_id.call_id)) return WREN_SIP_TM_ERR_INVALID;

    std::size_t index;
    int rc = wren_sip_tm_alloc_slot(tm, &index);
    if (rc) return rc;
    wren_sip_tm_txi* t = &tm->transactions[index];
    wren_msg_heap* h = &t->scratch;

    // Request URI.
    if (given_uri && given_uri->l) {
        if (!wren_tm_dup(h, &t->cache.uac.request_uri, given_uri)) return fail_new(tm, index, indexp, WREN_SIP_TM_ERR_NO_ROOM);
    } else {
        // Without a given URI, one is built from the target. The port is written only when it is
        // set and differs from the platform's default UDP port, where 0 in the table means 5060.
        // Example: host h with port 5080 gives sip:h:5080; port 0 or 5060 gives sip:h; IPv6 hosts
        // are bracketed, as in sip:[h].
        std::uint16_t defport = wren_platform_get()->default_udp_port_i ? wren_platform_get()->default_udp_port_i : 5060;
        bool v6 = is_v6(target->af);
        int r;
        if (target->port && target->port != defport)
            r = wren_msg_heap_sprintf(h, &t->cache.uac.request_uri, v6 ? "sip:[%.*s]:%u" : "sip:%.*s:%u",
                                      static_cast<int>(target->host.l), target->host.s.ro,
                                      static_cast<unsigned>(target->port));
        else
            r = wren_msg_heap_sprintf(h, &t->cache.uac.request_uri, v6 ? "sip:[%.*s]" : "sip:%.*s",
                                      static_cast<int>(target->host.l), target->host.s.ro);
        if (r) return fail_new(tm, index, indexp, WREN_SIP_TM_ERR_NO_ROOM);
    }
    // The URI must parse, whether it was given or built.
    if (!uri_parses(&t->cache.uac.request_uri)) return fail_new(tm, index, indexp, WREN_SIP_TM_ERR_NO_ROOM);
    // A missing or empty Call-ID is left empty, for wren_sip_tm_build_request to assign.
    if (tpp->request_id.call_id && tpp->request_id.call_id->l &&
        !wren_tm_dup(h, &t->cache.call_id, tpp->request_id.call_id))
        return fail_new(tm, index, indexp, WREN_SIP_TM_ERR_NO_ROOM);
    t->cache.cseq = tpp->request_id.cseq;
    t->cache.method_type = mt;
    // Out-of-dialog requests always carry a Contact.
    t->cache.uac.include_contact = 1;

    // Parties, written against the local address.
    const wren_sip_tm_addr* la = tpp->local && tpp->local->host.l ? tpp->local : &tm->laddr;
    // The caller's local address is used when it has a host, otherwise the manager's. Its family
    // decides whether hosts get brackets.
    if (la->af != AF_INET && la->af != AF_INET6) return fail_new(tm, index, indexp, WREN_SIP_TM_ERR_NO_ROOM);
    bool v6 = is_v6(la->af);
    // Each party is sip:user@host, or sip:host when there is no user, and only Contact adds the
    // port. Example: user u, host h and port 5062 give From sip:u@h and Contact sip:u@h:5062. To
    // is written against the local host as well.
    auto party = [&](const wren_str* user, bool with_port, wren_str* out) -> bool {
        int hl = static_cast<int>(la->host.l);
        const char* hs = la->host.s.ro;
        unsigned port = la->port;
        if (user && user->l) {
            int ul = static_cast<int>(user->l);
            if (with_port)
                return wren_msg_heap_sprintf(h, out, v6 ? "sip:%.*s@[%.*s]:%u" : "sip:%.*s@%.*s:%u", ul, user->s.ro, hl,
                                             hs, port) == 0;
            return wren_msg_heap_sprintf(h, out, v6 ? "sip:%.*s@[%.*s]" : "sip:%.*s@%.*s", ul, user->s.ro, hl, hs) == 0;
        }
        if (with_port) return wren_msg_heap_sprintf(h, out, v6 ? "sip:[%.*s]:%u" : "sip:%.*s:%u", hl, hs, port) == 0;
        return wren_msg_heap_sprintf(h, out, v6 ? "sip:[%.*s]" : "sip:%.*s", hl, hs) == 0;
    };
    if (!party(pp->from, false, &t->cache.uac.from_uri) || !party(pp->to, false, &t->cache.uac.to_uri) ||
        !party(pp->contact, true, &t->cache.uac.contact_uri))
        return fail_new(tm, index, indexp, WREN_SIP_TM_ERR_NO_ROOM);
    t->cache.uac.contact_expires = tpp->contact_expires;
    // 0 means 300 seconds. The value goes into the Expires header and becomes the INVITE's
    // deadline at its first provisional.
    t->cache.uac.invite_expires = tpp->invite_expires ? tpp->invite_expires : 300;

    // INVITE starts in CALLING; every other method starts in TRYING.
    rc = activate_uac(tm, index, target, tpp->local, mt == WREN_METHOD_INVITE ? WREN_SIP_TM_STATE_CALLING : WREN_SIP_TM_STATE_TRYING,
                      tpp->callbacks, tpp->timers);
    if (rc) return fail_new(tm, index, indexp, rc);
    // Activation comes before the build, so a failing build finds an active slot and fail_new
    // drops it. Only the payload is passed, with no extra headers.
    wren_sip_tm_build_request_params bp{&tpp->payload, nullptr, 0};
    rc = wren_sip_tm_build_request(tm, index, &bp);
    if (rc) return fail_new(tm, index, indexp, rc);
    *indexp = index;
    return 0;
}

// A request inside a dialog (or described by URIs) in a new slot, active and not built yet.
// ack: the ACK of a 2xx, which no application creates by itself.
static int create_in_dialog(wren_sip_tm* tm, const wren_sip_tm_new_in_dialog_transaction_params* tpp, bool ack,
                            std::size_t* indexp) {
    // ack must match the method exactly, so ordinary callers cannot make an ACK and
    // wren_sip_tm_uac_ack_2xx cannot make anything else. INVITE and CANCEL are refused here.
    std::uint8_t mt = tpp->request_id.method_type;
    if (!method_ok_for_request(mt) || mt == WREN_METHOD_CANCEL || mt == WREN_METHOD_INVITE ||
        (mt == WREN_METHOD_ACK) != ack)
        return WREN_SIP_TM_ERR_INVALID;
    if (!wren_tm_policy_ok(tpp->timers)) return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_addr* target = tpp->request_target.target;
    const wren_str* ruri = tpp->request_target.request_uri;
    if (!target || target->host.l == 0 || !ruri || ruri->l == 0) return WREN_SIP_TM_ERR_INVALID;
    if (target->af != AF_INET && target->af != AF_INET6) return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_request_parties* pp = &tpp->parties_by_uri;
    const wren_sip_tm_dialog_tags* tags = &tpp->dialog_tags;
    // Every string that goes into a header unchanged must stay on one line; null strings pass.
    if (!line_safe(ruri) || !line_safe(pp->from) || !line_safe(pp->to) || !line_safe(pp->contact) ||
        !line_safe(tpp->request_id.call_id) || !line_safe(tags->local_tag) || !line_safe(tags->remote_tag) ||
        !line_safe(&target->host))
        return WREN_SIP_TM_ERR_INVALID;
    // At most WREN_SIP_TM_MAX_ROUTES routes are allowed, and a nonzero count needs its array.
    if (tpp->route_set.nroutes > WREN_SIP_TM_MAX_ROUTES || (tpp->route_set.nroutes && !tpp->route_set.routes))
        return WREN_SIP_TM_ERR_INVALID;
    for (std::size_t i = 0; i < tpp->route_set.nroutes; i++)
        if (!line_safe(&tpp->route_set.routes[i])) return WREN_SIP_TM_ERR_INVALID;
    // Parsed before any slot is allocated, so an unparsable URI uses up nothing.
    if (!uri_parses(ruri)) return WREN_SIP_TM_ERR_INVALID;

    std::size_t index;
    int rc = wren_sip_tm_alloc_slot(tm, &index);
    if (rc) return rc;
    wren_sip_tm_txi* t = &tm->transactions[index];
    wren_msg_heap* h = &t->scratch;
    wren_sip_tm_cache* c = &t->cache;
    // Every string is copied into the slot's own scratch heap, so the slot does not depend on the
    // caller's buffers after this call.
    bool ok = wren_tm_dup(h, &c->uac.request_uri, ruri) && wren_tm_dup(h, &c->uac.from_uri, pp->from) &&
              wren_tm_dup(h, &c->uac.to_uri, pp->to) && wren_tm_dup(h, &c->uac.contact_uri, pp->contact) &&
              wren_tm_dup(h, &c->call_id, tpp->request_id.call_id) && wren_tm_dup(h, &c->from_tag, tags->local_tag) &&
              wren_tm_dup(h, &c->to_tag, tags->remote_tag);
    if (ok && tpp->route_set.nroutes) {
        // The route array itself comes from the same heap. nroutes is set only once every route
        // has been copied.
        auto* r = static_cast<wren_str*>(wren_msg_heap_alloc(h, sizeof(wren_str) * tpp->route_set.nroutes));
        ok = r != nullptr;
        for (std::size_t i = 0; ok && i < tpp->route_set.nroutes; i++) ok = wren_tm_dup(h, &r[i], &tpp->route_set.routes[i]);
        c->uac.routes = r;
        c->uac.nroutes = ok ? tpp->route_set.nroutes : 0;
    }
    if (!ok) return fail_new(tm, index, indexp, WREN_SIP_TM_ERR_NO_ROOM);
    c->cseq = tpp->request_id.cseq;
    c->method_type = mt;
    // An ACK carries no Contact (RFC 3261 section 13.2.2.4 builds it like the INVITE otherwise).
    c->uac.include_contact = c->uac.contact_uri.l && !ack ? 1 : 0;
    // The ACK starts in CALLING and other methods in TRYING. The slot is not built here; its
    // caller builds it.
    rc = activate_uac(tm, index, target, tpp->local, ack ? WREN_SIP_TM_STATE_CALLING : WREN_SIP_TM_STATE_TRYING,
                      tpp->callbacks, tpp->timers);
    if (rc) return fail_new(tm, index, indexp, rc);
    *indexp = index;
    return 0;
}

int wren_sip_tm_new_in_dialog_transaction(wren_sip_tm* tm, const wren_sip_tm_new_in_dialog_transaction_params* tpp,
                                          std::size_t* indexp) {
    if (indexp) *indexp = WREN_SIP_TM_NO_INDEX;
    if (!tm || !tpp || !indexp) return WREN_SIP_TM_ERR_INVALID;
    std::size_t index;
    int rc = create_in_dialog(tm, tpp, false, &index);
    if (rc) return rc;
    // Built with no payload and no extra headers.
    rc = wren_sip_tm_build_request(tm, index, nullptr);
    if (rc) return fail_new(tm, index, indexp, rc);
    *indexp = index;
    return 0;
}

// Clones an INVITE as its ACK or CANCEL into a new slot (nothing scheduled, not built yet).
static int clone_uac_invite(wren_sip_tm* tm, std::size_t parent, std::uint8_t mt, std::size_t* childp) {
    // Copies the INVITE's identity strings into the child's own scratch heap, so the child keeps
    // working after the parent's text is released.
    WREN_ASSERT(mt == WREN_METHOD_ACK || mt == WREN_METHOD_CANCEL);
    std::size_t ci;
    int rc = wren_sip_tm_alloc_slot(tm, &ci);
    if (rc) return rc;
    wren_sip_tm_txi* p = &tm->transactions[parent];
    wren_sip_tm_txi* c = &tm->transactions[ci];
    wren_msg_heap* h = &c->scratch;
    bool ok = wren_tm_dup(h, &c->cache.call_id, &p->cache.call_id) &&
              wren_tm_dup(h, &c->cache.uac.request_uri, &p->cache.uac.request_uri) &&
              wren_tm_dup(h, &c->cache.uac.from_uri, &p->cache.uac.from_uri) &&
              wren_tm_dup(h, &c->cache.uac.to_uri, &p->cache.uac.to_uri) &&
              wren_tm_dup(h, &c->cache.uac.contact_uri, &p->cache.uac.contact_uri) &&
              wren_tm_dup(h, &c->cache.from_tag, &p->cache.from_tag);
    // A CANCEL and the ACK of a non-2xx travel in their INVITE's transaction: same branch.
    if (ok && mt == WREN_METHOD_CANCEL) ok = wren_tm_dup(h, &c->cache.branch, &p->cache.branch);
    if (!ok) {
        wren_sip_tm_slot_reset(tm, ci);
        return WREN_SIP_TM_ERR_NO_ROOM;
    }
    // The CSeq number is the INVITE's, under the child's method, and no Contact is written.
    c->cache.method_type = mt;
    c->cache.cseq = p->cache.cseq;
    c->cache.uac.invite_expires = p->cache.uac.invite_expires;
    c->cache.uac.include_contact = 0;
    // No callbacks are installed, so the application hears nothing from an ACK or CANCEL slot.
    rc = activate_uac(tm, ci, &p->pub.common.peer, &p->pub.common.local,
                      mt == WREN_METHOD_ACK ? WREN_SIP_TM_STATE_CALLING : WREN_SIP_TM_STATE_TRYING, nullptr,
                      &p->pub.common.timers);
    if (rc) {
        wren_sip_tm_drop_transaction(tm, ci);
        return rc;
    }
    // After activation the timers are copied exactly and flags keep only RELIABLE. NEVER holds the
    // child back until start_cancel or ack_final schedules it.
    c->pub.common.timers = p->pub.common.timers;
    c->pub.common.flags = p->pub.common.flags & WREN_SIP_TM_F_RELIABLE;
    c->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
    wren_sip_tm_mirror_outbound(c);
    // Only an ACK is linked to its INVITE; a CANCEL stays unlinked.
    if (mt == WREN_METHOD_ACK) c->parent_index = parent;
    *childp = ci;
    return 0;
}

// ---- CANCEL and giving up ---------------------------------------------------------------------------

static int start_cancel(wren_sip_tm* tm, std::size_t parent) {
    // cancel_state 1 means a CANCEL waits for the first provisional, at which point
    // wren_sip_tm_handle_incoming_response calls here again. 2 means a CANCEL was built and
    // scheduled. Any failure to clone or build returns NO_ROOM.
    wren_sip_tm_uac_invite* inv = tm->transactions[parent].invite;
    if (inv->cancel_state == 2) return 0;
    if (!inv->provisional_seen) {
        inv->cancel_state = 1;
        return 0;
    }
    std::size_t ci;
    int rc = clone_uac_invite(tm, parent, WREN_METHOD_CANCEL, &ci);
    if (rc) return WREN_SIP_TM_ERR_NO_ROOM;
    if (wren_sip_tm_build_request(tm, ci, nullptr) != 0) {
        wren_sip_tm_drop_transaction(tm, ci);
        return WREN_SIP_TM_ERR_NO_ROOM;
    }
    inv = tm->transactions[parent].invite;
    inv->cancel_state = 2;
    // With the CANCEL under way, the INVITE's own deadline is dropped; arm_cleanup may set a
    // cleanup deadline later.
    inv->timeout_at_ms = WREN_SIP_TM_NEVER;
    // 0 sends it at the next run.
    tm->transactions[ci].outbound.pub.next_send_at_ms = 0;
    wren_sip_tm_mirror_outbound(&tm->transactions[ci]);
    return 0;
}

static void abandon(wren_sip_tm* tm, std::size_t index) {
    // Clears the callbacks so the application hears nothing more of this INVITE. A request already
    // sent (retransmit_count above 0) keeps its slot while start_cancel sends or defers a CANCEL.
    // A request never sent, or one whose CANCEL fails, ends at once.
    wren_sip_tm_txi* t = &tm->transactions[index];
    t->callbacks = wren_sip_tm_uac_callbacks{};
    t->pub.common.flags |= WREN_SIP_TM_F_ABANDONED;
    t->invite->timeout_at_ms = WREN_SIP_TM_NEVER;
    if (t->pub.common.retransmit_count > 0 && start_cancel(tm, index) == 0) return;
    finish_slot(tm, index);
}

static void arm_cleanup(wren_sip_tm_txi* t, std::uint64_t now) {
    // Gives an abandoned INVITE a single cleanup deadline of 64 * T1 when it waits on a pending
    // CANCEL in CALLING, or on a sent CANCEL in PROCEEDING; an existing deadline is left alone.
    // Example: T1 of 500 ms gives now + 32000.
    wren_sip_tm_uac_invite* inv = t->invite;
    if (!inv || !(t->pub.common.flags & WREN_SIP_TM_F_ABANDONED) || inv->timeout_at_ms != WREN_SIP_TM_NEVER) return;
    if ((t->pub.state == WREN_SIP_TM_STATE_CALLING && inv->cancel_state == 1) ||
        (t->pub.state == WREN_SIP_TM_STATE_PROCEEDING && inv->cancel_state == 2))
        inv->timeout_at_ms = now + 64ull * t->pub.common.timers.t1_ms;
}

int wren_sip_tm_cancel(wren_sip_tm* tm, std::size_t index) {
    // Refused for a non-INVITE slot, a completed or terminated one, one with a child (an ACK
    // already exists), one whose final response was reported, and one already abandoned.
    if (!tm || index >= tm->max_transactions) return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* t = wren_sip_tm_slot(tm, index);
    if (!t) return WREN_SIP_TM_ERR_NO_MATCH;
    if (t->pub.role != WREN_SIP_TM_ROLE_UAC || !t->invite || t->pub.state == WREN_SIP_TM_STATE_COMPLETED ||
        t->pub.state == WREN_SIP_TM_STATE_TERMINATED || (t->pub.common.flags & WREN_SIP_TM_F_TERMINATED) ||
        t->child_index != WREN_SIP_TM_NO_INDEX || t->final_reported || (t->pub.common.flags & WREN_SIP_TM_F_ABANDONED))
        return WREN_SIP_TM_ERR_STATE;
    abandon(tm, index);
    return 0;
}

// ---- Run ------------------------------------------------------------------------------------------

// A send (or a build during a run) failed: the transaction ends and its owner hears of it
// (RFC 3261 section 17.1.4), so that its timers do not leave it due at once for ever.
static void transport_failure(wren_sip_tm* tm, std::size_t index, wren_tm_run_ctx* rc) {
    wren_sip_tm_txi* t = &tm->transactions[index];
    // An ACK slot survives a failed send; wren_sip_tm_uac_resend_ack can also schedule it again.
    if (t->cache.method_type == WREN_METHOD_ACK) {
        // The next retransmission of the final response tries again.
        t->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
        wren_sip_tm_mirror_outbound(t);
        return;
    }
    // The callbacks and the report decision are taken before finish_slot. There is no report after
    // a final response or for an abandoned INVITE, though the timeout is still counted.
    wren_sip_tm_uac_callbacks cb = t->callbacks;
    bool report = !t->final_reported && !(t->pub.common.flags & WREN_SIP_TM_F_ABANDONED);
    finish_slot(tm, index);
    t->pub.common.flags |= WREN_SIP_TM_F_TRANSPORT_ERROR;
    rc->out->ntimeouts++;
    if (report) call_timeout(tm, index, &cb, WREN_SIP_TM_UAC_TIMEOUT_TRANSPORT);
}

static void expire_invite(wren_sip_tm* tm, std::size_t index, wren_tm_run_ctx* rc) {
    wren_sip_tm_txi* t = &tm->transactions[index];
    std::uint64_t now = rc->in->now_ms;
    // A deadline on an abandoned INVITE ends the slot silently, since its callbacks were cleared.
    if (t->pub.common.flags & WREN_SIP_TM_F_ABANDONED) {
        finish_slot(tm, index);
        rc->out->ntimeouts++;
        return;
    }
    // The callbacks and the timeout id are saved first because abandon clears the callbacks. The
    // id is timer B before any provisional and the Expires deadline after one.
    wren_sip_tm_uac_callbacks cb = t->callbacks;
    wren_sip_tm_uac_timeout_id id = t->invite->timeout_id;
    abandon(tm, index);
    // If abandon kept the slot for a CANCEL, it gets its cleanup deadline now, and an immediate
    // next run is requested.
    if (t->active && t->invite && !(t->pub.common.flags & WREN_SIP_TM_F_TERMINATED)) arm_cleanup(t, now);
    wren_tm_offer(&rc->out->next_run_at_ms, now);
    rc->out->ntimeouts++;
    call_timeout(tm, index, &cb, id);
}

void wren_sip_tm_uac_run_slot(wren_sip_tm* tm, std::size_t index, wren_tm_run_ctx* rc) {
    wren_sip_tm_txi* t = &tm->transactions[index];
    const std::uint64_t now = rc->in->now_ms;
    wren_sip_tm_run_out* out = rc->out;
    // The order matters: the INVITE deadline is checked first, then the transaction timer, and
    // only then sending.
    if (!wren_sip_tm_slot_running(t)) return;
    if (t->invite) {
        arm_cleanup(t, now);
        if (t->invite->timeout_at_ms != WREN_SIP_TM_NEVER && now >= t->invite->timeout_at_ms) {
            expire_invite(tm, index, rc);
            return;
        }
    }
    wren_sip_tm_timer* tmr = &t->pub.common.timer;
    if (tmr->type != WREN_SIP_TM_TIMER_NONE && tmr->due_at_ms != WREN_SIP_TM_NEVER && now >= tmr->due_at_ms) {
        wren_sip_tm_uac_callbacks cb = t->callbacks;
        // A due transaction timer ends the slot. The application hears of it only when no final
        // response was reported, so timer F reports while timers D and K end the slot silently.
        bool report = !t->final_reported;
        finish_slot(tm, index);
        out->ntimeouts++;
        if (report) call_timeout(tm, index, &cb, WREN_SIP_TM_UAC_TIMEOUT_TIMER);
        return;
    }
    std::uint64_t due = t->outbound.pub.next_send_at_ms;
    if (due != WREN_SIP_TM_NEVER && due <= now) {
        // Text that was released or never built is built now, and a build failure is handled like
        // a failed send.
        if (t->outbound.pub.raw.l == 0) {
            int b = wren_sip_tm_build_request(tm, index, nullptr);
            if (b) {
                wren_sip_tm_record_error(out, b);
                transport_failure(tm, index, rc);
                return;
            }
        }
        // send_to is the caller's transport; any nonzero result ends the slot through
        // transport_failure.
        int s = rc->in->send_to(rc->in->send_to_arg, index, &t->pub, &t->outbound.pub);
        if (s) {
            wren_sip_tm_record_error(out, s);
            wren_tm_log_send_failure(index, t, s);
            transport_failure(tm, index, rc);
            return;
        }
        out->nsent++;
        wren_sip_tm_common* cm = &t->pub.common;
        wren_tm_count_send(cm, now);
        unsigned n = cm->retransmit_count;
        bool reliable = cm->flags & WREN_SIP_TM_F_RELIABLE;
        std::uint64_t next = WREN_SIP_TM_NEVER;
        // A request held for this one goes out now, on its own from here on.
        std::size_t held = t->child_index;
        // Released only when the child is active and marked held, so a linked ACK is not touched.
        if (held != WREN_SIP_TM_NO_INDEX && held < tm->max_transactions && tm->transactions[held].active &&
            tm->transactions[held].held) {
            wren_sip_tm_txi* h = &tm->transactions[held];
            t->child_index = WREN_SIP_TM_NO_INDEX;
            h->parent_index = WREN_SIP_TM_NO_INDEX;
            h->held = 0;
            h->outbound.pub.next_send_at_ms = now;
            wren_sip_tm_mirror_outbound(h);
            wren_tm_offer(&out->next_run_at_ms, now);
        }
        // ACKs keep next at NEVER, so each ack_final or resend schedules exactly one send.
        if (t->cache.method_type == WREN_METHOD_ACK) {
            // Sent once per final response.
        } else if (t->invite) {
            // Timer B is armed on the first send only, and never for an abandoned INVITE. The
            // INVITE is retransmitted only over an unreliable transport and only before any
            // provisional.
            if (t->invite->timeout_at_ms == WREN_SIP_TM_NEVER && !(cm->flags & WREN_SIP_TM_F_ABANDONED)) {
                t->invite->timeout_at_ms = now + cm->timers.timer_b_ms;
                t->invite->timeout_id = WREN_SIP_TM_UAC_TIMEOUT_B;
            }
            if (!t->invite->provisional_seen && !reliable)
                next = now + wren_tm_sat_interval(cm->timers.timer_a_ms, n, 0);
        } else {
            // Timer F is armed on the first send; once due, the check above ends the slot. Over a
            // reliable transport the request is sent only once.
            if (cm->timer.type == WREN_SIP_TM_TIMER_NONE) {
                cm->timer.type = WREN_SIP_TM_TIMER_F;
                cm->timer.value_ms = cm->timers.timer_f_ms;
                cm->timer.due_at_ms = now + cm->timers.timer_f_ms;
            }
            if (!reliable) {
                // After a provisional the request goes on at T2 (RFC 3261 section 17.1.2.2).
                std::uint64_t iv = t->pub.state == WREN_SIP_TM_STATE_PROCEEDING
                                       ? cm->timers.t2_ms
                                       : wren_tm_sat_interval(cm->timers.timer_e_ms, n, cm->timers.t2_ms);
                next = now + iv;
            }
        }
        t->outbound.pub.next_send_at_ms = next;
        wren_sip_tm_mirror_outbound(t);
    }
    // The run is asked back at the earliest of the next send, the INVITE deadline and the
    // transaction timer.
    wren_tm_offer(&out->next_run_at_ms, t->outbound.pub.next_send_at_ms);
    if (t->invite) wren_tm_offer(&out->next_run_at_ms, t->invite->timeout_at_ms);
    if (t->pub.common.timer.type != WREN_SIP_TM_TIMER_NONE) wren_tm_offer(&out->next_run_at_ms, t->pub.common.timer.due_at_ms);
}

// ---- Responses ------------------------------------------------------------------------------------

static void set_timer(wren_sip_tm_txi* t, wren_sip_tm_timer_kind k, std::uint32_t v, std::uint64_t now) {
    // A value of 0 makes the timer due at once.
    t->pub.common.timer.type = k;
    t->pub.common.timer.value_ms = v;
    t->pub.common.timer.due_at_ms = now + v;
}

// Builds (once) and schedules the ACK of a final response of 300 or more to INVITE: part of the
// INVITE's transaction, with its branch (RFC 3261 section 17.1.1.3). -7 or 0.
static int ack_final(wren_sip_tm* tm, std::size_t index, wren_msg* m, std::uint64_t now) {
    wren_sip_tm_txi* t = &tm->transactions[index];
    std::size_t ci = t->child_index;
    // A child link that is out of range, inactive or not an ACK is treated as none, and a fresh
    // ACK is cloned.
    if (ci != WREN_SIP_TM_NO_INDEX &&
        (ci >= tm->max_transactions || !tm->transactions[ci].active ||
         tm->transactions[ci].cache.method_type != WREN_METHOD_ACK)) {
        t->child_index = WREN_SIP_TM_NO_INDEX;
        ci = WREN_SIP_TM_NO_INDEX;
    }
    if (ci == WREN_SIP_TM_NO_INDEX) {
        int rc = clone_uac_invite(tm, index, WREN_METHOD_ACK, &ci);
        if (rc) return rc;
        t = &tm->transactions[index];
        t->child_index = ci;
    }
    wren_sip_tm_txi* a = &tm->transactions[ci];
    // The ACK is built only once; later retransmissions of the final response reschedule the same
    // text.
    if (a->outbound.pub.raw.l == 0) {
        int rc = 0;
        // The ACK carries the response's To (tag or none: the peer must stop retransmitting
        // either way) and the INVITE's branch.
        const wren_sip_hdr* to = wren_tm_first_hdr(m, WREN_HF_TO);
        wren_str tag{};
        // A To header without a parsable tag gives an empty tag.
        if (to && !wren_tm_nameaddr_tag(&to->onwire.value, &tag)) tag = wren_str{};
        if (!wren_tm_dup(&a->scratch, &a->cache.to_tag, &tag)) rc = WREN_SIP_TM_ERR_NO_ROOM;
        if (!rc && a->cache.branch.l == 0 && !wren_tm_dup(&a->scratch, &a->cache.branch, &t->cache.branch))
            rc = WREN_SIP_TM_ERR_NO_ROOM;
        if (!rc) rc = wren_sip_tm_build_request(tm, ci, nullptr);
        if (rc) {
            // A failed ACK is dropped; its stale link is cleared at the next call by the check
            // above.
            wren_sip_tm_drop_transaction(tm, ci);
            return rc;
        }
    }
    // An ACK slot marked terminated is revived and becomes due at once.
    a->pub.common.flags &= ~WREN_SIP_TM_F_TERMINATED;
    if (a->pub.state == WREN_SIP_TM_STATE_TERMINATED) a->pub.state = WREN_SIP_TM_STATE_CALLING;
    a->outbound.pub.next_send_at_ms = now;
    wren_sip_tm_mirror_outbound(a);
    return 0;
}

static int handle_invite_final(wren_sip_tm* tm, std::size_t index, wren_msg* m, std::uint64_t now,
                               wren_sip_tm_uac_callbacks* deliver_cb, bool* deliver) {
    // Settles an INVITE's final response: it stops the deadline, sets timer D and moves to
    // COMPLETED. It then either hands a 2xx to on_2xx or ACKs a status of 300 or more. Through
    // deliver it tells the caller whether this is the first final.
    wren_sip_tm_txi* t = &tm->transactions[index];
    wren_sip_tm_uac_invite* inv = t->invite;
    // Whatever the layer above makes for a 2xx (its ACK, a BYE) takes slots: never this one.
    t->in_callback++;
    bool abandoned = t->pub.common.flags & WREN_SIP_TM_F_ABANDONED;
    bool repeated = t->final_reported;
    bool is2xx = m->sline.parsed.sl.status.code / 100 == 2;
    inv->timeout_at_ms = WREN_SIP_TM_NEVER;
    // A repeated final on a live INVITE restarts timer D from now, while on an abandoned one the
    // first timer stands. A 2xx on an abandoned INVITE waits 64 * T1 (T1 of 500 ms gives 32000 ms)
    // instead of timer_d_ms.
    if (!(repeated && abandoned)) {
        if (is2xx && abandoned)
            set_timer(t, WREN_SIP_TM_TIMER_D, 64u * t->pub.common.timers.t1_ms, now);
        else
            set_timer(t, WREN_SIP_TM_TIMER_D, t->pub.common.timers.timer_d_ms, now);
    }
    t->pub.state = WREN_SIP_TM_STATE_COMPLETED;
    int rc = 0;
    if (is2xx) {
        // The request text is still there for the layer above (the credentials it carried).
        wren_sip_tm_invite_2xx_handler h = tm->on_2xx;
        // on_2xx may create slots, so t is fetched from the array again afterwards. The handler's
        // result becomes this function's result.
        if (h.on_2xx) rc = h.on_2xx(h.arg, tm, index, m, abandoned ? WREN_SIP_TM_2XX_ABANDONED : 0);
        t = &tm->transactions[index];
        wren_sip_tm_release_text(t);
    } else {
        // For a non-2xx, the request text is released before ack_final builds the ACK in its own
        // slot.
        wren_sip_tm_release_text(t);
        rc = ack_final(tm, index, m, now);
        t = &tm->transactions[index];
    }
    *deliver = !repeated;
    *deliver_cb = t->callbacks;
    t->final_reported = 1;
    if (t->in_callback) t->in_callback--;
    return rc;
}

int wren_sip_tm_handle_incoming_response(const wren_sip_tm_handle_incoming_in* inp, wren_msg* m,
                                         const wren_sip_tid* tid, wren_sip_tm_handle_incoming_out* outp) {
    wren_sip_tm* tm = inp->tm;
    std::size_t index = WREN_SIP_TM_NO_INDEX;
    // A linear search for the first running client slot, not an ACK, whose transaction id matches.
    for (std::size_t i = 0; i < tm->max_transactions; i++) {
        wren_sip_tm_txi* t = &tm->transactions[i];
        if (wren_sip_tm_slot_running(t) && t->pub.role == WREN_SIP_TM_ROLE_UAC &&
            t->cache.method_type != WREN_METHOD_ACK && wren_sip_tm_tid_matches_tx(tid, &t->pub)) {
            index = i;
            break;
        }
    }
    if (index == WREN_SIP_TM_NO_INDEX) return WREN_SIP_TM_ERR_NO_MATCH;
    wren_sip_tm_txi* t = &tm->transactions[index];
    const std::uint32_t code = m->sline.parsed.sl.status.code;
    // A status outside 100..699 is refused before outp is filled, so the response is not consumed.
    if (code < 100 || code > 699) return WREN_SIP_TM_ERR_INVALID;
    const std::uint8_t cls = static_cast<std::uint8_t>(code / 100);
    const std::uint64_t now = inp->now_ms;
    outp->consumed = 1;
    outp->match_kind = WREN_SIP_TM_MATCH_TRANSACTION;
    outp->event = cls == 1 ? WREN_SIP_TM_EVENT_PROVISIONAL : WREN_SIP_TM_EVENT_FINAL;
    outp->transaction_index = index;
    // A provisional that arrives after the INVITE's final is absorbed with no change.
    if (t->invite && cls == 1 && t->final_reported) return 0;

    t->pub.common.updated_at_ms = now;
    // Any INVITE response stops retransmission. For other methods only a final does; a provisional
    // leaves them retransmitting at T2.
    if (t->invite || cls != 1) t->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
    wren_sip_tm_mirror_outbound(t);
    t->pub.role_data.uac.last_status_code = static_cast<std::uint16_t>(code);
    t->pub.role_data.uac.response_class = cls;

    wren_sip_tm_uac_callbacks cb = t->callbacks;
    bool deliver = true;
    int rc = 0;
    if (t->invite && cls == 1) {
        wren_sip_tm_uac_invite* inv = t->invite;
        if (t->pub.state == WREN_SIP_TM_STATE_CALLING) t->pub.state = WREN_SIP_TM_STATE_PROCEEDING;
        if (!inv->provisional_seen) {
            // The first provisional replaces timer B with the Expires deadline, counted from
            // creation: created at 10000 ms with Expires 300 gives 310000 ms. On an abandoned
            // INVITE the timeout id is not changed.
            if (inv->timeout_at_ms != WREN_SIP_TM_NEVER)
                inv->timeout_at_ms = t->pub.common.created_at_ms + 1000ull * t->cache.uac.invite_expires;
            inv->provisional_seen = 1;
            if (!(t->pub.common.flags & WREN_SIP_TM_F_ABANDONED)) inv->timeout_id = WREN_SIP_TM_UAC_TIMEOUT_EXPIRES;
        }
        // A CANCEL that waited for a provisional goes out now; if it cannot, the slot ends.
        if (inv->cancel_state == 1 && start_cancel(tm, index) != 0) finish_slot(tm, index);
        t = &tm->transactions[index];
        if (wren_sip_tm_slot_running(t)) arm_cleanup(t, now);
    } else if (t->invite) {
        rc = handle_invite_final(tm, index, m, now, &cb, &deliver);
    } else if (cls != 1) {
        // Only the first final of a non-INVITE counts: timer F is replaced by K, which is 0 over a
        // reliable transport. Repeats are absorbed without a callback.
        deliver = !t->final_reported;
        if (deliver) {
            t->pub.common.timer = wren_sip_tm_timer{};
            set_timer(t, WREN_SIP_TM_TIMER_K, (t->pub.common.flags & WREN_SIP_TM_F_RELIABLE) ? 0 : t->pub.common.timers.timer_k_ms, now);
            t->pub.state = WREN_SIP_TM_STATE_COMPLETED;
            t->final_reported = 1;
            wren_sip_tm_release_text(t);
        }
    } else if (t->pub.state == WREN_SIP_TM_STATE_TRYING) {
        t->pub.state = WREN_SIP_TM_STATE_PROCEEDING;
    }
    // The callback comes last, after all state is settled, so it may re-issue or drop the slot.
    if (deliver) call_response(tm, index, &cb, m);
    return rc;
}

// ---- Re-issuing -----------------------------------------------------------------------------------

int wren_sip_tm_next_transaction(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_request_payload* payloadp,
                                 const wren_sip_tm_extra_header* ehp, std::size_t neh) {
    // Re-issues a finished client request in the same slot with CSeq + 1 and a new branch, keeping
    // the Call-ID and From tag. The slot gets fresh timers and a fresh INVITE record, and new text
    // is built from payloadp and the extra headers.
    if (!tm || index >= tm->max_transactions || (neh && !ehp)) return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* t = wren_sip_tm_slot(tm, index);
    if (!t) return WREN_SIP_TM_ERR_NO_MATCH;
    if (t->pub.role != WREN_SIP_TM_ROLE_UAC || (t->pub.common.flags & WREN_SIP_TM_F_ABANDONED) ||
        t->cache.method_type == WREN_METHOD_ACK || t->cache.method_type == WREN_METHOD_CANCEL)
        return WREN_SIP_TM_ERR_STATE;
    if (t->pub.state != WREN_SIP_TM_STATE_COMPLETED && t->pub.state != WREN_SIP_TM_STATE_TERMINATED)
        return WREN_SIP_TM_ERR_STATE;
    // An existing child must be the ACK. It is detached and keeps the INVITE's timer, or, if there
    // is none, a timer D counted from the last update.
    if (t->child_index != WREN_SIP_TM_NO_INDEX) {
        std::size_t ci = t->child_index;
        wren_sip_tm_txi* a = ci < tm->max_transactions ? &tm->transactions[ci] : nullptr;
        if (!a || !a->active || a->cache.method_type != WREN_METHOD_ACK) return WREN_SIP_TM_ERR_STATE;
        // The ACK of the old request lives on by itself until the old timer D would have ended it.
        a->parent_index = WREN_SIP_TM_NO_INDEX;
        a->pub.common.timer = t->pub.common.timer;
        if (a->pub.common.timer.type == WREN_SIP_TM_TIMER_NONE) {
            a->pub.common.timer.type = WREN_SIP_TM_TIMER_D;
            a->pub.common.timer.due_at_ms = t->pub.common.updated_at_ms + t->pub.common.timers.timer_d_ms;
        }
        t->child_index = WREN_SIP_TM_NO_INDEX;
    }
    t->pub.common.flags &= ~(WREN_SIP_TM_F_TERMINATED | WREN_SIP_TM_F_TRANSPORT_ERROR);
    t->pub.state = t->invite ? WREN_SIP_TM_STATE_CALLING : WREN_SIP_TM_STATE_TRYING;
    // Example: CSeq 1 becomes 2.
    t->cache.cseq++;
    // A new transaction: a new branch; the From tag and Call-ID stay (RFC 3261 section 8.1.3.5).
    t->cache.branch = wren_str{};
    // Clearing the branch makes wren_sip_tm_build_request assign a new one.
    t->pub.common.id.hash = 0;
    t->pub.common.id.branch = wren_str{};
    t->pub.common.retransmit_count = 0;
    t->pub.common.created_at_ms = 0;
    t->pub.common.updated_at_ms = 0;
    t->pub.common.timer = wren_sip_tm_timer{};
    t->pub.common.timer.due_at_ms = WREN_SIP_TM_NEVER;
    t->pub.role_data.uac.last_status_code = 0;
    t->pub.role_data.uac.response_class = 0;
    t->final_reported = 0;
    if (t->invite) {
        t->invite_rec = wren_sip_tm_uac_invite{};
        t->invite_rec.timeout_at_ms = WREN_SIP_TM_NEVER;
        t->invite = &t->invite_rec;
    }
    t->generation++;
    // 0 sends it at the next run.
    t->outbound.pub.next_send_at_ms = 0;
    wren_sip_tm_build_request_params bp{payloadp, ehp, neh};
    int rc = wren_sip_tm_build_request(tm, index, &bp);
    if (rc) {
        // A failed build leaves the slot terminated.
        wren_sip_tm_mark_terminated(t);
        return rc;
    }
    wren_sip_tm_mirror_outbound(t);
    return 0;
}

// ---- REGISTER helpers -------------------------------------------------------------------------------

std::uint64_t wren_tm_uac_uint_from_str(const wren_str* sp, int* okp) {
    // okp is optional; on a parse failure the result is 0 and *okp is 0.
    std::uint64_t v = 0;
    const bool ok = wren_str_dec_u64(sp, &v) == 0;
    if (okp) *okp = ok ? 1 : 0;
    return ok ? v : 0;
}

int wren_tm_uac_extract_register_expires(wren_msg* msg, const wren_str* usernamep, std::uint32_t* expiresp,
                                         const wren_sip_hdr** contactpp) {
    if (!msg || !expiresp) return -1;
    wren_sip_hdr_match mt{};
    mt.hdrslen = WREN_SIP_HDR_MATCH_MAX;
    // No Contact header at all gives -1.
    if (wren_sip_msg_parse_hdrs_get(msg, WREN_HF_MASK(WREN_HF_CONTACT), 0, &mt) != 0 || mt.nhdrs == 0) return -1;
    // "Contact: *" (RFC 3261 section 10.2.2): every binding of the user goes. Only alone and
    // with Expires: 0; anything else with it is a malformed request.
    for (std::size_t i = 0; i < mt.nhdrs; i++) {
        static const wren_str star = WREN_STR_LIT("*");
        if (!wren_str_eq(&mt.hdrsp[i]->onwire.value, &star)) continue;
        const wren_sip_hdr* e = wren_tm_first_hdr(msg, WREN_HF_EXPIRES);
        std::uint32_t v = 1;
        // Every condition must hold: a single Contact, an Expires header that parses, and the
        // value 0. Otherwise the result is -1.
        if (mt.nhdrs != 1 || !e || wren_str_dec_u32(&e->onwire.value, &v) != 0 || v != 0) return -1;
        *expiresp = 0;
        if (contactpp) *contactpp = mt.hdrsp[i];
        return WREN_SIP_TM_REGISTER_REMOVE_ALL;
    }
    bool have_fb = false;
    std::uint32_t fb = 0;
    const wren_sip_hdr* fb_contact = nullptr;
    // The Expires header, when present and parsable, is the fallback; failing to parse the header
    // set gives -1.
    if (msg->hdr_masks.present & WREN_HF_MASK(WREN_HF_EXPIRES)) {
        if (wren_sip_msg_parse_hdrs(msg, WREN_HF_MASK(WREN_HF_EXPIRES), 1) != 0) return -1;
        const wren_sip_hdr* e = wren_tm_first_hdr(msg, WREN_HF_EXPIRES);
        std::uint32_t v;
        if (e && wren_str_dec_u32(&e->onwire.value, &v) == 0) {
            have_fb = true;
            fb = v;
        }
    }
    bool fb_from_contact = false;
    for (std::size_t i = 0; i < mt.nhdrs; i++) {
        const wren_sip_hdr* h = mt.hdrsp[i];
        const wren_sip_hdr_nameaddr* na = h->parsed.contact;
        if (!na) continue;
        // A contact is ours when no username is given, or when its URI's user part equals
        // usernamep.
        bool mine = !usernamep || usernamep->l == 0;
        if (!mine) {
            const wren_sip_uri* u = wren_sip_uri_parse(&msg->heap, &na->addr_spec);
            mine = u && wren_str_eq(&u->user, usernamep);
        }
        for (int k = 0; k < na->nparams; k++) {
            static const wren_str expires = WREN_STR_LIT("expires");
            if (!wren_str_ieq(&na->params[k].token, &expires)) continue;
            std::uint32_t v;
            // expires params whose value does not parse are skipped.
            if (wren_str_dec_u32(&na->params[k].value, &v) != 0) continue;
            // The first expires param on one of our contacts wins at once.
            if (mine) {
                *expiresp = v;
                if (contactpp) *contactpp = h;
                return 0;
            }
            // Another user's expires serves as fallback only when there is no Expires header and
            // no earlier such fallback. Example: Expires 600 with contacts x;expires=30 and
            // ours;expires=120 gives 120. Without our contact it gives 600 with no contact
            // pointer. Without the Expires header it gives 30 with x's header.
            if (!fb_from_contact && !have_fb) {
                have_fb = true;
                fb_from_contact = true;
                fb = v;
                fb_contact = h;
            }
        }
    }
    // No expiry from any source gives -1.
    if (!have_fb) return -1;
    *expiresp = fb;
    if (contactpp) *contactpp = fb_contact;
    return 0;
}

std::uint64_t wren_tm_uac_mono_ms() { return wren_platform_mono_ms(); }
std::uint64_t wren_tm_uac_sleep_until_ms(std::uint64_t when_ms) { return wren_platform_sleep_until_ms(when_ms); }

// ---- What the layers above read and ask of a client transaction -------------------------------------

static wren_sip_tm_txi* uac_slot(wren_sip_tm* tm, std::size_t index) {
    wren_sip_tm_txi* t = wren_sip_tm_slot(tm, index);
    // Only client slots count; a server slot at the index is treated as no match.
    return t && t->pub.role == WREN_SIP_TM_ROLE_UAC ? t : nullptr;
}

int wren_sip_tm_uac_rebuild(wren_sip_tm* tm, std::size_t index, const wren_sip_tm_build_request_params* bpp) {
    if (!tm) return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* t = uac_slot(tm, index);
    if (!t) return WREN_SIP_TM_ERR_NO_MATCH;
    // A request can be rebuilt only before its first send and while its slot is running.
    if (t->pub.common.retransmit_count != 0 || !wren_sip_tm_slot_running(t)) return WREN_SIP_TM_ERR_STATE;
    return wren_sip_tm_build_request(tm, index, bpp);
}

int wren_sip_tm_uac_request_info(const wren_sip_tm* tm, std::size_t index, wren_sip_tm_uac_request* outp) {
    if (!tm || !outp) return WREN_SIP_TM_ERR_INVALID;
    const wren_sip_tm_txi* t = uac_slot(const_cast<wren_sip_tm*>(tm), index);
    if (!t) return WREN_SIP_TM_ERR_NO_MATCH;
    const wren_sip_tm_cache* c = &t->cache;
    *outp = wren_sip_tm_uac_request{};
    outp->method_type = c->method_type;
    outp->cseq = c->cseq;
    outp->call_id = c->call_id;
    outp->branch = c->branch;
    outp->from_tag = c->from_tag;
    outp->to_tag = c->to_tag;
    outp->request_uri = c->uac.request_uri;
    outp->from_uri = c->uac.from_uri;
    outp->to_uri = c->uac.to_uri;
    outp->contact_uri = c->uac.contact_uri;
    outp->invite_expires = c->uac.invite_expires;
    return 0;
}

void wren_sip_tm_set_invite_2xx_handler(wren_sip_tm* tm, const wren_sip_tm_invite_2xx_handler* hp) {
    if (!tm) return;
    // A null handler clears the current one.
    tm->on_2xx = hp ? *hp : wren_sip_tm_invite_2xx_handler{};
}

const wren_sip_tm_invite_2xx_handler* wren_sip_tm_get_invite_2xx_handler(const wren_sip_tm* tm) {
    // Null when no handler is set.
    return tm && tm->on_2xx.on_2xx ? &tm->on_2xx : nullptr;
}

int wren_sip_tm_uac_ack_2xx(wren_sip_tm* tm, std::size_t invite_index,
                            const wren_sip_tm_new_in_dialog_transaction_params* p,
                            const wren_sip_tm_build_request_params* bpp, std::size_t* ack_indexp) {
    if (ack_indexp) *ack_indexp = WREN_SIP_TM_NO_INDEX;
    if (!tm || !p || !ack_indexp) return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* inv = uac_slot(tm, invite_index);
    if (!inv || !inv->invite) return WREN_SIP_TM_ERR_NO_MATCH;
    // The INVITE must not already have a child.
    if (inv->child_index != WREN_SIP_TM_NO_INDEX) return WREN_SIP_TM_ERR_STATE;
    std::size_t ci;
    int rc = create_in_dialog(tm, p, true, &ci);
    if (rc) return rc;
    // inv is fetched again after create_in_dialog. The ACK keeps only the RELIABLE flag and is
    // linked both ways before its build.
    inv = &tm->transactions[invite_index];
    wren_sip_tm_txi* a = &tm->transactions[ci];
    a->pub.common.flags = inv->pub.common.flags & WREN_SIP_TM_F_RELIABLE;
    a->parent_index = invite_index;
    inv->child_index = ci;
    rc = wren_sip_tm_build_request(tm, ci, bpp);
    // A failed build drops the ACK; wren_sip_tm_uac_ack_of then treats the INVITE's link to it as
    // none.
    if (rc) {
        wren_sip_tm_drop_transaction(tm, ci);
        return rc;
    }
    a->outbound.pub.next_send_at_ms = 0;
    wren_sip_tm_mirror_outbound(a);
    *ack_indexp = ci;
    return 0;
}

std::size_t wren_sip_tm_uac_ack_of(const wren_sip_tm* tm, std::size_t invite_index) {
    const wren_sip_tm_txi* t = uac_slot(const_cast<wren_sip_tm*>(tm), invite_index);
    if (!t || !t->invite) return WREN_SIP_TM_NO_INDEX;
    std::size_t ci = t->child_index;
    // An index out of range, an inactive slot or a child that is not an ACK all give NO_INDEX.
    if (ci >= tm->max_transactions || !tm->transactions[ci].active ||
        tm->transactions[ci].cache.method_type != WREN_METHOD_ACK)
        return WREN_SIP_TM_NO_INDEX;
    return ci;
}

int wren_sip_tm_uac_resend_ack(wren_sip_tm* tm, std::size_t invite_index) {
    std::size_t ci = wren_sip_tm_uac_ack_of(tm, invite_index);
    if (ci == WREN_SIP_TM_NO_INDEX) return WREN_SIP_TM_ERR_NO_MATCH;
    wren_sip_tm_txi* a = &tm->transactions[ci];
    // Needs built text. A terminated ACK is revived and sent at the next run.
    if (a->outbound.pub.raw.l == 0) return WREN_SIP_TM_ERR_NO_MATCH;
    a->pub.common.flags &= ~WREN_SIP_TM_F_TERMINATED;
    if (a->pub.state == WREN_SIP_TM_STATE_TERMINATED) a->pub.state = WREN_SIP_TM_STATE_CALLING;
    a->outbound.pub.next_send_at_ms = 0;
    wren_sip_tm_mirror_outbound(a);
    return 0;
}

int wren_sip_tm_uac_send_after(wren_sip_tm* tm, std::size_t index, std::size_t after_index) {
    // Holds request index back until after_index is next sent. The held request must be a
    // non-INVITE, not yet sent and without a parent; after_index must be running and have no
    // child.
    if (!tm || index == after_index) return WREN_SIP_TM_ERR_INVALID;
    wren_sip_tm_txi* t = uac_slot(tm, index);
    wren_sip_tm_txi* a = uac_slot(tm, after_index);
    if (!t || !a) return WREN_SIP_TM_ERR_NO_MATCH;
    if (t->pub.common.retransmit_count != 0 || t->parent_index != WREN_SIP_TM_NO_INDEX || t->invite ||
        a->child_index != WREN_SIP_TM_NO_INDEX || !wren_sip_tm_slot_running(a))
        return WREN_SIP_TM_ERR_STATE;
    t->held = 1;
    t->parent_index = after_index;
    a->child_index = index;
    // NEVER keeps it back until wren_sip_tm_uac_run_slot releases it after the other request's
    // send.
    t->outbound.pub.next_send_at_ms = WREN_SIP_TM_NEVER;
    wren_sip_tm_mirror_outbound(t);
    return 0;
}
