#include "wren_assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void wren_assert_fail(const char* cond, const char* file, int line) {
    // Print the path from the library's own directory on, without the extension.
    const char* p = std::strstr(file, "wrenstack/");
    if (p == nullptr) {
        p = file;
    }
    const char* dot = std::strrchr(p, '.');
    int n = dot != nullptr ? static_cast<int>(dot - p) : static_cast<int>(std::strlen(p));
    std::fprintf(stderr, "assertion \"%s\" failed in %.*s:%d\n", cond, n, p, line);
    std::fflush(stderr);
    std::abort();
}
