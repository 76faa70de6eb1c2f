// udprelay: a small UDP relay between two fixed endpoints that adds delay, jitter (and so
// reordering), duplication and loss. The NetSim end-to-end tests put it between two programs
// (netem is not available on the test machines); nftables redirects their frame datagrams to it.
//
//   udprelay --listen HOST:PORT --a HOST:PORT --b HOST:PORT [--delay MS] [--jitter MS]
//            [--loss PCT] [--dup PCT] [--seed N] [--time-limit S]
//
// A datagram from a goes to b, one from b goes to a, both sent from the listening socket;
// anything else is dropped. Each datagram leaves after delay + a uniform 0..jitter ms, so jitter
// reorders. The relay stops after --time-limit seconds (default 600) or on SIGTERM/SIGINT, and
// then prints its counts on standard error.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int)
{
    stop_requested = 1;
}

struct Rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n) (n > 0), fine for test percentages and milliseconds.
    uint64_t below(uint64_t n) { return next() % n; }
};

struct Pending {
    int64_t due_us;
    uint64_t order; // ties leave in arrival order
    sockaddr_in to;
    std::vector<unsigned char> data;
    bool operator>(const Pending& o) const { return due_us != o.due_us ? due_us > o.due_us : order > o.order; }
};

int64_t now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool parse_addr(const char* text, sockaddr_in* out)
{
    std::string s(text);
    auto colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = s.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(s.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return false;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    // Numeric addresses only: the relay runs on loopback inside a test's namespace.
    return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

bool same(const sockaddr_in& x, const sockaddr_in& y)
{
    return x.sin_addr.s_addr == y.sin_addr.s_addr && x.sin_port == y.sin_port;
}

bool parse_num(const char* text, long lo, long hi, long* out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: udprelay --listen HOST:PORT --a HOST:PORT --b HOST:PORT [--delay MS] [--jitter MS]"
                         " [--loss PCT] [--dup PCT] [--seed N] [--time-limit S]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    sockaddr_in listen_addr{}, a{}, b{};
    bool have_listen = false, have_a = false, have_b = false;
    long delay_ms = 0, jitter_ms = 0, loss_pct = 0, dup_pct = 0, seed = 1, time_limit = 600;
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (i + 1 >= argc)
            usage();
        const char* val = argv[++i];
        bool ok = true;
        if (opt == "--listen")
            ok = have_listen = parse_addr(val, &listen_addr);
        else if (opt == "--a")
            ok = have_a = parse_addr(val, &a);
        else if (opt == "--b")
            ok = have_b = parse_addr(val, &b);
        else if (opt == "--delay")
            ok = parse_num(val, 0, 60000, &delay_ms);
        else if (opt == "--jitter")
            ok = parse_num(val, 0, 60000, &jitter_ms);
        else if (opt == "--loss")
            ok = parse_num(val, 0, 100, &loss_pct);
        else if (opt == "--dup")
            ok = parse_num(val, 0, 100, &dup_pct);
        else if (opt == "--seed")
            ok = parse_num(val, 0, 0x7fffffffL, &seed);
        else if (opt == "--time-limit")
            ok = parse_num(val, 1, 86400, &time_limit);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "udprelay: bad option %s %s\n", opt.c_str(), val);
            usage();
        }
    }
    if (!have_listen || !have_a || !have_b)
        usage();

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&listen_addr), sizeof listen_addr) != 0) {
        std::fprintf(stderr, "udprelay: cannot bind: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // The signals stay blocked except inside ppoll, so a stop request never slips in between the
    // check of the flag and the wait.
    sigset_t stop_signals, wait_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);

    Rng rng{static_cast<uint64_t>(seed)};
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue;
    uint64_t order = 0, received = 0, forwarded = 0, dropped = 0, duplicated = 0, strangers = 0;
    const int64_t end_us = now_us() + static_cast<int64_t>(time_limit) * 1000000;
    auto schedule = [&](const sockaddr_in& to, const unsigned char* data, size_t len) {
        int64_t extra = jitter_ms > 0 ? static_cast<int64_t>(rng.below(static_cast<uint64_t>(jitter_ms) + 1)) : 0;
        queue.push(Pending{now_us() + (delay_ms + extra) * 1000, order++, to, std::vector<unsigned char>(data, data + len)});
    };

    std::fprintf(stderr, "udprelay: ready\n");
    while (stop_requested == 0) {
        int64_t now = now_us();
        if (now >= end_us)
            break;
        while (!queue.empty() && queue.top().due_us <= now) {
            const Pending& p = queue.top();
            if (sendto(fd, p.data.data(), p.data.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to) >= 0)
                forwarded++;
            queue.pop();
        }
        int64_t wait_us = end_us - now;
        if (!queue.empty())
            wait_us = std::min(wait_us, queue.top().due_us - now);
        pollfd pfd{fd, POLLIN, 0};
        int64_t wait_ceil = std::max<int64_t>(0, wait_us);
        timespec ts{static_cast<time_t>(wait_ceil / 1000000), static_cast<long>(wait_ceil % 1000000) * 1000};
        int r = ppoll(&pfd, 1, &ts, &wait_mask);
        if (r <= 0 || (pfd.revents & POLLIN) == 0)
            continue;
        unsigned char buf[65536];
        sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
        if (n < 0)
            continue;
        received++;
        const sockaddr_in* to = same(from, a) ? &b : same(from, b) ? &a : nullptr;
        if (to == nullptr) {
            strangers++;
            continue;
        }
        if (loss_pct > 0 && rng.below(100) < static_cast<uint64_t>(loss_pct)) {
            dropped++;
            continue;
        }
        schedule(*to, buf, static_cast<size_t>(n));
        if (dup_pct > 0 && rng.below(100) < static_cast<uint64_t>(dup_pct)) {
            duplicated++;
            schedule(*to, buf, static_cast<size_t>(n));
        }
    }
    std::fprintf(stderr, "udprelay: received=%llu forwarded=%llu dropped=%llu duplicated=%llu strangers=%llu\n",
                 static_cast<unsigned long long>(received), static_cast<unsigned long long>(forwarded),
                 static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(duplicated),
                 static_cast<unsigned long long>(strangers));
    close(fd);
    return 0;
}
