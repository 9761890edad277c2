#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace {

// Formats into a buffer made for `characters` characters (Utf8Capacity bytes).
template <class... A> std::string Format(size_t characters, bool *fits, const char *f, A... a) {
    size_t capacity = Utf8Capacity(characters);
    std::string buffer(capacity + 4, '\x7f');
    *fits = FormatText(buffer.data(), capacity, f, a...);
    EXPECT_EQ(buffer[capacity], '\x7f') << "wrote past the capacity";
    return std::string(buffer.c_str());
}

TEST(FormatText, ConversionsUsedByTheProgram) {
    bool fits;
    EXPECT_EQ(Format(64, &fits, "%d file(s) unzipped successfully", 3),
              "3 file(s) unzipped successfully");
    EXPECT_EQ(Format(64, &fits, " <%d>", 14), " <14>");
    EXPECT_EQ(Format(64, &fits, "%02d/%02d/%04d %02d:%02d", 1, 9, 2026, 0, 5), "01/09/2026 00:05");
    EXPECT_EQ(Format(64, &fits, "Memory in use = %ld%%", 42L), "Memory in use = 42%");
    EXPECT_EQ(Format(64, &fits, "%d.%02d", 6, 1), "6.01");
    EXPECT_EQ(Format(64, &fits, "%d", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(Format(64, &fits, "%u %x %X", 4000000000u, 0xbeefu, 0xbeefu), "4000000000 beef BEEF");
    EXPECT_EQ(Format(64, &fits, "Error %d running command %s", 2, "setup.exe"),
              "Error 2 running command setup.exe");
    EXPECT_EQ(Format(64, &fits, "%s\n\n%s\n", "a", "b"), "a\n\nb\n");
    EXPECT_EQ(Format(64, &fits, "[%5d|%-5d|%3s]", 42, 42, "x"), "[   42|42   |  x]");
    EXPECT_TRUE(fits);
}

TEST(FormatText, ReportsAndCutsAResultThatDoesNotFit) {
    bool fits;
    // Exactly capacity - 1 characters fit; one more is cut and reported.
    EXPECT_EQ(Format(6, &fits, "%s", "abcde"), "abcde");
    EXPECT_TRUE(fits);
    EXPECT_EQ(Format(6, &fits, "%s", "abcdef"), "abcde");
    EXPECT_FALSE(fits);
    EXPECT_EQ(Format(4, &fits, "n=%d", 12345), "n=1");
    EXPECT_FALSE(fits);
}

TEST(CopyText, BoundsAndReportsTruncation) {
    char b[Utf8Capacity(8)];
    EXPECT_TRUE(CopyText(b, sizeof b, "1234567"));
    EXPECT_STREQ(b, "1234567");
    EXPECT_FALSE(CopyText(b, sizeof b, "12345678"));
    EXPECT_STREQ(b, "1234567");
    EXPECT_TRUE(CopyText(b, sizeof b, ""));
    EXPECT_STREQ(b, "");
}

TEST(AppendText, BoundsAndReportsTruncation) {
    char b[Utf8Capacity(8)] = "abc";
    EXPECT_TRUE(AppendText(b, sizeof b, "defg"));
    EXPECT_STREQ(b, "abcdefg");
    EXPECT_FALSE(AppendText(b, sizeof b, "h"));
    EXPECT_STREQ(b, "abcdefg");
    char unterminated[4] = {'x', 'y', 'z', 'w'};
    EXPECT_FALSE(AppendText(unterminated, sizeof unterminated, "q"));
}

TEST(CopyTextPart, StopsAtCountOrEnd) {
    char b[Utf8Capacity(16)];
    EXPECT_TRUE(CopyTextPart(b, sizeof b, "abcdef", 3));
    EXPECT_STREQ(b, "abc");
    EXPECT_TRUE(CopyTextPart(b, sizeof b, "ab", 5));
    EXPECT_STREQ(b, "ab");
    EXPECT_FALSE(CopyTextPart(b, Utf8Capacity(3), "abcdef", 4));
}

// A buffer made for n characters takes n - 1 characters of any script (UTF-16 units, as the
// platform counts them), whatever their bytes: a path of 259 characters fits a path buffer in
// Cyrillic or Japanese as it does in ASCII, and a longer one does not in any script.
TEST(TextCapacity, CountsCharactersNotBytes) {
    const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xb8";             // При: 2 bytes each
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"; // 日本語: 3 bytes each
    const std::string emoji = "\xf0\x9f\x93\xa6";                        // 4 bytes, two units
    char b[Utf8Capacity(4)];
    EXPECT_TRUE(CopyText(b, sizeof b, japanese.c_str()));
    EXPECT_EQ(std::string(b), japanese);
    EXPECT_TRUE(CopyText(b, sizeof b, cyrillic.c_str()));
    EXPECT_FALSE(CopyText(b, sizeof b, (cyrillic + "x").c_str()));
    EXPECT_EQ(std::string(b), cyrillic);
    EXPECT_TRUE(CopyText(b, sizeof b, ("x" + emoji).c_str()));
    // Cut before the character that does not fit, never inside its bytes.
    EXPECT_FALSE(CopyText(b, sizeof b, ("xy" + emoji).c_str()));
    EXPECT_STREQ(b, "xy");
    EXPECT_FALSE(CopyText(b, sizeof b, ("abc" + japanese).c_str()));
    EXPECT_STREQ(b, "abc");
}

// Bytes that start no valid sequence are one character each, as the platform converts them (a
// stray lead of a four-byte sequence once weighed two, so that a name of 200 letters and 40 such
// bytes, which fits a path, was cut: an internal error instead of a refused name).
TEST(TextCapacity, StrayBytesAreOneCharacterEach) {
    const std::string name = std::string(200, 'a') + std::string(40, '\xf0');
    char b[Utf8Capacity(261)];
    EXPECT_TRUE(CopyText(b, sizeof b, name.c_str()));
    EXPECT_EQ(std::string(b), name);
    char small[Utf8Capacity(3)];
    EXPECT_TRUE(CopyText(small, sizeof small, "\xf0\xff"));
    EXPECT_FALSE(CopyText(small, sizeof small, "\xf0\xff\xf0"));
    EXPECT_STREQ(small, "\xf0\xff");
    // A part ends where its count says, inside a sequence too, and nothing after it is read.
    const std::vector<char> euro = {'\xe2', '\x82', '\xac'};
    EXPECT_TRUE(CopyTextPart(b, sizeof b, euro.data(), 2));
    EXPECT_STREQ(b, "\xe2\x82");
}

TEST(TextCapacity, AppendCountsWhatIsThereAlready) {
    char b[Utf8Capacity(4)] = "\xe6\x97\xa5"; // one character of three bytes
    EXPECT_TRUE(AppendText(b, sizeof b, "ab"));
    EXPECT_FALSE(AppendText(b, sizeof b, "c"));
    EXPECT_STREQ(b, "\xe6\x97\xa5"
                    "ab");
    bool fits;
    EXPECT_EQ(Format(4, &fits, "%s%s", "\xc5\x81", "\xc5\x82\xc5\x83\xc5\x84"),
              "\xc5\x81\xc5\x82\xc5\x83");
    EXPECT_FALSE(fits);
}

TEST(TextCompare, CaseInsensitiveEqualityAndPrefix) {
    EXPECT_TRUE(TextEqualNoCase(".", "."));
    EXPECT_TRUE(TextEqualNoCase("Setup", "sETUP"));
    EXPECT_FALSE(TextEqualNoCase("Setup", "Setups"));
    EXPECT_TRUE(TextStartsNoCase("-INFOx", "-info"));
    EXPECT_FALSE(TextStartsNoCase("-inf", "-info"));
    EXPECT_FALSE(TextStartsNoCase("/info", "-info"));
}

} // namespace
