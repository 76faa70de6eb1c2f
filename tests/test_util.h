// Helpers shared by the tests: a private working directory and file access.
#pragma once

#include "platform/sapper_log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>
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

// The public test data kept in tests/corpus (SAPPER_CORPUS overrides).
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

// What a run of the game binary said and how it ended.
struct RunResult {
    int status; // the exit status, -1 when it did not exit (killed, or ran past the time-out)
    std::string out, err;
};

// Runs the game binary with args (env: "NAME=value ..." put before it) in the current
// directory, bounded by a time-out; standard error goes through the file stderr.txt.
inline RunResult run_sapper(const std::string& args, const std::string& env = "")
{
    std::string cmd = env + " timeout 60 " + sapper_bin() + " " + args + " 2>stderr.txt";
    RunResult r{-1, {}, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    std::array<char, 512> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = read_file("stderr.txt");
    return r;
}

// Collects what the log receives while it lives.
class LogCapture {
public:
    LogCapture() : f_(std::tmpfile()), old_(sapper_log) { sapper_log = f_; }
    ~LogCapture()
    {
        sapper_log = old_;
        std::fclose(f_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text()
    {
        std::fflush(f_);
        std::rewind(f_);
        std::string s;
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0)
            s.append(buf, n);
        return s;
    }

private:
    FILE* f_;
    FILE* old_;
};

} // namespace testutil
