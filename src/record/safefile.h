// Writing a file so that a failure never leaves a half-written file in place of a good one:
// the data goes to "<name>.part" beside it, and only a complete, flushed file is renamed over
// the name.
#pragma once

#include <cstdio>
#include <string>

struct safefile {
    std::FILE* fp = nullptr;
    std::string name; // the name the file gets once complete
    std::string part; // where it is written meanwhile
};

// Creates "<name>.part" for writing; false (errno set) when it cannot be created.
bool safefile_create(safefile* f, const char* name);
// Flushes, syncs and closes the file, then renames it over the name. False, with the partial
// file removed and the old file at the name untouched, when anything failed on the way.
bool safefile_commit(safefile* f);
// Closes and removes the partial file.
void safefile_discard(safefile* f);
inline bool safefile_isopen(const safefile* f)
{
    return f->fp != nullptr;
}
