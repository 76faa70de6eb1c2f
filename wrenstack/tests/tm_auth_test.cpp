// Digest credentials against the published vectors, the challenges that cannot be answered, and
// a challenged REGISTER re-sent with credentials.
#include "corpus_util.h"
#include "external/wren_md5.h"
#include "tm_test_util.h"
#include "wren_sip_tm_auth.h"

using namespace tmtest;

namespace {

// Returns the hex MD5 digest of s; out is read back as a NUL-terminated string, so MD5_HEX_LEN has
// to leave room for the terminator.
std::string md5s(const std::string& s) {
    char out[MD5_HEX_LEN];
    md5_hex(s.data(), s.size(), out);
    return out;
}

// A 2048-byte message heap on the stack; each row builds a new one, so nothing one row allocates
// can fill the heap for the next.
struct heap_buf {
    alignas(8) unsigned char buf[2048];
    wren_msg_heap h;
    heap_buf() { wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0); }
};

// Each row gives id, algorithm, qop, user, realm, password, method, uri, nonce, opaque, the
// expected HA1 and HA2, and the expected response, at the column positions bound below.
TEST(tm_auth, PublishedVectors) {
    auto rows = wrentest::read_tsv("digest/vectors.tsv");
    ASSERT_FALSE(rows.empty());
    int checked = 0;
    for (const auto& r : rows) {
        ASSERT_GE(r.size(), 18u);
        const std::string &id = r[0], &alg = r[2], &qop = r[3], &user = r[4], &realm = r[5], &pass = r[6],
                          &method = r[7], &uri = r[8], &nonce = r[9], &opaque = r[12], &ha1 = r[15], &ha2 = r[16],
                          &expected = r[17];
        if (qop == "auth-int") continue;  // the body lives in the game's corpus
        SCOPED_TRACE(id);
        wren_sip_hdr_auth ch{};
        ch.scheme = WREN_STR_LIT("Digest");
        ch.realm = S(realm);
        ch.nonce = S(nonce);
        ch.qop = S(qop);
        ch.algorithm = S(alg);
        ch.opaque = S(opaque);
        heap_buf hb;
        wren_str u = S(user), p = S(pass), m = S(method), du = S(uri), q = S(qop);
        // The challenge offers the row's qop and the caller asks for the same string, so qop
        // choice never refuses a row; no body is passed.
        wren_sip_hdr_authz* az = gen_auth_hf(&hb.h, &ch, &u, &p, &m, &du, nullptr, &q);
        // A SHA-256 challenge cannot be answered: gen_auth_hf must return null rather than answer
        // with MD5.
        if (alg == "SHA-256") {
            EXPECT_EQ(az, nullptr);
            continue;
        }
        ASSERT_NE(az, nullptr);
        // MD5-sess rows skip this check; their session HA1 is rebuilt in the qop branch below from
        // the returned client nonce.
        if (alg != "MD5-sess") {
            EXPECT_EQ(md5s(user + ":" + realm + ":" + pass), ha1);
        }
        // Without qop there is no client nonce or nonce count, so the response is fixed by the
        // inputs and matches the published value exactly.
        if (qop.empty()) {
            EXPECT_EQ(str(az->response), expected);
            EXPECT_EQ(str(az->cnonce), "");
        } else {
            // The client nonce is ours (random); the response must follow from it.
            std::string cn = str(az->cnonce);
            EXPECT_EQ(cn.size(), 16u);
            // Worked chain: response = MD5(h1:nonce:00000001:cnonce:qop:HA2), where h1 is the
            // table's HA1 for MD5, and MD5(MD5(user:realm:pass):nonce:cnonce) for MD5-sess.
            std::string h1 = alg == "MD5-sess" ? md5s(md5s(user + ":" + realm + ":" + pass) + ":" + nonce + ":" + cn) : ha1;
            EXPECT_EQ(str(az->response), md5s(h1 + ":" + nonce + ":00000001:" + cn + ":" + qop + ":" + ha2));
            EXPECT_EQ(str(az->nc), "00000001");
        }
        EXPECT_EQ(str(az->opaque), opaque);
        EXPECT_EQ(str(az->algorithm), alg);
        checked++;
    }
    // At least five rows must have been answered and checked, so a table whose rows are all
    // skipped does not pass.
    EXPECT_GE(checked, 5);
}

// Each row sets the challenge's scheme, algorithm and offered qop list and the caller's wanted
// qop; answered says whether a header comes back. The first row shows the wanted qop matches
// without regard to case and is echoed as the caller wrote it.
TEST(tm_auth, ChallengesAndChoices) {
    struct row {
        const char *what, *scheme, *alg, *offered, *wanted;
        bool answered;
    };
    const std::vector<row> rows = {
        {"qop as the caller writes it", "Digest", "", "auth,auth-int", "AUTH", true},
        {"no qop chosen", "Digest", "", "auth,auth-int", "", false},
        {"qop not offered", "Digest", "", "", "auth", false},
        {"qop not in the list", "Digest", "", "auth-int", "auth", false},
        {"SHA-256", "Digest", "SHA-256", "", "", false},
        {"md5 in lower case", "Digest", "md5", "", "", true},
        {"Basic", "Basic", "", "", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        wren_sip_hdr_auth ch{};
        ch.scheme = wren_str_cstr(r.scheme);
        ch.realm = WREN_STR_LIT("r");
        ch.nonce = WREN_STR_LIT("n");
        ch.qop = wren_str_cstr(r.offered);
        ch.algorithm = wren_str_cstr(r.alg);
        heap_buf hb;
        wren_str u = WREN_STR_LIT("alice"), p = WREN_STR_LIT("secret"), m = WREN_STR_LIT("REGISTER"),
                 uri = WREN_STR_LIT("sip:h"), q = wren_str_cstr(r.wanted);
        wren_sip_hdr_authz* az = gen_auth_hf(&hb.h, &ch, &u, &p, &m, &uri, nullptr, &q);
        EXPECT_EQ(az != nullptr, r.answered);
        if (!az) continue;
        EXPECT_EQ(str(az->qop), r.wanted);
        // The algorithm is echoed as the challenge gave it, so an empty one stays empty and
        // lower-case md5 stays lower case.
        EXPECT_EQ(str(az->algorithm), r.alg);
        char buf[512];
        int n = wren_sip_hdr_authz_build(az, buf, sizeof buf);
        ASSERT_GT(n, 0);
        std::string v(buf, static_cast<std::size_t>(n));
        // The built value starts with the scheme and the quoted user name, joins parameters with a
        // bare comma and no space, and never carries the password.
        EXPECT_EQ(v.rfind("Digest username=\"alice\",", 0), 0u) << v;
        EXPECT_EQ(v.find(", "), std::string::npos) << v;
        EXPECT_EQ(v.find("secret"), std::string::npos);
    }
    // A user name with a quote stays inside its quotes: escaped, never breaking out.
    wren_sip_hdr_auth ch{};
    ch.scheme = WREN_STR_LIT("Digest");
    ch.realm = WREN_STR_LIT("r");
    ch.nonce = WREN_STR_LIT("n");
    heap_buf hb;
    wren_str u = WREN_STR_LIT("al\"ice"), p = WREN_STR_LIT("x"), m = WREN_STR_LIT("REGISTER"), uri = WREN_STR_LIT("sip:h");
    // No qop is offered and none is wanted, so the header is built without one.
    wren_sip_hdr_authz* az = gen_auth_hf(&hb.h, &ch, &u, &p, &m, &uri, nullptr, nullptr);
    ASSERT_NE(az, nullptr);
    char buf[512];
    int n = wren_sip_hdr_authz_build(az, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("Digest username=\"al\\\"ice\",", 0), 0u)
        << std::string(buf, static_cast<std::size_t>(n));
    // A line break from anywhere is refused: it would write headers into the request.
    wren_str bad = WREN_STR_LIT("al\r\nX: y");
    EXPECT_EQ(gen_auth_hf(&hb.h, &ch, &bad, &p, &m, &uri, nullptr, nullptr), nullptr);
}

// With auth-int, HA2 covers the body: HA2 = MD5("INVITE:sip:h:" + MD5("v=0\r\n")), and the
// response folds it in with nonce count 00000001 and the returned client nonce.
TEST(tm_auth, AuthIntHashesTheBody) {
    wren_sip_hdr_auth ch{};
    ch.scheme = WREN_STR_LIT("Digest");
    ch.realm = WREN_STR_LIT("r");
    ch.nonce = WREN_STR_LIT("n");
    ch.qop = WREN_STR_LIT("auth-int");
    heap_buf hb;
    wren_str u = WREN_STR_LIT("a"), p = WREN_STR_LIT("b"), m = WREN_STR_LIT("INVITE"), uri = WREN_STR_LIT("sip:h"),
             q = WREN_STR_LIT("auth-int"), body = WREN_STR_LIT("v=0\r\n");
    wren_sip_hdr_authz* az = gen_auth_hf(&hb.h, &ch, &u, &p, &m, &uri, &body, &q);
    ASSERT_NE(az, nullptr);
    std::string cn = str(az->cnonce);
    std::string ha2 = md5s("INVITE:sip:h:" + md5s("v=0\r\n"));
    EXPECT_EQ(str(az->response), md5s(md5s("a:r:b") + ":n:00000001:" + cn + ":auth-int:" + ha2));
}

// The bench fixture unchanged, under its own suite name.
class auth_bench : public bench {};

// Sends a REGISTER, challenges it with a 401, and has wren_tm_uac_register_reply_auth re-send it;
// the 401 is delivered to the transaction before the reply call is made.
TEST_F(auth_bench, ChallengedRegisterIsResentWithCredentials) {
    make();
    wren_str user = WREN_STR_LIT("alice"), pass = WREN_STR_LIT("secret"), qop = WREN_STR_LIT("auth");
    wren_sip_tm_new_uac_tr_params p{};
    // CSeq 1 here; the re-sent request is expected at CSeq 2.
    p.request_id = {nullptr, 1, 9};
    p.request_target = {nullptr, &peer};
    p.parties_by_username = {&user, &user, &user};
    p.contact_expires = 60;
    std::size_t idx;
    ASSERT_EQ(wren_sip_tm_new_uac_tr(tm, &p, &idx), 0);
    run();
    const std::string first = sent[0].text;
    parsed a(first);
    std::string challenge = response_to(first, 401, "Unauthorized", "",
                                        "WWW-Authenticate: Digest realm=\"sapper\", nonce=\"abc123\", qop=\"auth\", opaque=\"op\"\r\n");
    parsed ch(challenge);
    ASSERT_NE(ch.m, nullptr);
    wren_str xv = WREN_STR_LIT("keep-me");
    // A text header with id 20 passed as the base list; the re-sent request must still carry it
    // next to the credentials.
    wren_sip_tm_extra_header base{20, WREN_SIP_TM_EH_TEXT, &xv, nullptr};
    ASSERT_EQ(deliver(challenge), 0);
    ASSERT_EQ(wren_tm_uac_register_reply_auth(tm, idx, ch.m, &user, &pass, &qop, &base, 1), 0);
    run();
    ASSERT_EQ(sent.size(), 2u);
    parsed b(sent[1].text);
    EXPECT_EQ(b.first(6), "2 REGISTER");
    EXPECT_EQ(b.first(20), "keep-me");
    std::string az = b.first(4);
    ASSERT_FALSE(az.empty());
    // Reads one parameter from the Authorization value: a quoted value runs to its closing quote,
    // an unquoted one to the next comma or the end. Returns empty when name= does not occur.
    auto field = [&](const std::string& name) {
        auto k = az.find(name + "=");
        if (k == std::string::npos) return std::string();
        k += name.size() + 1;
        bool q = az[k] == '"';
        if (q) k++;
        auto e = az.find(q ? '"' : ',', k);
        return az.substr(k, e == std::string::npos ? std::string::npos : e - k);
    };
    std::string ruri = b.ruri();
    EXPECT_EQ(field("uri"), ruri);
    EXPECT_EQ(field("opaque"), "op");
    std::string cn = field("cnonce");
    // HA1 = MD5(alice:sapper:secret), HA2 = MD5(REGISTER:<request URI>), response =
    // MD5(HA1:abc123:00000001:cnonce:auth:HA2); the digest uri is the re-sent request's own
    // request URI.
    EXPECT_EQ(field("response"), md5s(md5s("alice:sapper:secret") + ":abc123:00000001:" + cn + ":auth:" + md5s("REGISTER:" + ruri)));
    // The re-sent REGISTER is a new transaction, so its Via branch differs from the first one's.
    EXPECT_NE(param(b.first(30), "branch"), param(a.first(30), "branch"));
    // Statuses other than 401 and 407 are not challenges.
    parsed forbidden(response_to(sent[1].text, 403, "Forbidden"));
    EXPECT_EQ(wren_tm_uac_register_reply_auth(tm, idx, forbidden.m, &user, &pass, &qop, nullptr, 0), WREN_SIP_TM_ERR_STATE);
    // A 401 without a WWW-Authenticate header is reported as no match rather than a state error.
    parsed nochal(response_to(sent[1].text, 401, "Unauthorized"));
    EXPECT_EQ(wren_tm_uac_register_reply_auth(tm, idx, nochal.m, &user, &pass, &qop, nullptr, 0), WREN_SIP_TM_ERR_NO_MATCH);
}

} // namespace
