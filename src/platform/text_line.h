// Reading a text file a line at a time without trusting it: a line is never held beyond its
// limit, so an endless line (a device, a huge file) can neither hang the reader nor fill memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

enum class text_line { ok, end, toolong };

struct text_line_rules {
    std::size_t max;            // characters a line may have, its line end not counted
    bool lone_cr_ends = false;  // a CR on its own ends a line too (else only a CR before the LF is dropped)
    bool last_needs_lf = false; // a last line without its LF is absent (a file cut short while written)
    // An over-long line: with 0 the reading stops at it (toolong at once); else up to this many
    // more characters are skipped to its end, toolong is returned and the reading can go on (and
    // a line longer still ends the reading: end).
    std::size_t skip_max = 0;
};

// The next line into line, without its end. end: nothing more to read (line is empty, or holds
// what an over-long line began with); toolong: see text_line_rules::skip_max.
text_line read_text_line(std::FILE* f, std::string& line, const text_line_rules& rules);
