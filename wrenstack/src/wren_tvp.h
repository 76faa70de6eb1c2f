// Parameter lists of the header and URI parsers: each parameter grows the record's growable
// allocation by one wren_tvpair, right behind the record.
#pragma once

#include <cstddef>

#include "wren_msg_heap.h"
#include "wren_str.h"

struct wren_tvp_acc {
    wren_msg_heap* hp;
    wren_msg_heap_cnt cnt;
    unsigned char* base; // the record
    std::size_t recsize; // bytes of the record before the pairs
    int n;               // pairs so far
};

// Start a record of recsize bytes (cleared); null when the heap is full.
void* wren_tvp_begin(wren_tvp_acc* a, wren_msg_heap* hp, std::size_t recsize);
// The pair storage (valid while the record lives).
inline wren_tvpair* wren_tvp_pairs(const wren_tvp_acc* a) {
    return reinterpret_cast<wren_tvpair*>(a->base + a->recsize);
}
// Append one pair; -1 when the heap is full.
int wren_tvp_add(wren_tvp_acc* a, const wren_str* name, const wren_str* value);
// Give the record back (on failure).
void wren_tvp_abort(wren_tvp_acc* a);
// Split "name=value" at the first '=' (name: trailing LWS removed, value: leading LWS removed)
// and append it. empty_ok: whether an empty name is kept (URIs) or is a failure.
int wren_tvp_add_nv(wren_tvp_acc* a, const wren_str* elem, bool trim, bool empty_ok);
// Parse a dlm-separated parameter list (quotes and <> respected).
int wren_tvp_add_list(wren_tvp_acc* a, wren_str rest, int dlm, bool trim, bool empty_ok);
