// libFuzzer target: one datagram through the message parser, the transaction identity, every
// header parser the library has and the serialiser; and the same bytes as a single header value
// for each value parser and the URI parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wren_sip_hdr.h"
#include "wren_sip_hdr_auth.h"
#include "wren_sip_msg.h"
#include "wren_sip_uri.h"

static void values(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) {
        return;
    }
    // exact-size copy: a read past the value is a read past the allocation
    std::vector<char> v(data, data + size);
    wren_str s = wren_str_make(v.data(), v.size());
    alignas(8) static unsigned char heapbuf[16384];
    char out[8192];
    wren_msg_heap h;
    using parse_f = void* (*)(wren_msg_heap*, const wren_str*);
    using build_f = int (*)(const void*, char*, std::size_t);
    struct {
        parse_f p;
        build_f b;
    } ops[] = {
        {wren_sip_hdr_via_parse, wren_sip_hdr_via_build},
        {wren_sip_hdr_cseq_parse, nullptr},
        {wren_sip_hdr_nameaddr_parse, wren_sip_hdr_nameaddr_build},
        {wren_sip_hdr_auth_parse, wren_sip_hdr_auth_build},
    };
    for (const auto& op : ops) {
        wren_msg_heap_init(&h, heapbuf, sizeof heapbuf, nullptr, 0);
        void* r = op.p(&h, &s);
        if (r == nullptr) {
            if (h.alen != 0) {
                std::abort(); // a failed parse leaves the heap as it was
            }
        } else if (op.b != nullptr) {
            op.b(r, out, sizeof out);
        }
    }
    wren_msg_heap_init(&h, heapbuf, sizeof heapbuf, nullptr, 0);
    wren_sip_uri* u = wren_sip_uri_parse(&h, &s);
    if (u != nullptr) {
        // what the library writes, it must parse again
        int n = wren_sip_uri_build(u, out, sizeof out);
        if (n > 0) {
            wren_str again = wren_str_make(out, static_cast<std::size_t>(n));
            if (wren_sip_uri_parse(&h, &again) == nullptr) {
                std::abort();
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    values(data, size);
    wren_msg* m = wren_sip_msg_ctor_fromwire(data, size, nullptr);
    if (m == nullptr) {
        return 0;
    }
    wren_sip_tid tid{};
    (void)wren_sip_msg_get_tid(m, &tid);
    for (int id = 1; id < WREN_HDR_DB_SIZE; id++) {
        if (wren_hdr_db[id].parse != nullptr) {
            (void)wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(id), id & 1);
        }
    }
    if (m->kind == WREN_SIP_MSG_RES || m->sline.parsed.rl.method->cantype != 0) {
        std::vector<unsigned char> out(2 * size + 4096);
        wren_msg_heap h;
        wren_msg_heap_init(&h, out.data(), out.size(), nullptr, 0);
        wren_str s;
        if (wren_sip_msg_build(&h, m, &s) == 0) {
            // the serialised message parses again
            wren_msg* again = wren_sip_msg_ctor_fromwire(s.s.ro, s.l, nullptr);
            if (again == nullptr && s.l <= WREN_SIP_MSG_MAX_LEN) {
                std::abort();
            }
            wren_sip_msg_dtor(again);
        }
    }
    wren_sip_msg_dtor(m);
    return 0;
}
