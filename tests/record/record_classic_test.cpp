// Classic recordings: the run-length body as written, the header as read, whole games
// recorded and played back, saving under given and default names, and the take-over.
#include "record_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using recsim::GameTest;
using recsim::lines;

// The lines of the buffer after the header and the 80 map rows.
std::vector<std::string> body()
{
    auto l = lines(std::string(recbuffer(), recsize()));
    return std::vector<std::string>(l.begin() + 84, l.end());
}

// One run of the writer's input: the same direction and fire state, fed to recputdir n times in a
// row.
struct DirRun {
    int16 dir;
    bool fire;
    int n;
};

class ClassicWriter : public GameTest {};

TEST_F(ClassicWriter, RunsSeedsAndRoundEnds)
{
    // Each case feeds its runs after a fixed seed and expects the body lines between the seed line
    // and EOL. The cases show that runs cap at 999, with the rest starting a new run, so 1000
    // ticks give "r999r". A run of one has no count, and fire writes the letter in upper case.
    struct Case {
        const char* what;
        std::vector<DirRun> runs;
        std::vector<std::string> want; // the lines after the seed, up to EOL
    } cases[] = {
        {"1000 equal ticks", {{DIR_RIGHT, false, 1000}}, {"r999r"}},
        {"999 equal ticks", {{DIR_RIGHT, false, 999}}, {"r999"}},
        {"a run of two has its length, one has none", {{DIR_RIGHT, false, 2}, {DIR_LEFT, false, 1}}, {"r2l"}},
        {"the example", {{DIR_NONE, false, 4}, {DIR_RIGHT, false, 12}, {DIR_RIGHT, true, 3}, {DIR_UP, false, 7}},
         {"s4r12R3u7"}},
        {"every letter", {{DIR_DOWN, true, 1}, {DIR_LEFT, true, 1}, {DIR_UP, true, 1}, {DIR_NONE, true, 1},
                          {DIR_DOWN, false, 1}, {99, false, 1}}, {"DLUSds"}},
        {"a line ends at 60 characters",
         [] {
             // There are 31 alternating runs of two, starting right. Each of "r2" and "l2" takes 2
             // characters, so the first 30 runs fill exactly 60 characters and the 31st goes onto
             // a new line.
             std::vector<DirRun> r;
             for (int i = 0; i < 31; ++i)
                 r.push_back({i % 2 ? DIR_LEFT : DIR_RIGHT, false, 2});
             return r;
         }(),
         [] {
             std::string l;
             for (int i = 0; i < 15; ++i)
                 l += "r2l2";
             return std::vector<std::string>{l, "r2"};
         }()},
        {"three-digit runs count four",
         [] {
             // Direction codes 0, 2, 4 and 6 cycle, giving letters r, u, l and d. Each "r100" is 4
             // characters, so 15 runs make 60 characters and the final single down tick starts the
             // next line.
             std::vector<DirRun> r;
             for (int i = 0; i < 15; ++i)
                 r.push_back({static_cast<int16>(i % 4 * 2), false, 100});
             r.push_back({DIR_DOWN, false, 1});
             return r;
         }(),
         [] {
             std::string l;
             for (int i = 0; i < 15; ++i)
                 l += std::string(1, "ruld"[i % 4]) + "100";
             return std::vector<std::string>{l, "d"};
         }()},
        {"a round without ticks", {}, {}},
    };
    for (auto& c : cases) {
        // The writer is reset for each case, so every expected body starts from a fresh header and
        // seed.
        recinit();
        recputrand(0x0F3A92C1);
        for (auto& r : c.runs)
            for (int i = 0; i < r.n; ++i)
                recputdir(r.dir, r.fire);
        recputeol();
        // The seed is written as eight upper-case hex digits on its own line, and EOL closes the
        // round. With no ticks at all, EOL follows the seed directly.
        std::vector<std::string> want = {"0F3A92C1"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        want.push_back("EOL");
        EXPECT_EQ(body(), want) << c.what;
    }
}

TEST_F(ClassicWriter, QuitInitialsAndTheNextRound)
{
    recinit();
    // A seed of -1 is written as its 32-bit pattern, FFFFFFFF.
    recputrand(-1);
    recputdir(DIR_UP, false);
    recputeol();
    recputeog();
    // The literal is split so that \x01 stays one byte and does not swallow the C as a hex digit.
    // The expected "*A_C" shows a control byte written as '_'.
    recputinit("A\x01" "C");
    // A new seed after EOG starts the next round, zero-padded to eight digits.
    recputrand(0x12);
    recputdir(DIR_UP, false);
    recputeol();
    EXPECT_EQ(body(), (std::vector<std::string>{"FFFFFFFF", "u", "EOL", "EOG", "*A_C", "00000012", "u", "EOL"}));
}

TEST_F(ClassicWriter, HeaderAndModeLine)
{
    // The cases show how the mode line is built. A bare player count appears only without two
    // sappers or a gauntlet. "M2" marks two sappers, "G" is followed by the gauntlet time, and "I"
    // is followed by the start level only when that level is not 1.
    struct Case {
        int16 nplayers, sappers;
        bool gauntlet;
        int32 gtime;
        int16 startlev;
        const char* mode;
    } cases[] = {
        {1, 1, false, 120, 1, "1"},    {2, 1, false, 120, 1, "2"},     {2, 1, false, 120, 4, "2I4"},
        {1, 1, true, 120, 1, "G120"},  {1, 2, false, 120, 1, "M2"},    {1, 2, true, 300, 1, "M2G300"},
        {1, 2, false, 120, 12, "M2I12"},
    };
    for (auto& c : cases) {
        dgstate.nplayers = c.nplayers;
        dgstate.sappers = c.sappers;
        dgstate.gauntlet = c.gauntlet;
        dgstate.gtime = c.gtime;
        dgstate.startlev = c.startlev;
        recinit();
        auto l = lines(std::string(recbuffer(), recsize()));
        // Right after recinit the buffer holds exactly the header and the maps, with no body yet.
        ASSERT_EQ(l.size(), 84u);
        EXPECT_EQ(l[0], "SRF");
        EXPECT_EQ(l[1], "TL MPL 20190212");
        EXPECT_EQ(l[2], c.mode);
        EXPECT_EQ(l[3], "20000");
        for (int i = 0; i < 80; ++i)
            EXPECT_EQ(l[4 + i], std::string(reinterpret_cast<const char*>(dgstate.leveldat[i / 10][i % 10]), 15));
    }
    // With kludge set, the writer puts a different version line in the header.
    kludge = true;
    recinit();
    EXPECT_EQ(lines(std::string(recbuffer(), recsize()))[1], "RW DOS 19981125");
}

TEST(ClassicNames, DefaultNames)
{
    // The stem before ".srf" is eight characters in the cases shown: three initials with a
    // five-digit score, or two initials with a six-digit score. Dots, digits and missing initials
    // become '_', so "A" gives "A__" and "a1z" gives "a_z". Lower case is kept.
    struct Case {
        const char* initials;
        int32 score;
        const char* name;
    } cases[] = {
        {"A.B", 1234, "A_B1234.srf"}, {"ABC", 99999, "ABC99999.srf"}, {"AB.", 100000, "AB100000.srf"},
        {".BC", 100000, "BC100000.srf"}, {"ABC", 123456, "AC123456.srf"}, {"...", 0, "___0.srf"},
        {"A", 5, "A__5.srf"},          {"a1z", 7, "a_z7.srf"},
    };
    for (auto& c : cases)
        EXPECT_EQ(recdefaultname(c.initials, c.score), c.name) << c.initials << " " << c.score;
    // The extended suffix is matched without regard to case. It needs a non-empty stem and must
    // end the name.
    EXPECT_TRUE(isesrfname("a.esrf"));
    EXPECT_TRUE(isesrfname("GAME.ESRF"));
    EXPECT_FALSE(isesrfname(".esrf"));
    EXPECT_FALSE(isesrfname("a.srf"));
    EXPECT_FALSE(isesrfname("a.esrf.txt"));
}

// ---- reading ----

std::string classicfile(const std::string& mode, const std::string& version = "TL MPL 20190212",
                        const std::string& bonus = "20000", int maprows = 80, const std::string& body = "00000001\nEOL\n")
{
    // A well-formed classic file: four header lines, maprows rows of 15 'S', then a body of seed 1
    // and an empty round. Passing fewer rows or another body builds the broken and hostile cases.
    std::string f = "SRF\n" + version + "\n" + mode + "\n" + bonus + "\n";
    for (int i = 0; i < maprows; ++i)
        f += "SSSSSSSSSSSSSSS\n";
    return f + body;
}

// A snapshot of the settings in force on the first tick of playback. The field order matters
// because both the lambda in SetUp and the expected values in the cases fill it by position.
struct Seen {
    int16 nplayers = 0, sappers = 0, startlev = 0;
    bool gauntlet = false, kludge = false;
    int32 gtime = 0;
    uint16 bonus = 0;
    bool seen = false;
    bool unlimlives = false;
};
Seen seen;

class ClassicReader : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        seen = Seen{};
        // The live callback runs once per tick, so its first call shows the settings the file put
        // in place. It returns 0, meaning no keys pressed.
        s.live = [](int, uint32) -> uint8 {
            if (!seen.seen)
                seen = {dgstate.nplayers, dgstate.sappers, dgstate.startlev, dgstate.gauntlet, kludge,
                        dgstate.gtime, bonusscore, true, dgstate.unlimlives};
            return 0;
        };
    }
};

TEST_F(ClassicReader, ModeVersionAndBonusLines)
{
    struct Case {
        std::string mode, version, bonus;
        Seen want;
    } cases[] = {
        {"1", "TL MPL 20190212", "20000", {1, 1, 1, false, false, 120, 20000, true}},
        {"2I4", "TL MPL 20190212", "20000", {2, 1, 4, false, false, 120, 20000, true}},
        {"M2G300", "TL MPL 20190212", "15000", {1, 2, 1, true, false, 300, 15000, true}},
        {"G120", "TL MPL 20190212", "20000", {1, 1, 1, true, false, 120, 20000, true}},
        {"M2UI7", "TL MPL 20190212", "20000", {1, 2, 7, false, false, 120, 20000, true, true}},
        {"2U", "TL MPL 20190212", "20000", {2, 1, 1, false, false, 120, 20000, true, true}},
        {"1", "TL MPL 20190212 ", " 20000 ", {1, 1, 1, false, false, 120, 20000, true}},
        {"", "TL MPL 20190212", "20000", {1, 1, 1, false, false, 120, 20000, true}},
        {"1", "TL MPL 19981125", "20000", {1, 1, 1, false, true, 120, 20000, true}},
        {"1", "RW DOS 19981125", "0", {1, 1, 1, false, true, 120, 20000, true}},
        {"1", "TL MPL 19981126", "20000", {1, 1, 1, false, false, 120, 20000, true}},
    };
    for (auto& c : cases) {
        testutil::write_file("m.srf", classicfile(c.mode, c.version, c.bonus));
        seen = Seen{};
        // These start values differ from every case's expected values, so a match can only come
        // from the file. They also let the test check that they come back afterwards.
        dgstate.nplayers = 2; // the file's settings replace these while it plays
        dgstate.sappers = 2;
        dgstate.startlev = 9;
        dgstate.gauntlet = true;
        dgstate.unlimlives = !c.want.unlimlives; // the recording decides, not the player's setting
        EXPECT_EQ(play("m.srf"), 0) << c.mode;
        EXPECT_TRUE(seen.seen) << c.mode;
        EXPECT_EQ(seen.nplayers, c.want.nplayers) << c.mode;
        EXPECT_EQ(seen.sappers, c.want.sappers) << c.mode;
        EXPECT_EQ(seen.startlev, c.want.startlev) << c.mode;
        EXPECT_EQ(seen.gauntlet, c.want.gauntlet) << c.mode;
        EXPECT_EQ(seen.gtime, c.want.gtime) << c.mode;
        EXPECT_EQ(seen.kludge, c.want.kludge) << c.version;
        EXPECT_EQ(seen.bonus, c.want.bonus) << c.bonus;
        EXPECT_EQ(seen.unlimlives, c.want.unlimlives) << c.mode;
        EXPECT_TRUE(playend);
        EXPECT_EQ(dgstate.unlimlives, !c.want.unlimlives) << "the player's own setting comes back";
        dgstate.unlimlives = false;
        // Afterwards the settings are the program's own again.
        EXPECT_EQ(dgstate.nplayers, 2);
        EXPECT_EQ(dgstate.sappers, 2);
        EXPECT_EQ(dgstate.startlev, 9);
        EXPECT_TRUE(dgstate.gauntlet);
        // The bonus, kludge and maps read from the file are undone after playback; the file's maps
        // were all 'S', so the first byte shows the built-in level is back.
        EXPECT_EQ(bonusscore, 20000);
        EXPECT_FALSE(kludge);
        EXPECT_EQ(dgstate.leveldat[0][0][0], builtin_levels[0][0][0]);
        // These are put back to the defaults that the next case and the broken-file checks expect.
        dgstate.nplayers = 1;
        dgstate.sappers = 1;
        dgstate.startlev = 1;
        dgstate.gauntlet = false;
    }
}

TEST_F(ClassicReader, BrokenFilesAreNotPlayed)
{
    struct Case {
        const char* what;
        std::string content;
        const char* why; // the reason given, naming the line
    } cases[] = {
        {"empty", "", "no first line (line 1)"},
        {"wrong first line", "SRX\nTL MPL 20190212\n1\n20000\n", "not a recording (line 1 \"SRX\")"},
        {"extended first line with more", "eSRF 23\nTL MPL 20190212\n1\n20000\n",
         "not a recording (line 1 \"eSRF 23\")"},
        {"no bonus line", "SRF\nTL MPL 20190212\n1\n", "no bonus score line (line 4)"},
        {"bonus not a number", classicfile("1", "TL MPL 20190212", "many"), "bad bonus score line (line 4) \"many\""},
        {"bonus with more after it", classicfile("1", "TL MPL 20190212", "20000abc"),
         "bad bonus score line (line 4) \"20000abc\""},
        {"bonus past 16 bits", classicfile("1", "TL MPL 20190212", "70000"), "bad bonus score line (line 4)"},
        {"version date with a letter", classicfile("1", "TL MPL 2019O212"), "bad version line (line 2)"},
        {"version line without a date", classicfile("1", "TL MPL"), "bad version line (line 2)"},
        {"maps cut short", classicfile("1", "TL MPL 20190212", "20000", 40, ""),
         "the file ends in the level maps (line 45)"},
        {"mode line of nonsense", classicfile("xyz"), "bad mode line (line 3) \"xyz\""},
        {"mode line with more after it", classicfile("1I5x"), "bad mode line (line 3)"},
        {"mode line with a zero byte", classicfile(std::string("1\0x", 3)), "bad mode line (line 3) \"1?x\""},
        {"bonus with a zero byte", classicfile("1", "TL MPL 20190212", std::string("20\0", 3)), "bad bonus score line"},
        {"three sappers", classicfile("M3"), "bad mode line (line 3) \"M3\""},
        {"sappers without a count", classicfile("MG120"), "bad mode line (line 3)"},
        {"gauntlet of 0 s", classicfile("G0"), "bad mode line (line 3)"},
        {"gauntlet past the clock", classicfile("G3600"), "bad mode line (line 3)"},
        {"gauntlet without time", classicfile("G"), "bad mode line (line 3)"},
        {"level 0", classicfile("1I0"), "bad mode line (line 3)"},
        {"level past 1000", classicfile("I1001"), "bad mode line (line 3)"},
        {"overlong header line", "SRF\n" + std::string(600, 'x') + "\n1\n20000\n", "version line (line 2) too long"},
        {"overlong map line", "SRF\nTL MPL 20190212\n1\n20000\n" + std::string(600, 'S') + "\n",
         "map line (line 5) too long"},
    };
    for (auto& c : cases) {
        testutil::write_file("bad.srf", c.content);
        std::string err;
        // A refused file returns 1, sets playbad and escape, and reads no keys. The message is a
        // single line naming the file.
        EXPECT_EQ(play("bad.srf", &err), 1) << c.what;
        EXPECT_TRUE(playbad) << c.what;
        EXPECT_TRUE(escape) << c.what;
        EXPECT_TRUE(s.keys[0].empty()) << c.what << ": no game is played";
        EXPECT_EQ(err.rfind("Cannot play back bad.srf: ", 0), 0u) << c.what << ": " << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": one line";
        EXPECT_EQ(dgstate.nplayers, 1);
        EXPECT_FALSE(dgstate.gauntlet);
        EXPECT_FALSE(kludge);
        // Each refusal sets escape, so it is cleared before the next case.
        escape = false;
    }
    std::string err;
    EXPECT_EQ(play("nosuch.srf", &err), 1);
    // For files that cannot be opened, the message ends with the system's error text.
    EXPECT_EQ(err, "Cannot play back nosuch.srf: No such file or directory\n");
    std::filesystem::create_directory("adir");
    EXPECT_EQ(play("adir", &err), 1);
    EXPECT_EQ(err, "Cannot play back adir: Is a directory\n");
}

TEST_F(ClassicReader, ShortMapRowsKeepTheirEnd)
{
    // The first map row is short and ends in CR, and every other row is 20 characters long.
    std::string f = "SRF\nTL MPL 20190212\n1\n20000\nSV\r\n";
    for (int i = 1; i < 80; ++i)
        f += "HHHHHHHHHHHHHHHHHHHH\n"; // longer rows are cut to 15
    f += "00000001\nEOL\n";
    testutil::write_file("short.srf", f);
    int8 row0[MWIDTH + 1];
    int8 row1[MWIDTH + 1];
    s.live = [&](int, uint32) -> uint8 {
        std::memcpy(row0, dgstate.leveldat[0][0], sizeof row0);
        std::memcpy(row1, dgstate.leveldat[0][1], sizeof row1);
        return 0;
    };
    EXPECT_EQ(play("short.srf"), 0);
    // The CR is not kept: the row holds "SV" and a zero, and the byte after that zero is a space.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row0), 2), "SV");
    EXPECT_EQ(row0[2], 0);
    EXPECT_EQ(row0[3], ' ');
    // A long row is cut to 15 bytes and ends with a zero at index 15.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row1), 15), std::string(15, 'H'));
    EXPECT_EQ(row1[15], 0);
}

// The directions the sapper took while a classic recording played, as the recorder kept
// them again: the runs of the first round in the buffer.
std::vector<int16> taken_dirs()
{
    // The parsing starts at index 1 to skip the seed, and stops at the first EOL so that only the
    // first round counts.
    std::vector<int16> v;
    auto b = body();
    for (std::size_t i = 1; i < b.size() && b[i] != "EOL"; ++i)
        for (std::size_t k = 0; k < b[i].size();) {
            // Letters are lowered so that fire runs count as their direction. Digits after a
            // letter give the run length, and with none the run is 1, so "s4r12" gives 4 DIR_NONE
            // and then 12 of direction 0.
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(b[i][k++])));
            int n = 0;
            while (k < b[i].size() && std::isdigit(static_cast<unsigned char>(b[i][k])))
                n = n * 10 + (b[i][k++] - '0');
            const char* p = std::strchr("ruld", c);
            // The c != 0 check is needed because strchr finds the terminator when it is searched
            // for '\0'. Letters that are not r, u, l or d, such as 's', give DIR_NONE.
            v.insert(v.end(), n == 0 ? 1 : n, p != nullptr && c != 0 ? static_cast<int16>(2 * (p - "ruld")) : DIR_NONE);
        }
    return v;
}

// Each case's body follows valid maps. The expected directions are what the recorder wrote again
// during playback, so they show what the sapper actually did with each malformed body.
TEST_F(ClassicReader, HostileBodiesEndTheGame)
{
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::vector<int16> dirs; // the directions the sapper took, tick by tick
    } cases[] = {
        // Where the recording gives no direction the sapper keeps the keyboard's (none here).
        {"body ends inside a round", "0000000Ar3", 0, {0, 0, 0, DIR_NONE}},
        {"body ends inside the seed", "0000", 0, {DIR_NONE}},
        {"huge run length", "00000001u99999999999999", 3, std::vector<int16>(50, DIR_UP)},
        {"run length 0", "00000001r0lE", 0, {0, 4, DIR_NONE}},
        {"unknown letters leave the direction", "00000001r?x!E", 0, {0, DIR_NONE, DIR_NONE, DIR_NONE, DIR_NONE}},
        {"nothing but an initials record", "*AB", 0, {DIR_NONE}},
    };
    // The built-in maps: a map without emeralds would be done after its first tick.
    std::string maps;
    // Real maps are written as the map rows so that the level does not end after one tick;
    // classicfile is then called with no rows of its own.
    for (int m = 0; m < MAX_LEVELS; ++m)
        for (int y = 0; y < MHEIGHT; ++y)
            maps += std::string(reinterpret_cast<const char*>(builtin_levels[m][y]), MWIDTH) + "\n";
    for (auto& c : cases) {
        testutil::write_file("h.srf", classicfile("1", "TL MPL 20190212", "20000", 0, maps + c.body));
        newscript();
        // Where the recording cannot run out, as with the huge run length, the exit key at tick 50
        // ends play. That case returns status 3 and is the only one with 50 ticks.
        s.escape_at = 50; // the exit key, should the recording never end
        EXPECT_EQ(play("h.srf"), c.status) << c.what;
        EXPECT_EQ(taken_dirs(), c.dirs) << c.what;
        // Comparing counts checks that each parsed direction was exactly one tick of play.
        EXPECT_EQ(s.moves[0].size(), c.dirs.size()) << c.what << ": one tick per direction";
    }
}

// ---- whole games ----

// A player who keeps changing his mind: a new direction every 7 ticks, fire now and then.
uint8 busy(int slot, uint32 tick)
{
    // The direction changes every 7 ticks, and slot shifts the phase. Fire bit 0x10 is added when
    // tick % 11 is 3, so slot 0 at tick 3 gives 0x14 and at tick 14 gives 0x08.
    static const uint8 dirs[] = {0x04, 0x01, 0x08, 0x02, 0x00};
    uint8 v = dirs[(tick / 7 + static_cast<uint32>(slot)) % 5];
    if (tick % 11 == 3)
        v |= 0x10;
    return v;
}

// Busy for a while, then still until the monsters have taken every life.
uint8 busy_then_still(int slot, uint32 tick)
{
    return tick < 150 ? busy(slot, tick) : 0;
}

class ClassicGame : public GameTest {};

TEST_F(ClassicGame, RecordedAndPlayedBack)
{
    s.live = busy_then_still;
    // This is a backstop only: the still player loses all lives long before tick 20000.
    s.escape_at = 20000; // should the game never end
    record("a.srf");
    std::vector<std::string> moves = s.moves[0];
    std::vector<int32> seeds = s.seeds;
    // Each life is one round with its own seed, so three seeds mean three lives were used.
    ASSERT_EQ(seeds.size(), 3u); // three lives, three rounds

    auto l = lines(testutil::read_file("a.srf"));
    ASSERT_GT(l.size(), 84u);
    EXPECT_EQ(l[0], "SRF");
    std::vector<std::string> b(l.begin() + 84, l.end());
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(seeds[0]));
    EXPECT_EQ(b[0], hex);
    // The game ended by losing lives rather than by quitting, so the file has three EOL lines and
    // no EOG.
    EXPECT_EQ(std::count(b.begin(), b.end(), "EOL"), 3);
    EXPECT_EQ(std::count(b.begin(), b.end(), "EOG"), 0);

    newscript();
    // A constant key that differs from the recording shows that playback ignores the keyboard:
    // moves and seeds still match.
    s.live = [](int, uint32) { return uint8{0x02}; }; // the keyboard is ignored
    std::string err;
    EXPECT_EQ(play("a.srf", &err), 0) << err;
    EXPECT_EQ(s.moves[0], moves);
    EXPECT_EQ(s.seeds, seeds);
    EXPECT_FALSE(playend); // the game ended by itself, with the recording
    EXPECT_FALSE(playquit);
    EXPECT_TRUE(gotgame);
    EXPECT_FALSE(playing);
}

TEST_F(ClassicGame, AQuitGameEndsWhereTheRecordingDoes)
{
    s.live = busy;
    // Quitting at tick 75 ends the file with EOL and then EOG.
    s.escape_at = 75;
    record("q.srf");
    std::vector<std::string> moves = s.moves[0];
    auto l = lines(testutil::read_file("q.srf"));
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "EOL");
    EXPECT_EQ(l.back(), "EOG");
    newscript();
    EXPECT_EQ(play("q.srf"), 0);
    EXPECT_TRUE(playend);
    EXPECT_FALSE(playquit);
    // Playback may run longer than the recording did, so only the recorded prefix of the moves is
    // compared.
    ASSERT_GE(s.moves[0].size(), moves.size());
    EXPECT_EQ(std::vector<std::string>(s.moves[0].begin(), s.moves[0].begin() + static_cast<long>(moves.size())),
              moves);
}

TEST_F(ClassicGame, PlayingWhileRecordingExtendedConverts)
{
    s.live = busy_then_still;
    s.escape_at = 20000;
    record("a.srf");
    std::vector<std::string> moves = s.moves[0];
    newscript();
    // With a name set, playing a classic file records it again as an extended file. Playing that
    // file back then gives the same moves and sets esrf_checked.
    ASSERT_TRUE(recname("conv.esrf"));
    EXPECT_EQ(play("a.srf"), 0);
    gotname = false;
    EXPECT_EQ(s.moves[0], moves);
    newscript();
    std::string err;
    EXPECT_EQ(play("conv.esrf", &err), 0) << err;
    EXPECT_TRUE(esrf_checked);
    EXPECT_EQ(s.moves[0], moves);
}

TEST_F(ClassicGame, TakeOverByKeyAndByTick)
{
    s.live = busy_then_still;
    s.escape_at = 20000;
    record("a.srf");
    std::vector<std::string> moves = s.moves[0];
    // The key at tick 30 and playtakeat 29 should both hand control over at the same point. The
    // first 29 moves match the recording, and from index 29 on the keys are the player's 0x08,
    // seen as DIR_LEFT.
    for (bool bykey : {true, false}) {
        newscript();
        s.live = [](int, uint32) { return uint8{0x08}; };
        s.escape_at = 100;
        if (bykey)
            s.cheat_at = 30;
        else
            playtakeat = 29;
        EXPECT_EQ(play("a.srf"), 0) << bykey;
        EXPECT_TRUE(playtaken);
        EXPECT_TRUE(playquit);
        ASSERT_EQ(s.keys[0].size(), 100u);
        EXPECT_EQ(std::vector<std::string>(s.moves[0].begin(), s.moves[0].begin() + 29),
                  std::vector<std::string>(moves.begin(), moves.begin() + 29));
        for (std::size_t i = 29; i < s.keys[0].size(); ++i)
            EXPECT_EQ(s.keys[0][i], DIR_LEFT) << i;
        // playtakeat is cleared so that the key-only run and the tests after it are not taken over
        // by tick.
        playtakeat = 0;
    }
}

TEST_F(ClassicGame, TakeOverRestoresTheConfiguredSpeed)
{
    playing = true;
    esrf_playing = true;
    dgstate.ftime = 2000;
    playtakeftime = 80000;
    // Taking over stops both kinds of playback and restores the frame time saved in playtakeftime.
    playtakeover();
    EXPECT_FALSE(playing);
    EXPECT_FALSE(esrf_playing);
    EXPECT_TRUE(playtaken);
    EXPECT_EQ(dgstate.ftime, 80000u);
    playtakeover(); // nothing plays any more: nothing happens
    EXPECT_TRUE(playtaken);
    // The odd frame time is reset so that it does not carry into later tests.
    dgstate.ftime = 1;
}

TEST_F(ClassicGame, SavingUnderNames)
{
    // The exit key after 10 ticks keeps each game short. Score 0 and initials "A.B" give the
    // default "A_B0.srf".
    s.escape_at = 10;
    // No name, one player: initials and score.
    recinit();
    game();
    recputinit("A.B");
    recsavesrf();
    EXPECT_TRUE(std::filesystem::exists("A_B0.srf"));
    // Two players taking turns.
    escape = false;
    newscript();
    s.escape_at = 10;
    // With two players the file is saved as "SAPPER.SRF" rather than under initials and score.
    dgstate.nplayers = 2;
    recinit();
    game();
    recsavesrf();
    EXPECT_TRUE(std::filesystem::exists("SAPPER.SRF"));
    dgstate.nplayers = 1;
    // A name that cannot be created: the default name instead, and the name is forgotten.
    escape = false;
    newscript();
    s.escape_at = 10;
    // The directory does not exist, so the save falls back to the default name. No initials were
    // given this time, which gives "___0.srf", and the name is cleared.
    ASSERT_TRUE(recname("nodir/x.srf"));
    recinit();
    game();
    recsavesrf();
    EXPECT_FALSE(gotname);
    EXPECT_TRUE(std::filesystem::exists("___0.srf"));
    // A name that cannot take the file (a directory, an empty name) leaves what is there and no partial file, and the recording is not lost:
    // it goes under the default name, and the message says where.
    std::filesystem::create_directories("taken/inside");
    struct {
        const char* name;
        const char* says;
    } const cases[] = {
        {"taken", "Cannot record to taken: Is a directory; saved as ___0.srf\n"},
        {"", "Cannot record to : No such file or directory; saved as ___0.srf\n"},
    };
    for (const auto& c : cases) {
        // The default file from the previous step is removed so that each case proves its own
        // fallback save.
        std::filesystem::remove("___0.srf");
        escape = false;
        newscript();
        s.escape_at = 10;
        ASSERT_TRUE(recname(c.name));
        recinit();
        game();
        testing::internal::CaptureStderr();
        recsavesrf();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.says) << c.name;
        EXPECT_TRUE(std::filesystem::exists("___0.srf")) << c.name;
        EXPECT_EQ(testutil::read_file("___0.srf").substr(0, 4), "SRF\n") << c.name;
        EXPECT_FALSE(gotname);
    }
    // The directory's contents survive, and no ".part" file is left under either name.
    EXPECT_TRUE(std::filesystem::is_directory("taken/inside"));
    EXPECT_FALSE(std::filesystem::exists("taken.part"));
    EXPECT_FALSE(std::filesystem::exists(".part"));
}

// A recording replaces a file by the same rule as the settings and the scores: a link is
// followed, and a file the user may not write is kept.
TEST_F(ClassicGame, ReplacingFollowsLinks)
{
    // The link points to a real file. After recording, the link is still a link and its target
    // holds the new recording.
    std::filesystem::create_directories("real");
    testutil::write_file("real/game.srf", "old");
    std::filesystem::create_symlink("real/game.srf", "link.srf");
    s.escape_at = 10;
    record("link.srf");
    EXPECT_TRUE(std::filesystem::is_symlink("link.srf"));
    EXPECT_EQ(testutil::read_file("real/game.srf").substr(0, 4), "SRF\n");
    EXPECT_FALSE(std::filesystem::exists("real/game.srf.part"));
}

TEST_F(ClassicGame, AFileTheUserMayNotWriteIsKept)
{
    // The superuser ignores the read-only bit, so the check would not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may write any file";
    testutil::write_file("ro.srf", "keep");
    // Only the owner may read the file and no one may write it, so the recording goes to the
    // default name and the old contents stay.
    std::filesystem::permissions("ro.srf", std::filesystem::perms::owner_read);
    s.escape_at = 10;
    record("ro.srf");
    EXPECT_EQ(testutil::read_file("ro.srf"), "keep");
    EXPECT_TRUE(std::filesystem::exists("___0.srf"));
}

TEST_F(ClassicGame, VoidedRecordingsAreNotSaved)
{
    testutil::write_file("v.srf", "old");
    s.escape_at = 20;
    // The cheat key at tick 5 voids the recording outside the gauntlet: srfvalid is false and the
    // old file is not replaced.
    s.cheat_at = 5;
    record("v.srf");
    EXPECT_FALSE(srfvalid);
    EXPECT_EQ(testutil::read_file("v.srf"), "old");
    // In the gauntlet the key voids nothing.
    newscript();
    s.escape_at = 20;
    s.cheat_at = 5;
    dgstate.gauntlet = true;
    record("v.srf");
    EXPECT_TRUE(srfvalid);
    EXPECT_EQ(testutil::read_file("v.srf").substr(0, 4), "SRF\n");
}

TEST_F(ClassicGame, AGameTooLongForTheBufferIsNotSaved)
{
    // A 2048-byte buffer fills quickly. Keys alternate every tick, so every run has length one.
    ASSERT_TRUE(recstart_size(2048));
    testutil::write_file("long.srf", "old");
    // A gauntlet costs no lives, so only the exit key at tick 3000 ends the game.
    dgstate.gauntlet = true; // no lives lost: the game lasts until the exit key
    dgstate.gtime = 600;
    s.live = [](int, uint32 t) { return static_cast<uint8>(t % 2 ? 0x04 : 0x08); };
    s.escape_at = 3000;
    testing::internal::CaptureStderr();
    record("long.srf");
    std::string err = testing::internal::GetCapturedStderr();
    // A full buffer stays within its size, prints one message and leaves the old file. The game's
    // own result still counts.
    EXPECT_TRUE(recfull);
    EXPECT_LE(recsize(), 2048u);
    EXPECT_EQ(err, "Recording too long: not saved\n");
    EXPECT_EQ(testutil::read_file("long.srf"), "old");
    EXPECT_TRUE(srfvalid); // the game itself still counts
    // The normal buffer is restored so that later tests do not record into 2048 bytes.
    ASSERT_TRUE(recstart());
}

} // namespace
