// The message heap: a bump allocator over a buffer its owner allocated once (a message, a
// transaction slot, a dialog, a buffer on the stack). Nothing is freed piece by piece; a
// checkpoint stack lets the owner rewind the heap again and again, and a growable allocation can
// be extended in place while it is the heap's most recent one. Lack of room is an ordinary
// failure (null or -1) that leaves the heap as it was.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "wren_str.h"

struct wren_msg_heap {
    std::size_t tsize;          // usable bytes, a multiple of 8
    std::size_t alen;           // bytes allocated so far
    std::size_t* checkpoints;   // checkpoint stack supplied by the owner (may be null)
    std::size_t ncheckpoints;   // its capacity
    std::size_t checkpoint_top; // checkpoints in use
    unsigned char* first;       // start of the usable area (8-aligned)
};

// Bookkeeping of one growable allocation.
struct wren_msg_heap_cnt {
    std::size_t alen;     // its size, a multiple of 8
    std::size_t lastalen; // the heap's alen just after it
};

// Writes into buf (at most len bytes) and returns the bytes written, or a negative value.
typedef long (*wren_msg_heap_build_cb)(void* arg, char* buf, std::size_t len);

void wren_msg_heap_init(wren_msg_heap* hp, void* buf, std::size_t len, std::size_t* checkpoints,
                        std::size_t ncheckpoints);
// len moved up to a multiple of 8, start aligned to 8; not cleared by the allocator.
void* wren_msg_heap_alloc(wren_msg_heap* hp, std::size_t len);
// Copy src (no alignment, no terminator) and point dst at the copy; empty src allocates nothing.
int wren_msg_heap_append(wren_msg_heap* hp, wren_str* dst, const wren_str* src);
// Format into the free area; the text and its NUL are reserved (no alignment); sp excludes the NUL.
int wren_msg_heap_sprintf(wren_msg_heap* hp, wren_str* sp, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int wren_msg_heap_vsprintf(wren_msg_heap* hp, wren_str* sp, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
// Offer the free area (from the next multiple of 8) to cb; reserve what it wrote.
int wren_msg_heap_build(wren_msg_heap* hp, wren_str* sp, void* arg, wren_msg_heap_build_cb cb);
// Push the current alen; returns the checkpoint's index.
std::size_t wren_msg_heap_checkpoint(wren_msg_heap* hp);
// Release (and clear) everything allocated since the topmost checkpoint, which stays.
void wren_msg_heap_rollback(wren_msg_heap* hp, std::size_t index);
// Growable allocation: allocate, grow in place (while it is the latest), release.
void* wren_msg_heap_alloc_cnt(wren_msg_heap* hp, std::size_t len, wren_msg_heap_cnt* cnt);
int wren_msg_heap_aextend(wren_msg_heap* hp, std::size_t nlen, wren_msg_heap_cnt* cnt);
void wren_msg_heap_cnt_rollback(wren_msg_heap* hp, wren_msg_heap_cnt* cnt);

// Bytes still free.
inline std::size_t wren_msg_heap_remaining(const wren_msg_heap* hp) { return hp->tsize - hp->alen; }
