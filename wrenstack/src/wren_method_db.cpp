/*
 * Maps a method name to its entry in a fixed table of 13 methods. A name of 3 to 9 bytes gets a
 * key from its length plus a weight chosen by its first letter, and the key picks one candidate in
 * method_by_key; a full byte comparison then confirms that candidate. NOTIFY and UPDATE fall
 * outside the keyed range, so they are compared directly. Every miss returns entry 0, whose
 * cantype is 0.
 */
#include "wren_method_db.h"

#include "bits/wren_turbo_casebcmp.h"

// Each entry's cantype equals its own index, and the lookup returns pointers into this array.
const wren_method_db_entr wren_method_db[WREN_METHOD_DB_SIZE] = {
    {WREN_STR_LIT(""), 0},         {WREN_STR_LIT("ACK"), 1},      {WREN_STR_LIT("BYE"), 2},
    {WREN_STR_LIT("CANCEL"), 3},   {WREN_STR_LIT("INFO"), 4},     {WREN_STR_LIT("INVITE"), 5},
    {WREN_STR_LIT("OPTIONS"), 6},  {WREN_STR_LIT("PRACK"), 7},    {WREN_STR_LIT("REFER"), 8},
    {WREN_STR_LIT("REGISTER"), 9}, {WREN_STR_LIT("SUBSCRIBE"), 10}, {WREN_STR_LIT("NOTIFY"), 11},
    {WREN_STR_LIT("UPDATE"), 12},
};

// Key = length + weight of the first letter; each key names one candidate.
static const std::uint8_t method_by_key[14] = {0, 0, 0, WREN_METHOD_BYE, WREN_METHOD_INFO, WREN_METHOD_REFER,
                                               WREN_METHOD_INVITE, WREN_METHOD_OPTIONS, WREN_METHOD_REGISTER,
                                               WREN_METHOD_SUBSCRIBE, WREN_METHOD_PRACK, WREN_METHOD_CANCEL,
                                               0, WREN_METHOD_ACK};

// ORing with 0x20 folds an ASCII capital to lower case, so "Bye" and "BYE" get the same key.
// Examples: PRACK gives 5 + 5 = 10, ACK gives 3 + 10 = 13 and CANCEL gives 6 + 5 = 11. Any letter
// outside the list weighs 14, which gives keys of 17 and up.
static unsigned method_hash(const wren_str* tp) {
    unsigned w;
    switch (tp->s._uro[0] | 0x20) {
    case 'a': w = 10; break;
    case 'c':
    case 'p': w = 5; break;
    case 'b':
    case 'i':
    case 'o':
    case 'r':
    case 's': w = 0; break;
    default: w = 14; break;
    }
    return static_cast<unsigned>(tp->l) + w;
}

const wren_method_db_entr* wren_method_db_lookup(const wren_str* tp) {
    // The two six-letter names outside the keyed list.
    if (tp->l == 6) {
        static const method_type six[] = {WREN_METHOD_NOTIFY, WREN_METHOD_UPDATE};
        for (method_type t : six) {
            if (turbo_casebcmp(tp->s._uro, wren_method_db[t].name.s._uro, 6) == 0) {
                return &wren_method_db[t];
            }
        }
    }
    // The length check runs before method_hash, which reads the first byte, so an empty name never
    // reaches it.
    if (tp->l < 3 || tp->l > 9) {
        return &wren_method_db[0];
    }
    unsigned key = method_hash(tp);
    // Keys run up to 23; those past the table are unknown methods.
    if (key >= sizeof(method_by_key)) {
        return &wren_method_db[0];
    }
    const wren_method_db_entr* e = &wren_method_db[method_by_key[key]];
    // Empty keys map to entry 0 and fail on cantype; other misses fail on the name. PUBLISH gives
    // 7 + 5 = 12, an empty key. BYEBYE gives 6 + 0 = 6, whose INVITE candidate does not match.
    if (e->cantype == 0 || e->name.l != tp->l || turbo_casebcmp(e->name.s._uro, tp->s._uro, tp->l) != 0) {
        return &wren_method_db[0];
    }
    return e;
}
