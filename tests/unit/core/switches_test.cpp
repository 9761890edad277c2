#include <gtest/gtest.h>

#include <string>

#include "base/switches.h"

namespace {

constexpr size_t ArgsCapacity = 257;

std::string Text(LineSpan span) {
    return span.text ? std::string(span.text, span.length) : "-";
}

// What a scan found, in one comparable line: the flags, the values, and the refused text.
std::string Scan(const std::string &line, bool tolerant = false) {
    LineSwitches s;
    ScanSwitches(line.c_str(), ArgsCapacity, tolerant, &s);
    std::string out;
    if (s.info) out += "info ";
    if (s.help) out += "help ";
    if (s.automatic) out += "auto ";
    if (s.overwrite) out += "overwrite ";
    if (s.quiet) out += "quiet ";
    out += "folder=" + Text(s.folder) + " log=" + Text(s.log) + " args=" + Text(s.args);
    if (s.refused) out += " refused=" + std::string(s.refused);
    return out;
}

std::string Values(const std::string &folder, const std::string &log = "-",
                   const std::string &args = "-") {
    return "folder=" + folder + " log=" + log + " args=" + args;
}

const std::string None = Values("-");

struct Case {
    const char *line;
    std::string expected;
};

// Each line as the strict scan (the one that decides the run) reads it.
const Case StrictCases[] = {
    {"", None},
    {"-auto", "auto " + None},
    {"/AUTO", "auto " + None},
    {"-Overwrite -quiet", "overwrite quiet " + None},
    {"-silent", "quiet " + None},
    {"-autox", None + " refused=-autox"},               // words end at a blank
    {"-auto\t-quiet", None + " refused=-auto\t-quiet"}, // only blanks separate
    {"-help", "help " + None},
    {"/?", "help " + None},
    {"-? -bogus", "help " + None}, // the scan ends at the help switch
    {"-?x", None + " refused=-?x"},
    {"-information -bogus", "info " + None},
    {"/info", None + " refused=/info"},
    {"-folder=C:\\Out", Values("C:\\Out")},
    {"/FOLDER=\"C:\\Program Files\\App\"", Values("C:\\Program Files\\App")},
    {"-folder=\"C:\\a b\\\" -auto", "auto " + Values("C:\\a b\\")}, // no escapes in quotes
    {"-folder=C:\\a b", Values("C:\\a") + " refused=b"},            // a bare value ends at a blank
    {"-folder=\"C:\\a\"b", Values("C:\\a") + " refused=b"},
    {"-folder=", None + " refused=-folder="},
    {"-folder=\"\"", None + " refused=-folder=\"\""},
    {"-folder=\"C:\\open", None + " refused=-folder=\"C:\\open"},
    {"-folder= -auto", None + " refused=-folder= -auto"},
    {"-folder=one -folder=two", Values("two")},
    {"-folders=x", None + " refused=-folders=x"},
    {"-log=\"C:\\logs\\run 1.txt\" -folder=D:\\", Values("D:\\", "C:\\logs\\run 1.txt")},
    {"-args=\"a b\" -log=x.txt -args=\"c\"", Values("-", "x.txt", "c")},
    {"-args=bare", None + " refused=-args=bare"}, // the arguments keep their quotes
    {"-args=\"a\"x", Values("-", "-", "a") + " refused=x"},
    {"-quiet -args=\"\" -info", "quiet " + None + " refused=-args=\"\" -info"},
    // A switch quoted as a whole, as an argument with a blank is quoted for a program.
    {"\"-folder=C:\\Program Files\\App\" -auto", "auto " + Values("C:\\Program Files\\App")},
    {"\"/AUTO\" \"-quiet\" \"-log=C:\\l b.txt\"", "auto quiet " + Values("-", "C:\\l b.txt")},
    {"\"-?\"", "help " + None},
    {"\"-auto\"x", "auto " + None + " refused=x"},
    {"\"-auto", None + " refused=\"-auto"},
    {"\"-auto x\"", None + " refused=\"-auto x\""},
    {"\"-folder=C:\\open", None + " refused=\"-folder=C:\\open"},
    {"\"-folder=\"", None + " refused=\"-folder=\""},
    {"\"-folder=\"C:\\x\"\"", None + " refused=\"-folder=\"C:\\x\"\""},
    {"\"-args=x\"", None + " refused=\"-args=x\""}, // "-info" and "-args=" keep their form
    {"\"-info\"", None + " refused=\"-info\""},
};

TEST(ScanSwitches, StrictScanAcceptsRefusesAndStops) {
    for (const Case &c : StrictCases) EXPECT_EQ(Scan(c.line), c.expected) << c.line;
}

// The tolerant scan goes past what the strict one refuses or stops at, so that the quiet and
// log switches take effect wherever they stand on a line that is refused.
const Case TolerantCases[] = {
    {"/bogus -quiet -log=a.txt",
     "quiet " + Values("-", "a.txt") + " refused=/bogus -quiet -log=a.txt"},
    {"-info -quiet", "info quiet " + None},
    {"-help -folder=x", "help " + Values("x")},
    {"-args=\"open -quiet", "quiet " + None + " refused=-args=\"open -quiet"},
    {"-args=\"-quiet\"", Values("-", "-", "-quiet")}, // quoted text is never a switch
    {"-folder=a b -quiet", "quiet " + Values("a") + " refused=b -quiet"},
};

TEST(ScanSwitches, TolerantScanFindsSwitchesPastRefusals) {
    for (const Case &c : TolerantCases) EXPECT_EQ(Scan(c.line, true), c.expected) << c.line;
}

TEST(ScanSwitches, LimitsOfValues) {
    std::string path(LongestSwitchPath, 'p');
    EXPECT_EQ(Scan("-folder=" + path), Values(path));
    EXPECT_EQ(Scan("-log=\"" + path + "p\""), None + " refused=-log=\"" + path + "p\"");
    std::string args(ArgsCapacity - 1, 'a');
    EXPECT_EQ(Scan("-args=\"" + args + "\""), Values("-", "-", args));
    EXPECT_EQ(Scan("-args=\"" + args + "a\""), None + " refused=-args=\"" + args + "a\"");
    // Limits count characters as the platform does, not bytes: a CJK character is three bytes of
    // UTF-8 and one character, one past U+FFFF four bytes and two characters.
    std::string cjk;
    for (size_t i = 0; i < LongestSwitchPath; ++i) cjk += "\u65e5";
    EXPECT_EQ(Scan("-folder=" + cjk), Values(cjk));
    std::string wide;
    for (size_t i = 0; i < (ArgsCapacity - 1) / 2; ++i) wide += "\U0001F600";
    EXPECT_EQ(Scan("-args=\"" + wide + "\""), Values("-", "-", wide));
    EXPECT_EQ(Scan("-args=\"" + wide + "\U0001F600\""),
              None + " refused=-args=\"" + wide + "\U0001F600\"");
}

} // namespace
