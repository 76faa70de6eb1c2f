/*
 * Builds the client side of Digest authentication. wren_sip_digest_gen_authz checks a parsed
 * challenge, then hashes HA1, an optional MD5-sess step, HA2 and the response through
 * wren_sip_hdr_authz_md5_hex, and lays the resulting credentials out in one heap block.
 * wren_sip_digest_pick_challenge chooses which of several WWW-Authenticate or Proxy-Authenticate
 * values to answer, after folding parameters whose names differ only in case into the named
 * fields. Client nonces come from the platform random source as lower-case hex. The MD5 context
 * and the HA1 buffer are wiped with wren_secure_wipe before they go out of scope.
 */
#include "wren_sip_digest.h"

#include <cstring>

#include "external/wren_md5.h"
#include "wren_platform.h"

namespace {

// Digits indexed by a nibble value 0..15 when a client nonce is written.
constexpr char hexdig[] = "0123456789abcdef";
// The nonce count sent with every qop answer; this code builds one answer per challenge, so the
// count is fixed at the first.
const wren_str nc_first = WREN_STR_LIT("00000001");

// Wipes memory that held secret-derived bytes; the compiler may not drop the stores.
void wipe(void* p, std::size_t n) { wren_secure_wipe(p, n); }

// A value we echo inside our header must not carry a line break or another control character:
// a challenge must not be able to write headers into our request.
bool clean_value(const wren_str* sp)
{
    // Tab is allowed; any other byte below 0x20, and DEL, rejects the value. An empty string
    // passes.
    for (std::size_t i = 0; i < sp->l; i++) {
        const unsigned char c = sp->s._uro[i];
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

// Bytes of a quoted-string's contents with its quoted pairs (backslash + byte) undone: the
// value the hashes use. out must hold sp->l bytes.
wren_str unquote(const wren_str* sp, char* out)
{
    std::size_t n = 0;
    // A backslash at the very end has no following byte and is kept as itself; a\"b (4 bytes)
    // becomes a"b (3 bytes). n never exceeds sp->l, which is why out needs only sp->l bytes.
    for (std::size_t i = 0; i < sp->l; i++) {
        char c = sp->s.ro[i];
        if (c == '\\' && i + 1 < sp->l)
            c = sp->s.ro[++i];
        out[n++] = c;
    }
    return wren_str_make(out, n);
}

// Length of sp written as the contents of a quoted-string (backslash before '"' and '\').
std::size_t quoted_len(const wren_str* sp)
{
    // Each '"' or '\' costs one extra byte, so a"b gives 4. This must agree with put_quoted,
    // because gen_authz sizes its single allocation from it.
    std::size_t n = sp->l;
    for (std::size_t i = 0; i < sp->l; i++)
        if (sp->s.ro[i] == '"' || sp->s.ro[i] == '\\')
            n++;
    return n;
}

// Writes sp escaped at 'at', points dst at the written bytes and returns the end, so successive
// calls pack strings into one buffer.
char* put_quoted(char* at, const wren_str* sp, wren_str* dst)
{
    char* start = at;
    for (std::size_t i = 0; i < sp->l; i++) {
        const char c = sp->s.ro[i];
        if (c == '"' || c == '\\')
            *at++ = '\\';
        *at++ = c;
    }
    *dst = wren_str_make(start, static_cast<std::size_t>(at - start));
    return at;
}

// Copies sp unchanged; the memcpy is skipped for an empty string so an empty view's data is never
// read.
char* put(char* at, const wren_str* sp, wren_str* dst)
{
    if (sp->l)
        std::memcpy(at, sp->s.ro, sp->l);
    *dst = wren_str_make(at, sp->l);
    return at + sp->l;
}

// A view of the 32 hex digits, leaving out the NUL that md5_hex writes after them.
wren_str hex_view(const char* h) { return wren_str_make(h, WREN_DIGEST_HEX_LEN); }

// Scratch for the unquoted challenge values: realm, nonce. Challenges longer than this are
// refused rather than truncated.
constexpr std::size_t max_unquoted = 512;

} // namespace

// A ':' goes between parts only, never before the first or after the last; {user, realm, pw}
// hashes "user:realm:pw".
void wren_sip_hdr_authz_md5_hex(char out[33], std::size_t nparts, const wren_str* partsp)
{
    md5_ctx c;
    md5_init(&c);
    for (std::size_t i = 0; i < nparts; i++) {
        if (i)
            md5_update(&c, ":", 1);
        md5_update(&c, partsp[i].s.ro, partsp[i].l);
    }
    std::uint8_t d[MD5_DIGEST_LEN];
    md5_finalize(&c, d);
    md5_format(d, out);
    // The context still holds the last block it hashed (user:realm:password for HA1).
    wren_secure_wipe(&c, sizeof c);
    wren_secure_wipe(d, sizeof d);
}

bool wren_sip_hdr_authz_ci_equal(const wren_str* sp, const char* text)
{
    const wren_str t = wren_str_cstr(text);
    return wren_str_ieq(sp, &t);
}

bool wren_sip_hdr_authz_supported_qop(const wren_str* qoplistp, const wren_str* qopp)
{
    if (qoplistp == nullptr || qopp == nullptr || qopp->l == 0)
        return false;
    // Splits on commas and trims spaces from each token before the case-insensitive compare, so
    // the list "auth, auth-int" accepts qop "AUTH-INT". An empty token never matches, because qopp
    // is non-empty.
    wren_str it = *qoplistp;
    while (it.l) {
        wren_str tok{};
        const char* comma = static_cast<const char*>(std::memchr(it.s.ro, ',', it.l));
        if (comma != nullptr) {
            tok = wren_str_make(it.s.ro, static_cast<std::size_t>(comma - it.s.ro));
            // The rest begins after the comma; its length drops by the token plus the comma.
            it = wren_str_make(comma + 1, it.l - tok.l - 1);
        } else {
            tok = it;
            it = wren_str{};
        }
        wren_str_ltrim_sp(&tok);
        wren_str_rtrim_sp(&tok);
        if (wren_str_ieq(&tok, qopp))
            return true;
    }
    return false;
}

bool wren_sip_hdr_authz_gen_cnonce(char* buf, wren_str* dstp)
{
    // Random, not the time of day: a client nonce a server can predict protects nothing.
    return wren_sip_digest_cnonce(buf, dstp) == 0;
}

int wren_sip_digest_cnonce(char buf[WREN_DIGEST_CNONCE_LEN + 1], wren_str* dstp)
{
    // Half as many random bytes as digits: 8 bytes give 16 digits, high nibble first, so a byte
    // 0xa3 writes "a3".
    unsigned char rnd[WREN_DIGEST_CNONCE_LEN / 2];
    if (wren_platform_random_fill(rnd, sizeof rnd) != 0)
        return -1;
    for (std::size_t i = 0; i < sizeof rnd; i++) {
        buf[2 * i] = hexdig[rnd[i] >> 4];
        buf[2 * i + 1] = hexdig[rnd[i] & 15];
    }
    buf[WREN_DIGEST_CNONCE_LEN] = '\0';
    *dstp = wren_str_make(buf, WREN_DIGEST_CNONCE_LEN);
    return 0;
}

bool wren_sip_hdr_auth_is_stale(const wren_sip_hdr_auth* challengep)
{
    if (challengep == nullptr)
        return false;
    // Only the first parameter named stale (in any case) decides; its value must equal true,
    // ignoring case.
    for (int i = 0; i < challengep->nparams; i++) {
        const wren_tvpair* p = &challengep->params[i];
        if (wren_sip_hdr_authz_ci_equal(&p->token, "stale"))
            return wren_sip_hdr_authz_ci_equal(&p->value, "true");
    }
    return false;
}

wren_sip_hdr_authz* wren_sip_digest_gen_authz(wren_msg_heap* mhp, const wren_sip_hdr_auth* cp,
                                              const wren_str* usernamep, const wren_str* passwordp,
                                              const wren_str* methodp, const wren_str* urip,
                                              const wren_str* bodyp, const wren_str* qopp,
                                              const wren_str* cnoncep)
{
    // Body and qop may be null and are then treated as empty; every other input is required.
    if (mhp == nullptr || cp == nullptr || usernamep == nullptr || passwordp == nullptr ||
        methodp == nullptr || urip == nullptr)
        return nullptr;
    const wren_str empty{};
    if (bodyp == nullptr)
        bodyp = &empty;
    if (qopp == nullptr)
        qopp = &empty;

    // 1. What can be answered.
    if (!wren_sip_hdr_authz_ci_equal(&cp->scheme, "Digest") || cp->realm.l == 0 || cp->nonce.l == 0)
        return nullptr;
    bool sess = false;
    // No algorithm parameter means plain MD5; any algorithm other than MD5 or MD5-sess makes the
    // challenge unanswerable.
    if (cp->algorithm.l) {
        if (wren_sip_hdr_authz_ci_equal(&cp->algorithm, "MD5-sess"))
            sess = true;
        else if (!wren_sip_hdr_authz_ci_equal(&cp->algorithm, "MD5"))
            return nullptr;
    }
    // Each of these values ends up in our header; the password is left out because it only enters
    // the first hash.
    if (!clean_value(&cp->realm) || !clean_value(&cp->nonce) || !clean_value(&cp->opaque) ||
        !clean_value(&cp->algorithm) || !clean_value(usernamep) || !clean_value(urip) ||
        !clean_value(qopp))
        return nullptr;
    // Realm and nonce are unquoted into 512-byte stack buffers; unquoting never lengthens a value,
    // so this bound keeps both writes in range.
    if (cp->realm.l > max_unquoted || cp->nonce.l > max_unquoted)
        return nullptr;

    // 2. qop: the caller's choice, exactly as written, when the challenge offers it.
    const bool use_qop = qopp->l != 0;
    if (cp->qop.l) {
        if (!wren_sip_hdr_authz_supported_qop(&cp->qop, qopp))
            return nullptr;
    } else if (use_qop) {
        return nullptr;
    }
    const bool auth_int = use_qop && wren_sip_hdr_authz_ci_equal(qopp, "auth-int");

    char realm_buf[max_unquoted];
    char nonce_buf[max_unquoted];
    const wren_str realm = unquote(&cp->realm, realm_buf);
    const wren_str nonce = unquote(&cp->nonce, nonce_buf);

    // 3.-5. HA1, the client nonce, MD5-sess.
    char ha1[WREN_DIGEST_HEX_LEN + 1];
    {
        const wren_str parts[] = {*usernamep, realm, *passwordp};
        wren_sip_hdr_authz_md5_hex(ha1, 3, parts);
    }
    char cnonce_buf[WREN_DIGEST_CNONCE_LEN + 1];
    wren_str cnonce{};
    // A client nonce is needed both for qop answers and for the MD5-sess HA1; one given by the
    // caller is checked like any other echoed value.
    if (use_qop || sess) {
        if (cnoncep != nullptr && cnoncep->l)
            cnonce = *cnoncep;
        else if (wren_sip_digest_cnonce(cnonce_buf, &cnonce) != 0) {
            wipe(ha1, sizeof ha1);
            return nullptr;
        }
        if (!clean_value(&cnonce)) {
            wipe(ha1, sizeof ha1);
            return nullptr;
        }
    }
    if (sess) {
        // ha1 is input and output at once: every part is hashed before the digest is written back
        // over it.
        const wren_str parts[] = {hex_view(ha1), nonce, cnonce};
        wren_sip_hdr_authz_md5_hex(ha1, 3, parts);
    }

    // 6. HA2.
    char ha2[WREN_DIGEST_HEX_LEN + 1];
    // auth-int folds the MD5 of the body (of the empty string when no body was given) into HA2.
    if (auth_int) {
        char hbody[WREN_DIGEST_HEX_LEN + 1];
        wren_sip_hdr_authz_md5_hex(hbody, 1, bodyp);
        const wren_str parts[] = {*methodp, *urip, hex_view(hbody)};
        wren_sip_hdr_authz_md5_hex(ha2, 3, parts);
    } else {
        const wren_str parts[] = {*methodp, *urip};
        wren_sip_hdr_authz_md5_hex(ha2, 2, parts);
    }

    // 7. The response.
    char resp[WREN_DIGEST_HEX_LEN + 1];
    // With qop the response is MD5(HA1:nonce:nc:cnonce:qop:HA2); without it, MD5(HA1:nonce:HA2).
    if (use_qop) {
        const wren_str parts[] = {hex_view(ha1), nonce, nc_first, cnonce, *qopp, hex_view(ha2)};
        wren_sip_hdr_authz_md5_hex(resp, 6, parts);
    } else {
        const wren_str parts[] = {hex_view(ha1), nonce, hex_view(ha2)};
        wren_sip_hdr_authz_md5_hex(resp, 3, parts);
    }
    wipe(ha1, sizeof ha1);

    // 8. One allocation: the record and its strings. Realm, nonce and opaque go back exactly as
    // the challenge quoted them; our own username and URI are quoted here.
    const wren_str scheme = WREN_STR_LIT("Digest");
    const wren_str response = hex_view(resp);
    // The record and every string it points to share one allocation; this sum must equal what the
    // put calls below write, with username, URI and cnonce counted in their escaped length.
    std::size_t need = sizeof(wren_sip_hdr_authz) + scheme.l + quoted_len(usernamep) + cp->realm.l +
                       cp->nonce.l + quoted_len(urip) + response.l + cp->algorithm.l + cp->opaque.l;
    if (use_qop)
        need += qopp->l + nc_first.l + quoted_len(&cnonce);
    auto* ap = static_cast<wren_sip_hdr_authz*>(wren_msg_heap_alloc(mhp, need));
    if (ap == nullptr)
        return nullptr;
    *ap = wren_sip_hdr_authz{};
    // Strings are packed directly after the record, in the same order their sizes were summed.
    char* at = reinterpret_cast<char*>(ap + 1);
    at = put(at, &scheme, &ap->scheme);
    at = put_quoted(at, usernamep, &ap->username);
    at = put(at, &cp->realm, &ap->realm);
    at = put(at, &cp->nonce, &ap->nonce);
    at = put_quoted(at, urip, &ap->uri);
    at = put(at, &response, &ap->response);
    if (cp->algorithm.l)
        at = put(at, &cp->algorithm, &ap->algorithm);
    if (cp->opaque.l)
        at = put(at, &cp->opaque, &ap->opaque);
    if (use_qop) {
        at = put(at, qopp, &ap->qop);
        at = put(at, &nc_first, &ap->nc);
        at = put_quoted(at, &cnonce, &ap->cnonce);
    }
    return ap;
}

namespace {

// The same scheme and algorithm test gen_authz applies: Digest with MD5, MD5-sess or no algorithm.
bool answerable(const wren_sip_hdr_auth* ap)
{
    return wren_sip_hdr_authz_ci_equal(&ap->scheme, "Digest") &&
           (ap->algorithm.l == 0 || wren_sip_hdr_authz_ci_equal(&ap->algorithm, "MD5") ||
            wren_sip_hdr_authz_ci_equal(&ap->algorithm, "MD5-sess"));
}

// Parameter names compare without regard to case: "Realm" or "NONCE" fill the fields too.
void fold_known_names(wren_sip_hdr_auth* ap)
{
    struct known {
        const char* name;
        wren_str wren_sip_hdr_auth::*field;
    };
    static const known names[] = {
        {"realm", &wren_sip_hdr_auth::realm},         {"nonce", &wren_sip_hdr_auth::nonce},
        {"qop", &wren_sip_hdr_auth::qop},             {"algorithm", &wren_sip_hdr_auth::algorithm},
        {"opaque", &wren_sip_hdr_auth::opaque},
    };
    // A field already set is left alone, so a value the parser filled, or the first parameter that
    // matches, wins over later ones.
    for (int i = 0; i < ap->nparams; i++)
        for (const known& k : names)
            if ((ap->*k.field).l == 0 && wren_sip_hdr_authz_ci_equal(&ap->params[i].token, k.name))
                ap->*k.field = ap->params[i].value;
}

} // namespace

int wren_sip_digest_pick_challenge(wren_msg* msg, unsigned hf_id, wren_sip_hdr_auth* outp)
{
    // hf_id is a bit index into the 64-bit presence mask, hence the bound.
    if (msg == nullptr || outp == nullptr || hf_id >= 64)
        return -1;
    if ((msg->hdr_masks.present & WREN_HF_MASK(hf_id)) == 0)
        return -3;
    wren_sip_hdr_match m{};
    m.hdrslen = WREN_SIP_HDR_MATCH_MAX;
    // Collects up to WREN_SIP_HDR_MATCH_MAX headers of this kind; a failure there, or a header
    // without a parsed value, reports -1.
    if (wren_sip_msg_parse_hdrs_get(msg, WREN_HF_MASK(hf_id), 0, &m) != 0)
        return -1;
    if (m.nhdrs == 0)
        return -3;
    const wren_sip_hdr_auth* pick = nullptr;
    for (std::size_t i = 0; i < m.nhdrs; i++) {
        const wren_sip_hdr_auth* ap = m.hdrsp[i]->parsed.auth;
        if (ap == nullptr)
            return -1;
        // Folding works on a copy, so a challenge that is passed over leaves the parsed header as
        // it was.
        wren_sip_hdr_auth c = *ap;
        fold_known_names(&c);
        if (answerable(&c)) {
            *outp = c;
            return 0;
        }
        if (pick == nullptr)
            pick = ap;
    }
    *outp = *pick;
    fold_known_names(outp);
    return 0;
}
