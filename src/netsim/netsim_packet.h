// The frame packet: 44 bytes, RTP-framed (version 2, payload type 96), big-endian; the session
// and stream identifiers it carries; and the test that tells SIP from frame packets.
#pragma once

#include "netsim/netsim_link.h"
#include "netsim/netsim_platform.h"
#include "platform/sapper_types.h"

#include <cstddef>

inline constexpr std::size_t NETSIM_PKT_LEN = 44;

// The stored transmission.
struct netsim_pkt_meta {
    uint32 tx_seq;
    uint32 frame;
    uint8 bits;
    uint64 nonce;
};

// Filled afresh before every send.
struct netsim_send_meta {
    int player;
    uint32 unseen_frame;
    uint32 repair_frame;
    uint16 hold_ms;
    uint32 echo_peer_ct_ms;
    uint32 echo_local_tor_ms;
    bool repair_valid;
    uint8 repair_bits;
};

// A decoded packet.
struct netsim_pkt {
    uint8 player;
    uint32 tx_seq;
    uint32 frame;
    uint32 unseen_frame;
    uint32 repair_frame;
    uint32 bits;
    uint64 nonce;
    uint32 rtp_ssrc;
    uint32 stream_ssrc;
    uint16 hold_ms;
    uint32 echo_peer_ct_ms;
    uint32 echo_local_tor_ms;
    bool repair_valid;
    uint8 repair_bits;
};

// Writes the 44 bytes of one frame packet.
void encode_packet(uint8 (&buf)[NETSIM_PKT_LEN], uint32 rtp_ssrc, uint32 stream_ssrc, const netsim_pkt_meta* pktp,
                   const netsim_send_meta* sendp);
// Encodes and sends on the path; returns the send's result (negative: the error in *errp).
int send_packet(const netsim_link* lp, const netsim_sockaddr* addrp, uint32 rtp_ssrc, uint32 stream_ssrc,
                const netsim_pkt_meta* pktp, const netsim_send_meta* sendp, int* errp);
// False: not a frame packet, drop it.
bool decode_packet(const uint8* buf, std::size_t len, netsim_pkt* pktp);

uint64 netsim_htonll(uint64 v);
uint64 netsim_ntohll(uint64 v);
int8 netsim_unseen_off_encode(uint32 frame, uint32 unseen_frame);
bool netsim_unseen_off_decode(uint32 frame, int8 unseen_off, uint32* unseen_framep);

// The session nonce is the only secret of the frame path: it comes from the system's random
// source, the clock-and-counter mix only when that fails.
uint64 make_nonce();
uint64 make_nonce_mix();
uint32 make_ssrc(uint64 x);
uint32 make_stream_ssrc(uint64 local_nonce, uint64 session_nonce);
// The answerer's stream SSRC from its SIP user name.
uint32 make_local_stream_ssrc(const char* sip_user, std::size_t sip_user_len, uint64 session_nonce);

// A SIP message rather than a frame packet.
bool netsim_sip_packet_looks_like(const uint8* buf, std::size_t len);
