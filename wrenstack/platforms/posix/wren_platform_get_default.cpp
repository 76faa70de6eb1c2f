// wren_platform_get() for programs that use the library's default table as it is: the library's
// own tests and tools. An application defines its own instead.
#include "wren_platform.h"

const wren_platform* wren_platform_get(void) { return &wren_platform_default; }
