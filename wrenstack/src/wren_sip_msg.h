// The SIP message: record, parser of received datagrams, on-demand header parsing, transaction
// identity and its hashes, serialiser and debug dumps.
//
// A received message is one allocation: the record, a copy of the datagram and a private heap.
// Every piece of the parsed message is a view into the copy or an object on that heap; the
// message is released at once. Headers are split and classified when the message is read; the
// structured parse of a header is done when a caller asks for it and remembered in
// hdr_masks.parsed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wren_hdr_db.h"
#include "wren_method_db.h"
#include "wren_msg_heap.h"
#include "wren_sip_hdr.h"
#include "wren_sip_hdr_auth.h"
#include "wren_sip_uri.h"
#include "wren_str.h"

// Largest datagram the parser takes; longer input is refused before any arithmetic on its size.
inline constexpr std::size_t WREN_SIP_MSG_MAX_LEN = 65535;

typedef std::int32_t wren_sip_msg_kind;
enum : wren_sip_msg_kind { WREN_SIP_MSG_REQ = 0, WREN_SIP_MSG_RES = 1 };

struct wren_sip_status {
    std::uint32_t code;
    wren_str reason_phrase;
};

struct wren_sip_sline {
    wren_str onwire; // the start line without its CRLF
    union {
        struct {
            wren_str version;
            wren_sip_status status;
        } sl;
        struct {
            wren_str version;
            struct {
                wren_str method;
                wren_str ruri;
                wren_str version;
            } onwire;
            wren_sip_uri* ruri;                // null while not parsed
            const wren_method_db_entr* method; // entry 0 for a method outside the table
        } rl;
    } parsed;
};

union wren_sip_hdr_parsed {
    void* any; // whichever member is set
    wren_sip_hdr_via* via;
    wren_sip_hdr_cseq* cseq;
    wren_sip_hdr_auth* auth;
    wren_sip_hdr_authz* authz;
    wren_sip_hdr_nameaddr* to;
    wren_sip_hdr_nameaddr* from;
    wren_sip_hdr_nameaddr* contact;
    wren_sip_hdr_nameaddr* route;
    wren_sip_hdr_nameaddr* recordroute;
    const wren_str* generic;
};

struct wren_sip_hdr {
    struct {
        wren_str full;  // name to end of last continuation line, CRLF excluded; empty for the
                        // second and later elements of a split list
        wren_str name;  // trailing SP/HT removed
        wren_str value; // trimmed of SP, HT, CR, LF
        const wren_hdr_db_entr* hf_type; // entry of the name as written (compact entry for a compact form)
    } onwire;
    const wren_hdr_db_entr* hf_type; // canonical entry
    wren_sip_hdr_parsed parsed;      // null until parsed
};

struct wren_msg {
    wren_str onwire; // the whole message text
    wren_str body;   // empty if none
    wren_sip_msg_kind kind;
    wren_sip_sline sline;
    wren_sip_hdr* hdrs;
    std::uint32_t nhdrs;
    wren_msg_heap heap;
    struct {
        std::uint64_t present; // bit n: a header with id n is in the message
        std::uint64_t parsed;  // bit n: every header with id n is parsed
    } hdr_masks;
    // the raw copy and the heap area follow the record in the same allocation (_storage)
};

// Start of the storage that follows a message record.
inline unsigned char* wren_sip_msg_storage(wren_msg* mp) { return reinterpret_cast<unsigned char*>(mp + 1); }

// Capacity of a header query; hdrslen <= WREN_SIP_HDR_MATCH_MAX.
inline constexpr std::size_t WREN_SIP_HDR_MATCH_MAX = 64;
struct wren_sip_hdr_match {
    std::size_t hdrslen; // capacity the caller wants (at most WREN_SIP_HDR_MATCH_MAX)
    std::size_t nhdrs;   // headers found
    wren_sip_hdr* hdrsp[WREN_SIP_HDR_MATCH_MAX];
};

struct wren_codeptr {
    const char* fname;
    int linen;
    const char* funcn;
};

// Every parse failure reports erRNo 12; reason names what was wrong (a static text).
inline constexpr int WREN_MSG_PARSE_ENOMEM = 12;
struct wren_msg_parse_err {
    int erRNo;
    wren_codeptr loc;
    const char* reason;
};

struct wren_sip_tid {
    std::uint32_t hash;
    const wren_str* call_id;
    const wren_str* from_tag;
    const wren_sip_hdr_cseq* cseq;
    const wren_str* vbranch;
};

// Scanning state of the line-end finder.
struct wren_sip_msg_iterator {
    wren_str msg_onwire; // the text scanned
    wren_str* msg_copy;  // the message's onwire
    std::int32_t i;      // offset where the search for the next line end goes on
};


// Most header records (list elements included) a message may have.
inline constexpr std::size_t WREN_SIP_MSG_MAX_HDRS = 1024;

// Size of the extra heap and of the whole allocation for a raw message: the _for forms for the
// given bytes (what the parser needs), the others for any message of len bytes (an upper bound).
// The heap holds the header records, the request URI and every header parsed later.
std::size_t wren_sip_msg_extra_heap_size(std::size_t len);
std::size_t wren_sip_msg_alloc_len(std::size_t len);
std::size_t wren_sip_msg_extra_heap_size_for(const void* buf, std::size_t len);
std::size_t wren_sip_msg_alloc_len_for(const void* buf, std::size_t len);

// Parse a datagram into a message allocated with the system allocator (free with
// wren_sip_msg_dtor); null with perrp->erRNo = 12 on failure.
wren_msg* wren_sip_msg_ctor_fromwire(const void* buf, std::size_t len, wren_msg_parse_err* perrp);
void wren_sip_msg_dtor(wren_msg* mp);
// The same with the allocation taken from hp (released again on failure).
wren_msg* wren_sip_msg_build_fromwire(wren_msg_heap* hp, const void* buf, std::size_t len,
                                      wren_msg_parse_err* perrp);
// The parser proper, on alloc_len bytes at rp supplied by the caller: 0 or -1.
int wren_sip_msg_init_fromwire(wren_msg* rp, std::size_t alloc_len, const void* buf, std::size_t len,
                               wren_msg_parse_err* perrp);

// Structured parse on demand of every header whose id is in parsemask (only the first of each
// with toponly); -1 when an id is absent or a header does not parse. The _get form also lists
// the headers found in matchp.
int wren_sip_msg_parse_hdrs(wren_msg* mp, std::uint64_t parsemask, int toponly);
int wren_sip_msg_parse_hdrs_get(wren_msg* mp, std::uint64_t parsemask, int toponly, wren_sip_hdr_match* matchp);
int wren_sip_msg_parse_hdrs_impl(wren_msg* mp, std::uint64_t parsemask, int toponly, wren_sip_hdr_match* matchp);
// The first header with canonical id hid, or null.
wren_sip_hdr* wren_sip_msg_first_hdr(wren_msg* mp, unsigned hid);

// Transaction identity of a message: CSeq, Call-ID, From tag and top Via branch; -1 when any is
// missing, empty or does not parse, or when CSeq, Call-ID or From appears more than once.
int wren_sip_msg_get_tid(wren_msg* mp, wren_sip_tid* tidp);
// Parse the request URI unless already parsed (requests only): 0 or -1.
int wren_sip_req_parse_ruri(wren_msg* mp);

// ---- Responses written from a request ------------------------------------------------------------
// The text of a response to req straight from its headers: the status line in the request's
// own version; every Via (the top one replaced by top_via when given, for RFC 3581), the first
// From, To (with ";tag=" to_tag when given), Call-ID and CSeq, every Record-Route; Server from the
// platform; the extra lines (whole header lines without their CRLF); "Content-Length: 0". At most
// WREN_SIP_RES_MAX_HDRS header lines. The length written, or -1 (a request that lacks CSeq,
// Call-ID, From or To, too many lines, a line break in a value we add, or no room).
inline constexpr std::size_t WREN_SIP_RES_MAX_HDRS = 30;
long wren_sip_msg_write_response(const wren_msg* req, const wren_sip_status* st, const wren_str* to_tag,
                                 const wren_str* top_via, const wren_str* extra_lines, std::size_t nextra, char* buf,
                                 std::size_t len);
// Enough room for that text.
std::size_t wren_sip_msg_response_bound(const wren_msg* req, const wren_sip_status* st, const wren_str* to_tag,
                                        const wren_str* top_via, const wren_str* extra_lines, std::size_t nextra);
// The To tag of a response sent without state: "s" and the 8 hex digits of the request's identity
// hash, so that a retransmitted request gets the same tag; only when the request's To has none.
// 1 and the tag in buf (10 bytes are enough), else 0.
int wren_sip_msg_stateless_to_tag(wren_msg* req, char* buf, std::size_t len, wren_str* tagp);
// The public address a server saw us at, from the top Via of its response (RFC 3581): received
// (empty when absent) and rport (0 when absent or empty). 0, or -1 without a top Via that parses.
int wren_sip_msg_via_public_addr(wren_msg* msg, wren_str* hostp, std::uint16_t* portp);

// Serialise mp into hp: full header names, Content-Length last; sp and mp->onwire point to the text.
int wren_sip_msg_build(wren_msg_heap* hp, wren_msg* mp, wren_str* sp);
long wren_sip_msg_build_cb(void* arg, char* buf, std::size_t len);
long wren_sip_msg_build_sline_cb(const wren_msg* mp, char* buf, std::size_t len);
long wren_sip_msg_build_hdr_cb(const wren_sip_hdr* hp, char* buf, std::size_t len);

// Debug dumps at information level.
void wren_sip_msg_dump(const wren_msg* msg, const char* log_tag);
void wren_sip_tid_dump(const wren_sip_tid* tp, const char* log_tag, const char* log_pref);

// Hashes (MurmurHash3 x86 32-bit chained through the seed from 0).
std::uint32_t wren_sip_tid_hash(const wren_sip_tid* tp);
std::uint32_t wren_sip_dialog_hash(const wren_str* call_idp, const wren_str* from_tagp, const wren_str* to_tagp);
std::uint32_t wren_sip_dialog_tid_hash(const wren_str* call_idp, const wren_str* from_tagp,
                                       const wren_str* to_tagp, std::uint32_t cseq, method_type mtype);

// Start line parse (0 request, 1 response, -1) and the version test.
int wren_sip_sline_parse(wren_msg_heap* mhp, wren_sip_sline* slp);
bool wren_verify_sip_version(const wren_str* sp);
// Split a header's full text into name and value, classify it and split a list value into the
// records that follow shp (up to ehp); the number of extra records, -1 for a malformed header,
// -2 when the records do not fit before ehp.
int wren_sip_hdr_preparse(wren_sip_hdr* shp, const void* ehp);
