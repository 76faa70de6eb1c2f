/*
 * Implements the string view helpers: splitting at a delimiter, walking delimited elements,
 * trimming, strict decimal reading, comparison, bounded appends and wiping. Every result is a view
 * into the input's bytes, and set_part gives each empty result a null pointer with length 0. The
 * element walkers consume iter in place on success and leave it untouched on -1, so a caller loops
 * until -1 and treats what remains as the last element. Numbers pass through one reader,
 * wren_str_dec_u64, which wren_str_dec_u32 and wren_str_atoui_range narrow.
 */
#include "wren_str.h"

#include <charconv>
#include <cstring>
#include <system_error>

wren_str wren_str_cstr(const char* p) { return wren_str_make(p, p != nullptr ? std::strlen(p) : 0); }

static inline void set_part(wren_str* d, const char* p, std::size_t l) {
    d->s.ro = l ? p : nullptr;
    d->l = l;
}

// For "a:b" k is 1, giving y "a" and z "b"; "a:" gives an empty z with a null pointer.
int wren_str_split(const wren_str* x, int dlm, wren_str* y, wren_str* z) {
    if (x->l == 0) {
        return -1;
    }
    const char* p = static_cast<const char*>(std::memchr(x->s.ro, dlm, x->l));
    if (p == nullptr) {
        return -1;
    }
    std::size_t k = static_cast<std::size_t>(p - x->s.ro);
    // Base and length are read before y is written, so x may also be passed as y or z.
    const char* base = x->s.ro;
    std::size_t total = x->l;
    set_part(y, base, k);
    set_part(z, p + 1, total - k - 1);
    return 0;
}

// "a,b,c,d" gives "a", "b" and "c,d": only the first two delimiters count.
int wren_str_split3(const wren_str* x, int dlm, wren_str* y, wren_str* z, wren_str* w) {
    wren_str a, rest, b, c;
    if (wren_str_split(x, dlm, &a, &rest) != 0 || rest.l == 0) {
        return -1;
    }
    if (wren_str_split(&rest, dlm, &b, &c) != 0) {
        return -1;
    }
    *y = a;
    *z = b;
    *w = c;
    return 0;
}

void wren_str_ltrim(wren_str* x) {
    std::size_t i = 0;
    while (i < x->l && wren_is_lws(x->s._uro[i])) {
        i++;
    }
    set_part(x, x->s.ro + i, x->l - i);
}

void wren_str_rtrim(wren_str* x) {
    std::size_t l = x->l;
    while (l > 0 && wren_is_lws(x->s._uro[l - 1])) {
        l--;
    }
    set_part(x, x->s.ro, l);
}

// Works like ltrim and rtrim in sequence; text made only of SP, HT, CR and LF ends up empty with a
// null pointer.
void wren_str_trim(wren_str* x) {
    wren_str_rtrim(x);
    wren_str_ltrim(x);
}

static inline bool is_sp(unsigned char c) { return c == ' ' || c == '\t'; }

void wren_str_ltrim_sp(wren_str* x) {
    std::size_t i = 0;
    while (i < x->l && is_sp(x->s._uro[i])) {
        i++;
    }
    set_part(x, x->s.ro + i, x->l - i);
}

void wren_str_rtrim_sp(wren_str* x) {
    std::size_t l = x->l;
    while (l > 0 && is_sp(x->s._uro[l - 1])) {
        l--;
    }
    set_part(x, x->s.ro, l);
}

int wren_str_split_elem_nlws(wren_str* iter, int dlm, wren_str* crt) {
    wren_str a, b;
    if (wren_str_split(iter, dlm, &a, &b) != 0) {
        return -1;
    }
    *crt = a;
    *iter = b;
    return 0;
}

// The element loses only its trailing white space and the remainder only its leading white space:
// "a ; b" gives crt "a" and iter "b".
int wren_str_split_elem(wren_str* iter, int dlm, wren_str* crt) {
    if (wren_str_split_elem_nlws(iter, dlm, crt) != 0) {
        return -1;
    }
    wren_str_rtrim(crt);
    wren_str_ltrim(iter);
    return 0;
}

int wren_str_split_elem_quoted(wren_str* iter, int dlm, wren_str* crt) {
    const unsigned char* p = iter->s._uro;
    std::size_t n = iter->l;
    if (n == 0) {
        return -1;
    }
    // Common case first: no delimiter at all, or no quote or '<' before the first one.
    const void* d = std::memchr(p, dlm, n);
    if (d == nullptr) {
        return -1;
    }
    std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(d) - p);
    // A delimiter with no '"' or '<' before it cannot be inside quotes or brackets, so it splits
    // at once.
    if (std::memchr(p, '"', k) == nullptr && std::memchr(p, '<', k) == nullptr) {
        set_part(crt, iter->s.ro, k);
        set_part(iter, iter->s.ro + k + 1, n - k - 1);
        wren_str_rtrim(crt);
        wren_str_ltrim(iter);
        return 0;
    }
    bool inq = false;
    int angle = 0;
    for (std::size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        // most bytes are none of the four that matter
        if (!inq && c != '"' && c != '<' && c != '>' && c != static_cast<unsigned char>(dlm)) {
            continue;
        }
        if (inq) {
            if (c == '\\') {
                // Skips the escaped byte; a backslash as the very last byte ends the loop with the
                // quote still open, giving -1.
                i++; // the escaped byte, whatever it is
            } else if (c == '"') {
                inq = false;
            }
            continue;
        }
        if (c == '"') {
            inq = true;
        } else if (c == '<') {
            // angle is a flag, not a depth: in "<<a>,b" the first '>' clears it and the ',' then
            // splits.
            angle = 1;
        } else if (c == '>') {
            angle = 0;
        } else if (c == static_cast<unsigned char>(dlm) && angle == 0) {
            set_part(crt, iter->s.ro, i);
            set_part(iter, iter->s.ro + i + 1, n - i - 1);
            wren_str_rtrim(crt);
            wren_str_ltrim(iter);
            return 0;
        }
    }
    return -1;
}

int wren_str_splitlws(const wren_str* ivp, wren_str* ovp1, wren_str* ovp2) {
    for (std::size_t i = 0; i < ivp->l; i++) {
        if (wren_is_lws(ivp->s._uro[i])) {
            // All white space in the run is skipped: "INVITE  sip:x" gives "INVITE" and "sip:x";
            // leading white space gives an empty first part.
            std::size_t j = i;
            while (j < ivp->l && wren_is_lws(ivp->s._uro[j])) {
                j++;
            }
            const char* base = ivp->s.ro;
            std::size_t total = ivp->l;
            set_part(ovp1, base, i);
            set_part(ovp2, base + j, total - j);
            return 0;
        }
    }
    return -1;
}

int wren_str_dec_u32(const wren_str* x, std::uint32_t* res, std::uint32_t min, std::uint32_t max) {
    std::uint64_t v = 0;
    // The range is checked on the 64-bit value, so "4294967296" fails instead of wrapping to 0.
    if (wren_str_dec_u64(x, &v) != 0 || v > UINT32_MAX || v < min || v > max) {
        return -1;
    }
    *res = static_cast<std::uint32_t>(v);
    return 0;
}

int wren_str_dec_u64(const wren_str* x, std::uint64_t* res) {
    if (x == nullptr || x->l == 0) {
        return -1;
    }
    const char* b = x->s.ro;
    const char* e = b + x->l;
    // from_chars would take a leading '-' for a signed type only; the first byte must be a digit
    // all the same, so that "+5" and " 5" are refused like "5a".
    if (*b < '0' || *b > '9') {
        return -1;
    }
    std::uint64_t v = 0;
    // from_chars reports "18446744073709551616" as out of range, and r.ptr stops before any
    // trailing non-digit such as the 'a' of "5a".
    const std::from_chars_result r = std::from_chars(b, e, v, 10);
    if (r.ec != std::errc{} || r.ptr != e) {
        return -1;
    }
    *res = v;
    return 0;
}

int wren_str_atoui_range(const wren_str* x, std::uint32_t* res, std::uint32_t min, std::uint32_t max) {
    std::uint32_t v = 0;
    // Empty text keeps v at 0 and succeeds only when min is 0; with max below min, "70000" passes
    // any minimum up to 70000.
    if (x->l != 0 && wren_str_dec_u32(x, &v) != 0) {
        return -1;
    }
    if (v < min || (max >= min && v > max)) {
        return -1;
    }
    *res = v;
    return 0;
}

void wren_secure_wipe(void* p, std::size_t n) {
    if (p == nullptr) {
        return;
    }
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) {
        *v++ = 0;
    }
    // The stores above are to memory the caller may never read again; keep them.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

bool wren_str_eq(const wren_str* a, const wren_str* b) {
    if (a->l != b->l) {
        return false;
    }
    // Equal empty views carry null pointers, so memcmp is skipped for them.
    return a->l == 0 || std::memcmp(a->s.ro, b->s.ro, a->l) == 0;
}

bool wren_str_ieq(const wren_str* a, const wren_str* b) {
    if (a->l != b->l) {
        return false;
    }
    for (std::size_t i = 0; i < a->l; i++) {
        unsigned char x = a->s._uro[i], y = b->s._uro[i];
        // Bytes from 0x80 up are compared exactly.
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x | 0x20);
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y | 0x20);
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

int wren_strbuf_append(const wren_str* sp, char* buf, std::size_t len, std::size_t* offp) {
    // Testing *offp > len first keeps len - *offp from wrapping; with len 10, offset 8 and 3
    // bytes, 3 > 2 fails and nothing is written. No NUL is added.
    if (*offp > len || sp->l > len - *offp) {
        return -1;
    }
    if (sp->l) {
        std::memcpy(buf + *offp, sp->s.ro, sp->l);
    }
    *offp += sp->l;
    return 0;
}

int wren_strbuf_append_pair(const wren_str* sp1, const wren_str* sp2, char* buf, std::size_t len,
                            std::size_t* offp) {
    // Both lengths are checked before either copy, so a failure leaves buf and *offp as they were;
    // the third test cannot wrap once the second has passed.
    if (*offp > len || sp1->l > len - *offp || sp2->l > len - *offp - sp1->l) {
        return -1;
    }
    wren_strbuf_append(sp1, buf, len, offp);
    wren_strbuf_append(sp2, buf, len, offp);
    return 0;
}

int wren_ffsl_uintptr(std::uintptr_t v) {
    // __builtin_ctzll is undefined for 0, so 0 returns early; for 8, ctz is 3 and the result 4.
    if (v == 0) {
        return 0;
    }
    return __builtin_ctzll(static_cast<unsigned long long>(v)) + 1;
}
