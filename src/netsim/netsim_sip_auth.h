// The built-in registrar's digest check, used when /N gives registrar mode a password: a peer
// registers only by answering a challenge with the shared password. Nonces carry their own
// issue time and a keyed hash of it and of the address they were issued to, so the registrar
// keeps no list of them and an answer overheard and replayed from elsewhere is refused; one
// older than NETSIM_REGISTRAR_NONCE_MS is stale (the client answers again without asking its
// user).
#pragma once

#include "platform/sapper_types.h"

#include "wren_str.h"

#include <cstddef>
#include <string_view>

inline constexpr uint64 NETSIM_REGISTRAR_NONCE_MS = 300000;
inline constexpr const char* NETSIM_REGISTRAR_REALM = "sapper";

struct netsim_registrar_auth {
    uint8 key[16]; // made at start from the system's random source; wiped at the end
};

// False when the random source fails.
bool netsim_registrar_auth_init(netsim_registrar_auth* ap);
void netsim_registrar_auth_wipe(netsim_registrar_auth* ap);

// The WWW-Authenticate value of a fresh challenge to the address source ("host:port") into out
// (200 bytes are enough).
void netsim_registrar_challenge(const netsim_registrar_auth* ap, uint64 now_ms, std::string_view source, bool stale,
                                char* out, std::size_t out_len);

enum class netsim_auth_result {
    ok,      // the credentials answer one of our nonces with the password
    missing, // no credentials, or not ours to check (another realm, scheme or algorithm)
    stale,   // right password, old nonce
    bad,     // wrong password, user, nonce or request
};

// Checks an Authorization value (authorization may be null: missing) for a request of method
// by user from source, against password.
netsim_auth_result netsim_registrar_check(const netsim_registrar_auth* ap, uint64 now_ms, std::string_view source,
                                          const wren_str* authorization, std::string_view method,
                                          std::string_view user, std::string_view password);
