// The POSIX side of NetSim's system layer.
#include "netsim/netsim_platform.h"


#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Set by the first init and cleared by cleanup, so repeated inits between cleanups do the work
// only once.
bool g_net_ready = false; // main thread only
// When set, netsim_monotonic_ns reads this source instead of the system clock, and so do
// netsim_now_ms and the deadlines built on it.
std::atomic<const netsim_clock_source*> g_clock_source{nullptr};
// Each thread keeps its own last socket error. fail_with_errno sets it, and
// netsim_socket_last_error reads it right after a failed call on the same thread.
thread_local int g_last_error = 0;

int fail_with_errno()
{
    g_last_error = errno;
    return -1;
}

void copy_text(char* buf, std::size_t len, const char* text)
{
    if (buf != nullptr && len > 0)
        std::snprintf(buf, len, "%s", text);
}

struct start_record {
    void* (*fn)(void*);
    void* arg;
};

// The record is copied out and freed before fn runs, so it lives only through the start; on a
// failed create the creator frees it instead.
void* thread_body(void* p)
{
    start_record rec = *static_cast<start_record*>(p);
    std::free(p);
    return rec.fn(rec.arg);
}

} // namespace

bool netsim_platform_init()
{
    // Sockets need no start-up here, and the clock is already fine-grained. A peer that went
    // away must not kill the process through SIGPIPE (only stream sockets raise it, but cheap).
    if (!g_net_ready) {
        std::signal(SIGPIPE, SIG_IGN);
        g_net_ready = true;
    }
    return true;
}

void netsim_platform_cleanup()
{
    // Only the flag is reset, so the next init ignores SIGPIPE again.
    g_net_ready = false;
}

void netsim_mutex_init(netsim_mutex* mp)
{
    pthread_mutex_init(&mp->m, nullptr);
}
void netsim_mutex_destroy(netsim_mutex* mp)
{
    pthread_mutex_destroy(&mp->m);
}
void netsim_mutex_lock(netsim_mutex* mp)
{
    pthread_mutex_lock(&mp->m);
}
void netsim_mutex_unlock(netsim_mutex* mp)
{
    pthread_mutex_unlock(&mp->m);
}

void netsim_cond_init(netsim_cond* cp)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The condition waits on the monotonic clock, matching the CLOCK_MONOTONIC time that
    // netsim_cond_timedwait builds its absolute time from, so changes to the wall clock do not
    // shorten or stretch a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cp->c, &attr);
    pthread_condattr_destroy(&attr);
}
void netsim_cond_destroy(netsim_cond* cp)
{
    pthread_cond_destroy(&cp->c);
}
void netsim_cond_wait(netsim_cond* cp, netsim_mutex* mp)
{
    pthread_cond_wait(&cp->c, &mp->m);
}
void netsim_cond_broadcast(netsim_cond* cp)
{
    pthread_cond_broadcast(&cp->c);
}

bool netsim_cond_timedwait(netsim_cond* cp, netsim_mutex* mp, netsim_deadline_t deadline)
{
    // Returns false only once netsim_now_ms reaches the deadline. A signal, a spurious wake-up or
    // any error other than ETIMEDOUT returns true, and a timed-out slice loops to check the
    // deadline again.
    for (;;) {
        uint64 now = netsim_now_ms();
        if (now >= deadline)
            return false;
        uint64 wait_ms = deadline - now;
        if (wait_ms > 3600u * 1000u)
            wait_ms = 3600u * 1000u; // "never" waits in hour-long slices
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Example: tv_nsec 900000000 and a 1500 ms wait give 2400000000 ns, so tv_sec grows by 2
        // and tv_nsec becomes 400000000.
        uint64 ns = static_cast<uint64>(ts.tv_nsec) + wait_ms * 1000000u;
        ts.tv_sec += static_cast<time_t>(ns / 1000000000u);
        ts.tv_nsec = static_cast<long>(ns % 1000000000u);
        int rc = pthread_cond_timedwait(&cp->c, &mp->m, &ts);
        if (rc != ETIMEDOUT)
            return true;
    }
}

bool netsim_thread_create(netsim_thread_t* thrp, void* (*fn)(void*), void* arg)
{
    auto* rec = static_cast<start_record*>(std::malloc(sizeof(start_record)));
    // A failed allocation or create returns false with no thread started and no record left
    // allocated.
    if (rec == nullptr)
        return false;
    rec->fn = fn;
    rec->arg = arg;
    // The new thread inherits the mask: block everything around the start, then restore.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(thrp, nullptr, thread_body, rec);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        std::free(rec);
        return false;
    }
    return true;
}

void netsim_thread_join(netsim_thread_t thr)
{
    pthread_join(thr, nullptr);
}

void netsim_clock_set(const netsim_clock_source* src)
{
    g_clock_source.store(src);
}

uint64 netsim_monotonic_ns()
{
    // The acquire load pairs with the store in netsim_clock_set, so the source's fields are seen
    // complete.
    if (const netsim_clock_source* src = g_clock_source.load(std::memory_order_acquire))
        return src->now_ns(src->arg);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64>(ts.tv_sec) * 1000000000u + static_cast<uint64>(ts.tv_nsec);
}

uint64 netsim_now_ms()
{
    return netsim_monotonic_ns() / 1000000u;
}

netsim_deadline_t netsim_deadline_after_ms(uint64 ms)
{
    // Deadlines are absolute milliseconds on the same clock as netsim_now_ms, and
    // netsim_deadline_due is true from that millisecond on.
    return netsim_now_ms() + ms;
}

bool netsim_deadline_due(netsim_deadline_t deadline)
{
    return netsim_now_ms() >= deadline;
}

uint32 netsim_process_id()
{
    return static_cast<uint32>(getpid());
}

bool netsim_random_bytes(void* buf, std::size_t len)
{
    auto* p = static_cast<uint8*>(buf);
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop fills in the rest. An interrupted
    // call is retried, while any other failure or a return of 0 gives false. A length of 0 returns
    // true at once.
    while (got < len) {
        ssize_t n = getrandom(p + got, len - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool resolve_udp_addr(const char* host, const char* port, bool passive, netsim_sockaddr* sap, char* errbuf,
                      std::size_t errbuf_len)
{
    std::memset(sap, 0, sizeof *sap);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    if (passive)
        hints.ai_flags = AI_PASSIVE;
    // An empty host counts as none. With passive set this yields the wildcard address, for
    // listening on every address.
    const char* h = (host != nullptr && host[0] != '\0') ? host : nullptr;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(h, port, &hints, &res);
    // Only the first result is used, and only if it fits the storage. The message reads "cannot
    // resolve host:port: reason", with * when there is no host.
    if (rc != 0 || res == nullptr || res->ai_addrlen > sizeof sap->ss) {
        if (errbuf != nullptr && errbuf_len > 0)
            std::snprintf(errbuf, errbuf_len, "cannot resolve %s%s%s: %s", h != nullptr ? h : "*",
                          port != nullptr ? ":" : "", port != nullptr ? port : "",
                          rc != 0 ? gai_strerror(rc) : "no address");
        if (res != nullptr)
            freeaddrinfo(res);
        return false;
    }
    std::memcpy(&sap->ss, res->ai_addr, res->ai_addrlen);
    sap->len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

bool netsim_sockaddr_resolve_udp(const char* host, const char* port, netsim_sockaddr* addrp, char* errbuf,
                                 std::size_t errbuf_len)
{
    if (!resolve_udp_addr(host, port, false, addrp, errbuf, errbuf_len))
        return false;
    // AF_INET results already have this length; setting it keeps the minimum that
    // netsim_sockaddr_same and format_sockaddr require.
    addrp->len = sizeof(sockaddr_in);
    return true;
}

bool netsim_sockaddr_local_for_peer(const char* peer_host, const char* peer_port, char* hostbuf,
                                    std::size_t hostbuf_len, char* errbuf, std::size_t errbuf_len)
{
    netsim_sockaddr peer;
    if (!netsim_sockaddr_resolve_udp(peer_host, peer_port, &peer, errbuf, errbuf_len))
        return false;
    char text[128];
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) {
        fail_with_errno();
        copy_text(errbuf, errbuf_len, netsim_socket_strerror(g_last_error, text, sizeof text));
        return false;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Connecting a UDP socket sends nothing; it only makes the system choose a route, and
    // getsockname then reports the local address on that route. Only the host is written, not the
    // port, and the socket is closed on every path after its creation.
    bool ok = connect(s, reinterpret_cast<const sockaddr*>(&peer.ss), peer.len) == 0 &&
              getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
              inet_ntop(AF_INET, &local.sin_addr, hostbuf, static_cast<socklen_t>(hostbuf_len)) != nullptr;
    if (!ok) {
        fail_with_errno();
        copy_text(errbuf, errbuf_len, netsim_socket_strerror(g_last_error, text, sizeof text));
    }
    close(s);
    return ok;
}

bool netsim_sockaddr_same(const netsim_sockaddr* a, const netsim_sockaddr* b)
{
    // Null or too-short addresses compare as different. Otherwise family, port and IPv4 address
    // must match, and the padding bytes are not compared.
    if (a == nullptr || b == nullptr || a->len < sizeof(sockaddr_in) || b->len < sizeof(sockaddr_in))
        return false;
    const auto* x = reinterpret_cast<const sockaddr_in*>(&a->ss);
    const auto* y = reinterpret_cast<const sockaddr_in*>(&b->ss);
    return x->sin_family == y->sin_family && x->sin_port == y->sin_port &&
           x->sin_addr.s_addr == y->sin_addr.s_addr;
}

// addr and port are taken in host order and stored in network order; netsim_socket_recvfrom_to
// passes port 0 because only the local host is known.
void netsim_sockaddr_ipv4(netsim_sockaddr* sap, uint32 addr, uint16 port)
{
    std::memset(sap, 0, sizeof *sap);
    auto* in = reinterpret_cast<sockaddr_in*>(&sap->ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(addr);
    sap->len = sizeof(sockaddr_in);
}

void format_sockaddr(const netsim_sockaddr* sap, char* buf, std::size_t buflen)
{
    char host[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(&sap->ss);
    // Anything other than a full IPv4 address prints as <unknown>; otherwise the text is host:port
    // with the port in decimal.
    if (sap->len < sizeof(sockaddr_in) || in->sin_family != AF_INET ||
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host) == nullptr) {
        copy_text(buf, buflen, "<unknown>");
        return;
    }
    std::snprintf(buf, buflen, "%s:%u", host, static_cast<unsigned>(ntohs(in->sin_port)));
}

bool netsim_socket_open_bound_udp(const char* local_host, const char* local_port, netsim_socket_t* sockp,
                                  char* local_desc, std::size_t local_desc_len, char* errbuf,
                                  std::size_t errbuf_len)
{
    *sockp = NETSIM_NO_SOCKET;
    // On every failure *sockp stays NETSIM_NO_SOCKET and local_desc stays <unknown>.
    copy_text(local_desc, local_desc_len, "<unknown>");
    netsim_sockaddr local;
    if (!resolve_udp_addr(local_host, local_port, true, &local, errbuf, errbuf_len))
        return false;
    char text[128];
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) {
        fail_with_errno();
        copy_text(errbuf, errbuf_len, netsim_socket_strerror(g_last_error, text, sizeof text));
        return false;
    }
    timeval tv{};
    // With this receive time-out, recvmsg returns at least every 100 ms with EAGAIN or
    // EWOULDBLOCK, which netsim_socket_err_wouldblock counts as would-block.
    tv.tv_usec = 100 * 1000;
    // IP_PKTINFO: each datagram tells which of our addresses it came to, the one that faces its
    // sender (a socket bound to every address has no single address of its own).
    int on = 1;
    if (bind(s, reinterpret_cast<const sockaddr*>(&local.ss), local.len) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        fail_with_errno();
        copy_text(errbuf, errbuf_len, netsim_socket_strerror(g_last_error, text, sizeof text));
        close(s);
        return false;
    }
    // The bound address shows the actual port, including one the system chose. If getsockname
    // fails, the socket is still returned, with <unknown> as its description.
    netsim_sockaddr bound;
    if (netsim_socket_getsockname(s, &bound))
        format_sockaddr(&bound, local_desc, local_desc_len);
    *sockp = s;
    return true;
}

void netsim_socket_close(netsim_socket_t sock)
{
    if (sock != NETSIM_NO_SOCKET)
        close(sock);
}

int netsim_socket_sendto(netsim_socket_t sock, const void* buf, std::size_t len, const netsim_sockaddr* addrp)
{
    // MSG_NOSIGNAL keeps a send from raising SIGPIPE, whatever the process's signal disposition
    // is.
    ssize_t n = sendto(sock, buf, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addrp->ss), addrp->len);
    if (n < 0)
        return fail_with_errno();
    return static_cast<int>(n);
}

int netsim_socket_recvfrom(netsim_socket_t sock, void* buf, std::size_t len, netsim_sockaddr* addrp)
{
    return netsim_socket_recvfrom_to(sock, buf, len, addrp, nullptr);
}

int netsim_socket_recvfrom_to(netsim_socket_t sock, void* buf, std::size_t len, netsim_sockaddr* addrp,
                              netsim_sockaddr* localp)
{
    // Zeroing first leaves both addresses with length 0 when the call fails or no packet info
    // arrives, and the link reads length 0 as not known.
    std::memset(addrp, 0, sizeof *addrp);
    if (localp != nullptr)
        std::memset(localp, 0, sizeof *localp);
    iovec iov{buf, len};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr mh{};
    mh.msg_name = &addrp->ss;
    mh.msg_namelen = sizeof addrp->ss;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    // MSG_TRUNC: the datagram's real length, so that a cut one is seen as such.
    ssize_t n = recvmsg(sock, &mh, MSG_TRUNC);
    if (n < 0)
        return fail_with_errno();
    addrp->len = mh.msg_namelen;
    if (localp != nullptr) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
            // Skips other control messages and any too short to hold the packet info; if more than
            // one matches, the last one wins.
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO || c->cmsg_len < CMSG_LEN(sizeof(in_pktinfo)))
                continue;
            in_pktinfo pi{};
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            // The address a reply would come from (for a datagram sent to a broadcast address,
            // the interface's own), else the one it was sent to.
            in_addr a = pi.ipi_spec_dst.s_addr != 0 ? pi.ipi_spec_dst : pi.ipi_addr;
            if (a.s_addr != 0)
                netsim_sockaddr_ipv4(localp, ntohl(a.s_addr), 0);
        }
    }
    // The length can exceed len when the datagram was cut, and it is clamped so that it fits an
    // int.
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

bool netsim_socket_getsockname(netsim_socket_t sock, netsim_sockaddr* addrp)
{
    std::memset(addrp, 0, sizeof *addrp);
    socklen_t alen = sizeof addrp->ss;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&addrp->ss), &alen) != 0) {
        fail_with_errno();
        return false;
    }
    addrp->len = alen;
    return true;
}

int netsim_socket_last_error()
{
    return g_last_error;
}

bool netsim_socket_err_wouldblock(int err)
{
    // EINTR and ETIMEDOUT are counted with EAGAIN as nothing received, so the caller simply tries
    // again.
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ETIMEDOUT;
}

bool netsim_socket_err_transient(int err)
{
    // These errors concern a single datagram or a passing network state and leave the socket
    // usable. ECONNREFUSED, for example, is what a UDP socket reports after an earlier datagram
    // met a closed port. Any other error returns false.
    switch (err) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOBUFS:
    case EPERM: // a firewall rule refused the datagram
        return true;
    default:
        return false;
    }
}

char* netsim_socket_strerror(int err, char* buf, std::size_t buflen)
{
    if (buflen == 0)
        return buf;
    char tmp[256];
    const char* text = nullptr;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // GNU strerror_r returns the text, which need not be in tmp; the XSI form returns 0 and fills
    // tmp.
    text = strerror_r(err, tmp, sizeof tmp);
#else
    text = strerror_r(err, tmp, sizeof tmp) == 0 ? tmp : nullptr;
#endif
    // Empty or unknown texts become "socket error N", for example "socket error 9999", and any
    // trailing line ends are stripped. A zero-length buffer was already returned untouched.
    if (text == nullptr || text[0] == '\0' || std::strncmp(text, "Unknown error", 13) == 0)
        std::snprintf(buf, buflen, "socket error %d", err);
    else
        std::snprintf(buf, buflen, "%s", text);
    std::size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n'))
        buf[--n] = '\0';
    return buf;
}
