// Helpers shared by the tests: a private working directory and file access.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace testutil {

// Runs a test inside a fresh directory of its own, so files like SAPPER.INI never collide.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/sapper-test-XXXXXX";
        path_ = mkdtemp(tmpl);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDir()
    {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path old_;
};

inline void write_file(const std::string& name, const std::string& content)
{
    std::ofstream f(name, std::ios::binary);
    f << content;
}

inline std::string read_file(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The public test vectors beside the repository (SAPPER_CORPUS overrides).
inline std::string corpus_dir()
{
    const char* c = std::getenv("SAPPER_CORPUS");
    return c != nullptr ? c : SAPPER_TEST_CORPUS_DIR;
}

// The game binary the tests run.
inline std::string sapper_bin()
{
    return SAPPER_TEST_BIN;
}

// Every test runs headless: SDL's dummy drivers unless the caller chose others.
inline const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
}();

} // namespace testutil
