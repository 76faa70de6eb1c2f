// Datagrams from anyone into SIP call control running the built-in registrar: registrations,
// offers (answered), answers, CANCEL, BYE and keep-alives from a few source ports, with the
// timers run between them.
// Input: a sequence of [selector byte][length byte][that many bytes]; the selector's low bits
// pick the source port, 0x40 the registrar with a password (its digest check), 0x80 a second
// length byte. What call control
// sends is caught on its datagram path and must be a SIP message that the library parses back.
#include "netsim/netsim_config.h"
#include "netsim/netsim_sip.h"
#include "wren_sip_msg.h"

#include <cstdlib>

namespace {

int catch_send(void*, const uint8* buf, std::size_t len, const netsim_sockaddr*, int* errp)
{
    *errp = 0;
    wren_msg_parse_err perr{};
    wren_msg* mp = wren_sip_msg_ctor_fromwire(reinterpret_cast<const char*>(buf), len, &perr);
    if (mp == nullptr)
        std::abort(); // whatever came in, what goes out parses
    wren_sip_msg_dtor(mp);
    return static_cast<int>(len);
}

struct world {
    netsim_link link{};
    netsim_offer_store offers;
    netsim_sip* sp = nullptr;
    explicit world(const char* arg)
    {
        link.send = catch_send;
        netsim_sockaddr_ipv4(&link.local, 0x7F000001u, 5099);
        netsim_config cfg{};
        if (!netsim_parse_config(arg, &cfg))
            std::abort();
        char err[160];
        sp = netsim_sip_create(&cfg.sip, &link, "127.0.0.1", "5099", &offers, err, sizeof err);
        if (sp == nullptr)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static world plain("alice~bob@127.0.0.1:5099"), guarded("alice:pw~bob@127.0.0.1:5099");
    static const uint16 ports[4] = {5060, 6000, 6001, 40000};
    std::size_t at = 0;
    while (at + 2 <= size) {
        uint16 port = ports[data[at] & 3];
        world& w = (data[at] & 0x40) ? guarded : plain;
        std::size_t len = data[at + 1];
        if (data[at] & 0x80) // a long datagram: two length bytes
            len = at + 3 <= size ? (static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2]) : 0, at++;
        at += 2;
        if (len > size - at)
            len = size - at;
        netsim_sockaddr from{};
        netsim_sockaddr_ipv4(&from, 0x7F000001u, port);
        netsim_sip_handle_packet(w.sp, data + at, len, &from, &w.link.local);
        at += len;
        netsim_sip_run(w.sp);
        // An offer is answered, as the game would: the answer and the call's requests are
        // reached too.
        netsim_sip_event ev;
        while (netsim_sip_pop_event(w.sp, &ev)) {
            char err[160];
            if (ev.type == NETSIM_SIP_EV_OFFER)
                netsim_sip_answer_pending_remote(w.sp, err, sizeof err);
        }
    }
    return 0;
}
