// URI, Via, CSeq, name-addr, one-token and challenge/credentials header parsers and builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wren_hdr_db.h"
#include "wren_sip_hdr.h"
#include "wren_sip_hdr_auth.h"
#include "wren_sip_uri.h"

namespace {

// A null pointer is swapped for an empty literal, so unset fields (null with length 0) read as "".
std::string T(const wren_str& s) { return std::string(s.s.ro != nullptr ? s.s.ro : "", s.l); }

// A heap over a buffer of its own, for one test.
struct Heap {
    // 4096 bytes, enough for every parse in a test. One heap can serve a parse and a reparse.
    alignas(8) unsigned char buf[4096];
    wren_msg_heap h;
    Heap() { wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0); }
};

// Works with any builder taking (const void*, char*, size_t) and returning a byte count. A
// negative count becomes "<fail>" so it shows in the comparison.
template <typename F>
std::string build(F f, const void* rec) {
    char b[1024];
    int n = f(rec, b, sizeof b);
    return n < 0 ? std::string("<fail>") : std::string(b, static_cast<std::size_t>(n));
}

// The URI builder takes a typed pointer, so it gets its own wrapper instead of the template.
std::string build_uri(const wren_sip_uri* up) {
    char b[1024];
    int n = wren_sip_uri_build(up, b, sizeof b);
    return n < 0 ? std::string("<fail>") : std::string(b, static_cast<std::size_t>(n));
}

TEST(WrenUri, AllParts) {
    Heap hp;
    const char* text = "sip:alice:secret@h:5070;transport=udp;lr?subject=x&priority=y";
    // The user and password are split at the colon before '@'. Parameters follow ';' in order, and
    // headers follow '?', split on '&'.
    wren_str s = wren_str_cstr(text);
    wren_sip_uri* u = wren_sip_uri_parse(&hp.h, &s);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(T(u->proto), "sip");
    EXPECT_EQ(T(u->user), "alice");
    EXPECT_EQ(T(u->password), "secret");
    EXPECT_EQ(T(u->host), "h");
    EXPECT_EQ(u->port, 5070u);
    ASSERT_EQ(u->nparams, 2);
    EXPECT_EQ(T(u->parameters[0].token), "transport");
    EXPECT_EQ(T(u->parameters[0].value), "udp");
    EXPECT_EQ(T(u->parameters[1].token), "lr");
    // A parameter without '=' has a zero-length value.
    EXPECT_EQ(u->parameters[1].value.l, 0u);
    ASSERT_EQ(u->nhdrs, 2);
    EXPECT_EQ(T(u->headers[0].token), "subject");
    EXPECT_EQ(T(u->headers[1].value), "y");
    // The rebuilt URI matches the input byte for byte.
    EXPECT_EQ(build_uri(u), text);
    ASSERT_NE(wren_sip_uri_get_param(u, "lr"), nullptr);
}

TEST(WrenUri, AcceptAndReject) {
    struct Case {
        const char* text;
        // A port of 0 in the table means no port was given.
        const char* host; // null: must fail
        std::uint32_t port;
    } cases[] = {
        {"sip:host:0", nullptr, 0},
        {"sip:host:70000", nullptr, 0},
        {"sip:", nullptr, 0},
        {"host", nullptr, 0},
        {"sip:host:", nullptr, 0},
        {"sip:a@", nullptr, 0},
        {"sip:@h", nullptr, 0},
        {"INy:@j!to@", nullptr, 0},
        {"sip:a@b@c", nullptr, 0},
        {"<sip:a@h>", nullptr, 0},          // not a scheme
        {"sip:a b@h", nullptr, 0},          // white space inside
        {"sip:a@h\r\nX-Injected: 1", nullptr, 0},
        {"sip:[2001:db8::1", nullptr, 0},   // open bracket
        {"sip:[2001:db8::1]x", nullptr, 0},
        {"tel:+1234", "+1234", 0},
        {"sip:b@h", "h", 0},
        {"sip:[2001:db8::1]:5060;transport=udp", "[2001:db8::1]", 5060},
        {"sip:alice@[::1]", "[::1]", 0},
        {"nobodyKnowsThisScheme:totallyopaquecontent", "totallyopaquecontent", 0},
    };
    for (const auto& c : cases) {
        Heap hp;
        wren_str s = wren_str_cstr(c.text);
        wren_sip_uri* u = wren_sip_uri_parse(&hp.h, &s);
        if (c.host == nullptr) {
            EXPECT_EQ(u, nullptr) << c.text;
            // A refused URI leaves the heap unallocated.
            EXPECT_EQ(hp.h.alen, 0u) << c.text;
            continue;
        }
        ASSERT_NE(u, nullptr) << c.text;
        EXPECT_EQ(T(u->host), c.host) << c.text;
        EXPECT_EQ(u->port, c.port) << c.text;
        // whatever the library writes, it parses again
        std::string again = build_uri(u);
        // The rebuilt text equals the input. It is then parsed again on the same heap, which still
        // has room.
        EXPECT_EQ(again, c.text);
        wren_str s2 = wren_str_make(again.data(), again.size());
        EXPECT_NE(wren_sip_uri_parse(&hp.h, &s2), nullptr) << again;
    }
}

TEST(WrenUri, BuildNeverWritesPastTheBuffer) {
    Heap hp;
    wren_str s = wren_str_cstr("sip:alice@example.com:5060;lr");
    wren_sip_uri* u = wren_sip_uri_parse(&hp.h, &s);
    ASSERT_NE(u, nullptr);
    // Every buffer size shorter than the text, starting at 0, must make the build fail with -1.
    for (std::size_t len = 0; len < s.l; len++) {
        std::vector<char> b(len + 1, 'Z');
        EXPECT_EQ(wren_sip_uri_build(u, b.data(), len), -1);
        // The byte just past the given size is untouched, so a failing build writes nothing beyond
        // len, not even a terminating NUL.
        EXPECT_EQ(b[len], 'Z');
    }
}

TEST(WrenVia, Parse) {
    Heap hp;
    wren_str s = wren_str_cstr("SIP/2.0/UDP h:5060;branch=z9hG4bK-1-2;rport");
    auto* v = static_cast<wren_sip_hdr_via*>(wren_sip_hdr_via_parse(&hp.h, &s));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(T(v->sent_protocol.transport), "UDP");
    EXPECT_EQ(T(v->sent_by.host), "h");
    EXPECT_EQ(v->sent_by.port, 5060u);
    // branch has a value; rport has none but still counts as a parameter.
    ASSERT_EQ(v->nparams, 2);
    EXPECT_EQ(T(*wren_sip_hdr_via_get_param(v, "branch")), "z9hG4bK-1-2");
    EXPECT_EQ(T(v->params[1].token), "rport");
    EXPECT_EQ(build(wren_sip_hdr_via_build, v), "SIP/2.0/UDP h:5060;branch=z9hG4bK-1-2;rport");

    struct Case {
        const char* text;
        const char* host;
        std::uint32_t port;
    } cases[] = {
        {"SIP/2.0/UDP", nullptr, 0},
        {"SIP/2.0/UDP ", nullptr, 0},
        {"SIP/2.0 UDP h", nullptr, 0},
        {"SIP/2.0/UDP h:0", nullptr, 0},
        {"SIP/2.0/UDP h;;branch=x", nullptr, 0}, // empty parameter
        {"SIP/2.0/UDP h x;branch=y", nullptr, 0},
        {"SIP /2.0/UDP h", "h", 0},
        {"SIP/2.0/UDP h : 5062 ;branch=x", "h", 5062},
        {"SIP/2.0/UDP [2001:db8::1]:5060;branch=x", "[2001:db8::1]", 5060},
        {"SIP/2.0/TLS [2001:db8::9];branch=x", "[2001:db8::9]", 0},
    };
    for (const auto& c : cases) {
        Heap h2;
        wren_str t = wren_str_cstr(c.text);
        auto* vv = static_cast<wren_sip_hdr_via*>(wren_sip_hdr_via_parse(&h2.h, &t));
        if (c.host == nullptr) {
            EXPECT_EQ(vv, nullptr) << c.text;
            EXPECT_EQ(h2.h.alen, 0u) << c.text;
        } else {
            ASSERT_NE(vv, nullptr) << c.text;
            EXPECT_EQ(T(vv->sent_by.host), c.host) << c.text;
            EXPECT_EQ(vv->sent_by.port, c.port) << c.text;
        }
    }
}

TEST(WrenCSeq, Parse) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t val;
        int type;
        const char* method;
    } cases[] = {
        {"42 INVITE", true, 42, 5, "INVITE"},
        {"0 ACK", true, 0, 1, "ACK"},
        {"4294967295 BYE", true, 4294967295u, 2, "BYE"},
        {"1 FOO", true, 1, 0, "FOO"},
        {"7 \t register", true, 7, 9, "register"},
        {"42INVITE", false, 0, 0, ""},
        {"4294967296 INVITE", false, 0, 0, ""},
        {"-1 INVITE", false, 0, 0, ""},
        {"INVITE", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        Heap hp;
        wren_str s = wren_str_cstr(c.text);
        auto* cs = static_cast<wren_sip_hdr_cseq*>(wren_sip_hdr_cseq_parse(&hp.h, &s));
        ASSERT_EQ(cs != nullptr, c.ok) << c.text;
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(cs->val, c.val);
        EXPECT_EQ(cs->method->cantype, c.type) << c.text;
        // onwire keeps the method as written, in its case.
        EXPECT_EQ(T(cs->onwire.method), c.method);
        // A known method is rebuilt with the table's name, so "7 \t register" becomes "7
        // REGISTER". An unknown method is rebuilt as written.
        EXPECT_EQ(build(wren_sip_hdr_cseq_build, cs),
                  std::to_string(c.val) + " " + (c.type != 0 ? T(cs->method->name) : std::string(c.method)));
    }
}

TEST(WrenNameaddr, Parse) {
    struct Case {
        const char* text;
        const char* dn; // null: must fail
        const char* addr;
        const char* tag; // null: no tag
        const char* built;
    } cases[] = {
        {"\"Bob\" <sip:b@h>;tag=abc", "\"Bob\"", "sip:b@h", "abc", "\"Bob\" <sip:b@h>;tag=abc"},
        {"sip:b@h;tag=abc", "", "sip:b@h", "abc", "<sip:b@h>;tag=abc"},
        {"<sip:b@h>x", nullptr, nullptr, nullptr, nullptr},
        {"<sip:b@h>;", nullptr, nullptr, nullptr, nullptr},
        {"<sip:b@h", nullptr, nullptr, nullptr, nullptr},
        {"\"Doe, John <x>\" <sip:j@h> ; tag = 7", "\"Doe, John <x>\"", "sip:j@h", "7",
         "\"Doe, John <x>\" <sip:j@h>;tag=7"},
        {"\"unterminated <sip:j@h>", nullptr, nullptr, nullptr, nullptr},
        {"\"esc \\\" q\"<sip:j@h>", "\"esc \\\" q\"", "sip:j@h", nullptr, "\"esc \\\" q\" <sip:j@h>"},
        {"<  sip:b@h  >;tag", "", "sip:b@h", "", "<sip:b@h>;tag"},
        {"<>", nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Heap hp;
        wren_str s = wren_str_cstr(c.text);
        auto* na = static_cast<wren_sip_hdr_nameaddr*>(wren_sip_hdr_nameaddr_parse(&hp.h, &s));
        if (c.dn == nullptr) {
            EXPECT_EQ(na, nullptr) << c.text;
            EXPECT_EQ(hp.h.alen, 0u) << c.text;
            continue;
        }
        ASSERT_NE(na, nullptr) << c.text;
        EXPECT_EQ(T(na->display_name), c.dn) << c.text;
        EXPECT_EQ(T(na->addr_spec), c.addr) << c.text;
        const wren_str* tag = wren_sip_hdr_nameaddr_get_param(na, "tag");
        // A tag written without '=' is present with an empty value, unlike an absent tag.
        if (c.tag == nullptr) {
            EXPECT_EQ(tag, nullptr) << c.text;
        } else {
            ASSERT_NE(tag, nullptr) << c.text;
            EXPECT_EQ(T(*tag), c.tag) << c.text;
        }
        EXPECT_EQ(build(wren_sip_hdr_nameaddr_build, na), c.built);
    }
}

TEST(WrenOneToken, ValueItself) {
    Heap hp;
    wren_str s = wren_str_cstr("a b c");
    // The parser returns the input's own address and allocates nothing.
    EXPECT_EQ(wren_sip_hdr_1token_parse(&hp.h, &s), &s);
    EXPECT_EQ(hp.h.alen, 0u);
    EXPECT_EQ(build(wren_sip_hdr_1token_build, &s), "a b c");
    char b[4];
    // Four bytes cannot hold the five-byte value, so the build fails.
    EXPECT_EQ(wren_sip_hdr_1token_build(&s, b, sizeof b), -1);
}

TEST(WrenAuthHeader, ChallengeParseAndBuild) {
    Heap hp;
    wren_str s = wren_str_cstr(
        "Digest realm=\"atlanta.com\",  nonce=\"84a4cc6f3082121f32b42a2187831a9e\" , qop=\"auth,auth-int\","
        "algorithm=MD5,stale=FALSE, opaque=\"x y\",domain=\"sip:a sip:b\"");
    // Known parameters go to named fields with their quotes removed; the others, stale and domain,
    // go to params in order.
    auto* a = static_cast<wren_sip_hdr_auth*>(wren_sip_hdr_auth_parse(&hp.h, &s));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(T(a->scheme), "Digest");
    EXPECT_EQ(T(a->realm), "atlanta.com");
    EXPECT_EQ(T(a->nonce), "84a4cc6f3082121f32b42a2187831a9e");
    EXPECT_EQ(T(a->qop), "auth,auth-int");
    EXPECT_EQ(T(a->algorithm), "MD5");
    EXPECT_EQ(T(a->opaque), "x y");
    ASSERT_EQ(a->nparams, 2);
    EXPECT_EQ(T(a->params[0].token), "stale");
    EXPECT_EQ(T(a->params[0].value), "FALSE");
    // The build writes the scheme and one space, then the known fields in a fixed order: realm,
    // nonce, qop, algorithm, opaque. Other parameters follow in their original order, with no
    // space after any comma. algorithm and stale are written unquoted.
    EXPECT_EQ(build(wren_sip_hdr_auth_build, a),
              "Digest realm=\"atlanta.com\",nonce=\"84a4cc6f3082121f32b42a2187831a9e\",qop=\"auth,auth-int\","
              "algorithm=MD5,opaque=\"x y\",stale=FALSE,domain=\"sip:a sip:b\"");

    // Refused: a scheme alone or with a trailing space, a name without '=', '=' without a value,
    // an unclosed quote, an empty name, and a leading space with no scheme.
    const char* bad[] = {"Digest", "Digest ", "Digest realm", "Digest realm=", "Digest realm=\"open",
                         "Digest =x", " realm=x"};
    for (const char* b : bad) {
        Heap h2;
        wren_str t = wren_str_cstr(b);
        EXPECT_EQ(wren_sip_hdr_auth_parse(&h2.h, &t), nullptr) << b;
        EXPECT_EQ(h2.h.alen, 0u) << b;
    }
    Heap h3;
    wren_str basic = wren_str_cstr("Basic realm=\"r\"");
    // The parser accepts schemes other than Digest.
    auto* b = static_cast<wren_sip_hdr_auth*>(wren_sip_hdr_auth_parse(&h3.h, &basic));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(T(b->scheme), "Basic");
    // a quoted value keeps an escaped quote inside
    wren_str esc = wren_str_cstr("Digest realm=\"a\\\"b\",nonce=n");
    auto* e = static_cast<wren_sip_hdr_auth*>(wren_sip_hdr_auth_parse(&h3.h, &esc));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(T(e->realm), "a\\\"b");
    EXPECT_EQ(T(e->nonce), "n");
}

TEST(WrenAuthHeader, CredentialsBuild) {
    wren_sip_hdr_authz z{};
    z.scheme = WREN_STR_LIT("Digest");
    z.username = WREN_STR_LIT("bob");
    z.realm = WREN_STR_LIT("biloxi.com");
    z.nonce = WREN_STR_LIT("n1");
    z.uri = WREN_STR_LIT("sip:bob@biloxi.com");
    z.response = WREN_STR_LIT("0123");
    EXPECT_EQ(build(wren_sip_hdr_authz_build, &z),
              "Digest username=\"bob\",realm=\"biloxi.com\",nonce=\"n1\",uri=\"sip:bob@biloxi.com\",response=\"0123\"");
    z.qop = WREN_STR_LIT("auth");
    z.nc = WREN_STR_LIT("00000001");
    z.cnonce = WREN_STR_LIT("0a4f113b");
    z.algorithm = WREN_STR_LIT("MD5");
    z.opaque = WREN_STR_LIT("op");
    std::string out = build(wren_sip_hdr_authz_build, &z);
    EXPECT_EQ(out, "Digest username=\"bob\",realm=\"biloxi.com\",nonce=\"n1\",uri=\"sip:bob@biloxi.com\","
                   "response=\"0123\",algorithm=MD5,qop=auth,nc=00000001,cnonce=\"0a4f113b\",opaque=\"op\"");
    EXPECT_EQ(out.find(", "), std::string::npos);
    char small[20];
    EXPECT_EQ(wren_sip_hdr_authz_build(&z, small, sizeof small), -1);
}

TEST(WrenHdrDb, Classification) {
    struct Case {
        const char* name;
        unsigned id;
    } cases[] = {
        {"Via", 30},  {"via", 30},       {"VIA", 30},          {"v", 41},      {"V", 41},     {"Call-ID", 7},
        {"call-id", 7}, {"i", 33},       {"CSeq", 6},          {"cseq", 6},    {"Event", 0},  {"MIME-Version", 0},
        {"Date", 0},  {"o", 0},          {"X-Custom", 0},      {"", 0},        {"Vib", 0},    {"WWW-Authenticate", 31},
        {"Proxy-Authorization", 17},     {"Content-Length", 9}, {"l", 35},     {"Record-Route", 21},
    };
    for (const auto& c : cases) {
        wren_str n = wren_str_cstr(c.name);
        // Lookup returns a pointer into wren_hdr_db, so subtracting gives the index. Names match
        // ignoring case, compact forms have entries of their own, and a name not in the table
        // gives index 0.
        EXPECT_EQ(wren_hdr_db_lookup(&n) - wren_hdr_db, static_cast<long>(c.id)) << c.name;
    }
    // the names that share a known header's slot
    struct Slot {
        const char* name;
        unsigned slot;
    } slots[] = {{"Event", 101}, {"MIME-Version", 73}, {"Date", 36}, {"o", 42}, {"Via", 76}, {"v", 49},
                 {"Supported", 7}, {"Diversion", 252}};
    for (const auto& s : slots) {
        wren_str n = wren_str_cstr(s.name);
        // Event, MIME-Version, Date and o have slots yet look up to index 0, so a slot alone does
        // not decide a match.
        EXPECT_EQ(wren_fp_slot(&hdr_pdata, &n), s.slot) << s.name;
    }
    // every entry is found by its own name, and compact entries point at their full names
    for (int id = 1; id < WREN_HDR_DB_SIZE; id++) {
        // Every entry is found again by its own name.
        EXPECT_EQ(wren_hdr_db_lookup(&wren_hdr_db[id].name), &wren_hdr_db[id]);
        if (wren_hdr_db[id].name.l == 1) {
            // A one-letter entry's cantype names a different entry whose cantype is itself, its
            // full form; every other entry is its own cantype.
            EXPECT_NE(wren_hdr_db[id].cantype, id);
            EXPECT_EQ(wren_hdr_db[wren_hdr_db[id].cantype].cantype, wren_hdr_db[id].cantype);
        } else {
            EXPECT_EQ(wren_hdr_db[id].cantype, id);
        }
    }
}

TEST(WrenMethodDb, Lookup) {
    struct Case {
        const char* name;
        int type;
    } cases[] = {{"INVITE", 5}, {"invite", 5}, {"ACK", 1},     {"BYE", 2},        {"CANCEL", 3}, {"INFO", 4},
                 {"OPTIONS", 6}, {"PRACK", 7}, {"REFER", 8},   {"REGISTER", 9},   {"SUBSCRIBE", 10},
                 {"notify", 11}, {"FOO", 0},   {"MESSAGE", 0}, {"UPDATE", 12},    {"update", 12},   {"PUBLISH", 0},
                 {"ZZZZZZZZZ", 0}, // key 9 + 14 = 23, past the candidate table
                 {"XX", 0},      {"", 0},      {"INVITES", 0}, {"RE%47IST%45R", 0}};
    for (const auto& c : cases) {
        wren_str n = wren_str_cstr(c.name);
        // Lookup returns an entry even for unknown names, dereferenced here, with cantype 0.
        // Matching ignores case, and percent escapes are not undone.
        EXPECT_EQ(wren_method_db_lookup(&n)->cantype, c.type) << c.name;
    }
}

} // namespace
