// The platform table: accessors, delegation to the fallback, log lines, random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "wren_platform.h"

// The tests' own table selection (the library leaves wren_platform_get to the application).
const wren_platform* wren_test_platform = &wren_platform_default;
const wren_platform* wren_platform_get(void) { return wren_test_platform; }

namespace {

const wren_str app_ua = WREN_STR_LIT("App/1");
const wren_str* app_get_ua(void) { return &app_ua; }

// An application's table: clock, sleep, random and log from the default, its own User-Agent.
const wren_platform app_table = {
    &wren_platform_default,         nullptr, 5060, wren_platform_delegate_mono_ms, wren_platform_delegate_sleep_until_ms,
    wren_platform_delegate_random_fill, wren_platform_delegate_log_vwrite, app_get_ua, app_get_ua,
};
const wren_platform orphan_table = {
    nullptr, nullptr, 5060, wren_platform_delegate_mono_ms, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct TableGuard {
    explicit TableGuard(const wren_platform* t) { wren_test_platform = t; }
    ~TableGuard() { wren_test_platform = &wren_platform_default; }
};

TEST(WrenPlatform, ApplicationTableDelegates) {
    TableGuard g(&app_table);
    std::uint64_t t = wren_platform_mono_ms();
    EXPECT_LE(t, wren_platform_default_mono_ms());
    EXPECT_GE(t + 1000, wren_platform_default_mono_ms());
    const wren_str* ua = wren_platform_get_user_agent();
    EXPECT_EQ(std::string(ua->s.ro, ua->l), "App/1");
    unsigned char b[8];
    EXPECT_EQ(wren_platform_random_fill(b, sizeof b), 0);
    testing::internal::CaptureStderr();
    wren_log_write(0, "x", "y");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "I x: y\n");
}

TEST(WrenPlatformDeath, MissingFallbackOrHook) {
    EXPECT_DEATH(
        {
            wren_test_platform = &orphan_table;
            wren_platform_mono_ms();
        },
        "pp != NULL");
    EXPECT_DEATH(
        {
            wren_test_platform = &orphan_table;
            wren_platform_sleep_until_ms(0);
        },
        "WREN_PLATFORM.sleep_until_ms != NULL");
}

// The system's monotonic clock in milliseconds, read between two readings of our own.
std::uint64_t system_mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// The default table's clock is the system's monotonic one in milliseconds (not the wall clock,
// not another unit), and its sleep never returns before the time asked for; the port and the
// identification string are those requests and responses carry.
TEST(WrenPlatform, DefaultTable) {
    const wren_platform* pp = wren_platform_get();
    ASSERT_EQ(pp, &wren_platform_default);
    EXPECT_EQ(pp->default_udp_port_i, 5060);
    EXPECT_EQ(std::string(pp->default_udp_port->s.ro, pp->default_udp_port->l), "5060");
    const wren_str* ua = wren_platform_get_user_agent();
    EXPECT_EQ(std::string(ua->s.ro, ua->l), "Wrenling");
    for (int i = 0; i < 3; i++) {
        const std::uint64_t before = system_mono_ms();
        const std::uint64_t ours = wren_platform_mono_ms();
        const std::uint64_t after = system_mono_ms();
        EXPECT_GE(ours, before);
        EXPECT_LE(ours, after);
    }
    for (std::uint64_t wait : {1u, 7u, 20u}) {
        const std::uint64_t until = system_mono_ms() + wait;
        const std::uint64_t back = wren_platform_sleep_until_ms(until);
        EXPECT_GE(system_mono_ms(), until) << wait;
        EXPECT_GE(back, until) << wait;
    }
    const std::uint64_t t = wren_platform_mono_ms();
    EXPECT_GE(wren_platform_sleep_until_ms(0), t);  // a time in the past returns at once
}

TEST(WrenPlatform, RandomBytes) {
    EXPECT_EQ(wren_platform_default_random_fill(nullptr, 16), -1);
    EXPECT_EQ(wren_platform_default_seed_fallback(nullptr, 16), -1);
    unsigned char a[16], b[16];
    ASSERT_EQ(wren_platform_random_fill(a, sizeof a), 0);
    ASSERT_EQ(wren_platform_random_fill(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    ASSERT_EQ(wren_platform_default_seed_fallback(a, sizeof a), 0);
    ASSERT_EQ(wren_platform_default_seed_fallback(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(WrenPlatform, LogLines) {
    testing::internal::CaptureStderr();
    wren_log_write(0, "x", "y");
    wren_log_write(1, "x", "y");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "I x: y\nE x: y\n");
}

TEST(WrenPlatform, LogEscapesControlCharacters) {
    const char wire[] = "a\r\nE forged: line\x1b[2J\x7f";
    testing::internal::CaptureStderr();
    wren_log_write(0, "t", "v=%s", wire);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "I t: v=a\\r\\nE forged: line\\x1b[2J\\x7f\n");
}

} // namespace
