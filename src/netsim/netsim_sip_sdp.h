// The SDP body of a NetSim call: the caller's offer in the INVITE and the answer in the 200.
// Beyond the address and port where frame packets go, a body carries the session nonce, the
// sender's stream SSRC and player index, and (from the caller) the game settings both sides
// must share. Also the identification string of the SIP User-Agent and Server headers.
#pragma once

#include "platform/sapper_types.h"

#include <cstddef>
#include <string_view>

struct sockaddr_in;

inline constexpr std::size_t NETSIM_SDP_BUF_LEN = 768; // what call control builds a body into
inline constexpr std::size_t NETSIM_SDP_LINE_MAX = 511; // a longer line spoils the whole body
inline constexpr std::size_t NETSIM_SDP_DIGEST_LEN = 16; // the level data digest (MD5)
inline constexpr int NETSIM_SDP_MAX_LEVEL = 1000;

struct netsim_sdp_desc {
    uint64 session_nonce;
    uint32 stream_ssrc; // never 0 in a valid body
    int player;         // 0 for the caller, 1 for the answerer
    char conn_host[256]; // dotted IPv4 literal
    char media_port[16]; // decimal 1..65535
    // The caller's game settings, so that both machines play the same game. Optional: a body
    // from an older peer has none of them. A body that has one must have it well formed.
    bool has_start_level;
    int start_level; // 1..NETSIM_SDP_MAX_LEVEL
    bool has_unlimited_lives;
    bool unlimited_lives;
    bool has_levels_digest;
    uint8 levels_digest[NETSIM_SDP_DIGEST_LEN];
};

// Writes the body for host (dotted IPv4) and port (decimal) into buf. True only when the whole
// text fit; false too for a host, port or SSRC that no reader would take.
bool netsim_sip_sdp_build(char* buf, std::size_t buflen, const char* host, const char* port,
                          const netsim_sdp_desc* descp);
// Reads a body of len bytes (not NUL-terminated) into *descp, cleared first. True when the body
// is valid: a connection host, a media line, a session nonce, an SSRC and a player were found,
// and no line is over-long or carries a number that does not fit.
bool netsim_sip_sdp_parse(const char* buf, std::size_t len, netsim_sdp_desc* descp);

// Line readers: 1 when the line is prefix followed by a number of the form (u64 and int: the
// number ends the line; SSRC: a space follows it), 0 when it is not (the line is ignored), -1
// when the number has the form but does not fit its type (the body is refused).
int parse_u64_line(std::string_view line, std::string_view prefix, uint64* vp);
int parse_int_line(std::string_view line, std::string_view prefix, int* vp);
int parse_ssrc_line(std::string_view line, uint32* vp);

// The media address of a valid body, without any name resolution.
bool netsim_sip_sdp_media_addr(const netsim_sdp_desc* descp, sockaddr_in* out);

// "Sapper Unearthed (revision)", the value of the User-Agent and Server headers.
const char* netsim_sip_platform_get_user_agent();
const char* netsim_sip_platform_get_server();
