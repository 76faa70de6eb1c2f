// Parser throughput: parse only, and parse + transaction identity + To tag (what the
// transaction layer does with every datagram), on four messages of the test corpus. With
// libosip2 present the same work is measured with it in the same run, for comparison; only this
// benchmark and the differential tool link it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "wren_sip_msg.h"

#ifdef WREN_BENCH_OSIP
#include <osipparser2/osip_parser.h>
#endif

namespace {

// Reads the whole corpus file below WREN_CORPUS_DIR in 64 KiB chunks and returns its bytes. When
// the file cannot be opened the result is empty, and the benchmark goes on with that empty string
// as it is.
std::string load(const char* rel) {
    std::string s;
    std::FILE* f = std::fopen((std::string(WREN_CORPUS_DIR) + "/" + rel).c_str(), "rb");
    if (f == nullptr) {
        return s;
    }
    char buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        s.append(buf, got);
    }
    std::fclose(f);
    return s;
}

// The four messages measured. names holds their labels at the same positions, and each benchmark's
// argument from DenseRange(0, 3) indexes both, so the arrays and the range must keep the same
// length and order.
const char* const files[] = {
    "sip-examples/composed-rfc3261-24.2-F1-INVITE-with-sdp.sip",
    "sip-examples/rfc3261-24.1-F1-REGISTER.sip",
    "sip-examples/rfc3261-24.2-F6-180-Ringing.sip",
    "sip-torture/longreq.sip",
};
const char* const names[] = {"invite", "register", "180_3via", "longreq"};

// Times one full parse and free per iteration. Reading nhdrs through DoNotOptimize keeps the work
// from being discarded, and a failed parse marks the run as skipped and leaves the loop at once.
void wren_parse(benchmark::State& st) {
    std::string m = load(files[st.range(0)]);
    st.SetLabel(names[st.range(0)]);
    for (auto _ : st) {
        wren_msg* mp = wren_sip_msg_ctor_fromwire(m.data(), m.size(), nullptr);
        if (mp == nullptr) {
            st.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(mp->nhdrs);
        wren_sip_msg_dtor(mp);
    }
    // Items processed equal iterations, so the report shows messages per second.
    st.SetItemsProcessed(st.iterations());
}

// Adds what the transaction layer needs on top of the parse: the transaction identity and the tag
// parameter of the To header.
void wren_parse_tid(benchmark::State& st) {
    std::string m = load(files[st.range(0)]);
    st.SetLabel(names[st.range(0)]);
    for (auto _ : st) {
        wren_msg* mp = wren_sip_msg_ctor_fromwire(m.data(), m.size(), nullptr);
        if (mp == nullptr) {
            st.SkipWithError("parse failed");
            break;
        }
        wren_sip_tid tid{};
        int r = wren_sip_msg_get_tid(mp, &tid);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(tid.hash);
        wren_sip_hdr_match to;
        // Room for a single To header; the tag is looked up only when exactly one was matched.
        to.hdrslen = 1;
        if (wren_sip_msg_parse_hdrs_get(mp, WREN_HF_MASK(WREN_HF_TO), 1, &to) == 0 && to.nhdrs == 1) {
            const wren_str* tag = wren_sip_hdr_nameaddr_get_param(to.hdrsp[0]->parsed.to, "tag");
            benchmark::DoNotOptimize(tag);
        }
        wren_sip_msg_dtor(mp);
    }
    st.SetItemsProcessed(st.iterations());
}

BENCHMARK(wren_parse)->DenseRange(0, 3);
BENCHMARK(wren_parse_tid)->DenseRange(0, 3);

#ifdef WREN_BENCH_OSIP
// parser_init runs at the start of each run, before timing starts. A failed parse frees its
// message before leaving the loop, because the break skips the free at the end of the body.
void osip_parse(benchmark::State& st) {
    parser_init();
    std::string m = load(files[st.range(0)]);
    st.SetLabel(names[st.range(0)]);
    for (auto _ : st) {
        osip_message_t* sip = nullptr;
        osip_message_init(&sip);
        if (osip_message_parse(sip, m.data(), m.size()) != 0) {
            st.SkipWithError("parse failed");
            osip_message_free(sip);
            break;
        }
        benchmark::DoNotOptimize(sip);
        osip_message_free(sip);
    }
    st.SetItemsProcessed(st.iterations());
}

// The libosip2 counterpart of wren_parse_tid: top Via branch, From and To tags, Call-ID and CSeq.
// p is reused for each lookup and observed after each one, so none is optimised away.
void osip_parse_tid(benchmark::State& st) {
    parser_init();
    std::string m = load(files[st.range(0)]);
    st.SetLabel(names[st.range(0)]);
    for (auto _ : st) {
        osip_message_t* sip = nullptr;
        osip_message_init(&sip);
        if (osip_message_parse(sip, m.data(), m.size()) != 0) {
            st.SkipWithError("parse failed");
            osip_message_free(sip);
            break;
        }
        osip_generic_param_t* p = nullptr;
        osip_via_t* via = nullptr;
        if (osip_message_get_via(sip, 0, &via) >= 0 && via != nullptr) {
            osip_via_param_get_byname(via, const_cast<char*>("branch"), &p);
        }
        benchmark::DoNotOptimize(p);
        if (sip->from != nullptr) {
            osip_from_param_get_byname(sip->from, const_cast<char*>("tag"), &p);
        }
        benchmark::DoNotOptimize(p);
        if (sip->to != nullptr) {
            osip_to_param_get_byname(sip->to, const_cast<char*>("tag"), &p);
        }
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(sip->call_id);
        benchmark::DoNotOptimize(sip->cseq);
        osip_message_free(sip);
    }
    st.SetItemsProcessed(st.iterations());
}

BENCHMARK(osip_parse)->DenseRange(0, 3);
BENCHMARK(osip_parse_tid)->DenseRange(0, 3);
#endif

} // namespace

BENCHMARK_MAIN();
