/*
 * Builds a record followed by a growing array of name/value pairs on a message heap.
 * wren_tvp_begin allocates the record, rounded up and cleared, as a counted allocation; each
 * wren_tvp_add grows that allocation to the record plus one more pair and writes the pair at base
 * + recsize + n, and wren_tvp_abort rolls the allocation back through the same counter.
 */
#include "wren_tvp.h"

#include <cstring>

void* wren_tvp_begin(wren_tvp_acc* a, wren_msg_heap* hp, std::size_t recsize) {
    a->hp = hp;
    // Rounds up to a multiple of 8, for example 20 to 24, so the pairs after the record start on
    // an 8-byte boundary.
    a->recsize = (recsize + 7) & ~static_cast<std::size_t>(7);
    a->n = 0;
    void* p = wren_msg_heap_alloc_cnt(hp, a->recsize, &a->cnt);
    if (p == nullptr) {
        return nullptr;
    }
    std::memset(p, 0, a->recsize);
    a->base = static_cast<unsigned char*>(p);
    return p;
}

int wren_tvp_add(wren_tvp_acc* a, const wren_str* name, const wren_str* value) {
    // need is the whole size, not the increment: a third pair asks for recsize plus three pairs.
    std::size_t need = a->recsize + sizeof(wren_tvpair) * static_cast<std::size_t>(a->n + 1);
    if (wren_msg_heap_aextend(a->hp, need, &a->cnt) != 0) {
        return -1;
    }
    wren_tvpair* p = wren_tvp_pairs(a) + a->n;
    p->token = *name;
    p->value = *value;
    a->n++;
    return 0;
}

void wren_tvp_abort(wren_tvp_acc* a) { wren_msg_heap_cnt_rollback(a->hp, &a->cnt); }

int wren_tvp_add_nv(wren_tvp_acc* a, const wren_str* elem, bool trim, bool empty_ok) {
    wren_str name, value;
    // Without '=' the whole element is the name with an empty value; "a=b=c" gives name "a" and
    // value "b=c".
    if (wren_str_split(elem, '=', &name, &value) != 0) {
        name = *elem;
        value = wren_str_make(nullptr, 0);
    }
    if (trim) {
        wren_str_rtrim(&name);
        wren_str_ltrim(&value);
    }
    if (name.l == 0 && !empty_ok) {
        return -1;
    }
    return wren_tvp_add(a, &name, &value);
}

int wren_tvp_add_list(wren_tvp_acc* a, wren_str rest, int dlm, bool trim, bool empty_ok) {
    wren_str elem;
    for (;;) {
        wren_str before = rest;
        // Only trim selects the splitter that skips delimiters inside quotes and <...>; without it
        // every delimiter splits.
        int r = trim ? wren_str_split_elem_quoted(&rest, dlm, &elem) : wren_str_split_elem_nlws(&rest, dlm, &elem);
        if (r != 0) {
            rest = before;
            break;
        }
        if (wren_tvp_add_nv(a, &elem, trim, empty_ok) != 0) {
            return -1;
        }
    }
    // The text after the last delimiter is the final element, so "a;b=1" adds "a" and "b=1", and
    // an empty list adds one empty pair when empty_ok allows it.
    return wren_tvp_add_nv(a, &rest, trim, empty_ok);
}
