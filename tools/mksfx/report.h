// Error messages of the builder: one line on stderr, "mksfx: " followed by the file concerned
// and what is wrong with it.
#pragma once

#include <cstdarg>
#include <string>

// Prints "mksfx: " and the printf-style message, then a line break, to stderr.
void ReportError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints "mksfx: ", `file`, ": ", the printf-style message and `advice`, then a line break, to
// stderr: the form of every message about one input file.
void ReportFileError(const std::string &file, const char *advice, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
