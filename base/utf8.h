// UTF-8, the form of every text inside the stub: strict decoding, lengths as the platform counts
// characters (UTF-16 units), and conversion to and from the UTF-16 of the platform's wide calls.
// Portable: UTF-16 is char16_t here (the stub passes it to the platform as wchar_t, also 16 bits
// there).
#pragma once

#include <cstddef>
#include <cstdint>

// A UTF-16 unit, one character as the platform counts them, takes at most this many UTF-8 bytes:
// a code point below U+10000 is one unit of at most 3 bytes, one above it two units of 4 bytes.
constexpr size_t Utf8BytesPerUnit = 3;

// Bytes of a buffer that holds `characters` characters (UTF-16 units, the terminator included)
// in any script.  The bounded text routines (text.h) take a buffer of so many bytes as one of
// that many characters.
constexpr size_t Utf8Capacity(size_t characters) {
    return (characters - 1) * Utf8BytesPerUnit + 1;
}

// The characters (UTF-16 units, the terminator not counted) that a buffer of `capacity` bytes
// takes: the inverse of Utf8Capacity.
constexpr size_t CharactersIn(size_t capacity) {
    return capacity > 0 ? (capacity - 1) / Utf8BytesPerUnit : 0;
}

// Decodes the UTF-8 sequence at `text` (NUL-terminated): sets *code and returns its length in
// bytes, 1 to 4; returns 0 when the bytes there are not one whole sequence in its shortest form
// for a Unicode scalar value: a byte that cannot start a sequence, a sequence cut short (by the
// end of the text too), an overlong form, a surrogate (U+D800 to U+DFFF) or a code point past
// U+10FFFF.  A NUL decodes as U+0000 of length 1.
size_t DecodeUtf8(const char *text, uint32_t *code);

// True when the whole NUL-terminated text is valid UTF-8 (by DecodeUtf8's rules).
bool IsValidUtf8(const char *text);

// The length of a UTF-8 text in UTF-16 units: what the platform counts as its characters.  A
// byte that starts no valid sequence counts as one unit, as the U+FFFD it converts to.
size_t Utf16Length(const char *text);
// The same for the first `length` bytes of `text` (a part of a NUL-terminated text); a sequence
// that runs past them counts as bytes that start no valid sequence.
size_t Utf16LengthOfPart(const char *text, size_t length);

// Converts UTF-8 `text` into NUL-terminated UTF-16 in `wide` (`capacity` units, the terminator
// included); a byte that starts no valid sequence becomes U+FFFD.  True when the whole text fit;
// otherwise it is cut before the first character that does not fit (never inside a surrogate
// pair) and terminated.
bool Utf8ToUtf16(const char *text, char16_t *wide, size_t capacity);

// Converts NUL-terminated UTF-16 `wide` into UTF-8 in `text` (`capacity` bytes, taken as a
// buffer of that many characters as in text.h); an unpaired surrogate becomes U+FFFD.  True when
// the whole text fit; otherwise it is cut before the first character that does not fit and
// terminated.
bool Utf16ToUtf8(const char16_t *wide, char *text, size_t capacity);
