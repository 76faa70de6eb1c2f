// The NetSim password without the command line, and off it: from SAPPER_NETSIM_PASSWORD or
// SAPPER.INI, and a password the command line gave hidden from ps once it has been read. The
// real binary, headless, in registrar mode on loopback: a REGISTER without credentials tells
// whether it holds a password (401) or not (200).
#include "test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A UDP port nobody uses now.
uint16_t free_port()
{
    // Binding to port 0 lets the kernel choose a free loopback port, which is read back and
    // released. Another process may take it before the program binds it, and failures go
    // unchecked.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// The program, headless, with these arguments and environment additions; its stderr in a pipe.
struct program {
    pid_t pid = -1;
    int err_fd = -1;
    std::string err;

    program(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::string bin = testutil::sapper_bin();
        pid = fork();
        // Child: stderr goes to the pipe and stdout to /dev/null. Any inherited password variable
        // is cleared, so only the env entries given here can supply one.
        if (pid == 0) {
            dup2(fds[1], STDERR_FILENO);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDOUT_FILENO);
            close(fds[0]);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            unsetenv("SAPPER_NETSIM_PASSWORD");
            // putenv keeps the pointer it is given, which is fine here: env outlives the exec.
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{bin.data()};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            // _exit, so a failed exec does not run the test process's exit handlers in the child.
            _exit(127);
        }
        close(fds[1]);
        err_fd = fds[0];
        // Non-blocking, so read_err returns as soon as the pipe is empty.
        fcntl(err_fd, F_SETFL, O_NONBLOCK);
    }
    // Reached with pid still set if the program was never stopped, or if stop gave up; then it is
    // killed outright.
    ~program()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (err_fd >= 0)
            close(err_fd);
    }
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    // Reads until read returns 0 at end of file or -1 when nothing more is waiting.
    void read_err()
    {
        char buf[512];
        ssize_t n;
        while ((n = read(err_fd, buf, sizeof buf)) > 0)
            err.append(buf, static_cast<std::size_t>(n));
    }
    // Up to 20 s for a line of the log that contains what.
    bool wait_err(const std::string& what)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            read_err();
            if (err.find(what) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Ends it the orderly way (bounded); its exit status.
    int stop()
    {
        // 200 polls of 25 ms allow about 5 s. Returns -1 if the program is still running or ended
        // by a signal; pid is then kept so the destructor kills it.
        kill(pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                read_err();
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return -1;
    }
    std::string cmdline() const
    {
        // /proc/<pid>/cmdline separates arguments with NULs. They become spaces so the whole line
        // can be searched, as ps would show it.
        std::string s = testutil::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        for (char& c : s)
            if (c == '\0')
                c = ' ';
        return s;
    }
};

// The status line the registrar on port answers bob's REGISTER (without credentials) with.
std::string register_answer(uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::string answer;
    // Up to 100 tries of 200 ms each, about 20 s, covering the program's start-up. Each try has
    // its own branch and Call-ID, so it is a new request and not a retransmission.
    for (int attempt = 0; attempt < 100 && answer.empty(); ++attempt) {
        std::string reg = "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bK-pw" + std::to_string(attempt) + "\r\n"
                          "Max-Forwards: 70\r\n"
                          "From: <sip:bob@127.0.0.1>;tag=pw\r\nTo: <sip:bob@127.0.0.1>\r\n"
                          "Call-ID: pw-" + std::to_string(attempt) + "\r\nCSeq: 1 REGISTER\r\n"
                          "Contact: <sip:bob@127.0.0.1:9>;expires=60\r\nContent-Length: 0\r\n\r\n";
        sendto(s, reg.data(), reg.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[2048];
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n > 0)
                answer.assign(buf, static_cast<std::size_t>(n));
        }
    }
    close(s);
    // Keeps only the status line. With no answer, the empty string comes back.
    return answer.substr(0, answer.find("\r\n"));
}

class NetsimPassword : public ::testing::Test {
protected:
    testutil::TempDir dir;
};

TEST_F(NetsimPassword, ReadFromTheCommandLineItIsHiddenFromPs)
{
    uint16_t port = free_port();
    const std::string arg = "/N:alice:s3cretpw~bob@127.0.0.1:" + std::to_string(port);
    program p({"/Q", arg}, {});
    // The test proceeds once "inittimer" appears in the log, which is as far into start-up as it
    // waits.
    ASSERT_TRUE(p.wait_err("inittimer")) << p.err;
    std::string shown = p.cmdline();
    EXPECT_NE(shown.find("/N:alice:****~bob@127.0.0.1:" + std::to_string(port)), std::string::npos) << shown;
    EXPECT_EQ(shown.find("s3cretpw"), std::string::npos) << shown;
    // A 401 to a REGISTER without credentials shows the registrar still holds the password after
    // it was masked in the command line.
    EXPECT_EQ(register_answer(port), "SIP/2.0 401 Unauthorized") << "the password was not kept";
    EXPECT_EQ(p.stop(), 0);
    EXPECT_EQ(p.err.find("s3cretpw"), std::string::npos);
}

TEST_F(NetsimPassword, FromTheEnvironmentOrTheSettingsFile)
{
    struct Case {
        const char* what;
        const char* env;  // SAPPER_NETSIM_PASSWORD=... or ""
        const char* ini;  // SAPPER.INI's NetSim section, or ""
        unsigned mode;    // of SAPPER.INI
        const char* want; // the answer to a REGISTER without credentials
        // In the last case the environment's password wins, and no warning is given about the
        // readable file.
        bool warned;      // about a settings file others may read
    } cases[] = {
        {"none", "", "", 0600, "SIP/2.0 200 OK", false},
        {"the environment", "SAPPER_NETSIM_PASSWORD=env-s3cret", "", 0600, "SIP/2.0 401 Unauthorized", false},
        {"the settings file, private", "", "[NetSim]\nPassword=ini-s3cret\n", 0600, "SIP/2.0 401 Unauthorized", false},
        {"the settings file, readable by others", "", "[NetSim]\nPassword=ini-s3cret\n", 0644,
         "SIP/2.0 401 Unauthorized", true},
        {"the environment before the file", "SAPPER_NETSIM_PASSWORD=env-s3cret", "[NetSim]\nPassword=ini-s3cret\n",
         0644, "SIP/2.0 401 Unauthorized", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one TempDir, so the previous case's settings file is removed first.
        std::filesystem::remove("SAPPER.INI");
        if (c.ini[0] != '\0') {
            testutil::write_file("SAPPER.INI", c.ini);
            chmod("SAPPER.INI", c.mode);
        }
        uint16_t port = free_port();
        std::vector<std::string> env;
        if (c.env[0] != '\0')
            env.push_back(c.env);
        program p({"/Q", "/N:alice~bob@127.0.0.1:" + std::to_string(port)}, env);
        ASSERT_TRUE(p.wait_err("inittimer")) << p.err;
        EXPECT_EQ(register_answer(port), c.want);
        EXPECT_EQ(p.stop(), 0);
        EXPECT_EQ(p.err.find("s3cret"), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find("other users may read it") != std::string::npos, c.warned) << p.err;
    }
}

TEST_F(NetsimPassword, OneThatCouldNeverBeIsRefusedAtStart)
{
    // The first value is 32 characters, one over the 31 allowed. The second contains a tab, a
    // control character.
    for (const char* env : {"SAPPER_NETSIM_PASSWORD=" "0123456789abcdef0123456789abcdef", // 32 characters
                            "SAPPER_NETSIM_PASSWORD=tab\there"}) {
        testutil::RunResult r = testutil::run_sapper("/N:alice~bob@127.0.0.1:9 /H", std::string("env '") + env + "'");
        // Alone, /H exits 0 with the usage, so status 1 shows the password is checked and refused
        // before the usage is printed.
        EXPECT_EQ(r.status, 1) << env;
        EXPECT_NE(r.err.find("Invalid NetSim password in SAPPER_NETSIM_PASSWORD: 1 to 31 characters, no control "
                             "characters\n"),
                  std::string::npos)
            << r.err;
        // The refused value must not be echoed in the message.
        EXPECT_EQ(r.err.find("0123456789abcdef"), std::string::npos);
    }
}

} // namespace
