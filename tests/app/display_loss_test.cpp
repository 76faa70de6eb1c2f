// The display goes away under a running game (the X server stops: a user logs out with the game
// open): the program must end promptly, with a one-line message and a non-zero status, and the
// recording under way must be left as an interrupted game leaves it, whether a stop signal
// comes at the same moment or not. The game runs as a real program on a private Xvfb.
#include "platform/xvfb.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

struct lost_result {
    bool exited = false;
    int status = -1;
    int signal = 0;
    double seconds = -1; // from the display's end to the program's
    std::string err;
};

// Starts the game on the server's display playing `recording` back into x.esrf, waits until
// the game runs, stops the server (and sends SIGTERM to the game at the same moment when
// asked), and waits, bounded, for the game to end.
lost_result lose_display(testutil::xvfb_server& server, const std::string& recording, bool sigterm_too)
{
    lost_result r;
    const std::string bin = testutil::sapper_bin();
    const std::string play = "/P:" + recording;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        close(fds[0]);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("DISPLAY", server.display().c_str(), 1);
        execl(bin.c_str(), bin.c_str(), "/Q", "/R:x.esrf", play.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    auto read_some = [&](int ms) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            char buf[512];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0)
                r.err.append(buf, static_cast<std::size_t>(n));
            return n > 0;
        }
        return false;
    };
    // The game runs once its recording is open (the window is up by then); then a moment for
    // its frames to be shown.
    auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (access("x.esrf.part", F_OK) != 0 && clock_type::now() < deadline)
        read_some(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto lost_at = clock_type::now();
    if (sigterm_too)
        kill(pid, SIGTERM);
    server.stop();
    int wstatus = 0;
    deadline = lost_at + std::chrono::seconds(10);
    bool gone = false;
    while (!gone && clock_type::now() < deadline) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid)
            gone = true;
        else
            read_some(10);
    }
    if (!gone) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    } else {
        r.seconds = std::chrono::duration<double>(clock_type::now() - lost_at).count();
    }
    while (read_some(0)) {
    }
    close(fds[0]);
    r.exited = WIFEXITED(wstatus);
    r.status = r.exited ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return r;
}

TEST(DisplayLoss, TheProgramEndsPromptlyAndKeepsTheRecording)
{
    const std::string recording = std::string(SAPPER_TEST_RECORDINGS) + "/one-player.esrf";
    for (bool sigterm_too : {false, true}) {
        SCOPED_TRACE(sigterm_too ? "display lost with SIGTERM" : "display lost");
        testutil::TempDir dir;
        testutil::xvfb_server server;
        if (!server.start(1024, 768, false))
            GTEST_SKIP() << server.error();
        lost_result r = lose_display(server, recording, sigterm_too);
        ASSERT_GE(r.seconds, 0) << "still running 10 s after the display went away\n" << r.err;
        EXPECT_LT(r.seconds, 2.0) << r.err;
        EXPECT_TRUE(r.exited) << "ended by signal " << r.signal << "\n" << r.err;
        EXPECT_NE(r.status, 0) << r.err;
        // One line says what happened, and the display library's own complaint is not there.
        const std::string line = "Lost the connection to the display: the program ends.\n";
        auto at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("XIO"), std::string::npos) << r.err;
        // The recording: finished as a quit game, or left unfinished in its .part file.
        std::string done = testutil::read_file("x.esrf");
        std::string part = testutil::read_file("x.esrf.part");
        EXPECT_TRUE(!done.empty() || !part.empty()) << r.err;
        EXPECT_EQ((done.empty() ? part : done).rfind("eSRF 2\n", 0), 0u);
    }
}

} // namespace
