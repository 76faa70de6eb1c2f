#include "wren_sip_msg.h"

#include <cstdlib>
#include <cstring>

#include "bits/wren_murmur3.h"
#include "wren_assert.h"
#include "wren_platform.h"
#include "wren_wbuf.h"

#define SF(x) static_cast<int>((x).l), (x).s.ro

static inline std::size_t round8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

std::size_t wren_sip_msg_extra_heap_size(std::size_t len) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        len = WREN_SIP_MSG_MAX_LEN;
    }
    // Header records are 72 bytes each and a list element can be a few bytes long (a phone's
    // Allow and Supported lists, several Vias, Record-Route), so the heap grows with the
    // message: room for the records, the request URI and the headers parsed later.
    return round8(2048 + 6 * len);
}

std::size_t wren_sip_msg_alloc_len(std::size_t len) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        len = WREN_SIP_MSG_MAX_LEN;
    }
    return sizeof(wren_msg) + round8(len) + wren_sip_msg_extra_heap_size(len);
}

// ---- line ends ------------------------------------------------------------------------------

// Line ends of one little-endian word: bit k set when byte k is LF and the byte before it
// (byte k-1, or the previous word's last byte) is CR.
static inline crlfres crlfcompr(std::uint64_t w, bool carry) {
    std::uint64_t a = ((w ^ 0x000D0D0D0D0D0D0Dull) << 8) | (carry ? 0u : 1u) | (w ^ 0x0A0A0A0A0A0A0A0Aull);
    std::uint64_t m = (a - 0x0101010101010101ull) & ~a & 0x8080808080808080ull;
    crlfres r;
    r.v = static_cast<std::uint8_t>(((m >> 7) * 0x0102040810204080ull) >> 56);
    r.carry = (w >> 56) == 0x0D;
    return r;
}

static void iter_init(wren_sip_msg_iterator* it, wren_str* copy) {
    std::memset(it, 0, sizeof(*it));
    it->msg_onwire = *copy;
    it->msg_copy = copy;
}

// Offset of the CR of the next line end, or -1. The text is read from the message's copy, whose
// storage is padded with zero bytes to a multiple of 8, so no word reaches past the allocation.
static long wren_sip_msg_break_down(wren_sip_msg_iterator* it) {
    const unsigned char* p = it->msg_onwire.s._uro;
    const std::int32_t n = static_cast<std::int32_t>(it->msg_onwire.l);
    for (;;) {
        if (it->oword != 0) {
            int bit = __builtin_ctzll(it->oword);
            it->oword &= it->oword - 1;
            return static_cast<long>(it->block) + bit - 1;
        }
        if (it->i >= n) {
            return -1;
        }
        // Scan one block of up to eight words.
        it->block = it->i;
        it->cshift = 0;
        while (it->cshift < 64 && it->i < n) {
            std::uint64_t w;
            std::memcpy(&w, p + it->i, 8);
            crlfres r = crlfcompr(w, it->carry);
            it->carry = r.carry;
            it->oword |= static_cast<std::uint64_t>(r.v) << it->cshift;
            it->cshift += 8;
            it->i += 8;
        }
    }
}

// ---- start line -----------------------------------------------------------------------------

bool wren_verify_sip_version(const wren_str* sp) {
    if (sp->l != 7) {
        return false;
    }
    const unsigned char* p = sp->s._uro;
    return (p[0] | 0x20) == 's' && (p[1] | 0x20) == 'i' && (p[2] | 0x20) == 'p' && p[3] == '/' && p[4] == '2' &&
           p[5] == '.' && p[6] == '0';
}

static bool is_token(const wren_str* s) {
    if (s->l == 0) {
        return false;
    }
    for (std::size_t i = 0; i < s->l; i++) {
        unsigned char c = s->s._uro[i];
        bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                  std::strchr("-.!%*_+`'~", c) != nullptr;
        if (!ok || c == 0) {
            return false;
        }
    }
    return true;
}

int wren_sip_sline_parse(wren_msg_heap* mhp, wren_sip_sline* slp) {
    wren_str p1, rest, p2, p3;
    if (wren_str_split(&slp->onwire, ' ', &p1, &rest) != 0 || p1.l == 0 || rest.l == 0) {
        return -1;
    }
    if (wren_str_split(&rest, ' ', &p2, &p3) != 0 || p2.l == 0) {
        return -1;
    }
    if (wren_verify_sip_version(&p1)) {
        std::uint32_t code = 0;
        if (p2.l != 3 || wren_str_atoui_range(&p2, &code, 100, 999) != 0) {
            return -1;
        }
        slp->parsed.sl.version = p1;
        slp->parsed.sl.status.code = code;
        slp->parsed.sl.status.reason_phrase = p3;
        return 1;
    }
    if (p3.l != 0 && wren_verify_sip_version(&p3) && is_token(&p1)) {
        wren_sip_uri* up = wren_sip_uri_parse(mhp, &p2);
        if (up == nullptr) {
            return -1;
        }
        slp->parsed.rl.method = wren_method_db_lookup(&p1);
        slp->parsed.rl.ruri = up;
        slp->parsed.rl.version = p3;
        slp->parsed.rl.onwire.method = p1;
        slp->parsed.rl.onwire.ruri = p2;
        slp->parsed.rl.onwire.version = p3;
        return 0;
    }
    return -1;
}

// ---- headers --------------------------------------------------------------------------------

int wren_sip_hdr_preparse(wren_sip_hdr* shp, const void* ehp) {
    wren_str name, value;
    if (wren_str_split(&shp->onwire.full, ':', &name, &value) != 0) {
        return -1;
    }
    wren_str_rtrim_sp(&name);
    if (name.l == 0) {
        return -1;
    }
    // A name is one token: white space, a line break (folding) or a control byte inside it
    // would come out of the serialiser as a broken header line.
    for (std::size_t i = 0; i < name.l; i++) {
        if (name.s._uro[i] <= 0x20 || name.s._uro[i] == 0x7f) {
            return -1;
        }
    }
    const wren_hdr_db_entr* e = wren_hdr_db_lookup(&name);
    shp->onwire.name = name;
    shp->onwire.hf_type = e;
    shp->hf_type = name.l == 1 ? wren_hdr_db_byid(e->cantype) : e;
    wren_str_trim(&value);
    if (!e->flags.csl_allowed) {
        shp->onwire.value = value;
        return 0;
    }
    // A list: one record per element; commas inside quoted strings or <...> do not split.
    int k = 0;
    wren_sip_hdr* cur = shp;
    wren_str elem;
    while (wren_str_split_elem_quoted(&value, ',', &elem) == 0) {
        cur->onwire.value = elem;
        k++;
        wren_sip_hdr* next = shp + k;
        if (reinterpret_cast<const unsigned char*>(next + 1) > static_cast<const unsigned char*>(ehp)) {
            return -1;
        }
        std::memset(next, 0, sizeof(*next));
        next->onwire.name = name;
        next->onwire.hf_type = shp->onwire.hf_type;
        next->hf_type = shp->hf_type;
        cur = next;
    }
    wren_str_trim(&value);
    cur->onwire.value = value;
    return k;
}

// ---- the parser -----------------------------------------------------------------------------

static int parse_fail(wren_msg_parse_err* perrp, const char* reason) {
    if (perrp != nullptr) {
        perrp->erRNo = WREN_MSG_PARSE_ENOMEM;
        perrp->reason = reason;
    }
    return -1;
}

int wren_sip_msg_init_fromwire(wren_msg* rp, std::size_t alloc_len, const void* buf, std::size_t len,
                               wren_msg_parse_err* perrp) {
    if (perrp != nullptr) {
        std::memset(perrp, 0, sizeof(*perrp));
    }
    if (len == 0 || buf == nullptr) {
        return parse_fail(perrp, "empty datagram");
    }
    if (len > WREN_SIP_MSG_MAX_LEN) {
        return parse_fail(perrp, "datagram too long");
    }
    if (rp == nullptr || alloc_len < wren_sip_msg_alloc_len(len)) {
        return parse_fail(perrp, "no room for the message");
    }
    std::memset(rp, 0, alloc_len);
    unsigned char* copy = wren_sip_msg_storage(rp);
    std::memcpy(copy, buf, len);
    rp->onwire = wren_str_make(reinterpret_cast<const char*>(copy), len);
    std::size_t used = sizeof(wren_msg) + round8(len);
    wren_msg_heap_init(&rp->heap, copy + round8(len), alloc_len - used, nullptr, 0);
    const unsigned char* heap_end = rp->heap.first + rp->heap.tsize;

    wren_sip_msg_iterator it;
    iter_init(&it, &rp->onwire);
    const char* text = rp->onwire.s.ro;

    long e = wren_sip_msg_break_down(&it);
    if (e < 0) {
        return parse_fail(perrp, "no line end");
    }
    rp->sline.onwire = wren_str_make(text, static_cast<std::size_t>(e));
    int sr = wren_sip_sline_parse(&rp->heap, &rp->sline);
    if (sr < 0) {
        return parse_fail(perrp, "bad start line");
    }
    rp->kind = sr == 0 ? WREN_SIP_MSG_REQ : WREN_SIP_MSG_RES;

    std::size_t pos = static_cast<std::size_t>(e) + 2;
    wren_msg_heap_cnt cnt{};
    bool open = false, ended = false;
    std::uint32_t nh = 0;
    const std::size_t hsz = sizeof(wren_sip_hdr);
    while ((e = wren_sip_msg_break_down(&it)) >= 0) {
        auto le = static_cast<std::size_t>(e);
        if (le < pos) {
            continue; // cannot happen: line ends come in order and do not overlap
        }
        if (le > pos && (text[pos] == ' ' || text[pos] == '\t')) {
            if (!open) {
                return parse_fail(perrp, "continuation line without a header");
            }
            wren_str* full = &rp->hdrs[nh].onwire.full;
            full->l = le - static_cast<std::size_t>(full->s.ro - text);
            pos = le + 2;
            continue;
        }
        if (open) {
            int extra = wren_sip_hdr_preparse(&rp->hdrs[nh], heap_end);
            if (extra < 0) {
                return parse_fail(perrp, extra == -1 ? "bad header line" : "too many header values");
            }
            rp->hdr_masks.present |= WREN_HF_MASK(rp->hdrs[nh].hf_type->cantype);
            nh += 1 + static_cast<std::uint32_t>(extra);
            if (extra > 0 && wren_msg_heap_aextend(&rp->heap, (nh + 1) * hsz, &cnt) != 0) {
                return parse_fail(perrp, "too many header values");
            }
            open = false;
        }
        if (le == pos) {
            pos = le + 2;
            ended = true;
            break;
        }
        if (rp->hdrs == nullptr) {
            rp->hdrs = static_cast<wren_sip_hdr*>(wren_msg_heap_alloc_cnt(&rp->heap, hsz, &cnt));
            if (rp->hdrs == nullptr) {
                return parse_fail(perrp, "too many headers");
            }
        } else if (wren_msg_heap_aextend(&rp->heap, (nh + 1) * hsz, &cnt) != 0) {
            return parse_fail(perrp, "too many headers");
        }
        std::memset(&rp->hdrs[nh], 0, hsz);
        rp->hdrs[nh].onwire.full = wren_str_make(text + pos, le - pos);
        open = true;
        pos = le + 2;
    }
    rp->nhdrs = nh;
    if (!ended) {
        return parse_fail(perrp, "no empty line after the headers");
    }
    if (nh == 0) {
        return parse_fail(perrp, "no header");
    }

    // Body framing: the body is the first Content-Length bytes after the empty line; octets
    // after it are not part of the message. Without Content-Length the datagram's rest is the body.
    std::size_t rem = len - pos;
    bool have_cl = false;
    std::uint32_t cl = 0;
    if (rp->hdr_masks.present & WREN_HF_MASK(WREN_HF_CONTENT_LENGTH)) {
        for (std::uint32_t i = 0; i < nh; i++) {
            if (rp->hdrs[i].hf_type->cantype != WREN_HF_CONTENT_LENGTH) {
                continue;
            }
            std::uint32_t v = 0;
            const wren_str* vs = &rp->hdrs[i].onwire.value;
            if (vs->l == 0 || wren_str_atoui_range(vs, &v, 0, 0xffffffffu) != 0) {
                return parse_fail(perrp, "bad Content-Length");
            }
            if (have_cl && v != cl) {
                return parse_fail(perrp, "conflicting Content-Length");
            }
            have_cl = true;
            cl = v;
        }
    }
    if (have_cl) {
        if (cl > rem) {
            return parse_fail(perrp, "Content-Length larger than the data");
        }
        rem = cl;
        rp->onwire.l = pos + rem;
    }
    rp->body = wren_str_make(text + pos, rem);

    // The transaction layer matches requests on the CSeq method and the application serves the
    // request-line method: they must be the same.
    if (rp->kind == WREN_SIP_MSG_REQ && (rp->hdr_masks.present & WREN_HF_MASK(WREN_HF_CSEQ))) {
        if (wren_sip_msg_parse_hdrs(rp, WREN_HF_MASK(WREN_HF_CSEQ), 1) != 0) {
            return parse_fail(perrp, "bad CSeq");
        }
        const wren_sip_hdr* ch = wren_sip_msg_first_hdr(rp, WREN_HF_CSEQ);
        const wren_sip_hdr_cseq* cs = ch != nullptr ? ch->parsed.cseq : nullptr;
        if (cs == nullptr) {
            return parse_fail(perrp, "bad CSeq");
        }
        const wren_method_db_entr* rm = rp->sline.parsed.rl.method;
        bool same = rm->cantype != 0 ? cs->method->cantype == rm->cantype
                                     : wren_str_eq(&cs->onwire.method, &rp->sline.parsed.rl.onwire.method);
        if (!same) {
            return parse_fail(perrp, "CSeq method differs from the request method");
        }
    }
    return 0;
}

wren_msg* wren_sip_msg_ctor_fromwire(const void* buf, std::size_t len, wren_msg_parse_err* perrp) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        parse_fail(perrp, "datagram too long");
        return nullptr;
    }
    std::size_t al = wren_sip_msg_alloc_len(len);
    auto* mp = static_cast<wren_msg*>(std::malloc(al));
    if (mp == nullptr) {
        parse_fail(perrp, "out of memory");
        return nullptr;
    }
    if (wren_sip_msg_init_fromwire(mp, al, buf, len, perrp) != 0) {
        std::free(mp);
        return nullptr;
    }
    return mp;
}

void wren_sip_msg_dtor(wren_msg* mp) { std::free(mp); }

wren_msg* wren_sip_msg_build_fromwire(wren_msg_heap* hp, const void* buf, std::size_t len, wren_msg_parse_err* perrp) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        parse_fail(perrp, "datagram too long");
        return nullptr;
    }
    std::size_t al = wren_sip_msg_alloc_len(len);
    wren_msg_heap_cnt cnt{};
    auto* mp = static_cast<wren_msg*>(wren_msg_heap_alloc_cnt(hp, al, &cnt));
    if (mp == nullptr) {
        parse_fail(perrp, "no room for the message");
        return nullptr;
    }
    if (wren_sip_msg_init_fromwire(mp, al, buf, len, perrp) != 0) {
        wren_msg_heap_cnt_rollback(hp, &cnt);
        return nullptr;
    }
    return mp;
}

// ---- on-demand parsing ----------------------------------------------------------------------

int wren_sip_msg_parse_hdrs_impl(wren_msg* mp, std::uint64_t parsemask, int toponly, wren_sip_hdr_match* matchp) {
    if ((parsemask & ~mp->hdr_masks.present) != 0) {
        return -1;
    }
    if (matchp != nullptr) {
        WREN_ASSERT(matchp->hdrslen <= WREN_SIP_HDR_MATCH_MAX);
        matchp->nhdrs = 0;
    }
    std::uint64_t todo = parsemask & ~mp->hdr_masks.parsed;
    std::uint64_t top = 0, matched = 0;
    for (std::uint32_t i = 0; i < mp->nhdrs; i++) {
        wren_sip_hdr* h = &mp->hdrs[i];
        const unsigned n = h->hf_type->cantype;
        const std::uint64_t bit = WREN_HF_MASK(n);
        if (matchp != nullptr && (parsemask & bit) != 0 && (!toponly || (matched & bit) == 0)) {
            if (matchp->nhdrs >= matchp->hdrslen) {
                return -1;
            }
            matchp->hdrsp[matchp->nhdrs++] = h;
            matched |= bit;
        }
        if ((todo & bit) != 0) {
            if (h->hf_type->parse == nullptr) {
                return -1;
            }
            if (h->parsed.any == nullptr) {
                void* p = h->hf_type->parse(&mp->heap, &h->onwire.value);
                if (p == nullptr) {
                    return -1;
                }
                h->parsed.any = p;
            }
            if (toponly) {
                todo &= ~bit;
                top |= bit;
            }
        } else if (toponly && (top & bit) != 0) {
            top &= ~bit; // a second header with this id: not every one is parsed
        }
    }
    mp->hdr_masks.parsed |= toponly ? top : todo;
    return 0;
}

int wren_sip_msg_parse_hdrs(wren_msg* mp, std::uint64_t parsemask, int toponly) {
    return wren_sip_msg_parse_hdrs_impl(mp, parsemask, toponly, nullptr);
}

int wren_sip_msg_parse_hdrs_get(wren_msg* mp, std::uint64_t parsemask, int toponly, wren_sip_hdr_match* matchp) {
    return wren_sip_msg_parse_hdrs_impl(mp, parsemask, toponly, matchp);
}

wren_sip_hdr* wren_sip_msg_first_hdr(wren_msg* mp, unsigned hid) {
    for (std::uint32_t i = 0; i < mp->nhdrs; i++) {
        if (mp->hdrs[i].hf_type->cantype == hid) {
            return &mp->hdrs[i];
        }
    }
    return nullptr;
}

int wren_sip_req_parse_ruri(wren_msg* mp) {
    WREN_ASSERT(mp->kind == WREN_SIP_MSG_REQ);
    if (mp->sline.parsed.rl.ruri != nullptr) {
        return 0;
    }
    wren_sip_uri* up = wren_sip_uri_parse(&mp->heap, &mp->sline.parsed.rl.onwire.ruri);
    if (up == nullptr) {
        return -1;
    }
    mp->sline.parsed.rl.ruri = up;
    return 0;
}

// ---- transaction identity and hashes --------------------------------------------------------

int wren_sip_msg_get_tid(wren_msg* mp, wren_sip_tid* tidp) {
    const std::uint64_t mask = WREN_HF_MASK(WREN_HF_CSEQ) | WREN_HF_MASK(WREN_HF_CALL_ID) |
                               WREN_HF_MASK(WREN_HF_FROM) | WREN_HF_MASK(WREN_HF_VIA);
    wren_sip_hdr_match m;
    m.hdrslen = 4;
    if (wren_sip_msg_parse_hdrs_get(mp, mask, 1, &m) != 0) {
        return -1;
    }
    // CSeq, Call-ID and From appear once: with two of them the layers could each pick another.
    unsigned ncseq = 0, ncallid = 0, nfrom = 0;
    for (std::uint32_t i = 0; i < mp->nhdrs; i++) {
        unsigned id = mp->hdrs[i].hf_type->cantype;
        ncseq += id == WREN_HF_CSEQ;
        ncallid += id == WREN_HF_CALL_ID;
        nfrom += id == WREN_HF_FROM;
    }
    if (ncseq != 1 || ncallid != 1 || nfrom != 1) {
        return -1;
    }
    const wren_sip_hdr_cseq* cseq = nullptr;
    const wren_str *call_id = nullptr, *from_tag = nullptr, *branch = nullptr;
    for (std::size_t i = 0; i < m.nhdrs; i++) {
        const wren_sip_hdr* h = m.hdrsp[i];
        switch (h->hf_type->cantype) {
        case WREN_HF_CSEQ: cseq = h->parsed.cseq; break;
        case WREN_HF_CALL_ID: call_id = h->parsed.generic; break;
        case WREN_HF_FROM: from_tag = wren_sip_hdr_nameaddr_get_param(h->parsed.from, "tag"); break;
        case WREN_HF_VIA: branch = wren_sip_hdr_via_get_param(h->parsed.via, "branch"); break;
        default: break;
        }
    }
    if (cseq == nullptr || call_id == nullptr || call_id->l == 0 || from_tag == nullptr || from_tag->l == 0 ||
        branch == nullptr || branch->l == 0) {
        return -1;
    }
    tidp->cseq = cseq;
    tidp->call_id = call_id;
    tidp->from_tag = from_tag;
    tidp->vbranch = branch;
    tidp->hash = wren_sip_tid_hash(tidp);
    return 0;
}

static inline std::uint32_t h_str(const wren_str* s, std::uint32_t seed) {
    return wren_murmur3_32(s != nullptr ? s->s.ro : nullptr, s != nullptr ? s->l : 0, seed);
}

static inline std::uint32_t h_u32(std::uint32_t v, std::uint32_t seed) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return wren_murmur3_32(b, 4, seed);
}

std::uint32_t wren_sip_tid_hash(const wren_sip_tid* tp) {
    std::uint32_t h = h_str(tp->call_id, 0);
    h = h_str(tp->from_tag, h);
    h = h_str(tp->vbranch, h);
    method_type mt = tp->cseq->method->cantype;
    if (mt != 0) {
        h = wren_murmur3_32(&mt, 1, h);
    } else {
        h = h_str(&tp->cseq->onwire.method, h);
    }
    return h_u32(tp->cseq->val, h);
}

std::uint32_t wren_sip_dialog_hash(const wren_str* call_idp, const wren_str* from_tagp, const wren_str* to_tagp) {
    std::uint32_t h = h_str(call_idp, 0);
    h = h_str(from_tagp, h);
    return h_str(to_tagp, h);
}

std::uint32_t wren_sip_dialog_tid_hash(const wren_str* call_idp, const wren_str* from_tagp, const wren_str* to_tagp,
                                       std::uint32_t cseq, method_type mtype) {
    std::uint32_t h = wren_sip_dialog_hash(call_idp, from_tagp, to_tagp);
    h = wren_murmur3_32(&mtype, 1, h);
    return h_u32(cseq, h);
}

// ---- serialiser -----------------------------------------------------------------------------

long wren_sip_msg_build_sline_cb(const wren_msg* mp, char* buf, std::size_t len) {
    wren_wbuf w = wren_wbuf_make(buf, len);
    static const wren_str v20 = WREN_STR_LIT("SIP/2.0");
    if (mp->kind == WREN_SIP_MSG_RES) {
        const auto& sl = mp->sline.parsed.sl;
        wren_wbuf_puts(&w, sl.version.l ? &sl.version : &v20);
        wren_wbuf_putc(&w, ' ');
        wren_wbuf_putu(&w, sl.status.code);
        wren_wbuf_putc(&w, ' ');
        wren_wbuf_puts(&w, &sl.status.reason_phrase);
    } else {
        const auto& rl = mp->sline.parsed.rl;
        WREN_ASSERT(rl.method != nullptr && rl.method->cantype != 0 && rl.method->name.l != 0);
        wren_wbuf_puts(&w, &rl.method->name);
        wren_wbuf_putc(&w, ' ');
        if (rl.ruri != nullptr) {
            if (w.ok) {
                int n = wren_sip_uri_build(rl.ruri, w.b + w.off, w.len - w.off);
                if (n < 0) {
                    w.ok = false;
                } else {
                    w.off += static_cast<std::size_t>(n);
                }
            }
        } else {
            wren_wbuf_puts(&w, &rl.onwire.ruri);
        }
        wren_wbuf_putc(&w, ' ');
        wren_wbuf_puts(&w, rl.version.l ? &rl.version : rl.onwire.version.l ? &rl.onwire.version : &v20);
    }
    wren_wbuf_put(&w, "\r\n", 2);
    return wren_wbuf_result(&w);
}

long wren_sip_msg_build_hdr_cb(const wren_sip_hdr* hp, char* buf, std::size_t len) {
    const wren_hdr_db_entr* e = hp->hf_type;
    const wren_str* name = e->cantype != 0 ? &e->name : &hp->onwire.name;
    if (len < name->l + 4) {
        return -1;
    }
    wren_wbuf w = wren_wbuf_make(buf, len);
    wren_wbuf_puts(&w, name);
    wren_wbuf_put(&w, ": ", 2);
    if (hp->parsed.any != nullptr && e->build != nullptr) {
        if (w.ok) {
            int n = e->build(hp->parsed.any, w.b + w.off, w.len - w.off);
            if (n < 0) {
                return -1;
            }
            w.off += static_cast<std::size_t>(n);
        }
    } else if (hp->parsed.any != nullptr && (e->parsed_memb_name == nullptr || std::strcmp(e->parsed_memb_name, "generic") == 0)) {
        wren_wbuf_puts(&w, hp->parsed.generic);
    } else if (hp->parsed.any != nullptr && (e->cantype == WREN_HF_ROUTE || e->cantype == WREN_HF_RECORD_ROUTE)) {
        if (w.ok) {
            int n = wren_sip_hdr_nameaddr_build(hp->parsed.any, w.b + w.off, w.len - w.off);
            if (n < 0) {
                return -1;
            }
            w.off += static_cast<std::size_t>(n);
        }
    } else {
        wren_wbuf_puts(&w, &hp->onwire.value);
    }
    wren_wbuf_put(&w, "\r\n", 2);
    return wren_wbuf_result(&w);
}

long wren_sip_msg_build_cb(void* arg, char* buf, std::size_t len) {
    const auto* mp = static_cast<const wren_msg*>(arg);
    std::size_t off = 0;
    long n = wren_sip_msg_build_sline_cb(mp, buf, len);
    if (n < 0) {
        return -1;
    }
    off += static_cast<std::size_t>(n);
    const wren_sip_hdr* cl = nullptr;
    for (std::uint32_t i = 0; i < mp->nhdrs; i++) {
        const wren_sip_hdr* h = &mp->hdrs[i];
        if (h->hf_type->cantype == WREN_HF_CONTENT_LENGTH) {
            cl = h; // held back: written last
            continue;
        }
        n = wren_sip_msg_build_hdr_cb(h, buf + off, len - off);
        if (n < 0) {
            return -1;
        }
        off += static_cast<std::size_t>(n);
    }
    if (cl != nullptr) {
        n = wren_sip_msg_build_hdr_cb(cl, buf + off, len - off);
        if (n < 0) {
            return -1;
        }
        off += static_cast<std::size_t>(n);
    }
    if (len - off < 2 + mp->body.l) {
        return -1;
    }
    std::memcpy(buf + off, "\r\n", 2);
    off += 2;
    if (mp->body.l) {
        std::memcpy(buf + off, mp->body.s.ro, mp->body.l);
        off += mp->body.l;
    }
    return static_cast<long>(off);
}

int wren_sip_msg_build(wren_msg_heap* hp, wren_msg* mp, wren_str* sp) {
    if (wren_msg_heap_build(hp, sp, mp, wren_sip_msg_build_cb) != 0) {
        return -1;
    }
    mp->onwire = *sp;
    return 0;
}

// ---- dumps ----------------------------------------------------------------------------------

void wren_sip_msg_dump(const wren_msg* msg, const char* log_tag) {
    wren_log_write(0, log_tag, "start line = \"%.*s\"", SF(msg->sline.onwire));
    if (msg->kind == WREN_SIP_MSG_RES) {
        wren_log_write(0, log_tag, "Message[%p] is SIP RESPONSE: status_code = %u, reason_phrase = \"%.*s\"",
                       static_cast<const void*>(msg), msg->sline.parsed.sl.status.code,
                       SF(msg->sline.parsed.sl.status.reason_phrase));
    } else if (msg->kind == WREN_SIP_MSG_REQ) {
        const auto& rl = msg->sline.parsed.rl;
        wren_log_write(0, log_tag,
                       "Message[%p] is SIP REQUEST: method(onwire) = \"%.*s\", method(canonic) = \"%.*s\", ruri = \"%.*s\"",
                       static_cast<const void*>(msg), SF(rl.onwire.method), SF(rl.method->name), SF(rl.onwire.ruri));
        if (rl.ruri != nullptr) {
            wren_sip_uri_dump(rl.ruri, log_tag, "  .parsed.rl.ruri->");
        }
    } else {
        WREN_ASSERT(msg->kind == WREN_SIP_MSG_REQ || msg->kind == WREN_SIP_MSG_RES);
    }
    for (std::uint32_t i = 0; i < msg->nhdrs; i++) {
        const wren_sip_hdr* h = &msg->hdrs[i];
        wren_log_write(0, log_tag, "header[%u @ %p], .hf_type = %p, .onwire.hf_type = %p", i,
                       static_cast<const void*>(h), static_cast<const void*>(h->hf_type),
                       static_cast<const void*>(h->onwire.hf_type));
        wren_log_write(0, log_tag, "  .onwire.type = %u", static_cast<unsigned>(h->onwire.hf_type - wren_hdr_db));
        wren_log_write(0, log_tag, "  .name = \"%.*s\"", SF(h->onwire.name));
        wren_log_write(0, log_tag, "  .value = \"%.*s\"", SF(h->onwire.value));
        if (h->parsed.any != nullptr && h->hf_type->dump != nullptr) {
            h->hf_type->dump(h->parsed.any, log_tag, "  .parsed->", h->hf_type->parsed_memb_name);
        }
    }
    wren_log_write(0, log_tag, "body[%lu] = \"%.*s\"", static_cast<unsigned long>(msg->body.l), SF(msg->body));
    wren_log_write(0, log_tag, "heap remaining %lu", static_cast<unsigned long>(msg->heap.tsize - msg->heap.alen));
}

void wren_sip_tid_dump(const wren_sip_tid* tp, const char* log_tag, const char* log_pref) {
    wren_log_write(0, log_tag, "%s%s.call_id = \"%.*s\"", log_pref, "", SF(*tp->call_id));
    wren_log_write(0, log_tag, "%s%s.from_tag = \"%.*s\"", log_pref, "", SF(*tp->from_tag));
    wren_log_write(0, log_tag, "%s%s.vbranch = \"%.*s\"", log_pref, "", SF(*tp->vbranch));
    wren_sip_hdr_cseq_dump1(tp->cseq, log_tag, log_pref, ".cseq");
    wren_log_write(0, log_tag, "%s.hash = 0x%.8x", log_pref, tp->hash);
}
