/*
 * Reads one line from a stdio stream one character at a time, keeping at most max plus one
 * characters and dropping a CR that ends it; an over-long or unterminated line is reported through
 * the status, as the rules ask.
 */
#include "platform/text_line.h"

text_line read_text_line(std::FILE* f, std::string& line, const text_line_rules& rules)
{
    line.clear();
    bool any = false;
    bool over = false;
    std::size_t skipped = 0;
    for (;;) {
        int c = std::getc(f);
        if (c == EOF) {
            if (!any || (rules.last_needs_lf && !over))
                return text_line::end;
            break;
        }
        any = true;
        if (c == '\n')
            break;
        if (c == '\r' && rules.lone_cr_ends) {
            int n = std::getc(f);
            if (n != '\n' && n != EOF)
                std::ungetc(n, f);
            break;
        }
        if (line.size() <= rules.max) { // one more than max: room for a CR before the LF
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (rules.skip_max == 0)
            return text_line::toolong;
        over = true;
        if (++skipped > rules.skip_max)
            return text_line::end;
    }
    // With max 3, "abc\r\n" keeps four characters, loses the CR here and gives ok; "abcd\n" also
    // keeps four, but the size test below gives toolong.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return over || line.size() > rules.max ? text_line::toolong : text_line::ok;
}
