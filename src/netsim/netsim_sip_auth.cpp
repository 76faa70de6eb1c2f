/*
 * Challenges and checks digest credentials for the built-in registrar without storing every nonce
 * it issues. make_nonce writes a nonce as 16 hex digits of issue time followed by an MD5, over the
 * random key, that time and the source address, so netsim_registrar_check can verify a returned
 * nonce just by rebuilding it from its own time. A response that matches the password is then aged
 * against NETSIM_REGISTRAR_NONCE_MS and passed to take_count, which keeps each nonce's highest
 * count in the small used table. forgotten_ms marks the newest issue time evicted from that table.
 * netsim_registrar_auth_init must run first so the key exists.
 */
#include "netsim/netsim_sip_auth.h"

#include "netsim/netsim_platform.h"

#include "external/wren_md5.h"
#include "wren_msg_heap.h"
#include "wren_sip_hdr_auth.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// 16 hex digits hold any uint64, so "%016llx" always yields exactly 16 characters; with the
// 32-character MD5 the nonce is 48, as the static_assert requires.
constexpr std::size_t TS_HEX = 16;                     // the issue time, ms, in hexadecimal
constexpr std::size_t NONCE_LEN = TS_HEX + 32;         // and the keyed hash of it
static_assert(NONCE_LEN == NETSIM_REGISTRAR_NONCE_LEN);

// A zero-length wren_str becomes an empty view without its pointer being read.
std::string_view sv(const wren_str& s)
{
    return s.l == 0 ? std::string_view() : std::string_view(s.s.ro, s.l);
}

// MD5 of the parts joined by ":", in lower-case hexadecimal.
void md5_join(std::initializer_list<std::string_view> parts, char out[MD5_HEX_LEN])
{
    md5_ctx c;
    md5_init(&c);
    bool first = true;
    for (std::string_view p : parts) {
        if (!first)
            md5_update(&c, ":", 1);
        md5_update(&c, p.data(), p.size());
        first = false;
    }
    uint8 d[MD5_DIGEST_LEN];
    md5_finalize(&c, d);
    md5_format(d, out);
    // The context has taken in the password when ha1 is made, so it is cleared before returning.
    explicit_bzero(&c, sizeof c);
}

// The nonce issued at ts to source: its time and the hash of the key with both.
void make_nonce(const netsim_registrar_auth* ap, uint64 ts, std::string_view source, char out[NONCE_LEN + 1])
{
    char tsx[TS_HEX + 1];
    std::snprintf(tsx, sizeof tsx, "%016llx", static_cast<unsigned long long>(ts));
    char h[MD5_HEX_LEN];
    // The raw key bytes come first: without them no one can compute a matching hash, and the
    // source ties the nonce to the address it was issued to.
    md5_join({std::string_view(reinterpret_cast<const char*>(ap->key), sizeof ap->key), tsx, source}, h);
    std::snprintf(out, NONCE_LEN + 1, "%s%s", tsx, h);
}

// Compares without stopping at the first difference.
bool same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Every byte difference is ORed in, so the time taken does not depend on where the first
    // mismatch lies; only a length difference returns early.
    unsigned char d = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    // The empty case skips strncasecmp, so the data pointer of an empty view is never passed to
    // it.
    return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

std::string_view param(const wren_sip_hdr_auth* a, std::string_view name)
{
    // The first parameter whose name matches, ignoring case, wins; an absent one gives an empty
    // view, which the later checks refuse (empty uri, a response not 32 long).
    for (int i = 0; i < a->nparams; ++i)
        if (equal_nocase(sv(a->params[i].token), name))
            return sv(a->params[i].value);
    return {};
}

// The nonce count: exactly 8 hexadecimal digits, above 0.
bool parse_nc(std::string_view nc, uint32* out)
{
    if (nc.size() != 8)
        return false;
    uint32 v = 0;
    for (char c : nc) {
        // Either case is taken: "0000000A" gives 10, "00000000" is refused by the final check, and
        // "0000000g" is refused here.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint32>(d);
    }
    *out = v;
    return v != 0;
}

// Takes the count nc for nonce (issued at ts, valid and in time): ok when it is above every
// count taken for that nonce.
netsim_auth_result take_count(netsim_registrar_auth* ap, uint64 now_ms, std::string_view nonce, uint64 ts, uint32 nc)
{
    netsim_registrar_nonce_use* slot = nullptr;
    // A nonce already in the table must count up: with 3 stored, nc 3 or 2 is replayed, and nc 4
    // is taken and stored.
    for (auto& u : ap->used) {
        if (u.valid && std::string_view(u.nonce, NONCE_LEN) == nonce) {
            if (nc <= u.nc)
                return netsim_auth_result::replayed;
            u.nc = nc;
            return netsim_auth_result::ok;
        }
    }
    // A nonce missing from the table yet issued no later than forgotten_ms may have been evicted
    // with its count, so a replay of it could not be told apart.
    if (ts <= ap->forgotten_ms)
        return netsim_auth_result::stale;
    // Takes the first free slot, freeing expired entries on the way; failing that, the entry with
    // the oldest issue time.
    for (auto& u : ap->used) {
        // A nonce past its time is stale whatever its count: its entry may go.
        if (u.valid && now_ms - u.issued_ms > NETSIM_REGISTRAR_NONCE_MS)
            u.valid = false;
        if (!u.valid) {
            slot = &u;
            break;
        }
        if (slot == nullptr || u.issued_ms < slot->issued_ms)
            slot = &u;
    }
    // Evicting a live entry issued at 1000 raises forgotten_ms to 1000, so an unlisted nonce
    // issued at 900 is then stale rather than counted from scratch.
    if (slot->valid && slot->issued_ms > ap->forgotten_ms)
        ap->forgotten_ms = slot->issued_ms;
    slot->valid = true;
    // The time stored is the one parsed from the nonce, not now_ms, so expiry and eviction order
    // follow issue time.
    slot->issued_ms = ts;
    slot->nc = nc;
    std::memcpy(slot->nonce, nonce.data(), NONCE_LEN);
    return netsim_auth_result::ok;
}

} // namespace

bool netsim_registrar_auth_init(netsim_registrar_auth* ap)
{
    *ap = netsim_registrar_auth{};
    // Everything else was zeroed first: the table is empty and forgotten_ms is 0.
    return netsim_random_bytes(ap->key, sizeof ap->key);
}

void netsim_registrar_auth_wipe(netsim_registrar_auth* ap)
{
    explicit_bzero(ap, sizeof *ap);
}

void netsim_registrar_challenge(const netsim_registrar_auth* ap, uint64 now_ms, std::string_view source, bool stale,
                                char* out, std::size_t out_len)
{
    char nonce[NONCE_LEN + 1];
    make_nonce(ap, now_ms, source, nonce);
    std::snprintf(out, out_len, "Digest realm=\"%s\", nonce=\"%s\", algorithm=MD5, qop=\"auth\"%s",
                  NETSIM_REGISTRAR_REALM, nonce, stale ? ", stale=true" : "");
}

netsim_auth_result netsim_registrar_check(netsim_registrar_auth* ap, uint64 now_ms, std::string_view source,
                                          const wren_str* authorization, std::string_view method,
                                          std::string_view user, std::string_view password)
{
    if (authorization == nullptr || authorization->l == 0)
        return netsim_auth_result::missing;
    // The parsed header is laid out in this stack buffer, so the check allocates nothing.
    alignas(8) unsigned char heap_buf[2048];
    wren_msg_heap heap;
    wren_msg_heap_init(&heap, heap_buf, sizeof heap_buf, nullptr, 0);
    netsim_auth_result r = netsim_auth_result::bad;
    const auto* a = static_cast<const wren_sip_hdr_auth*>(wren_sip_hdr_auth_parse(&heap, authorization));
    // Another scheme, realm or algorithm is missing rather than bad: these credentials are not for
    // this registrar; an absent algorithm counts as MD5.
    if (a == nullptr || !equal_nocase(sv(a->scheme), "Digest") || sv(a->realm) != NETSIM_REGISTRAR_REALM ||
        (a->algorithm.l != 0 && !equal_nocase(sv(a->algorithm), "MD5")))
        return netsim_auth_result::missing;
    std::string_view username = param(a, "username"), uri = param(a, "uri"), response = param(a, "response");
    std::string_view nonce = sv(a->nonce), qop = sv(a->qop), nc = param(a, "nc"), cnonce = param(a, "cnonce");
    // Our nonce, unchanged: its time and its hash agree.
    uint64 ts = 0;
    bool ours = nonce.size() == NONCE_LEN;
    // make_nonce writes lower case, so only lower-case time digits can be ours.
    for (std::size_t i = 0; ours && i < TS_HEX; ++i) {
        char c = nonce[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            ours = false;
        else
            ts = ts << 4 | static_cast<uint64>(v);
    }
    if (ours) {
        char expect[NONCE_LEN + 1];
        make_nonce(ap, ts, source, expect);
        // A time in the future, or a nonce made for another address or altered anywhere, fails
        // here.
        ours = same(nonce, expect) && ts <= now_ms;
    }
    // Our challenge offers qop "auth" only: an answer must use it, with its count and client
    // nonce (an answer without qop has no count to guard against its replay).
    uint32 count = 0;
    bool qop_ok = equal_nocase(qop, "auth") && parse_nc(nc, &count) && !cnonce.empty();
    if (ours && qop_ok && same(username, user) && !uri.empty() && response.size() == 32) {
        char ha1[MD5_HEX_LEN], ha2[MD5_HEX_LEN], want[MD5_HEX_LEN];
        // The digest for qop auth: HA1 over user, realm and password, HA2 over method and uri, and
        // the response over HA1, nonce, nc, cnonce, qop and HA2.
        md5_join({user, NETSIM_REGISTRAR_REALM, password}, ha1);
        md5_join({method, uri}, ha2);
        md5_join({ha1, nonce, nc, cnonce, qop, ha2}, want);
        // Age is judged only after the password matches, so a wrong response is always bad; with
        // ts 1000 and now 301001 the age is 300001, stale, and the table is left untouched.
        if (same(response, want))
            r = now_ms - ts > NETSIM_REGISTRAR_NONCE_MS ? netsim_auth_result::stale
                                                        : take_count(ap, now_ms, nonce, ts, count);
        explicit_bzero(ha1, sizeof ha1);
        explicit_bzero(want, sizeof want);
    }
    return r;
}
