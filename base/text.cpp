#include "text.h"

#include "utf8.h"

size_t TextLength(const char *text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

static char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool TextEqualNoCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    return *a == *b;
}

bool TextStartsNoCase(const char *text, const char *prefix) {
    for (; *prefix; ++text, ++prefix)
        if (!*text || LowerAscii(*text) != LowerAscii(*prefix)) return false;
    return true;
}

// Appends UTF-8 characters to a bounded destination and remembers whether any character had to
// be dropped: one that would take the text past CharactersIn(capacity) UTF-16 units (a 4-byte
// sequence counts two), or past the bytes of the destination.  Texts go in by PutText, whole
// characters at a time; Put takes the single bytes of formats and numbers (ASCII), and drops the
// continuation bytes of a dropped character with it.
struct TextSink {
    char *dst;
    size_t capacity; // bytes, including the terminator
    size_t length;   // bytes
    size_t units;    // UTF-16 units of what was put
    bool cut;
    bool dropping; // the character being put was dropped

    void Put(char c) {
        auto byte = static_cast<unsigned char>(c);
        bool continuation = (byte & 0xC0) == 0x80;
        size_t weight = continuation ? 0 : byte >= 0xF0 ? 2 : 1;
        if (continuation && dropping) return;
        if (length + 1 < capacity && units + weight <= CharactersIn(capacity)) {
            dst[length++] = c;
            units += weight;
            dropping = false;
        } else {
            cut = dropping = true;
        }
    }
    // Puts the characters of the first `count` bytes of `text` (up to its NUL), each whole or
    // not at all, weighed as the platform counts them (Utf16Length: a byte that starts no valid
    // sequence is one character, as the U+FFFD it becomes); the first that does not fit ends it.
    void PutText(const char *text, size_t count) {
        for (size_t at = 0; at < count && text[at];) {
            // A sequence is decoded from a terminated copy of at most its longest length, so
            // that nothing past `count` is read.
            char sequence[5] = {};
            for (size_t i = 0; i < 4 && at + i < count && text[at + i]; ++i)
                sequence[i] = text[at + i];
            uint32_t code;
            size_t n = DecodeUtf8(sequence, &code);
            size_t weight = n == 0 ? 1 : code >= 0x10000 ? 2 : 1;
            if (n == 0) n = 1;
            if (!cut && length + n < capacity && units + weight <= CharactersIn(capacity)) {
                for (size_t i = 0; i < n; ++i) dst[length++] = sequence[i];
                units += weight;
            } else {
                cut = true;
            }
            at += n;
        }
    }
    void Finish() {
        if (capacity > 0)
            dst[length] = '\0';
        else
            cut = true;
    }
};

bool CopyTextPart(char *dst, size_t capacity, const char *src, size_t count) {
    TextSink sink{dst, capacity, 0, 0, false, false};
    sink.PutText(src, count);
    sink.Finish();
    return !sink.cut;
}

bool CopyText(char *dst, size_t capacity, const char *src) {
    return CopyTextPart(dst, capacity, src, size_t(-1));
}

bool AppendText(char *dst, size_t capacity, const char *src) {
    size_t used = 0;
    while (used < capacity && dst[used]) ++used;
    if (used >= capacity) return false;
    TextSink sink{dst, capacity, used, Utf16Length(dst), false, false};
    sink.PutText(src, size_t(-1));
    sink.Finish();
    return !sink.cut;
}

// Writes `digits` (most significant first) padded to `width` with zeros or blanks.
static void PutNumber(TextSink &sink, const char *digits, size_t count, bool negative, size_t width,
                      bool zeroPad, bool leftAlign) {
    size_t total = count + (negative ? 1 : 0);
    size_t pad = width > total ? width - total : 0;
    if (!leftAlign && !zeroPad)
        while (pad) sink.Put(' '), --pad;
    if (negative) sink.Put('-');
    if (!leftAlign && zeroPad)
        while (pad) sink.Put('0'), --pad;
    for (size_t i = 0; i < count; ++i) sink.Put(digits[i]);
    while (pad) sink.Put(' '), --pad;
}

static size_t Digits(unsigned long value, unsigned base, bool upper, char *out) {
    char reversed[24];
    size_t n = 0;
    do {
        unsigned d = unsigned(value % base);
        reversed[n++] = char(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
        value /= base;
    } while (value);
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

bool FormatTextV(char *dst, size_t capacity, const char *format, va_list args) {
    TextSink sink{dst, capacity, 0, 0, false, false};
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            sink.Put(*f);
            continue;
        }
        ++f;
        bool leftAlign = false, zeroPad = false;
        for (;; ++f) {
            if (*f == '-')
                leftAlign = true;
            else if (*f == '0')
                zeroPad = true;
            else
                break;
        }
        size_t width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + size_t(*f++ - '0');
        bool isLong = false;
        for (; *f == 'l' || *f == 'h'; ++f) isLong = isLong || *f == 'l';
        char digits[24];
        switch (*f) {
        case 's': {
            const char *s = va_arg(args, const char *);
            if (!s) s = "(null)";
            size_t n = TextLength(s);
            size_t pad = width > n ? width - n : 0;
            if (!leftAlign)
                while (pad) sink.Put(' '), --pad;
            sink.PutText(s, size_t(-1));
            while (pad) sink.Put(' '), --pad;
            break;
        }
        case 'c':
            sink.Put(char(va_arg(args, int)));
            break;
        case 'd':
        case 'i': {
            long v = isLong ? va_arg(args, long) : long(va_arg(args, int));
            unsigned long magnitude =
                v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            size_t n = Digits(magnitude, 10, false, digits);
            PutNumber(sink, digits, n, v < 0, width, zeroPad, leftAlign);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long v = isLong ? va_arg(args, unsigned long)
                                     : static_cast<unsigned long>(va_arg(args, unsigned));
            size_t n = Digits(v, *f == 'u' ? 10 : 16, *f == 'X', digits);
            PutNumber(sink, digits, n, false, width, zeroPad, leftAlign);
            break;
        }
        case '%':
            sink.Put('%');
            break;
        default: // an unknown conversion is copied as it stands
            sink.Put('%');
            if (!*f)
                --f;
            else
                sink.Put(*f);
            break;
        }
    }
    sink.Finish();
    return !sink.cut;
}

bool FormatText(char *dst, size_t capacity, const char *format, ...) {
    va_list args;
    va_start(args, format);
    bool fit = FormatTextV(dst, capacity, format, args);
    va_end(args);
    return fit;
}
