/*
 * Encodes and decodes the fixed 44-byte frame packet, and makes the values that identify sessions
 * and streams. Bytes 0-11 are an RTP header: its sequence number holds the low half of tx_seq and
 * its timestamp holds the frame. Bytes 12-43 hold the player, the high half of tx_seq, the frame
 * bits with an optional repair of the previous frame, the nonce, the stream SSRC and the timing
 * echoes. decode_packet checks the header and reads these fields back, and every multi-byte field
 * is big-endian.
 */
#include "netsim/netsim_packet.h"

#include <atomic>
#include <cstring>

namespace {

void put16(uint8* p, uint16 v)
{
    p[0] = static_cast<uint8>(v >> 8);
    p[1] = static_cast<uint8>(v);
}
void put32(uint8* p, uint32 v)
{
    p[0] = static_cast<uint8>(v >> 24);
    p[1] = static_cast<uint8>(v >> 16);
    p[2] = static_cast<uint8>(v >> 8);
    p[3] = static_cast<uint8>(v);
}
void put64(uint8* p, uint64 v)
{
    put32(p, static_cast<uint32>(v >> 32));
    put32(p + 4, static_cast<uint32>(v));
}
uint16 get16(const uint8* p)
{
    return static_cast<uint16>(p[0] << 8 | p[1]);
}
uint32 get32(const uint8* p)
{
    return static_cast<uint32>(p[0]) << 24 | static_cast<uint32>(p[1]) << 16 | static_cast<uint32>(p[2]) << 8 | p[3];
}
uint64 get64(const uint8* p)
{
    return static_cast<uint64>(get32(p)) << 32 | get32(p + 4);
}

bool is_letter(uint8 c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::atomic<uint64> g_nonce_counter{1};

} // namespace

// put64 lays the bytes out most significant first and memcpy reads them in host order, so the
// value's memory is big-endian on any host.
uint64 netsim_htonll(uint64 v)
{
    uint8 b[8];
    put64(b, v);
    uint64 r;
    std::memcpy(&r, b, sizeof r);
    return r;
}

uint64 netsim_ntohll(uint64 v)
{
    uint8 b[8];
    std::memcpy(b, &v, sizeof b);
    return get64(b);
}

int8 netsim_unseen_off_encode(uint32 frame, uint32 unseen_frame)
{
    int64 d = static_cast<int64>(unseen_frame) - static_cast<int64>(frame);
    SAPPER_ASSERT(d >= -128 && d <= 127, "netsim_packet");
    return static_cast<int8>(d);
}

bool netsim_unseen_off_decode(uint32 frame, int8 unseen_off, uint32* unseen_framep)
{
    // Example: frame 100 with offset -10 gives 90. A sum of 0 or below, or one above the 32-bit
    // range, refuses the packet, so frame 3 with offset -3 does not decode.
    int64 v = static_cast<int64>(frame) + unseen_off;
    if (v <= 0 || v > 0xFFFFFFFFll)
        return false;
    *unseen_framep = static_cast<uint32>(v);
    return true;
}

void encode_packet(uint8 (&buf)[NETSIM_PKT_LEN], uint32 rtp_ssrc, uint32 stream_ssrc, const netsim_pkt_meta* pktp,
                   const netsim_send_meta* sendp)
{
    std::memset(buf, 0, sizeof buf);
    buf[0] = 0x80;
    buf[1] = 0x60;
    put16(buf + 2, static_cast<uint16>(pktp->tx_seq & 0xFFFF));
    put32(buf + 4, pktp->frame);
    put32(buf + 8, rtp_ssrc);
    buf[12] = 0;
    buf[13] = static_cast<uint8>(sendp->player);
    put16(buf + 14, static_cast<uint16>(pktp->tx_seq >> 16));
    uint32 bits = pktp->bits;
    uint8 reserved = 0;
    // The repair rides along only for the frame just before this one. Frame 10 with repair_frame 9
    // puts repair_bits in bits 8-15 of the word and sets byte 35 to 1, and the decoder rebuilds
    // repair_frame as frame - 1.
    if (sendp->repair_valid && sendp->repair_frame + 1 == pktp->frame) {
        bits |= static_cast<uint32>(sendp->repair_bits) << 8;
        reserved = 1;
    }
    put32(buf + 16, bits);
    put64(buf + 20, pktp->nonce);
    put32(buf + 28, stream_ssrc);
    put16(buf + 32, sendp->hold_ms);
    buf[34] = static_cast<uint8>(netsim_unseen_off_encode(pktp->frame, sendp->unseen_frame));
    buf[35] = reserved;
    put32(buf + 36, sendp->echo_peer_ct_ms);
    put32(buf + 40, sendp->echo_local_tor_ms);
}

int send_packet(const netsim_link* lp, const netsim_sockaddr* addrp, uint32 rtp_ssrc, uint32 stream_ssrc,
                const netsim_pkt_meta* pktp, const netsim_send_meta* sendp, int* errp)
{
    uint8 buf[NETSIM_PKT_LEN];
    encode_packet(buf, rtp_ssrc, stream_ssrc, pktp, sendp);
    return netsim_link_send(lp, buf, sizeof buf, addrp, errp);
}

bool decode_packet(const uint8* buf, std::size_t len, netsim_pkt* pktp)
{
    if (buf == nullptr || len != NETSIM_PKT_LEN)
        return false;
    // Version 2, with padding, extension and CSRC count all zero; the next test masks off the
    // marker bit and requires payload type 96.
    if ((buf[0] >> 6) != 2 || (buf[0] & 0x3F) != 0)
        return false;
    if ((buf[1] & 0x7F) != 96)
        return false;
    if (buf[12] != 0)
        return false;
    uint32 frame = get32(buf + 4);
    uint32 unseen = 0;
    if (!netsim_unseen_off_decode(frame, static_cast<int8>(buf[34]), &unseen))
        return false;
    bool repair = (buf[35] & 1) != 0;
    // With frame 0, frame - 1 would wrap, so a repair flag on that frame makes the packet
    // malformed.
    if (repair && frame == 0)
        return false;
    uint32 bits = get32(buf + 16);
    netsim_pkt p{};
    p.player = buf[13];
    p.tx_seq = static_cast<uint32>(get16(buf + 14)) << 16 | get16(buf + 2);
    p.frame = frame;
    p.unseen_frame = unseen;
    p.repair_valid = repair;
    p.repair_frame = repair ? frame - 1 : 0;
    // Only the low byte holds this frame's bits; bytes 18-19 of the word are never read.
    p.bits = bits & 0xFF;
    p.repair_bits = static_cast<uint8>(bits >> 8);
    p.nonce = get64(buf + 20);
    p.rtp_ssrc = get32(buf + 8);
    p.stream_ssrc = get32(buf + 28);
    p.hold_ms = get16(buf + 32);
    p.echo_peer_ct_ms = get32(buf + 36);
    p.echo_local_tor_ms = get32(buf + 40);
    *pktp = p;
    return true;
}

uint64 make_nonce_mix()
{
    uint64 n = g_nonce_counter.fetch_add(1);
    return netsim_monotonic_ns() ^ (static_cast<uint64>(netsim_process_id()) << 32) ^ (n * 0x9E3779B97F4A7C15ull) ^
           static_cast<uint64>(reinterpret_cast<std::uintptr_t>(&g_nonce_counter));
}

uint64 make_nonce()
{
    uint64 v = 0;
    // A nonce of 0 means "no session": never hand one out.
    if (netsim_random_bytes(&v, sizeof v) && v != 0)
        return v;
    do
        v = make_nonce_mix();
    while (v == 0);
    return v;
}

uint32 make_ssrc(uint64 x)
{
    uint32 r = static_cast<uint32>(x) ^ static_cast<uint32>(x >> 32);
    // Folds the two halves together. An x with equal halves, such as 0x0000000100000001, folds to
    // 0, which is replaced by a fixed non-zero value, so the result is never 0.
    return r != 0 ? r : 0x4E53494Du;
}

uint32 make_stream_ssrc(uint64 local_nonce, uint64 session_nonce)
{
    return make_ssrc(local_nonce ^ session_nonce ^ 0x5354524Dull);
}

uint32 make_local_stream_ssrc(const char* sip_user, std::size_t sip_user_len, uint64 session_nonce)
{
    uint32 h = static_cast<uint32>(session_nonce) ^ static_cast<uint32>(session_nonce >> 32);
    // Multiply-then-xor over the name's bytes, seeded with the folded session nonce, so the result
    // depends only on the name and the nonce. An empty name leaves the folded nonce xored with the
    // constant.
    for (std::size_t i = 0; i < sip_user_len; ++i)
        h = (h * 16777619u) ^ static_cast<uint8>(sip_user[i]);
    h ^= 0x5354524Du;
    return h != 0 ? h : 0x4E53494Du;
}

bool netsim_sip_packet_looks_like(const uint8* buf, std::size_t len)
{
    if (buf == nullptr || len <= 3)
        return false;
    // A response starts with the version text and a request with its method's letters. An encoded
    // frame packet starts with 0x80, which is not a letter, so it never passes.
    if (len > 6 && std::memcmp(buf, "SIP/2.0", 7) == 0)
        return true;
    return is_letter(buf[0]) && is_letter(buf[1]) && is_letter(buf[2]);
}
