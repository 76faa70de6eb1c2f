// wren_str: the library's non-owning string view, and the splitting and number-reading helpers
// every parser of the library is made of. Nothing here allocates or copies.
#pragma once

#include <cstddef>
#include <cstdint>

struct wren_str {
    // One pointer, three views of it. `ro` comes first so that {"text", 4} initialises it.
    union {
        const char* ro;
        const unsigned char* _uro;
        char* rw;
    } s;
    std::size_t l;
};

// One parameter (";name=value" or "?name=value"); value is empty when there is none.
struct wren_tvpair {
    wren_str token;
    wren_str value;
};

// A view of a string literal.
#define WREN_STR_LIT(lit) wren_str{{(lit)}, sizeof(lit) - 1}

inline wren_str wren_str_make(const char* p, std::size_t l) {
    wren_str r{};
    r.s.ro = l ? p : nullptr;
    r.l = l;
    return r;
}
// A view of a NUL-terminated text (null gives an empty string).
wren_str wren_str_cstr(const char* p);

// Split x at the first byte equal to dlm: y = before, z = after (empty parts get a null
// pointer). 0, or -1 when dlm is absent (y and z untouched).
int wren_str_split(const wren_str* x, int dlm, wren_str* y, wren_str* z);
// Split at the first two occurrences of dlm; -1 with fewer than two, or with nothing after the
// first.
int wren_str_split3(const wren_str* x, int dlm, wren_str* y, wren_str* z, wren_str* w);
// Take the element before the next dlm out of iter into crt, without the element's trailing
// SP/HT/CR/LF; iter continues after dlm and the SP/HT/CR/LF that follow it (empty when nothing
// is left). -1 when there is no dlm in iter.
int wren_str_split_elem(wren_str* iter, int dlm, wren_str* crt);
// The same without any trimming.
int wren_str_split_elem_nlws(wren_str* iter, int dlm, wren_str* crt);
// Like wren_str_split_elem, but a dlm inside a double-quoted string (with backslash escapes) or
// inside <...> does not count. -1 also when a quoted string or <...> is left open.
int wren_str_split_elem_quoted(wren_str* iter, int dlm, wren_str* crt);
// Split at the first SP, HT, CR or LF; ovp2 starts after the whole run of them.
int wren_str_splitlws(const wren_str* ivp, wren_str* ovp1, wren_str* ovp2);
// The one reader of decimal numbers from the wire: the whole of x must be an unsigned decimal
// number (digits only: no sign, no space, not empty) within [min, max]. 0, or -1 with res
// untouched.
int wren_str_dec_u32(const wren_str* x, std::uint32_t* res, std::uint32_t min = 0, std::uint32_t max = UINT32_MAX);
int wren_str_dec_u64(const wren_str* x, std::uint64_t* res);
// Read an unsigned 32-bit decimal number in [min, max] (max < min: no upper bound). Empty reads
// as 0. -1 (res untouched) on a non-digit, overflow or a value out of range.
int wren_str_atoui_range(const wren_str* x, std::uint32_t* res, std::uint32_t min, std::uint32_t max);
// Equal lengths and equal bytes (exact, case-sensitive); two empty strings are equal.
bool wren_str_eq(const wren_str* a, const wren_str* b);
// Equal ignoring ASCII case (only A-Z are folded).
bool wren_str_ieq(const wren_str* a, const wren_str* b);
// Copy the string (or both strings) into buf at *offp when the result ends within len bytes,
// advancing *offp; -1 otherwise (nothing written).
int wren_strbuf_append(const wren_str* sp, char* buf, std::size_t len, std::size_t* offp);
int wren_strbuf_append_pair(const wren_str* sp1, const wren_str* sp2, char* buf, std::size_t len,
                            std::size_t* offp);
// 1-based index of the lowest set bit of v, 0 when v is 0.
int wren_ffsl_uintptr(std::uintptr_t v);

// Trimming of SP, HT, CR and LF ("linear white space" as the wire has it).
void wren_str_ltrim(wren_str* x);
void wren_str_rtrim(wren_str* x);
void wren_str_trim(wren_str* x);
// Trimming of SP and HT only.
void wren_str_ltrim_sp(wren_str* x);
void wren_str_rtrim_sp(wren_str* x);

// Overwrites n bytes with zeros in a way the compiler may not drop (secrets and what was
// derived from them).
void wren_secure_wipe(void* p, std::size_t n);

inline bool wren_is_lws(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
