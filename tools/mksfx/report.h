// Error messages of the builder: one line on stderr, "mksfx: " followed by the file concerned
// and what is wrong with it.
#pragma once

// Prints "mksfx: " and the printf-style message, then a line break, to stderr.
void ReportError(const char *format, ...) __attribute__((format(printf, 1, 2)));
