// Bounded string operations on UTF-8 texts.  Every copy, append and format is bounded by its
// destination's capacity and reports whether the whole result fit.  A capacity is the
// destination's size in bytes, and a destination of Utf8Capacity(n) bytes (utf8.h) takes n - 1
// characters as the platform counts them (UTF-16 units) and the terminator, whatever their
// script: so a result fits when it has at most CharactersIn(capacity) units.  A result that does
// not fit is cut before the first character that does not fit (never inside a UTF-8 sequence)
// and terminated; callers that must not cut call InternalError on false.  Portable.
#pragma once

#include <cstdarg>
#include <cstddef>

// dst = src.  True when the whole text fit.
bool CopyText(char *dst, size_t capacity, const char *src);

// dst = dst + src.  True when the whole text fit.
bool AppendText(char *dst, size_t capacity, const char *src);

// dst = the first `count` bytes of src (fewer when src is shorter).  True when they fit.
bool CopyTextPart(char *dst, size_t capacity, const char *src, size_t count);

// printf-style formatting of the conversions this program uses: %s, %c, %d, %i, %u, %x, %X
// with optional "l" and "h" size letters, a "0" flag, a field width, a "-" flag, and %%.
// True when the whole result fit.
bool FormatText(char *dst, size_t capacity, const char *format, ...);
bool FormatTextV(char *dst, size_t capacity, const char *format, va_list args);

// Length of a NUL-terminated text in bytes.
size_t TextLength(const char *text);

// Compares two texts without regard to ASCII case; true when equal.
bool TextEqualNoCase(const char *a, const char *b);

// True when `text` starts with `prefix`, ASCII letters compared without regard to case.
bool TextStartsNoCase(const char *text, const char *prefix);
