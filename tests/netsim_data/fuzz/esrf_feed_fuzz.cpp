// Any file offered for a NetSim replay: opening it never fails badly, and feeding it through
// the extended reader, as both sides of a link would, stays within the file.
#include "game/game.h"
#include "record/esrf.h"
#include "record/esrf_feed.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

char workdir[] = "/tmp/sapper-feed-fuzz-XXXXXX";
constexpr char FILE_NAME[] = "f.esrf";

void cleanup()
{
    std::remove((std::string(workdir) + "/" + FILE_NAME).c_str());
    ::rmdir(workdir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (mkdtemp(workdir) == nullptr || chdir(workdir) != 0)
        std::abort();
    std::atexit(cleanup);
    load_builtin_levels();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(FILE_NAME, "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (!esrf_netfeed_open(FILE_NAME))
        return 0;
    if (dgstate.sappers != 2 || dgstate.startlev < 1 || dgstate.startlev > 1000)
        std::abort();
    esrf_feedslot(size % 2 == 0 ? 0 : 1);
    // Ticks that hash nothing: the state hash needs a running game.
    dgstate.ticks = 1;
    for (int tick = 0; tick < 4000 && !esrf_quitting(); ++tick) {
        uint8 mine = esrf_feedpeek();
        if (mine > 0x1F)
            std::abort();
        esrf_input(0, mine);
        esrf_input(1, static_cast<uint8>(tick));
        esrf_tick();
        if (tick % 50 == 0)
            esrf_getrand();
    }
    esrf_netfeed_close();
    esrf_failed = false;
    return 0;
}
