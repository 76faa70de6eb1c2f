/*
 * Turns a received SIP datagram into a message laid out in one block: the record, a private copy
 * of the datagram padded to 8 bytes, then a bump heap. It splits header lines and comma lists into
 * contiguous header records, parses headers on demand, derives the transaction identity and its
 * hashes, and serialises messages and stateless responses. The sizing functions give the block a
 * datagram needs. init_fromwire fills a block the caller provides, while the ctor and heap-based
 * constructors allocate one and undo the allocation on failure. Every string in the record and its
 * parsed headers is a view into the copy or the heap, and hdr_masks.present and hdr_masks.parsed
 * track which header types exist and which are fully parsed.
 */
#include "wren_sip_msg.h"

#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "bits/wren_murmur3.h"
#include "wren_assert.h"
#include "wren_platform.h"
#include "wren_wbuf.h"

#define SF(x) static_cast<int>((x).l), (x).s.ro

// Rounds up to a multiple of 8, so 13 becomes 16; this keeps the heap that follows the copy
// word-aligned.
static inline std::size_t round8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

// Room for header records: each one ends at a comma or a line end, so their count is bounded by
// the commas and line feeds of the datagram (and by WREN_SIP_MSG_MAX_HDRS).
static std::size_t hdr_room(std::size_t bound) {
    if (bound > WREN_SIP_MSG_MAX_HDRS) {
        bound = WREN_SIP_MSG_MAX_HDRS;
    }
    // Two records beyond the bound cover the element after the last separator plus one spare, so
    // 30 separators give room for 32 records.
    return (bound + 2) * sizeof(wren_sip_hdr);
}

// Room for the request URI and the headers parsed later (by the library or the application):
// a parsed record is larger than its text, more so for short list elements.
static std::size_t parsed_room(std::size_t len, std::size_t bound) {
    if (bound > WREN_SIP_MSG_MAX_HDRS) {
        bound = WREN_SIP_MSG_MAX_HDRS;
    }
    // At least 4096 bytes or twice the datagram, whichever is larger, plus 96 bytes per possible
    // header value: len 1000 with 40 separators gives 4096 + 3840 = 7936 bytes.
    return (2 * len > 4096 ? 2 * len : 4096) + 96 * bound;
}

std::size_t wren_sip_msg_extra_heap_size(std::size_t len) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        len = WREN_SIP_MSG_MAX_LEN;
    }
    // Without looking at the data, every byte is taken as a separator, the worst case, so this
    // size fits any datagram of this length.
    return round8(hdr_room(len) + parsed_room(len, len));
}

std::size_t wren_sip_msg_extra_heap_size_for(const void* buf, std::size_t len) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        len = WREN_SIP_MSG_MAX_LEN;
    }
    const auto* p = static_cast<const unsigned char*>(buf);
    // Counting the actual commas and line feeds gives a tighter bound than len, and a smaller
    // block for typical datagrams.
    std::size_t seps = 0, i = 0;
#ifdef __SSE2__
    // sixteen bytes at a time: per-byte counters, summed before they can overflow
    const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), one = _mm_set1_epi8(1);
    while (i + 16 <= len) {
        __m128i acc = _mm_setzero_si128();
        // Each byte lane gains at most 1 per 16-byte chunk, so a batch capped at 255 chunks keeps
        // every 8-bit counter from wrapping.
        for (int k = 0; k < 255 && i + 16 <= len; k++, i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf));
            acc = _mm_add_epi8(acc, _mm_and_si128(hit, one));
        }
        // _mm_sad_epu8 against zero adds each group of eight byte counters into the low bits of
        // its 64-bit half; the two halves are then summed.
        __m128i sum = _mm_sad_epu8(acc, _mm_setzero_si128());
        seps += static_cast<std::size_t>(_mm_cvtsi128_si32(sum)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    }
#endif
    // The tail shorter than 16 bytes, or the whole buffer without SSE2, is counted one byte at a
    // time.
    for (; i < len; i++) {
        seps += (p[i] == ',') | (p[i] == '\n');
    }
    return round8(hdr_room(seps) + parsed_room(len, seps));
}

std::size_t wren_sip_msg_alloc_len(std::size_t len) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        len = WREN_SIP_MSG_MAX_LEN;
    }
    // Block layout: the record, the copy padded to 8 bytes, then the heap.
    return sizeof(wren_msg) + round8(len) + wren_sip_msg_extra_heap_size(len);
}

std::size_t wren_sip_msg_alloc_len_for(const void* buf, std::size_t len) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        len = WREN_SIP_MSG_MAX_LEN;
    }
    return sizeof(wren_msg) + round8(len) + wren_sip_msg_extra_heap_size_for(buf, len);
}

// ---- line ends ------------------------------------------------------------------------------

static void iter_init(wren_sip_msg_iterator* it, wren_str* copy) {
    std::memset(it, 0, sizeof(*it));
    it->msg_onwire = *copy;
    it->msg_copy = copy;
}

// Offset of the CR of the next line end (CR LF), or -1. Line feeds are found with the C
// library's vectorised search, which beats the word-at-a-time scan on every message measured;
// a LF without CR before it is not a line end.
static long wren_sip_msg_break_down(wren_sip_msg_iterator* it) {
    const char* p = it->msg_onwire.s.ro;
    const std::size_t n = it->msg_onwire.l;
    // it->i is the scan position, left just after the LF of the line end found. Example: in
    // "a\nb\r\n" the first LF has no CR before it and is skipped, so the result is 3 and it->i
    // becomes 5.
    std::size_t i = static_cast<std::size_t>(it->i);
    while (i < n) {
        const void* hit = std::memchr(p + i, '\n', n - i);
        if (hit == nullptr) {
            break;
        }
        std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
        i = lf + 1;
        if (lf > 0 && p[lf - 1] == '\r') {
            it->i = static_cast<std::int32_t>(i);
            return static_cast<long>(lf) - 1;
        }
    }
    // With no line end left, the position moves to the end, so every later call returns -1 at
    // once.
    it->i = static_cast<std::int32_t>(n);
    return -1;
}

// ---- start line -----------------------------------------------------------------------------

bool wren_verify_sip_version(const wren_str* sp) {
    if (sp->l != 7) {
        return false;
    }
    const unsigned char* p = sp->s._uro;
    // Only the three letters compare without regard to case: "sip/2.0" passes, while "SIP/2.1" or
    // an eight-byte value does not.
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

// Returns 1 for a status line and 0 for a request line, whose request URI is parsed onto mhp;
// returns -1 for anything else.
int wren_sip_sline_parse(wren_msg_heap* mhp, wren_sip_sline* slp) {
    wren_str p1, rest, p2, p3;
    // Split on spaces into three parts, with p3 taking everything after the second space, so a
    // reason phrase keeps its inner spaces and may be empty.
    if (wren_str_split(&slp->onwire, ' ', &p1, &rest) != 0 || p1.l == 0 || rest.l == 0) {
        return -1;
    }
    if (wren_str_split(&rest, ' ', &p2, &p3) != 0 || p2.l == 0) {
        return -1;
    }
    if (wren_verify_sip_version(&p1)) {
        std::uint32_t code = 0;
        // The status code must be exactly three digits within 100..999: "200" passes, while "2000"
        // and "099" fail.
        if (p2.l != 3 || wren_str_dec_u32(&p2, &code, 100, 999) != 0) {
            return -1;
        }
        slp->parsed.sl.version = p1;
        slp->parsed.sl.status.code = code;
        slp->parsed.sl.status.reason_phrase = p3;
        return 1;
    }
    // A request needs a version after the URI and a method made of token characters; the
    // version-first test above already took every line that starts with the version.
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
    // The name is everything before the first ':', with trailing spaces trimmed.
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
    // A one-byte name takes the entry of its type's canonical form as hf_type, while
    // onwire.hf_type keeps the entry that the name itself matched.
    shp->hf_type = name.l == 1 ? wren_hdr_db_byid(e->cantype) : e;
    wren_str_trim(&value);
    // A value is split only when its type allows comma lists and a comma actually occurs in it.
    if (!e->flags.csl_allowed || value.l == 0 || std::memchr(value.s.ro, ',', value.l) == nullptr) {
        shp->onwire.value = value;
        return 0;
    }
    // A list: one record per element; commas inside quoted strings or <...> do not split.
    int k = 0;
    wren_sip_hdr* cur = shp;
    wren_str elem;
    // Each element goes into the current record, and a fresh record with the same name and types
    // is prepared right after it, in heap memory not yet allocated and bounded by ehp. "Via: a, b,
    // c" fills shp, shp+1 and shp+2 and returns 2.
    while (wren_str_split_elem_quoted(&value, ',', &elem) == 0) {
        cur->onwire.value = elem;
        k++;
        wren_sip_hdr* next = shp + k;
        if (reinterpret_cast<const unsigned char*>(next + 1) > static_cast<const unsigned char*>(ehp)) {
            return -2; // no room for another record
        }
        std::memset(next, 0, sizeof(*next));
        next->onwire.name = name;
        next->onwire.hf_type = shp->onwire.hf_type;
        next->hf_type = shp->hf_type;
        cur = next;
    }
    // What remains after the last comma is the final element.
    wren_str_trim(&value);
    cur->onwire.value = value;
    // The count of records added after shp; the caller must claim them on the heap before
    // allocating anything else.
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
    // The record and the copy must fit; the heap takes the rest, and a heap too small for the
    // headers is an ordinary failure below (wren_sip_msg_alloc_len_for gives a size that fits).
    if (rp == nullptr || alloc_len < sizeof(wren_msg) + round8(len) + 8) {
        return parse_fail(perrp, "no room for the message");
    }
    // The record and the copy (with the zero bytes that pad it to a word) start cleared. The
    // heap area is not cleared: like every heap, it hands out memory that its user initialises,
    // and clearing several kilobytes per datagram would cost more than the parse.
    std::size_t used = sizeof(wren_msg) + round8(len);
    // Clears the record and the whole padded copy area, so the pad bytes after the datagram are
    // zero.
    std::memset(rp, 0, used);
    unsigned char* copy = wren_sip_msg_storage(rp);
    std::memcpy(copy, buf, len);
    rp->onwire = wren_str_make(reinterpret_cast<const char*>(copy), len);
    // The heap takes the rest of the block after the padded copy; heap_end below bounds where
    // preparse may write split records.
    wren_msg_heap_init(&rp->heap, copy + round8(len), alloc_len - used, nullptr, 0);
    const unsigned char* heap_end = rp->heap.first + rp->heap.tsize;

    wren_sip_msg_iterator it;
    iter_init(&it, &rp->onwire);
    const char* text = rp->onwire.s.ro;

    // The first CR LF ends the start line; a datagram without one fails.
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

    // pos is the offset of the next line's first byte, just past CR LF.
    std::size_t pos = static_cast<std::size_t>(e) + 2;
    wren_msg_heap_cnt cnt{};
    bool open = false, ended = false;
    std::uint32_t nh = 0;
    const std::size_t hsz = sizeof(wren_sip_hdr);
    // Each line continues the open header, ends the header block, or opens a new record. The open
    // header is preparsed only when a following line shows it has no more continuation lines.
    while ((e = wren_sip_msg_break_down(&it)) >= 0) {
        auto le = static_cast<std::size_t>(e);
        if (le < pos) {
            continue; // cannot happen: line ends come in order and do not overlap
        }
        // A line starting with a space or tab is folded into the open header by stretching its
        // full view to this line's end, inner CR LF included: "Subject: a\r\n b" becomes one
        // 14-byte view.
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
            // preparse may write further records after this one, up to heap_end; its result counts
            // them.
            int extra = wren_sip_hdr_preparse(&rp->hdrs[nh], heap_end);
            if (extra < 0) {
                return parse_fail(perrp, extra == -1 ? "bad header line" : "too many header values");
            }
            rp->hdr_masks.present |= WREN_HF_MASK(rp->hdrs[nh].hf_type->cantype);
            nh += 1 + static_cast<std::uint32_t>(extra);
            if (nh > WREN_SIP_MSG_MAX_HDRS) {
                return parse_fail(perrp, "too many header values");
            }
            // Grows the header allocation over the records preparse wrote, so no later heap
            // allocation overlaps them.
            if (extra > 0 && wren_msg_heap_aextend(&rp->heap, (nh + 1) * hsz, &cnt) != 0) {
                return parse_fail(perrp, "too many header values");
            }
            open = false;
        }
        // An empty line ends the header block, and pos then points at the body.
        if (le == pos) {
            pos = le + 2;
            ended = true;
            break;
        }
        // The header array grows one record per line by extending one heap allocation, which keeps
        // the records contiguous for indexing by nh; a heap that cannot give the room fails the
        // parse.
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
    // A datagram that ends before the empty line is refused, even when its headers are complete.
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
        // Every Content-Length record is checked, and duplicates must agree: two headers of 10
        // pass, while 10 and 12 fail.
        for (std::uint32_t i = 0; i < nh; i++) {
            if (rp->hdrs[i].hf_type->cantype != WREN_HF_CONTENT_LENGTH) {
                continue;
            }
            std::uint32_t v = 0;
            const wren_str* vs = &rp->hdrs[i].onwire.value;
            if (wren_str_dec_u32(vs, &v) != 0) {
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
        // Example: len 500 with pos 480 leaves rem 20; a Content-Length of 10 gives a 10-byte body
        // and sets onwire.l to 490, dropping the trailing bytes from the message's own view.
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
        // the top CSeq, parsed as a top-only parse would (its bit set when it is the only one)
        wren_sip_hdr* ch = nullptr;
        // ncs counts the CSeq records, and only the first one is parsed.
        unsigned ncs = 0;
        for (std::uint32_t i = 0; i < nh; i++) {
            if (rp->hdrs[i].hf_type->cantype == WREN_HF_CSEQ && ncs++ == 0) {
                ch = &rp->hdrs[i];
            }
        }
        const wren_sip_hdr_cseq* cs =
            ch != nullptr ? static_cast<wren_sip_hdr_cseq*>(wren_sip_hdr_cseq_parse(&rp->heap, &ch->onwire.value)) : nullptr;
        if (cs == nullptr) {
            return parse_fail(perrp, "bad CSeq");
        }
        ch->parsed.cseq = const_cast<wren_sip_hdr_cseq*>(cs);
        // A parsed bit claims that every header of the type is parsed, so it is set only when
        // there is a single CSeq.
        if (ncs == 1) {
            rp->hdr_masks.parsed |= WREN_HF_MASK(WREN_HF_CSEQ);
        }
        const wren_method_db_entr* rm = rp->sline.parsed.rl.method;
        // Known methods compare by type; an unknown request method compares the CSeq method text
        // with the request-line text.
        bool same = rm->cantype != 0 ? cs->method->cantype == rm->cantype
                                     : wren_str_eq(&cs->onwire.method, &rp->sline.parsed.rl.onwire.method);
        if (!same) {
            return parse_fail(perrp, "CSeq method differs from the request method");
        }
    }
    return 0;
}

// The block is sized for this datagram and allocated with malloc, and the caller releases it with
// wren_sip_msg_dtor.
wren_msg* wren_sip_msg_ctor_fromwire(const void* buf, std::size_t len, wren_msg_parse_err* perrp) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        parse_fail(perrp, "datagram too long");
        return nullptr;
    }
    std::size_t al = wren_sip_msg_alloc_len_for(buf, len);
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

// Same as the ctor, but the block is carved from hp; on a parse failure the heap is rolled back to
// its state before the block was allocated.
wren_msg* wren_sip_msg_build_fromwire(wren_msg_heap* hp, const void* buf, std::size_t len, wren_msg_parse_err* perrp) {
    if (len > WREN_SIP_MSG_MAX_LEN) {
        parse_fail(perrp, "datagram too long");
        return nullptr;
    }
    std::size_t al = wren_sip_msg_alloc_len_for(buf, len);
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
    // Asking for a type the message lacks fails before anything is parsed.
    if ((parsemask & ~mp->hdr_masks.present) != 0) {
        return -1;
    }
    if (matchp != nullptr) {
        WREN_ASSERT(matchp->hdrslen <= WREN_SIP_HDR_MATCH_MAX);
        matchp->nhdrs = 0;
    }
    // Types already marked as parsed are not parsed again.
    std::uint64_t todo = parsemask & ~mp->hdr_masks.parsed;
    std::uint64_t top = 0, matched = 0;
    for (std::uint32_t i = 0; i < mp->nhdrs; i++) {
        wren_sip_hdr* h = &mp->hdrs[i];
        const unsigned n = h->hf_type->cantype;
        const std::uint64_t bit = WREN_HF_MASK(n);
        // With matchp, each header of a requested type is collected in message order, only the
        // first of each type when toponly is set; more than hdrslen fails.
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
            // A header parsed earlier, for example by a top-only call, keeps its record.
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
            // Example: with two Via headers and toponly, the first Via is parsed and set in top,
            // and the second clears it again, so Via is not marked parsed and a later full parse
            // still parses the second.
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
    // A request line parsed from the wire already holds its URI, so this parses only when the URI
    // is absent.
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
    // One pass: the first header of each of CSeq, Call-ID, From and Via, and how many there are.
    // CSeq, Call-ID and From appear once: with two of them the layers could each pick another.
    wren_sip_hdr* top[4] = {nullptr, nullptr, nullptr, nullptr};
    // k indexes top and count: 0 CSeq, 1 Call-ID, 2 From, 3 Via.
    unsigned count[4] = {0, 0, 0, 0};
    for (std::uint32_t i = 0; i < mp->nhdrs; i++) {
        int k;
        switch (mp->hdrs[i].hf_type->cantype) {
        case WREN_HF_CSEQ: k = 0; break;
        case WREN_HF_CALL_ID: k = 1; break;
        case WREN_HF_FROM: k = 2; break;
        case WREN_HF_VIA: k = 3; break;
        default: continue;
        }
        if (count[k]++ == 0) {
            top[k] = &mp->hdrs[i];
        }
    }
    // Exactly one each of CSeq, Call-ID and From is required, and at least one Via.
    if (count[0] != 1 || count[1] != 1 || count[2] != 1 || count[3] == 0) {
        return -1;
    }
    // The structured parse of the top header of each, remembered as a top-only parse would.
    for (int k = 0; k < 4; k++) {
        wren_sip_hdr* h = top[k];
        if (h->parsed.any == nullptr) {
            void* p = h->hf_type->parse(&mp->heap, &h->onwire.value);
            if (p == nullptr) {
                return -1;
            }
            h->parsed.any = p;
            if (count[k] == 1) {
                mp->hdr_masks.parsed |= WREN_HF_MASK(h->hf_type->cantype);
            }
        }
    }
    // The parsed form of Call-ID is the value string itself; the From tag and the Via branch are
    // looked up as parameters, and all three must be non-empty.
    const wren_str* call_id = top[1]->parsed.generic;
    const wren_str* from_tag = wren_sip_hdr_nameaddr_get_param(top[2]->parsed.from, "tag");
    const wren_str* branch = wren_sip_hdr_via_get_param(top[3]->parsed.via, "branch");
    if (call_id->l == 0 || from_tag == nullptr || from_tag->l == 0 || branch == nullptr || branch->l == 0) {
        return -1;
    }
    tidp->cseq = top[0]->parsed.cseq;
    tidp->call_id = call_id;
    tidp->from_tag = from_tag;
    tidp->vbranch = branch;
    // tidp holds pointers into the message's parsed records, so it stays valid only as long as the
    // message does.
    tidp->hash = wren_sip_tid_hash(tidp);
    return 0;
}

static inline std::uint32_t h_str(const wren_str* s, std::uint32_t seed) {
    return wren_murmur3_32(s != nullptr ? s->s.ro : nullptr, s != nullptr ? s->l : 0, seed);
}

static inline std::uint32_t h_u32(std::uint32_t v, std::uint32_t seed) {
    // The bytes go in little-endian order, so a value hashes the same on any host.
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return wren_murmur3_32(b, 4, seed);
}

std::uint32_t wren_sip_tid_hash(const wren_sip_tid* tp) {
    // Each string is hashed with the previous result as its seed, so order matters: Call-ID, From
    // tag, branch, method, then the CSeq number.
    std::uint32_t h = h_str(tp->call_id, 0);
    h = h_str(tp->from_tag, h);
    h = h_str(tp->vbranch, h);
    method_type mt = tp->cseq->method->cantype;
    // A known method adds one byte of its type; an unknown one adds its text, so two unknown
    // methods differ by name.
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
    // Follows the same chain as the transaction hash, with the dialog's To tag where the branch
    // would be.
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
        // A response keeps its own version text and falls back to SIP/2.0 when it is empty.
        wren_wbuf_puts(&w, sl.version.l ? &sl.version : &v20);
        wren_wbuf_putc(&w, ' ');
        wren_wbuf_putu(&w, sl.status.code);
        wren_wbuf_putc(&w, ' ');
        wren_wbuf_puts(&w, &sl.status.reason_phrase);
    } else {
        const auto& rl = mp->sline.parsed.rl;
        WREN_ASSERT(rl.method != nullptr && rl.method->cantype != 0 && rl.method->name.l != 0);
        // The canonical method name is written, not the text as received.
        wren_wbuf_puts(&w, &rl.method->name);
        wren_wbuf_putc(&w, ' ');
        // A parsed URI is rebuilt from its record; otherwise the received text is copied.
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
    // There must be room for at least the name, ": " and CR LF, or the call fails before writing
    // anything.
    if (len < name->l + 4) {
        return -1;
    }
    wren_wbuf w = wren_wbuf_make(buf, len);
    wren_wbuf_puts(&w, name);
    wren_wbuf_put(&w, ": ", 2);
    // Order of choice: the type's builder on its parsed record, then a generic string form as it
    // stands, then Route and Record-Route through the name-addr builder, and otherwise the
    // received value text.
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
    // Content-Length is written after every other header; when there are several, only the last
    // one is written.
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
    // The empty line and the whole body must fit, and the body is copied unchanged.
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
    // onwire then points at the built text on hp, not at the datagram copy.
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

// ---- Responses written from a request --------------------------------------------------------

namespace {

// The headers a response copies from its request: the first CSeq, Call-ID, From and To, and
// every Record-Route and Via.
constexpr std::uint64_t resp_copy_first = WREN_HF_MASK(WREN_HF_CSEQ) | WREN_HF_MASK(WREN_HF_CALL_ID) |
                                          WREN_HF_MASK(WREN_HF_FROM) | WREN_HF_MASK(WREN_HF_TO);
constexpr std::uint64_t resp_copy_all = WREN_HF_MASK(WREN_HF_RECORD_ROUTE) | WREN_HF_MASK(WREN_HF_VIA);

bool line_safe(const wren_str* s) {
    for (std::size_t i = 0; s != nullptr && i < s->l; i++) {
        if (s->s.ro[i] == '\r' || s->s.ro[i] == '\n' || s->s.ro[i] == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

std::size_t wren_sip_msg_response_bound(const wren_msg* req, const wren_sip_status* st, const wren_str* to_tag,
                                        const wren_str* top_via, const wren_str* extra_lines, std::size_t nextra) {
    // An upper bound on the response's size, used to size buf: the request text, plus room for the
    // status line and its reason, the Server and Content-Length lines, the To tag, a replacement
    // top Via, the extra lines, and 24 bytes per header record for a name and line end.
    std::size_t n = req->onwire.l + 2 + 32 + st->reason_phrase.l;
    const wren_str* srv = wren_platform_get_server();
    if (srv != nullptr && srv->l) {
        n += std::strlen("Server") + srv->l + 4;
    }
    n += std::strlen("Content-Length") + 1 + 4;
    if (to_tag != nullptr && to_tag->l) {
        n += to_tag->l + 5;
    }
    if (top_via != nullptr) {
        n += top_via->l + 4;
    }
    for (std::size_t i = 0; i < nextra; i++) {
        n += extra_lines[i].l + 2;
    }
    // Every split list element gets its own name and line end.
    n += static_cast<std::size_t>(req->nhdrs) * 24;
    return n;
}

long wren_sip_msg_write_response(const wren_msg* req, const wren_sip_status* st, const wren_str* to_tag,
                                 const wren_str* top_via, const wren_str* extra_lines, std::size_t nextra, char* buf,
                                 std::size_t len) {
    // The reason, To tag, top Via and extra lines must hold no CR, LF or NUL, so each stays on its
    // own line; a code outside 100..699 fails.
    if (req == nullptr || st == nullptr || req->kind != WREN_SIP_MSG_REQ || st->code < 100 || st->code > 699 ||
        !line_safe(&st->reason_phrase) || !line_safe(to_tag) || !line_safe(top_via) ||
        (nextra != 0 && extra_lines == nullptr)) {
        return -1;
    }
    for (std::size_t i = 0; i < nextra; i++) {
        if (!line_safe(&extra_lines[i])) {
            return -1;
        }
    }
    wren_wbuf w = wren_wbuf_make(buf, len);
    // The status line echoes the request's version text.
    const wren_str ver = req->sline.parsed.rl.version.l ? req->sline.parsed.rl.version : req->sline.parsed.rl.onwire.version;
    wren_wbuf_puts(&w, &ver);
    wren_wbuf_putc(&w, ' ');
    // Code 486, for instance, writes "486 ".
    char code[4] = {static_cast<char>('0' + st->code / 100), static_cast<char>('0' + st->code / 10 % 10),
                    static_cast<char>('0' + st->code % 10), ' '};
    wren_wbuf_put(&w, code, 4);
    wren_wbuf_puts(&w, &st->reason_phrase);
    wren_wbuf_putz(&w, "\r\n");
    std::uint64_t seen = 0;
    std::size_t nlines = 0;
    bool via_done = false;
    // Copies headers in request order under their canonical names: a later duplicate of a
    // first-only type is skipped, every Via and Record-Route is copied, and all other headers are
    // dropped.
    for (std::uint32_t i = 0; i < req->nhdrs; i++) {
        const wren_sip_hdr* h = &req->hdrs[i];
        if (h->hf_type == nullptr) {
            continue;
        }
        const std::uint8_t id = h->hf_type->cantype;
        const std::uint64_t bit = WREN_HF_MASK(id);
        if (resp_copy_first & bit) {
            if (seen & bit) {
                continue;
            }
            seen |= bit;
        } else if (!(resp_copy_all & bit)) {
            continue;
        }
        if (++nlines > WREN_SIP_RES_MAX_HDRS) {
            return -1;
        }
        wren_wbuf_puts(&w, &wren_hdr_db_byid(id)->name);
        wren_wbuf_putz(&w, ": ");
        // top_via replaces only the first Via value, and the remaining ones go out as received.
        if (id == WREN_HF_VIA && !via_done && top_via != nullptr) {
            wren_wbuf_puts_line(&w, top_via);
        } else {
            wren_wbuf_puts_line(&w, &h->onwire.value);
        }
        if (id == WREN_HF_VIA) {
            via_done = true;
        }
        if (id == WREN_HF_TO && to_tag != nullptr && to_tag->l) {
            wren_wbuf_putz(&w, ";tag=");
            wren_wbuf_puts(&w, to_tag);
        }
        wren_wbuf_putz(&w, "\r\n");
    }
    // A request missing any of CSeq, Call-ID, From or To gets no response.
    if ((seen & resp_copy_first) != resp_copy_first) {
        return -1;
    }
    const wren_str* srv = wren_platform_get_server();
    if (srv != nullptr && srv->l) {
        if (++nlines > WREN_SIP_RES_MAX_HDRS) {
            return -1;
        }
        wren_wbuf_putz(&w, "Server: ");
        wren_wbuf_puts(&w, srv);
        wren_wbuf_putz(&w, "\r\n");
    }
    for (std::size_t i = 0; i < nextra; i++) {
        if (++nlines > WREN_SIP_RES_MAX_HDRS) {
            return -1;
        }
        wren_wbuf_puts(&w, &extra_lines[i]);
        wren_wbuf_putz(&w, "\r\n");
    }
    // The response never carries a body, so its Content-Length is 0; that line counts toward the
    // header cap too.
    if (++nlines > WREN_SIP_RES_MAX_HDRS) {
        return -1;
    }
    wren_wbuf_putz(&w, "Content-Length: 0\r\n\r\n");
    // -1 when anything did not fit in buf.
    return w.ok ? static_cast<long>(w.off) : -1;
}

// Returns 1 with a tag in buf when the request's To has no tag and its transaction identity can be
// derived, and 0 otherwise, including when To already carries a tag.
int wren_sip_msg_stateless_to_tag(wren_msg* req, char* buf, std::size_t len, wren_str* tagp) {
    if (req == nullptr || buf == nullptr || tagp == nullptr || len < 10) {
        return 0;
    }
    wren_sip_hdr* to = wren_sip_msg_first_hdr(req, WREN_HF_TO);
    if (to == nullptr) {
        return 0;
    }
    // To is parsed on a 1024-byte stack heap, so the request's own heap is not used; a To value
    // too large for it gives 0.
    alignas(8) unsigned char hb[1024];
    wren_msg_heap h;
    wren_msg_heap_init(&h, hb, sizeof hb, nullptr, 0);
    const auto* na = static_cast<const wren_sip_hdr_nameaddr*>(wren_sip_hdr_nameaddr_parse(&h, &to->onwire.value));
    if (na == nullptr) {
        return 0;
    }
    const wren_str* tag = wren_sip_hdr_nameaddr_get_param(na, "tag");
    if (tag != nullptr && tag->l) {
        return 0;
    }
    wren_sip_tid tid{};
    if (wren_sip_msg_get_tid(req, &tid) != 0) {
        return 0;
    }
    static const char hex[] = "0123456789abcdef";
    // A hash of 0x1a2b3c4d gives "s1a2b3c4d", NUL-terminated, most significant nibble first;
    // retransmissions of one request therefore get the same tag.
    buf[0] = 's';
    for (int i = 0; i < 8; i++) {
        buf[1 + i] = hex[(tid.hash >> (28 - 4 * i)) & 15];
    }
    buf[9] = '\0';
    *tagp = wren_str_make(buf, 9);
    return 1;
}

// Reports received and rport from the top Via: the host is empty without received, and the port is
// 0 when rport is absent, empty or outside 1..65535.
int wren_sip_msg_via_public_addr(wren_msg* msg, wren_str* hostp, std::uint16_t* portp) {
    if (msg == nullptr || hostp == nullptr || portp == nullptr ||
        !(msg->hdr_masks.present & WREN_HF_MASK(WREN_HF_VIA)) ||
        wren_sip_msg_parse_hdrs(msg, WREN_HF_MASK(WREN_HF_VIA), 1) != 0) {
        return -1;
    }
    const wren_sip_hdr* v = wren_sip_msg_first_hdr(msg, WREN_HF_VIA);
    if (v == nullptr || v->parsed.via == nullptr) {
        return -1;
    }
    const wren_str* rcv = wren_sip_hdr_via_get_param(v->parsed.via, "received");
    const wren_str* rport = wren_sip_hdr_via_get_param(v->parsed.via, "rport");
    *hostp = rcv != nullptr ? *rcv : wren_str{};
    std::uint32_t p = 0;
    *portp = rport != nullptr && wren_str_dec_u32(rport, &p, 1, 65535) == 0 ? static_cast<std::uint16_t>(p) : 0;
    return 0;
}
