// The frame packet: every field through the codec, what the decoder refuses, the identifiers
// and the SIP/frame demultiplexing test.
#include "netsim/netsim_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Encodes into a fixed NETSIM_PKT_LEN buffer with the same value as both SSRCs, which is why the
// round trip can check rtp_ssrc and stream_ssrc against one number, and returns the bytes as a
// vector so tests can compare, resize and patch them.
std::vector<uint8> encode(const netsim_pkt_meta& m, const netsim_send_meta& s, uint32 ssrc = 0x11223344)
{
    uint8 buf[NETSIM_PKT_LEN];
    encode_packet(buf, ssrc, ssrc, &m, &s);
    return std::vector<uint8>(buf, buf + NETSIM_PKT_LEN);
}

netsim_pkt_meta meta(uint32 seq, uint32 frame, uint8 bits = 0x15, uint64 nonce = 0x0102030405060708ull)
{
    return netsim_pkt_meta{seq, frame, bits, nonce};
}

// Only player and unseen_frame are set; zero-initialising leaves repair off and hold and echo
// times at zero.
netsim_send_meta send_meta(uint32 unseen)
{
    netsim_send_meta s{};
    s.player = 1;
    s.unseen_frame = unseen;
    return s;
}

TEST(NetsimPacket, EveryFieldRoundTrips)
{
    struct row {
        netsim_pkt_meta m;
        netsim_send_meta s;
        uint32 ssrc;
    };
    // Repair frame 6 is the frame just before this row's frame 7, so the repair goes out; the echo
    // fields sit at the 32-bit maximum and at the top bit alone, to catch sign or width mistakes.
    netsim_send_meta repair = send_meta(6);
    repair.repair_valid = true;
    repair.repair_frame = 6;
    repair.repair_bits = 0xA5;
    repair.hold_ms = 4464;
    repair.echo_peer_ct_ms = 0xFFFFFFFFu;
    repair.echo_local_tor_ms = 0x80000000u;
    netsim_send_meta player0 = send_meta(201);
    player0.player = 0;
    const row rows[] = {
        {meta(1, 1, 0x00), send_meta(1), 1},
        {meta(65537, 7, 0xFF, ~0ull), repair, 0xFFFFFFFFu},
        {meta(0xFFFFFFFFu, 0xFFFFFFFEu, 0x40), send_meta(0xFFFFFFFFu), 0x4E53494Du},
        {meta(300, 200, 0x9F, 0), player0, 0x80000000u},
        {meta(2, 130, 0x01), send_meta(3), 7},   // unseen 127 behind... decoded as -127
        {meta(2, 3, 0x01), send_meta(130), 7},   // 127 ahead
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.m.frame);
        std::vector<uint8> b = encode(r.m, r.s, r.ssrc);
        netsim_pkt p{};
        ASSERT_TRUE(decode_packet(b.data(), b.size(), &p));
        EXPECT_EQ(p.tx_seq, r.m.tx_seq);
        EXPECT_EQ(p.frame, r.m.frame);
        EXPECT_EQ(p.bits, r.m.bits);
        EXPECT_EQ(p.nonce, r.m.nonce);
        EXPECT_EQ(p.player, r.s.player);
        EXPECT_EQ(p.unseen_frame, r.s.unseen_frame);
        EXPECT_EQ(p.rtp_ssrc, r.ssrc);
        EXPECT_EQ(p.stream_ssrc, r.ssrc);
        EXPECT_EQ(p.hold_ms, r.s.hold_ms);
        EXPECT_EQ(p.echo_peer_ct_ms, r.s.echo_peer_ct_ms);
        EXPECT_EQ(p.echo_local_tor_ms, r.s.echo_local_tor_ms);
        // A repair survives only when it names the frame right before the packet's own; otherwise
        // the decoded repair fields read zero. Only the repair row passes, since 6 + 1 == 7.
        bool carried = r.s.repair_valid && r.s.repair_frame + 1 == r.m.frame;
        EXPECT_EQ(p.repair_valid, carried);
        EXPECT_EQ(p.repair_frame, carried ? r.m.frame - 1 : 0u);
        EXPECT_EQ(p.repair_bits, carried ? r.s.repair_bits : 0);
    }
}

TEST(NetsimPacket, WireLayoutIsBigEndianRtp)
{
    netsim_send_meta s = send_meta(6);
    s.hold_ms = static_cast<uint16>(70000); // the hold time goes out modulo 65536
    std::vector<uint8> b = encode(meta(65537, 7, 0x21, 0x0102030405060708ull), s, 0xA1B2C3D4u);
    // Big-endian RTP: version 2 in byte 0, payload type 96 in byte 1, the low half of seq 65537 in
    // bytes 2-3, frame 7 in bytes 4-7, the SSRC in bytes 8-11 and again in 28-31, and the nonce in
    // 20-27. Bytes 32-33 hold 70000 mod 65536 = 4464 = 0x1170, and byte 34 holds unseen 6 minus
    // frame 7 = -1 = 0xFF. The whole packet is 44 bytes.
    const std::vector<uint8> want = {0x80, 0x60, 0x00, 0x01, 0, 0, 0, 7, 0xA1, 0xB2, 0xC3, 0xD4, 0, 1, 0x00, 0x01,
                                     0,    0,    0,    0x21, 1, 2, 3, 4, 5,    6,    7,    8,    0xA1, 0xB2, 0xC3, 0xD4,
                                     0x11, 0x70, 0xFF, 0,    0, 0, 0, 0, 0,    0,    0,    0};
    EXPECT_EQ(b, want);
}

TEST(NetsimPacket, RepairGoesOnlyWithTheFrameJustBefore)
{
    netsim_send_meta s = send_meta(7);
    s.repair_valid = true;
    s.repair_frame = 4;
    s.repair_bits = 0x33;
    std::vector<uint8> b = encode(meta(9, 7), s);
    // Frame 4 is not 7 - 1, so both the repair bits (byte 18) and the repair flag (byte 35) stay
    // zero.
    EXPECT_EQ(b[18], 0);
    EXPECT_EQ(b[35], 0);
    s.repair_frame = 6;
    b = encode(meta(9, 7), s);
    EXPECT_EQ(b[18], 0x33);
    EXPECT_EQ(b[35], 1);
}

TEST(NetsimPacket, DecoderRefusesWhatIsNotAFramePacket)
{
    const std::vector<uint8> good = encode(meta(5, 5), send_meta(5));
    struct row {
        const char* what;
        std::size_t len;
        int at;
        uint8 value;
        bool ok;
    };
    // The length must be exactly 44. Byte 34 is the unseen offset from frame 5: -5 gives frame 0,
    // which is refused, and -4 gives frame 1, which is accepted.
    const row rows[] = {
        {"valid", 44, -1, 0, true},
        {"43 bytes", 43, -1, 0, false},
        {"45 bytes", 45, -1, 0, false},
        {"extension bit", 44, 0, 0x90, false},
        {"version 1", 44, 0, 0x40, false},
        {"padding", 44, 0, 0xA0, false},
        {"CSRC count", 44, 0, 0x81, false},
        {"marker set", 44, 1, 0xE0, true},
        {"payload type 97", 44, 1, 0x61, false},
        {"subtype 1", 44, 12, 1, false},
        {"unseen frame 0", 44, 34, static_cast<uint8>(-5), false},
        {"unseen frame 1", 44, 34, static_cast<uint8>(-4), true},
        {"reserved bits ignored", 44, 35, 0xFE, true},
        {"high bits word ignored", 44, 16, 0xFF, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8> b = good;
        // Shrinking cuts bytes off the end; growing pads with zeros.
        b.resize(r.len, 0);
        if (r.at >= 0)
            b[static_cast<std::size_t>(r.at)] = r.value;
        netsim_pkt p{};
        EXPECT_EQ(decode_packet(b.data(), b.size(), &p), r.ok);
    }
    netsim_pkt p{};
    EXPECT_FALSE(decode_packet(nullptr, 44, &p));
}

TEST(NetsimPacket, RepairFlagNeedsAFrameBefore)
{
    netsim_send_meta s = send_meta(1);
    // Frame 0 has no frame before it, so a repair flag forced on here must be refused; unseen
    // frame 1 is itself acceptable, leaving the flag as the only cause.
    std::vector<uint8> b = encode(meta(1, 0), s);
    b[35] = 1;
    b[34] = 1; // unseen frame 1
    netsim_pkt p{};
    EXPECT_FALSE(decode_packet(b.data(), b.size(), &p));
    s = send_meta(7);
    s.repair_valid = true;
    s.repair_frame = 6;
    s.repair_bits = 0x5A;
    b = encode(meta(7, 7, 0x01), s);
    ASSERT_TRUE(decode_packet(b.data(), b.size(), &p));
    EXPECT_EQ(p.repair_frame, 6u);
    EXPECT_EQ(p.repair_bits, 0x5A);
    EXPECT_EQ(p.bits, 0x01u);
}

TEST(NetsimPacket, UnseenOffset)
{
    // Decoding adds the offset to the frame and refuses a result of 0 (5 - 5) or one past 32 bits
    // (0xFFFFFFFF + 1). Encoding gives unseen minus frame: 9 - 10 = -1. For frame 200 and unseen
    // 1, -199 is out of the encodable range and aborts.
    uint32 u = 0;
    EXPECT_FALSE(netsim_unseen_off_decode(5, -5, &u));
    EXPECT_TRUE(netsim_unseen_off_decode(5, -4, &u));
    EXPECT_EQ(u, 1u);
    EXPECT_FALSE(netsim_unseen_off_decode(0xFFFFFFFFu, 1, &u));
    EXPECT_TRUE(netsim_unseen_off_decode(0xFFFFFFFFu, 0, &u));
    EXPECT_EQ(netsim_unseen_off_encode(10, 9), -1);
    EXPECT_EQ(netsim_unseen_off_encode(0, 127), 127);
    EXPECT_DEATH(netsim_unseen_off_encode(200, 1), "netsim_packet");
}

TEST(NetsimPacket, ByteOrder64)
{
    // The most significant byte must come first in memory whatever the host's byte order.
    uint64 v = 0x0102030405060708ull;
    uint64 n = netsim_htonll(v);
    uint8 b[8];
    std::memcpy(b, &n, 8);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[7], 8);
    EXPECT_EQ(netsim_ntohll(n), v);
}

TEST(NetsimPacket, Ssrcs)
{
    // Per these cases, the nonce's two 32-bit halves are XORed (1 ^ 0 = 1), and a result of zero
    // becomes the fixed value shown.
    EXPECT_EQ(make_ssrc(0x1234567812345678ull), 0x4E53494Du);
    EXPECT_EQ(make_ssrc(0x100000000ull), 1u);
    EXPECT_EQ(make_ssrc(0), 0x4E53494Du);
    EXPECT_EQ(make_stream_ssrc(0x5354524Dull, 0), 0x4E53494Du); // everything cancels
    EXPECT_EQ(make_stream_ssrc(1, 2), 3u ^ 0x5354524Du);
    EXPECT_EQ(make_local_stream_ssrc("", 0, 0), 0x5354524Du);
    EXPECT_EQ(make_local_stream_ssrc("", 0, 0x5354524Dull), 0x4E53494Du);
    // One byte: h = (h * 16777619) ^ c over h = 1 (nonce halves 1 and 0).
    EXPECT_EQ(make_local_stream_ssrc("a", 1, 1), (16777619u ^ 'a') ^ 0x5354524Du);
    // Bytes above 127 count unsigned.
    EXPECT_EQ(make_local_stream_ssrc("\xff", 1, 0), 0xFFu ^ 0x5354524Du);
}

TEST(NetsimPacket, NoncesAreNeverZeroNorRepeated)
{
    // One set holds the output of both generators, so make_nonce_mix must not repeat make_nonce
    // values either; only make_nonce is checked against zero.
    std::set<uint64> seen;
    for (int i = 0; i < 1000; ++i) {
        uint64 n = make_nonce();
        EXPECT_NE(n, 0u);
        EXPECT_TRUE(seen.insert(n).second);
        EXPECT_TRUE(seen.insert(make_nonce_mix()).second);
    }
}

TEST(NetsimPacket, SipOrFrame)
{
    struct row {
        std::string bytes;
        bool sip;
    };
    // A packet counts as SIP when it is longer than 3 bytes and its first three bytes are letters.
    // A frame packet starts with 0x80, which is no letter.
    const row rows[] = {
        {"INVITE sip:bob@h SIP/2.0\r\n", true},
        {"SIP/2.0 200 OK\r\n", true},
        {"SIP/2.0", true},
        {"SIP/2.", true},  // too short for the version, but three letters
        {"ACK ", true},
        {"ACK", false},     // not longer than 3 bytes
        {"AB1 xyz", false}, // two letters and a digit
        {std::string("\x80\x60\x00\x01", 4) + std::string(40, '\0'), false},
        {"", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bytes);
        EXPECT_EQ(netsim_sip_packet_looks_like(reinterpret_cast<const uint8*>(r.bytes.data()), r.bytes.size()), r.sip);
    }
}

} // namespace
