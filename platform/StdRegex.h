// The standard regular expressions, for code that does without Qt (the simulator, the library's
// source table). Include this instead of <regex>: GCC 12 warns about members of std::function inside
// the library's regex compiler that "may be used uninitialized" when it inlines them (with
// AddressSanitizer in particular). They are always set before use; the warning is the compiler's
// known false positive in that header, silenced for it alone so that every other warning still
// stops the build.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
