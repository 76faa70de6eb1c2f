// Test bench of the transaction manager: a virtual clock, a captured send_to and a scripted peer
// that answers the manager's requests and sends it requests of its own. Nothing sleeps and
// nothing goes on the wire; the manager's socket is only bound so that it has a local address.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wren_sip_msg.h"
#include "wren_sip_tm.h"

namespace tmtest {

inline wren_str S(const std::string& s) { return wren_str_make(s.data(), s.size()); }
// Returns an empty string when the length is zero, so the pointer of an empty wren_str is never
// read.
inline std::string str(const wren_str& s) { return s.l ? std::string(s.s.ro, s.l) : std::string(); }

// One successful send_to call: the manager's slot index, the virtual time it went out at, the raw
// message text and the target host and port the manager chose.
struct sent_msg {
    std::size_t index;
    std::uint64_t at;
    std::string text;
    std::string host;
    std::uint16_t port;
};

// Parsed view of a captured message.
struct parsed {
    wren_msg* m = nullptr;
    // m stays null when the text does not parse, and every accessor below then returns an empty
    // string, an empty list or 0.
    explicit parsed(const std::string& text) { m = wren_sip_msg_ctor_fromwire(text.data(), text.size(), nullptr); }
    ~parsed() {
        if (m) wren_sip_msg_dtor(m);
    }
    // Copying is deleted because the destructor frees m, and a copy would free it a second time.
    parsed(const parsed&) = delete;
    parsed& operator=(const parsed&) = delete;
    // Every value of a header id, in order.
    std::vector<std::string> all(std::uint8_t hid) const {
        std::vector<std::string> v;
        // Matches headers by their canonical type id and keeps the raw value as it was on the
        // wire, in message order; the loop condition on m makes a failed parse give an empty list.
        for (std::uint32_t i = 0; m && i < m->nhdrs; i++)
            if (m->hdrs[i].hf_type->cantype == hid) v.push_back(str(m->hdrs[i].onwire.value));
        return v;
    }
    std::string first(std::uint8_t hid) const {
        auto v = all(hid);
        // Returns an empty string for a missing header, so tests compare against "" instead of
        // checking for presence.
        return v.empty() ? std::string() : v[0];
    }
    std::string method() const { return m ? str(m->sline.parsed.rl.onwire.method) : std::string(); }
    std::string ruri() const { return m ? str(m->sline.parsed.rl.onwire.ruri) : std::string(); }
    unsigned code() const { return m ? m->sline.parsed.sl.status.code : 0; }
};

// ";name=value" parameter of a header value (up to the next ';' or '>' or end).
inline std::string param(const std::string& v, const std::string& name) {
    // For example, v = "<sip:a@h>;tag=abc;x=1" and name "tag" find ";tag=" and stop at the next
    // ';', giving "abc". The leading ';' in the key keeps ";ftag=" from matching "tag".
    std::string key = ";" + name + "=";
    auto p = v.find(key);
    if (p == std::string::npos) return std::string();
    p += key.size();
    // A ',' also ends the value, so in a list of header values only the first value's parameter is
    // returned.
    auto e = v.find_first_of(";>,", p);
    return v.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// The test fixture owns the manager and its socket, and time moves only when a test sets now or
// calls run_until.
class bench : public ::testing::Test {
public:
    wren_sip_tm* tm = nullptr;
    int sock = -1;
    std::uint64_t now = 0;
    // Every message send_to accepted, in send order; tests clear it to look at one step at a time.
    std::vector<sent_msg> sent;
    std::size_t nslots = 8;
    // Makes send_to fail for a slot (returns the code) when set.
    std::function<int(std::size_t)> fail_send;
    // The manager is given the address of this member, so it has to live as long as tm.
    wren_sip_tm_callbacks tm_cb{};
    // Passed to the constructor in make, so a test sets it before calling make.
    const wren_sip_tm_id_policy* policy = nullptr;
    // Requests the manager hands to the application.
    std::function<void(const wren_sip_tm_handle_incoming_in*, wren_msg*)> on_request;
    // Filled by each run; run_until reads next_run_at_ms from it.
    wren_sip_tm_run_out last_run{};
    std::size_t timeouts_total = 0;  // over every run
    // Source address of every delivered message and target of the requests the tests open; its
    // host is built from peer_host.
    wren_sip_tm_addr peer{};
    std::string peer_host = "127.0.0.2";

    void SetUp() override {}
    // TearDown does not reset tm or sock, so tests that rebuild inside a loop set them to nullptr
    // and -1 themselves after calling it.
    void TearDown() override {
        if (tm) wren_sip_tm_dtor(tm);
        if (sock >= 0) ::close(sock);
    }

    // The address is zeroed, so its port is 0 and the kernel picks a free loopback port; that port
    // becomes the manager's local address.
    void make(std::size_t slots = 8) {
        nslots = slots;
        sock = ::socket(AF_INET, SOCK_DGRAM, 0);
        // A failed ASSERT only returns from make, not from the test, so the caller keeps running
        // with a half-built bench.
        ASSERT_GE(sock, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        tm_cb.arg = this;
        // The lambda captures nothing, so it converts to the plain function pointer the C callback
        // expects; the bench itself travels in arg.
        tm_cb.incoming_request = [](void* arg, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg) {
            auto* b = static_cast<bench*>(arg);
            if (b->on_request) b->on_request(hin, msg);
        };
        wren_sip_tm_ctor_params p{};
        p.sock = sock;
        p.transport = WREN_SIP_TM_TRANSPORT_UDP;
        p.max_transactions = slots;
        p.callbacks = &tm_cb;
        p.id_policy = policy;
        tm = wren_sip_tm_ctor(&p);
        ASSERT_NE(tm, nullptr);
        peer.af = AF_INET;
        peer.port = 5070;
        peer.transport = WREN_SIP_TM_TRANSPORT_UDP;
        peer.host = S(peer_host);
    }

    // Static so it can be passed as a C function pointer, with the bench as arg. When fail_send
    // returns nonzero, that code goes back to the manager and nothing is recorded.
    static int send_to(void* arg, std::size_t index, const wren_sip_tm_tx*, const wren_sip_tm_outbound* o) {
        auto* b = static_cast<bench*>(arg);
        if (b->fail_send) {
            int r = b->fail_send(index);
            if (r) return r;
        }
        // Stamps the message with the current virtual time, which lets tests check retransmission
        // intervals.
        b->sent.push_back({index, b->now, str(o->raw), str(o->target.host), o->target.port});
        return 0;
    }

    int run() {
        wren_sip_tm_run_in in{now, tm, &bench::send_to, this};
        int rc = wren_sip_tm_run(&in, &last_run);
        // Adds this run's timeouts to the running total, because last_run is overwritten on every
        // call.
        timeouts_total += last_run.ntimeouts;
        return rc;
    }

    // Runs at every time the manager asks for, up to and including `until`.
    void run_until(std::uint64_t until) {
        // For example, from now = 1000 with timers at 1500, 2500 and 4500 and until = 3000, it
        // runs at 1000, 1500 and 2500, then once more at 3000. The check against now keeps the
        // clock from going back when the manager asks for a time already passed.
        run();
        while (last_run.next_run_at_ms != WREN_SIP_TM_NEVER && last_run.next_run_at_ms <= until) {
            if (last_run.next_run_at_ms > now) now = last_run.next_run_at_ms;
            run();
        }
        now = until;
        run();
    }

    int deliver(const std::string& text, wren_sip_tm_handle_incoming_out* outp = nullptr) {
        wren_sip_tm_handle_incoming_out out{};
        // Hands the text to the manager as if the peer had sent it to the manager's local address
        // at the current time; out is copied to the caller only on request.
        wren_sip_tm_handle_incoming_in in{now, tm, nullptr, &peer, wren_sip_tm_local_addr(tm), text.data(), text.size()};
        int rc = wren_sip_tm_handle_incoming(&in, &out);
        if (outp) *outp = out;
        return rc;
    }

    std::vector<sent_msg> sent_by(std::size_t index) const {
        std::vector<sent_msg> v;
        for (auto& s : sent)
            if (s.index == index) v.push_back(s);
        return v;
    }
    std::vector<std::uint64_t> times_of(std::size_t index) const {
        std::vector<std::uint64_t> v;
        for (auto& s : sent)
            if (s.index == index) v.push_back(s.at);
        return v;
    }
    // Responses show up as their decimal code, so a count of "200" works next to method names.
    std::vector<std::string> methods_sent() const {
        std::vector<std::string> v;
        for (auto& s : sent) {
            parsed p(s.text);
            v.push_back(p.m && p.m->kind == WREN_SIP_MSG_REQ ? p.method() : std::to_string(p.code()));
        }
        return v;
    }
};

// A response to a captured request, as a peer writes it: the request's Via, From, To (with a tag
// when given), Call-ID and CSeq.
inline std::string response_to(const std::string& request, unsigned code, const std::string& reason,
                               const std::string& to_tag = std::string(), const std::string& extra = std::string()) {
    parsed p(request);
    std::string r = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    // Copies every Via in order, so the response matches the request's transaction.
    for (auto& v : p.all(30)) r += "Via: " + v + "\r\n";
    r += "From: " + p.first(13) + "\r\n";
    std::string to = p.first(28);
    // A To that already carries a tag, as inside a dialog, keeps it and ignores to_tag.
    if (!to_tag.empty() && to.find(";tag=") == std::string::npos) to += ";tag=" + to_tag;
    r += "To: " + to + "\r\n";
    r += "Call-ID: " + p.first(7) + "\r\n";
    r += "CSeq: " + p.first(6) + "\r\n";
    // extra is inserted as it is, so each header in it must end with CRLF; the response always has
    // an empty body.
    r += extra;
    r += "Content-Length: 0\r\n\r\n";
    return r;
}

// A request from the peer.
inline std::string peer_request(const std::string& method, const std::string& branch, const std::string& call_id,
                                unsigned cseq, const std::string& cseq_method = std::string(),
                                const std::string& to_tag = std::string(), const std::string& extra = std::string(),
                                const std::string& from_tag = "peer1") {
    // The CSeq method defaults to the request method; a caller can give a different one.
    std::string m = cseq_method.empty() ? method : cseq_method;
    std::string r = method + " sip:alice@127.0.0.1:5060 SIP/2.0\r\n";
    // The branch decides which transaction the manager matches, so a CANCEL reuses the branch of
    // its INVITE and a request inside a call uses a new one.
    r += "Via: SIP/2.0/UDP 127.0.0.2:5070;branch=" + branch + ";rport\r\n";
    r += "From: \"Bob\" <sip:bob@127.0.0.2>;tag=" + from_tag + "\r\n";
    // A To tag is added only when given, which makes the request part of an existing dialog.
    r += "To: <sip:alice@127.0.0.1>" + (to_tag.empty() ? std::string() : ";tag=" + to_tag) + "\r\n";
    r += "Call-ID: " + call_id + "\r\n";
    r += "CSeq: " + std::to_string(cseq) + " " + m + "\r\n";
    r += "Contact: <sip:bob@127.0.0.2:5070>\r\n";
    r += extra;
    r += "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    return r;
}

} // namespace tmtest
