// MD5 (RFC 1321). Written for clarity over speed: the callers hash a few hundred bytes at a time.
#include "external/wren_md5.h"

#include <cstring>

namespace {

// floor(abs(sin(i + 1)) * 2^32)
constexpr std::uint32_t md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations per round, four per round.
constexpr unsigned md5_s[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n comes from md5_s, 4 to 23, so neither shift reaches 32.
constexpr std::uint32_t rotl(std::uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

// The message is little-endian whatever the host: words are assembled byte by byte.
void md5_block(std::uint32_t state[4], const std::uint8_t* p)
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 | std::uint32_t{p[4 * i + 2]} << 16 |
               std::uint32_t{p[4 * i + 3]} << 24;

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f;
        unsigned g;
        // The round, i / 16, picks the mixing function and the order in which message words are
        // used. For i = 17, round 1, g = (5 * 17 + 1) % 16 = 6.
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        // The four words rotate one place each step: the new b is computed from the old a, and the
        // old d becomes a.
        const std::uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + md5_k[i] + m[g], md5_s[i / 16][i % 4]);
        a = t;
    }
    // The block's result is added to the running state word by word, modulo 2^32.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void md5_init(md5_ctx* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->nbytes = 0;
    std::memset(ctx->buf, 0, sizeof ctx->buf);
}

// First tops up a partly filled buf and hashes it once it is full, then hashes whole 64-byte
// blocks straight from data and keeps the rest in buf. With 50 bytes buffered and len 20, 14 bytes
// complete a block and 6 stay in buf.
void md5_update(md5_ctx* ctx, const void* data, std::size_t len)
{
    if (len == 0)
        return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Taken before nbytes grows, since it counts the bytes already waiting in buf.
    std::size_t used = static_cast<std::size_t>(ctx->nbytes % 64);
    ctx->nbytes += len;

    if (used != 0) {
        const std::size_t take = len < 64 - used ? len : 64 - used;
        std::memcpy(ctx->buf + used, p, take);
        used += take;
        p += take;
        len -= take;
        if (used < 64)
            return;
        md5_block(ctx->state, ctx->buf);
    }
    for (; len >= 64; p += 64, len -= 64)
        md5_block(ctx->state, p);
    if (len != 0)
        std::memcpy(ctx->buf, p, len);
}

void md5_finalize(md5_ctx* ctx, std::uint8_t digest[MD5_DIGEST_LEN])
{
    // bits must be read before the md5_update below, which adds the padding to nbytes.
    const std::uint64_t bits = ctx->nbytes * 8; // the length modulo 2^64, as the algorithm wants

    // 0x80, then zeros up to 56 bytes into a block, then the bit count little-endian.
    std::uint8_t pad[72] = {0x80};
    const std::size_t used = static_cast<std::size_t>(ctx->nbytes % 64);
    // The padding ends the message exactly on a block boundary with room for the count. used 10
    // gives padlen 46, and 10 + 46 + 8 = 64; used 60 gives padlen 60, and 60 + 60 + 8 = 128.
    // padlen + 8 is at most 72, the size of pad.
    const std::size_t padlen = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i)
        pad[padlen + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    md5_update(ctx, pad, padlen + 8);

    // The state words are written out lowest byte first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(ctx->state[i] >> (8 * j));
    md5_init(ctx);
}

void md5_format(const std::uint8_t digest[MD5_DIGEST_LEN], char out[MD5_HEX_LEN])
{
    static constexpr char hexdig[] = "0123456789abcdef";
    for (std::size_t i = 0; i < MD5_DIGEST_LEN; ++i) {
        out[2 * i] = hexdig[digest[i] >> 4];
        out[2 * i + 1] = hexdig[digest[i] & 0x0f];
    }
    out[2 * MD5_DIGEST_LEN] = '\0';
}

// md5_digest and md5_hex run a full init, update and finalize on a local context, so calls share
// no state.
void md5_digest(const void* data, std::size_t len, std::uint8_t digest[MD5_DIGEST_LEN])
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    md5_finalize(&ctx, digest);
}

void md5_hex(const void* data, std::size_t len, char out[MD5_HEX_LEN])
{
    std::uint8_t digest[MD5_DIGEST_LEN];
    md5_digest(data, len, digest);
    md5_format(digest, out);
}
