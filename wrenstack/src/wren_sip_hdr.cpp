/*
 * Parses, rebuilds and logs SIP header values for Via, CSeq, name-addr headers and single-token
 * headers. Each kind has a parse function that turns the value text into a record on a message
 * heap, a build function that writes the record back into a caller buffer through wren_wbuf, and a
 * dump function that logs its fields. The strings the parse functions set directly are views into
 * the value text, so that text must outlive the records. Parameters are gathered with wren_tvp
 * into a pairs array after the record and looked up case-insensitively through find_param.
 * wren_sip_hdr_via_with_source rewrites a received Via with our received and rport values.
 */
#include "wren_sip_hdr.h"

#include <cstring>

#include "wren_assert.h"
#include "wren_platform.h"
#include "wren_sip_uri.h"
#include "wren_tvp.h"
#include "wren_wbuf.h"

// Expands to the length and data arguments that a %.*s conversion takes.
#define SF(x) static_cast<int>((x).l), (x).s.ro

// A name present more than once yields its first occurrence; an absent name yields null.
static const wren_str* find_param(const wren_tvpair* p, int n, const char* name) {
    wren_str k = wren_str_cstr(name);
    for (int i = 0; i < n; i++) {
        // Parameter names compare without regard to case (RFC 3261 section 7.3.1).
        if (wren_str_ieq(&p[i].token, &k)) {
            return &p[i].value;
        }
    }
    return nullptr;
}

// One log line per parameter, name and value quoted.
static void dump_params(const wren_tvpair* p, int n, const char* log_tag, const char* log_pref, const char* canname) {
    for (int i = 0; i < n; i++) {
        wren_log_write(0, log_tag, "%s%s.params[%d] = \"%.*s\"=\"%.*s\"", log_pref, canname, i, SF(p[i].token),
                       SF(p[i].value));
    }
}

// ---- Via ------------------------------------------------------------------------------------

void* wren_sip_hdr_via_parse(wren_msg_heap* mhp, const wren_str* hvp) {
    // "SIP/2.0/UDP host:5060;branch=x" gives name SIP, version 2.0 and the rest "UDP
    // host:5060;branch=x", whose first word becomes the transport.
    wren_str name, version, rest;
    if (wren_str_split3(hvp, '/', &name, &version, &rest) != 0) {
        return nullptr;
    }
    wren_str_rtrim(&name);
    wren_str_trim(&version);
    wren_str_ltrim(&rest);
    wren_str transport, sentby;
    if (name.l == 0 || version.l == 0 || wren_str_splitlws(&rest, &transport, &sentby) != 0 || transport.l == 0) {
        return nullptr;
    }
    wren_str hostport = sentby, params = wren_str_make(nullptr, 0);
    bool has_params = false;
    // The first ';' separates sent-by from the parameters; without one the whole sent-by is host
    // and port.
    if (wren_str_split(&sentby, ';', &hostport, &params) == 0) {
        has_params = true;
    }
    wren_str_rtrim(&hostport);
    wren_str host;
    std::uint32_t port = 0;
    // port stays 0 when sent-by names none; the build function then leaves the port out.
    if (hostport.l == 0 || wren_sip_hostport_split(&hostport, &host, &port, true) != 0) {
        return nullptr;
    }
    // A sent-by with white space or control bytes in it is not a host.
    for (std::size_t i = 0; i < host.l; i++) {
        if (host.s._uro[i] <= 0x20 || host.s._uro[i] == 0x7f) {
            return nullptr;
        }
    }
    wren_tvp_acc a;
    // Reserves the record; the pairs wren_tvp_add_list collects follow it on the same heap, and
    // wren_tvp_abort releases both on failure.
    auto* vp = static_cast<wren_sip_hdr_via*>(wren_tvp_begin(&a, mhp, sizeof(wren_sip_hdr_via)));
    if (vp == nullptr) {
        return nullptr;
    }
    if (has_params) {
        wren_str_ltrim(&params);
        if (wren_tvp_add_list(&a, params, ';', true, false) != 0) {
            wren_tvp_abort(&a);
            return nullptr;
        }
    }
    vp->sent_protocol.name = name;
    vp->sent_protocol.version = version;
    vp->sent_protocol.transport = transport;
    vp->sent_by.host = host;
    vp->sent_by.port = port;
    vp->nparams = a.n;
    // params stays null when there are no parameters.
    vp->params = a.n ? wren_tvp_pairs(&a) : nullptr;
    return vp;
}

int wren_sip_hdr_via_build(const void* p, char* buf, std::size_t len) {
    const auto* vp = static_cast<const wren_sip_hdr_via*>(p);
    wren_wbuf w = wren_wbuf_make(buf, len);
    wren_wbuf_puts(&w, &vp->sent_protocol.name);
    wren_wbuf_putc(&w, '/');
    wren_wbuf_puts(&w, &vp->sent_protocol.version);
    wren_wbuf_putc(&w, '/');
    wren_wbuf_puts(&w, &vp->sent_protocol.transport);
    wren_wbuf_putc(&w, ' ');
    wren_wbuf_puts(&w, &vp->sent_by.host);
    // Port 0 stands for no port given, so nothing is written.
    if (vp->sent_by.port) {
        wren_wbuf_putc(&w, ':');
        wren_wbuf_putu(&w, vp->sent_by.port);
    }
    wren_wbuf_put_params(&w, vp->params, vp->nparams, ';');
    return wren_wbuf_result(&w);
}

void wren_sip_hdr_via_dump(const void* p, const char* log_tag, const char* log_pref, const char* canname) {
    const auto* vp = static_cast<const wren_sip_hdr_via*>(p);
    wren_log_write(0, log_tag, "%s%s.sent_protocol.name = \"%.*s\"", log_pref, canname, SF(vp->sent_protocol.name));
    wren_log_write(0, log_tag, "%s%s.sent_protocol.version = \"%.*s\"", log_pref, canname,
                   SF(vp->sent_protocol.version));
    wren_log_write(0, log_tag, "%s%s.sent_protocol.transport = \"%.*s\"", log_pref, canname,
                   SF(vp->sent_protocol.transport));
    wren_log_write(0, log_tag, "%s%s.sent_by.host = \"%.*s\"", log_pref, canname, SF(vp->sent_by.host));
    if (vp->sent_by.port) {
        wren_log_write(0, log_tag, "%s%s.sent_by.port = %u", log_pref, canname, vp->sent_by.port);
    }
    dump_params(vp->params, vp->nparams, log_tag, log_pref, canname);
}

const wren_str* wren_sip_hdr_via_get_param(const wren_sip_hdr_via* vp, const char* name) {
    return find_param(vp->params, vp->nparams, name);
}

int wren_sip_hdr_via_with_source(const wren_str* via, const wren_str* src_host, std::uint16_t src_port, char* buf,
                                 std::size_t len) {
    if (via == nullptr || src_host == nullptr || buf == nullptr) {
        return -1;
    }
    // A scratch heap on the stack holds the parsed Via; nothing of it outlives the call, since the
    // result is written into buf.
    alignas(8) unsigned char hb[2048];
    wren_msg_heap h;
    wren_msg_heap_init(&h, hb, sizeof hb, nullptr, 0);
    const auto* vp = static_cast<const wren_sip_hdr_via*>(wren_sip_hdr_via_parse(&h, via));
    if (vp == nullptr) {
        return -1;
    }
    wren_str sent_host = vp->sent_by.host;
    // An IPv6 reference in brackets is compared with the source host without its brackets.
    if (sent_host.l >= 2 && sent_host.s.ro[0] == '[' && sent_host.s.ro[sent_host.l - 1] == ']') {
        sent_host = wren_str_make(sent_host.s.ro + 1, sent_host.l - 2);
    }
    const wren_str* rport = wren_sip_hdr_via_get_param(vp, "rport");
    // rport present without a value is the sender's request to be told its source port.
    const bool asked = rport != nullptr && rport->l == 0;
    // received is added when rport asks for it or when sent-by differs from the source host,
    // ignoring case. "SIP/2.0/UDP hostA;rport;branch=z" from hostB port 5070 becomes "SIP/2.0/UDP
    // hostA;rport=5070;branch=z;received=hostB".
    const bool received = asked || !wren_str_ieq(&sent_host, src_host);
    // The value as it came up to its parameters, then the parameters one by one: an empty rport
    // filled, any received replaced by ours.
    wren_wbuf w = wren_wbuf_make(buf, len);
    // The head is taken from the raw text rather than rebuilt, so protocol, transport and sent-by
    // keep their original spelling.
    const char* semi = static_cast<const char*>(std::memchr(via->s.ro, ';', via->l));
    wren_str head = semi != nullptr ? wren_str_make(via->s.ro, static_cast<std::size_t>(semi - via->s.ro)) : *via;
    wren_str_rtrim(&head);
    wren_wbuf_puts_line(&w, &head);
    static const wren_str k_rport = WREN_STR_LIT("rport");
    static const wren_str k_received = WREN_STR_LIT("received");
    for (int i = 0; i < vp->nparams; i++) {
        const wren_tvpair* p = &vp->params[i];
        // An existing received is dropped whenever ours is appended, so the result carries at most
        // one.
        if (received && wren_str_ieq(&p->token, &k_received)) {
            continue;
        }
        wren_wbuf_putc(&w, ';');
        wren_wbuf_puts_line(&w, &p->token);
        // Only a valueless rport is filled; one that already has a value is copied unchanged.
        if (asked && wren_str_ieq(&p->token, &k_rport) && p->value.l == 0) {
            wren_wbuf_putc(&w, '=');
            wren_wbuf_putu(&w, src_port);
        } else if (p->value.l) {
            wren_wbuf_putc(&w, '=');
            wren_wbuf_puts_line(&w, &p->value);
        }
    }
    if (received) {
        wren_wbuf_putz(&w, ";received=");
        wren_wbuf_puts_line(&w, src_host);
    }
    return wren_wbuf_result(&w);
}

// ---- CSeq -----------------------------------------------------------------------------------

void* wren_sip_hdr_cseq_parse(wren_msg_heap* mhp, const wren_str* hvp) {
    wren_str num, meth;
    // The value is "<number> <method>", such as "314159 INVITE"; the number must be a decimal
    // 32-bit value and the method non-empty.
    if (wren_str_splitlws(hvp, &num, &meth) != 0 || meth.l == 0) {
        return nullptr;
    }
    std::uint32_t v = 0;
    if (wren_str_dec_u32(&num, &v) != 0) {
        return nullptr;
    }
    auto* cp = static_cast<wren_sip_hdr_cseq*>(wren_msg_heap_alloc(mhp, sizeof(wren_sip_hdr_cseq)));
    if (cp == nullptr) {
        return nullptr;
    }
    cp->onwire.method = meth;
    cp->val = v;
    // The table entry is kept next to the method text as received, which the build function falls
    // back on.
    cp->method = wren_method_db_lookup(&meth);
    return cp;
}

int wren_sip_hdr_cseq_build(const void* p, char* buf, std::size_t len) {
    const auto* cp = static_cast<const wren_sip_hdr_cseq*>(p);
    // A method outside the table is written as received: a response to it (501) echoes the
    // request's CSeq.
    const wren_str* name = cp->method != nullptr && cp->method->cantype != 0 ? &cp->method->name : &cp->onwire.method;
    WREN_ASSERT(name->l != 0);
    wren_wbuf w = wren_wbuf_make(buf, len);
    wren_wbuf_putu(&w, cp->val);
    wren_wbuf_putc(&w, ' ');
    wren_wbuf_puts(&w, name);
    return wren_wbuf_result(&w);
}

void wren_sip_hdr_cseq_dump1(const wren_sip_hdr_cseq* cp, const char* log_tag, const char* log_pref,
                             const char* canname) {
    wren_log_write(0, log_tag, "%s%s.val = %u", log_pref, canname, cp->val);
    wren_log_write(0, log_tag, "%s%s.method = \"%.*s\" (%d)", log_pref, canname, SF(cp->method->name),
                   cp->method->cantype);
}

void wren_sip_hdr_cseq_dump(const void* p, const char* log_tag, const char* log_pref, const char* canname) {
    wren_sip_hdr_cseq_dump1(static_cast<const wren_sip_hdr_cseq*>(p), log_tag, log_pref, canname);
}

// ---- name-addr ------------------------------------------------------------------------------

// Offset of the first '<' outside a quoted string, n when there is none, -1 for an open quote.
static long find_laquot(const wren_str* v) {
    // An empty value yields 0, equal to its length, so the caller takes it as having no '<'.
    if (v->l == 0) {
        return 0;
    }
    // Common case first: no quote before the first '<' (or none at all).
    const char* lt = static_cast<const char*>(std::memchr(v->s.ro, '<', v->l));
    std::size_t upto = lt != nullptr ? static_cast<std::size_t>(lt - v->s.ro) : v->l;
    // Quotes matter only before the first '<'; with none there, that '<' is the answer without a
    // scan.
    if (std::memchr(v->s.ro, '"', upto) == nullptr) {
        return static_cast<long>(upto);
    }
    bool inq = false;
    // For "\"A <b>\" <sip:x>" the '<' inside the quotes is skipped and the offset of the second
    // '<' returned; a backslash inside quotes skips the byte after it.
    for (std::size_t i = 0; i < v->l; i++) {
        unsigned char c = v->s._uro[i];
        if (inq) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                inq = false;
            }
        } else if (c == '"') {
            inq = true;
        } else if (c == '<') {
            return static_cast<long>(i);
        }
    }
    // An unclosed quote yields -1, which the parser rejects.
    return inq ? -1 : static_cast<long>(v->l);
}

void* wren_sip_hdr_nameaddr_parse(wren_msg_heap* mhp, const wren_str* hvp) {
    long lt = find_laquot(hvp);
    if (lt < 0) {
        return nullptr; // unterminated quoted string
    }
    wren_str dn = wren_str_make(nullptr, 0), addr, params = dn;
    bool has_params = false;
    // Name-addr form: the display name is the text before '<', trailing space removed.
    if (static_cast<std::size_t>(lt) < hvp->l) {
        dn = wren_str_make(hvp->s.ro, static_cast<std::size_t>(lt));
        wren_str_rtrim(&dn);
        wren_str in = wren_str_make(hvp->s.ro + lt + 1, hvp->l - static_cast<std::size_t>(lt) - 1);
        wren_str_ltrim(&in);
        wren_str after;
        // The address runs to the first '>'; a value without '>' is rejected.
        if (wren_str_split(&in, '>', &addr, &after) != 0) {
            return nullptr;
        }
        wren_str_rtrim(&addr);
        wren_str_ltrim(&after);
        if (after.l != 0) {
            // Anything after '>' must be ';' followed by at least one more byte.
            if (after.s.ro[0] != ';' || after.l < 2) {
                return nullptr;
            }
            params = wren_str_make(after.s.ro + 1, after.l - 1);
            has_params = true;
        }
    } else {
        // Bare form: the first ';' ends the address, so "sip:b@h;tag=1" gives address sip:b@h and
        // the header parameter tag=1.
        if (wren_str_split(hvp, ';', &addr, &params) == 0) {
            has_params = true;
        } else {
            addr = *hvp;
        }
        wren_str_rtrim(&addr);
    }
    if (addr.l == 0) {
        return nullptr;
    }
    wren_tvp_acc a;
    auto* np = static_cast<wren_sip_hdr_nameaddr*>(wren_tvp_begin(&a, mhp, sizeof(wren_sip_hdr_nameaddr)));
    if (np == nullptr) {
        return nullptr;
    }
    if (has_params) {
        wren_str_ltrim(&params);
        if (wren_tvp_add_list(&a, params, ';', true, false) != 0) {
            wren_tvp_abort(&a);
            return nullptr;
        }
    }
    np->display_name = dn;
    np->addr_spec = addr;
    np->nparams = a.n;
    np->params = a.n ? wren_tvp_pairs(&a) : nullptr;
    return np;
}

int wren_sip_hdr_nameaddr_build(const void* p, char* buf, std::size_t len) {
    const auto* np = static_cast<const wren_sip_hdr_nameaddr*>(p);
    wren_wbuf w = wren_wbuf_make(buf, len);
    // The address is always written inside angle brackets, also when it was parsed from the bare
    // form, so the rebuilt value parses back to the same address and parameters.
    if (np->display_name.l) {
        wren_wbuf_puts(&w, &np->display_name);
        wren_wbuf_putc(&w, ' ');
    }
    wren_wbuf_putc(&w, '<');
    wren_wbuf_puts(&w, &np->addr_spec);
    wren_wbuf_putc(&w, '>');
    wren_wbuf_put_params(&w, np->params, np->nparams, ';');
    return wren_wbuf_result(&w);
}

void wren_sip_hdr_nameaddr_dump(const void* p, const char* log_tag, const char* log_pref, const char* canname) {
    const auto* np = static_cast<const wren_sip_hdr_nameaddr*>(p);
    wren_log_write(0, log_tag, "%s%s.display_name = \"%.*s\"", log_pref, canname, SF(np->display_name));
    wren_log_write(0, log_tag, "%s%s.addr_spec = \"%.*s\"", log_pref, canname, SF(np->addr_spec));
    dump_params(np->params, np->nparams, log_tag, log_pref, canname);
}

const wren_str* wren_sip_hdr_nameaddr_get_param(const wren_sip_hdr_nameaddr* nap, const char* name) {
    return find_param(nap->params, nap->nparams, name);
}

// ---- one token ------------------------------------------------------------------------------

void* wren_sip_hdr_1token_parse(wren_msg_heap* mhp, const wren_str* hvp) {
    (void)mhp;
    // The record is hvp itself rather than a heap copy, so it lives only as long as the caller's
    // string.
    return const_cast<wren_str*>(hvp);
}

int wren_sip_hdr_1token_build(const void* p, char* buf, std::size_t len) {
    wren_wbuf w = wren_wbuf_make(buf, len);
    // The token is written exactly as it was received.
    wren_wbuf_puts(&w, static_cast<const wren_str*>(p));
    return wren_wbuf_result(&w);
}
