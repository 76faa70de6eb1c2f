// Digest access authentication, client side: the credentials (Authorization or
// Proxy-Authorization value) that answer a parsed WWW-Authenticate or Proxy-Authenticate
// challenge. Algorithms MD5 and MD5-sess, qop auth and auth-int. The library never checks
// credentials itself.
#pragma once

#include <cstddef>

#include "wren_msg_heap.h"
#include "wren_sip_hdr_auth.h"
#include "wren_sip_msg.h"
#include "wren_str.h"

// The digest depends on nothing above the message model: the transaction manager's credentials
// (wren_sip_tm_auth) and the retry of a challenged request (wren_sip_auth_retry) call it.

// Lengths of the hexadecimal texts the computation writes (without their NUL).
inline constexpr std::size_t WREN_DIGEST_HEX_LEN = 32;    // an MD5 digest
inline constexpr std::size_t WREN_DIGEST_CNONCE_LEN = 16; // a client nonce: 64 random bits

// The credentials for one request, on heap mhp (record and copies of its strings in one
// allocation), or null when the challenge cannot be answered (another scheme or algorithm, no
// realm or nonce, a qop choice the challenge does not offer, control characters in a value we
// would echo), when the random source fails, or when the heap is full. methodp is the request's
// method name, urip its request URI, bodyp its body (may be null), qopp the qop the caller wants
// (may be null or empty: then the challenge must offer none). The client nonce is cnoncep when
// given (known-answer tests), else 16 hexadecimal digits from the platform's random source.
// Quoted values of the challenge go into the hashes with their quoted pairs undone and back
// into the header as they came. The password only enters the first hash; it is never stored.
// gen_auth_hf (wren_sip_tm_auth.h) is this with the client nonce from the random source.
wren_sip_hdr_authz* wren_sip_digest_gen_authz(wren_msg_heap* mhp, const wren_sip_hdr_auth* challengep,
                                              const wren_str* usernamep, const wren_str* passwordp,
                                              const wren_str* methodp, const wren_str* urip,
                                              const wren_str* bodyp, const wren_str* qopp,
                                              const wren_str* cnoncep);

// A fresh client nonce from the platform's random source: 16 lower-case hexadecimal digits and a
// NUL into buf, dstp viewing them. 0, or -1 when the random source fails.
int wren_sip_digest_cnonce(char buf[WREN_DIGEST_CNONCE_LEN + 1], wren_str* dstp);

// The challenge says the nonce we used was stale (parameter "stale" with the value "true", both
// compared ignoring case): the password was right and one more answer is due.
bool wren_sip_hdr_auth_is_stale(const wren_sip_hdr_auth* challengep);

// The challenge of a 401 (WWW-Authenticate, hf_id 31) or 407 (Proxy-Authenticate, hf_id 16) to
// answer: the first one we can answer (Digest with MD5, MD5-sess or no algorithm), else the
// first one. *outp is a copy whose realm, nonce, qop, algorithm and opaque are also taken from
// parameters whose names differ only in case. 0, -3 when the message has no such header, -1
// when one does not parse.
int wren_sip_digest_pick_challenge(wren_msg* msg, unsigned hf_id, wren_sip_hdr_auth* outp);

// ---- Building blocks ----------------------------------------------------------------------------
// MD5 of the parts joined by ':' as 32 hex digits and a NUL. The hash state, which saw every
// part (a password among them), is wiped before it returns.
void wren_sip_hdr_authz_md5_hex(char out[33], std::size_t nparts, const wren_str* partsp);
// True when qop is one of the comma-separated tokens of qoplist (ignoring case).
bool wren_sip_hdr_authz_supported_qop(const wren_str* qoplistp, const wren_str* qopp);
// A client nonce of 16 hex digits from the platform's random source into buf (17 bytes).
bool wren_sip_hdr_authz_gen_cnonce(char* buf, wren_str* dstp);
// sp equals the NUL-terminated text, ignoring ASCII case.
bool wren_sip_hdr_authz_ci_equal(const wren_str* sp, const char* text);
