// The public message corpus through the path the transaction layer takes (message parse, then
// the transaction identity): one table of verdicts and fields, every prefix and byte flips of
// every message, and the round trip of the call-flow examples.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corpus_util.h"
#include "wren_sip_msg.h"

namespace {

// Converts a wren_str to std::string; a null pointer becomes "", so a string with no storage
// yields an empty result and std::string is never built from a null pointer.
std::string T(const wren_str& s) { return std::string(s.s.ro != nullptr ? s.s.ro : "", s.l); }

// Lets Msg release a parsed message through wren_sip_msg_dtor on every way out of a test,
// including the early return of a failed ASSERT.
struct MsgDel {
    void operator()(wren_msg* m) const { wren_sip_msg_dtor(m); }
};
using Msg = std::unique_ptr<wren_msg, MsgDel>;

// The whole file as bytes; a file that cannot be opened yields an empty vector, which each caller
// asserts against.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Paths of the form "sub/name.sip" from both corpus subdirectories; a missing directory is
// skipped, so an absent corpus shows up as a wrong count rather than an error here.
std::vector<std::string> corpus_files() {
    std::vector<std::string> out;
    for (const char* sub : {"sip-torture", "sip-examples"}) {
        std::string dir = wrentest::corpus_dir() + "/" + sub;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) {
            continue;
        }
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // Keeps names ending in ".sip"; the size check excludes a name that is only the
            // suffix.
            if (n.size() > 4 && n.substr(n.size() - 4) == ".sip") {
                out.push_back(std::string(sub) + "/" + n);
            }
        }
        closedir(d);
    }
    // readdir gives no order, so the list is sorted to compare equal with the sorted file names of
    // the table.
    std::sort(out.begin(), out.end());
    return out;
}

// The headers of one id in message order.
std::vector<const wren_sip_hdr*> hdrs_of(const wren_msg* m, unsigned id) {
    // A linear scan over all nhdrs entries, matched on cantype; the pointers point into m->hdrs
    // and stay valid while m lives.
    std::vector<const wren_sip_hdr*> v;
    for (std::uint32_t i = 0; i < m->nhdrs; i++) {
        if (m->hdrs[i].hf_type->cantype == id) {
            v.push_back(&m->hdrs[i]);
        }
    }
    return v;
}

// REJECT: the parse returns null; NO_TID: it parses but wren_sip_msg_get_tid fails; ACCEPT: both
// succeed.
enum Verdict { REJECT, NO_TID, ACCEPT };

// One corpus file and what the parse must give: body is the expected body length, and check, when
// not null, runs extra assertions on the parsed message.
struct Row {
    const char* file;
    Verdict verdict;
    const char* reason; // part of the parser's reason for REJECT
    const char* what;   // method or status code
    std::size_t body;
    bool to_from_parse; // To and From both parse
    std::function<void(wren_msg*)> check;
};

// Built once on the first call; it must name every corpus file exactly once, which
// TableCoversEveryMessage enforces.
const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        // RFC 4475 3.1.1: valid messages
        {"sip-torture/wsinv.sip", ACCEPT, "", "INVITE", 150, true,
         [](wren_msg* m) {
             wren_sip_tid t{};
             // An ASSERT inside a check lambda returns from the lambda only, so the remaining
             // checks of this row are skipped but the test goes on to the next row.
             ASSERT_EQ(wren_sip_msg_get_tid(m, &t), 0);
             EXPECT_EQ(T(*t.from_tag), "98asjd8");
             EXPECT_EQ(t.cseq->val, 9u);
             auto vias = hdrs_of(m, WREN_HF_VIA);
             ASSERT_EQ(vias.size(), 3u);
             // The Via pointers were taken before this call and are read after it, so the parse
             // fills the parsed fields of the headers in place.
             ASSERT_EQ(wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_VIA), 0), 0);
             EXPECT_EQ(T(vias[0]->parsed.via->sent_by.host), "192.0.2.2");
             EXPECT_EQ(T(vias[1]->parsed.via->sent_protocol.transport), "TCP");
             EXPECT_EQ(T(vias[1]->parsed.via->sent_by.host), "spindle.example.com");
             EXPECT_EQ(T(*wren_sip_hdr_via_get_param(vias[2]->parsed.via, "branch")), "z9hG4bK30239");
             // The transaction branch differs from the third Via's branch read just above, so the
             // two come from different Via headers.
             EXPECT_EQ(T(*t.vbranch), "390skdjuw");
             ASSERT_EQ(wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_TO) | WREN_HF_MASK(WREN_HF_CONTACT), 0), 0);
             EXPECT_EQ(T(*wren_sip_hdr_nameaddr_get_param(hdrs_of(m, WREN_HF_TO)[0]->parsed.to, "tag")), "1918181833n");
             auto* c = hdrs_of(m, WREN_HF_CONTACT)[0]->parsed.contact;
             // The display name keeps its quotes and backslash escapes as written on the wire.
             EXPECT_EQ(T(c->display_name), "\"Quoted string \\\"\\\"\"");
             EXPECT_EQ(c->nparams, 3);
         }},
        {"sip-torture/intmeth.sip", ACCEPT, "", "!interesting-Method0123456789_*+`.%indeed'~", 0, true,
         [](wren_msg* m) { EXPECT_EQ(m->sline.parsed.rl.method->cantype, 0); }},
        {"sip-torture/esc01.sip", ACCEPT, "", "INVITE", 150, true, nullptr},
        {"sip-torture/escnull.sip", ACCEPT, "", "REGISTER", 0, true,
         [](wren_msg* m) { EXPECT_EQ(hdrs_of(m, WREN_HF_CONTACT).size(), 2u); }},
        {"sip-torture/esc02.sip", ACCEPT, "", "RE%47IST%45R", 0, true,
         [](wren_msg* m) {
             // An escaped method name is not unescaped: it stays an extension method with cantype
             // 0 rather than REGISTER.
             EXPECT_EQ(m->sline.parsed.rl.method->cantype, 0);
             auto c = hdrs_of(m, WREN_HF_CONTACT);
             ASSERT_EQ(c.size(), 2u);
             ASSERT_EQ(wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_CONTACT), 0), 0);
             EXPECT_EQ(T(c[0]->parsed.contact->addr_spec), "sip:alias1@host1.example.com");
             EXPECT_EQ(T(c[1]->parsed.contact->addr_spec), "sip:alias3@host3.example.com");
         }},
        {"sip-torture/lwsdisp.sip", ACCEPT, "", "OPTIONS", 0, true, nullptr},
        // the top Via of this one carries no branch: no transaction can be matched on it
        {"sip-torture/longreq.sip", NO_TID, "", "INVITE", 150, true,
         [](wren_msg* m) {
             // All 34 Via headers still parse, even though the missing branch makes this row
             // NO_TID.
             EXPECT_EQ(hdrs_of(m, WREN_HF_VIA).size(), 34u);
             EXPECT_EQ(wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_VIA), 0), 0);
         }},
        {"sip-torture/dblreq.sip", ACCEPT, "", "REGISTER", 0, true, [](wren_msg* m) {
             // the INVITE-like octets after the empty line are not part of the message
             std::string t = T(m->onwire);
             // onwire ends right after the first empty line, so the following octets are neither
             // body nor a second message.
             EXPECT_EQ(t.find("\r\n\r\n") + 4, t.size());
             EXPECT_EQ(t.find("INVITE"), std::string::npos);
         }},
        {"sip-torture/semiuri.sip", ACCEPT, "", "OPTIONS", 0, true,
         [](wren_msg* m) { EXPECT_EQ(T(m->sline.parsed.rl.ruri->user), "user;par=u%40example.net"); }},
        {"sip-torture/transports.sip", ACCEPT, "", "OPTIONS", 0, true,
         [](wren_msg* m) {
             ASSERT_EQ(wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_VIA), 0), 0);
             // Transports in header order; an unknown one is kept as written.
             std::vector<std::string> tr;
             for (auto* h : hdrs_of(m, WREN_HF_VIA)) {
                 tr.push_back(T(h->parsed.via->sent_protocol.transport));
             }
             EXPECT_EQ(tr, (std::vector<std::string>{"UDP", "SCTP", "TLS", "UNKNOWN", "TCP"}));
         }},
        {"sip-torture/mpart01.sip", ACCEPT, "", "MESSAGE", 553, true, nullptr},
        {"sip-torture/unreason.sip", ACCEPT, "", "200", 154, true, nullptr},
        {"sip-torture/noreason.sip", ACCEPT, "", "100", 0, true,
         [](wren_msg* m) { EXPECT_EQ(m->sline.parsed.sl.status.reason_phrase.l, 0u); }},
        // RFC 4475 3.1.2: invalid messages
        {"sip-torture/badinv01.sip", NO_TID, "", "INVITE", 152, true, nullptr}, // top Via ";;"

        {"sip-torture/clerr.sip", REJECT, "Content-Length larger", "", 0, false, nullptr},
        {"sip-torture/ncl.sip", REJECT, "bad Content-Length", "", 0, false, nullptr},
        {"sip-torture/scalar02.sip", REJECT, "bad CSeq", "", 0, false, nullptr},
        {"sip-torture/scalarlg.sip", NO_TID, "", "503", 0, true, nullptr},
        // liberal: the open quote stops To from parsing, so nothing that needs To can use it
        {"sip-torture/quotbal.sip", ACCEPT, "", "INVITE", 152, false, nullptr},
        {"sip-torture/ltgtruri.sip", REJECT, "start line", "", 0, false, nullptr},
        {"sip-torture/lwsruri.sip", REJECT, "start line", "", 0, false, nullptr},
        {"sip-torture/lwsstart.sip", REJECT, "start line", "", 0, false, nullptr},
        {"sip-torture/trws.sip", REJECT, "start line", "", 0, false, nullptr},
        // liberal: the escaped headers stay in the URI, unforwarded
        {"sip-torture/escruri.sip", ACCEPT, "", "INVITE", 150, true, nullptr},
        {"sip-torture/baddate.sip", ACCEPT, "", "INVITE", 150, true, nullptr},
        {"sip-torture/regbadct.sip", ACCEPT, "", "REGISTER", 0, true, nullptr},
        // liberal: the spaces around To's address inside <> are dropped
        {"sip-torture/badaspec.sip", ACCEPT, "", "OPTIONS", 0, true,
         [](wren_msg* m) {
             ASSERT_EQ(wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_TO), 0), 0);
             // The addr-spec comes back with the spaces inside the angle brackets removed.
             EXPECT_EQ(T(hdrs_of(m, WREN_HF_TO)[0]->parsed.to->addr_spec), "sip:t.watson@example.org");
         }},
        {"sip-torture/baddn.sip", REJECT, "no empty line", "", 0, false, nullptr},
        {"sip-torture/badvers.sip", REJECT, "start line", "", 0, false, nullptr},
        {"sip-torture/mismatch01.sip", REJECT, "CSeq method differs", "", 0, false, nullptr},
        {"sip-torture/mismatch02.sip", REJECT, "CSeq method differs", "", 0, false, nullptr},
        {"sip-torture/bigcode.sip", REJECT, "start line", "", 0, false, nullptr},
        // RFC 4475 3.2 and 3.3
        {"sip-torture/badbranch.sip", ACCEPT, "", "OPTIONS", 0, true,
         [](wren_msg* m) {
             wren_sip_tid t{};
             ASSERT_EQ(wren_sip_msg_get_tid(m, &t), 0);
             // A branch that is only the magic cookie still yields a transaction identity.
             EXPECT_EQ(T(*t.vbranch), "z9hG4bK");
         }},
        {"sip-torture/insuf.sip", NO_TID, "", "INVITE", 152, false, nullptr},
        {"sip-torture/unkscm.sip", ACCEPT, "", "OPTIONS", 0, true,
         [](wren_msg* m) { EXPECT_EQ(T(m->sline.parsed.rl.ruri->proto), "nobodyKnowsThisScheme"); }},
        {"sip-torture/novelsc.sip", ACCEPT, "", "OPTIONS", 0, true, nullptr},
        {"sip-torture/unksm2.sip", ACCEPT, "", "REGISTER", 0, true, nullptr},
        {"sip-torture/bext01.sip", ACCEPT, "", "OPTIONS", 0, true, nullptr},
        {"sip-torture/invut.sip", ACCEPT, "", "INVITE", 40, true, nullptr},
        {"sip-torture/regaut01.sip", ACCEPT, "", "REGISTER", 0, true, nullptr},
        // two Call-IDs, CSeqs, Froms: which one would the transaction be?
        {"sip-torture/multi01.sip", NO_TID, "", "INVITE", 154, true, nullptr},
        {"sip-torture/mcl01.sip", REJECT, "conflicting Content-Length", "", 0, false, nullptr},
        {"sip-torture/bcast.sip", ACCEPT, "", "200", 154, true, nullptr},
        {"sip-torture/zeromf.sip", ACCEPT, "", "OPTIONS", 0, true, nullptr},
        {"sip-torture/cparam01.sip", ACCEPT, "", "REGISTER", 0, true, nullptr},
        {"sip-torture/cparam02.sip", ACCEPT, "", "REGISTER", 0, true, nullptr},
        {"sip-torture/regescrt.sip", ACCEPT, "", "REGISTER", 0, true, nullptr},
        {"sip-torture/sdp01.sip", ACCEPT, "", "INVITE", 150, true, nullptr},
        // RFC 2543 syntax: no branch, no From tag
        {"sip-torture/inv2543.sip", NO_TID, "", "INVITE", 105, true, nullptr}, // no Content-Length: the rest
        // RFC 3261 call flows and the digest examples
        {"sip-examples/composed-rfc3261-24.2-F1-INVITE-with-sdp.sip", ACCEPT, "", "INVITE", 150, true, nullptr},
        {"sip-examples/draft-smith-auth-3.1.1-401-Unauthorized.sip", ACCEPT, "", "401", 0, true,
         [](wren_msg* m) {
             ASSERT_EQ(wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_WWW_AUTHENTICATE), 0), 0);
             auto* a = hdrs_of(m, WREN_HF_WWW_AUTHENTICATE)[0]->parsed.auth;
             EXPECT_EQ(T(a->scheme), "Digest");
             EXPECT_EQ(T(a->realm), "biloxi.com");
             // A challenge without qop leaves qop with length 0.
             EXPECT_EQ(a->qop.l, 0u);
         }},
        {"sip-examples/draft-smith-auth-3.2.1-401-Unauthorized-qop.sip", ACCEPT, "", "401", 0, true,
         [](wren_msg* m) {
             ASSERT_EQ(wren_sip_msg_parse_hdrs(m, WREN_HF_MASK(WREN_HF_WWW_AUTHENTICATE), 0), 0);
             // A qop list stays one string with its comma, not split into values.
             EXPECT_EQ(T(hdrs_of(m, WREN_HF_WWW_AUTHENTICATE)[0]->parsed.auth->qop), "auth,auth-int");
         }},
        // the draft's From has no tag
        {"sip-examples/draft-smith-auth-3.5.2-INVITE-auth-int-with-sdp.sip", NO_TID, "", "INVITE", 243, true, nullptr},
        {"sip-examples/rfc3261-24.1-F1-REGISTER.sip", ACCEPT, "", "REGISTER", 0, true, nullptr},
        {"sip-examples/rfc3261-24.1-F2-200-OK-REGISTER.sip", ACCEPT, "", "200", 0, true, nullptr},
        // the RFC leaves the SDP out but keeps its Content-Length
        {"sip-examples/rfc3261-24.2-F1-INVITE.sdp-not-shown.sip", REJECT, "Content-Length larger", "", 0, false, nullptr},
        {"sip-examples/rfc3261-24.2-F11-200-OK-INVITE.sdp-not-shown.sip", REJECT, "Content-Length larger", "", 0, false,
         nullptr},
        {"sip-examples/rfc3261-24.2-F5-INVITE-proxied.sdp-not-shown.sip", REJECT, "Content-Length larger", "", 0, false,
         nullptr},
        {"sip-examples/rfc3261-24.2-F12-ACK.sip", ACCEPT, "", "ACK", 0, true, nullptr},
        {"sip-examples/rfc3261-24.2-F13-BYE.sip", ACCEPT, "", "BYE", 0, true, nullptr},
        {"sip-examples/rfc3261-24.2-F14-200-OK-BYE.sip", ACCEPT, "", "200", 0, true, nullptr},
        {"sip-examples/rfc3261-24.2-F2-100-Trying.sip", ACCEPT, "", "100", 0, true, nullptr},
        {"sip-examples/rfc3261-24.2-F6-180-Ringing.sip", ACCEPT, "", "180", 0, true,
         [](wren_msg* m) { EXPECT_EQ(hdrs_of(m, WREN_HF_VIA).size(), 3u); }},
        {"sip-examples/rfc3261-24.2-F8-180-Ringing.sip", ACCEPT, "", "180", 0, true, nullptr},
    };
    return rows;
}

// Comparing the sorted lists fails both on a corpus file with no row and on a row with no file;
// the count assertion stops early when the corpus directory is wrong.
TEST(WrenCorpus, TableCoversEveryMessage) {
    std::vector<std::string> files = corpus_files();
    ASSERT_EQ(files.size(), 64u) << "corpus not found under " << wrentest::corpus_dir();
    std::vector<std::string> listed;
    for (const Row& r : table()) {
        listed.push_back(r.file);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, files);
}

TEST(WrenCorpus, VerdictsAndFields) {
    for (const Row& r : table()) {
        SCOPED_TRACE(r.file);
        std::vector<unsigned char> data = read_file(wrentest::corpus_dir() + "/" + r.file);
        ASSERT_FALSE(data.empty());
        wren_msg_parse_err err{};
        // err is filled only when the parse fails, so the checks below read it only for REJECT
        // rows.
        Msg m(wren_sip_msg_ctor_fromwire(data.data(), data.size(), &err));
        if (r.verdict == REJECT) {
            EXPECT_EQ(m, nullptr);
            // Every rejection in the table is expected to carry the same error number, and reason
            // must contain the row's text.
            EXPECT_EQ(err.erRNo, 12);
            ASSERT_NE(err.reason, nullptr);
            EXPECT_NE(std::string(err.reason).find(r.reason), std::string::npos) << err.reason;
            // A rejected message has no fields to compare, so the row ends here.
            continue;
        }
        ASSERT_NE(m, nullptr) << (err.reason != nullptr ? err.reason : "");
        wren_sip_tid tid{};
        // Identity must succeed for ACCEPT rows and fail for NO_TID rows.
        EXPECT_EQ(wren_sip_msg_get_tid(m.get(), &tid) == 0, r.verdict == ACCEPT);
        if (m->kind == WREN_SIP_MSG_REQ) {
            // Requests are compared by the method exactly as written on the wire; responses by the
            // status code in decimal.
            EXPECT_EQ(T(m->sline.parsed.rl.onwire.method), r.what);
        } else {
            EXPECT_EQ(std::to_string(m->sline.parsed.sl.status.code), r.what);
        }
        EXPECT_EQ(m->body.l, r.body);
        // To and From are parsed together, and success must match the row's to_from_parse flag.
        bool tf = wren_sip_msg_parse_hdrs(m.get(), WREN_HF_MASK(WREN_HF_TO) | WREN_HF_MASK(WREN_HF_FROM), 1) == 0;
        EXPECT_EQ(tf, r.to_from_parse);
        if (r.check) {
            r.check(m.get());
        }
    }
}

// Everything the library can parse in a message, to reach every parser from the corpus.
const std::uint64_t parseable = WREN_HF_MASK(WREN_HF_CSEQ) | WREN_HF_MASK(WREN_HF_CALL_ID) | WREN_HF_MASK(WREN_HF_CONTACT) |
                                WREN_HF_MASK(WREN_HF_CONTENT_TYPE) | WREN_HF_MASK(WREN_HF_EXPIRES) |
                                WREN_HF_MASK(WREN_HF_FROM) | WREN_HF_MASK(WREN_HF_PROXY_AUTHENTICATE) |
                                WREN_HF_MASK(WREN_HF_RECORD_ROUTE) | WREN_HF_MASK(WREN_HF_ROUTE) |
                                WREN_HF_MASK(WREN_HF_TO) | WREN_HF_MASK(WREN_HF_VIA) |
                                WREN_HF_MASK(WREN_HF_WWW_AUTHENTICATE);

// One datagram through every operation that reads it; a sanitizer build reports any read or
// write outside the buffers.
void exercise(const unsigned char* p, std::size_t n) {
    // A datagram that does not parse has nothing further to exercise.
    Msg m(wren_sip_msg_ctor_fromwire(p, n, nullptr));
    if (m == nullptr) {
        return;
    }
    wren_sip_tid tid{};
    (void)wren_sip_msg_get_tid(m.get(), &tid);
    // One mask per call, so each parser in parseable is reached whatever the others return.
    for (int id = 0; id < WREN_HDR_DB_SIZE; id++) {
        if (parseable & WREN_HF_MASK(id)) {
            (void)wren_sip_msg_parse_hdrs(m.get(), WREN_HF_MASK(id), 0);
        }
    }
    // Output room is twice the input plus 4096 bytes; the heap hands out this vector's storage.
    std::vector<unsigned char> out(2 * n + 4096);
    wren_msg_heap h;
    wren_msg_heap_init(&h, out.data(), out.size(), nullptr, 0);
    wren_str s;
    // Only responses, and requests whose method has a nonzero cantype, are rebuilt;
    // extension-method requests are parsed but not built.
    if (m->kind == WREN_SIP_MSG_RES || m->sline.parsed.rl.method->cantype != 0) {
        (void)wren_sip_msg_build(&h, m.get(), &s);
    }
}

// Where the headers of a datagram end (after the first empty line), or npos.
std::size_t header_end(const std::vector<unsigned char>& d) {
    static const unsigned char crlf2[] = {'\r', '\n', '\r', '\n'};
    auto it = std::search(d.begin(), d.end(), std::begin(crlf2), std::end(crlf2));
    // The offset just past the first CRLF CRLF; for "A\r\n\r\nB" the match is at 1, so 5 is
    // returned, where the body starts.
    return it == d.end() ? std::string::npos : static_cast<std::size_t>(it - d.begin()) + 4;
}

// Every prefix of every message: before its empty line nothing is a message; inside a body that
// a Content-Length announces, nothing is either; past it (or without one) the prefix is the same
// message; the whole of it gets its verdict from the table.
TEST(WrenCorpus, EveryPrefix) {
    ASSERT_EQ(corpus_files().size(), 64u) << "corpus not found under " << wrentest::corpus_dir();
    std::size_t accepted = 0, rejected = 0;
    for (const Row& r : table()) {
        SCOPED_TRACE(r.file);
        std::vector<unsigned char> data = read_file(wrentest::corpus_dir() + "/" + r.file);
        ASSERT_FALSE(data.empty());
        const std::size_t he = header_end(data);
        // The verdict on the whole datagram sets what each prefix must give.
        Msg whole(wren_sip_msg_ctor_fromwire(data.data(), data.size(), nullptr));
        ASSERT_EQ(whole != nullptr, r.verdict != REJECT);
        const bool has_cl = whole && (whole->hdr_masks.present & WREN_HF_MASK(WREN_HF_CONTENT_LENGTH));
        const std::size_t body = whole ? whole->body.l : 0;
        // n runs from 0 to the full size inclusive, so the empty datagram and the whole one are
        // both tried.
        for (std::size_t n = 0; n <= data.size(); n++) {
            // an exact-size copy, so a read past the datagram is a read past the allocation
            std::unique_ptr<unsigned char[]> b(new unsigned char[n + (n == 0)]);
            // The iterator offset needs a signed type; only the first n bytes are copied into the
            // exact-size buffer.
            std::copy(data.begin(), data.begin() + static_cast<long>(n), b.get());
            Msg m(wren_sip_msg_ctor_fromwire(b.get(), n, nullptr));
            (m ? accepted : rejected)++;
            // Example with the header end at 300 and a Content-Length body of 150: prefixes of 0
            // to 449 bytes must be rejected, and from 450 on they parse with a 150-byte body. For
            // REJECT rows whole is null, so only prefixes before the empty line are checked.
            if (he == std::string::npos || n < he || (has_cl && n < he + body)) {
                EXPECT_EQ(m, nullptr) << n;
            } else if (whole) {
                ASSERT_NE(m, nullptr) << n;
                // Without Content-Length the body is everything after the empty line, so it grows
                // with n.
                EXPECT_EQ(m->body.l, has_cl ? body : n - he) << n;
                wren_sip_tid a{}, c{};
                // Only the return codes of the two identity calls are compared, not the identity
                // fields.
                EXPECT_EQ(wren_sip_msg_get_tid(m.get(), &a), wren_sip_msg_get_tid(whole.get(), &c)) << n;
            }
            // Every prefix, parsed or not, goes through every reader of a message.
            exercise(b.get(), n);
        }
    }
    EXPECT_GT(accepted, 0u);
    // All prefixes before the empty line are rejected, so rejections outnumber acceptances.
    EXPECT_GT(rejected, accepted);
}

// Byte flips through every message: a flip inside the body of a message that parses changes
// that byte of the body and nothing else; flips in the headers go through every operation that
// reads a message (a sanitizer build catches any stray access) and must both pass and fail.
TEST(WrenCorpus, ByteFlips) {
    ASSERT_EQ(corpus_files().size(), 64u) << "corpus not found under " << wrentest::corpus_dir();
    // Thirteen replacement bytes: NUL, CR, LF, the SIP separators, a backslash and 0xff.
    const unsigned char repl[] = {0x00, '\r', '\n', ',', ';', ':', '"', '<', '>', ' ', '\\', '=', 0xff};
    std::size_t accepted = 0, rejected = 0, body_flips = 0;
    for (const Row& r : table()) {
        SCOPED_TRACE(r.file);
        std::vector<unsigned char> data = read_file(wrentest::corpus_dir() + "/" + r.file);
        std::size_t n = data.size();
        ASSERT_GT(n, 0u);
        Msg whole(wren_sip_msg_ctor_fromwire(data.data(), n, nullptr));
        const std::size_t he = header_end(data);
        // 0 when the whole message is rejected or has no empty line, so no flip of it counts as a
        // body flip.
        const std::size_t body_end = whole && he != std::string::npos ? he + whole->body.l : 0;
        std::unique_ptr<unsigned char[]> b(new unsigned char[n]);
        // every byte of the headers, a stride through long bodies; two replacements per
        // position, taking turns through the separators (the fuzzer covers the rest)
        const std::size_t nrepl = sizeof repl;
        // Every index below 1200, then every seventh: 1200, 1207, 1214 and so on.
        for (std::size_t i = 0; i < n; i += (i < 1200 ? 1 : 7)) {
            for (std::size_t k = 0; k < 2; k++) {
                // With 13 replacements, i = 0 gives repl[0] and repl[6], and i = 1 gives repl[5]
                // and repl[11]; since 6 is not a multiple of 13, the two picks at one position
                // always differ.
                unsigned char rb = repl[(i * 5 + k * 6) % nrepl];
                // Each flip starts from the original bytes, so exactly one byte differs from the
                // corpus message.
                std::copy(data.begin(), data.end(), b.get());
                // A replacement equal to the byte already there would change nothing, so it is
                // skipped.
                if (b[i] == rb) {
                    continue;
                }
                b[i] = rb;
                // A flip inside the body must keep the message parsing, with the same body length
                // and only that one byte of the body changed.
                if (whole && i >= he && i < body_end) {
                    Msg m(wren_sip_msg_ctor_fromwire(b.get(), n, nullptr));
                    ASSERT_NE(m, nullptr) << i;
                    ASSERT_EQ(m->body.l, whole->body.l) << i;
                    EXPECT_EQ(std::memcmp(m->body.s.ro, b.get() + he, m->body.l), 0) << i;
                    EXPECT_EQ(static_cast<unsigned char>(m->body.s.ro[i - he]), rb) << i;
                    body_flips++;
                } else {
                    // Header flips are only counted; the assertions below require both outcomes to
                    // occur somewhere.
                    Msg m(wren_sip_msg_ctor_fromwire(b.get(), n, nullptr));
                    (m ? accepted : rejected)++;
                }
                // Both kinds of flip also go through every reader.
                exercise(b.get(), n);
            }
        }
    }
    EXPECT_GT(body_flips, 0u);
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(rejected, 0u);
}

// Serialises m into a fresh buffer and parses the result.
Msg reserialise(wren_msg* m, std::vector<unsigned char>* buf, std::string* text) {
    // The heap gets twice the original length plus 4096 bytes of zeroed room.
    buf->assign(m->onwire.l * 2 + 4096, 0);
    wren_msg_heap h;
    wren_msg_heap_init(&h, buf->data(), buf->size(), nullptr, 0);
    wren_str s;
    // A failed build returns a null Msg, which every caller asserts against.
    if (wren_sip_msg_build(&h, m, &s) != 0) {
        return nullptr;
    }
    *text = T(s);
    // The returned message is parsed from text, which the caller keeps alive and also compares.
    return Msg(wren_sip_msg_ctor_fromwire(text->data(), text->size(), nullptr));
}

TEST(WrenCorpus, RoundTripOfTheExamples) {
    int done = 0;
    for (const Row& r : table()) {
        // Only the examples that parse are round-tripped; rfind with position 0 tests for the
        // prefix.
        if (std::string(r.file).rfind("sip-examples/", 0) != 0 || r.verdict == REJECT) {
            continue;
        }
        SCOPED_TRACE(r.file);
        std::vector<unsigned char> data = read_file(wrentest::corpus_dir() + "/" + r.file);
        // One pass with the headers left raw, one with every parseable header parsed first, so
        // both ways of writing a header are covered.
        for (bool parse_all : {false, true}) {
            Msg a(wren_sip_msg_ctor_fromwire(data.data(), data.size(), nullptr));
            ASSERT_NE(a, nullptr);
            if (parse_all) {
                // with every header parsed, the builders write the canonical forms
                for (int id = 0; id < WREN_HDR_DB_SIZE; id++) {
                    // Only headers that are both present and parseable are parsed, and each must
                    // parse.
                    if ((parseable & WREN_HF_MASK(id)) && (a->hdr_masks.present & WREN_HF_MASK(id))) {
                        ASSERT_EQ(wren_sip_msg_parse_hdrs(a.get(), WREN_HF_MASK(id), 0), 0) << id;
                    }
                }
            }
            wren_sip_tid ta{}, tb{};
            bool ha = wren_sip_msg_get_tid(a.get(), &ta) == 0;
            std::vector<unsigned char> buf;
            std::string text;
            Msg b = reserialise(a.get(), &buf, &text);
            ASSERT_NE(b, nullptr) << text;
            // Start line, body, header count and header types in order must all survive the
            // rebuild.
            EXPECT_EQ(T(b->sline.onwire), T(a->sline.onwire));
            EXPECT_EQ(T(b->body), T(a->body));
            ASSERT_EQ(b->nhdrs, a->nhdrs);
            for (std::uint32_t i = 0; i < a->nhdrs; i++) {
                EXPECT_EQ(b->hdrs[i].hf_type, a->hdrs[i].hf_type) << i;
                // names always in full
                EXPECT_TRUE(b->hdrs[i].onwire.name.l != 1) << T(b->hdrs[i].onwire.name);
                if (a->hdrs[i].parsed.any == nullptr) { // a parsed one is written in its canonical form
                    EXPECT_EQ(T(b->hdrs[i].onwire.value), T(a->hdrs[i].onwire.value)) << i;
                }
            }
            // Content-Length must be the last header. Here at points at the empty line, rfind
            // finds the line end just before it, and the 16 characters after that line end must be
            // "Content-Length: ".
            if (a->hdr_masks.present & WREN_HF_MASK(WREN_HF_CONTENT_LENGTH)) {
                std::size_t at = text.find("\r\n\r\n");
                std::size_t last = text.rfind("\r\n", at - 1);
                EXPECT_EQ(text.substr(last + 2, 16), "Content-Length: ");
            }
            // The rebuilt message must give the same identity outcome, and when there is one, the
            // same hash and fields.
            ASSERT_EQ(wren_sip_msg_get_tid(b.get(), &tb) == 0, ha);
            if (ha) {
                EXPECT_EQ(ta.hash, tb.hash);
                EXPECT_EQ(T(*ta.call_id), T(*tb.call_id));
                EXPECT_EQ(T(*ta.from_tag), T(*tb.from_tag));
                EXPECT_EQ(T(*ta.vbranch), T(*tb.vbranch));
                EXPECT_EQ(ta.cseq->val, tb.cseq->val);
            }
            // and the second serialisation is the first one again
            std::vector<unsigned char> buf2;
            std::string text2;
            // A second rebuild must reproduce the first text exactly, so building a rebuilt
            // message changes nothing.
            Msg c = reserialise(b.get(), &buf2, &text2);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(text2, text);
            if (parse_all) {
                // With every header parsed, no Via is written under its compact name "v".
                EXPECT_EQ(text.find("\r\nv: "), std::string::npos);
            }
        }
        done++;
    }
    // The table has 12 sip-examples rows that are not REJECT, NO_TID rows included.
    EXPECT_EQ(done, 12);
}

} // namespace
