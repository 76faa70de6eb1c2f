// The built-in tunes as the sequencer needs them, and the converter's checks of the sources.
#include "sound/tunes.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <span>
#include <string>

namespace {

// `lowest` is the smallest divisor allowed for a note in this tune. Rests are not bound by it.
struct tune_row {
    const char* name;
    std::span<const int16> notes;
    int pairs;
    int lowest;
};

// Battlejingle's floor is 1123, the same lower bound the converter reports for it below.
const tune_row tune_rows[] = {
    {"bonusjingle", bonusjingle, BONUSJINGLE_PAIRS, 1000},
    {"backgjingle", backgjingle, BACKGJINGLE_PAIRS, 1000},
    {"dirge", dirge, DIRGE_PAIRS, 1000},
    {"battlejingle", battlejingle, BATTLEJINGLE_PAIRS, 1123},
};

} // namespace

TEST(Tunes, TablesHaveTheirShapeAndRange)
{
    for (const auto& t : tune_rows) {
        // A table is `pairs` (divisor, length) pairs followed by one `TUNE_END`, so it has 2 *
        // pairs + 1 entries.
        ASSERT_EQ(t.notes.size(), static_cast<std::size_t>(2 * t.pairs + 1)) << t.name;
        EXPECT_EQ(t.notes.back(), TUNE_END) << t.name;
        int notes = 0;
        for (int i = 0; i < t.pairs; ++i) {
            int16 d = t.notes[2 * i];
            int16 len = t.notes[2 * i + 1];
            EXPECT_GT(len, 0) << t.name << " pair " << i;
            EXPECT_NE(d, TUNE_END) << t.name << " pair " << i;
            // Rests carry no divisor, so the range checks skip them.
            if (d == TUNE_REST)
                continue;
            ++notes;
            EXPECT_GE(d, t.lowest) << t.name << " pair " << i;
            EXPECT_LE(d, 16383) << t.name << " pair " << i;
        }
        // More than half of the pairs must be notes rather than rests.
        EXPECT_GT(notes, t.pairs / 2) << t.name << " is mostly notes";
    }
    for (int16 d : newlevjingle) {
        EXPECT_GE(d, 1000);
        // Newlevjingle has divisors only. Each one plus 35 must stay within 16383; this is the
        // bound the converter reports as "jingle note too low" for `=16360`.
        EXPECT_LE(d + 35, 16383);
    }
}

TEST(Tunes, DirgeStartsWithANoteAndRestsLater)
{
    // The dirge must open with a note and have a rest somewhere after it; the converter enforces
    // both.
    EXPECT_NE(dirge[0], TUNE_REST);
    bool rest = false;
    for (int i = 1; i < DIRGE_PAIRS; ++i)
        rest = rest || dirge[2 * i] == TUNE_REST;
    EXPECT_TRUE(rest);
}

// ---- The converter ----

namespace {

struct run_result {
    int status;
    std::string output;
};

run_result tunec(const std::string& args)
{
    // The first argument is always the output file `out.cpp`. `2>&1` folds the error messages into
    // the captured text.
    std::string cmd = std::string(TUNEC_PATH) + " out.cpp " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    run_result r{-1, ""};
    if (p == nullptr)
        return r;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        r.output += buf;
    int st = pclose(p);
    // The status is -1 when the converter did not exit normally, and also when `popen` failed.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Writes the four tunes that are not under test, each valid, and returns their names.
std::string others_except(const std::string& skip)
{
    struct src {
        const char* file;
        const char* name;
        int count;
        const char* note;
    };
    // `count` is how many notes each tune must have. Durations are added only to the tunes that
    // need them.
    const src all[] = {
        {"b.tune", "bonusjingle", 160, "C5:2"},
        {"g.tune", "backgjingle", 145, "C5:2"},
        {"d.tune", "dirge", 24, ""},
        {"l.tune", "battlejingle", 364, "C5:4"},
        {"j.tune", "newlevjingle", 11, "C5"},
    };
    std::string files;
    for (const auto& s : all) {
        if (skip == s.name)
            continue;
        std::string text = std::string("tune ") + s.name + "\n";
        // Line one holds two entries, a note and then the rest the dirge needs after it; the loop
        // fills the other 22 of its 24.
        if (std::string(s.name) == "dirge") {
            text += "D4:4 r:2\n";
            for (int i = 2; i < s.count; ++i)
                text += "A3:2\n";
        } else
            for (int i = 0; i < s.count; ++i)
                text += std::string(s.note) + "\n";
        testutil::write_file(s.file, text);
        files += std::string(" ") + s.file;
    }
    return files;
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

} // namespace

TEST(Tunec, ValidSourcesMakeTheTables)
{
    testutil::TempDir dir;
    // Passing an empty name skips no tune, so all five valid sources are written.
    auto r = tunec(others_except(""));
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = testutil::read_file("out.cpp");
    EXPECT_NE(out.find("const int16 dirge[2 * 24 + 1] = {"), std::string::npos);
    EXPECT_NE(out.find("const int16 newlevjingle[11] = {"), std::string::npos);
    EXPECT_NE(out.find("    32100,\n"), std::string::npos);
}

TEST(Tunec, PhrasesRepeatAndTranspose)
{
    testutil::TempDir dir;
    std::string files = others_except("newlevjingle");
    // The phrase is played as written and then an octave lower. With three more notes that makes
    // 11; `=2000` gives a divisor directly.
    testutil::write_file("j.tune", "tune newlevjingle\n"
                                   "phrase up\n  C5 E5 G5 | C6\nend\n"
                                   "play up up-12\n"
                                   "=2000 =2000 A4\n");
    auto r = tunec(files + " j.tune");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string out = testutil::read_file("out.cpp");
    auto at = out.find("newlevjingle[11] = {");
    ASSERT_NE(at, std::string::npos);
    // C5 = 523.25 Hz: 1193181 / 523.25 = 2280; an octave lower 4561; A4 = 440 Hz: 2712.
    EXPECT_NE(out.find("    2280,\n    1810,\n    1522,\n    1140,\n    4561,\n    3620,\n    3044,\n    2280,\n"
                       "    2000,\n    2000,\n    2712,\n",
                       at),
              std::string::npos)
        << out.substr(at);
}

TEST(Tunec, MistakesAreReportedWithFileAndLine)
{
    struct row {
        const char* tune; // which tune the bad file makes
        std::string text;
        const char* expect;
    };
    // Each row replaces one tune's source with a bad one and gives the first error line expected.
    const row rows[] = {
        {"newlevjingle", "tune newlevjingle\n" + repeat("C5 ", 10) + "\n",
         "j.tune:1: error: newlevjingle must have 11 notes, this one has 10"},
        {"newlevjingle", "tune newlevjingle\n" + repeat("C5 ", 10) + "\nC7\n",
         "j.tune:3: error: divisor 570 out of range 1000..16383"},
        {"newlevjingle", "tune newlevjingle\n" + repeat("C5 ", 10) + "=16360\n",
         "j.tune:2: error: jingle note too low"},
        {"newlevjingle", "tune newlevjingle\n" + repeat("C5 ", 10) + "C5:4\n",
         "j.tune:2: error: the notes of newlevjingle have no durations"},
        {"newlevjingle", "tune newlevjingle\n" + repeat("C5 ", 10) + "H5\n", "j.tune:2: error: bad note \"H5\""},
        {"newlevjingle", "C5\n", "j.tune:1: error: the file must start with \"tune NAME\""},
        {"newlevjingle", "tune newlevjingle\nplay nothing\n", "j.tune:2: error: unknown phrase \"nothing\""},
        {"newlevjingle", "tune newlevjingle\nphrase a\nC5\n", "j.tune:2: error: phrase \"a\" is not closed"},
        {"newlevjingle", "tune tuneless\n", "j.tune:1: error: unknown tune \"tuneless\""},
        {"battlejingle", "tune battlejingle\n" + repeat("C5:4\n", 363) + "C#6:4\n",
         "j.tune:365: error: divisor 1076 out of range 1123..16383"},
        {"battlejingle", "tune battlejingle\n" + repeat("C5:4\n", 363) + "C5\n",
         "j.tune:365: error: note \"C5\" needs a duration"},
        {"battlejingle", "tune battlejingle\n" + repeat("C5:4\n", 363) + "C5:0\n",
         "j.tune:365: error: duration of \"C5:0\" must be 1..255"},
        {"dirge", "tune dirge\n" + repeat("D4:4\n", 24), "j.tune:1: error: the dirge needs a rest after its first note"},
        {"dirge", "tune dirge\nr:4\n" + repeat("D4:4\n", 23), "j.tune:2: error: the dirge must start with a note"},
    };
    for (const auto& r : rows) {
        // A fresh directory for each row keeps the files of one row from reaching the next.
        testutil::TempDir dir;
        std::string files = others_except(r.tune);
        testutil::write_file("j.tune", r.text);
        auto res = tunec(files + " j.tune");
        EXPECT_EQ(res.status, 1) << r.expect;
        // `rfind` with position 0 checks that the output starts with the expected message.
        EXPECT_EQ(res.output.rfind(r.expect, 0), 0u) << "got: " << res.output;
    }
}

TEST(Tunec, EveryTuneExactlyOnce)
{
    testutil::TempDir dir;
    std::string files = others_except("dirge");
    auto r = tunec(files);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("error: no source makes the tune dirge"), std::string::npos) << r.output;
    files = others_except("");
    r = tunec(files + " missing.tune");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("missing.tune:0: error: cannot open"), std::string::npos) << r.output;
    r = tunec(files + " b.tune");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("b.tune:1: error: tune bonusjingle is also made by b.tune"), std::string::npos)
        << r.output;
}
