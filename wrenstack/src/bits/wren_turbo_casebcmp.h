// ASCII case-insensitive comparison of two byte runs of equal length, 4, 2 and then 1 byte at a
// time. Only the letters A-Z are folded; the result is 0 when equal, non-zero otherwise. Reads
// exactly len bytes of each side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Folds the upper-case letters of four packed bytes to lower case.
inline std::uint32_t wren_fold4(std::uint32_t w) {
    // A byte is upper case when it is >= 'A' and <= 'Z'; compute that per byte without carries.
    std::uint32_t hi = w & 0x80808080u;
    std::uint32_t lo = w & 0x7f7f7f7fu;
    std::uint32_t ge_a = (lo + 0x3f3f3f3fu) & 0x80808080u;  // lo >= 0x41
    std::uint32_t gt_z = (lo + 0x25252525u) & 0x80808080u;  // lo >= 0x5b
    std::uint32_t upper = ge_a & ~gt_z & ~hi;
    return w | (upper >> 2);
}

inline int turbo_casebcmp(const unsigned char* a, const unsigned char* b, std::size_t len) {
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        std::uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (x != y && wren_fold4(x) != wren_fold4(y)) {
            return 1;
        }
    }
    if (i + 2 <= len) {
        std::uint16_t x, y;
        std::memcpy(&x, a + i, 2);
        std::memcpy(&y, b + i, 2);
        if (x != y && (wren_fold4(x) & 0xffffu) != (wren_fold4(y) & 0xffffu)) {
            return 1;
        }
        i += 2;
    }
    if (i < len) {
        unsigned char x = a[i], y = b[i];
        if (x != y && (wren_fold4(x) & 0xffu) != (wren_fold4(y) & 0xffu)) {
            return 1;
        }
    }
    return 0;
}
