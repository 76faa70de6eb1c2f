// The header table: every header name the library knows, its canonical id, whether its value
// may be a comma-separated list, and the parse, build and dump operations of its parsed form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_msg_heap.h"
#include "wren_str.h"

// Canonical header ids (bit n of a header mask stands for id n).
enum : std::uint8_t {
    WREN_HF_GENERIC = 0, // any name not in the table
    WREN_HF_ACCEPT = 1,
    WREN_HF_ALLOW = 2,
    WREN_HF_ALSO = 3,
    WREN_HF_AUTHORIZATION = 4,
    WREN_HF_CC_DIVERSION = 5,
    WREN_HF_CSEQ = 6,
    WREN_HF_CALL_ID = 7,
    WREN_HF_CONTACT = 8,
    WREN_HF_CONTENT_LENGTH = 9,
    WREN_HF_CONTENT_TYPE = 10,
    WREN_HF_DIVERSION = 11,
    WREN_HF_EXPIRES = 12,
    WREN_HF_FROM = 13,
    WREN_HF_MAX_FORWARDS = 14,
    WREN_HF_P_ASSERTED_IDENTITY = 15,
    WREN_HF_PROXY_AUTHENTICATE = 16,
    WREN_HF_PROXY_AUTHORIZATION = 17,
    WREN_HF_RACK = 18,
    WREN_HF_RSEQ = 19,
    WREN_HF_REASON = 20,
    WREN_HF_RECORD_ROUTE = 21,
    WREN_HF_REFER_TO = 22,
    WREN_HF_REFERRED_BY = 23,
    WREN_HF_REPLACES = 24,
    WREN_HF_ROUTE = 25,
    WREN_HF_SERVER = 26,
    WREN_HF_SUPPORTED = 27,
    WREN_HF_TO = 28,
    WREN_HF_USER_AGENT = 29,
    WREN_HF_VIA = 30,
    WREN_HF_WWW_AUTHENTICATE = 31,
    WREN_HF_WARNING = 32,
    // compact forms
    WREN_HF_CALL_ID_C = 33,        // i
    WREN_HF_CONTACT_C = 34,        // m
    WREN_HF_CONTENT_LENGTH_C = 35, // l
    WREN_HF_CONTENT_TYPE_C = 36,   // c
    WREN_HF_FROM_C = 37,           // f
    WREN_HF_REFER_TO_C = 38,       // r
    WREN_HF_SUPPORTED_C = 39,      // k
    WREN_HF_TO_C = 40,             // t
    WREN_HF_VIA_C = 41,            // v
};
inline constexpr int WREN_HDR_DB_SIZE = 42;

// Mask bit of a header id.
#define WREN_HF_MASK(id) (std::uint64_t{1} << (id))

// parse(heap, value): the parsed form on the heap, or null.
typedef void* (*wren_hdr_parse_f)(wren_msg_heap* mhp, const wren_str* hvp);
// build(parsed, buf, len): writes the value text and returns its length, or -1 when it does not fit.
typedef int (*wren_hdr_build_f)(const void* parsed, char* buf, std::size_t len);
// dump(parsed, log_tag, log_pref, canname): logs the parsed form at information level.
typedef void (*wren_hdr_dump_f)(const void* parsed, const char* log_tag, const char* log_pref,
                                const char* canname);

struct wren_hdr_db_entr {
    wren_str name;
    std::uint8_t cantype; // canonical id (own index except for compact forms)
    struct {
        unsigned csl_allowed : 1;
    } flags;
    wren_hdr_dump_f dump;
    wren_hdr_parse_f parse;
    wren_hdr_build_f build;
    const char* parsed_memb_name;
};

extern const wren_hdr_db_entr wren_hdr_db[WREN_HDR_DB_SIZE];

// The entry of a header name as written (compact forms give their compact entry); the generic
// entry (id 0) for a name that is not in the table. Never fails.
const wren_hdr_db_entr* wren_hdr_db_lookup(const wren_str* hname);
// The entry of an id (asserts hid < WREN_HDR_DB_SIZE).
const wren_hdr_db_entr* wren_hdr_db_byid(unsigned hid);

// The name-hash classifier behind wren_hdr_db_lookup: id of the candidate slot, 0 when none.
struct wren_fast_parser {
    std::uint32_t magic;
    std::uint8_t toid[256];
};
extern const wren_fast_parser hdr_pdata;
unsigned wren_fp_classify(const wren_fast_parser* fp, const wren_str* name);
// The slot a name hashes to (for tests and tools).
unsigned wren_fp_slot(const wren_fast_parser* fp, const wren_str* name);
