// The platform table of the call tests: a virtual clock, random bytes the test can script, and
// a log the test can read. Everything else goes to the default table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace wrentest {

struct test_platform_state {
    std::uint64_t now_ms = 1000;
    // Bytes random_fill hands out first; once used up it falls back to the system's source.
    std::deque<unsigned char> scripted;
    bool fail_random = false;
    std::string log;  // every log line, newline-terminated
};

test_platform_state& platform();
// Back to defaults (no scripted bytes, empty log, clock at 1000).
void platform_reset();

} // namespace wrentest
