/*
 * Writes each message to stderr in pieces, prefix first, so that a file name containing a percent
 * sign is printed as it stands and not read as a format.
 */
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

void ReportFileError(const std::string &file, const char *advice, const char *format,
                     va_list args) {
    std::fprintf(stderr, "mksfx: %s: ", file.c_str());
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "%s\n", advice);
}
