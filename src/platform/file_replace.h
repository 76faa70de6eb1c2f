// Replacing a whole file safely: the new contents go to a temporary file beside it, which
// then takes the old one's place, so a failed or interrupted write leaves the old file whole.
#pragma once

#include <cstddef>

// Writes len bytes as the new contents of path. A link is followed to the file it names; an
// existing file keeps its permissions, and one that may not be written is refused. False (and
// the old file untouched) on any failure.
bool file_replace(const char* path, const void* data, std::size_t len);
