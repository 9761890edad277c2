/*
 * Judges entry names, finds an entry's UTF-8 name in its extra field and reduces paths to
 * comparison keys. IsRefusedName cuts a name at its separators and passes the components to
 * IsDeviceName. FindUnicodePath locates the block and leaves the check against the raw name to
 * UnicodePathName, which needs the CRC table built first. SpellingKey walks a path level by level
 * through NextPathLevel, so both agree on where a level ends.
 */
#include "names.h"

#include "crc32.h"
#include "extra_field.h"
#include "text.h"
#include "utf8.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// True for a character that makes "COM" or "LPT" before it a device name: a digit 1 to 9, or a
// superscript one, two or three.
bool IsPortDigit(uint32_t code) {
    return (code >= '1' && code <= '9') || code == 0xB9 || code == 0xB2 || code == 0xB3;
}

// True when the component [start, end) opens a device instead of a file on Windows (see
// IsRefusedName).
bool IsDeviceName(const char *start, const char *end) {
    const char *stem = start;
    while (stem < end && *stem != '.') ++stem;
    while (stem > start && stem[-1] == ' ') --stem;
    size_t n = size_t(stem - start);
    auto is = [&](const char *name) {
        // Equal lengths turn the prefix match into a whole one: "nul .txt" has a stem of 3 bytes
        // and matches NUL, while "NULL" has 4 and does not.
        return TextLength(name) == n && TextStartsNoCase(start, name);
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$"))
        return true;
    if (n < 4 || !(TextStartsNoCase(start, "COM") || TextStartsNoCase(start, "LPT"))) return false;
    const char *port = start + 3;
    uint32_t code;
    size_t length = DecodeUtf8(port, &code);
    // The one decoded character must end exactly at the stem's end: COM1 is a device, COM10 is
    // not, and a superscript digit takes two bytes.
    return length != 0 && port + length == stem && IsPortDigit(code);
}

} // namespace

bool IsRefusedName(const char *name) {
    if (!IsValidUtf8(name)) return true;
    const char *start = name;
    for (const char *p = name;; ++p) {
        if (*p == ':') return true;
        if (*p && !IsSeparator(*p)) continue;
        // False for an empty component, so a leading or doubled separator is not refused here.
        bool onlyDotsAndBlanks = p > start;
        for (const char *q = start; q < p; ++q) onlyDotsAndBlanks &= *q == '.' || *q == ' ';
        if (onlyDotsAndBlanks && !(p - start == 1 && *start == '.')) return true;
        if (IsDeviceName(start, p)) return true;
        if (!*p) return false;
        start = p + 1;
    }
}

bool UnicodePathName(const uint8_t *data, size_t size, const uint8_t *rawName, size_t rawLength,
                     const uint8_t **name, size_t *length) {
    if (size < UnicodePathHeaderSize || data[0] != UnicodePathVersion) return false;
    uint32_t stored = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                      uint32_t(data[4]) << 24;
    // A local register leaves RunningCrc, and any stream being summed in it, untouched.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < rawLength; ++i) crc = CrcStep(crc, rawName[i]);
    if (~crc != stored) return false;
    *name = data + UnicodePathHeaderSize;
    *length = size - UnicodePathHeaderSize;
    return true;
}

bool FindUnicodePath(const uint8_t *extra, size_t size, const uint8_t *rawName, size_t rawLength,
                     const uint8_t **name, size_t *length) {
    const uint8_t *data;
    size_t blockSize;
    return FindExtraBlock(extra, size, UnicodePathExtraId, &data, &blockSize) &&
           UnicodePathName(data, blockSize, rawName, rawLength, name, length);
}

const char *NextPathLevel(const char *p, const char **level, int *length, bool *shortName) {
    for (;;) {
        while (IsSeparator(*p)) ++p;
        *level = p;
        *shortName = false;
        for (; *p && !IsSeparator(*p); ++p) *shortName = *shortName || *p == '~';
        const char *end = p;
        while (end > *level && (end[-1] == '.' || end[-1] == ' ')) --end;
        *length = int(end - *level);
        // A level trimmed to nothing is passed over unless the path has ended; length 0 then stops
        // SpellingKey's loop.
        if (*length > 0 || !*p) return p;
    }
}

uint32_t SpellingKey(const char *path, bool *shortName) {
    uint32_t key = 0;
    const char *level;
    int length;
    bool shortLevel;
    for (const char *p = NextPathLevel(path, &level, &length, &shortLevel); length > 0;
         p = NextPathLevel(p, &level, &length, &shortLevel)) {
        if (shortLevel) *shortName = true;
        for (const char *c = level; c < level + length; ++c) {
            auto byte = uint8_t(*c);
            if ((byte & 0xC0) == 0x80) continue; // inside a character: counted at its lead byte
            bool letter = byte >= 0x80 || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
            // Letters and non-ASCII characters add 1, so case cannot change the key: "Ab" and "ab"
            // both give 1, then 32, then 32 * 31 + 92 = 1084 with the closing backslash. Overflow
            // wraps alike for equal spellings.
            key = key * 31 + (letter ? 1u : byte);
        }
        key = key * 31 + '\\';
    }
    return key;
}
