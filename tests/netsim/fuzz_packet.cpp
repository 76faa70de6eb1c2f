// The frame packet decoder on arbitrary datagrams: what it accepts re-encodes to a packet that
// decodes to the same fields.
#include "netsim/netsim_packet.h"

#include <cstdlib>

// Every datagram the decoder accepts must pass the checks below; any failure aborts, which the
// fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    netsim_pkt p;
    bool sip = netsim_sip_packet_looks_like(data, size);
    if (!decode_packet(data, size, &p))
        return 0;
    // An accepted packet never looks like SIP, is exactly NETSIM_PKT_LEN bytes, names a nonzero
    // unseen frame, and any repair it carries is the frame just before its own.
    if (sip || size != NETSIM_PKT_LEN || p.unseen_frame == 0 || (p.repair_valid && p.repair_frame + 1 != p.frame))
        std::abort();
    netsim_pkt_meta m{p.tx_seq, p.frame, static_cast<uint8>(p.bits), p.nonce};
    netsim_send_meta s{p.player, p.unseen_frame, p.repair_frame, p.hold_ms, p.echo_peer_ct_ms, p.echo_local_tor_ms,
                       p.repair_valid, p.repair_bits};
    uint8 buf[NETSIM_PKT_LEN];
    encode_packet(buf, p.rtp_ssrc, p.stream_ssrc, &m, &s);
    netsim_pkt q;
    // Every decoded field must survive the round trip; repair bits count only when a repair is
    // carried.
    bool same = decode_packet(buf, sizeof buf, &q) && p.player == q.player && p.tx_seq == q.tx_seq &&
                p.frame == q.frame && p.unseen_frame == q.unseen_frame && p.repair_frame == q.repair_frame &&
                p.bits == q.bits && p.nonce == q.nonce && p.rtp_ssrc == q.rtp_ssrc && p.stream_ssrc == q.stream_ssrc &&
                p.hold_ms == q.hold_ms && p.echo_peer_ct_ms == q.echo_peer_ct_ms &&
                p.echo_local_tor_ms == q.echo_local_tor_ms && p.repair_valid == q.repair_valid &&
                (!p.repair_valid || p.repair_bits == q.repair_bits);
    if (!same)
        std::abort();
    return 0;
}
