// wren_parse_bench FILE [SECONDS]: parses the message in FILE over and over for SECONDS
// (default 2) and prints msgs_per_s=N. Exit status 1 when the message does not parse.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wren_sip_msg.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: wren_parse_bench FILE [SECONDS]\n");
        return 2;
    }
    // Without a second argument the run lasts 2 s. atof gives 0 for text that is not a number, and
    // the check below refuses 0.
    double seconds = argc == 3 ? std::atof(argv[2]) : 2.0;
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too.
    if (!(seconds > 0 && seconds < 3600)) {
        std::fprintf(stderr, "wren_parse_bench: SECONDS must be between 0 and 3600\n");
        return 2;
    }
    std::string m;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "wren_parse_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    char buf[65536];
    std::size_t got;
    // Stops appending once 1 MiB is held; the chunk that crosses the limit is kept, so up to 1 MiB
    // plus 64 KiB may be read.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && m.size() < 1024 * 1024) {
        m.append(buf, got);
    }
    std::fclose(f);
    wren_msg_parse_err err{};
    // One parse with an error record rejects a bad file with our reason before timing starts; the
    // timed parses pass no error record.
    wren_msg* first = wren_sip_msg_ctor_fromwire(m.data(), m.size(), &err);
    if (first == nullptr) {
        std::fprintf(stderr, "wren_parse_bench: %s: rejected %s\n", argv[1], err.reason != nullptr ? err.reason : "");
        return 1;
    }
    wren_sip_msg_dtor(first);
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    unsigned long long n = 0;
    // Volatile, so every header count is really stored and the parses cannot be dropped as unused
    // work.
    volatile std::uint32_t sink = 0;
    auto now = start;
    do {
        // Parses run in batches of 256 so the clock is read once per batch; n grows by 256 each
        // time and the run may pass until by up to one batch.
        for (int i = 0; i < 256; i++) {
            wren_msg* mp = wren_sip_msg_ctor_fromwire(m.data(), m.size(), nullptr);
            sink = sink + mp->nhdrs;
            wren_sip_msg_dtor(mp);
        }
        n += 256;
        now = clock::now();
    } while (now < until);
    // The rate uses the measured elapsed time, not the requested one: 51200 parses over 2.05 s
    // print 24976.
    double secs = std::chrono::duration<double>(now - start).count();
    std::printf("msgs_per_s=%.0f\n", static_cast<double>(n) / secs);
    return 0;
}
