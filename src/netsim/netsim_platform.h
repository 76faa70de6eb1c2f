// What NetSim needs of the operating system, and nothing more: locks and threads, one monotonic
// clock with millisecond deadlines, IPv4 UDP sockets with name resolution, and the classes and
// texts of socket errors. Nothing else in NetSim includes a system header for these.
#pragma once

#include "platform/sapper_types.h"

#include <cstddef>
#include <pthread.h>
#include <sys/socket.h>

struct netsim_sockaddr {
    sockaddr_storage ss; // only IPv4 addresses are produced
    socklen_t len;       // 0: no address
};

using netsim_socket_t = int; // -1: no socket
inline constexpr netsim_socket_t NETSIM_NO_SOCKET = -1;

// Milliseconds on the netsim_now_ms clock: 0 is always due, all ones never.
using netsim_deadline_t = uint64;
inline constexpr netsim_deadline_t NETSIM_DEADLINE_NOW = 0;
inline constexpr netsim_deadline_t NETSIM_DEADLINE_NEVER = ~static_cast<uint64>(0);

struct netsim_mutex {
    pthread_mutex_t m;
};
struct netsim_cond {
    pthread_cond_t c;
};
using netsim_thread_t = pthread_t;

bool netsim_platform_init();
void netsim_platform_cleanup();

void netsim_mutex_init(netsim_mutex* mp);
void netsim_mutex_destroy(netsim_mutex* mp);
void netsim_mutex_lock(netsim_mutex* mp);
void netsim_mutex_unlock(netsim_mutex* mp);
void netsim_cond_init(netsim_cond* cp);
void netsim_cond_destroy(netsim_cond* cp);
void netsim_cond_wait(netsim_cond* cp, netsim_mutex* mp);
void netsim_cond_broadcast(netsim_cond* cp);
// True when woken before the deadline (possibly spuriously), false once it has passed.
bool netsim_cond_timedwait(netsim_cond* cp, netsim_mutex* mp, netsim_deadline_t deadline);

// The new thread runs with every signal blocked: signals belong to the game's main thread.
bool netsim_thread_create(netsim_thread_t* thrp, void* (*fn)(void*), void* arg);
void netsim_thread_join(netsim_thread_t thr);

uint64 netsim_now_ms();
uint64 netsim_monotonic_ns();
netsim_deadline_t netsim_deadline_after_ms(uint64 ms);
bool netsim_deadline_due(netsim_deadline_t deadline);
uint32 netsim_process_id();
// len bytes from the kernel's random source; false when it cannot give them (no weaker fallback:
// callers that can do with one choose it themselves).
bool netsim_random_bytes(void* buf, std::size_t len);

// The one clock of NetSim: the frame link's times and schedules, the game's waits, SIP call
// control and the SIP library's platform table all read netsim_monotonic_ns (netsim_now_ms is
// the same clock in ms). It is the system's monotonic clock unless a source is set: tests set a
// virtual one, which every NetSim instance of the process then shares, as machines of one world
// share its time. The source must outlive its use; null restores the system's clock.
struct netsim_clock_source {
    uint64 (*now_ns)(void* arg);
    void* arg;
};
void netsim_clock_set(const netsim_clock_source* src);

bool resolve_udp_addr(const char* host, const char* port, bool passive, netsim_sockaddr* sap, char* errbuf,
                      std::size_t errbuf_len);
bool netsim_sockaddr_resolve_udp(const char* host, const char* port, netsim_sockaddr* addrp, char* errbuf,
                                 std::size_t errbuf_len);
bool netsim_sockaddr_local_for_peer(const char* peer_host, const char* peer_port, char* hostbuf,
                                    std::size_t hostbuf_len, char* errbuf, std::size_t errbuf_len);
bool netsim_sockaddr_same(const netsim_sockaddr* a, const netsim_sockaddr* b);
// An IPv4 address and port in host order.
void netsim_sockaddr_ipv4(netsim_sockaddr* sap, uint32 addr, uint16 port);
void format_sockaddr(const netsim_sockaddr* sap, char* buf, std::size_t buflen);

// Binds, and sets a 100 ms receive time-out so that a blocked receive returns that often.
bool netsim_socket_open_bound_udp(const char* local_host, const char* local_port, netsim_socket_t* sockp,
                                  char* local_desc, std::size_t local_desc_len, char* errbuf,
                                  std::size_t errbuf_len);
void netsim_socket_close(netsim_socket_t sock);
int netsim_socket_sendto(netsim_socket_t sock, const void* buf, std::size_t len, const netsim_sockaddr* addrp);
// Returns the datagram's whole length, which may exceed len: the datagram was then cut.
int netsim_socket_recvfrom(netsim_socket_t sock, void* buf, std::size_t len, netsim_sockaddr* addrp);
// The same, and in *localp (len 0 when the system does not say) our address the datagram came
// to, the one that faces its sender (port 0: the socket's own).
int netsim_socket_recvfrom_to(netsim_socket_t sock, void* buf, std::size_t len, netsim_sockaddr* addrp,
                              netsim_sockaddr* localp);
bool netsim_socket_getsockname(netsim_socket_t sock, netsim_sockaddr* addrp);

// The error of the calling thread's last failed socket call (an errno value).
int netsim_socket_last_error();
// Nothing arrived (time-out, interruption): try again.
bool netsim_socket_err_wouldblock(int err);
// The network or the peer is unreachable for now, or a firewall refused one datagram.
bool netsim_socket_err_transient(int err);
char* netsim_socket_strerror(int err, char* buf, std::size_t buflen);
