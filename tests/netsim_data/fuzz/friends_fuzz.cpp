// Any SAPPER.FRD: the list read from it keeps its rules (at most 50 unique, printable names in
// order), and what is saved from it reads back the same.
#include "netsim/netsim_friends.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

char workdir[] = "/tmp/sapper-frd-fuzz-XXXXXX";

void cleanup()
{
    std::remove((std::string(workdir) + "/" + netsim_friends_path()).c_str());
    ::rmdir(workdir);
}

std::vector<std::string> listing()
{
    std::vector<std::string> v;
    for (int i = 0; i < netsim_friend_count(); ++i) {
        const netsim_friend* f = netsim_friend_at(i);
        v.push_back(std::string(f->name) + "/" + std::to_string(f->games_played) + "/" +
                    std::to_string(f->last_play_ts));
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The list lives in the working directory: give the fuzzer one of its own.
    if (mkdtemp(workdir) == nullptr || chdir(workdir) != 0)
        std::abort();
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(netsim_friends_path(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    netsim_friends_reset();
    netsim_friends_load();
    int n = netsim_friend_count();
    if (n < 0 || n > NETSIM_FRIENDS_MAX)
        std::abort();
    for (int i = 0; i < n; ++i) {
        const netsim_friend* a = netsim_friend_at(i);
        if (!netsim_friend_name_ok(a->name) || netsim_friend_find(a->name) != i)
            std::abort();
        if (i > 0) {
            const netsim_friend* p = netsim_friend_at(i - 1);
            if (p->last_play_ts < a->last_play_ts ||
                (p->last_play_ts == a->last_play_ts && netsim_friend_names_cmp(p->name, a->name) >= 0))
                std::abort();
        }
    }
    std::vector<std::string> before = listing();
    netsim_friends_save();
    netsim_friends_reset();
    netsim_friends_load();
    if (listing() != before)
        std::abort();
    return 0;
}
