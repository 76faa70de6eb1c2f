#include "platform/ini.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

using testutil::read_file;
using testutil::write_file;

namespace {

constexpr const char* F = "SAPPER.INI";

std::string get(const char* section, const char* key, const char* def = "dflt")
{
    char buf[80];
    GetINIString(section, key, def, buf, sizeof buf, F);
    return buf;
}

class IniTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
};

TEST_F(IniTest, MissingFileGivesDefaultsAndWritingCreatesIt)
{
    EXPECT_EQ(get("Game", "Speed"), "dflt");
    EXPECT_EQ(GetINIInt("Game", "Speed", 80000, F), 80000);
    EXPECT_TRUE(GetINIBool("Sound", "SoundOn", true, F));
    WriteINIIntconst("Game", "Speed", 40000, F);
    EXPECT_EQ(read_file(F), "[Game]\r\nSpeed=40000\r\n\r\n");
    EXPECT_EQ(GetINIInt("Game", "Speed", 80000, F), 40000);
}

TEST_F(IniTest, LookupRules)
{
    write_file(F, "[game]\nright=5\nRight2=7\nRate = 11025\n\n[Other]\nx=1\r\n[Keys]\r\nUp=1/2/3\r\n\r\n"
                  "[Game]\nLater=yes\n");
    EXPECT_EQ(get("Game", "Right"), "5");      // case-insensitive section and key
    EXPECT_EQ(get("GAME", "Right2"), "7");     // Right2 is not taken for Right, nor the reverse
    EXPECT_EQ(get("Game", "Rate"), "dflt");    // blanks around '=' make the key not match
    EXPECT_EQ(get("Keys", "Up"), "1/2/3");     // CR LF line ends
    EXPECT_EQ(get("Game", "Later"), "yes");    // a section occurring again is searched too
    EXPECT_EQ(get("Other", "x"), "1");
    EXPECT_EQ(get("Nope", "x"), "dflt");
}

TEST_F(IniTest, ValuesAreTruncatedToTheDestination)
{
    write_file(F, "[S]\nk=abcdefghij\n");
    char buf[5];
    GetINIString("S", "k", "zz", buf, sizeof buf, F);
    EXPECT_STREQ(buf, "abcd");
    GetINIString("S", "missing", "0123456789", buf, sizeof buf, F);
    EXPECT_STREQ(buf, "0123");
}

TEST_F(IniTest, Booleans)
{
    write_file(F, "[B]\na=true\nb=TRUE\nc=T\nd=2\ne=False\nf=0\ng=\nh=yes\ni= true\r\nj=-1\n");
    // A value that says nothing (empty, a word not T or F) reads as the default.
    struct {
        const char* key;
        bool dflt, want;
    } cases[] = {{"a", false, true},  {"b", false, true}, {"c", false, true}, {"d", false, true},
                 {"e", true, false},  {"f", true, false}, {"g", true, true},   {"g", false, false},
                 {"h", true, true},   {"h", false, false}, {"i", false, true}, {"j", false, true},
                 {"missing", true, true}};
    for (auto& c : cases)
        EXPECT_EQ(GetINIBool("B", c.key, c.dflt, F), c.want) << c.key << " default " << c.dflt;
    WriteINIBool("B", "a", false, F);
    EXPECT_EQ(get("B", "a"), "False");
}

// A number is the whole value in decimal: anything else reads as the default, never as a part
// of itself or as 0.
TEST_F(IniTest, IntegersAreWholeDecimalValues)
{
    write_file(F, "[I]\na=-12\nb=12abc\nc=abc\nd=+7\ne= 40000 \r\nf=99999999999\ng=\nh=0x10\n");
    const struct {
        const char* key;
        int want;
    } cases[] = {{"a", -12}, {"b", 5}, {"c", 5}, {"d", 5}, {"e", 40000}, {"f", 5}, {"g", 5}, {"h", 5}, {"missing", 5}};
    for (const auto& c : cases)
        EXPECT_EQ(GetINIInt("I", c.key, 5, F), c.want) << c.key;
}

TEST_F(IniTest, WriterEditsInPlaceAndKeepsTheRest)
{
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"replace", "[A]\r\nk=1\r\nj=2\r\n\r\n[B]\r\nk=3\r\n", "A", "K", "9",
         "[A]\r\nK=9\r\nj=2\r\n\r\n[B]\r\nk=3\r\n"},
        {"insert before the empty line", "[A]\r\nk=1\r\n\r\n[B]\r\nx=3\r\n", "A", "new", "5",
         "[A]\r\nk=1\r\nnew=5\r\n\r\n[B]\r\nx=3\r\n"},
        {"new section goes first", "[A]\nk=1\n", "Z", "q", "w", "[Z]\r\nq=w\r\n\r\n[A]\nk=1\n"},
        {"append at the end of the file", "[A]\r\nk=1", "A", "m", "2", "[A]\r\nk=1\r\nm=2\r\n"},
        {"LF file kept byte for byte", "x\n[A]\nk=1\nz=0\n", "A", "z", "1", "x\n[A]\nk=1\nz=1\r\n"},
        {"line break in a value stays one line", "[A]\r\n\r\n", "A", "k", "a\r\nb=c", "[A]\r\nk=a  b=c\r\n\r\n"},
    };
    for (auto& c : cases) {
        write_file(F, c.before);
        WriteINIString(c.section, c.key, c.value, F);
        EXPECT_EQ(read_file(F), c.after) << c.name;
    }
}

TEST_F(IniTest, EmptyFileIsRecreated)
{
    write_file(F, "");
    testing::internal::CaptureStderr();
    WriteINIString("G", "k", "v", F);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "short read, recreating file: SAPPER.INI\n");
    EXPECT_EQ(read_file(F), "[G]\r\nk=v\r\n\r\n");
}

TEST_F(IniTest, UnreadableFileIsNotWiped)
{
    // Files whose reading fails: one too big to be a settings file (an endless one is read no
    // further), and, for a user the permissions hold back, one that may not be read. The writer
    // must leave them alone rather than take them for empty files.
    std::string big = "[A]\r\n" + std::string(3u << 20, 'x') + "\r\n";
    write_file(F, big);
    WriteINIString("A", "k", "v", F);
    EXPECT_EQ(read_file(F), big);
    if (::geteuid() != 0) {
        write_file(F, "[A]\r\nk=old\r\n");
        std::filesystem::permissions(F, std::filesystem::perms::none);
        WriteINIString("A", "k", "v", F);
        std::filesystem::permissions(F, std::filesystem::perms::owner_all);
        EXPECT_EQ(read_file(F), "[A]\r\nk=old\r\n");
    }
}

TEST_F(IniTest, AnUnreadableFileIsReportedOnceWithItsReason)
{
    std::filesystem::create_directory(F);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get("Game", "Speed"), "dflt");
    EXPECT_EQ(get("Game", "Players"), "dflt");
    EXPECT_EQ(get("Sound", "Rate"), "dflt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SAPPER.INI: cannot read the settings (defaults used): Is a directory\n");
}

TEST_F(IniTest, AnEndlessFileEndsTheReading)
{
    // Short lines without end (a device that repeats itself): not read to their end either.
    std::string many = "[A]\n";
    while (many.size() < (3u << 20))
        many += "x=1\n";
    write_file(F, many + "Speed=5\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetINIInt("A", "Speed", 0, F), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than a settings file"), std::string::npos);
}

TEST_F(IniTest, AnEndlessLineEndsTheReading)
{
    // A line without end (a device, a runaway file) is not read to its end, nor kept whole.
    write_file(F, "[A]\nSpeed=1\nlong=" + std::string(100000, 'y') + "\nPlayers=2\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetINIInt("A", "Speed", 0, F), 1);
    EXPECT_EQ(GetINIInt("A", "Players", 0, F), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a line too long"), std::string::npos);
}

TEST_F(IniTest, LongLinesNeitherOverflowNorSplit)
{
    // A line far longer than any buffer: its tail must not be read as a key of its own.
    std::string junk(300, 'x');
    write_file(F, "[A]\nlong=" + junk + "Speed=1\n" + junk + "\nSpeed=2\n");
    EXPECT_EQ(GetINIInt("A", "Speed", 0, F), 2);
    char buf[80];
    GetINIString("A", "long", "", buf, sizeof buf, F);
    EXPECT_EQ(std::string(buf), junk.substr(0, 79));
    WriteINIString("A", "Speed", "3", F);
    EXPECT_EQ(read_file(F), "[A]\nlong=" + junk + "Speed=1\n" + junk + "\nSpeed=3\r\n");
}

TEST_F(IniTest, WriteLeavesNoTemporaryFile)
{
    WriteINIString("A", "k", "v", F);
    WriteINIString("A", "k", "w", F);
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

} // namespace
