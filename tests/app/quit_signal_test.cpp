// A stop signal (or a closed window) ends the program through its one shutdown path with an
// orderly exit, instead of killing it where it stands.
#include "test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct run_result {
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::string err;
};

// Starts the game, waits until its platform services are up (the frame timer's log line),
// sends sig and waits (bounded) for the end.
run_result run_and_signal(int sig)
{
    run_result r;
    const std::string bin_path = testutil::sapper_bin();
    const char* bin = bin_path.c_str();
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        close(fds[0]);
        execl(bin, bin, "/Q", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool up = false;
    bool eof = false;
    bool signalled = false;
    int wstatus = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (!eof && poll(&p, 1, 50) > 0) {
            char buf[512];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                eof = true;
            else
                r.err.append(buf, static_cast<std::size_t>(n));
        } else if (eof) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        up = up || r.err.find("inittimer") != std::string::npos;
        if (up && !signalled) {
            // Let the title loop reach its polling before the signal comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(pid, sig);
            signalled = true;
        }
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            r.exited = WIFEXITED(wstatus);
            r.status = r.exited ? WEXITSTATUS(wstatus) : -1;
            r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
            close(fds[0]);
            return r;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    close(fds[0]);
    r.err += "\n(killed after the time-out)";
    return r;
}

TEST(QuitSignal, StopSignalsEndTheProgramInAnOrderlyWay)
{
    for (int sig : {SIGTERM, SIGINT}) {
        testutil::TempDir dir;
        run_result r = run_and_signal(sig);
        EXPECT_TRUE(r.exited) << "signal " << sig << " killed it (" << r.signal << ")\n" << r.err;
        EXPECT_EQ(r.status, 0) << "signal " << sig << "\n" << r.err;
    }
}

} // namespace
