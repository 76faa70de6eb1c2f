// The method table: methods are referred to by their type number everywhere in the library.
#pragma once

#include <cstdint>

#include "wren_str.h"

typedef std::uint8_t method_type;

enum : method_type {
    WREN_METHOD_UNKNOWN = 0, // any method that is not in the table
    WREN_METHOD_ACK = 1,
    WREN_METHOD_BYE = 2,
    WREN_METHOD_CANCEL = 3,
    WREN_METHOD_INFO = 4,
    WREN_METHOD_INVITE = 5,
    WREN_METHOD_OPTIONS = 6,
    WREN_METHOD_PRACK = 7,
    WREN_METHOD_REFER = 8,
    WREN_METHOD_REGISTER = 9,
    WREN_METHOD_SUBSCRIBE = 10,
    WREN_METHOD_NOTIFY = 11,
    // A session refresh inside a call (RFC 3311): in the table so that the peer's UPDATE gets a
    // transaction and an answer that keeps the call.
    WREN_METHOD_UPDATE = 12,
};
inline constexpr int WREN_METHOD_DB_SIZE = 13;

struct wren_method_db_entr {
    wren_str name;       // canonical name (empty for entry 0)
    method_type cantype; // the entry's own index
};

extern const wren_method_db_entr wren_method_db[WREN_METHOD_DB_SIZE];

// The entry of a method name, recognised regardless of case; entry 0 when not in the table.
const wren_method_db_entr* wren_method_db_lookup(const wren_str* tp);
