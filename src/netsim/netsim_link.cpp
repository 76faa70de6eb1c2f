/*
 * A UDP implementation of the netsim_link function table. Opening binds a socket and boxes it,
 * with its bound port, in a heap udp_path that becomes the link's arg. Send, receive and close
 * reach it only through the table's pointers and that arg. netsim_link_send and netsim_link_close
 * are the callers' entry points. Close frees the box and empties the link.
 */
#include "netsim/netsim_link.h"

#include "netsim/netsim_instrument.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

namespace {

// Owned by the link: created by netsim_link_open_udp and deleted by udp_close.
struct udp_path {
    netsim_socket_t sock;
    uint16 port; // the bound port, host order
};

netsim_socket_t sock_of(void* arg)
{
    return static_cast<udp_path*>(arg)->sock;
}

int udp_send(void* arg, const uint8* buf, std::size_t len, const netsim_sockaddr* to, int* errp)
{
    *errp = 0;
    // A datagram the synthetic loss drops counts as sent.
    if (netsim_tx_drop_check(len))
        return static_cast<int>(len);
    // The error is read right after the call, before anything else can overwrite it.
    int n = netsim_socket_sendto(sock_of(arg), buf, len, to);
    *errp = n < 0 ? netsim_socket_last_error() : 0;
    return n;
}

int udp_recv(void* arg, uint8* buf, std::size_t len, netsim_sockaddr* from, netsim_sockaddr* to, int* errp)
{
    const auto* u = static_cast<udp_path*>(arg);
    int n = netsim_socket_recvfrom_to(u->sock, buf, len, from, to);
    *errp = n < 0 ? netsim_socket_last_error() : 0;
    // When the local destination was learned, its port is set to the bound port, so to names the
    // full local address the datagram reached.
    if (n >= 0 && to->len != 0)
        reinterpret_cast<sockaddr_in*>(&to->ss)->sin_port = htons(u->port);
    return n;
}

void udp_close(void* arg)
{
    auto* u = static_cast<udp_path*>(arg);
    netsim_socket_close(u->sock);
    delete u;
}

} // namespace

bool netsim_link_open_udp(void*, const netsim_link_request* req, netsim_link* out, char* err, std::size_t err_len)
{
    *out = netsim_link{};
    char bind_host[64] = "";
    const char* bind_port = "0";
    // With a server, the socket binds to the local address used to reach it, on any free port.
    // Otherwise it binds to the listen host and port, defaulting to empty and "0".
    if (req->server_host != nullptr && req->server_host[0] != '\0') {
        if (!netsim_sockaddr_local_for_peer(req->server_host, req->server_port, bind_host, sizeof bind_host, err,
                                            err_len))
            return false;
    } else {
        std::snprintf(bind_host, sizeof bind_host, "%s", req->listen_host != nullptr ? req->listen_host : "");
        bind_port = req->listen_port != nullptr ? req->listen_port : "0";
    }
    netsim_socket_t sock = NETSIM_NO_SOCKET;
    char desc[96];
    if (!netsim_socket_open_bound_udp(bind_host, bind_port, &sock, desc, sizeof desc, err, err_len))
        return false;
    // Reading the bound address back gives the port the system chose when "0" was asked for.
    if (!netsim_socket_getsockname(sock, &out->local)) {
        std::snprintf(err, err_len, "can't read the socket's address");
        netsim_socket_close(sock);
        return false;
    }
    // nothrow keeps allocation failure on the err path and lets the socket be closed rather than
    // leaked by an exception.
    auto* u = new (std::nothrow) udp_path{sock, 0};
    if (u == nullptr) {
        std::snprintf(err, err_len, "out of memory");
        netsim_socket_close(sock);
        return false;
    }
    // The port is recorded only for an IPv4 address and stays 0 otherwise.
    if (out->local.ss.ss_family == AF_INET)
        u->port = ntohs(reinterpret_cast<const sockaddr_in*>(&out->local.ss)->sin_port);
    out->arg = u;
    out->send = udp_send;
    out->recv = udp_recv;
    out->close = udp_close;
    return true;
}

int netsim_link_send(const netsim_link* lp, const uint8* buf, std::size_t len, const netsim_sockaddr* to, int* errp)
{
    *errp = 0;
    // A link with no send function reports EBADF and -1, as a closed socket would.
    if (lp == nullptr || lp->send == nullptr) {
        *errp = EBADF; // no path at all
        return -1;
    }
    return lp->send(lp->arg, buf, len, to, errp);
}

void netsim_link_close(netsim_link* lp)
{
    // The link is then emptied, so a second close does nothing.
    if (lp->close != nullptr)
        lp->close(lp->arg);
    *lp = netsim_link{};
}
