// The system layer: deadlines and waits, addresses and their texts, error classes, and a real
// datagram over loopback.
#include "netsim/netsim_platform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>

namespace {

// The virtual clock's reading in nanoseconds. The test stores to it to move time, and the clock
// source below loads it. It is atomic because the clock may be read from any thread.
std::atomic<uint64> g_clock_ns{0};

// Deadlines on the one clock, here a virtual one: due from their millisecond on, never before.
TEST(NetsimPlatform, DeadlinesComeDueOnTheClock)
{
    // A clock source pairs a reader function with an opaque argument. The argument is nullptr here
    // because the reader uses the global directly.
    const netsim_clock_source src{[](void*) -> uint64 { return g_clock_ns.load(); }, nullptr};
    // 5 s plus 123 ns: the nanosecond reading is exact, and the millisecond reading truncates it
    // to 5000 without rounding up.
    g_clock_ns.store(5000000000ull + 123);
    netsim_clock_set(&src);
    EXPECT_EQ(netsim_monotonic_ns(), 5000000123ull);
    EXPECT_EQ(netsim_now_ms(), 5000u);
    // Deadlines are in milliseconds on that clock, so 20 ms after 5000 is 5020.
    netsim_deadline_t d = netsim_deadline_after_ms(20);
    EXPECT_EQ(d, 5020u);
    EXPECT_FALSE(netsim_deadline_due(d));
    // 5019999999 ns truncates to 5019 ms, one below the deadline, so it is not yet due; 5020000000
    // ns is 5020 ms and due.
    g_clock_ns.store(5019999999ull);
    EXPECT_FALSE(netsim_deadline_due(d)) << "due a nanosecond early";
    g_clock_ns.store(5020000000ull);
    EXPECT_TRUE(netsim_deadline_due(d));
    EXPECT_TRUE(netsim_deadline_due(NETSIM_DEADLINE_NOW));
    EXPECT_FALSE(netsim_deadline_due(NETSIM_DEADLINE_NEVER));
    // The largest possible reading still leaves NEVER undue.
    g_clock_ns.store(~0ull);
    EXPECT_FALSE(netsim_deadline_due(NETSIM_DEADLINE_NEVER)) << "never is never, whatever the time";
    // Restores the system clock, so the readings below and any later test do not see the virtual
    // one.
    netsim_clock_set(nullptr);
    // The system's clock again: it runs, and the two readings are one clock.
    uint64 ns = netsim_monotonic_ns();
    uint64 ms = netsim_now_ms();
    // The system reading must be far below the ~0 the virtual clock last held, which shows the
    // switch back took effect.
    EXPECT_LT(ns, 5000000000000000000ull);
    // ms is read after ns, so one monotonic clock gives ms at least ns/1000000.
    EXPECT_GE(ms, ns / 1000000u);
}

// A timed wait returns false once its deadline has passed, so a deadline already past or NOW
// returns at once.
TEST(NetsimPlatform, TimedWait)
{
    netsim_mutex m;
    netsim_cond c;
    netsim_mutex_init(&m);
    netsim_cond_init(&c);
    // The mutex is held across every wait, as a condition wait requires.
    netsim_mutex_lock(&m);
    EXPECT_FALSE(netsim_cond_timedwait(&c, &m, netsim_now_ms() - 1));
    EXPECT_FALSE(netsim_cond_timedwait(&c, &m, NETSIM_DEADLINE_NOW));
    uint64 before = netsim_monotonic_ns();
    netsim_deadline_t d = netsim_deadline_after_ms(2);
    // A true return is a wake before the deadline; the loop waits again until the deadline is
    // reached.
    while (netsim_cond_timedwait(&c, &m, d)) {
    }
    // The bound is 1 ms, not 2, because the deadline counts from the truncated millisecond:
    // started at 5000.9 ms, deadline 5002, only 1.1 ms pass.
    EXPECT_GE(netsim_monotonic_ns() - before, 1000000u);
    netsim_mutex_unlock(&m);
    netsim_cond_destroy(&c);
    netsim_mutex_destroy(&m);
}

TEST(NetsimPlatform, AddressesCompareFamilyPortAndAddress)
{
    // none is zero-filled: it has no family, matches no address (not even itself), and formats as
    // "<unknown>".
    netsim_sockaddr a, b, none{};
    // The host is a 32-bit value in host byte order; 0x7F000001 is 127.0.0.1.
    netsim_sockaddr_ipv4(&a, 0x7F000001u, 5060);
    netsim_sockaddr_ipv4(&b, 0x7F000001u, 5060);
    EXPECT_TRUE(netsim_sockaddr_same(&a, &b));
    netsim_sockaddr_ipv4(&b, 0x7F000001u, 5061);
    EXPECT_FALSE(netsim_sockaddr_same(&a, &b));
    netsim_sockaddr_ipv4(&b, 0x7F000002u, 5060);
    EXPECT_FALSE(netsim_sockaddr_same(&a, &b));
    EXPECT_FALSE(netsim_sockaddr_same(&a, &none));
    EXPECT_FALSE(netsim_sockaddr_same(&none, &none));
    EXPECT_FALSE(netsim_sockaddr_same(&a, nullptr));
    char buf[64];
    format_sockaddr(&a, buf, sizeof buf);
    EXPECT_STREQ(buf, "127.0.0.1:5060");
    format_sockaddr(&none, buf, sizeof buf);
    EXPECT_STREQ(buf, "<unknown>");
}

TEST(NetsimPlatform, ResolutionFailureNamesWhatFailed)
{
    netsim_sockaddr a;
    char err[256] = "";
    // An empty host shows as "*" in the message. The text after ": " is the resolver's own reason,
    // which varies, so only the prefix is checked.
    EXPECT_FALSE(netsim_sockaddr_resolve_udp("", "no-such-service-name", &a, err, sizeof err));
    EXPECT_EQ(std::string(err).rfind("cannot resolve *:no-such-service-name: ", 0), 0u) << err;
    ASSERT_TRUE(netsim_sockaddr_resolve_udp("127.0.0.1", "5060", &a, err, sizeof err));
    EXPECT_EQ(a.len, sizeof(sockaddr_in));
    char host[64];
    // Asks which local address the system would use to reach that peer; for a loopback peer that
    // is 127.0.0.1.
    ASSERT_TRUE(netsim_sockaddr_local_for_peer("127.0.0.1", "5060", host, sizeof host, err, sizeof err));
    EXPECT_STREQ(host, "127.0.0.1");
}

TEST(NetsimPlatform, ErrorClassesAndTexts)
{
    // EINTR and ETIMEDOUT fall in the would-block class with EAGAIN: the caller simply receives
    // again.
    for (int e : {EAGAIN, EINTR, ETIMEDOUT})
        EXPECT_TRUE(netsim_socket_err_wouldblock(e)) << e;
    // Transient errors report the network's state, not a broken socket.
    for (int e : {ECONNREFUSED, ECONNRESET, ENETDOWN, ENETUNREACH, EHOSTDOWN, EHOSTUNREACH, ENOBUFS, EPERM})
        EXPECT_TRUE(netsim_socket_err_transient(e)) << e;
    for (int e : {EBADF, ENOTSOCK, EINVAL, EFAULT, EMSGSIZE}) {
        EXPECT_FALSE(netsim_socket_err_transient(e)) << e;
        EXPECT_FALSE(netsim_socket_err_wouldblock(e)) << e;
    }
    char buf[128];
    // A code with no known text gets the fallback "socket error N".
    EXPECT_STREQ(netsim_socket_strerror(12345, buf, sizeof buf), "socket error 12345");
    EXPECT_STREQ(netsim_socket_strerror(ECONNREFUSED, buf, sizeof buf), std::strerror(ECONNREFUSED));
}

// A real datagram over loopback: sent, received with its sender, and a cut one seen as such.
TEST(NetsimPlatform, LoopbackDatagram)
{
    netsim_socket_t a = NETSIM_NO_SOCKET, b = NETSIM_NO_SOCKET;
    char desc[64], err[256];
    // Port "0" lets the system pick one. desc receives the bound address as "host:port", and the
    // check below reads b's.
    ASSERT_TRUE(netsim_socket_open_bound_udp("127.0.0.1", "0", &a, desc, sizeof desc, err, sizeof err)) << err;
    ASSERT_TRUE(netsim_socket_open_bound_udp("127.0.0.1", "0", &b, desc, sizeof desc, err, sizeof err)) << err;
    EXPECT_EQ(std::string(desc).rfind("127.0.0.1:", 0), 0u);
    netsim_sockaddr ba, aa, from;
    // The ports were chosen by the system, so the actual addresses are read back before sending.
    ASSERT_TRUE(netsim_socket_getsockname(b, &ba));
    ASSERT_TRUE(netsim_socket_getsockname(a, &aa));
    const char msg[] = "0123456789";
    EXPECT_EQ(netsim_socket_sendto(a, msg, 10, &ba), 10);
    char buf[64];
    EXPECT_EQ(netsim_socket_recvfrom(b, buf, sizeof buf, &from), 10);
    EXPECT_TRUE(netsim_sockaddr_same(&from, &aa));
    EXPECT_EQ(netsim_socket_sendto(a, msg, 10, &ba), 10);
    // A 4-byte buffer takes a cut datagram, but the return is its whole length of 10, so a result
    // larger than the buffer marks the cut.
    EXPECT_EQ(netsim_socket_recvfrom(b, buf, 4, &from), 10); // cut: the whole length tells
    // Nothing more: the receive time-out answers within about 100 ms.
    EXPECT_LT(netsim_socket_recvfrom(b, buf, sizeof buf, &from), 0);
    // The failed receive's error is read at once, before another socket call can replace it.
    EXPECT_TRUE(netsim_socket_err_wouldblock(netsim_socket_last_error()));
    netsim_socket_close(a);
    netsim_socket_close(b);
}

} // namespace
