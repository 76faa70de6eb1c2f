/*
 * Checks the log clock, the way concurrent log messages reach the stream, and the spinlock. The
 * clock tests set SAPPER_LOG_T0 before sapper_log_start and read the origin back through
 * sapper_log_t0_ns and the printed time through sapper_log_ts_at. The concurrency test swaps the
 * global sapper_log for a cookie stream over a slow sink, writes from several threads, puts the
 * old stream back and then checks that each sink write holds exactly one whole message. The
 * spinlock test counts under the lock from two threads and expects unlocking a free lock to abort.
 */
#include "platform/sapper_log.h"
#include "platform/spinlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::string ts_at(std::uint64_t now_ns)
{
    // Big enough for the widest stamp these tests print; the result becomes a std::string before
    // buf leaves scope.
    char buf[24];
    return sapper_log_ts_at(buf, sizeof buf, now_ns);
}

TEST(LogTime, OriginFromTheEnvironment)
{
    setenv("SAPPER_LOG_T0", "12.5", 1);
    sapper_log_start();
    // An origin of 12.5 seconds is kept in nanoseconds: 12.5 × 10^9 = 12500000000.
    EXPECT_EQ(sapper_log_t0_ns(), 12500000000ull);
    EXPECT_EQ(ts_at(14750000000ull), "2.250");
    EXPECT_EQ(ts_at(12500000000ull), "0.000");
    // Times before the origin come out negative: 11.0 − 12.5 = −1.5 s.
    EXPECT_EQ(ts_at(11000000000ull), "-1.500");
    // 112501999999 − 12500000000 = 100001999999 ns, or 100.001999999 s, printed as 100.001: the
    // digits past the millisecond are cut off, not rounded.
    EXPECT_EQ(ts_at(112501999999ull), "100.001");
    unsetenv("SAPPER_LOG_T0");
}

TEST(LogTime, BadOriginsAreIgnored)
{
    // A sign, trailing letters, an empty string, hex, nan and inf must all be rejected.
    for (const char* bad : {"-1", "1x", "", "abc", "0x10", "nan", "inf"}) {
        setenv("SAPPER_LOG_T0", bad, 1);
        std::uint64_t before = sapper_log_mono_ns();
        sapper_log_start();
        std::uint64_t after = sapper_log_mono_ns();
        // The origin lies between two clock readings taken around start, so a rejected value
        // leaves the origin at the moment of the start call.
        EXPECT_GE(sapper_log_t0_ns(), before) << bad;
        EXPECT_LE(sapper_log_t0_ns(), after) << bad;
    }
    unsetenv("SAPPER_LOG_T0");
}

// A slow sink that sees every write the stream makes: the stream's own lock serialises each
// formatting call, but a message and its flush are two calls, and only the log's lock keeps
// another message from slipping in between (the sink would then get two messages in one write).
struct SlowSink {
    std::mutex m;
    std::vector<std::string> writes;
    // Static with the cookie write signature so fopencookie can call it; the sleep widens the gap
    // between a message and its flush, and returning size tells the stream every byte was taken.
    static ssize_t write(void* cookie, const char* buf, size_t size)
    {
        auto* self = static_cast<SlowSink*>(cookie);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard<std::mutex> g(self->m);
        self->writes.emplace_back(buf, size);
        return static_cast<ssize_t>(size);
    }
};

TEST(Log, ConcurrentWritersProduceWholeLines)
{
    SlowSink sink;
    cookie_io_functions_t io{};
    io.write = SlowSink::write;
    FILE* f = fopencookie(&sink, "w", io);
    ASSERT_NE(f, nullptr);
    // With a 4096-byte full buffer, a message of about 60 bytes stays in the buffer until it is
    // flushed, so each sink write is exactly one flush.
    std::setvbuf(f, nullptr, _IOFBF, 4096);
    FILE* old = sapper_log;
    // Restored before fclose, so no log call is left writing to a closed stream.
    sapper_log = f;
    constexpr int threads = 4, lines = 100;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < lines; ++i)
                sapper_log_printf("thread %d line %03d %s\n", t, i, "................................");
        });
    for (auto& t : ts)
        t.join();
    sapper_log = old;
    std::fclose(f);
    // 4 threads × 100 lines = 400 writes: one per message means every message was flushed on its
    // own.
    ASSERT_EQ(sink.writes.size(), static_cast<std::size_t>(threads * lines)) << "one write per message";
    for (const std::string& w : sink.writes) {
        int t = -1, i = -1;
        char dots[64];
        // %63s stops at the newline and leaves room for the terminator in dots; the 32 dots show
        // the message was not cut.
        ASSERT_EQ(std::sscanf(w.c_str(), "thread %d line %d %63s", &t, &i, dots), 3) << w;
        EXPECT_EQ(std::strlen(dots), 32u) << w;
        EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 1) << w;
    }
}

TEST(Spinlock, ExcludesAndUnlockingAFreeLockStops)
{
    spinlock* l = spinlock_ctor();
    ASSERT_NE(l, nullptr);
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 2; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                spinlock_lock(l);
                ++counter;
                spinlock_unlock(l);
            }
        });
    for (auto& t : ts)
        t.join();
    // 2 threads × 20000 increments; any increment lost to a race would leave the count below
    // 40000.
    EXPECT_EQ(counter, 40000);
    // Both threads have joined, so the lock is free here; the death test runs in a child and looks
    // for the assertion text in its output.
    EXPECT_DEATH(spinlock_unlock(l), "locked == true");
    spinlock_dtor(l);
}

} // namespace
