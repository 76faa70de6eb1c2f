// The command line: options applied in-process where the program goes on, and the exit
// paths through the real binary, headless.
#include "app/main.h"
#include "game/game.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Puts every global the parser may change back to the default these tests expect, so that each
// case starts alike. The loops call it between cases as well as in SetUp and TearDown.
void reset_settings()
{
    dgstate.nplayers = 1;
    dgstate.sappers = 1;
    dgstate.startlev = 1;
    dgstate.levfflag = false;
    dgstate.levfname[0] = '\0';
    dgstate.gtime = 120;
    dgstate.gauntlet = false;
    dgstate.netsim = false;
    dgstate.unlimlives = false;
    dgstate.ftime = 80000;
    soundflag = true;
    musicflag = true;
    quiet = false;
    playtakeat = 0;
    bonusscore = 20000;
}

// Adds the program name as argv[0] and builds a null-terminated char* array that points into args.
// args is taken by value, so it lives as long as both calls. playbacklast runs first, so a
// playback option is moved to the end before parsecmd applies the options.
void parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "sapper");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    playbacklast(static_cast<int>(args.size()), argv.data());
    parsecmd(static_cast<int>(args.size()), argv.data());
}

class CmdlineTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
    void SetUp() override { reset_settings(); }
    void TearDown() override { reset_settings(); }
};

// The cases show ftime as speed x 2000: 5 gives 10000. Speed 0 and a bare /S give the floor of 1.
// 2500 x 2000 = 5000000 is the cap, and 70000 is still capped rather than wrapped to 16 bits. With
// two speeds, the later bare 20 wins (40000, not 80000).
TEST_F(CmdlineTest, SpeedsAndClamps)
{
    struct {
        std::vector<std::string> args;
        uint32 ftime;
    } cases[] = {
        {{"5"}, 10000},         {{"0"}, 1},           {{"/S:0"}, 1},         {{"/S5"}, 10000},
        {{"-s:5"}, 10000},      {{"/S"}, 1},          {{"/S:2500"}, 5000000}, {{"/S:99999"}, 5000000},
        {{"/S:70000"}, 5000000}, {{"/S:40", "20"}, 40000},
    };
    for (auto& c : cases) {
        reset_settings();
        parse(c.args);
        // Only the first argument is printed, enough to tell the cases apart.
        EXPECT_EQ(dgstate.ftime, c.ftime) << c.args[0];
    }
}

// A bare /G keeps the default gtime of 120. /G:0 also falls back to 120. Values above 3599 are
// capped at 3599, even one past 32 bits.
TEST_F(CmdlineTest, OptionsFieldByField)
{
    parse({"/G"});
    EXPECT_TRUE(dgstate.gauntlet);
    EXPECT_EQ(dgstate.gtime, 120);
    struct {
        const char* arg;
        int32 gtime;
    } gcases[] = {{"/G:5000", 3599}, {"/G:0", 120}, {"/G:30", 30}, {"-g45", 45}, {"/G:99999999999", 3599}};
    for (auto& c : gcases) {
        reset_settings();
        parse({c.arg});
        EXPECT_EQ(dgstate.gtime, c.gtime) << c.arg;
    }
    reset_settings();
    // Each option sets only its own field. /2 gives two sappers without NetSim, and /M clears
    // musicflag while leaving soundflag set.
    parse({"/2", "/U", "/I:7", "/T:250", "/M", "/V"});
    EXPECT_EQ(dgstate.sappers, 2);
    EXPECT_FALSE(dgstate.netsim);
    EXPECT_TRUE(dgstate.unlimlives);
    EXPECT_EQ(dgstate.startlev, 7);
    EXPECT_EQ(playtakeat, 250u);
    EXPECT_FALSE(musicflag);
    EXPECT_TRUE(soundflag);
    reset_settings();
    // The letter is matched in either case. Quiet mode also turns sound off.
    parse({"/q"});
    EXPECT_FALSE(soundflag);
    EXPECT_TRUE(quiet);
    reset_settings();
    parse({"/2", "/G:60"}); // gauntlet with two sappers
    EXPECT_TRUE(dgstate.gauntlet);
    EXPECT_EQ(dgstate.sappers, 2);
}

// startlev is held to 1..1000. 70000, beyond int16, is capped at 1000 rather than wrapped.
TEST_F(CmdlineTest, StartLevelIsKeptInRange)
{
    struct {
        const char* arg;
        int16 lev;
    } cases[] = {{"/I:5", 5}, {"/I:0", 1}, {"/I:-3", 1}, {"/I:1000", 1000}, {"/I:5000", 1000}, {"/I:70000", 1000}};
    for (auto& c : cases) {
        reset_settings();
        parse({c.arg});
        EXPECT_EQ(dgstate.startlev, c.lev) << c.arg;
    }
}

// A levels file: the bonus score as two little-endian bytes, then 1200 bytes of cells, 1202 bytes
// in all.
std::string levels_file(uint16 bonus, char fill)
{
    std::string f;
    f.push_back(static_cast<char>(bonus & 0xFF));
    f.push_back(static_cast<char>(bonus >> 8));
    f.append(1200, fill);
    return f;
}

// "10" is taken as a speed (20000), and "LEVELS" is retried with .SLF added. The 1200 cells fill
// leveldat as 8 x 10 rows of 15, so [7][9][14] is the last filled cell and [15] is the row's
// terminating 0. load_builtin_levels then restores the built-in levels so later tests do not see
// this file's.
TEST_F(CmdlineTest, LevelsFileByNameWithSlfRetryAndSpeedFirst)
{
    testutil::write_file("LEVELS.SLF", levels_file(15000, 'C'));
    parse({"10", "LEVELS"});
    EXPECT_EQ(dgstate.ftime, 20000u);
    EXPECT_TRUE(dgstate.levfflag);
    EXPECT_STREQ(dgstate.levfname, "LEVELS.SLF");
    EXPECT_EQ(bonusscore, 15000);
    EXPECT_EQ(dgstate.leveldat[7][9][14], 'C');
    EXPECT_EQ(dgstate.leveldat[7][9][15], 0);
    load_builtin_levels();
}

// The first three cells (NUL, 'Z', 'b') come back as spaces, while the fill 'H' is kept as it is.
TEST_F(CmdlineTest, LevelsFileOddContentIsTamed)
{
    std::string f = levels_file(0, 'H');
    f[2] = '\0';
    f[3] = 'Z';
    f[4] = 'b';
    testutil::write_file("odd.slf", f);
    parse({"/L:odd.slf"});
    EXPECT_EQ(bonusscore, 20000); // a step of 0 would give a life for every point
    EXPECT_EQ(dgstate.leveldat[0][0][0], ' ');
    EXPECT_EQ(dgstate.leveldat[0][0][1], ' ');
    EXPECT_EQ(dgstate.leveldat[0][0][2], ' ');
    EXPECT_EQ(dgstate.leveldat[0][0][3], 'H');
    load_builtin_levels();
}

// getarg upper-cases the letter and sets hv to whether the option takes a value: S does, Q does
// not. Unknown letters, ':' and NUL give -1. isoption needs a leading '-' or '/'.
TEST(Getarg, LettersAndValues)
{
    bool hv = true;
    EXPECT_EQ(getarg('s', OPTION_STRING, &hv), 'S');
    EXPECT_TRUE(hv);
    EXPECT_EQ(getarg('q', OPTION_STRING, &hv), 'Q');
    EXPECT_FALSE(hv);
    EXPECT_EQ(getarg('?', OPTION_STRING, &hv), '?');
    EXPECT_EQ(getarg('z', OPTION_STRING, &hv), -1);
    EXPECT_EQ(getarg(':', OPTION_STRING, &hv), -1);
    EXPECT_EQ(getarg('\0', OPTION_STRING, &hv), -1);
    EXPECT_TRUE(isoption("-p:x", 'P'));
    EXPECT_FALSE(isoption("p", 'P'));
    EXPECT_FALSE(isoption("/", '\0'));
}

// The /E option moves to the end and the others keep their relative order. When /O is present the
// line is left as it was.
TEST(Playbacklast, MovesThePlaybackOptionToTheEnd)
{
    std::vector<std::string> args = {"sapper", "/E:a.esrf", "/Q", "5"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    playbacklast(4, argv.data());
    EXPECT_STREQ(argv[1], "/Q");
    EXPECT_STREQ(argv[2], "5");
    EXPECT_STREQ(argv[3], "/E:a.esrf");

    std::vector<std::string> loop = {"sapper", "/P:a", "/O", "/Q"};
    std::vector<char*> lv;
    for (auto& a : loop)
        lv.push_back(a.data());
    playbacklast(4, lv.data());
    EXPECT_STREQ(lv[1], "/P:a"); // a looping command line keeps its order
    EXPECT_STREQ(lv[2], "/O");
}

// ---- the real binary ----

using testutil::RunResult;
using testutil::run_sapper;

class BinaryTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
};

// Each case gives the exit status, a piece stderr must contain, and whether stdout has the usage.
// In the /N cases the password part is masked in the message.
TEST_F(BinaryTest, ExitPaths)
{
    const std::string usage_head = "Command line syntax:\n";
    const std::string usage_tail = "/I = Start on a level other than 1\n";
    struct Case {
        const char* args;
        int status;
        const char* err_has;
        bool usage;
    } cases[] = {
        {"/H", 0, "", true}, // the usage asked for: no error
        {"-?", 0, "", true},
        {"/Z", 1, "Unknown option \"/Z\"\n", true},
        {"-x", 1, "Unknown option \"-x\"\n", true},
        {"/N:~bob", 1, "Invalid /N argument \"~bob\": check the user\n", false},
        {"/N:alice~alice", 1, "Invalid /N argument \"alice~alice\": check the peer\n", false},
        {"/N:alice~", 1, "Invalid /N argument \"alice~\": check the peer\n", false},
        {"/N:al-ice:hunter2@siphost:0~bob", 1, "Invalid /N argument \"al-ice:****@siphost:0~bob\": check the port\n",
         false},
        // A number is the option's whole value: none is taken from a part of it.
        {"/S:5x", 1, "Invalid /S argument \"5x\"\n", false},
        {"-g+30", 1, "Invalid -g argument \"+30\"\n", false},
        {"/T:-1", 1, "Invalid /T argument \"-1\"\n", false},
        {"/I:3x", 1, "Invalid /I argument \"3x\"\n", false},
        {"NOSUCH", 1, "read_levf: NOSUCH: levels file open error: No such file or directory\nlevels load error\n",
         false},
        {"/O /H", 0, "", true}, // a stray loop option is ignored, never a loop without end
        {"/E:none.esrf", 1, "Cannot play back none.esrf: ", false},
        // A failed /P goes on, but says why (here the unknown option after it ends the run).
        {"/P:none.srf /O /Z", 1, "Cannot play back none.srf: No such file or directory\nUnknown option", true},
    };
    for (auto& c : cases) {
        RunResult r = run_sapper(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // find("") returns 0, so a case with an empty err_has checks only the status and stdout.
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args << ": " << r.err;
        if (c.usage) {
            EXPECT_NE(r.out.find(usage_head), std::string::npos) << c.args;
            EXPECT_NE(r.out.find(usage_tail), std::string::npos) << c.args;
        } else
            EXPECT_EQ(r.out.find(usage_head), std::string::npos) << c.args;
    }
}

TEST_F(BinaryTest, AnUnreadableLevelsFileReportsItsOwnError)
{
    // A superuser would read the file despite its empty permissions, and the open error would not
    // occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads any file";
    testutil::write_file("locked", std::string(1202, ' '));
    std::filesystem::permissions("locked", std::filesystem::perms::none);
    RunResult r = run_sapper("/L:locked");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("read_levf: locked: levels file open error: Permission denied\n"), std::string::npos) << r.err;
}

TEST_F(BinaryTest, ShortLevelsFile)
{
    // 100 bytes is short of the 1202 a levels file has (see levels_file), giving load error #2.
    testutil::write_file("short.slf", std::string(100, 'C'));
    RunResult r = run_sapper("/L:short.slf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("read_levf: short.slf: levels file load error #2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("levels load error\n"), std::string::npos);
}

TEST_F(BinaryTest, OverlongNamesAreRefused)
{
    std::string longname(200, 'a');
    // A 200-character name, given with /L: or bare, is refused with the usage shown. For the
    // 4000-character /R name only the status is checked. args[1] is the letter after '/', or 'a'
    // for the bare name.
    for (std::string args : {"/L:" + longname, longname, "/R:" + std::string(4000, 'r')}) {
        RunResult r = run_sapper(args);
        EXPECT_EQ(r.status, 1) << args.substr(0, 3);
        if (args[1] != 'R') {
            EXPECT_NE(r.out.find("Command line syntax:"), std::string::npos) << args.substr(0, 3);
        }
    }
}

TEST_F(BinaryTest, UsageTextWordForWord)
{
    RunResult r = run_sapper("/H");
    const char* lines[] = {
        "Command line syntax:",
        "  SAPPER [[/S:]speed] [[/L:]level file] [/C] [/Q] [/M] [/P:playback file]",
        "         [/E:playback file] [/R:record file] [/O] [/K[A]] [/G[:time]] [/2]",
        "         [/U] [/I:level] [/T:tick] [/N:sipuser~peeruser|sipuser[[:password]@siphost[:port]]~peeruser] [/F]",
        "",
        "/C = Use CGA graphics",
        "/Q = Quiet mode (no sound at all)       /M = No music",
        "/R = Record graphics to file",
        "/P = Playback and restart program       /E = Playback and exit program",
        "/T = Take over the playback after that many ticks (also T while it plays)",
        "/O = Loop to beginning of command line",
        "/K = Redefine keyboard (also K on the title screen)",
        "/G = Gauntlet mode",
        "/2 = Two player simultaneous mode",
        "/N = Enable two-player SIP/RTP NetSim mode (~ preferred, - fallback)",
        "/F = Full-Screen",
        "/U = No cap of five lives on extra lives",
        "/I = Start on a level other than 1",
    };
    std::string want;
    for (const char* l : lines)
        want += std::string(l) + "\n";
    // The title line is skipped here; ExitPaths checks it through usage_head.
    std::size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(r.out.substr(nl + 1, 1), "\n"); // a blank line after the title
    // Everything after the blank line must match the list exactly, including the final newline.
    EXPECT_EQ(r.out.substr(nl + 2), want);
}

} // namespace
