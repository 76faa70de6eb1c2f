// libFuzzer target: a datagram from anyone, read as a response that challenges us or grants a
// registration: the challenge picked, credentials built for it (every qop), the header text
// written, the granted expiry and our binding read, the public address its Via shows; and, as a
// request, the REGISTER expiry (Contact "*" among it) and its top Via as our response writes it
// back. Neither the credentials nor the Via written back may ever hold a line break.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sys/socket.h>

#include "wren_sip_digest.h"
#include "wren_sip_msg.h"
#include "wren_sip_resp.h"
#include "wren_sip_ua.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wren_msg* m = wren_sip_msg_ctor_fromwire(data, size, nullptr);
    if (m == nullptr)
        return 0;
    const wren_str user = WREN_STR_LIT("alice"), pass = WREN_STR_LIT("secret");
    const wren_str method = WREN_STR_LIT("REGISTER"), uri = WREN_STR_LIT("sip:127.0.0.1");
    const wren_str cnonce = WREN_STR_LIT("0123456789abcdef"), body = WREN_STR_LIT("v=0\r\n");
    const wren_str qops[] = {WREN_STR_LIT(""), WREN_STR_LIT("auth"), WREN_STR_LIT("auth-int")};
    for (unsigned id : {unsigned{WREN_HF_WWW_AUTHENTICATE}, unsigned{WREN_HF_PROXY_AUTHENTICATE}}) {
        wren_sip_hdr_auth ch{};
        if (wren_sip_digest_pick_challenge(m, id, &ch) != 0)
            continue;
        (void)wren_sip_hdr_auth_is_stale(&ch);
        for (const wren_str& q : qops) {
            alignas(8) unsigned char hb[2048];
            wren_msg_heap h{};
            wren_msg_heap_init(&h, hb, sizeof hb, nullptr, 0);
            const wren_sip_hdr_authz* az =
                wren_sip_digest_gen_authz(&h, &ch, &user, &pass, &method, &uri, &body, &q, &cnonce);
            if (az == nullptr)
                continue;
            char out[4096];
            const int n = wren_sip_hdr_authz_build(az, out, sizeof out);
            if (n > 0 && (std::memchr(out, '\r', static_cast<std::size_t>(n)) != nullptr ||
                          std::memchr(out, '\n', static_cast<std::size_t>(n)) != nullptr))
                __builtin_trap();
        }
    }
    wren_sip_tm_addr local{};
    local.af = AF_INET;
    local.port = 5072;
    local.transport = WREN_SIP_TM_TRANSPORT_UDP;
    local.host = WREN_STR_LIT("127.0.0.1");
    std::uint32_t exp = 0;
    const wren_str inst = WREN_STR_LIT("0123456789abcdef");
    (void)wren_sip_register_our_binding(m, &user, &inst, &local, 600, &exp);
    wren_str host{};
    std::uint16_t port = 0;
    (void)wren_sip_msg_via_public_addr(m, &host, &port);
    const wren_sip_hdr* contact = nullptr;
    (void)wren_tm_uac_extract_register_expires(m, &user, &exp, &contact);
    if (const wren_sip_hdr* via = wren_sip_msg_first_hdr(m, WREN_HF_VIA)) {
        char out[1024];
        const wren_str src = WREN_STR_LIT("203.0.113.9");
        const int n = wren_sip_hdr_via_with_source(&via->onwire.value, &src, 40000, out, sizeof out);
        if (n > 0 && (std::memchr(out, '\r', static_cast<std::size_t>(n)) != nullptr ||
                      std::memchr(out, '\n', static_cast<std::size_t>(n)) != nullptr))
            __builtin_trap();
    }
    (void)wren_sip_res_for_unmatched(m);
    wren_sip_msg_dtor(m);
    return 0;
}
