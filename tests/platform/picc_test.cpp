// The picture converter: a valid picture set converts, every kind of bad input stops it with
// "file:line: error: ..." and writes nothing.
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// An XPM of w x h pixels, all pixel 'x' of the given colour. Line 3 holds the values, line 4
// the first colour, the rows start at line 4 + colours.
std::string xpm(int w, int h, const std::string& colour, int cpp = 1)
{
    // The single colour key is cpp copies of 'x', so every pixel of the picture uses the one
    // colour entry.
    std::string key(static_cast<std::size_t>(cpp), 'x');
    std::string s = "/* XPM */\nstatic char *p_xpm[] = {\n";
    s += "\"" + std::to_string(w) + " " + std::to_string(h) + " 1 " + std::to_string(cpp) + "\",\n";
    s += "\"" + key + " c " + colour + "\",\n";
    std::string row;
    for (int i = 0; i < w; ++i)
        row += key;
    for (int y = 0; y < h; ++y)
        s += "\"" + row + "\"" + (y + 1 < h ? ",\n" : "\n");
    return s + "};\n";
}

// Glyph file names: the four punctuation glyphs spelt as words, then the ten digits and 26
// capitals, 40 in all.
const char* const GLYPHS[] = {"space", "period", "colon", "underscore", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                              "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                              "S", "T", "U", "V", "W", "X", "Y", "Z"};

// A complete valid set: sprite 1 is a.xpm (8x2, one unit by one row), sprite 2 uses it as
// its mask, everything else is blank.
void write_valid_set()
{
    fs::create_directories("pics/font");
    std::string man = "# test set\n";
    for (int n = 0; n < 120; ++n) {
        if (n == 1)
            man += "1 1 1 a.xpm auto\n";
        else if (n == 2)
            man += "2 1 1 blank a.xpm\n";
        else
            man += std::to_string(n) + " 1 1 blank zero\n";
    }
    testutil::write_file("pics/sprites.txt", man);
    // A sprite of 1 unit by 1 row needs 8x2 pixels, as one unit is 8 pixels wide and one row 2
    // pixels high.
    testutil::write_file("pics/a.xpm", xpm(8, 2, "#FF0000"));
    for (const char* g : GLYPHS)
        testutil::write_file(std::string("pics/font/") + g + ".xpm", xpm(24, 24, "#000000"));
    // The sizes here match the ones the converter demands: 24x24 glyphs, a 640x400 title, a 64x64
    // icon.
    testutil::write_file("pics/title.xpm", xpm(640, 400, "#0000ff"));
    testutil::write_file("pics/icon.xpm", xpm(64, 64, "None"));
}

// status is the exit code, or -1 when popen fails or the child did not exit normally.
struct run_result {
    int status;
    std::string output;
};

run_result run_picc()
{
    // stderr is merged into the pipe so the error line lands in output; the paths pics and out are
    // relative to the current directory, where write_valid_set wrote its files.
    std::string cmd = std::string(SAPPER_PICC) + " pics out 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return {-1, "popen failed"};
    std::string out;
    std::array<char, 512> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    // pclose waits for the converter to end and returns its wait status.
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Replaces line `line` (1-based) of a file.
void set_line(const std::string& file, int line, const std::string& text)
{
    std::string s = testutil::read_file(file), out;
    int no = 1;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find('\n', start);
        std::string cur = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += (no == line ? text : cur);
        if (end == std::string::npos)
            break;
        out += '\n';
        start = end + 1;
        ++no;
    }
    testutil::write_file(file, out);
}

TEST(PiccTest, ValidSetConverts)
{
    testutil::TempDir dir;
    write_valid_set();
    // Two characters per pixel, lower-case hex and a glyph using all four font colours.
    testutil::write_file("pics/font/A.xpm", "/* XPM */\nstatic char *a[] = {\n\"24 24 4 2\",\n\"aa c #000000\",\n"
                                            "\"bb c #00ff00\",\n\"cc c #FF0000\",\n\"dd c #ffffff\",\n" +
                                                [] {
                                                    std::string rows;
                                                    for (int y = 0; y < 24; ++y) {
                                                        rows += "\"";
                                                        for (int x = 0; x < 24; ++x)
                                                            rows += std::array<const char*, 4>{"aa", "bb", "cc", "dd"}[(x + y) % 4];
                                                        rows += y < 23 ? "\",\n" : "\"\n";
                                                    }
                                                    return rows;
                                                }() + "};\n");
    run_result r = run_picc();
    ASSERT_EQ(r.status, 0) << r.output;
    // On success the converter prints nothing at all.
    EXPECT_EQ(r.output, "");
    for (const char* f : {"vgagrafx.cpp", "alpha.cpp", "title_gz.cpp", "icon.cpp"})
        EXPECT_TRUE(fs::exists(fs::path("out") / f)) << f;
    std::string v = testutil::read_file("out/vgagrafx.cpp");
    EXPECT_NE(v.find("const sapper_picture vgatable[VGATABLE_LEN]"), std::string::npos);
    // Sprite 1: red (index 12) everywhere, its auto mask all clear; sprite 2 masks with a.xpm.
    EXPECT_NE(v.find("12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,"), std::string::npos);
}

// Every case starts from a fresh temporary directory and a valid set, spoils one thing, and
// expects exit code 1, output beginning with the given text, exactly one line of it, and no out
// directory.
TEST(PiccTest, BadInputStopsWithFileAndLine)
{
    struct bad_case {
        const char* name;
        std::function<void()> spoil;
        std::string expect; // how the output begins
    };
    const std::string man = "pics/sprites.txt";
    const bad_case cases[] = {
        {"missing sprite", [&] { set_line(man, 59, "# 57 gone"); }, man + ":121: error: sprite 57 is missing (every number 0..119 needs a line)"},
        {"duplicate sprite", [&] { set_line(man, 5, "2 1 1 blank zero"); },
         man + ":5: error: sprite 2 is already defined on line 4"},
        {"field count", [&] { set_line(man, 10, "8 1 1 blank"); },
         man + ":10: error: expected \"<number> <w> <h> <image> <mask>\", found 4 fields"},
        {"number out of range", [&] { set_line(man, 10, "120 1 1 blank zero"); },
         man + ":10: error: sprite number \"120\" is not in 0..119"},
        {"bad width", [&] { set_line(man, 10, "8 0 1 blank zero"); }, man + ":10: error: width \"0\" is not in 1..80 draw units"},
        {"bad height", [&] { set_line(man, 10, "8 1 x blank zero"); }, man + ":10: error: height \"x\" is not in 1..200 rows"},
        {"bad same", [&] { set_line(man, 10, "8 1 1 same:200 zero"); },
         man + ":10: error: \"same:200\" does not name a sprite number 0..119"},
        {"size against the XPM", [&] { set_line(man, 3, "1 2 4 a.xpm auto"); },
         man + ":3: error: sprite 1 is 2 units x 4 rows, so \"a.xpm\" must be 16x8 pixels; it is 8x2"},
        {"missing picture", [&] { set_line(man, 10, "8 1 1 nope.xpm zero"); },
         man + ":10: error: sprite 8: picture file \"nope.xpm\" not found"},
        {"same with another size", [&] { set_line(man, 10, "8 2 1 same:1 zero"); },
         man + ":10: error: sprite 8 is 2x1 but its image same:1 is 1x1"},
        {"same loop", [&] {
             // Sprites 8 and 9 each take the other as their mask, so following "same:" never
             // reaches a picture.
             set_line(man, 10, "8 1 1 blank same:9");
             set_line(man, 11, "9 1 1 blank same:8");
         },
         man + ":10: error: sprite 8: the \"same:\" references of its mask form a loop"},
        {"colour outside the palette", [] { testutil::write_file("pics/a.xpm", xpm(8, 2, "#123456")); },
         "pics/a.xpm:4: error: colour #123456 of pixel 'x' is not allowed here"},
        {"colour by name", [] { testutil::write_file("pics/a.xpm", xpm(8, 2, "red")); },
         "pics/a.xpm:4: error: colour \"red\" of pixel 'x' must be written #RRGGBB or None"},
        {"short colour", [] { testutil::write_file("pics/a.xpm", xpm(8, 2, "#F00")); },
         "pics/a.xpm:4: error: colour \"#F00\" of pixel 'x' must be written #RRGGBB or None"},
        {"three chars per pixel", [] { testutil::write_file("pics/a.xpm", xpm(8, 2, "#FF0000", 3)); },
         "pics/a.xpm:3: error: only 1 or 2 characters per pixel are supported, this file has 3"},
        {"short row", [] { set_line("pics/a.xpm", 6, "\"xxxxxxx\""); }, "pics/a.xpm:6: error: row 2 has 7 pixels, expected 8"},
        {"undefined pixel", [] { set_line("pics/a.xpm", 5, "\"xxxqxxxx\","); },
         "pics/a.xpm:5: error: pixel 'q' in column 4 has no colour definition"},
        {"missing row", [] { set_line("pics/a.xpm", 3, "\"8 3 1 1\","); },
         "pics/a.xpm:6: error: the picture has 2 rows, its values line says 3"},
        {"no c key", [] { set_line("pics/a.xpm", 4, "\"x m #FF0000\","); }, "pics/a.xpm:4: error: pixel 'x' has no colour (key \"c\")"},
        {"not an XPM", [] { testutil::write_file("pics/a.xpm", "! XPM2\n8 2 1 1\nx c #FF0000\n"); },
         "pics/a.xpm:1: error: not an XPM 3 file (it must begin with \"/* XPM */\")"},
        {"mask of wrong size", [&] { testutil::write_file("pics/m.xpm", xpm(8, 4, "None")); set_line(man, 4, "2 1 1 blank m.xpm"); },
         man + ":4: error: sprite 2 is 1 units x 1 rows, so \"m.xpm\" must be 8x2 pixels; it is 8x4"},
        {"glyph colour", [] { testutil::write_file("pics/font/Q.xpm", xpm(24, 24, "#0000FF")); },
         "pics/font/Q.xpm:4: error: colour #0000FF of pixel 'x' is not allowed here (#000000, #00FF00, #FF0000 or #FFFFFF)"},
        {"transparent glyph", [] { testutil::write_file("pics/font/Q.xpm", xpm(24, 24, "None")); },
         "pics/font/Q.xpm:4: error: colour None of pixel 'x' is not allowed here (#000000, #00FF00, #FF0000 or #FFFFFF)"},
        {"glyph size", [] { testutil::write_file("pics/font/Q.xpm", xpm(24, 23, "#000000")); },
         "pics/font/Q.xpm:1: error: a glyph must be 24x24 pixels, this one is 24x23"},
        {"missing glyph", [] { fs::remove("pics/font/colon.xpm"); }, "pics/font/colon.xpm:0: error: glyph for ':' not found"},
        {"transparent title", [] { testutil::write_file("pics/title.xpm", xpm(640, 400, "None")); },
         "pics/title.xpm:4: error: colour None of pixel 'x' is not allowed here (the 16 game colours: #000000 #000080 "
         "#008000 #008080 #800000 #800080 #804000 #808080 #404040 #0000FF #00FF00 #00FFFF #FF0000 #FF00FF #FFFF00 #FFFFFF)"},
        {"title size", [] { testutil::write_file("pics/title.xpm", xpm(320, 200, "#000000")); },
         "pics/title.xpm:1: error: the title picture must be 640x400 pixels, this one is 320x200"},
        {"icon size", [] { testutil::write_file("pics/icon.xpm", xpm(32, 32, "#123456")); },
         "pics/icon.xpm:1: error: the icon must be 64x64 pixels, this one is 32x32"},
        {"no manifest", [] { fs::remove("pics/sprites.txt"); }, "pics/sprites.txt:0: error: cannot open the sprite manifest"},
    };
    for (const bad_case& c : cases) {
        testutil::TempDir dir;
        write_valid_set();
        c.spoil();
        run_result r = run_picc();
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.output.substr(0, c.expect.size()), c.expect) << c.name << ": " << r.output;
        // One newline only: the converter stops at the first error it reports.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.name << ": one line";
        EXPECT_FALSE(fs::exists("out")) << c.name << ": nothing may be written";
    }
}

} // namespace
