/*
 * Bump allocator over one caller-supplied buffer. Init aligns the start to 8 and trims the size to
 * a multiple of 8, and alen only grows until a rollback. wren_msg_heap_alloc and
 * wren_msg_heap_build reserve aligned, rounded blocks, while append and vsprintf reserve exact
 * byte counts right at alen, so their results pack together. Checkpoints record alen on an
 * owner-supplied stack for rewinding, and a wren_msg_heap_cnt lets the most recent aligned
 * allocation grow in place or be released. Every failure returns null or -1 before alen changes.
 */
#include "wren_msg_heap.h"

#include <cstdio>
#include <cstring>

#include "wren_assert.h"

// Rounds up to a multiple of 8: 0 stays 0, 13 becomes 16 and 16 stays 16.
static inline std::size_t round8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

// Bytes still free from the next multiple of 8 on.
static inline std::size_t free_aligned(const wren_msg_heap* hp) {
    // alen need not be aligned, because append and vsprintf reserve exact byte counts. With tsize
    // 64 and alen 61 the next aligned start is 64, so nothing is free.
    std::size_t a = round8(hp->alen);
    return a >= hp->tsize ? 0 : hp->tsize - a;
}

void wren_msg_heap_init(wren_msg_heap* hp, void* buf, std::size_t len, std::size_t* checkpoints,
                        std::size_t ncheckpoints) {
    WREN_ASSERT(hp != nullptr && buf != nullptr);
    auto b = reinterpret_cast<std::uintptr_t>(buf);
    // Worked case: with buf at an address ending in 3 and len 100, init skips 5 bytes to reach
    // alignment, then rounds the remaining 95 down to 88. A buffer too short to reach alignment
    // gets tsize 0, so every allocation fails.
    std::uintptr_t f = (b + 7) & ~static_cast<std::uintptr_t>(7);
    std::size_t usable = 0;
    if (f - b < len) {
        usable = (len - (f - b)) & ~static_cast<std::size_t>(7);
    }
    hp->first = reinterpret_cast<unsigned char*>(f);
    hp->tsize = usable;
    hp->alen = 0;
    hp->checkpoints = checkpoints;
    // Without a checkpoint array the capacity is forced to 0, so the assertion in
    // wren_msg_heap_checkpoint stops any push.
    hp->ncheckpoints = checkpoints != nullptr ? ncheckpoints : 0;
    hp->checkpoint_top = 0;
}

void* wren_msg_heap_alloc(wren_msg_heap* hp, std::size_t len) {
    WREN_ASSERT(hp != nullptr);
    std::size_t room = free_aligned(hp);
    // len is compared with the room before it is rounded, so a len near the top of size_t is
    // refused instead of wrapping to a small size in round8.
    if (len > room) {
        return nullptr;
    }
    std::size_t sz = round8(len);
    if (sz > room) {
        return nullptr;
    }
    std::size_t at = round8(hp->alen);
    hp->alen = at + sz;
    return hp->first + at;
}

int wren_msg_heap_append(wren_msg_heap* hp, wren_str* dst, const wren_str* src) {
    WREN_ASSERT(hp != nullptr && dst != nullptr && src != nullptr);
    if (src->l == 0) {
        dst->s.ro = nullptr;
        dst->l = 0;
        return 0;
    }
    // Copies land at the exact end of the used area with no padding, so successive appends are
    // contiguous. memmove allows src to lie inside this same heap.
    if (src->l > hp->tsize - hp->alen) {
        return -1;
    }
    char* p = reinterpret_cast<char*>(hp->first + hp->alen);
    std::memmove(p, src->s.ro, src->l);
    hp->alen += src->l;
    dst->s.rw = p;
    dst->l = src->l;
    return 0;
}

int wren_msg_heap_vsprintf(wren_msg_heap* hp, wren_str* sp, const char* fmt, va_list ap) {
    WREN_ASSERT(hp != nullptr && sp != nullptr && fmt != nullptr);
    std::size_t room = hp->tsize - hp->alen;
    if (room == 0) {
        return -1;
    }
    char* p = reinterpret_cast<char*>(hp->first + hp->alen);
    // vsnprintf writes at most room bytes, counting its NUL, and returns the full length it
    // wanted. A result that needs more than room was truncated, so the written bytes are cleared
    // and alen stays as it was. Example: room 10 and the text "hello" give n = 5, and 6 bytes are
    // reserved.
    int n = std::vsnprintf(p, room, fmt, ap);
    if (n < 0 || static_cast<std::size_t>(n) + 1 > room) {
        std::memset(p, 0, room < static_cast<std::size_t>(n) + 1 ? room : static_cast<std::size_t>(n) + 1);
        return -1;
    }
    hp->alen += static_cast<std::size_t>(n) + 1;
    // An empty result still reserves its NUL byte, but it yields a null pointer with length 0.
    sp->s.rw = n ? p : nullptr;
    sp->l = static_cast<std::size_t>(n);
    return 0;
}

int wren_msg_heap_sprintf(wren_msg_heap* hp, wren_str* sp, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = wren_msg_heap_vsprintf(hp, sp, fmt, ap);
    va_end(ap);
    return r;
}

int wren_msg_heap_build(wren_msg_heap* hp, wren_str* sp, void* arg, wren_msg_heap_build_cb cb) {
    WREN_ASSERT(hp != nullptr && sp != nullptr && cb != nullptr);
    std::size_t room = free_aligned(hp);
    if (room == 0) {
        return -1;
    }
    std::size_t at = round8(hp->alen);
    char* p = reinterpret_cast<char*>(hp->first + at);
    // alen does not change until the callback returns. The following wren_msg_heap_alloc therefore
    // starts at the same aligned offset and reserves exactly the bytes cb wrote, rounded up to 8.
    long n = cb(arg, p, room);
    if (n < 0 || static_cast<std::size_t>(n) > room) {
        return -1;
    }
    if (wren_msg_heap_alloc(hp, static_cast<std::size_t>(n)) == nullptr) {
        return -1;
    }
    sp->s.rw = n ? p : nullptr;
    sp->l = static_cast<std::size_t>(n);
    return 0;
}

std::size_t wren_msg_heap_checkpoint(wren_msg_heap* hp) {
    WREN_ASSERT(hp != nullptr);
    WREN_ASSERT(hp->checkpoints != nullptr && hp->checkpoint_top < hp->ncheckpoints);
    hp->checkpoints[hp->checkpoint_top] = hp->alen;
    return hp->checkpoint_top++;
}

void wren_msg_heap_rollback(wren_msg_heap* hp, std::size_t index) {
    WREN_ASSERT(hp != nullptr);
    // Only the topmost checkpoint can be rolled back. checkpoint_top is not lowered, so the same
    // checkpoint can be rewound to any number of times.
    WREN_ASSERT(hp->checkpoint_top > 0 && index == hp->checkpoint_top - 1);
    std::size_t to = hp->checkpoints[index];
    WREN_ASSERT(to <= hp->alen);
    std::memset(hp->first + to, 0, hp->alen - to);
    hp->alen = to;
}

void* wren_msg_heap_alloc_cnt(wren_msg_heap* hp, std::size_t len, wren_msg_heap_cnt* cnt) {
    WREN_ASSERT(cnt != nullptr);
    void* p = wren_msg_heap_alloc(hp, len);
    if (p == nullptr) {
        return nullptr;
    }
    // Records the rounded size and the heap's end just after the allocation. wren_msg_heap_aextend
    // requires alen to still equal lastalen, which means nothing was allocated since.
    cnt->alen = round8(len);
    cnt->lastalen = hp->alen;
    return p;
}

int wren_msg_heap_aextend(wren_msg_heap* hp, std::size_t nlen, wren_msg_heap_cnt* cnt) {
    WREN_ASSERT(hp != nullptr && cnt != nullptr);
    WREN_ASSERT(cnt->lastalen == hp->alen);
    // nlen is bounded by tsize before rounding, so round8 cannot wrap. Growth is measured in
    // rounded sizes: an allocation of 16 extended to 20 becomes 24, taking 8 more bytes at the end
    // of the heap, which is exactly where the allocation ends.
    if (nlen > hp->tsize) {
        return -1;
    }
    std::size_t n = round8(nlen);
    WREN_ASSERT(n >= cnt->alen);
    std::size_t grow = n - cnt->alen;
    if (grow > hp->tsize - hp->alen) {
        return -1;
    }
    hp->alen += grow;
    cnt->alen = n;
    cnt->lastalen = hp->alen;
    return 0;
}

void wren_msg_heap_cnt_rollback(wren_msg_heap* hp, wren_msg_heap_cnt* cnt) {
    WREN_ASSERT(hp != nullptr && cnt != nullptr);
    WREN_ASSERT(cnt->lastalen == hp->alen && cnt->alen <= hp->alen);
    // Returns alen to the allocation's aligned start; any padding skipped before it stays used.
    // Setting cnt->alen to zero makes a second rollback release nothing.
    hp->alen -= cnt->alen;
    std::memset(hp->first + hp->alen, 0, cnt->alen);
    cnt->alen = 0;
    cnt->lastalen = hp->alen;
}
