// A stop signal (or a closed window) ends the program through its one shutdown path with an
// orderly exit, instead of killing it where it stands.
#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
// sends sig (none when 0) and waits (bounded) for the end.
run_result run_and_signal(int sig, const char* arg = "/Q")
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
        execl(bin, bin, "/Q", arg, static_cast<char*>(nullptr));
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
        if (up && !signalled && sig != 0) {
            // Let the title loop reach its polling before the signal comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(pid, sig);
            signalled = true;
        }
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            char buf[512];
            ssize_t n;
            while (!eof && (n = read(fds[0], buf, sizeof buf)) > 0) // what it wrote last
                r.err.append(buf, static_cast<std::size_t>(n));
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

// Files without end: reading stops at the first line too long to be a recording's, and a file
// that goes on and on in lines of its own still hears the stop signal.
TEST(QuitSignal, EndlessPlaybackFilesDoNotHoldTheProgram)
{
    testutil::TempDir dir;
    run_result r = run_and_signal(0, "/E:/dev/zero"); // no signal needed: it ends by itself
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Cannot play back /dev/zero: first line (line 1) too long"), std::string::npos) << r.err;

    // A classic recording whose body never ends, written slowly through a pipe.
    ASSERT_EQ(mkfifo("endless.srf", 0600), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        int fd = open("endless.srf", O_WRONLY);
        if (fd < 0)
            return;
        std::string head = "SRF\nTL MPL 20190212\n1\n20000\n";
        for (int i = 0; i < 80; ++i)
            head += "CCCCCCCCCCCCCCC\n";
        head += "00000001\n";
        bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        std::string body(4096, 's');
        while (ok && !stop) {
            ok = write(fd, body.data(), body.size()) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // never near the size limit
        }
        close(fd);
    });
    std::signal(SIGPIPE, SIG_IGN);
    r = run_and_signal(SIGTERM, "/E:endless.srf");
    stop = true;
    // The reader is gone: a writer still waiting to open the pipe is let through.
    int fd = open("endless.srf", O_RDONLY | O_NONBLOCK);
    writer.join();
    if (fd >= 0)
        close(fd);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Cannot play back endless.srf: reading stopped"), std::string::npos) << r.err;
}

} // namespace
