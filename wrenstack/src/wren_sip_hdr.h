// Structured forms of the headers the library reads and writes: Via, CSeq, name-addr (To,
// From, Contact, Route, Record-Route) and one-token values (Call-ID, Content-Type, Expires,
// Content-Length). Parsers work on one value (already split from a list and trimmed), return a
// record on the message heap whose strings are views into the value, and leave the heap as it
// was on failure. Builders write canonical text and never write past len.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_method_db.h"
#include "wren_msg_heap.h"
#include "wren_str.h"

struct wren_sip_hdr_via {
    struct {
        wren_str name;
        wren_str version;
        wren_str transport;
    } sent_protocol;
    struct {
        wren_str host; // an IPv6 reference keeps its brackets
        std::uint32_t port; // 0 = absent
    } sent_by;
    int nparams;
    wren_tvpair* params; // storage follows the record
};

struct wren_sip_hdr_cseq {
    struct {
        wren_str method; // as written
    } onwire;
    std::uint32_t val;
    const wren_method_db_entr* method; // entry 0 for a method outside the table
};

struct wren_sip_hdr_nameaddr {
    wren_str display_name; // quotes kept
    wren_str addr_spec;    // the address as text
    int nparams;
    wren_tvpair* params; // storage follows the record
};

void* wren_sip_hdr_via_parse(wren_msg_heap* mhp, const wren_str* hvp);
int wren_sip_hdr_via_build(const void* vp, char* buf, std::size_t len);
void wren_sip_hdr_via_dump(const void* vp, const char* log_tag, const char* log_pref, const char* canname);
// The value of the first Via parameter named name (compared without regard to case), or null.
const wren_str* wren_sip_hdr_via_get_param(const wren_sip_hdr_via* vp, const char* name);
// RFC 3581 on a response: the top Via value of the request it answers, with received=<source
// host> when the sent-by host is not the source or rport was asked (any received already there
// replaced), and an empty rport filled with the source port. Written into buf; the length, or -1
// when the value does not parse or does not fit.
int wren_sip_hdr_via_with_source(const wren_str* via, const wren_str* src_host, std::uint16_t src_port, char* buf,
                                 std::size_t len);

void* wren_sip_hdr_cseq_parse(wren_msg_heap* mhp, const wren_str* hvp);
int wren_sip_hdr_cseq_build(const void* csp, char* buf, std::size_t len);
void wren_sip_hdr_cseq_dump(const void* csp, const char* log_tag, const char* log_pref, const char* canname);
void wren_sip_hdr_cseq_dump1(const wren_sip_hdr_cseq* csp, const char* log_tag, const char* log_pref,
                             const char* canname);

void* wren_sip_hdr_nameaddr_parse(wren_msg_heap* mhp, const wren_str* hvp);
int wren_sip_hdr_nameaddr_build(const void* nap, char* buf, std::size_t len);
void wren_sip_hdr_nameaddr_dump(const void* nap, const char* log_tag, const char* log_pref,
                                const char* canname);
// The value of the first parameter named name (compared without regard to case, RFC 3261
// section 7.3.1), or null.
const wren_str* wren_sip_hdr_nameaddr_get_param(const wren_sip_hdr_nameaddr* nap, const char* name);

// One-token headers: the parsed form is the value string itself.
void* wren_sip_hdr_1token_parse(wren_msg_heap* mhp, const wren_str* hvp);
int wren_sip_hdr_1token_build(const void* sp, char* buf, std::size_t len);
