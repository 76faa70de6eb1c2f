// SIP URI: parse (views into the text, nothing copied or unescaped), build and dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_msg_heap.h"
#include "wren_str.h"

struct wren_sip_uri {
    wren_str proto;    // the scheme
    wren_str user;
    wren_str password;
    wren_str host;     // an IPv6 reference keeps its brackets: "[2001:db8::1]"
    std::uint32_t port; // 0 = absent
    int nparams;
    int nhdrs;
    wren_tvpair* parameters; // into _tvpstorage
    wren_tvpair* headers;    // into _tvpstorage, after the parameters
    // followed in the same allocation by the wren_tvpair storage (_tvpstorage)
};

// Parse a URI on the heap; null (heap unchanged) when it does not parse.
wren_sip_uri* wren_sip_uri_parse(wren_msg_heap* mhp, const wren_str* surip);
// Write the canonical text; bytes written, or -1 when it does not fit in len.
int wren_sip_uri_build(const wren_sip_uri* up, char* buf, std::size_t len);
// Log the URI's parts at information level.
void wren_sip_uri_dump(const wren_sip_uri* up, const char* log_tag, const char* log_pref);
// Split "host[:port]" (or "[IPv6]:port") into host and port (0 when absent, else 1..65535);
// trim: white space around the ':' is allowed (Via sent-by). 0 or -1.
int wren_sip_hostport_split(const wren_str* hp, wren_str* host, std::uint32_t* port, bool trim);
// The value of the first URI parameter named name (compared without regard to case), or null.
const wren_str* wren_sip_uri_get_param(const wren_sip_uri* up, const char* name);
