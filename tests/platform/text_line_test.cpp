// Lines of untrusted text files within a limit: the line ends, the limit, the last line, and the
// two ways of meeting an over-long line.
#include "platform/text_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One table row: a label for failure messages, the file contents, the reading rules, and the
// expected sequence of results.
struct line_case {
    const char* what;
    std::string text;
    text_line_rules rules;
    std::vector<std::string> want; // each result: "ok:<line>", "toolong", or "end"
};

// Writes the text to a temporary file, rewinds it, and reads results until end. Reading also stops
// at the first toolong when skip_max is 0, because the rows expect nothing after it. The cap of 10
// reads bounds the loop if end never comes.
std::vector<std::string> read_all(const std::string& text, const text_line_rules& rules)
{
    std::FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    std::vector<std::string> got;
    std::string line;
    for (int i = 0; i < 10; ++i) {
        text_line r = read_text_line(f, line, rules);
        got.push_back(r == text_line::ok ? "ok:" + line : r == text_line::toolong ? "toolong" : "end");
        if (r == text_line::end || (r == text_line::toolong && rules.skip_max == 0))
            break;
    }
    std::fclose(f);
    return got;
}

TEST(TextLine, Table)
{
    // The fields are positional: the line limit, then whether a lone CR ends a line, then whether
    // the last line must end with LF, then how far past the limit an over-long line is skipped.
    const text_line_rules plain{4};
    const text_line_rules cr_ends{4, true};
    const text_line_rules needs_lf{4, false, true};
    const text_line_rules skips{4, false, false, 6};
    // Example from the last row: in "abcd\r\r\n" only the final CR LF is a line ending. The first
    // CR counts as text, so the line is 5 characters against a limit of 4. By contrast, "abcd\r\n"
    // is exactly 4 and is accepted.
    const line_case cases[] = {
        {"empty file", "", plain, {"end"}},
        {"LF and CR LF", "ab\ncd\r\n", plain, {"ok:ab", "ok:cd", "end"}},
        {"a blank line", "\nx\n", plain, {"ok:", "ok:x", "end"}},
        {"last line without LF", "ab\ncd", plain, {"ok:ab", "ok:cd", "end"}},
        {"... is absent when it must end", "ab\ncd", needs_lf, {"ok:ab", "end"}},
        {"a CR inside stays", "a\rb\n", plain, {"ok:a\rb", "end"}},
        {"a lone CR ends a line", "a\rb\r\nc\n", cr_ends, {"ok:a", "ok:b", "ok:c", "end"}},
        {"exactly the limit, with CR LF", "abcd\r\nx\n", plain, {"ok:abcd", "ok:x", "end"}},
        {"one over the limit stops", "abcde\nx\n", plain, {"toolong"}},
        {"one over, no LF", "abcde", plain, {"toolong"}},
        {"endless line stops at once", std::string(100000, 'a'), plain, {"toolong"}},
        {"over-long skipped, reading goes on", "abcdefgh\nxy\n", skips, {"toolong", "ok:xy", "end"}},
        {"over-long past the skip ends", "abcdefghijklmnop\nxy\n", skips, {"end"}},
        {"over-long with CR counts its CR", "abcd\r\r\n", plain, {"toolong"}},
    };
    // Each row is read from a fresh temporary file and labelled by its description.
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.text, c.rules), c.want) << c.what;
}

} // namespace
