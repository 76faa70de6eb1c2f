// The SDP offer and answer: what is written, what a received body is read as, and which
// bodies are refused.
#include "netsim/netsim_sip_sdp.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Value-initialized, so every has_ flag is false and the body carries no settings lines unless a
// test sets them.
netsim_sdp_desc desc(uint64 nonce, uint32 ssrc, int player)
{
    netsim_sdp_desc d{};
    d.session_nonce = nonce;
    d.stream_ssrc = ssrc;
    d.player = player;
    return d;
}

// Fails the calling test through EXPECT_TRUE if the build is refused, and returns the text up to
// its terminator.
std::string build(const char* host, const char* port, const netsim_sdp_desc& d)
{
    char buf[NETSIM_SDP_BUF_LEN];
    // NETSIM_SDP_BUF_LEN is the buffer size used wherever a whole body is expected to fit.
    EXPECT_TRUE(netsim_sip_sdp_build(buf, sizeof buf, host, port, &d));
    return buf;
}

TEST(SdpBuild, ExactText)
{
    // The host is written twice, in the o= and c= lines. The nonce appears as the origin's session
    // id and again in x-sapper-session, the ssrc goes in the a=ssrc line, and the port goes in the
    // m= line. Each line ends in CR LF.
    EXPECT_EQ(build("192.168.1.20", "5060", desc(123, 42, 0)),
              "v=0\r\no=- 123 1 IN IP4 192.168.1.20\r\ns=sapper-netsim\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\n"
              "m=application 5060 RTP/AVP 96\r\na=rtpmap:96 sapper/11932\r\na=x-sapper-session:123\r\n"
              "a=ssrc:42 cname:sapper-netsim\r\na=x-sapper-player:0\r\n");
}

TEST(SdpBuild, SettingsLinesFollowThePlayer)
{
    // The largest values: 2^64-1 for the nonce and 2^32-1 for the ssrc. They test that neither is
    // cut or wrapped on the way through the text.
    netsim_sdp_desc d = desc(18446744073709551615ull, 4294967295u, 1);
    d.has_start_level = true;
    d.start_level = 7;
    d.has_unlimited_lives = true;
    d.unlimited_lives = true;
    d.has_levels_digest = true;
    // The bytes are 0xF0 to 0xFF, so the digest line must read as 32 lowercase hex digits, f0f1
    // through ff.
    for (std::size_t i = 0; i < NETSIM_SDP_DIGEST_LEN; ++i)
        d.levels_digest[i] = static_cast<uint8>(0xF0 + i);
    std::string body = build("10.0.0.1", "65535", d);
    // The settings lines follow the player line, in this order: start level, unlimited lives,
    // levels digest.
    EXPECT_NE(body.find("a=x-sapper-session:18446744073709551615\r\na=ssrc:4294967295 cname:sapper-netsim\r\n"
                        "a=x-sapper-player:1\r\na=x-sapper-start-level:7\r\na=x-sapper-unlimited-lives:1\r\n"
                        "a=x-sapper-levels-md5:f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\r\n"),
              std::string::npos)
        << body;
    // The body ends in CR LF, so the last line is terminated like the others.
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");

    netsim_sdp_desc r{};
    ASSERT_TRUE(netsim_sip_sdp_parse(body.data(), body.size(), &r));
    EXPECT_EQ(r.session_nonce, d.session_nonce);
    EXPECT_EQ(r.stream_ssrc, d.stream_ssrc);
    EXPECT_EQ(r.player, 1);
    EXPECT_TRUE(r.has_start_level);
    EXPECT_EQ(r.start_level, 7);
    EXPECT_TRUE(r.has_unlimited_lives);
    EXPECT_TRUE(r.unlimited_lives);
    EXPECT_TRUE(r.has_levels_digest);
    EXPECT_EQ(std::memcmp(r.levels_digest, d.levels_digest, NETSIM_SDP_DIGEST_LEN), 0);

    // has_unlimited_lives stays true while its value turns false, so the line is still written (as
    // 0) and read back as present and false. The other two flags are off, so their lines are left
    // out.
    d.unlimited_lives = false;
    d.has_start_level = false;
    d.has_levels_digest = false;
    body = build("10.0.0.1", "5060", d);
    EXPECT_EQ(body.find("start-level"), std::string::npos);
    EXPECT_EQ(body.find("levels-md5"), std::string::npos);
    ASSERT_TRUE(netsim_sip_sdp_parse(body.data(), body.size(), &r));
    EXPECT_TRUE(r.has_unlimited_lives);
    EXPECT_FALSE(r.unlimited_lives);
    EXPECT_FALSE(r.has_start_level);
    EXPECT_FALSE(r.has_levels_digest);
}

TEST(SdpBuild, FitsOrFails)
{
    netsim_sdp_desc d = desc(123, 42, 0);
    std::string full = build("192.168.1.20", "5060", d);
    // full.size() plus 1 holds the text and its terminator exactly.
    std::vector<char> buf(full.size() + 1);
    EXPECT_TRUE(netsim_sip_sdp_build(buf.data(), buf.size(), "192.168.1.20", "5060", &d));
    EXPECT_EQ(std::string(buf.data()), full);
    // One byte short of the terminator: the text would be cut.
    EXPECT_FALSE(netsim_sip_sdp_build(buf.data(), full.size(), "192.168.1.20", "5060", &d));
    // A size of 0 leaves no room even for the terminator, so the build is refused.
    EXPECT_FALSE(netsim_sip_sdp_build(buf.data(), 0, "192.168.1.20", "5060", &d));
    // The same with the settings lines, which must fit too.
    d.has_levels_digest = true;
    std::string withdigest = build("192.168.1.20", "5060", d);
    // Exactly the text's length, with no room for the terminator, so the build must fail. One more
    // byte makes it succeed.
    buf.assign(withdigest.size(), 0);
    EXPECT_FALSE(netsim_sip_sdp_build(buf.data(), buf.size(), "192.168.1.20", "5060", &d));
    buf.push_back(0);
    EXPECT_TRUE(netsim_sip_sdp_build(buf.data(), buf.size(), "192.168.1.20", "5060", &d));
}

TEST(SdpBuild, RefusesWhatNoReaderWouldTake)
{
    char buf[NETSIM_SDP_BUF_LEN];
    netsim_sdp_desc d = desc(1, 42, 0);
    // Refused in turn: a host name that is not a dotted IPv4 literal, a host carrying CR LF and an
    // extra c= line, port 0, and a port that is not a number.
    EXPECT_FALSE(netsim_sip_sdp_build(buf, sizeof buf, "host.example", "5060", &d));
    EXPECT_FALSE(netsim_sip_sdp_build(buf, sizeof buf, "1.2.3.4\r\nc=IN IP4 6.6.6.6", "5060", &d));
    EXPECT_FALSE(netsim_sip_sdp_build(buf, sizeof buf, "1.2.3.4", "0", &d));
    EXPECT_FALSE(netsim_sip_sdp_build(buf, sizeof buf, "1.2.3.4", "sip", &d));
    // An ssrc of 0 is refused, as is a start level of 0, which lies outside the range 1 to 1000
    // that the reader accepts.
    d.stream_ssrc = 0;
    EXPECT_FALSE(netsim_sip_sdp_build(buf, sizeof buf, "1.2.3.4", "5060", &d));
    d = desc(1, 42, 0);
    d.has_start_level = true;
    d.start_level = 0;
    EXPECT_FALSE(netsim_sip_sdp_build(buf, sizeof buf, "1.2.3.4", "5060", &d));
}

// A well-formed answer, line by line, that each case changes.
const std::string V = "v=0\r\n";
const std::string O = "o=- 99 1 IN IP4 10.1.2.3\r\n";
const std::string S = "s=sapper-netsim\r\n";
const std::string C = "c=IN IP4 10.1.2.3\r\n";
const std::string T = "t=0 0\r\n";
const std::string M = "m=application 5062 RTP/AVP 96\r\n";
const std::string RM = "a=rtpmap:96 sapper/11932\r\n";
const std::string N = "a=x-sapper-session:99\r\n";
const std::string SS = "a=ssrc:7 cname:sapper-netsim\r\n";
const std::string P = "a=x-sapper-player:1\r\n";

// A case that is expected to parse has its fields compared with the values that follow. Cases that
// change a value override the trailing defaults in order.
struct sdp_case {
    const char* what;
    std::string body;
    bool valid;
    uint64 nonce = 99;
    uint32 ssrc = 7;
    int player = 1;
    const char* host = "10.1.2.3";
    const char* port = "5062";
};

// Removes every CR, so the same body can be tried with LF-only line ends.
std::string lf_only(std::string s)
{
    std::string r;
    for (char c : s)
        if (c != '\r')
            r += c;
    return r;
}

TEST(SdpParse, Cases)
{
    // This is the whole answer, and it parses as valid. Most cases below use only the lines they
    // need: V, C, M, N, SS and P.
    const std::string base = V + O + S + C + T + M + RM + N + SS + P;
    std::string longline = "a=x-tool:" + std::string(502, 'x') + "\r\n"; // 511 characters
    std::string toolong = "a=x-tool:" + std::string(503, 'x') + "\r\n";  // 512 characters
    // Two outcomes can be told apart. A line with trailing junk, no digits, or a sign where none
    // is allowed is skipped, so the body fails only if no other good line supplies that field. An
    // overflowing number, SSRC 0, a settings value out of range, or a line of 512 characters or
    // more refuses the whole body, even beside a good line. A later c= or session line replaces an
    // earlier one.
    const std::vector<sdp_case> cases = {
        {"the answer as written", base, true},
        {"LF-only line ends", lf_only(base), true},
        {"last line without a line end", V + C + M + N + SS + "a=x-sapper-player:1", true},
        {"lines in another order, unknown lines between", P + "x=whatever\r\n" + SS + M + N + C, true},
        {"a later connection line replaces an earlier one", base + "c=IN IP4 10.9.9.9\r\n", true, 99, 7, 1,
         "10.9.9.9"},
        {"a later session line replaces an earlier one", base + "a=x-sapper-session:5\r\n", true, 5},
        {"a line of 511 characters", base + longline, true},
        {"a line of 512 characters spoils the body", base + toolong, false},
        // The media line.
        {"media line without the payload type", V + C + "m=application 5062 RTP/AVP\r\n" + N + SS + P, false},
        {"media line with RTP/SAVP", V + C + "m=application 5062 RTP/SAVP 96\r\n" + N + SS + P, false},
        {"media port of 16 digits", V + C + "m=application 1234567890123456 RTP/AVP 96\r\n" + N + SS + P, false},
        {"media line without any space", V + C + "m=application 5062\r\n" + N + SS + P, false},
        {"media port empty", V + C + "m=application  RTP/AVP 96\r\n" + N + SS + P, false},
        {"media port 0", V + C + "m=application 0 RTP/AVP 96\r\n" + N + SS + P, false},
        {"media port 65536", V + C + "m=application 65536 RTP/AVP 96\r\n" + N + SS + P, false},
        {"media port a service name", V + C + "m=application sip RTP/AVP 96\r\n" + N + SS + P, false},
        {"media port 65535", V + C + "m=application 65535 RTP/AVP 96\r\n" + N + SS + P, true, 99, 7, 1, "10.1.2.3",
         "65535"},
        {"no media line", V + C + N + SS + P, false},
        {"an audio media line is not ours", V + C + "m=audio 5062 RTP/AVP 0\r\n" + N + SS + P, false},
        // The connection line: a dotted IPv4 literal, nothing that needs resolving.
        {"connection host a name", V + "c=IN IP4 peer.example.com\r\n" + M + N + SS + P, false},
        {"connection host with a port", V + "c=IN IP4 10.1.2.3:5060\r\n" + M + N + SS + P, false},
        {"connection host with a TTL", V + "c=IN IP4 224.2.1.1/127\r\n" + M + N + SS + P, false},
        {"connection host with three parts", V + "c=IN IP4 10.1.2\r\n" + M + N + SS + P, false},
        {"connection host part above 255", V + "c=IN IP4 10.1.2.256\r\n" + M + N + SS + P, false},
        {"connection host with a leading zero", V + "c=IN IP4 10.01.2.3\r\n" + M + N + SS + P, false},
        {"connection host with a trailing blank", V + "c=IN IP4 10.1.2.3 \r\n" + M + N + SS + P, false},
        {"connection host empty", V + "c=IN IP4 \r\n" + M + N + SS + P, false},
        {"connection host of 256 characters", V + "c=IN IP4 " + std::string(256, '1') + "\r\n" + M + N + SS + P,
         false},
        {"an IPv6 connection line is not ours", V + "c=IN IP6 ::1\r\n" + M + N + SS + P, false},
        {"no connection line", V + M + N + SS + P, false},
        // The session nonce.
        {"session followed by a letter is ignored", V + C + M + "a=x-sapper-session:12x\r\n" + SS + P, false},
        {"session followed by a letter, another good line", V + C + M + "a=x-sapper-session:12x\r\n" + N + SS + P,
         true},
        {"session without digits", V + C + M + "a=x-sapper-session:\r\n" + SS + P, false},
        {"session with a sign", V + C + M + "a=x-sapper-session:-1\r\n" + SS + P, false},
        {"session 2^64-1", V + C + M + "a=x-sapper-session:18446744073709551615\r\n" + SS + P, true,
         18446744073709551615ull},
        {"session 2^64 overflows", V + C + M + N + "a=x-sapper-session:18446744073709551616\r\n" + SS + P, false},
        {"session of many digits overflows", V + C + M + N + "a=x-sapper-session:" + std::string(40, '9') + "\r\n" +
                                                 SS + P,
         false},
        {"session with leading zeros", V + C + M + "a=x-sapper-session:00099\r\n" + SS + P, true},
        {"the origin's session id is not read", V + O + C + M + SS + P, false},
        // The SSRC.
        {"SSRC ending right after the number is ignored", V + C + M + N + "a=ssrc:7\r\n" + P, false},
        {"SSRC ending after the number, another good line", V + C + M + N + "a=ssrc:8\r\n" + SS + P, true},
        {"SSRC 0 spoils the body", V + C + M + N + "a=ssrc:0 cname:x\r\n" + P, false},
        {"SSRC 0 spoils the body even beside a good one", V + C + M + N + SS + "a=ssrc:0 cname:x\r\n" + P, false},
        {"SSRC 2^32-1", V + C + M + N + "a=ssrc:4294967295 cname:x\r\n" + P, true, 99, 4294967295u},
        {"SSRC 2^32 overflows", V + C + M + N + "a=ssrc:4294967296 cname:x\r\n" + P, false},
        {"SSRC of 25 digits overflows", V + C + M + N + SS + "a=ssrc:" + std::string(25, '4') + " cname:x\r\n" + P,
         false},
        {"SSRC with a sign is ignored", V + C + M + N + "a=ssrc:-7 cname:x\r\n" + P, false},
        {"no SSRC", V + C + M + N + P, false},
        // The player.
        {"no player", V + C + M + N + SS, false},
        {"player -1 is read as -1", V + C + M + N + SS + "a=x-sapper-player:-1\r\n", true, 99, 7, -1},
        {"player followed by a letter is ignored", V + C + M + N + SS + "a=x-sapper-player:1a\r\n", false},
        {"player a lone minus is ignored", V + C + M + N + SS + "a=x-sapper-player:-\r\n", false},
        {"player with a plus is ignored", V + C + M + N + SS + "a=x-sapper-player:+1\r\n", false},
        {"player INT_MAX", V + C + M + N + SS + "a=x-sapper-player:2147483647\r\n", true, 99, 7, 2147483647},
        {"player INT_MIN", V + C + M + N + SS + "a=x-sapper-player:-2147483648\r\n", true, 99, 7, -2147483647 - 1},
        {"player 2^31 overflows", V + C + M + N + SS + P + "a=x-sapper-player:2147483648\r\n", false},
        {"player 2^32+1 does not wrap to 1", V + C + M + N + SS + "a=x-sapper-player:4294967297\r\n", false},
        {"player below INT_MIN overflows", V + C + M + N + SS + "a=x-sapper-player:-2147483649\r\n", false},
        // The caller's settings: optional, but never malformed.
        {"start level 1000", base + "a=x-sapper-start-level:1000\r\n", true},
        {"start level 0", base + "a=x-sapper-start-level:0\r\n", false},
        {"start level 1001", base + "a=x-sapper-start-level:1001\r\n", false},
        {"start level not a number", base + "a=x-sapper-start-level:3x\r\n", false},
        {"unlimited lives 2", base + "a=x-sapper-unlimited-lives:2\r\n", false},
        {"unlimited lives empty", base + "a=x-sapper-unlimited-lives:\r\n", false},
        {"levels digest of 31 digits", base + "a=x-sapper-levels-md5:" + std::string(31, 'a') + "\r\n", false},
        {"levels digest of 33 digits", base + "a=x-sapper-levels-md5:" + std::string(33, 'a') + "\r\n", false},
        {"levels digest not hex", base + "a=x-sapper-levels-md5:" + std::string(31, 'a') + "g\r\n", false},
        {"levels digest in capitals", base + "a=x-sapper-levels-md5:" + std::string(32, 'A') + "\r\n", true},
        // Anything else.
        {"empty body", "", false},
        {"a NUL inside a line", V + C + M + N + SS + P + std::string("a=x\0y\r\n", 7), true},
        {"a NUL inside the connection host", V + std::string("c=IN IP4 10.1.2.3\0", 18) + "\r\n" + M + N + SS + P,
         false},
    };
    for (const sdp_case& c : cases) {
        SCOPED_TRACE(c.what);
        netsim_sdp_desc d;
        // Filling the output with 0x5A bytes means a field the parser leaves unwritten shows up as
        // that pattern instead of matching an expected zero by chance.
        std::memset(&d, 0x5A, sizeof d);
        bool ok = netsim_sip_sdp_parse(c.body.data(), c.body.size(), &d);
        EXPECT_EQ(ok, c.valid);
        // Fields are compared only for bodies that were both expected to parse and did. A mismatch
        // in ok was already reported above.
        if (!ok || !c.valid)
            continue;
        EXPECT_EQ(d.session_nonce, c.nonce);
        EXPECT_EQ(d.stream_ssrc, c.ssrc);
        EXPECT_EQ(d.player, c.player);
        EXPECT_STREQ(d.conn_host, c.host);
        EXPECT_STREQ(d.media_port, c.port);
    }
}

TEST(SdpParse, ReadsBackWhatWasBuilt)
{
    // Built by this code with no settings, as a peer without the settings lines would send it.
    std::string body = build("127.0.0.1", "5060", desc(123, 42, 0));
    netsim_sdp_desc d;
    std::memset(&d, 0x5A, sizeof d);
    ASSERT_TRUE(netsim_sip_sdp_parse(body.data(), body.size(), &d));
    EXPECT_EQ(d.session_nonce, 123u);
    EXPECT_EQ(d.stream_ssrc, 42u);
    EXPECT_EQ(d.player, 0);
    EXPECT_STREQ(d.conn_host, "127.0.0.1");
    EXPECT_STREQ(d.media_port, "5060");
    // An old peer's body carries no settings.
    EXPECT_FALSE(d.has_start_level);
    EXPECT_FALSE(d.has_unlimited_lives);
    EXPECT_FALSE(d.has_levels_digest);

    sockaddr_in a{};
    ASSERT_TRUE(netsim_sip_sdp_media_addr(&d, &a));
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohs(a.sin_port), 5060);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
}

TEST(SdpParse, ReadsOnlyItsLength)
{
    std::string body = build("127.0.0.1", "5060", desc(123, 42, 0));
    // The bytes after len are no part of the body: a session line there must not count.
    std::string withtail = body + "a=x-sapper-session:7\r\n";
    netsim_sdp_desc d{};
    // Only body.size() bytes are passed. The extra session line in the tail lies past that length,
    // so the nonce stays 123 and not 7.
    ASSERT_TRUE(netsim_sip_sdp_parse(withtail.data(), body.size(), &d));
    EXPECT_EQ(d.session_nonce, 123u);
    // Cut before the player line, it is invalid.
    std::size_t cut = body.find("a=x-sapper-player");
    // With the length ending where the player line begins, the body has no player and is refused.
    EXPECT_FALSE(netsim_sip_sdp_parse(body.data(), cut, &d));
}

TEST(SdpParse, PublishedBodiesLackOurLines)
{
    int n = 0;
    // Every file in the corpus's sdp directory lacks the x-sapper lines, so each one must be
    // refused.
    for (const auto& e : std::filesystem::directory_iterator(testutil::corpus_dir() + "/sdp")) {
        std::string body = testutil::read_file(e.path().string());
        SCOPED_TRACE(e.path().filename().string());
        ASSERT_FALSE(body.empty());
        netsim_sdp_desc d{};
        EXPECT_FALSE(netsim_sip_sdp_parse(body.data(), body.size(), &d));
        ++n;
    }
    // Stops the test from passing when the directory holds no files at all.
    EXPECT_GT(n, 0);
}

TEST(SdpParse, LineReaders)
{
    uint64 u = 0;
    // The line readers return 1 when they read a value, 0 when the line is not theirs or is
    // malformed, and -1 when the value overflows. The blank after "a=x:" gives 0.
    EXPECT_EQ(parse_u64_line("a=x:5", "a=x:", &u), 1);
    EXPECT_EQ(u, 5u);
    EXPECT_EQ(parse_u64_line("a=y:5", "a=x:", &u), 0);
    EXPECT_EQ(parse_u64_line("a=x: 5", "a=x:", &u), 0);
    int i = 0;
    // "-0" is read as 0, so the minus sign is accepted even on zero.
    EXPECT_EQ(parse_int_line("a=p:-0", "a=p:", &i), 1);
    EXPECT_EQ(i, 0);
    uint32 s = 0;
    EXPECT_EQ(parse_ssrc_line("a=ssrc:9 ", &s), 1);
    EXPECT_EQ(s, 9u);
    // Without a blank after the number, the ssrc line is not read.
    EXPECT_EQ(parse_ssrc_line("a=ssrc:9", &s), 0);
    // 99999999999 is above 2^32-1, so the result is -1 and s keeps its earlier 9.
    EXPECT_EQ(parse_ssrc_line("a=ssrc:99999999999 x", &s), -1);
    EXPECT_EQ(s, 9u);
}

TEST(SdpIdent, UserAgentAndServer)
{
    std::string ua = netsim_sip_platform_get_user_agent();
    // rfind from position 0 checks for a prefix. The agent string must start "Sapper Unearthed (",
    // end with ")", and have something between the parentheses.
    EXPECT_EQ(ua.rfind("Sapper Unearthed (", 0), 0u) << ua;
    EXPECT_EQ(ua.back(), ')');
    EXPECT_GT(ua.size(), std::strlen("Sapper Unearthed ()"));
    // The Server value is the same string as the User-Agent.
    EXPECT_EQ(ua, netsim_sip_platform_get_server());
}

} // namespace
