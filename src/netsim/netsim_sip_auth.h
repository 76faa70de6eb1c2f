// The built-in registrar's digest check, used when /N gives registrar mode a password: a peer
// registers only by answering a challenge with the shared password, with qop "auth" as the
// challenge asks. Nonces carry their own issue time and a keyed hash of it and of the address
// they were issued to, so an answer overheard and replayed from elsewhere is refused; one older
// than NETSIM_REGISTRAR_NONCE_MS is stale (the client answers again without asking its user).
// Each nonce's answers must count up (nc): the registrar keeps the highest count of the nonces
// answered lately, so an answer replayed from the same address is refused too.
#pragma once

#include "platform/sapper_types.h"

#include "wren_str.h"

#include <cstddef>
#include <string_view>

inline constexpr uint64 NETSIM_REGISTRAR_NONCE_MS = 300000;
inline constexpr const char* NETSIM_REGISTRAR_REALM = "sapper";

inline constexpr int NETSIM_REGISTRAR_NONCES = 16;
inline constexpr std::size_t NETSIM_REGISTRAR_NONCE_LEN = 48; // 16 hex digits of time, 32 of hash

struct netsim_registrar_nonce_use {
    bool valid;
    uint64 issued_ms;
    uint32 nc; // the highest nonce count taken
    char nonce[NETSIM_REGISTRAR_NONCE_LEN];
};

struct netsim_registrar_auth {
    uint8 key[16]; // made at start from the system's random source; wiped at the end
    netsim_registrar_nonce_use used[NETSIM_REGISTRAR_NONCES]; // the nonces answered lately
    // A nonce issued at or before this time that the table no longer holds (it made room for a
    // newer one) cannot show its count: it is stale, and the client answers a fresh one.
    uint64 forgotten_ms;
};

// False when the random source fails.
bool netsim_registrar_auth_init(netsim_registrar_auth* ap);
void netsim_registrar_auth_wipe(netsim_registrar_auth* ap);

// The WWW-Authenticate value of a fresh challenge to the address source ("host:port") into out
// (200 bytes are enough).
void netsim_registrar_challenge(const netsim_registrar_auth* ap, uint64 now_ms, std::string_view source, bool stale,
                                char* out, std::size_t out_len);

enum class netsim_auth_result {
    ok,       // the credentials answer one of our nonces with the password, counting up
    missing,  // no credentials, or not ours to check (another realm, scheme or algorithm)
    stale,    // right password, old nonce
    replayed, // right password, a nonce count already taken: someone sent these credentials again
    bad,      // wrong password, user, nonce or request, or no qop "auth"
};

// Checks an Authorization value (authorization may be null: missing) for a request of method
// by user from source, against password; an answer taken is noted against its nonce.
netsim_auth_result netsim_registrar_check(netsim_registrar_auth* ap, uint64 now_ms, std::string_view source,
                                          const wren_str* authorization, std::string_view method,
                                          std::string_view user, std::string_view password);
