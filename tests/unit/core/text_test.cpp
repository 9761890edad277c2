#include <gtest/gtest.h>

#include "base/text.h"

namespace {

template <class... A> std::string Format(size_t capacity, bool *fits, const char *f, A... a) {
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
    char b[8];
    EXPECT_TRUE(CopyText(b, sizeof b, "1234567"));
    EXPECT_STREQ(b, "1234567");
    EXPECT_FALSE(CopyText(b, sizeof b, "12345678"));
    EXPECT_STREQ(b, "1234567");
    EXPECT_TRUE(CopyText(b, sizeof b, ""));
    EXPECT_STREQ(b, "");
}

TEST(AppendText, BoundsAndReportsTruncation) {
    char b[8] = "abc";
    EXPECT_TRUE(AppendText(b, sizeof b, "defg"));
    EXPECT_STREQ(b, "abcdefg");
    EXPECT_FALSE(AppendText(b, sizeof b, "h"));
    EXPECT_STREQ(b, "abcdefg");
    char unterminated[4] = {'x', 'y', 'z', 'w'};
    EXPECT_FALSE(AppendText(unterminated, sizeof unterminated, "q"));
}

TEST(CopyTextPart, StopsAtCountOrEnd) {
    char b[16];
    EXPECT_TRUE(CopyTextPart(b, sizeof b, "abcdef", 3));
    EXPECT_STREQ(b, "abc");
    EXPECT_TRUE(CopyTextPart(b, sizeof b, "ab", 5));
    EXPECT_STREQ(b, "ab");
    EXPECT_FALSE(CopyTextPart(b, 3, "abcdef", 4));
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
