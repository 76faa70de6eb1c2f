// Digest challenge (WWW-Authenticate, Proxy-Authenticate) and credentials (Authorization,
// Proxy-Authorization) headers: parse, build and dump. Values are views without their quotes;
// escape sequences are not processed.
#pragma once

#include <cstddef>

#include "wren_msg_heap.h"
#include "wren_str.h"

struct wren_sip_hdr_auth {
    wren_str scheme;
    wren_str realm;
    wren_str nonce;
    wren_str qop;
    wren_str algorithm;
    wren_str opaque;
    int nparams;
    wren_tvpair* params; // every other parameter; storage follows the record
};

struct wren_sip_hdr_authz {
    wren_str scheme;
    wren_str username;
    wren_str realm;
    wren_str nonce;
    wren_str uri;
    wren_str response;
    wren_str qop;
    wren_str nc;
    wren_str cnonce;
    wren_str algorithm;
    wren_str opaque;
};

void* wren_sip_hdr_auth_parse(wren_msg_heap* mhp, const wren_str* hvp);
int wren_sip_hdr_auth_build(const void* up, char* buf, std::size_t len);
void wren_sip_hdr_auth_dump(const void* up, const char* log_tag, const char* log_pref, const char* canname);

int wren_sip_hdr_authz_build(const void* up, char* buf, std::size_t len);
void wren_sip_hdr_authz_dump(const void* up, const char* log_tag, const char* log_pref, const char* canname);
