// The extended format record by record: the input runs as written and read back, the strict
// reader's answer to every kind of malformed line, and the level maps.
#include "game/game.h"
#include "record/esrf_runs.h"
#include "record/record.h"
#include "record/safefile.h"

#include "record_sim.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using recsim::lines;
using u32v = std::vector<uint32>;
// Shorthand for a tick on which a slot was not read. The writer keeps it apart from 0, as the case
// "unread and zero are different runs" shows, and the reader hands such ticks back as 0.
constexpr uint32 X = ESRF_UNREAD;

u32v rep(uint32 v, std::size_t n)
{
    // For example, rep(4, 3) gives 4, 4, 4.
    return u32v(n, v);
}

// Takes a by value and appends b, so cat(rep(0, 5), rep(4, 3)) gives five zeros followed by three
// 4s.
u32v cat(u32v a, const u32v& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test writes its records to r.esrf and plays them through the reader's global state.
// TearDown then undoes that state, including any level maps the records put into dgstate.leveldat.
class EsrfReader : public ::testing::Test {
protected:
    testutil::TempDir dir;
    // Filled by readall with everything the reader wrote to standard error.
    std::string err;

    // Opens records (no header) for reading as an extended playback does.
    void open(const std::string& records)
    {
        testutil::write_file("r.esrf", records);
        std::FILE* f = std::fopen("r.esrf", "rb");
        // An ASSERT in a void helper leaves only this helper, not the calling test, when the file
        // cannot be opened.
        ASSERT_NE(f, nullptr);
        esrf_playopen(f);
        esrf_playing = true;
        // Starts the tick count at zero, so the reader's tick numbers begin anew for each opened
        // file.
        dgstate.ticks = 0;
    }
    // Reads the whole file, as far as the reader gets, with standard error captured.
    void readall()
    {
        testing::internal::CaptureStderr();
        while (!esrf_exhausted()) {
            esrf_input(0, 0);
            esrf_input(1, 0);
        }
        // Draining the seed queue as well makes the reader reach R records that come after the
        // last input. getrand answers 0 once no seed is left.
        while (esrf_getrand() != 0) {
        }
        err = testing::internal::GetCapturedStderr();
    }
    // The values both slots read, tick by tick, until the recording runs out.
    void readinputs(u32v& s0, u32v& s1)
    {
        while (!esrf_exhausted()) {
            // The 0x1F argument is the mask asked for. Ticks that were recorded as unread come
            // back as 0, as the want lists below expect.
            s0.push_back(esrf_input(0, 0x1F));
            s1.push_back(esrf_input(1, 0x1F));
        }
    }
    void TearDown() override
    {
        // The failed flag is reset by hand, since nothing else here clears it between tests. The
        // built-in levels are reloaded because L records replace the maps in dgstate.
        esrf_stopplay();
        esrf_recreset();
        esrf_failed = false;
        load_builtin_levels();
    }
};

// Each letter is '@' plus the tick's value, and a decimal count follows when the run is longer
// than one tick. Trace for the first case: five 0s become "@5" and three 4s become "D3". Slot 1 is
// never read, so the single unprefixed list serves both slots.
TEST(EsrfRuns, RecordForms)
{
    struct Case {
        const char* what;
        u32v s0, s1;
        const char* line;
    } cases[] = {
        {"one player: slot 1 never read", cat(rep(0, 5), rep(4, 3)), rep(X, 8), "I @5D3"},
        {"agreement ignores unread slots", u32v{1, X, 2, X}, u32v{X, 3, 2, X}, "I ACB@"},
        {"only slot 1 moves", rep(0, 32), cat(rep(0, 30), rep(8, 2)), "I1 @30H2"},
        {"only slot 0 moves, slot 1 unread", cat(rep(4, 3), rep(0, 1)), u32v{X, 0, X, 1}, "I01 D3@ @@@A"},
        {"both move apart", u32v{1, 1, 2}, u32v{2, 2, 2}, "I01 A2B B3"},
        {"unread and zero are different runs", u32v{2, 0, 0, X, X}, rep(1, 5), "I01 B@2@2 A5"},
        {"slots of unequal length are both listed", rep(0, 3), rep(0, 2), "I01 @3 @2"},
        {"long runs keep their count", rep(0x1F, 1000), rep(X, 1000), "I _1000"},
        {"a single tick has no count", u32v{0x10}, u32v{X}, "I P"},
    };
    for (auto& c : cases)
        EXPECT_EQ(esrf_irecord(c.s0, c.s1), c.line) << c.what;
}

TEST_F(EsrfReader, InputRecordsReadBackAsWritten)
{
    struct Case {
        const char* what;
        u32v s0, s1;
        u32v want0, want1; // what the slots read: unread ticks as 0, an agreed tick for both
    } cases[] = {
        {"agreed", cat(rep(0, 5), rep(4, 3)), rep(X, 8), cat(rep(0, 5), rep(4, 3)), cat(rep(0, 5), rep(4, 3))},
        {"agreed across unread", u32v{1, X, 2, X}, u32v{X, 3, 2, X}, u32v{1, 3, 2, 0}, u32v{1, 3, 2, 0}},
        {"unlisted slot 0 reads zeros", rep(0, 32), cat(rep(0, 30), rep(8, 2)), rep(0, 32),
         cat(rep(0, 30), rep(8, 2))},
        {"both listed", u32v{1, 1, 2}, u32v{2, 2, 2}, u32v{1, 1, 2}, u32v{2, 2, 2}},
        {"unlisted slot 1 reads zeros", u32v{2, 0, X, 1}, u32v{0, 0, 0, X}, u32v{2, 0, 0, 1}, rep(0, 4)},
        {"long run", rep(0x1F, 1000), rep(X, 1000), rep(0x1F, 1000), rep(0x1F, 1000)},
    };
    for (auto& c : cases) {
        std::string rec = esrf_irecord(c.s0, c.s1);
        // The line end matters: a last line without one counts as absent, as
        // LenientWhereTheFormatIs shows.
        open(rec + "\n");
        u32v got0;
        u32v got1;
        readinputs(got0, got1);
        EXPECT_EQ(got0, c.want0) << c.what << ": " << rec;
        EXPECT_EQ(got1, c.want1) << c.what << ": " << rec;
        EXPECT_FALSE(esrf_failed) << c.what;
        // Stops the playback before the next case reopens the file.
        esrf_stopplay();
    }
}

TEST_F(EsrfReader, UnequalListsKeepTheirOwnLengths)
{
    open("I01 @3 A2\n");
    // Peeking consumes nothing: readinputs below still starts with the first tick.
    EXPECT_EQ(esrf_peekinput(0), 0);
    EXPECT_EQ(esrf_peekinput(1), 1);
    EXPECT_EQ(esrf_peekinput(2), 0); // no such slot
    u32v got0;
    u32v got1;
    // The recording runs out with the longer list, here slot 0's three ticks. Slot 1 reads 0 after
    // its two.
    readinputs(got0, got1);
    EXPECT_EQ(got0, (u32v{0, 0, 0}));
    EXPECT_EQ(got1, (u32v{1, 1, 0})); // its values ran out: 0
}

TEST_F(EsrfReader, MalformedRecordsAreRejectedByName)
{
    // The line is 603 characters long, but the message shows only its first 511 characters.
    const std::string overlong = "I @" + std::string(600, 'A');
    struct Case {
        const char* what;
        std::string records;
        std::string shown; // the line the message shows
    } cases[] = {
        {"unknown record", "X 12\n", "X 12"},
        {"lower-case letter", "r 00000001\n", "r 00000001"},
        {"tick hash with text after it", "C 5A1B0C3D x\n", "C 5A1B0C3D x"},
        {"tick hash missing", "C\n", "C"},
        {"tick hash over 32 bits", "C 1FFFFFFFF\n", "C 1FFFFFFFF"},
        {"round-end hash not hex", "E zz\n", "E zz"},
        {"round-end hash with two numbers", "E 1 2\n", "E 1 2"},
        {"input without run list", "I\n", "I"},
        {"run list without runs", "I \n", "I "},
        {"run list with two spaces", "I  @\n", "I  @"},
        {"run character below @", "I @5?\n", "I @5?"},
        {"run character above _", "I @5a\n", "I @5a"},
        {"text after the last list", "I @5D3 \n", "I @5D3 "},
        {"slot digits not increasing", "I10 @ @\n", "I10 @ @"},
        {"slot digit twice", "I00 @ @\n", "I00 @ @"},
        {"slot digit 2", "I2 @\n", "I2 @"},
        {"a listed slot without its list", "I01 @\n", "I01 @"},
        {"run count 0", "I @0\n", "I @0"},
        {"run count over 32 bits", "I @99999999999\n", "I @99999999999"},
        {"level without number", "L\n", "L"},
        {"level not a number", "L x\n", "L x"},
        {"level reference before any map", "L 9 1\n", "L 9 1"},
        {"level reference 0", "L 1\n" + std::string(10, '\n') + "L 9 0\n", "L 9 0"},
        {"level reference past the maps", "L 1\n" + std::string(10, '\n') + "L 9 2\n", "L 9 2"},
        {"level with three numbers", "L 1 2 3\n", "L 1 2 3"},
        {"level over 32 bits", "L 4294967296\n", "L 4294967296"},
        {"map row without its space", "L 1\n SSSSS\nXXXX\n", "XXXX"},
        {"map row too long", "L 1\n 0123456789ABCDEF\n", " 0123456789ABCDEF"},
        {"record inside a map block", "L 1\n\nC 00000001\n", "C 00000001"},
        {"quit slot 2", "Q 2\n", "Q 2"},
        {"quit with text after it", "Q 0 \n", "Q 0 "},
        {"quit without slot", "Q\n", "Q"},
        {"seed missing", "R\n", "R"},
        {"seed not hex", "R xyz\n", "R xyz"},
        {"seed over 32 bits", "R 123456789\n", "R 123456789"},
        {"game end without hash", "Z 12\n", "Z 12"},
        {"game end with three numbers", "Z 12 34 56\n", "Z 12 34 56"},
        {"game end tick not decimal", "Z x 1\n", "Z x 1"},
        {"game end tick over 32 bits", "Z 4294967296 1\n", "Z 4294967296 1"},
        {"control characters are not echoed", "X\x1b[2J\n", "X?[2J"},
        {"a line longer than a record may be", overlong + "\nR 00000001\n", overlong.substr(0, 511)},
    };
    for (auto& c : cases) {
        // Each bad line sits between two good ticks ("I @2") and a further good record ("I A5").
        // The check is that the reader stops exactly at the bad line.
        open("R 00000007\nI @2\n" + c.records + "I A5\n");
        readall();
        EXPECT_TRUE(esrf_failed) << c.what;
        EXPECT_EQ(err, "eSRF: bad record \"" + c.shown + "\"\n") << c.what;
        // Nothing after the bad line is read: the two good ticks before it are all there is.
        esrf_stopplay();
        // The second pass reads only inputs, with its message discarded. If got0 holds exactly two
        // zeros, "I A5" after the bad line was never reached.
        open("R 00000007\nI @2\n" + c.records + "I A5\n");
        testing::internal::CaptureStderr();
        u32v got0;
        u32v got1;
        readinputs(got0, got1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(got0, (u32v{0, 0})) << c.what;
        esrf_stopplay();
        // Cleared here as well because TearDown runs only once, after all the cases.
        esrf_failed = false;
    }
}

TEST_F(EsrfReader, LenientWhereTheFormatIs)
{
    struct Case {
        const char* what;
        std::string records;
        int32 seed;
        uint32 inputs; // ticks of input read
    } cases[] = {
        {"text after a seed is ignored", "R 0F3A92C1 anything\n", 0x0F3A92C1, 0},
        {"blanks after a hash", "C 5A1B0C3D  \t\nR 1\n", 1, 0},
        {"empty lines are skipped", "\n\nR 2\n\nI @3\n", 2, 3},
        {"carriage returns", "R 3\r\nI @3\r\n", 3, 3},
        {"lower-case hex", "R 0f3a92c1\n", 0x0F3A92C1, 0},
        {"a run count of 1", "I @1A1\n", 0, 2},
        {"last line without line end is absent", "R 4\nI @3", 4, 0},
        {"cut in a line at the end is absent", "R 4\nI @3\nI @" + std::string(300, 'A'), 4, 3},
    };
    for (auto& c : cases) {
        open(c.records);
        testing::internal::CaptureStderr();
        // The seed is taken before any input, so input runs can follow R records in the file.
        int32 seed = esrf_getrand();
        u32v got0;
        u32v got1;
        readinputs(got0, got1);
        std::string e = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seed, c.seed) << c.what;
        // Only slot 0's count is compared. For example, "I @1A1" gives two ticks, showing that an
        // explicit count of 1 is accepted.
        EXPECT_EQ(got0.size(), c.inputs) << c.what;
        EXPECT_FALSE(esrf_failed) << c.what << ": " << e;
        EXPECT_EQ(e, "") << c.what;
        esrf_stopplay();
    }
}

TEST_F(EsrfReader, QueuesFillOnDemandInAnyOrder)
{
    // Record types are mixed on purpose: seeds, inputs and the quit are each queued as the reader
    // comes to them, whatever order they are asked for in.
    open("R 00000001\nR 00000002\nC 0000000C\nI @2\nE 0000000E\nQ 1\nZ 99 ABCDEF01\n");
    EXPECT_EQ(esrf_peekinput(1), 0);
    EXPECT_FALSE(esrf_exhausted());
    EXPECT_EQ(esrf_getrand(), 1);
    EXPECT_EQ(esrf_getrand(), 2);
    EXPECT_EQ(esrf_getrand(), 0); // none left
    esrf_input(0, 0);
    esrf_input(1, 0);
    EXPECT_FALSE(esrf_exhausted());
    esrf_input(0, 0);
    esrf_input(1, 0);
    // The single "I @2" holds two ticks, so the recording is exhausted after the second tick's
    // reads.
    EXPECT_TRUE(esrf_exhausted());
    EXPECT_TRUE(esrf_quitting());
    // After a take-over, exhausted stays false, so the end of the file no longer ends the game.
    esrf_takeover();
    EXPECT_FALSE(esrf_exhausted()); // taken over: the recording no longer ends the game
    EXPECT_FALSE(esrf_failed);
}

TEST_F(EsrfReader, LevelStartsBringTheirMaps)
{
    std::string map;
    for (int y = 0; y < MHEIGHT; ++y)
        map += y == 0 ? "\n" : y == 1 ? " S\n" : " CCCCCCCCCCCCCCC\n"; // an empty row, a short one, full ones
    int8 before[MAX_LEVELS][MHEIGHT][MWIDTH + 1];
    std::memcpy(before, dgstate.leveldat, sizeof before);
    open("L 1\n" + map + "L 9 1\nL 3 1\n");
    // The second argument selects the dgstate.leveldat entry counting from 1: (9, 6) writes entry
    // 5 below.
    esrf_level(1, 1);
    EXPECT_EQ(dgstate.leveldat[0][0][0], ' ');
    EXPECT_EQ(dgstate.leveldat[0][1][0], 'S');
    // Short and empty rows are padded with spaces up to MWIDTH.
    EXPECT_EQ(dgstate.leveldat[0][1][1], ' ');
    EXPECT_EQ(dgstate.leveldat[0][9][14], 'C');
    // Index 15 lies past the fifteen columns of a row and holds 0.
    EXPECT_EQ(dgstate.leveldat[0][9][15], 0);
    esrf_level(9, 6);
    EXPECT_EQ(dgstate.leveldat[5][1][0], 'S');
    EXPECT_FALSE(esrf_failed);
    testing::internal::CaptureStderr();
    // "L 3 1" was recorded for this start, but level 2 is the one that starts. This is reported
    // and marks the playback failed, yet map 1 is still loaded.
    esrf_level(2, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "eSRF: level 2 starts, recorded level 3\n");
    EXPECT_TRUE(esrf_failed);
    EXPECT_EQ(dgstate.leveldat[1][1][0], 'S'); // the recorded map is played all the same
    esrf_stopplay();
    // The plans are the game's own again once the playback stops.
    EXPECT_EQ(std::memcmp(before, dgstate.leveldat, sizeof before), 0);
}

TEST(EsrfWriter, LevelMapsAreWrittenOnceAndReferenced)
{
    testutil::TempDir dir;
    load_builtin_levels();
    // Level 9 goes to entry 5, now a copy of level 1's map, so the writer refers back with "L 9 1"
    // instead of writing the rows again.
    std::memcpy(dgstate.leveldat[5], dgstate.leveldat[0], sizeof dgstate.leveldat[0]);
    dgstate.leveldat[1][0][0] = 1;                       // no control characters in the file
    dgstate.leveldat[1][0][1] = static_cast<int8>(-56);  // nor bytes above 126
    dgstate.leveldat[1][0][2] = '~';
    dgstate.sappers = 1;
    esrf_recreset();
    safefile f;
    ASSERT_TRUE(safefile_create(&f, "w.esrf"));
    esrf_recopen(&f);
    esrf_level(1, 1);
    esrf_level(2, 2);
    esrf_level(9, 6);
    esrf_level(10, 7);
    srfvalid = true;
    esrf_gameend();
    auto l = lines(testutil::read_file("w.esrf"));
    // Counting the lines: "L 1" plus 10 rows, "L 2" plus 10 rows, "L 9 1", "L 10" plus 10 rows,
    // and the Z line, 35 lines in all.
    ASSERT_EQ(l.size(), 1u + 10 + 1 + 10 + 1 + 1 + 10 + 1);
    EXPECT_EQ(l[0], "L 1");
    EXPECT_EQ(l[1].size(), 16u);
    EXPECT_EQ(l[1][0], ' ');
    EXPECT_EQ(l[11], "L 2");
    // The control byte and the byte -56 are both written as spaces, while '~' is kept.
    EXPECT_EQ(l[12].substr(0, 4), "   ~");
    EXPECT_EQ(l[22], "L 9 1");
    EXPECT_EQ(l[23], "L 10");
    EXPECT_EQ(l[34].substr(0, 2), "Z ");
    load_builtin_levels();
}

TEST(EsrfWriter, SimultaneousMapsAreWrittenAsTheGameSeesThem)
{
    testutil::TempDir dir;
    load_builtin_levels();
    // With two sappers and levfflag false, the file holds the map as the game plays it. These two
    // Cs appear as H in row 9 of the written map.
    dgstate.leveldat[2][9][6] = 'C';
    dgstate.leveldat[2][9][8] = 'C';
    dgstate.sappers = 2;
    dgstate.levfflag = false;
    esrf_recreset();
    safefile f;
    ASSERT_TRUE(safefile_create(&f, "w.esrf"));
    esrf_recopen(&f);
    esrf_level(3, 3);
    srfvalid = true;
    esrf_gameend();
    // Restores one sapper by hand, since this plain TEST has no TearDown to do it.
    dgstate.sappers = 1;
    auto l = lines(testutil::read_file("w.esrf"));
    ASSERT_GE(l.size(), 11u);
    // l[10] is map row 9, because l[0] is the L line. The leading space in each row shifts the
    // columns by one.
    EXPECT_EQ(l[10][1 + 6], 'H');
    EXPECT_EQ(l[10][1 + 8], 'H');
    load_builtin_levels();
}

} // namespace
