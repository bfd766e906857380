// The printf-style check of format strings. MinGW's plain "printf" is the
// Microsoft runtime's, which knows no %zu; the program's own formatting is
// the C99 one (vsnprintf with MinGW's ANSI stdio), so the GNU check applies.
#pragma once

#if defined(__MINGW32__)
#define MODFUSE_PRINTF(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define MODFUSE_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif
