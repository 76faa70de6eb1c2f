/*
 * Prints the failed condition, module and place to standard error, then aborts.
 */
#include "platform/sapper_types.h"

#include <cstdio>
#include <cstdlib>

void sapper_assert_fail(const char* cond, const char* module, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s (%s, %s:%d)\n", cond, module, file, line);
    // Flushed first, since abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}
