/*
 * Parses Digest-style challenge header values into a record of five known fields plus a list of
 * other name=value pairs, and writes challenge and credential records back as text, with dump
 * routines for logging. The parser walks one value left to right with a single index. It allocates
 * the record through a pair accumulator on the message heap, so pair storage ends up behind the
 * record, and any failure aborts the accumulator, leaving the heap as it was. The builders share
 * one helper that writes a name=value pair with optional quotes and a comma before every pair but
 * the first, all through a bounded write buffer.
 */
#include "wren_sip_hdr_auth.h"

#include <cstring>

#include "wren_platform.h"
#include "wren_tvp.h"
#include "wren_wbuf.h"

// Expands to the length and pointer pair that a "%.*s" format expects, so views without a
// terminating NUL print correctly.
#define SF(x) static_cast<int>((x).l), (x).s.ro


static bool name_is(const wren_str* n, const char* lit) {
    wren_str k = wren_str_cstr(lit);
    return wren_str_eq(n, &k);
}

// Example: `Digest realm="x", nonce="y", stale=FALSE` gives scheme Digest, realm x, nonce y and
// one extra pair stale/FALSE; every string is a view into hvp's text, which must outlive the
// record.
void* wren_sip_hdr_auth_parse(wren_msg_heap* mhp, const wren_str* hvp) {
    const unsigned char* p = hvp->s._uro;
    std::size_t n = hvp->l, i = 0;
    // The scheme ends at the first white space; a challenge without parameters is refused.
    while (i < n && !wren_is_lws(p[i])) {
        i++;
    }
    // i == 0 means the value starts with white space, so there is no scheme; i == n means nothing
    // follows the scheme.
    if (i == 0 || i == n) {
        return nullptr;
    }
    wren_str scheme = wren_str_make(hvp->s.ro, i);
    wren_tvp_acc a;
    // The accumulator allocates the record first, so pairs added later are placed after it and an
    // abort releases both.
    auto* ap = static_cast<wren_sip_hdr_auth*>(wren_tvp_begin(&a, mhp, sizeof(wren_sip_hdr_auth)));
    if (ap == nullptr) {
        return nullptr;
    }
    ap->scheme = scheme;
    // A separator is any run of commas and white space, so "a=1,, b=2" and "a=1 b=2" both read as
    // two pairs.
    auto skip_sep = [&]() {
        while (i < n && (p[i] == ',' || wren_is_lws(p[i]))) {
            i++;
        }
    };
    skip_sep();
    if (i == n) {
        goto fail; // the scheme alone
    }
    while (i < n) {
        std::size_t ns = i;
        // The name runs up to the next '='; a name with no '=' after it fails the whole parse.
        while (i < n && p[i] != '=') {
            i++;
        }
        if (i == n) {
            goto fail;
        }
        wren_str name = wren_str_make(hvp->s.ro + ns, i - ns);
        wren_str_rtrim(&name);
        if (name.l == 0) {
            goto fail;
        }
        i++; // '='
        while (i < n && wren_is_lws(p[i])) {
            i++;
        }
        if (i == n) {
            goto fail;
        }
        wren_str value;
        if (p[i] == '"') {
            std::size_t vs = ++i;
            // A backslash keeps the next byte inside the string; the text is not unescaped.
            while (i < n && p[i] != '"') {
                // Example: for "a\"b" the scan steps over the escaped quote, and the value is the
                // four bytes a\"b; a backslash that is the last byte advances by one and then
                // reaches the end.
                i += (p[i] == '\\' && i + 1 < n) ? 2 : 1;
            }
            if (i >= n) {
                goto fail;
            }
            value = wren_str_make(hvp->s.ro + vs, i - vs);
            i++;
        } else {
            std::size_t vs = i;
            // An unquoted value ends at the next comma, with trailing white space trimmed, so "MD5
            // ,qop=auth" yields MD5.
            while (i < n && p[i] != ',') {
                i++;
            }
            value = wren_str_make(hvp->s.ro + vs, i - vs);
            wren_str_rtrim(&value);
        }
        // A repeated known name overwrites the earlier value, while names outside these five keep
        // every occurrence, in order, as extra pairs.
        if (name_is(&name, "realm")) {
            ap->realm = value;
        } else if (name_is(&name, "nonce")) {
            ap->nonce = value;
        } else if (name_is(&name, "qop")) {
            ap->qop = value;
        } else if (name_is(&name, "algorithm")) {
            ap->algorithm = value;
        } else if (name_is(&name, "opaque")) {
            ap->opaque = value;
        } else if (wren_tvp_add(&a, &name, &value) != 0) {
            goto fail;
        }
        skip_sep();
    }
    // Set only after the loop, because the pair storage is final only once no more pairs can be
    // added.
    ap->nparams = a.n;
    ap->params = a.n ? wren_tvp_pairs(&a) : nullptr;
    return ap;
fail:
    wren_tvp_abort(&a);
    return nullptr;
}

// An empty view never contains c.
static bool has_byte(const wren_str* s, char c) { return s->l && std::memchr(s->s.ro, c, s->l) != nullptr; }

// Writes one pair, with a leading comma unless *first is still set; the value goes out as held, so
// a quoted value keeps any backslash escapes it was parsed with.
static void put_q(wren_wbuf* w, bool* first, const char* name, const wren_str* v, bool quoted) {
    if (!*first) {
        wren_wbuf_putc(w, ',');
    }
    *first = false;
    wren_wbuf_putz(w, name);
    wren_wbuf_putc(w, '=');
    if (quoted) {
        wren_wbuf_putc(w, '"');
    }
    wren_wbuf_puts(w, v);
    if (quoted) {
        wren_wbuf_putc(w, '"');
    }
}

// Empty fields are left out, and the space after the scheme is written only when at least one pair
// follows, so a bare scheme comes out alone.
int wren_sip_hdr_auth_build(const void* vp, char* buf, std::size_t len) {
    const auto* ap = static_cast<const wren_sip_hdr_auth*>(vp);
    wren_wbuf w = wren_wbuf_make(buf, len);
    wren_wbuf_puts(&w, &ap->scheme);
    bool any = ap->realm.l || ap->nonce.l || ap->qop.l || ap->algorithm.l || ap->opaque.l || ap->nparams;
    if (any) {
        wren_wbuf_putc(&w, ' ');
    }
    bool first = true;
    if (ap->realm.l) {
        put_q(&w, &first, "realm", &ap->realm, true);
    }
    if (ap->nonce.l) {
        put_q(&w, &first, "nonce", &ap->nonce, true);
    }
    if (ap->qop.l) {
        // qop is quoted only when it holds a list: auth,auth-int becomes qop="auth,auth-int",
        // while a single auth stays bare; algorithm is never quoted.
        put_q(&w, &first, "qop", &ap->qop, has_byte(&ap->qop, ','));
    }
    if (ap->algorithm.l) {
        put_q(&w, &first, "algorithm", &ap->algorithm, false);
    }
    if (ap->opaque.l) {
        put_q(&w, &first, "opaque", &ap->opaque, true);
    }
    for (int k = 0; k < ap->nparams; k++) {
        const wren_tvpair* t = &ap->params[k];
        // An extra pair is quoted when its value holds a comma or a space; an empty, unquoted
        // value writes the name alone, so a token stale with an empty value gives just stale.
        bool q = has_byte(&t->value, ',') || has_byte(&t->value, ' ');
        if (!first) {
            wren_wbuf_putc(&w, ',');
        }
        first = false;
        wren_wbuf_puts(&w, &t->token);
        if (t->value.l || q) {
            wren_wbuf_putc(&w, '=');
            if (q) {
                wren_wbuf_putc(&w, '"');
            }
            wren_wbuf_puts(&w, &t->value);
            if (q) {
                wren_wbuf_putc(&w, '"');
            }
        }
    }
    return wren_wbuf_result(&w);
}

void wren_sip_hdr_auth_dump(const void* vp, const char* log_tag, const char* log_pref, const char* canname) {
    const auto* ap = static_cast<const wren_sip_hdr_auth*>(vp);
    wren_log_write(0, log_tag, "%s%s.scheme = \"%.*s\"", log_pref, canname, SF(ap->scheme));
    wren_log_write(0, log_tag, "%s%s.realm = \"%.*s\"", log_pref, canname, SF(ap->realm));
    wren_log_write(0, log_tag, "%s%s.nonce = \"%.*s\"", log_pref, canname, SF(ap->nonce));
    wren_log_write(0, log_tag, "%s%s.qop = \"%.*s\"", log_pref, canname, SF(ap->qop));
    wren_log_write(0, log_tag, "%s%s.algorithm = \"%.*s\"", log_pref, canname, SF(ap->algorithm));
    wren_log_write(0, log_tag, "%s%s.opaque = \"%.*s\"", log_pref, canname, SF(ap->opaque));
    for (int k = 0; k < ap->nparams; k++) {
        wren_log_write(0, log_tag, "%s%s.params[%d] = \"%.*s\"=\"%.*s\"", log_pref, canname, k,
                       SF(ap->params[k].token), SF(ap->params[k].value));
    }
}

// The scheme written is always Digest, whatever zp->scheme holds. username, realm, nonce, uri and
// response are written even when empty, and nc and cnonce go out only together with a non-empty
// qop, with qop and nc unquoted.
int wren_sip_hdr_authz_build(const void* vp, char* buf, std::size_t len) {
    const auto* zp = static_cast<const wren_sip_hdr_authz*>(vp);
    wren_wbuf w = wren_wbuf_make(buf, len);
    wren_wbuf_putz(&w, "Digest ");
    bool first = true;
    put_q(&w, &first, "username", &zp->username, true);
    put_q(&w, &first, "realm", &zp->realm, true);
    put_q(&w, &first, "nonce", &zp->nonce, true);
    put_q(&w, &first, "uri", &zp->uri, true);
    put_q(&w, &first, "response", &zp->response, true);
    if (zp->algorithm.l) {
        put_q(&w, &first, "algorithm", &zp->algorithm, false);
    }
    if (zp->qop.l) {
        put_q(&w, &first, "qop", &zp->qop, false);
        put_q(&w, &first, "nc", &zp->nc, false);
        put_q(&w, &first, "cnonce", &zp->cnonce, true);
    }
    if (zp->opaque.l) {
        put_q(&w, &first, "opaque", &zp->opaque, true);
    }
    return wren_wbuf_result(&w);
}

void wren_sip_hdr_authz_dump(const void* vp, const char* log_tag, const char* log_pref, const char* canname) {
    const auto* zp = static_cast<const wren_sip_hdr_authz*>(vp);
    wren_log_write(0, log_tag, "%s%s.scheme = \"%.*s\"", log_pref, canname, SF(zp->scheme));
    wren_log_write(0, log_tag, "%s%s.username = \"%.*s\"", log_pref, canname, SF(zp->username));
    wren_log_write(0, log_tag, "%s%s.realm = \"%.*s\"", log_pref, canname, SF(zp->realm));
    wren_log_write(0, log_tag, "%s%s.nonce = \"%.*s\"", log_pref, canname, SF(zp->nonce));
    wren_log_write(0, log_tag, "%s%s.uri = \"%.*s\"", log_pref, canname, SF(zp->uri));
    wren_log_write(0, log_tag, "%s%s.response = \"%.*s\"", log_pref, canname, SF(zp->response));
    wren_log_write(0, log_tag, "%s%s.qop = \"%.*s\"", log_pref, canname, SF(zp->qop));
    wren_log_write(0, log_tag, "%s%s.nc = \"%.*s\"", log_pref, canname, SF(zp->nc));
    wren_log_write(0, log_tag, "%s%s.cnonce = \"%.*s\"", log_pref, canname, SF(zp->cnonce));
    wren_log_write(0, log_tag, "%s%s.algorithm = \"%.*s\"", log_pref, canname, SF(zp->algorithm));
    wren_log_write(0, log_tag, "%s%s.opaque = \"%.*s\"", log_pref, canname, SF(zp->opaque));
}
