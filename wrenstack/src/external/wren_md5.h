// MD5 message digest (RFC 1321): incremental and one-shot, and the 32-digit lower-case hex form.
// Used by the SIP library (identifiers, digest authentication) and by the game's state hash.
// Not for anything secret: MD5 is long broken as a cryptographic hash.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t MD5_DIGEST_LEN = 16; // digest bytes
inline constexpr std::size_t MD5_HEX_LEN = 33;    // 32 hex digits and a NUL

struct md5_ctx {
    std::uint32_t state[4];
    std::uint64_t nbytes;  // bytes hashed so far
    std::uint8_t buf[64];  // the block being filled, nbytes % 64 bytes of it in use
};

// Starts a digest.
void md5_init(md5_ctx* ctx);
// Appends len bytes; data may be null when len is 0.
void md5_update(md5_ctx* ctx, const void* data, std::size_t len);
// Ends the digest and writes its 16 bytes. The context is left started afresh, ready for a new message.
void md5_finalize(md5_ctx* ctx, std::uint8_t digest[MD5_DIGEST_LEN]);
// Writes the digest as 32 lower-case hexadecimal digits and a NUL.
void md5_format(const std::uint8_t digest[MD5_DIGEST_LEN], char out[MD5_HEX_LEN]);

// One-shot forms of the above.
void md5_digest(const void* data, std::size_t len, std::uint8_t digest[MD5_DIGEST_LEN]);
void md5_hex(const void* data, std::size_t len, char out[MD5_HEX_LEN]);
