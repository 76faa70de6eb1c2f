// The message parser, on-demand header parsing, transaction identity, serialiser and dumps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bits/wren_murmur3.h"
#include "wren_sip_msg.h"

namespace {

// Turns a wren_str into a std::string, using an empty base pointer when the string has none.
std::string T(const wren_str& s) { return std::string(s.s.ro != nullptr ? s.s.ro : "", s.l); }

// Lets unique_ptr free each parsed message with wren_sip_msg_dtor, even when an ASSERT returns
// early from a test.
struct MsgDel {
    void operator()(wren_msg* m) const { wren_sip_msg_dtor(m); }
};
using Msg = std::unique_ptr<wren_msg, MsgDel>;

// Parses a whole buffer. If err is given, it receives the error code and reason on failure.
Msg parse(const std::string& s, wren_msg_parse_err* err = nullptr) {
    return Msg(wren_sip_msg_ctor_fromwire(s.data(), s.size(), err));
}

// A request with the usual headers; extra lines go before the empty line.
std::string req(const std::string& extra = "", const std::string& body = "", const std::string& rl = "INVITE sip:b@h SIP/2.0",
                const std::string& cseq = "1 INVITE") {
    // Builds a request with a Via branch, a From tag, a To, a Call-ID and a CSeq. extra is added
    // before the empty line and body after it. There is no Content-Length unless extra adds one,
    // so the body is the rest of the buffer.
    return rl + "\r\nVia: SIP/2.0/UDP a.example:5060;branch=z9hG4bK-77\r\nFrom: <sip:a@h>;tag=ft\r\nTo: <sip:b@h>\r\n"
                "Call-ID: cid-1\r\nCSeq: " +
           cseq + "\r\n" + extra + "\r\n" + body;
}

TEST(WrenMsgStartLine, Table) {
    struct Case {
        const char* line;
        // kind is 1 for a response, 0 for a request, and -1 for a line the parser must reject.
        // mtype is the expected canonical method type, and only the INVITE rows use 5.
        int kind; // -1 rejected
        unsigned code;
        const char* reason_or_method;
        int mtype;
    } cases[] = {
        {"SIP/2.0 200 OK", 1, 200, "OK", 0},
        {"SIP/2.0 200 ", 1, 200, "", 0},
        {"sip/2.0 180 Ringing", 1, 180, "Ringing", 0},
        {"SIP/2.0 404 Not  Found here", 1, 404, "Not  Found here", 0},
        {"SIP/2.0 200", -1, 0, "", 0},
        {"SIP/2.0 99 X", -1, 0, "", 0},
        {"SIP/2.0 1000 X", -1, 0, "", 0},
        {"SIP/2.0 4294967301 X", -1, 0, "", 0},
        {"SIP/7.0 200 OK", -1, 0, "", 0},
        {"invite sip:a@b SIP/2.0", 0, 0, "invite", 5},
        {"FOO sip:a@b SIP/2.0", 0, 0, "FOO", 0},
        {"INVITE sip:a@b SIP/2.1", -1, 0, "", 0},
        {"INVITE sip:a@b SIP/2.0 ", -1, 0, "", 0},
        {"INVITE  sip:a@b SIP/2.0", -1, 0, "", 0},
        {"INVITE sip:a@b", -1, 0, "", 0},
        {"INVITE <sip:a@b> SIP/2.0", -1, 0, "", 0},
        {"INV\x01TE sip:a@b SIP/2.0", -1, 0, "", 0},
        {"INVITE sip:[2001:db8::1]:5060 SIP/2.0", 0, 0, "INVITE", 5},
    };
    for (const auto& c : cases) {
        // The CSeq method must match the request's, so each row picks its own. The INVITE rows get
        // "1 INVITE" and the lowercase row gets "1 invite". Responses may answer any method, so
        // their rows take "1 FOO" without effect.
        std::string cseq = c.mtype == 5 ? "1 INVITE" : "1 FOO";
        if (std::string(c.reason_or_method) == "invite") {
            cseq = "1 invite";
        }
        Msg m = parse(std::string(c.line) + "\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\nCSeq: " + cseq + "\r\n\r\n");
        if (c.kind < 0) {
            EXPECT_EQ(m, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.line;
        EXPECT_EQ(m->kind, c.kind) << c.line;
        if (c.kind == 1) {
            EXPECT_EQ(m->sline.parsed.sl.status.code, c.code);
            EXPECT_EQ(T(m->sline.parsed.sl.status.reason_phrase), c.reason_or_method);
        } else {
            // The method text is kept as it was on the wire. "invite" stays lower case while its
            // canonical type is 5.
            EXPECT_EQ(T(m->sline.parsed.rl.onwire.method), c.reason_or_method);
            EXPECT_EQ(m->sline.parsed.rl.method->cantype, c.mtype);
            EXPECT_NE(m->sline.parsed.rl.ruri, nullptr);
        }
    }
}

// Every malformed input must return null and overwrite the preset 99 with code 12, together with a
// reason string.
TEST(WrenMsgParse, ErrorsReportCode12AndAReason) {
    const char* bad[] = {
        "INVITE sip:a@b SIP/2.0\r\n\r\n",                    // no header
        "INVITE sip:a@b SIP/2.0\r\nVia x\r\n\r\n",           // no ':'
        "INVITE sip:a@b SIP/2.0\r\n continued: x\r\n\r\n",   // continuation without a header
        "INVITE sip:a@b SIP/2.0\r\n: x\r\n\r\n",             // empty name
        "INVITE sip:a@b SIP/2.0\r\nX Y: x\r\n\r\n",          // space inside the name
        "INVITE sip:a@b SIP/2.0\r\nX-Y\r\n : x\r\n\r\n",     // folded name
        "INVITE sip:a@b SIP/2.0",                            // no line end
        "",
    };
    for (const char* b : bad) {
        wren_msg_parse_err err{};
        err.erRNo = 99;
        EXPECT_EQ(parse(b, &err), nullptr) << b;
        EXPECT_EQ(err.erRNo, 12) << b;
        EXPECT_NE(err.reason, nullptr) << b;
    }
}

TEST(WrenMsgParse, CompactFormsAndClassification) {
    // The first line here uses the compact Via form "v:", and the second-to-last uses the compact
    // "o:".
    Msg m = parse("OPTIONS sip:a@b SIP/2.0\r\nv: SIP/2.0/UDP h;branch=x\r\nX-Custom: 1\r\nEvent: e\r\n"
                  "MIME-Version: 1.0\r\nDate: d\r\no: z\r\nCSeq: 1 OPTIONS\r\n\r\n");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->nhdrs, 7u);
    // The first header keeps the table entry for its on-wire compact form in onwire.hf_type, while
    // hf_type points at another entry.
    EXPECT_EQ(m->hdrs[0].onwire.hf_type, &wren_hdr_db[41]);
    EXPECT_EQ(m->hdrs[0].hf_type, &wren_hdr_db[30]);
    EXPECT_TRUE(m->hdr_masks.present & WREN_HF_MASK(30));
    // X-Custom, Event, MIME-Version, Date and "o:" are all classed as generic, with canonical type
    // 0.
    for (int i = 1; i <= 5; i++) {
        EXPECT_EQ(m->hdrs[i].hf_type->cantype, 0) << T(m->hdrs[i].onwire.name);
    }
    // The present mask holds one bit per header type: bit 0 for all the generic headers, plus Via
    // and CSeq.
    EXPECT_EQ(m->hdr_masks.present,
              WREN_HF_MASK(0) | WREN_HF_MASK(WREN_HF_VIA) | WREN_HF_MASK(WREN_HF_CSEQ));
    // generic headers cannot be parsed, nor can Content-Length, nor absent ids
    EXPECT_EQ(wren_sip_msg_parse_hdrs(m.get(), WREN_HF_MASK(0), 0), -1);
    EXPECT_EQ(wren_sip_msg_parse_hdrs(m.get(), WREN_HF_MASK(WREN_HF_CALL_ID), 0), -1);
    EXPECT_EQ(wren_sip_msg_parse_hdrs(m.get(), WREN_HF_MASK(WREN_HF_VIA), 0), 0);
    wren_str out;
    alignas(8) unsigned char buf[1024];
    wren_msg_heap h;
    wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0);
    // Rebuilding writes the canonical name "Via" in place of "v:" and keeps the other headers in
    // order.
    ASSERT_EQ(wren_sip_msg_build(&h, m.get(), &out), 0);
    EXPECT_EQ(T(out).rfind("OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=x\r\nX-Custom: 1\r\n", 0), 0u);

    Msg cl = parse(req("Content-Length: 5\r\n", "hello"));
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(wren_sip_msg_parse_hdrs(cl.get(), WREN_HF_MASK(WREN_HF_CONTENT_LENGTH), 0), -1);
}

TEST(WrenMsgParse, ListsSplitOutsideQuotesAndBrackets) {
    // Allow is split at every comma, including empty elements: "INVITE,,ACK," gives four values.
    // In Contact, a comma inside quotes or angle brackets does not split.
    Msg m = parse(req("Allow: INVITE,,ACK,\r\nContact: \"Doe, John\" <sip:j@h>, <sip:k@h;x=a,b>;q=0.5\r\n"
                      "Route: <sip:p1;lr>, <sip:p2;lr>\r\n",
                      "", "INVITE sip:b@h SIP/2.0")
                      .replace(0, 0, ""));
    ASSERT_NE(m, nullptr);
    std::vector<std::string> allow, contact;
    for (std::uint32_t i = 0; i < m->nhdrs; i++) {
        if (m->hdrs[i].hf_type->cantype == WREN_HF_ALLOW) {
            allow.push_back(T(m->hdrs[i].onwire.value));
            EXPECT_EQ(T(m->hdrs[i].onwire.name), "Allow");
        }
        if (m->hdrs[i].hf_type->cantype == WREN_HF_CONTACT) {
            contact.push_back(T(m->hdrs[i].onwire.value));
        }
    }
    EXPECT_EQ(allow, (std::vector<std::string>{"INVITE", "", "ACK", ""}));
    EXPECT_EQ(contact, (std::vector<std::string>{"\"Doe, John\" <sip:j@h>", "<sip:k@h;x=a,b>;q=0.5"}));
    wren_sip_hdr_match match;
    // hdrslen is the number of slots the match array has, and nhdrs is how many were filled.
    match.hdrslen = 8;
    ASSERT_EQ(wren_sip_msg_parse_hdrs_get(m.get(), WREN_HF_MASK(WREN_HF_CONTACT), 0, &match), 0);
    ASSERT_EQ(match.nhdrs, 2u);
    EXPECT_EQ(T(match.hdrsp[0]->parsed.contact->display_name), "\"Doe, John\"");
    EXPECT_EQ(T(match.hdrsp[1]->parsed.contact->addr_spec), "sip:k@h;x=a,b");
    EXPECT_TRUE(m->hdr_masks.parsed & WREN_HF_MASK(WREN_HF_CONTACT));
    // a list element's full text is only on the first record
    EXPECT_GT(match.hdrsp[0]->onwire.full.l, 0u);
    EXPECT_EQ(match.hdrsp[1]->onwire.full.l, 0u);
    // With only one slot, asking for every Contact header fails with -1. With 1 as the third
    // argument, the call succeeds and fills one slot.
    match.hdrslen = 1;
    EXPECT_EQ(wren_sip_msg_parse_hdrs_get(m.get(), WREN_HF_MASK(WREN_HF_CONTACT), 0, &match), -1);
    EXPECT_EQ(wren_sip_msg_parse_hdrs_get(m.get(), WREN_HF_MASK(WREN_HF_CONTACT), 1, &match), 0);
    EXPECT_EQ(match.nhdrs, 1u);
}

TEST(WrenMsgParse, FoldedHeaderIsOneRecord) {
    Msg m = parse(req("Subject: a\r\n b\r\n\tc\r\n"));
    ASSERT_NE(m, nullptr);
    const wren_sip_hdr* h = &m->hdrs[m->nhdrs - 1];
    EXPECT_EQ(T(h->onwire.name), "Subject");
    // A folded value keeps its CRLF and leading whitespace exactly as they were on the wire.
    EXPECT_EQ(T(h->onwire.value), "a\r\n b\r\n\tc");
    EXPECT_EQ(T(h->onwire.full), "Subject: a\r\n b\r\n\tc");
}

TEST(WrenMsgParse, BodyFollowsContentLength) {
    // When Content-Length is present it sets the body and anything after it is dropped. A length
    // past the end of the data fails, as do a negative, non-numeric, empty or too-large value, and
    // two headers that disagree. Two headers that agree are accepted.
    struct Case {
        std::string extra, data;
        bool ok;
        std::string body;
    } cases[] = {
        {"Content-Length: 5\r\n", "hello", true, "hello"},
        {"Content-Length: 3\r\n", "hello", true, "hel"}, // extra octets are not the body
        {"l: 0\r\n", "INVITE sip:x SIP/2.0\r\n\r\n", true, ""},
        {"", "hello", true, "hello"}, // no Content-Length: the rest of the datagram
        {"", "", true, ""},
        {"Content-Length: 6\r\n", "hello", false, ""},
        {"Content-Length: -1\r\n", "hello", false, ""},
        {"Content-Length: five\r\n", "hello", false, ""},
        {"Content-Length: \r\n", "hello", false, ""},
        {"Content-Length: 4294967296\r\n", "hello", false, ""},
        {"Content-Length: 18446744073709551621\r\n", "hello", false, ""},
        {"Content-Length: 5\r\nl: 3\r\n", "hello", false, ""}, // conflicting
        {"Content-Length: 5\r\nl: 5\r\n", "hello", true, "hello"},
    };
    for (const auto& c : cases) {
        Msg m = parse(req(c.extra, c.data));
        ASSERT_EQ(m != nullptr, c.ok) << c.extra << "|" << c.data;
        if (c.ok) {
            EXPECT_EQ(T(m->body), c.body) << c.extra;
            // The message's on-wire span must end where the body ends. For example, Content-Length
            // 3 over "hello" gives a body of "hel", and the trailing "lo" lies outside onwire.
            EXPECT_EQ(m->onwire.s.ro + m->onwire.l, m->body.s.ro == nullptr ? m->onwire.s.ro + m->onwire.l
                                                                             : m->body.s.ro + m->body.l);
        }
    }
}

TEST(WrenMsgParse, HeadersMustEndWithAnEmptyLine) {
    // Headers must end with an empty line. A last header with only one CRLF, or none, fails the
    // parse.
    EXPECT_EQ(parse("INVITE sip:a@b SIP/2.0\r\nVia: x\r\nTo: y\r\n"), nullptr);
    EXPECT_EQ(parse("INVITE sip:a@b SIP/2.0\r\nVia: x\r\nFrom: f\r\nTo: y"), nullptr);
    EXPECT_NE(parse("OPTIONS sip:a@b SIP/2.0\r\nVia: x\r\nTo: y\r\n\r\n"), nullptr);
}

TEST(WrenMsgParse, CSeqMethodMustMatchTheRequest) {
    // Against a known method the CSeq method matches whatever its case, so INVITE matches invite.
    // An unknown method must match exactly, so FOO does not match foo. A non-numeric sequence
    // number fails.
    EXPECT_NE(parse(req("", "", "INVITE sip:b@h SIP/2.0", "1 INVITE")), nullptr);
    EXPECT_NE(parse(req("", "", "invite sip:b@h SIP/2.0", "1 INVITE")), nullptr);
    EXPECT_EQ(parse(req("", "", "OPTIONS sip:b@h SIP/2.0", "1 INVITE")), nullptr);
    EXPECT_EQ(parse(req("", "", "FOO sip:b@h SIP/2.0", "1 BAR")), nullptr);
    EXPECT_EQ(parse(req("", "", "FOO sip:b@h SIP/2.0", "1 foo")), nullptr);
    EXPECT_NE(parse(req("", "", "FOO sip:b@h SIP/2.0", "1 FOO")), nullptr);
    EXPECT_EQ(parse(req("", "", "INVITE sip:b@h SIP/2.0", "x INVITE")), nullptr);
    // a response may answer any method
    EXPECT_NE(parse("SIP/2.0 200 OK\r\nCSeq: 1 FOO\r\n\r\n"), nullptr);
}

TEST(WrenMsgParse, SizeLimits) {
    // A 70000-byte header value exceeds the size limit and fails with code 12.
    std::string big = req("X-Pad: " + std::string(70000, 'a') + "\r\n");
    wren_msg_parse_err err{};
    EXPECT_EQ(parse(big, &err), nullptr);
    EXPECT_EQ(err.erRNo, 12);
    // The allocation size is clamped at WREN_SIP_MSG_MAX_LEN, so SIZE_MAX cannot overflow it.
    EXPECT_EQ(wren_sip_msg_alloc_len(SIZE_MAX), wren_sip_msg_alloc_len(WREN_SIP_MSG_MAX_LEN));
    // a datagram of commas: refused for its number of values, not by running out of heap
    std::string commas = req("Allow: " + std::string(60000, ',') + "\r\n");
    EXPECT_EQ(parse(commas, &err), nullptr);
    EXPECT_STREQ(err.reason, "too many header values");
    // The size worked out from the actual bytes is never more than the bound based only on the
    // length.
    EXPECT_LE(wren_sip_msg_alloc_len_for(commas.data(), commas.size()), wren_sip_msg_alloc_len(commas.size()));
    // a thousand values are fine, and each parses
    std::string many = req("Allow: INVITE" + std::string(999, ',') + "\r\n");
    Msg m = parse(many);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nhdrs, 1005u);
    std::string vias;
    // 300 Via lines with two values each give 600 Via values, and all of them must parse together.
    for (int i = 0; i < 300; i++) {
        vias += "Via: SIP/2.0/UDP h" + std::to_string(i) + ";branch=b,SIP/2.0/UDP g;branch=c\r\n";
    }
    Msg mv = parse(req(vias));
    ASSERT_NE(mv, nullptr);
    EXPECT_EQ(wren_sip_msg_parse_hdrs(mv.get(), WREN_HF_MASK(WREN_HF_VIA), 0), 0);
    // a heap too small for the message is a failure, not an overrun
    std::string s = req();
    // Room for the message struct plus 64 bytes. The parse must report failure instead of writing
    // past this buffer.
    std::vector<unsigned char> small(sizeof(wren_msg) + 64);
    EXPECT_EQ(wren_sip_msg_init_fromwire(reinterpret_cast<wren_msg*>(small.data()), small.size(), s.data(), s.size(),
                                         nullptr),
              -1);
}

TEST(WrenMsgParse, BuildFromwireReleasesOnFailure) {
    // build_fromwire allocates the message from a heap the caller owns.
    std::vector<unsigned char> buf(64 * 1024);
    wren_msg_heap h;
    wren_msg_heap_init(&h, buf.data(), buf.size(), nullptr, 0);
    std::string bad = "INVITE sip:a@b SIP/2.0\r\n\r\n";
    EXPECT_EQ(wren_sip_msg_build_fromwire(&h, bad.data(), bad.size(), nullptr), nullptr);
    // A failed parse gives back everything it allocated, so alen returns to 0.
    EXPECT_EQ(h.alen, 0u);
    std::string good = req();
    wren_msg* m = wren_sip_msg_build_fromwire(&h, good.data(), good.size(), nullptr);
    ASSERT_NE(m, nullptr);
    // A successful parse uses exactly the size that alloc_len_for predicts for those bytes.
    EXPECT_EQ(h.alen, wren_sip_msg_alloc_len_for(good.data(), good.size()));
}

// An INVITE as a desk phone sends it through two proxies.
const char* phone_invite =
    "INVITE sip:bob@192.0.2.20:5060;transport=udp SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK-d87543-1a2b3c4d5e6f7081-1--d87543-;rport\r\n"
    "Via: SIP/2.0/UDP 198.51.100.3:5060;branch=z9hG4bK9d3c.6f2a1b70.0;received=198.51.100.3\r\n"
    "Via: SIP/2.0/UDP 192.168.1.23:5062;received=203.0.113.9;rport=40123;branch=z9hG4bK-524287-1---4f3e2d1c0b0a0908\r\n"
    "Record-Route: <sip:198.51.100.7;lr;ftag=as1f2e3d4c>\r\n"
    "Record-Route: <sip:198.51.100.3;lr=on;ftag=as1f2e3d4c;did=a1b.c2d3e>\r\n"
    "Max-Forwards: 68\r\n"
    "Contact: \"Alice Desk\" <sip:alice@203.0.113.9:40123;transport=udp;ob>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-0004f2a1b2c3>\";reg-id=1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "From: \"Alice Desk\" <sip:alice@example.com>;tag=8f4a2c1e\r\n"
    "Call-ID: MzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEy\r\n"
    "CSeq: 2 INVITE\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE, UPDATE, PRACK, PUBLISH\r\n"
    "Supported: replaces, norefersub, extended-refer, timer, outbound, path, gruu, 100rel, histinfo\r\n"
    "Allow-Events: talk, hold, conference, refer, check-sync, dialog, presence, message-summary\r\n"
    "Accept: application/sdp, application/dtmf-relay, multipart/mixed, application/simple-message-summary\r\n"
    "Proxy-Authorization: Digest username=\"alice\",realm=\"example.com\",nonce=\"Y2FmZWJhYmU=\",uri=\"sip:bob@example.com\",response=\"0123456789abcdef0123456789abcdef\",algorithm=MD5\r\n"
    "User-Agent: DeskPhone 5.9.1.2071 (hw rev 3)\r\n"
    "Session-Expires: 1800\r\n"
    "Min-SE: 90\r\n"
    "P-Preferred-Identity: \"Alice Desk\" <sip:alice@example.com>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 300\r\n"
    "\r\n"
    "v=0\r\no=- 20518 0 IN IP4 203.0.113.9\r\ns=SDP data\r\nc=IN IP4 203.0.113.9\r\nt=0 0\r\n"
    "m=audio 11424 RTP/AVP 9 0 8 18 101\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n";

TEST(WrenMsgParse, RealPhoneInvite) {
    std::string s = phone_invite;
    Msg m = parse(s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->body.l, 300u);
    EXPECT_EQ(m->nhdrs, 45u);
    wren_sip_tid tid{};
    ASSERT_EQ(wren_sip_msg_get_tid(m.get(), &tid), 0);
    // The transaction's branch is taken from the topmost Via.
    EXPECT_EQ(T(*tid.vbranch), "z9hG4bK-d87543-1a2b3c4d5e6f7081-1--d87543-");
    // every header the library can parse parses, with room to spare
    std::uint64_t all = WREN_HF_MASK(WREN_HF_VIA) | WREN_HF_MASK(WREN_HF_RECORD_ROUTE) | WREN_HF_MASK(WREN_HF_CONTACT) |
                        WREN_HF_MASK(WREN_HF_TO) | WREN_HF_MASK(WREN_HF_FROM) | WREN_HF_MASK(WREN_HF_CSEQ) |
                        WREN_HF_MASK(WREN_HF_CALL_ID) | WREN_HF_MASK(WREN_HF_CONTENT_TYPE);
    ASSERT_EQ(wren_sip_msg_parse_hdrs(m.get(), all, 0), 0);
    EXPECT_EQ(m->hdr_masks.parsed & all, all);
    // After every parseable header is parsed, more than 1024 bytes of the message's heap must
    // remain free.
    EXPECT_GT(m->heap.tsize - m->heap.alen, 1024u);
}

TEST(WrenMsgTid, IdentityAndHashes) {
    Msg m = parse(req() );
    ASSERT_NE(m, nullptr);
    wren_sip_tid tid{};
    ASSERT_EQ(wren_sip_msg_get_tid(m.get(), &tid), 0);
    EXPECT_EQ(T(*tid.call_id), "cid-1");
    EXPECT_EQ(T(*tid.from_tag), "ft");
    EXPECT_EQ(T(*tid.vbranch), "z9hG4bK-77");
    EXPECT_EQ(tid.cseq->val, 1u);
    // The expected hash chains murmur3 over the Call-ID, the From tag and the branch, each seeded
    // with the previous result. It then adds one byte for the method type, 5 for INVITE, and the
    // CSeq number as four little-endian bytes.
    std::uint32_t h = wren_murmur3_32("cid-1", 5, 0);
    h = wren_murmur3_32("ft", 2, h);
    h = wren_murmur3_32("z9hG4bK-77", 10, h);
    unsigned char t = 5;
    h = wren_murmur3_32(&t, 1, h);
    unsigned char num[4] = {1, 0, 0, 0};
    h = wren_murmur3_32(num, 4, h);
    EXPECT_EQ(tid.hash, h);
    // unknown methods hash their text
    Msg f = parse(req("", "", "FOO sip:b@h SIP/2.0", "1 FOO"));
    ASSERT_NE(f, nullptr);
    wren_sip_tid tf{};
    ASSERT_EQ(wren_sip_msg_get_tid(f.get(), &tf), 0);
    std::uint32_t hf = wren_murmur3_32("cid-1", 5, 0);
    hf = wren_murmur3_32("ft", 2, hf);
    hf = wren_murmur3_32("z9hG4bK-77", 10, hf);
    hf = wren_murmur3_32("FOO", 3, hf);
    EXPECT_EQ(tf.hash, wren_murmur3_32(num, 4, hf));

    wren_str cid = WREN_STR_LIT("c"), ft = WREN_STR_LIT("f"), tt = WREN_STR_LIT("t");
    // The dialog hash chains the Call-ID, From tag and To tag. The transaction form adds a method
    // byte and the CSeq as four little-endian bytes, for example {7,0,0,0} for CSeq 7.
    std::uint32_t d = wren_murmur3_32("t", 1, wren_murmur3_32("f", 1, wren_murmur3_32("c", 1, 0)));
    EXPECT_EQ(wren_sip_dialog_hash(&cid, &ft, &tt), d);
    unsigned char bye = 2, n7[4] = {7, 0, 0, 0};
    EXPECT_EQ(wren_sip_dialog_tid_hash(&cid, &ft, &tt, 7, 2), wren_murmur3_32(n7, 4, wren_murmur3_32(&bye, 1, d)));
}

TEST(WrenMsgTid, MissingOrAmbiguousParts) {
    Msg two_via = parse("OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h1;branch=b1\r\nVia: SIP/2.0/UDP h2;branch=b2\r\n"
                        "From: <sip:a@h>;tag=x\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n");
    ASSERT_NE(two_via, nullptr);
    wren_sip_tid tid{};
    // With two Via lines, the identity uses the first. Reading the identity leaves Via unparsed
    // but marks CSeq as parsed.
    ASSERT_EQ(wren_sip_msg_get_tid(two_via.get(), &tid), 0);
    EXPECT_EQ(T(*tid.vbranch), "b1");
    EXPECT_FALSE(two_via->hdr_masks.parsed & WREN_HF_MASK(WREN_HF_VIA));
    EXPECT_TRUE(two_via->hdr_masks.parsed & WREN_HF_MASK(WREN_HF_CSEQ));

    // Each of these duplicates still parses, but makes the transaction identity ambiguous, so
    // get_tid returns -1.
    const char* bad_extra[] = {
        "From: <sip:z@h>;tag=y\r\n", // second From
        "Call-ID: other\r\n",        // second Call-ID
        "CSeq: 2 INVITE\r\n",        // second CSeq
    };
    for (const char* e : bad_extra) {
        Msg m = parse(req(e));
        ASSERT_NE(m, nullptr) << e;
        EXPECT_EQ(wren_sip_msg_get_tid(m.get(), &tid), -1) << e;
    }
    // In order: a Via with no branch, an empty branch, a From with no tag, an empty Call-ID, no
    // Call-ID at all, and a Via that cannot be parsed. Each message parses, but none yields an
    // identity.
    const char* bad_msgs[] = {
        "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nFrom: <sip:a@h>;tag=x\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
        "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=\r\nFrom: <sip:a@h>;tag=x\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
        "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=b\r\nFrom: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
        "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=b\r\nFrom: <sip:a@h>;tag=x\r\nCall-ID:\r\nCSeq: 1 OPTIONS\r\n\r\n",
        "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=b\r\nFrom: <sip:a@h>;tag=x\r\nCSeq: 1 OPTIONS\r\n\r\n",
        "OPTIONS sip:a@b SIP/2.0\r\nVia: garbage\r\nFrom: <sip:a@h>;tag=x\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
    };
    for (const char* b : bad_msgs) {
        Msg m = parse(b);
        ASSERT_NE(m, nullptr) << b;
        EXPECT_EQ(wren_sip_msg_get_tid(m.get(), &tid), -1) << b;
    }
}

// Parameter names are compared without regard to case (RFC 3261 section 7.3.1): the
// transaction identity, a loose route and the Via parameters of RFC 3581 are found whatever
// their spelling; the values stay case-sensitive.
TEST(WrenParamCase, NamesIgnoreCase) {
    struct Case {
        const char* via_params;  // after the sent-by
        const char* from_params; // after From's address
        const char* branch;      // expected branch (null: no identity)
        const char* tag;         // expected From tag
    } cases[] = {
        {";branch=z9hG4bK-1", ";tag=a", "z9hG4bK-1", "a"},
        {";Branch=z9hG4bK-1", ";TAG=a", "z9hG4bK-1", "a"},
        {";BRANCH=z9hG4bK-X;RPORT", ";Tag=B", "z9hG4bK-X", "B"},
        {";branchx=z9hG4bK-1", ";tag=a", nullptr, nullptr},
        {";branch=z9hG4bK-1", ";tagx=a", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::string text = std::string("OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h") + c.via_params +
                           "\r\nFrom: <sip:a@h>" + c.from_params + "\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n";
        Msg m = parse(text);
        ASSERT_NE(m, nullptr) << text;
        wren_sip_tid tid{};
        int rc = wren_sip_msg_get_tid(m.get(), &tid);
        // A null branch marks a row where a parameter name only starts with branch or tag. Such a
        // row must yield no identity, because names must match in full.
        if (c.branch == nullptr) {
            EXPECT_EQ(rc, -1) << text;
            continue;
        }
        ASSERT_EQ(rc, 0) << text;
        EXPECT_EQ(T(*tid.vbranch), c.branch);
        EXPECT_EQ(T(*tid.from_tag), c.tag);
    }
    struct UriCase {
        const char* uri;
        const char* name;
        bool found;
    } uris[] = {
        {"sip:p1.example;lr", "lr", true},       {"sip:p1.example;LR", "lr", true},
        {"sip:p1.example;Lr=on", "lr", true},    {"sip:p1.example;lrx", "lr", false},
        {"sip:h;Transport=udp", "transport", true}, {"sip:h;MADDR=10.0.0.1", "maddr", true},
    };
    for (const auto& c : uris) {
        // Each URI is parsed into its own fresh heap.
        alignas(8) unsigned char buf[1024];
        wren_msg_heap h;
        wren_msg_heap_init(&h, buf, sizeof buf, nullptr, 0);
        wren_str s = wren_str_cstr(c.uri);
        const wren_sip_uri* u = wren_sip_uri_parse(&h, &s);
        ASSERT_NE(u, nullptr) << c.uri;
        EXPECT_EQ(wren_sip_uri_get_param(u, c.name) != nullptr, c.found) << c.uri;
    }
    Msg m = parse(req("Contact: <sip:b@h>;EXPIRES=60;Q=0.5\r\n"));
    ASSERT_NE(m, nullptr);
    // The Contact parameters are written in upper case and looked up in lower case. The Via lookup
    // below does the reverse, asking for "BRANCH" against ";branch".
    ASSERT_EQ(wren_sip_msg_parse_hdrs(m.get(), WREN_HF_MASK(WREN_HF_CONTACT) | WREN_HF_MASK(WREN_HF_VIA), 1), 0);
    const wren_sip_hdr_nameaddr* c = wren_sip_msg_first_hdr(m.get(), WREN_HF_CONTACT)->parsed.contact;
    ASSERT_NE(wren_sip_hdr_nameaddr_get_param(c, "expires"), nullptr);
    EXPECT_EQ(T(*wren_sip_hdr_nameaddr_get_param(c, "expires")), "60");
    EXPECT_EQ(T(*wren_sip_hdr_nameaddr_get_param(c, "q")), "0.5");
    EXPECT_EQ(T(*wren_sip_hdr_via_get_param(wren_sip_msg_first_hdr(m.get(), WREN_HF_VIA)->parsed.via, "BRANCH")),
              "z9hG4bK-77");
}

TEST(WrenMsgBuild, FullNamesAndContentLengthLast) {
    // A response written with compact names: v, l, f, i and t.
    Msg m = parse("SIP/2.0 180 Ringing\r\nv: SIP/2.0/UDP h;branch=b\r\nl: 4\r\nf: <sip:a@h>;tag=1\r\ni: abc\r\n"
                  "t: <sip:b@h>\r\nCSeq: 3 INVITE\r\n\r\nbody");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(wren_sip_msg_parse_hdrs(m.get(), WREN_HF_MASK(WREN_HF_VIA) | WREN_HF_MASK(WREN_HF_CSEQ), 0), 0);
    std::vector<unsigned char> buf(4096);
    wren_msg_heap h;
    wren_msg_heap_init(&h, buf.data(), buf.size(), nullptr, 0);
    wren_str out;
    ASSERT_EQ(wren_sip_msg_build(&h, m.get(), &out), 0);
    // Compact names are written out in full and the headers keep their order, except that
    // Content-Length moves to the end, just before the body.
    EXPECT_EQ(T(out), "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP h;branch=b\r\nFrom: <sip:a@h>;tag=1\r\nCall-ID: abc\r\n"
                      "To: <sip:b@h>\r\nCSeq: 3 INVITE\r\nContent-Length: 4\r\n\r\nbody");
    // After a build, the message's on-wire text points at the output the build just produced.
    EXPECT_EQ(m->onwire.s.ro, out.s.ro);
    // too small a heap fails without writing past it
    for (std::size_t n = 8; n < out.l; n += 7) {
        std::vector<unsigned char> small(n + 16, 0xee);
        wren_msg_heap hs;
        wren_msg_heap_init(&hs, small.data(), n, nullptr, 0);
        wren_str o2;
        EXPECT_EQ(wren_sip_msg_build(&hs, m.get(), &o2), -1) << n;
        EXPECT_EQ(small[n + 8], 0xee);
    }
}

TEST(WrenMsgDump, EscapesWireBytes) {
    // An escape sequence in the Subject and a control byte in the body must appear in the dump
    // only in escaped form.
    Msg m = parse(req("Subject: evil\x1b[31m\r\n", "x\x01y"));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(wren_sip_msg_parse_hdrs(m.get(), WREN_HF_MASK(WREN_HF_VIA) | WREN_HF_MASK(WREN_HF_FROM), 0), 0);
    testing::internal::CaptureStderr();
    wren_sip_msg_dump(m.get(), "dump");
    wren_sip_tid tid{};
    ASSERT_EQ(wren_sip_msg_get_tid(m.get(), &tid), 0);
    wren_sip_tid_dump(&tid, "dump", "tid");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("I dump: start line = \"INVITE sip:b@h SIP/2.0\""), std::string::npos);
    EXPECT_NE(out.find("  .parsed.rl.ruri->.host = \"h\""), std::string::npos);
    EXPECT_NE(out.find("  .parsed->via.sent_by.host = \"a.example\""), std::string::npos);
    EXPECT_NE(out.find("  .parsed->from.params[0] = \"tag\"=\"ft\""), std::string::npos);
    EXPECT_NE(out.find("  .value = \"evil\\x1b[31m\""), std::string::npos);
    EXPECT_NE(out.find("body[3] = \"x\\x01y\""), std::string::npos);
    EXPECT_NE(out.find("tid.cseq.method = \"INVITE\" (5)"), std::string::npos);
    // No raw escape byte may reach stderr, whatever text the message carried.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

} // namespace
