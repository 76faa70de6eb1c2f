/*
 * Parses SIP URI text into a wren_sip_uri whose strings are views into the input, writes such a
 * record back out as text, logs its parts and looks up its parameters. Parsing works from left to
 * right: the scheme up to the first ':', an optional userinfo up to '@', then hostport, then ';'
 * parameters and '?' headers, with host and port taken apart by wren_sip_hostport_split. The
 * record and all its pairs are built on the caller's heap through one wren_tvp accumulator, so
 * parameters and headers share one array behind the record, headers after parameters.
 * wren_sip_uri_build writes the fields back in the order the parser took them.
 */
#include "wren_sip_uri.h"

#include <cstring>

#include "wren_platform.h"
#include "wren_tvp.h"
#include "wren_wbuf.h"

static bool scheme_ok(const wren_str* s) {
    // ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
    if (s->l == 0) {
        return false;
    }
    for (std::size_t i = 0; i < s->l; i++) {
        unsigned char c = s->s._uro[i];
        // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z' and moves no other byte into that range, so
        // one check covers both cases.
        bool alpha = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Splits "host[:port]" or "[v6]:port"; the port must be 1..65535 when written.
int wren_sip_hostport_split(const wren_str* hp, wren_str* host, std::uint32_t* port, bool trim) {
    wren_str h = *hp, p = wren_str_make(nullptr, 0);
    bool has_port = false;
    if (hp->l > 0 && hp->s.ro[0] == '[') {
        const char* e = static_cast<const char*>(std::memchr(hp->s.ro, ']', hp->l));
        if (e == nullptr) {
            return -1;
        }
        // hl runs through the ']' itself: for "[::1]:5060" it is 5, so h is "[::1]" and after is
        // ":5060".
        std::size_t hl = static_cast<std::size_t>(e - hp->s.ro) + 1;
        if (hl < 3) {
            return -1; // "[]"
        }
        h = wren_str_make(hp->s.ro, hl);
        wren_str after = wren_str_make(hp->s.ro + hl, hp->l - hl);
        if (trim) {
            wren_str_ltrim(&after);
        }
        if (after.l > 0) {
            // Anything but ':' after the bracket, such as "[::1]x", is refused rather than
            // ignored.
            if (after.s.ro[0] != ':') {
                return -1;
            }
            p = wren_str_make(after.s.ro + 1, after.l - 1);
            has_port = true;
        }
    } else if (wren_str_split(hp, ':', &h, &p) == 0) {
        has_port = true;
    }
    if (trim) {
        wren_str_rtrim(&h);
        wren_str_ltrim(&p);
    }
    if (h.l == 0) {
        return -1;
    }
    std::uint32_t pv = 0;
    // A written but empty port ("host:") fails here too, because the decimal reader refuses empty
    // text; port 0 fails through the minimum of 1.
    if (has_port && wren_str_dec_u32(&p, &pv, 1, 65535) != 0) {
        return -1;
    }
    *host = h;
    *port = pv;
    return 0;
}

wren_sip_uri* wren_sip_uri_parse(wren_msg_heap* mhp, const wren_str* surip) {
    wren_str scheme, rest;
    // An empty scheme (":x") is split off as an empty string and refused by scheme_ok.
    if (surip->l == 0 || wren_str_split(surip, ':', &scheme, &rest) != 0 || !scheme_ok(&scheme)) {
        return nullptr;
    }
    // No white space or control bytes anywhere in a URI: a URI copied into an outgoing header
    // must not be able to end that header.
    for (std::size_t i = 0; i < surip->l; i++) {
        unsigned char c = surip->s._uro[i];
        if (c <= 0x20 || c == 0x7f) {
            return nullptr;
        }
    }
    wren_str user = wren_str_make(nullptr, 0), password = user, userinfo, after;
    // The split is at the first '@'; a later '@' stays in the host part and is refused by the
    // check below.
    if (rest.l != 0 && wren_str_split(&rest, '@', &userinfo, &after) == 0) {
        // Without a ':' the whole userinfo is the user and the password stays empty.
        if (wren_str_split(&userinfo, ':', &user, &password) != 0) {
            user = userinfo;
        }
        if (user.l == 0) {
            return nullptr; // "sip:@h": a user part that is not there
        }
        rest = after;
    }
    wren_str hostport, prest = wren_str_make(nullptr, 0), params = prest, hdrs = prest;
    bool has_hdrs = false, has_params = false;
    // A ';' makes the rest of the text parameters, with headers starting at the first '?' after
    // it.
    if (rest.l != 0 && wren_str_split(&rest, ';', &hostport, &prest) == 0) {
        has_params = true;
        if (prest.l == 0 || wren_str_split(&prest, '?', &params, &hdrs) != 0) {
            params = prest;
        } else {
            has_hdrs = true;
        }
    } else if (rest.l != 0 && wren_str_split(&rest, '?', &hostport, &hdrs) == 0) {
        has_hdrs = true;
    } else {
        hostport = rest;
    }
    wren_str host;
    std::uint32_t port = 0;
    if (hostport.l == 0 || wren_sip_hostport_split(&hostport, &host, &port, false) != 0 ||
        std::memchr(host.s.ro, '@', host.l) != nullptr) {
        return nullptr; // a second '@' would be read as a user part once written out again
    }
    wren_tvp_acc a;
    auto* up = static_cast<wren_sip_uri*>(wren_tvp_begin(&a, mhp, sizeof(wren_sip_uri)));
    if (up == nullptr) {
        return nullptr;
    }
    if (has_params && wren_tvp_add_list(&a, params, ';', false, true) != 0) {
        wren_tvp_abort(&a);
        return nullptr;
    }
    // np counts only the parameters, so the header pairs that follow start at index np of the same
    // array.
    int np = a.n;
    if (has_hdrs && wren_tvp_add_list(&a, hdrs, '&', false, true) != 0) {
        wren_tvp_abort(&a);
        return nullptr;
    }
    up->proto = scheme;
    up->user = user;
    up->password = password;
    up->host = host;
    up->port = port;
    up->nparams = np;
    up->nhdrs = a.n - np;
    // Both pointers are taken after every pair is added, from the record's fixed base plus its
    // rounded size.
    up->parameters = np ? wren_tvp_pairs(&a) : nullptr;
    up->headers = up->nhdrs ? wren_tvp_pairs(&a) + np : nullptr;
    return up;
}

// Writes scheme, ':', user with an optional ":password" and '@', host, ":port" when non-zero,
// parameters, then headers joined by '?' and '&'; a password is written only with a user.
int wren_sip_uri_build(const wren_sip_uri* up, char* buf, std::size_t len) {
    wren_wbuf w = wren_wbuf_make(buf, len);
    wren_wbuf_puts(&w, &up->proto);
    wren_wbuf_putc(&w, ':');
    if (up->user.l) {
        wren_wbuf_puts(&w, &up->user);
        if (up->password.l) {
            wren_wbuf_putc(&w, ':');
            wren_wbuf_puts(&w, &up->password);
        }
        wren_wbuf_putc(&w, '@');
    }
    wren_wbuf_puts(&w, &up->host);
    if (up->port) {
        wren_wbuf_putc(&w, ':');
        wren_wbuf_putu(&w, up->port);
    }
    wren_wbuf_put_params(&w, up->parameters, up->nparams, ';');
    for (int i = 0; i < up->nhdrs; i++) {
        wren_wbuf_putc(&w, i == 0 ? '?' : '&');
        wren_wbuf_puts(&w, &up->headers[i].token);
        // A header without a value is written as its name alone, with no '='.
        if (up->headers[i].value.l) {
            wren_wbuf_putc(&w, '=');
            wren_wbuf_puts(&w, &up->headers[i].value);
        }
    }
    return wren_wbuf_result(&w);
}

// Supplies the int precision and the pointer that a "%.*s" conversion takes, so views without a
// NUL can be logged.
#define SF(x) static_cast<int>((x).l), (x).s.ro

void wren_sip_uri_dump(const wren_sip_uri* up, const char* log_tag, const char* log_pref) {
    const char* m = "";
    wren_log_write(0, log_tag, "%s%s.proto = \"%.*s\"", log_pref, m, SF(up->proto));
    wren_log_write(0, log_tag, "%s%s.user = \"%.*s\"", log_pref, m, SF(up->user));
    wren_log_write(0, log_tag, "%s%s.password = \"%.*s\"", log_pref, m, SF(up->password));
    wren_log_write(0, log_tag, "%s%s.host = \"%.*s\"", log_pref, m, SF(up->host));
    if (up->port) {
        wren_log_write(0, log_tag, "%s%s.port = %u", log_pref, m, up->port);
    }
    for (int i = 0; i < up->nparams; i++) {
        wren_log_write(0, log_tag, "%s%s.parameters[%d] = \"%.*s\"=\"%.*s\"", log_pref, m, i,
                       SF(up->parameters[i].token), SF(up->parameters[i].value));
    }
    for (int i = 0; i < up->nhdrs; i++) {
        wren_log_write(0, log_tag, "%s%s.headers[%d] = \"%.*s\"=\"%.*s\"", log_pref, m, i, SF(up->headers[i].token),
                       SF(up->headers[i].value));
    }
}

// Scans the parameters in order and returns a pointer to the first match's value; a parameter
// written without '=' gives a non-null pointer to an empty value, which tells presence apart from
// absence.
const wren_str* wren_sip_uri_get_param(const wren_sip_uri* up, const char* name) {
    wren_str n = wren_str_cstr(name);
    for (int i = 0; i < up->nparams; i++) {
        if (wren_str_ieq(&up->parameters[i].token, &n)) {
            return &up->parameters[i].value;
        }
    }
    return nullptr;
}
