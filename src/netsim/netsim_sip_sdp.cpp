// The SDP offer and answer of a NetSim call.
//
// A body comes from whoever sends us an INVITE or a 200, so the reader is strict about
// everything the frame link will use: numbers that do not fit are refused rather than
// wrapped, SSRC 0 is no stream, and the connection address must be a dotted IPv4 literal so
// that no peer can make the protocol thread wait on name resolution. Lines it does not know
// are ignored, so peers that add lines of their own stay compatible.
#include "netsim/netsim_sip_sdp.h"

#include "platform/numbers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>

#ifndef SAPPER_REVISION
// Without a revision the ident reads "Sapper Unearthed (unknown)".
#define SAPPER_REVISION "unknown"
#endif

namespace {

// Only this exact form is matched; any other connection line (IPv6, other spacing) is ignored,
// which leaves the host unfound and the body refused.
constexpr std::string_view CONN_PREFIX = "c=IN IP4 ";
constexpr std::string_view MEDIA_PREFIX = "m=application ";
constexpr std::string_view SESSION_PREFIX = "a=x-sapper-session:";
constexpr std::string_view SSRC_PREFIX = "a=ssrc:";
constexpr std::string_view PLAYER_PREFIX = "a=x-sapper-player:";
// The caller's game settings.
constexpr std::string_view START_LEVEL_PREFIX = "a=x-sapper-start-level:";
constexpr std::string_view UNLIMITED_PREFIX = "a=x-sapper-unlimited-lives:";
constexpr std::string_view DIGEST_PREFIX = "a=x-sapper-levels-md5:";

constexpr char IDENT[] = "Sapper Unearthed (" SAPPER_REVISION ")";

bool isdigit_(char c)
{
    return c >= '0' && c <= '9';
}

// How many decimal digits s starts with.
std::size_t digits(std::string_view s)
{
    std::size_t n = 0;
    while (n < s.size() && isdigit_(s[n]))
        ++n;
    return n;
}

bool starts_with(std::string_view s, std::string_view p)
{
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// A port as a peer may name it: decimal 1..65535, at most five digits.
bool valid_port(std::string_view s)
{
    // A value longer than five characters is refused before it is parsed; the range refuses 0 and
    // anything above 65535.
    return s.size() <= 5 && parse_decimal<uint16>(s, 1, 65535).ok();
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Our own attribute lines: 1 read, 0 not this line, -1 this line but malformed.
int parse_digest_line(std::string_view line, uint8* out)
{
    if (!starts_with(line, DIGEST_PREFIX))
        return 0;
    std::string_view s = line.substr(DIGEST_PREFIX.size());
    if (s.size() != 2 * NETSIM_SDP_DIGEST_LEN)
        return -1;
    for (std::size_t i = 0; i < NETSIM_SDP_DIGEST_LEN; ++i) {
        int hi = hexval(s[2 * i]);
        int lo = hexval(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        // Each pair is read high digit first, in either case: "a3" gives 0xa3.
        out[i] = static_cast<uint8>(hi * 16 + lo);
    }
    return 1;
}

// Unlike the required lines, a value here that is no number at all refuses the body:
// parse_int_line's 0 counts as malformed, and so does a value outside lo..hi, such as unlimited
// lives 2.
int parse_setting_line(std::string_view line, std::string_view prefix, int lo, int hi, int* vp)
{
    if (!starts_with(line, prefix))
        return 0;
    int v = 0;
    if (parse_int_line(line, prefix, &v) != 1 || v < lo || v > hi)
        return -1;
    *vp = v;
    return 1;
}

enum class linestep { ok, invalid };

// One line of a body into *d; found collects which of the required parts were seen.
struct found_parts {
    bool host = false, media = false, nonce = false, ssrc = false, player = false;
};

linestep read_line(std::string_view line, netsim_sdp_desc* d, found_parts* f)
{
    // A line over the limit refuses the whole body, even one whose content would be ignored.
    if (line.size() > NETSIM_SDP_LINE_MAX)
        return linestep::invalid;
    if (starts_with(line, CONN_PREFIX)) {
        std::string_view host = line.substr(CONN_PREFIX.size());
        // The address must fit conn_host with its terminator and be a dotted IPv4 literal.
        if (host.size() >= sizeof d->conn_host || !ipv4_literal(host))
            return linestep::invalid;
        std::memcpy(d->conn_host, host.data(), host.size());
        d->conn_host[host.size()] = '\0';
        f->host = true;
        return linestep::ok;
    }
    if (starts_with(line, MEDIA_PREFIX)) {
        std::string_view rest = line.substr(MEDIA_PREFIX.size());
        std::size_t sp = rest.find(' ');
        // The port must be non-empty and short enough for media_port with its terminator, and the
        // text after it must begin "RTP/AVP ": "m=application 4000 RTP/AVP 96" gives port "4000".
        if (sp == std::string_view::npos || sp == 0 || sp >= sizeof d->media_port)
            return linestep::invalid;
        std::string_view port = rest.substr(0, sp);
        std::string_view proto = rest.substr(sp + 1);
        if (!starts_with(proto, "RTP/AVP ") || !valid_port(port))
            return linestep::invalid;
        std::memcpy(d->media_port, port.data(), port.size());
        d->media_port[port.size()] = '\0';
        f->media = true;
        return linestep::ok;
    }
    int r = parse_u64_line(line, SESSION_PREFIX, &d->session_nonce);
    if (r != 0) {
        // A value that is no number (0) leaves the line ignored and the nonce still unfound; only
        // a number that does not fit refuses the body.
        f->nonce = f->nonce || r > 0;
        return r < 0 ? linestep::invalid : linestep::ok;
    }
    // The SSRC must be digits followed by a space ("a=ssrc:1234 cname:x"); any other form is
    // ignored like an unknown line.
    r = parse_ssrc_line(line, &d->stream_ssrc);
    if (r != 0) {
        // SSRC 0 names no stream: the frame link could not tell it from "none".
        if (r < 0 || d->stream_ssrc == 0)
            return linestep::invalid;
        f->ssrc = true;
        return linestep::ok;
    }
    r = parse_int_line(line, PLAYER_PREFIX, &d->player);
    if (r != 0) {
        f->player = f->player || r > 0;
        return r < 0 ? linestep::invalid : linestep::ok;
    }
    int v = 0;
    r = parse_setting_line(line, START_LEVEL_PREFIX, 1, NETSIM_SDP_MAX_LEVEL, &v);
    if (r != 0) {
        d->has_start_level = r > 0;
        d->start_level = v;
        return r < 0 ? linestep::invalid : linestep::ok;
    }
    r = parse_setting_line(line, UNLIMITED_PREFIX, 0, 1, &v);
    if (r != 0) {
        d->has_unlimited_lives = r > 0;
        d->unlimited_lives = v != 0;
        return r < 0 ? linestep::invalid : linestep::ok;
    }
    r = parse_digest_line(line, d->levels_digest);
    if (r != 0) {
        d->has_levels_digest = r > 0;
        return r < 0 ? linestep::invalid : linestep::ok;
    }
    return linestep::ok;
}

} // namespace

// The number that ends a line: 1 read, 0 the line has no such form (ignored), -1 it has the
// form but the number does not fit (the body is refused).
template <class T> int parse_number_to_end(std::string_view s, T* vp)
{
    // The rest of the line goes to parse_decimal: "a=x-sapper-player:7" stores 7 and returns 1.
    number_result<T> r = parse_decimal<T>(s);
    if (r.status == number_status::not_a_number)
        return 0;
    if (r.status == number_status::out_of_range)
        return -1;
    *vp = r.value;
    return 1;
}

int parse_u64_line(std::string_view line, std::string_view prefix, uint64* vp)
{
    if (!starts_with(line, prefix))
        return 0;
    return parse_number_to_end(line.substr(prefix.size()), vp);
}

int parse_int_line(std::string_view line, std::string_view prefix, int* vp)
{
    if (!starts_with(line, prefix))
        return 0;
    return parse_number_to_end(line.substr(prefix.size()), vp);
}

int parse_ssrc_line(std::string_view line, uint32* vp)
{
    if (!starts_with(line, SSRC_PREFIX))
        return 0;
    std::string_view s = line.substr(SSRC_PREFIX.size());
    std::size_t n = digits(s);
    // n equal to the size means digits with no space after them.
    if (n == 0 || n >= s.size() || s[n] != ' ')
        return 0;
    return parse_number_to_end(s.substr(0, n), vp);
}

bool netsim_sip_sdp_parse(const char* buf, std::size_t len, netsim_sdp_desc* descp)
{
    if (descp == nullptr)
        return false;
    *descp = netsim_sdp_desc{};
    if (buf == nullptr)
        return false;
    std::string_view body(buf, len);
    found_parts f;
    while (!body.empty()) {
        std::size_t lf = body.find('\n');
        std::string_view line = body.substr(0, lf);
        // The last piece of a body without a final newline is taken whole.
        body.remove_prefix(lf == std::string_view::npos ? body.size() : lf + 1);
        // A carriage return is removed only from lines that ended in a newline.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (read_line(line, descp, &f) == linestep::invalid) {
            *descp = netsim_sdp_desc{};
            return false;
        }
    }
    // The five required parts must all be seen; settings and the digest are optional.
    return f.host && f.media && f.nonce && f.ssrc && f.player;
}

bool netsim_sip_sdp_build(char* buf, std::size_t buflen, const char* host, const char* port,
                          const netsim_sdp_desc* descp)
{
    if (buf == nullptr || buflen == 0 || host == nullptr || port == nullptr || descp == nullptr)
        return false;
    buf[0] = '\0';
    // The same host, port, SSRC and start-level rules the reader applies.
    if (!ipv4_literal(host) || !valid_port(port) || descp->stream_ssrc == 0)
        return false;
    if (descp->has_start_level && (descp->start_level < 1 || descp->start_level > NETSIM_SDP_MAX_LEVEL))
        return false;
    // The nonce appears twice: as the o= session id and on the x-sapper-session line.
    unsigned long long nonce = descp->session_nonce;
    int n = std::snprintf(buf, buflen,
                          "v=0\r\no=- %llu 1 IN IP4 %s\r\ns=sapper-netsim\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                          "m=application %s RTP/AVP 96\r\na=rtpmap:96 sapper/11932\r\n"
                          "a=x-sapper-session:%llu\r\na=ssrc:%u cname:sapper-netsim\r\n"
                          "a=x-sapper-player:%d\r\n",
                          nonce, host, host, port, nonce, static_cast<unsigned>(descp->stream_ssrc),
                          descp->player);
    // n is the length the header needed, not what fitted: with buflen 200 and 260 needed, used is
    // 260, add does nothing, and the final check fails.
    std::size_t used = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Each appended line moves used by the length it needed, so a truncated append also carries
    // used to or past buflen.
    auto add = [&](const char* text) {
        if (n <= 0 || used >= buflen)
            return;
        int k = std::snprintf(buf + used, buflen - used, "%s", text);
        if (k < 0)
            n = -1;
        else
            used += static_cast<std::size_t>(k);
    };
    char line[96];
    if (descp->has_start_level) {
        std::snprintf(line, sizeof line, "%.*s%d\r\n", static_cast<int>(START_LEVEL_PREFIX.size()),
                      START_LEVEL_PREFIX.data(), descp->start_level);
        add(line);
    }
    if (descp->has_unlimited_lives) {
        std::snprintf(line, sizeof line, "%.*s%d\r\n", static_cast<int>(UNLIMITED_PREFIX.size()),
                      UNLIMITED_PREFIX.data(), descp->unlimited_lives ? 1 : 0);
        add(line);
    }
    if (descp->has_levels_digest) {
        char hex[2 * NETSIM_SDP_DIGEST_LEN + 1];
        for (std::size_t i = 0; i < NETSIM_SDP_DIGEST_LEN; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", descp->levels_digest[i]);
        std::snprintf(line, sizeof line, "%.*s%s\r\n", static_cast<int>(DIGEST_PREFIX.size()), DIGEST_PREFIX.data(),
                      hex);
        add(line);
    }
    // A body that did not fit, or any formatting error, leaves buf empty.
    if (n <= 0 || used >= buflen) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

bool netsim_sip_sdp_media_addr(const netsim_sdp_desc* descp, sockaddr_in* out)
{
    if (descp == nullptr || out == nullptr || !valid_port(descp->media_port))
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The host is checked as an IPv4 literal again before inet_pton, which stores the address in
    // network order.
    if (!ipv4_literal(descp->conn_host) || ::inet_pton(AF_INET, descp->conn_host, &a.sin_addr) != 1)
        return false;
    // The port string passed valid_port above, so the parse succeeds; htons puts it in network
    // order.
    a.sin_port = htons(parse_decimal<uint16>(descp->media_port, 1, 65535).value);
    *out = a;
    return true;
}

const char* netsim_sip_platform_get_user_agent()
{
    // The User-Agent and Server idents are the same text.
    return IDENT;
}

const char* netsim_sip_platform_get_server()
{
    return IDENT;
}
