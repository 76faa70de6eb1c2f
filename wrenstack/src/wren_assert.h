// Fatal checks of the library's own invariants. They guard programming errors of the caller or of
// the library, never input from the network: a failing check prints the condition and the source
// place and stops the program.
#pragma once

[[noreturn]] void wren_assert_fail(const char* cond, const char* file, int line);

#define WREN_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : wren_assert_fail(#cond, __FILE__, __LINE__))
// The same with a fixed text in place of the condition's source.
#define WREN_ASSERT_TEXT(cond, text) \
    ((cond) ? static_cast<void>(0) : wren_assert_fail((text), __FILE__, __LINE__))
