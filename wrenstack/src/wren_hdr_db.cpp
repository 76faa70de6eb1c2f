/*
 * Maps header names to entries of a fixed 42-entry table indexed by header id, where the
 * single-letter compact forms sit at the end and carry the full header's id as their canonical
 * type. A lookup hashes the name into one of 256 slots, folding letter case. A slot table built at
 * compile time turns the slot into a candidate id, and a case-insensitive comparison with that
 * entry's name confirms it. A miss at either step yields entry 0, the generic one. The
 * compile-time hash and the runtime hash must agree for every table name, or a known header would
 * come back as generic.
 */
#include "wren_hdr_db.h"

#include <cstring>

#include "bits/wren_turbo_casebcmp.h"
#include "wren_assert.h"
#include "wren_sip_hdr.h"
#include "wren_sip_hdr_auth.h"

// Expands into the entry's fields in order: name, canonical type, list flag, dump, parse, build
// and parsed-member name; E exists so that the NA, TOK and similar macros expand into several of
// these arguments first.
#define E_(nm, id, csl, dmp, prs, bld, memb) {WREN_STR_LIT(nm), id, {csl}, dmp, prs, bld, memb}
#define E(...) E_(__VA_ARGS__)
#define NA wren_sip_hdr_nameaddr_dump, wren_sip_hdr_nameaddr_parse, wren_sip_hdr_nameaddr_build
#define TOK nullptr, wren_sip_hdr_1token_parse, wren_sip_hdr_1token_build
#define NONE nullptr, nullptr, nullptr
#define VIA wren_sip_hdr_via_dump, wren_sip_hdr_via_parse, wren_sip_hdr_via_build
#define CHAL wren_sip_hdr_auth_dump, wren_sip_hdr_auth_parse, wren_sip_hdr_auth_build
// Credential headers get a builder and a dumper but no parser.
#define CRED wren_sip_hdr_authz_dump, nullptr, wren_sip_hdr_authz_build

// Each entry's index must equal its position in make_pdata's names array, since that array's index
// is what the slot table stores.
const wren_hdr_db_entr wren_hdr_db[WREN_HDR_DB_SIZE] = {
    E("", 0, 0, NONE, nullptr),
    E("Accept", 1, 1, NONE, nullptr),
    E("Allow", 2, 1, NONE, nullptr),
    E("Also", 3, 0, NONE, nullptr),
    E("Authorization", 4, 0, CRED, "authz"),
    E("CC-Diversion", 5, 0, NONE, nullptr),
    E("CSeq", 6, 0, wren_sip_hdr_cseq_dump, wren_sip_hdr_cseq_parse, wren_sip_hdr_cseq_build, "cseq"),
    E("Call-ID", 7, 0, TOK, "generic"),
    E("Contact", 8, 1, NA, "contact"),
    E("Content-Length", 9, 0, nullptr, nullptr, wren_sip_hdr_1token_build, nullptr),
    E("Content-Type", 10, 0, TOK, "generic"),
    E("Diversion", 11, 0, NONE, nullptr),
    E("Expires", 12, 0, TOK, "generic"),
    E("From", 13, 0, NA, "from"),
    E("Max-Forwards", 14, 0, NONE, nullptr),
    E("P-Asserted-Identity", 15, 0, NONE, nullptr),
    E("Proxy-Authenticate", 16, 0, CHAL, "auth"),
    E("Proxy-Authorization", 17, 0, CRED, "authz"),
    E("RAck", 18, 0, NONE, nullptr),
    E("RSeq", 19, 0, NONE, nullptr),
    E("Reason", 20, 0, NONE, nullptr),
    E("Record-Route", 21, 1, wren_sip_hdr_nameaddr_dump, wren_sip_hdr_nameaddr_parse, nullptr, "recordroute"),
    E("Refer-To", 22, 0, NONE, nullptr),
    E("Referred-By", 23, 0, NONE, nullptr),
    E("Replaces", 24, 0, NONE, nullptr),
    E("Route", 25, 1, wren_sip_hdr_nameaddr_dump, wren_sip_hdr_nameaddr_parse, nullptr, "route"),
    E("Server", 26, 0, NONE, nullptr),
    E("Supported", 27, 1, NONE, nullptr),
    E("To", 28, 0, NA, "to"),
    E("User-Agent", 29, 0, NONE, nullptr),
    E("Via", 30, 1, VIA, "via"),
    E("WWW-Authenticate", 31, 0, CHAL, "auth"),
    E("Warning", 32, 1, NONE, nullptr),
    E("i", 7, 0, TOK, "generic"),
    E("m", 8, 1, NA, "contact"),
    E("l", 9, 0, nullptr, nullptr, wren_sip_hdr_1token_build, nullptr),
    E("c", 10, 0, TOK, "generic"),
    E("f", 13, 0, NA, "from"),
    E("r", 22, 0, NONE, nullptr),
    E("k", 27, 1, NONE, nullptr),
    E("t", 28, 0, NA, "to"),
    E("v", 30, 1, VIA, "via"),
};

// Slot of a name: a sum over its 4-byte groups (letters folded to lower case), shifted by the
// length, cut to 8 bits. The table's names land on distinct slots.
static constexpr unsigned slot_of(const unsigned char* p, std::size_t l, std::uint32_t magic) {
    // Seeding with the length keeps names with equal groups but different lengths apart.
    std::uint32_t h = static_cast<std::uint32_t>(l);
    for (std::size_t i = 0; i < l; i += 4) {
        std::uint32_t w = 0;
        for (std::size_t k = 0; k < 4 && i + k < l; k++) {
            w |= static_cast<std::uint32_t>(p[i + k]) << (8 * k);
        }
        // Padding bytes of a short last group are zero before the OR, as in wren_fp_slot. For
        // example, "To" gives 2 + (0x20206f74 ^ 0x46) = 0x20206f34, shifted right by 1 to
        // 0x1010379a, which is slot 0x9a; "to" lands on the same slot.
        h += (w | 0x20202020u) ^ magic;
    }
    if (l > 1) {
        // One-letter names skip the shift, so all 8 bits of their sum count.
        h >>= ((l - 1) % 32);
    }
    return h & 0xffu;
}

static constexpr wren_fast_parser make_pdata() {
    // Slots left at 0 mean no candidate, which classifies as generic.
    wren_fast_parser fp{0x46, {}};
    const char* names[WREN_HDR_DB_SIZE] = {
        "", "Accept", "Allow", "Also", "Authorization", "CC-Diversion", "CSeq", "Call-ID", "Contact",
        "Content-Length", "Content-Type", "Diversion", "Expires", "From", "Max-Forwards",
        "P-Asserted-Identity", "Proxy-Authenticate", "Proxy-Authorization", "RAck", "RSeq", "Reason",
        "Record-Route", "Refer-To", "Referred-By", "Replaces", "Route", "Server", "Supported", "To",
        "User-Agent", "Via", "WWW-Authenticate", "Warning", "i", "m", "l", "c", "f", "r", "k", "t", "v"};
    // Id 0 is skipped: the empty name has no slot, and a zero in the table already means none.
    for (int id = 1; id < WREN_HDR_DB_SIZE; id++) {
        const char* n = names[id];
        std::size_t l = 0;
        unsigned char buf[32] = {};
        while (n[l] != 0) {
            buf[l] = static_cast<unsigned char>(n[l]);
            l++;
        }
        fp.toid[slot_of(buf, l, fp.magic)] = static_cast<std::uint8_t>(id);
    }
    return fp;
}

// Built once at compile time, so lookups never initialise anything at run time.
constexpr wren_fast_parser hdr_pdata = make_pdata();

unsigned wren_fp_slot(const wren_fast_parser* fp, const wren_str* name) {
    std::size_t l = name->l;
    std::uint32_t h = static_cast<std::uint32_t>(l);
    const unsigned char* p = name->s._uro;
    std::size_t i = 0;
    // Whole groups are read with memcpy, so the name needs no alignment.
    for (; i + 4 <= l; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, p + i, 4);
        h += (w | 0x20202020u) ^ fp->magic;
    }
    if (i < l) {
        // the tail goes through a zeroed word: never read past the name
        unsigned char t[4] = {0, 0, 0, 0};
        std::memcpy(t, p + i, l - i);
        std::uint32_t w;
        std::memcpy(&w, t, 4);
        h += (w | 0x20202020u) ^ fp->magic;
    }
    if (l > 1) {
        h >>= ((l - 1) % 32);
    }
    return h & 0xffu;
}

// Any unknown name can hash onto an occupied slot, so the slot only nominates a candidate and the
// full compare decides.
unsigned wren_fp_classify(const wren_fast_parser* fp, const wren_str* name) {
    if (name->l == 0) {
        return 0;
    }
    unsigned id = fp->toid[wren_fp_slot(fp, name)];
    if (id == 0) {
        return 0;
    }
    const wren_str* cand = &wren_hdr_db[id].name;
    if (cand->l != name->l || turbo_casebcmp(cand->s._uro, name->s._uro, name->l) != 0) {
        return 0;
    }
    return id;
}

// Compact names return their own entry (for example "m" gives entry 34, whose cantype is 8), not
// the full header's entry.
const wren_hdr_db_entr* wren_hdr_db_lookup(const wren_str* hname) {
    return &wren_hdr_db[wren_fp_classify(&hdr_pdata, hname)];
}

// Unlike lookup, a bad id here is a caller's error and stops the program.
const wren_hdr_db_entr* wren_hdr_db_byid(unsigned hid) {
    WREN_ASSERT(hid < static_cast<unsigned>(WREN_HDR_DB_SIZE));
    return &wren_hdr_db[hid];
}
