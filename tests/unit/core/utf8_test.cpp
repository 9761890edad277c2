#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace {

// Decodes the first sequence of `bytes`: its code point, or -1 when it is refused.
long Decoded(const std::string &bytes, size_t *length = nullptr) {
    uint32_t code = 0xDEAD;
    size_t n = DecodeUtf8(bytes.c_str(), &code);
    if (length) *length = n;
    return n ? long(code) : -1;
}

TEST(DecodeUtf8, TakesEveryLengthUpToItsBoundaries) {
    struct Case {
        const char *bytes;
        long code;
        size_t length;
    } cases[] = {
        {"A", 'A', 1},
        {"\x7f", 0x7F, 1},
        {"\xc2\x80", 0x80, 2},       // smallest of two bytes
        {"\xc5\x81", 0x141, 2},      // Ł
        {"\xdf\xbf", 0x7FF, 2},      // largest of two bytes
        {"\xe0\xa0\x80", 0x800, 3},  // smallest of three bytes
        {"\xed\x9f\xbf", 0xD7FF, 3}, // just below the surrogates
        {"\xee\x80\x80", 0xE000, 3}, // just above them
        {"\xef\xbc\x8e", 0xFF0E, 3}, // a full-width full stop is a character of its own
        {"\xef\xbf\xbf", 0xFFFF, 3}, // largest of three bytes
        {"\xf0\x90\x80\x80", 0x10000, 4},
        {"\xf0\x9f\x93\xa6", 0x1F4E6, 4}, // an emoji, a surrogate pair in UTF-16
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
    };
    for (const Case &c : cases) {
        size_t length;
        EXPECT_EQ(Decoded(c.bytes, &length), c.code) << c.bytes;
        EXPECT_EQ(length, c.length) << c.bytes;
    }
}

TEST(DecodeUtf8, RefusesWhatIsNoShortestScalarValue) {
    const char *refused[] = {
        "\x80", // a continuation byte with no lead
        "\xbf",
        "\xc0\xae",                 // overlong "." in two bytes: a traversal in disguise
        "\xc1\xbf",                 // overlong in two bytes
        "\xe0\x80\xae",             // overlong "." in three bytes
        "\xe0\x9f\xbf",             // overlong U+07FF
        "\xf0\x80\x80\xae",         // overlong "." in four bytes
        "\xf0\x8f\xbf\xbf",         // overlong U+FFFF
        "\xed\xa0\x80",             // the first surrogate
        "\xed\xbf\xbf",             // the last one
        "\xed\xa0\xbd\xed\xb3\xa6", // a surrogate pair encoded byte by byte (CESU-8)
        "\xf4\x90\x80\x80",         // U+110000, past the last code point
        "\xf5\x80\x80\x80",         // leads that no sequence may have
        "\xf8\x88\x80\x80\x80",
        "\xfe",
        "\xff",
        "\xc5", // cut short by the end of the text
        "\xe2\x82",
        "\xf0\x9f\x93",
        "\xc5"
        "A", // a lead followed by no continuation byte
        "\xe2\x82"
        "A",
    };
    for (const char *bytes : refused) EXPECT_EQ(Decoded(bytes), -1) << bytes;
}

TEST(IsValidUtf8, JudgesTheWholeText) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("docs/\xc5\x81\xc3\xb3\x64\xc5\xba.txt")); // docs/Łódź.txt
    EXPECT_FALSE(IsValidUtf8("docs/caf\xe9.txt"));                     // café in code page 1252
    EXPECT_FALSE(IsValidUtf8("ok/\xc0\xae\xc0\xae/x"));
    EXPECT_FALSE(IsValidUtf8("cut\xe2\x82"));
}

TEST(Utf16Length, CountsUnitsAsThePlatformCountsCharacters) {
    EXPECT_EQ(Utf16Length(""), 0u);
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("\xc5\x81\xe6\x97\xa5"), 2u); // Ł日
    EXPECT_EQ(Utf16Length("\xf0\x9f\x93\xa6x"), 3u);    // emoji (two units) and x
    EXPECT_EQ(Utf16Length("a\xe9z"), 3u);               // an invalid byte is one U+FFFD
}

TEST(Utf8ToUtf16, ConvertsAndReplacesInvalidBytes) {
    char16_t wide[16];
    EXPECT_TRUE(Utf8ToUtf16("\xd0\x9f\xd1\x80\xf0\x9f\x93\xa6!", wide, 16));
    EXPECT_EQ(std::u16string(wide), u"\u041f\u0440\U0001F4E6!");
    EXPECT_TRUE(Utf8ToUtf16("a\xc0\xae"
                            "b",
                            wide, 16));
    EXPECT_EQ(std::u16string(wide), u"a\uFFFD\uFFFDb");
}

TEST(Utf8ToUtf16, CutsBeforeACharacterThatDoesNotFit) {
    char16_t wide[4];
    EXPECT_TRUE(Utf8ToUtf16("abc", wide, 4));
    EXPECT_FALSE(Utf8ToUtf16("abcd", wide, 4));
    EXPECT_EQ(std::u16string(wide), u"abc");
    // A surrogate pair is never cut in half.
    EXPECT_FALSE(Utf8ToUtf16("ab\xf0\x9f\x93\xa6", wide, 4));
    EXPECT_EQ(std::u16string(wide), u"ab");
}

TEST(Utf16ToUtf8, ConvertsAndReplacesUnpairedSurrogates) {
    char text[32];
    EXPECT_TRUE(Utf16ToUtf8(u"\u0141\u65e5\U0001F4E6.", text, sizeof text));
    EXPECT_EQ(std::string(text), "\xc5\x81\xe6\x97\xa5\xf0\x9f\x93\xa6.");
    const char16_t lone[] = {u'a', char16_t(0xD83D), u'b', char16_t(0xDCE6), 0};
    EXPECT_TRUE(Utf16ToUtf8(lone, text, sizeof text));
    EXPECT_EQ(std::string(text), "a\xef\xbf\xbd"
                                 "b\xef\xbf\xbd");
}

TEST(Utf16ToUtf8, TakesAsManyCharactersAsTheBufferIsMadeFor) {
    // A buffer made for 4 characters takes 3 and the terminator in any script, and no more.
    char text[Utf8Capacity(4)];
    EXPECT_EQ(CharactersIn(sizeof text), 3u);
    EXPECT_TRUE(Utf16ToUtf8(u"\u65e5\u672c\u8a9e", text, sizeof text));
    EXPECT_EQ(std::string(text), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    EXPECT_FALSE(Utf16ToUtf8(u"abcd", text, sizeof text));
    EXPECT_EQ(std::string(text), "abc");
    EXPECT_FALSE(Utf16ToUtf8(u"ab\U0001F4E6", text, sizeof text));
    EXPECT_EQ(std::string(text), "ab");
}

} // namespace
