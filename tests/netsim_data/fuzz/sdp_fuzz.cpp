// Any body: the reader never reads past it, and what it accepts is written back and read again
// to the same values.
#include "netsim/netsim_sip_sdp.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so reading one byte past it is caught.
    std::vector<char> body(data, data + size);
    netsim_sdp_desc d;
    if (!netsim_sip_sdp_parse(body.data(), body.size(), &d))
        return 0;
    char buf[2048];
    if (!netsim_sip_sdp_build(buf, sizeof buf, d.conn_host, d.media_port, &d))
        std::abort();
    netsim_sdp_desc r;
    if (!netsim_sip_sdp_parse(buf, std::strlen(buf), &r))
        std::abort();
    if (r.session_nonce != d.session_nonce || r.stream_ssrc != d.stream_ssrc || r.player != d.player ||
        std::strcmp(r.conn_host, d.conn_host) != 0 || std::strcmp(r.media_port, d.media_port) != 0 ||
        r.has_start_level != d.has_start_level || (d.has_start_level && r.start_level != d.start_level) ||
        r.has_unlimited_lives != d.has_unlimited_lives ||
        (d.has_unlimited_lives && r.unlimited_lives != d.unlimited_lives) ||
        r.has_levels_digest != d.has_levels_digest ||
        (d.has_levels_digest && std::memcmp(r.levels_digest, d.levels_digest, sizeof d.levels_digest) != 0))
        std::abort();
    return 0;
}
