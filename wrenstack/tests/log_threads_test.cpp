// The default log writer from several threads at once: whole lines, none lost.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wren_platform.h"

namespace {

// Four threads each write 200 lines at once. Every captured line must parse in full and be unique,
// and there must be exactly 800 of them, so a torn, merged or lost line fails the test.
TEST(WrenLogThreads, LinesNeverInterleave) {
    constexpr int threads = 4, lines = 200;
    testing::internal::CaptureStderr();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++) {
        ts.emplace_back([t] {
            for (int i = 0; i < lines; i++) {
                // The long fixed padding makes each write longer, so any interleaving would split
                // or corrupt the padding.
                wren_log_write(0, "mt", "thread %d line %d %s", t, i, "padding-padding-padding-padding-padding");
            }
        });
    }
    for (auto& t : ts) {
        t.join();
    }
    std::istringstream in(testing::internal::GetCapturedStderr());
    std::string line;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        char pad[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "I mt: thread %d line %d %63s", &t, &i, pad), 3) << line;
        EXPECT_STREQ(pad, "padding-padding-padding-padding-padding");
        EXPECT_TRUE(seen.insert(line).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * lines));
}

} // namespace
