// A bounded writer used by the builders: every put checks the room left and a failed put makes
// the whole build fail, so nothing is ever written past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wren_str.h"

struct wren_wbuf {
    char* b;
    std::size_t len;
    std::size_t off;
    bool ok;
};

inline wren_wbuf wren_wbuf_make(char* b, std::size_t len) { return wren_wbuf{b, len, 0, true}; }

inline void wren_wbuf_put(wren_wbuf* w, const char* p, std::size_t n) {
    if (!w->ok || n > w->len - w->off) {
        w->ok = false;
        return;
    }
    if (n) {
        std::memcpy(w->b + w->off, p, n);
    }
    w->off += n;
}
inline void wren_wbuf_puts(wren_wbuf* w, const wren_str* s) { wren_wbuf_put(w, s->s.ro, s->l); }
inline void wren_wbuf_putz(wren_wbuf* w, const char* z) { wren_wbuf_put(w, z, std::strlen(z)); }
inline void wren_wbuf_putc(wren_wbuf* w, char c) { wren_wbuf_put(w, &c, 1); }
inline void wren_wbuf_putu(wren_wbuf* w, std::uint32_t v) {
    char t[10];
    int n = 0;
    do {
        t[9 - n] = static_cast<char>('0' + v % 10);
        v /= 10;
        n++;
    } while (v != 0);
    wren_wbuf_put(w, t + 10 - n, static_cast<std::size_t>(n));
}
// A header value copied into a message we write: a run of white space that holds a CR or LF
// (folding, or a bare line end someone slipped into the value) becomes one SP, so that what we
// write is always one line (RFC 3261 section 7.3.1 makes the two equivalent).
inline void wren_wbuf_puts_line(wren_wbuf* w, const wren_str* s) {
    std::size_t i = 0;
    while (i < s->l) {
        const char c = s->s.ro[i];
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
            wren_wbuf_putc(w, c);
            i++;
            continue;
        }
        std::size_t j = i;
        bool breaks = false;
        while (j < s->l && (s->s.ro[j] == '\r' || s->s.ro[j] == '\n' || s->s.ro[j] == ' ' || s->s.ro[j] == '\t')) {
            breaks = breaks || s->s.ro[j] == '\r' || s->s.ro[j] == '\n';
            j++;
        }
        if (breaks) {
            wren_wbuf_putc(w, ' ');
        } else {
            wren_wbuf_put(w, s->s.ro + i, j - i);
        }
        i = j;
    }
}

// The length written, or -1 when anything did not fit.
inline int wren_wbuf_result(const wren_wbuf* w) { return w->ok ? static_cast<int>(w->off) : -1; }

// ";name[=value]" for each pair, with sep in place of ';'.
inline void wren_wbuf_put_params(wren_wbuf* w, const wren_tvpair* p, int n, char sep) {
    for (int i = 0; i < n; i++) {
        wren_wbuf_putc(w, sep);
        wren_wbuf_puts(w, &p[i].token);
        if (p[i].value.l) {
            wren_wbuf_putc(w, '=');
            wren_wbuf_puts(w, &p[i].value);
        }
    }
}
