// Datagrams from anyone into a manager with live transactions: a client INVITE and REGISTER
// (the words BRANCH, BRANCH2, CALLID, CALLID2 and FTAG in the input stand for their identifiers,
// so that responses can match) and server transactions made and answered for every new request
// (or refused when the answer cannot be written). The dialog layer answers every 2xx; a
// stateless sender and a per-source share are set, as a server facing strangers would.
// Datagrams are separated by a line "===", the clock moves 700 ms between them and the manager
// runs after each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "wren_sip_dialog.h"
#include "wren_sip_msg.h"
#include "wren_sip_tm.h"
#include "wren_sip_tm_auth.h"

namespace {

int sock = -1;
std::string inv_branch, reg_branch, inv_call, reg_call, ftag;
unsigned answer_pick = 0;

int send_to(void*, std::size_t, const wren_sip_tm_tx*, const wren_sip_tm_outbound*) { return 0; }

std::string param(const std::string& text, const std::string& key) {
    auto p = text.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    auto e = text.find_first_of(";>\r\n", p);
    return text.substr(p, e - p);
}

int capture(void*, std::size_t idx, const wren_sip_tm_tx*, const wren_sip_tm_outbound* o) {
    std::string t(o->raw.s.ro, o->raw.l);
    std::string* b = idx == 0 ? &inv_branch : &reg_branch;
    std::string* c = idx == 0 ? &inv_call : &reg_call;
    *b = param(t, "branch=");
    auto p = t.find("Call-ID: ");
    if (p != std::string::npos) *c = t.substr(p + 9, t.find("\r\n", p) - p - 9);
    if (idx == 0) ftag = param(t, ";tag=");
    return 0;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

void incoming(wren_sip_tm* tm, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg) {
    wren_sip_tm_new_uas_tr_params p{};
    p.request = msg;
    p.peer = hin->peer;
    p.local = hin->local;
    std::size_t idx;
    if (wren_sip_tm_new_uas_tr(tm, &p, &idx) != 0) return;
    static const wren_sip_status* answers[] = {&wren_sip_res_ringing, &wren_sip_res_ok, &wren_sip_res_busy_here,
                                               nullptr};
    const wren_sip_status* st = answers[answer_pick++ % 4];
    if (st == nullptr) return;  // left for the manager's wait to end
    wren_sip_tm_uas_response_params rp{};
    rp.status = st;
    int rc = wren_sip_tm_send_uas_response(tm, idx, &rp);
    if (rc) wren_sip_tm_uas_refuse(tm, idx, msg, rc);
}

void uac_response(void* arg, std::size_t idx, const wren_sip_tm_tx*, wren_msg* msg) {
    auto* tm = static_cast<wren_sip_tm*>(arg);
    static const wren_str u = WREN_STR_LIT("alice"), pw = WREN_STR_LIT("pw"), qop = WREN_STR_LIT("auth");
    wren_tm_uac_register_reply_auth(tm, idx, msg, &u, &pw, &qop, nullptr, 0);
    std::uint32_t e;
    wren_tm_uac_extract_register_expires(msg, &u, &e, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (sock < 0) {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The request callback finds the manager through its argument, set once it exists.
    static wren_sip_tm* cur = nullptr;
    wren_sip_tm_callbacks cbs{nullptr, [](void*, const wren_sip_tm_handle_incoming_in* hin, wren_msg* msg) {
                                  incoming(cur, hin, msg);
                              }};
    wren_sip_tm_ctor_params cp{sock, WREN_SIP_TM_TRANSPORT_UDP, 6, &cbs, nullptr};
    wren_sip_tm* tm = wren_sip_tm_ctor(&cp);
    if (!tm) return 0;
    cur = tm;
    wren_sip_dialog_attach(tm);
    wren_sip_tm_set_source_share(tm, 3);
    const wren_sip_tm_stateless_sender snd{nullptr, [](void*, const wren_sip_tm_addr*, const char* b, std::size_t n) {
                                               // What goes out never carries a stray line end in its first line.
                                               if (n < 12 || std::memcmp(b, "SIP/2.0 ", 8) != 0) __builtin_trap();
                                               return 0;
                                           }};
    wren_sip_tm_set_stateless_sender(tm, &snd);
    wren_sip_tm_uac_callbacks ucb{tm, uac_response, nullptr};
    wren_sip_tm_addr peer{AF_INET, 5070, WREN_SIP_TM_TRANSPORT_UDP, WREN_STR_LIT("127.0.0.2")};
    wren_str user = WREN_STR_LIT("alice");
    std::size_t idx;
    for (std::uint8_t m : {std::uint8_t{5}, std::uint8_t{9}}) {
        wren_sip_tm_new_uac_tr_params p{};
        p.request_id = {nullptr, 1, m};
        p.request_target = {nullptr, &peer};
        p.parties_by_username = {&user, &user, &user};
        p.callbacks = &ucb;
        wren_sip_tm_new_uac_tr(tm, &p, &idx);
    }
    std::uint64_t now = 0;
    wren_sip_tm_run_in ri{now, tm, capture, nullptr};
    wren_sip_tm_run_out ro{};
    wren_sip_tm_run(&ri, &ro);
    std::string all(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    answer_pick = 0;
    while (pos <= all.size()) {
        auto e = all.find("\n===\n", pos);
        std::string d = all.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        replace_all(d, "BRANCH2", reg_branch);
        replace_all(d, "BRANCH", inv_branch);
        replace_all(d, "CALLID2", reg_call);
        replace_all(d, "CALLID", inv_call);
        replace_all(d, "FTAG", ftag);
        wren_sip_tm_handle_incoming_in hi{now, tm, nullptr, &peer, wren_sip_tm_local_addr(tm), d.data(), d.size()};
        wren_sip_tm_handle_incoming_out ho{};
        wren_sip_tm_handle_incoming(&hi, &ho);
        now += 700;
        ri.now_ms = now;
        ri.send_to = send_to;
        wren_sip_tm_run(&ri, &ro);
        if (e == std::string::npos) break;
        pos = e + 5;
    }
    ri.now_ms = now + 70000;
    wren_sip_tm_run(&ri, &ro);
    wren_sip_tm_reap_terminated(tm);
    wren_sip_tm_dtor(tm);
    return 0;
}
