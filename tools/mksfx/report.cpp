#include "tools/mksfx/report.h"

#include <cstdarg>
#include <cstdio>

void ReportError(const char *format, ...) {
    std::fputs("mksfx: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
