/*
 * Decodes and converts text strictly, one UTF-8 sequence at a time. DecodeUtf8 alone holds the
 * validity rules, and the other readers of UTF-8 here step through a text by the length it
 * returns. They differ in how they take its 0: IsValidUtf8 gives up, while the length counts and
 * Utf8ToUtf16 move on one byte and charge one unit for it. Utf16Length therefore predicts the
 * units that Utf8ToUtf16 writes when there is room.
 */
#include "utf8.h"

#include "text.h"

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;
constexpr char32_t FirstSurrogate = 0xD800, FirstLowSurrogate = 0xDC00, LastSurrogate = 0xDFFF;
constexpr char32_t FirstSupplementary = 0x10000, LastCodePoint = 0x10FFFF;

bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// UTF-16 units of code point `code`.
size_t UnitsOf(uint32_t code) {
    return code >= FirstSupplementary ? 2 : 1;
}

} // namespace

size_t DecodeUtf8(const char *text, uint32_t *code) {
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    uint8_t lead = p[0];
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    // The lead byte gives the length and its payload bits; the smallest code point of each
    // length tells an overlong form.
    size_t length;
    uint32_t value, smallest;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, value = lead & 0x1F, smallest = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, value = lead & 0x0F, smallest = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, value = lead & 0x07, smallest = FirstSupplementary;
    else
        return 0; // a continuation byte, C0 and C1 (always overlong), F5 to FF
    // Stopping at the first byte that is no continuation keeps the loop from reading past the
    // terminator.
    for (size_t i = 1; i < length; ++i) {
        if (!IsContinuation(p[i])) return 0; // the NUL of the text's end included
        value = value << 6 | (p[i] & 0x3F);
    }
    // E0 80 80 gives 0, below 0x800; ED A0 80 gives 0xD800; F4 90 80 80 gives 0x110000. All three
    // are refused, and *code stays unset.
    if (value < smallest || value > LastCodePoint ||
        (value >= FirstSurrogate && value <= LastSurrogate))
        return 0;
    *code = value;
    return length;
}

bool IsValidUtf8(const char *text) {
    uint32_t code;
    for (size_t n; *text; text += n)
        if ((n = DecodeUtf8(text, &code)) == 0) return false;
    return true;
}

size_t Utf16Length(const char *text) {
    return Utf16LengthOfPart(text, TextLength(text));
}

size_t Utf16LengthOfPart(const char *text, size_t length) {
    size_t units = 0;
    uint32_t code;
    for (const char *end = text + length; text < end;) {
        size_t n = DecodeUtf8(text, &code);
        // The decoder knows only the NUL, so it may look past `end`. With E2 82 AC and a length of
        // 2, n is 3, so both bytes count singly and the result is 2.
        if (n == 0 || n > size_t(end - text)) n = 0;
        units += n ? UnitsOf(code) : 1;
        text += n ? n : 1;
    }
    return units;
}

bool Utf8ToUtf16(const char *text, char16_t *wide, size_t capacity) {
    // Without room for a terminator nothing is written, and even an empty text reports false.
    if (capacity == 0) return false;
    size_t used = 0;
    bool fit = true;
    while (*text) {
        uint32_t code;
        size_t n = DecodeUtf8(text, &code);
        if (n == 0) code = ReplacementCharacter, n = 1;
        // `>=` reserves the terminator's unit. With capacity 3 and one unit used, a pair is
        // refused whole.
        if (used + UnitsOf(code) >= capacity) {
            fit = false;
            break;
        }
        if (code >= FirstSupplementary) {
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            code -= FirstSupplementary;
            wide[used++] = char16_t(FirstSurrogate + (code >> 10));
            wide[used++] = char16_t(FirstLowSurrogate + (code & 0x3FF));
        } else {
            wide[used++] = char16_t(code);
        }
        text += n;
    }
    wide[used] = u'\0';
    return fit;
}

bool Utf16ToUtf8(const char16_t *wide, char *text, size_t capacity) {
    if (capacity == 0) return false;
    size_t length = 0, units = 0;
    bool fit = true;
    while (*wide) {
        uint32_t code = *wide;
        size_t taken = 1;
        // Reading wide[1] stays in bounds because wide[0] is not the terminator.
        if (code >= FirstSurrogate && code < FirstLowSurrogate && wide[1] >= FirstLowSurrogate &&
            wide[1] <= LastSurrogate) {
            code = FirstSupplementary + ((code - FirstSurrogate) << 10) +
                   (wide[1] - FirstLowSurrogate);
            taken = 2;
        } else if (code >= FirstSurrogate && code <= LastSurrogate) {
            code = ReplacementCharacter;
        }
        size_t bytes = code < 0x80 ? 1 : code < 0x800 ? 2 : code < FirstSupplementary ? 3 : 4;
        // The unit limit matches text.h: 7 bytes take two characters, even ASCII ones.
        if (units + taken > CharactersIn(capacity) || length + bytes >= capacity) {
            fit = false;
            break;
        }
        auto *out = reinterpret_cast<uint8_t *>(text + length);
        if (bytes == 1) {
            out[0] = uint8_t(code);
        } else {
            // Lead byte: the length's marker bits and the top payload bits; then 6 bits a byte.
            static const uint8_t marker[5] = {0, 0, 0xC0, 0xE0, 0xF0};
            // Fills from the last byte back, leaving the lead's payload in `code`: U+20AC gives
            // AC, 82, then E0 | 2 = E2.
            for (size_t i = bytes - 1; i > 0; --i, code >>= 6)
                out[i] = uint8_t(0x80 | (code & 0x3F));
            out[0] = uint8_t(marker[bytes] | code);
        }
        length += bytes;
        units += taken;
        wide += taken;
    }
    text[length] = '\0';
    return fit;
}
