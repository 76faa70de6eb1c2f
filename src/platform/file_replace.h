// Replacing a whole file safely: the new contents go to a temporary file beside it, which
// then takes the old one's place, so a failed or interrupted write leaves the old file whole.
#pragma once

#include <cstddef>
#include <string>

// The one rule for every file the program replaces: a link is followed to the file it names,
// and an existing file that is not a regular file, or that the user may not write, is kept.
struct file_target {
    std::string path;   // where the new contents go (the link's target)
    bool exists = false;
    unsigned mode = 0;  // the existing file's permissions, which the new one keeps
};
// False (errno set) when the file at path may not be replaced; an empty name is no file.
bool file_replace_target(const char* path, file_target* t);

// Writes len bytes as the new contents of path. A link is followed to the file it names; an
// existing file keeps its permissions, and one that may not be written is refused. False (and
// the old file untouched) on any failure.
bool file_replace(const char* path, const void* data, std::size_t len);
