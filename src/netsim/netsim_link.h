// The datagram path of one NetSim instance: frame packets and SIP go out through it, and the
// receive thread reads from it. The program's path is a UDP socket; the tests put an
// in-memory one in its place, and the link simulator one that loses, delays and reorders. All
// of NetSim above this seam is the same code on each.
#pragma once

#include "netsim/netsim_platform.h"
#include "platform/sapper_types.h"

#include <cstddef>

struct netsim_link {
    void* arg = nullptr;
    // One datagram to `to`: the byte count, or -1 with the error (an errno value) in *errp.
    int (*send)(void* arg, const uint8* buf, std::size_t len, const netsim_sockaddr* to, int* errp) = nullptr;
    // One datagram into buf, returning at least every 100 ms: its whole length (more than len
    // when it was cut), or -1 with the error in *errp (would-block when nothing came). *to is
    // our address the datagram came to (the one that faces the sender), or len 0 when the path
    // cannot tell.
    int (*recv)(void* arg, uint8* buf, std::size_t len, netsim_sockaddr* from, netsim_sockaddr* to,
                int* errp) = nullptr;
    // Lets go of the path (null: nothing to let go of).
    void (*close)(void* arg) = nullptr;
    netsim_sockaddr local{}; // the bound address (IPv4)
};

// What an instance asks of its path when it starts: in registrar mode an address to listen on
// (an empty host: all addresses), with a server the server's address, and the path is bound
// to the local address through which the server is reached, on a port of the system's choice.
struct netsim_link_request {
    const char* listen_host; // registrar mode
    const char* listen_port;
    const char* server_host; // null or empty: registrar mode
    const char* server_port;
};

// Opens a path for the request: false, with the reason in err, when it cannot.
using netsim_link_open_fn = bool (*)(void* arg, const netsim_link_request* req, netsim_link* out, char* err,
                                     std::size_t err_len);

// The UDP socket: bound as asked, with a 100 ms receive time-out; each datagram received says
// which local address it came to. A send asks the synthetic transmit loss first
// (netsim_instrument.h): a datagram it drops counts as sent.
bool netsim_link_open_udp(void* arg, const netsim_link_request* req, netsim_link* out, char* err,
                          std::size_t err_len);

int netsim_link_send(const netsim_link* lp, const uint8* buf, std::size_t len, const netsim_sockaddr* to, int* errp);
void netsim_link_close(netsim_link* lp);
