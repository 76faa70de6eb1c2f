// Digest credentials: the published vectors, the answers a challenge allows, and a challenge as
// a registrar on the Internet writes it.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>

#include "corpus_util.h"
#include "test_platform.h"
#include "wren_sip_digest.h"
#include "wren_sip_hdr_auth.h"
#include "wren_sip_msg.h"

namespace {

// Gives a wren_str over the string's data pointer and size. The tests pass only row fields, locals
// or parameters that stay alive while the result is in use.
wren_str S(const std::string& s) { return wren_str_make(s.data(), s.size()); }
// A zero length gives an empty string without reading the pointer, so a field the generator left
// unset reads as "" in the comparisons.
std::string T(const wren_str& s) { return s.l ? std::string(s.s.ro, s.l) : std::string(); }

// A message heap over 2048 bytes of its own. Tests read h.alen after a call: 0 means the call left
// nothing allocated.
struct heap_buf {
    alignas(8) unsigned char mem[2048];
    wren_msg_heap h{};
    heap_buf() { wren_msg_heap_init(&h, mem, sizeof mem, nullptr, 0); }
};

// Writes the credentials header into a 1024-byte buffer. A negative count from the builder becomes
// the marker "<build failed>", so a failure shows up as a mismatch in the comparison.
std::string build(const wren_sip_hdr_authz* ap)
{
    char buf[1024];
    // n is the number of bytes written. The text is taken as (buf, n), so it needs no terminating
    // NUL.
    const int n = wren_sip_hdr_authz_build(ap, buf, sizeof buf);
    return n < 0 ? std::string("<build failed>") : std::string(buf, static_cast<std::size_t>(n));
}

// The body of the auth-int example INVITE (its SDP), taken from the message itself.
std::string auth_int_body()
{
    // Stays empty if the corpus file cannot be opened. The find below then gives npos and the
    // function returns an empty body, so the HBODY check in the vector test fails.
    std::string all;
    // Only rows with an HBODY column use this body; the other rows ignore it.
    const std::string path = wrentest::corpus_dir() + "/sip-examples/draft-smith-auth-3.5.2-INVITE-auth-int-with-sdp.sip";
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            all.append(buf, n);
        std::fclose(f);
    }
    // The body starts after the first blank line; at + 4 skips the CR LF CR LF that ends the
    // headers.
    const auto at = all.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : all.substr(at + 4);
}

// Hashes one part and returns its hex digest. The conversion on return reads up to a NUL, so out
// has room for WREN_DIGEST_HEX_LEN digits plus that NUL.
std::string md5s(const std::string& s)
{
    char out[WREN_DIGEST_HEX_LEN + 1];
    const wren_str p = S(s);
    wren_sip_hdr_authz_md5_hex(out, 1, &p);
    return out;
}

class DigestTest : public ::testing::Test {
protected:
    // Resets the test platform before every test, so scripted random bytes and fail_random set in
    // one test never reach the next.
    void SetUp() override { wrentest::platform_reset(); }
};

// Every published vector: H(A1), H(A2) and the response, with the vector's client nonce.
TEST_F(DigestTest, PublishedVectors)
{
    // Column positions in digest/vectors.tsv. Each row must have all 18, which is checked per row
    // below.
    enum { ID, SRC, ALG, QOP, USER, REALM, PASS, METHOD, URI, NONCE, NC, CNONCE, OPAQUE, BODYFILE, HBODY, HA1, HA2, RESP };
    const auto rows = wrentest::read_tsv("digest/vectors.tsv");
    // Exactly nine vectors are expected; a changed vector file fails here before any row is
    // checked.
    ASSERT_EQ(rows.size(), 9u);
    const std::string body = auth_int_body();
    for (const auto& r : rows) {
        // Names the vector in every failure raised inside this loop.
        SCOPED_TRACE(r[ID]);
        ASSERT_EQ(r.size(), 18u);
        // Confirms the body on disk hashes to the vector's H(entity-body), so the auth-int rows
        // are computed over the right bytes.
        if (!r[HBODY].empty()) {
            ASSERT_EQ(md5s(body), r[HBODY]);
        }
        // The challenge as a server would offer it: both qop values when the vector uses one.
        const std::string qoplist = r[QOP].empty() ? "" : "auth,auth-int";
        // Filled field by field, the way a parsed challenge would be; every field not set stays
        // zero.
        wren_sip_hdr_auth ch{};
        ch.scheme = WREN_STR_LIT("Digest");
        ch.realm = S(r[REALM]);
        ch.nonce = S(r[NONCE]);
        ch.qop = S(qoplist);
        ch.algorithm = S(r[ALG]);
        ch.opaque = S(r[OPAQUE]);
        // Named locals, so the wren_str values stay valid through the generator call and the
        // checks that follow.
        const wren_str user = S(r[USER]), pass = S(r[PASS]), method = S(r[METHOD]), uri = S(r[URI]);
        // The vector's own client nonce is passed in, so no random bytes are drawn and the
        // response is fixed.
        const wren_str qop = S(r[QOP]), cnonce = S(r[CNONCE]), b = S(body);
        heap_buf hb;
        const wren_sip_hdr_authz* ap = wren_sip_digest_gen_authz(
            &hb.h, &ch, &user, &pass, &method, &uri, r[HBODY].empty() ? nullptr : &b, &qop, &cnonce);
        // A SHA-256 challenge is refused. The generator returns null and leaves nothing allocated
        // on the heap.
        if (r[ALG] == "SHA-256") {
            EXPECT_EQ(ap, nullptr);
            EXPECT_EQ(hb.h.alen, 0u);
            continue;
        }
        ASSERT_NE(ap, nullptr);
        EXPECT_EQ(T(ap->response), r[RESP]);
        EXPECT_EQ(T(ap->realm), r[REALM]);
        EXPECT_EQ(T(ap->nonce), r[NONCE]);
        EXPECT_EQ(T(ap->opaque), r[OPAQUE]);
        EXPECT_EQ(T(ap->algorithm), r[ALG]);
        // Rows without qop expect qop, nc and cnonce to be empty in the answer, because those
        // columns are empty.
        EXPECT_EQ(T(ap->qop), r[QOP]);
        EXPECT_EQ(T(ap->nc), r[NC]);
        // The vector's cnonce is passed even for rows without qop, and the generator must leave it
        // out of those answers.
        EXPECT_EQ(T(ap->cnonce), r[QOP].empty() ? "" : r[CNONCE]);
        // The building blocks give the vector's intermediate hashes.
        char ha1[WREN_DIGEST_HEX_LEN + 1];
        // H(A1) is the hash of username, realm and password joined by colons.
        const wren_str a1[] = {user, S(r[REALM]), pass};
        wren_sip_hdr_authz_md5_hex(ha1, 3, a1);
        // MD5-sess hashes again: the first hash's 32 hex digits, then the nonce and the client
        // nonce.
        if (r[ALG] == "MD5-sess") {
            const wren_str s1[] = {wren_str_make(ha1, 32), S(r[NONCE]), cnonce};
            wren_sip_hdr_authz_md5_hex(ha1, 3, s1);
        }
        EXPECT_EQ(std::string(ha1), r[HA1]);
        char ha2[WREN_DIGEST_HEX_LEN + 1];
        const std::string hbody = md5s(body);
        const wren_str a2[] = {method, uri, S(hbody)};
        // The part count chooses the form. auth-int hashes method, uri and the body hash; every
        // other row hashes only the first two parts, so hbody goes unused.
        wren_sip_hdr_authz_md5_hex(ha2, r[QOP] == "auth-int" ? 3 : 2, a2);
        EXPECT_EQ(std::string(ha2), r[HA2]);
        // The password is in no byte of the credentials.
        const std::string text = build(ap);
        EXPECT_EQ(text.find(r[PASS]), std::string::npos) << text;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(hb.h.first), hb.h.alen).find(r[PASS]),
                  std::string::npos);
    }
}

// The header text: scheme, one space, username first, no space after any comma.
TEST_F(DigestTest, HeaderTextOfQopAnswer)
{
    // A challenge offering both auth and auth-int, with an opaque value and no algorithm. The
    // caller picks auth and passes a fixed client nonce, so the text is fixed.
    wren_sip_hdr_auth ch{};
    ch.scheme = WREN_STR_LIT("Digest");
    ch.realm = WREN_STR_LIT("biloxi.com");
    ch.nonce = WREN_STR_LIT("dcd98b7102dd2f0e8b11d0f600bfb0c093");
    ch.qop = WREN_STR_LIT("auth,auth-int");
    ch.opaque = WREN_STR_LIT("5ccc069c403ebaf9f0171e9517f40e41");
    const wren_str user = WREN_STR_LIT("bob"), pass = WREN_STR_LIT("zanzibar");
    const wren_str method = WREN_STR_LIT("INVITE"), uri = WREN_STR_LIT("sip:bob@biloxi.com");
    const wren_str qop = WREN_STR_LIT("auth"), cnonce = WREN_STR_LIT("0a4f113b");
    heap_buf hb;
    const auto* ap = wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, &qop, &cnonce);
    ASSERT_NE(ap, nullptr);
    // Fields come in this order: username, realm, nonce, uri, response, qop, nc, cnonce, opaque.
    // qop and nc are unquoted and every other value is quoted. No algorithm is written because the
    // challenge had none.
    EXPECT_EQ(build(ap),
              "Digest username=\"bob\",realm=\"biloxi.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
              "uri=\"sip:bob@biloxi.com\",response=\"89eb0059246c02b2f6ee02c7961d5ea3\",qop=auth,nc=00000001,"
              "cnonce=\"0a4f113b\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

// The client nonce: 64 bits from the platform's random source, 16 hex digits, fresh every time.
TEST_F(DigestTest, ClientNonceFromRandomSource)
{
    wren_sip_hdr_auth ch{};
    ch.scheme = WREN_STR_LIT("Digest");
    ch.realm = WREN_STR_LIT("r");
    ch.nonce = WREN_STR_LIT("n");
    ch.qop = WREN_STR_LIT("auth");
    const wren_str user = WREN_STR_LIT("u"), pass = WREN_STR_LIT("p");
    const wren_str method = WREN_STR_LIT("REGISTER"), uri = WREN_STR_LIT("sip:h");
    const wren_str qop = WREN_STR_LIT("auth");
    // Queues eight bytes, 0xf1 through 0xf8, for the platform's random source. The loop stops when
    // b reaches 0xf9.
    for (unsigned char b = 0xf1; b <= 0xf8; b++)
        wrentest::platform().scripted.push_back(b);
    heap_buf hb;
    // A null client nonce makes the generator draw one. Each scripted byte becomes two lowercase
    // hex digits, 0xf1 giving "f1", so the eight bytes give "f1f2f3f4f5f6f7f8".
    const auto* ap = wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, &qop, nullptr);
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(T(ap->cnonce), "f1f2f3f4f5f6f7f8");
    // Worked out apart from this library (RFC 2617 section 3.2.2.1 with qop auth):
    // MD5(MD5("u:r:p") ":n:00000001:f1f2f3f4f5f6f7f8:auth:" MD5("REGISTER:sip:h")).
    EXPECT_EQ(T(ap->response), "777ac9b2c002e2c80a8596d4211137a2");

    // Unscripted: the system's source, different each time.
    const auto* a2p = wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, &qop, nullptr);
    const auto* a3p = wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, &qop, nullptr);
    ASSERT_NE(a2p, nullptr);
    ASSERT_NE(a3p, nullptr);
    EXPECT_EQ(a2p->cnonce.l, 16u);
    EXPECT_EQ(T(a2p->cnonce).find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two 64-bit draws from the system source are expected to differ.
    EXPECT_NE(T(a2p->cnonce), T(a3p->cnonce));

    // A failing random source gives no credentials (never a predictable nonce).
    wrentest::platform().fail_random = true;
    // Heap use before the call, taken from a heap already holding earlier answers.
    const std::size_t used = hb.h.alen;
    EXPECT_EQ(wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, &qop, nullptr), nullptr);
    // A failing random source leaves nothing new on the heap.
    EXPECT_EQ(hb.h.alen, used);
    // Without qop and without MD5-sess no client nonce is needed.
    ch.qop = wren_str{};
    // fail_random is still set here. The call succeeds anyway, so random bytes are asked for only
    // when a client nonce is needed.
    EXPECT_NE(wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, nullptr, nullptr), nullptr);
}

// Which challenges are answered, and how.
TEST_F(DigestTest, ChallengeChoices)
{
    // One challenge and one caller choice per row. answered says whether credentials are expected;
    // want_qop and want_alg are the texts the answer must carry.
    struct row {
        const char* name;
        const char* scheme;
        const char* realm;
        const char* nonce;
        const char* qoplist;
        const char* alg;
        const char* opaque;
        const char* caller_qop;
        bool answered;
        const char* want_qop;
        const char* want_alg;
    };
    // How the rows work: "AUTH" matches the offered auth ignoring case and is sent as the caller
    // wrote it. Spaces around list items are allowed. Only whole tokens match, so auth-i fails
    // against auth-int. Lower-case md5 is echoed. A lower-case scheme is answered. Basic, a
    // missing realm or nonce, and a CR or LF in the nonce or opaque are refused.
    const row rows[] = {
        {"qop chosen ignoring case, sent as written", "Digest", "r", "n", "auth,auth-int", "", "", "AUTH", true, "AUTH", ""},
        {"qop list with spaces", "Digest", "r", "n", " auth-int , auth ", "", "", "auth", true, "auth", ""},
        {"qop offered, none chosen", "Digest", "r", "n", "auth,auth-int", "", "", "", false, "", ""},
        {"qop chosen, none offered", "Digest", "r", "n", "", "", "", "auth", false, "", ""},
        {"qop chosen but not offered", "Digest", "r", "n", "auth-int", "", "", "auth", false, "", ""},
        {"a prefix is not a token", "Digest", "r", "n", "auth-int", "", "", "auth-i", false, "", ""},
        {"algorithm md5 in lower case is echoed", "Digest", "r", "n", "", "md5", "", "", true, "", "md5"},
        {"MD5-sess", "Digest", "r", "n", "auth", "MD5-sess", "o", "auth", true, "auth", "MD5-sess"},
        {"SHA-256", "Digest", "r", "n", "auth", "SHA-256", "", "auth", false, "", ""},
        {"scheme in lower case", "digest", "r", "n", "", "", "", "", true, "", ""},
        {"Basic", "Basic", "r", "", "", "", "", "", false, "", ""},
        {"no realm", "Digest", "", "n", "", "", "", "", false, "", ""},
        {"no nonce", "Digest", "r", "", "", "", "", "", false, "", ""},
        {"line break in the nonce", "Digest", "r", "n\r\nX-Evil: 1", "", "", "", "", false, "", ""},
        {"line break in the opaque", "Digest", "r", "n", "", "", "o\nX", "", false, "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wren_sip_hdr_auth ch{};
        ch.scheme = wren_str_cstr(r.scheme);
        ch.realm = wren_str_cstr(r.realm);
        ch.nonce = wren_str_cstr(r.nonce);
        ch.qop = wren_str_cstr(r.qoplist);
        ch.algorithm = wren_str_cstr(r.alg);
        ch.opaque = wren_str_cstr(r.opaque);
        const wren_str user = WREN_STR_LIT("u"), pass = WREN_STR_LIT("p");
        const wren_str method = WREN_STR_LIT("INVITE"), uri = WREN_STR_LIT("sip:x@y");
        const wren_str qop = wren_str_cstr(r.caller_qop);
        // A fresh heap per row, so the alen check below sees only this call.
        heap_buf hb;
        const auto* ap = wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, &qop, nullptr);
        EXPECT_EQ(ap != nullptr, r.answered);
        if (ap == nullptr) {
            EXPECT_EQ(hb.h.alen, 0u);
            continue;
        }
        EXPECT_EQ(T(ap->qop), r.want_qop);
        EXPECT_EQ(T(ap->algorithm), r.want_alg);
        // The answer's scheme is written as "Digest" even when the challenge wrote "digest".
        EXPECT_EQ(T(ap->scheme), "Digest");
        // With qop the first use sends nc 00000001 and a drawn 16-digit client nonce. Without qop
        // no nc is sent, and a client nonce appears only for MD5-sess.
        if (*r.want_qop) {
            EXPECT_EQ(T(ap->nc), "00000001");
            EXPECT_EQ(ap->cnonce.l, 16u);
        } else {
            EXPECT_EQ(ap->nc.l, 0u);
            EXPECT_EQ(ap->cnonce.l, std::string(r.alg) == "MD5-sess" ? 16u : 0u);
        }
    }
}

// A heap without room gives null and stays as it was.
TEST_F(DigestTest, HeapFull)
{
    wren_sip_hdr_auth ch{};
    ch.scheme = WREN_STR_LIT("Digest");
    ch.realm = WREN_STR_LIT("realm");
    ch.nonce = WREN_STR_LIT("nonce");
    const wren_str user = WREN_STR_LIT("u"), pass = WREN_STR_LIT("p");
    const wren_str method = WREN_STR_LIT("INVITE"), uri = WREN_STR_LIT("sip:x@y");
    // 160 bytes is too small for the credentials this challenge needs.
    alignas(8) unsigned char mem[160];
    wren_msg_heap h{};
    wren_msg_heap_init(&h, mem, sizeof mem, nullptr, 0);
    EXPECT_EQ(wren_sip_digest_gen_authz(&h, &ch, &user, &pass, &method, &uri, nullptr, nullptr, nullptr), nullptr);
    // The refused call leaves the heap showing no allocation.
    EXPECT_EQ(h.alen, 0u);
}

// Quoted values: the hashes use the value with its quoted pairs undone; the header sends the
// challenge's text back as it came, and quotes our own values.
TEST_F(DigestTest, QuotedPairs)
{
    wren_sip_hdr_auth ch{};
    ch.scheme = WREN_STR_LIT("Digest");
    // The realm as it appears in the challenge text, with backslash-escaped quotes.
    ch.realm = WREN_STR_LIT("my \\\"home\\\" realm");
    ch.nonce = WREN_STR_LIT("n");
    // The username holds a bare quote. The generator must escape it when it writes the header.
    const wren_str user = WREN_STR_LIT("a\"b"), pass = WREN_STR_LIT("p");
    const wren_str method = WREN_STR_LIT("REGISTER"), uri = WREN_STR_LIT("sip:h");
    heap_buf hb;
    const auto* ap = wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, nullptr, nullptr);
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(T(ap->realm), "my \\\"home\\\" realm");
    // Our own value comes back quoted with a backslash before the quote. The realm above is echoed
    // exactly as the challenge gave it.
    EXPECT_EQ(T(ap->username), "a\\\"b");
    char ha1[33], ha2[33], resp[33];
    // The expected hash uses the realm with its escapes undone.
    const wren_str a1[] = {user, WREN_STR_LIT("my \"home\" realm"), pass};
    wren_sip_hdr_authz_md5_hex(ha1, 3, a1);
    const wren_str a2[] = {method, uri};
    wren_sip_hdr_authz_md5_hex(ha2, 2, a2);
    // Without qop the response hashes H(A1), the nonce and H(A2), in three parts.
    const wren_str rp[] = {wren_str_make(ha1, 32), ch.nonce, wren_str_make(ha2, 32)};
    wren_sip_hdr_authz_md5_hex(resp, 3, rp);
    EXPECT_EQ(T(ap->response), resp);
}

TEST_F(DigestTest, StaleFlag)
{
    // Parameter names and values are matched ignoring case, so "STALE" = "TRUE" counts as stale.
    wren_tvpair params[2] = {{WREN_STR_LIT("domain"), WREN_STR_LIT("sip:x")}, {WREN_STR_LIT("STALE"), WREN_STR_LIT("TRUE")}};
    wren_sip_hdr_auth ch{};
    ch.params = params;
    ch.nparams = 2;
    EXPECT_TRUE(wren_sip_hdr_auth_is_stale(&ch));
    params[1].value = WREN_STR_LIT("false");
    EXPECT_FALSE(wren_sip_hdr_auth_is_stale(&ch));
    // Only the first nparams entries are searched, so this hides the stale entry.
    ch.nparams = 1;
    EXPECT_FALSE(wren_sip_hdr_auth_is_stale(&ch));
    // A null challenge reads as not stale.
    EXPECT_FALSE(wren_sip_hdr_auth_is_stale(nullptr));
}

// A 401 as a registrar on the Internet writes it: a nonce with '+' and '/', qop="auth",
// stale=true, parameter names in mixed case, a second challenge we cannot answer first.
TEST_F(DigestTest, RegistrarChallengeText)
{
    const std::string msg =
        "SIP/2.0 401 Unauthorized\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1;rport=5070\r\n"
        "From: <sip:alice@127.0.0.1>;tag=f1\r\n"
        "To: <sip:alice@127.0.0.1>;tag=t1\r\n"
        "Call-ID: c1\r\n"
        "CSeq: 2 REGISTER\r\n"
        "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"abc\", algorithm=SHA-256, qop=\"auth\"\r\n"
        "WWW-Authenticate: Digest Realm=\"127.0.0.1\", NONCE=\"Z2Fx+Y2hhbGxlbmdl/bm9uY2U=\", qop=\"auth\", stale=true\r\n"
        "Server: registrar\r\n"
        "Content-Length: 0\r\n\r\n";
    wren_msg* m = wren_sip_msg_ctor_fromwire(msg.data(), msg.size(), nullptr);
    ASSERT_NE(m, nullptr);
    wren_sip_hdr_auth ch{};
    // The first WWW-Authenticate asks for SHA-256 and is skipped; the second is picked. Its realm
    // and nonce are found although they are written "Realm" and "NONCE", and the quotes around qop
    // are removed.
    ASSERT_EQ(wren_sip_digest_pick_challenge(m, WREN_HF_WWW_AUTHENTICATE, &ch), 0);
    EXPECT_EQ(T(ch.realm), "127.0.0.1");
    EXPECT_EQ(T(ch.nonce), "Z2Fx+Y2hhbGxlbmdl/bm9uY2U=");
    EXPECT_EQ(T(ch.qop), "auth");
    EXPECT_TRUE(wren_sip_hdr_auth_is_stale(&ch));
    // The message has no Proxy-Authenticate, and the call returns -3.
    EXPECT_EQ(wren_sip_digest_pick_challenge(m, WREN_HF_PROXY_AUTHENTICATE, &ch), -3);
    // Picked again, so ch holds the WWW-Authenticate challenge whatever the failed call left in
    // it.
    ASSERT_EQ(wren_sip_digest_pick_challenge(m, WREN_HF_WWW_AUTHENTICATE, &ch), 0);

    const wren_str user = WREN_STR_LIT("alice"), pass = WREN_STR_LIT("s3cret+pw");
    const wren_str method = WREN_STR_LIT("REGISTER"), uri = WREN_STR_LIT("sip:127.0.0.1");
    const wren_str qop = WREN_STR_LIT("auth"), cnonce = WREN_STR_LIT("0123456789abcdef");
    heap_buf hb;
    const auto* ap = wren_sip_digest_gen_authz(&hb.h, &ch, &user, &pass, &method, &uri, nullptr, &qop, &cnonce);
    ASSERT_NE(ap, nullptr);
    // The response, worked out by hand from RFC 2617 section 3.2.2.
    char ha1[33], ha2[33], resp[33];
    // With qop the response hashes six parts: H(A1), nonce, nc, cnonce, qop and H(A2).
    const wren_str a1[] = {user, WREN_STR_LIT("127.0.0.1"), pass};
    wren_sip_hdr_authz_md5_hex(ha1, 3, a1);
    const wren_str a2[] = {method, uri};
    wren_sip_hdr_authz_md5_hex(ha2, 2, a2);
    const wren_str rp[] = {wren_str_make(ha1, 32), WREN_STR_LIT("Z2Fx+Y2hhbGxlbmdl/bm9uY2U="), WREN_STR_LIT("00000001"),
                           cnonce, qop, wren_str_make(ha2, 32)};
    wren_sip_hdr_authz_md5_hex(resp, 6, rp);
    // No opaque or algorithm is written because the chosen challenge carried neither. The nonce's
    // '+' and '/' go out unchanged.
    EXPECT_EQ(build(ap), std::string("Digest username=\"alice\",realm=\"127.0.0.1\",nonce=\"Z2Fx+Y2hhbGxlbmdl/bm9uY2U=\","
                                     "uri=\"sip:127.0.0.1\",response=\"") + resp +
                             "\",qop=auth,nc=00000001,cnonce=\"0123456789abcdef\"");
    wren_sip_msg_dtor(m);

    // A quoted value with an escaped quote and a comma stays one value.
    const std::string esc = "Digest realm=\"a \\\"b, c\\\" d\", nonce=\"n\"";
    heap_buf hp;
    const wren_str ev = S(esc);
    // Parses a single header value, with no message around it.
    const auto* cp = static_cast<const wren_sip_hdr_auth*>(wren_sip_hdr_auth_parse(&hp.h, &ev));
    ASSERT_NE(cp, nullptr);
    // The realm keeps its escapes; only the outer quotes are removed.
    EXPECT_EQ(T(cp->realm), "a \\\"b, c\\\" d");
    EXPECT_EQ(T(cp->nonce), "n");
}

} // namespace
