// Branches, tags and Call-IDs. Responses are matched by branch alone, without looking at where
// they came from, so a guessable branch would let anyone forge a 401 or a 200: every identifier
// carries 64 fresh bits from the system's random source. An id policy may add a readable part
// (a prefix, a counter), never replace the random one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/random.h>

#include "wren_assert.h"
#include "wren_sip_tm.h"
#include "wren_sip_tm_internal.h"
#include "external/wren_md5.h"

int wren_sip_tm_random_bytes(void* buf, std::size_t len) {
    if (!buf) return -1;
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool wren_tm_random_hex(char* out, std::size_t nbytes) {
    unsigned char b[32];
    WREN_ASSERT(nbytes <= sizeof b);
    if (wren_sip_tm_random_bytes(b, nbytes) != 0) return false;
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < nbytes; i++) {
        out[2 * i] = hex[b[i] >> 4];
        out[2 * i + 1] = hex[b[i] & 15];
    }
    return true;
}

int wren_tm_uac_production_ids_init(wren_tm_uac_production_ids* idsp) {
    if (!idsp) return -1;
    unsigned char seed[16];
    if (wren_sip_tm_random_bytes(seed, sizeof seed) != 0) return -1;
    char hex[MD5_HEX_LEN];
    md5_hex(seed, sizeof seed, hex);
    std::memset(idsp, 0, sizeof *idsp);
    std::memcpy(idsp->branch_seed, hex, 16);
    std::memcpy(idsp->local_tag, hex + 16, 16);
    std::memcpy(idsp->call_id, hex, 32);
    idsp->call_id_s = wren_str_make(idsp->call_id, 32);
    return 0;
}

int wren_tm_uac_production_id_policy(void* arg, wren_msg_heap* mhp, const wren_sip_tm_id_policy_in* inp,
                                     wren_sip_tm_id_policy_out* outp) {
    if (!arg || !mhp || !inp || !outp) return -1;
    const auto* ids = static_cast<const wren_tm_uac_production_ids*>(arg);
    char r[3][32];
    for (auto& x : r)
        if (!wren_tm_random_hex(x, 8)) return -1;
    if (wren_msg_heap_sprintf(mhp, &outp->branch, "z9hG4bK-%.16s-%.16s", ids->branch_seed, r[0]) != 0) return -1;
    if (wren_msg_heap_sprintf(mhp, &outp->call_id, "%.32s-%.16s", ids->call_id, r[1]) != 0) return -1;
    if (wren_msg_heap_sprintf(mhp, &outp->local_tag, "%.16s-%.16s", ids->local_tag, r[2]) != 0) return -1;
    return 0;
}

namespace {
// Characters of a token (RFC 3261 section 25.1); a Call-ID also takes '@' and ':'.
bool id_chars_ok(const wren_str* s, bool call_id) {
    for (std::size_t i = 0; i < s->l; i++) {
        unsigned char c = s->s._uro[i];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if (std::strchr("-.!%*_+`'~", c) && c) continue;
        if (call_id && (c == '@' || c == ':')) continue;
        return false;
    }
    return true;
}

// Writes prefix (may be empty) and 16 random hex digits into buf; false when it does not fit or
// the prefix has characters an identifier must not have.
bool compose(char* buf, const char* must_prefix, const wren_str* from_policy, bool add_random, bool call_id,
             wren_str* outp) {
    std::size_t off = 0;
    const std::size_t cap = WREN_SIP_TM_ID_BUF;
    wren_str pol = from_policy ? *from_policy : wren_str{};
    if (!id_chars_ok(&pol, call_id)) return false;
    std::size_t plen = must_prefix ? std::strlen(must_prefix) : 0;
    bool has_prefix = plen && pol.l >= plen && std::memcmp(pol.s.ro, must_prefix, plen) == 0;
    if (plen && !has_prefix) {
        std::memcpy(buf, must_prefix, plen);
        off = plen;
    }
    if (pol.l) {
        if (pol.l > cap - off - 18) return false;
        std::memcpy(buf + off, pol.s.ro, pol.l);
        off += pol.l;
    }
    if (add_random) {
        if (pol.l) buf[off++] = '.';
        if (!wren_tm_random_hex(buf + off, 8)) return false;
        off += 16;
    }
    *outp = wren_str_make(buf, off);
    return off > 0;
}
} // namespace

int wren_sip_tm_assign_ids(wren_sip_tm* tm, std::size_t index, bool want_call_id, bool want_branch, bool want_tag) {
    wren_sip_tm_txi* t = &tm->transactions[index];
    if (!want_call_id && !want_branch && !want_tag) return 0;
    alignas(8) unsigned char hbuf[512];
    wren_msg_heap h;
    wren_msg_heap_init(&h, hbuf, sizeof hbuf, nullptr, 0);
    wren_sip_tm_id_policy_out po{};
    bool trusted = false;
    if (tm->id_policy.cb) {
        wren_sip_tm_id_policy_in pin{index, t->cache.cseq, t->cache.method_type};
        if (tm->id_policy.cb(tm->id_policy.arg, &h, &pin, &po) != 0) return WREN_SIP_TM_ERR_NO_ROOM;
        trusted = tm->id_policy.cb == &wren_tm_uac_production_id_policy;
        if ((want_call_id && po.call_id.l == 0) || (want_branch && po.branch.l == 0) ||
            (want_tag && po.local_tag.l == 0))
            return WREN_SIP_TM_ERR_INVALID;
    }
    // Without a policy the identifiers are all random: 64 bits for a branch and a tag, 128 for
    // a Call-ID.
    if (want_call_id) {
        wren_str cid{};
        if (tm->id_policy.cb) {
            if (!compose(t->call_id_buf, nullptr, &po.call_id, !trusted, true, &cid)) return WREN_SIP_TM_ERR_INVALID;
        } else {
            if (!wren_tm_random_hex(t->call_id_buf, 16)) return WREN_SIP_TM_ERR_NO_ROOM;
            cid = wren_str_make(t->call_id_buf, 32);
        }
        t->cache.call_id = cid;
    }
    if (want_branch) {
        wren_str b{};
        const wren_str* pol = tm->id_policy.cb ? &po.branch : nullptr;
        if (!compose(t->branch_buf, "z9hG4bK", pol, !(pol && trusted), false, &b)) return WREN_SIP_TM_ERR_INVALID;
        t->cache.branch = b;
    }
    if (want_tag) {
        wren_str g{};
        const wren_str* pol = tm->id_policy.cb ? &po.local_tag : nullptr;
        if (!compose(t->tag_buf, nullptr, pol, !(pol && trusted), false, &g)) return WREN_SIP_TM_ERR_INVALID;
        if (t->pub.role == WREN_SIP_TM_ROLE_UAS)
            t->cache.to_tag = g;
        else
            t->cache.from_tag = g;
    }
    return 0;
}
