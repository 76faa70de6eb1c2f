// The files the program reads from the working directory, fed with anything: the settings file
// (read and then edited), the score file and a recording's mode line. Nothing may crash, read
// out of bounds or grow without bound.
#include "game/game.h"
#include "game/scores.h"
#include "platform/ini.h"
#include "record/record.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

void put(const char* name, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr)
        return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

const bool in_tmp = [] {
    char dir[] = "/tmp/sapper-fuzz-XXXXXX";
    return ::mkdtemp(dir) != nullptr && ::chdir(dir) == 0;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!in_tmp)
        return 0;
    put("SAPPER.INI", data, size);
    char buf[80];
    GetINIString("Game", "Players", "1", buf, sizeof buf, "SAPPER.INI");
    (void)GetINIInt("Sound", "Rate", 44100, "SAPPER.INI");
    (void)GetINIBool("Graphics", "CGA", false, "SAPPER.INI");
    WriteINIString("Game", "Speed", "40000", "SAPPER.INI");
    GetINIString("Game", "Speed", "", buf, sizeof buf, "SAPPER.INI");

    put(SCORE_FILE, data, size);
    dgstate.levfflag = false;
    for (int mode = 0; mode < 4; ++mode) {
        dgstate.gauntlet = (mode & 1) != 0;
        dgstate.sappers = static_cast<int16>(mode & 2 ? 2 : 1);
        loadscores();
    }

    std::string line(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    if (line.find('\0') == std::string::npos)
        (void)recparsemode(line);
    dgstate.gauntlet = false;
    dgstate.sappers = 1;
    dgstate.nplayers = 1;
    dgstate.startlev = 1;
    dgstate.unlimlives = false;
    return 0;
}
