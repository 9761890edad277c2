#include <gtest/gtest.h>

#include <string>

#include "base/crc32.h"
#include "base/names.h"

namespace {

// Names the refused-name rules must refuse: each would lead out of the target folder, reach
// something other than a file in it, or is no text the platform can create.
const char *const Refused[] = {
    "../escape.txt",
    "docs/../../x",
    "..\\x",
    "sub/..",
    ".. /x",
    ".../x",
    ". ./x",
    "docs/.. ",
    "....",
    "C:x.txt",
    "C:\\rooted.txt",
    "kept.txt:stream",
    "con.txt",
    "Aux .log",
    "lpt1",
    "docs/NUL",
    "COM9.txt",
    "CONIN$",
    "conout$.txt",
    "PRN.x.y",
    "COM\xc2\xb9.txt", // COM and a superscript one, two or three (U+00B9, B2, B3)
    "lpt\xc2\xb2",
    "docs/Com\xc2\xb3 .log",
    "caf\xe9.txt",           // not UTF-8: a name marked so that is no valid UTF-8
    "ok/\xc0\xae\xc0\xae/x", // overlong dots: a traversal in disguise
    "\xed\xa0\x80.txt",      // an encoded surrogate
    "\xf4\x90\x80\x80.txt",  // past U+10FFFF
    "cut\xe2\x82",           // cut short
};

// Names that pass, among them characters that only look like dots, slashes and colons: to a
// wide platform call they are characters of their own, so these stay inside the target.
const char *const Allowed[] = {
    "kept.txt",
    "/leading.txt",
    "a..b.txt",
    "...txt",
    ".hidden",
    "x/./y.txt",
    "com0.txt",
    "lpt10.txt",
    "con1.txt",
    "conx/inner.txt",
    "com\xc2\xb0.txt",            // a degree sign is no digit
    "lpt\xc2\xb9\xc2\xb2.txt",    // two superscripts are no port
    "con\xc2\xb9.txt",            // and CON takes none
    "COM\xef\xbc\x91.txt",        // nor is a full-width digit one
    "\xef\xbc\x8e\xef\xbc\x8e/x", // U+FF0E full-width full stops, twice
    "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\x8f"
    "x", // and a full-width solidus U+FF0F
    "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbc"
    "x",                                     // a full-width reverse solidus U+FF3C
    "\xe2\x80\xa4\xe2\x80\xa4\xe2\x88\x95x", // one-dot leaders U+2024, division slash U+2215
    "\xe2\x80\xa4\xe2\x80\xa4\xe2\xa7\xb5x", // reverse solidus operator U+29F5
    "\xef\xb9\x92\xef\xb9\x92/x",            // small full stops U+FE52
    "C\xef\xbc\x9ax.txt",                    // a full-width colon U+FF1A
    "\xc5\x81\xc3\xb3\x64\xc5\xba/\xe6\x97\xa5\xe6\x9c\xac.txt", // Łódź/日本.txt
    "\xf0\x9f\x93\xa6.txt",                                      // an emoji
};

TEST(IsRefusedName, RefusesNamesThatLeaveTheTargetOrAreNoText) {
    for (const char *name : Refused) EXPECT_TRUE(IsRefusedName(name)) << name;
}

TEST(IsRefusedName, LetsLookAlikesAndOrdinaryNamesPass) {
    for (const char *name : Allowed) EXPECT_FALSE(IsRefusedName(name)) << name;
}

// A Unicode Path block: version, the CRC-32 of `crcOf`, then `name`.
std::string Block(uint8_t version, const std::string &crcOf, const std::string &name) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : crcOf) crc = CrcStep(crc, uint8_t(c));
    crc = ~crc;
    std::string block(1, char(version));
    for (int i = 0; i < 4; ++i) block += char(crc >> (8 * i));
    return block + name;
}

// The name that `find` (UnicodePathName or FindUnicodePath) takes from `data` for the raw name,
// or "(none)".
using NameFinder = bool (*)(const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t **,
                            size_t *);
std::string NameFrom(NameFinder find, const std::string &data, const std::string &raw) {
    const uint8_t *name;
    size_t length;
    if (!find(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
              reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), &name, &length))
        return "(none)";
    return std::string(reinterpret_cast<const char *>(name), length);
}

std::string Taken(const std::string &block, const std::string &raw) {
    return NameFrom(UnicodePathName, block, raw);
}

TEST(UnicodePathName, TakesTheNameOnlyWhenItsCrcIsTheRawName) {
    BuildCrcTable();
    const std::string raw = "\x9d\xa2\x64\xab.txt"; // Łódź in the OEM code page 852
    const std::string utf8 = "\xc5\x81\xc3\xb3\x64\xc5\xba.txt";
    EXPECT_EQ(Taken(Block(1, raw, utf8), raw), utf8);
    // The entry was renamed by a tool that kept the old block: its CRC is another name's.
    EXPECT_EQ(Taken(Block(1, "old.txt", utf8), raw), "(none)");
    EXPECT_EQ(Taken(Block(2, raw, utf8), raw), "(none)"); // a version this program does not know
    EXPECT_EQ(Taken(Block(1, raw, utf8).substr(0, 4), raw), "(none)"); // shorter than its header
    EXPECT_EQ(Taken(Block(1, raw, ""), raw), ""); // an empty name is still a name
    // The CRC covers the raw name's every byte, a NUL among them.
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(Taken(Block(1, withNul, "x"), withNul), "x");
    EXPECT_EQ(Taken(Block(1, "a", "x"), withNul), "(none)");
}

// An extra-field block: id, size, data.
std::string ExtraBlock(uint16_t id, const std::string &data) {
    std::string block{char(id), char(id >> 8), char(data.size()), char(data.size() >> 8)};
    return block + data;
}

std::string Found(const std::string &extra, const std::string &raw) {
    return NameFrom(FindUnicodePath, extra, raw);
}

TEST(FindUnicodePath, FindsTheBlockAmongOthersAndStopsAtADamagedField) {
    BuildCrcTable();
    const std::string raw = "caf\x82.txt"; // café in the OEM code page 437
    const std::string utf8 = "caf\xc3\xa9.txt";
    const std::string unicode = ExtraBlock(UnicodePathExtraId, Block(1, raw, utf8));
    const std::string times = ExtraBlock(0x5455, std::string("\x03\x01\x02\x03\x04", 5));
    EXPECT_EQ(Found(unicode, raw), utf8);
    EXPECT_EQ(Found(times + unicode, raw), utf8);
    EXPECT_EQ(Found(unicode + times, raw), utf8);
    EXPECT_EQ(Found(times, raw), "(none)");
    EXPECT_EQ(Found("", raw), "(none)");
    // The first Unicode Path block decides: a stale one is not passed over for a later one.
    const std::string stale = ExtraBlock(UnicodePathExtraId, Block(1, "old", "old.txt"));
    EXPECT_EQ(Found(stale + unicode, raw), "(none)");
    // A block whose size runs past the field's end is no block: nothing after it is read.
    std::string overrun = times;
    overrun[2] = char(0x40);
    EXPECT_EQ(Found(overrun + unicode, raw), "(none)");
    // The Unicode Path block itself cut short by the field's end.
    EXPECT_EQ(Found(unicode.substr(0, unicode.size() - 1), raw), "(none)");
    // Bytes too few for a block header at the end are ignored.
    EXPECT_EQ(Found(unicode + "\x01\x02", raw), utf8);
}

// Spellings that the file systems take for one folder, each with another spelling of it: their
// spelling keys must agree, or two threads stamping folder times could take the same folder and
// the earlier entry's time could win.
const struct {
    const char *a, *b;
} SameFolder[] = {
    {"C:\\out\\Docs\\Man1", "c:\\OUT\\docs\\MAN1"},     // ASCII case
    {"C:\\out\\docs", "C:/out/docs"},                   // either separator
    {"C:\\out\\\\docs\\", "C:\\out\\docs"},             // doubled and trailing ones
    {"C:\\out\\.\\docs", "C:\\out\\docs"},              // a "." level
    {"C:\\out\\docs.\\a", "C:\\out\\docs\\a"},          // a dot that ends a level
    {"C:\\out\\docs .\\a", "C:\\out\\docs\\a"},         // dots and blanks that end it
    {"C:\\out\\\xc3\x84rger", "C:\\out\\\xc3\xa4rger"}, // Ärger, ärger
    {"C:\\out\\\xc4\xb1nfo", "C:\\out\\Info"},          // dotless ı, which upper-cases to I
    {"C:\\out\\\xe2\x84\xaaiste", "C:\\out\\kiste"},    // Kelvin sign, which lower-cases to k
    {"C:\\out\\\xce\xa3\xce\xbf\xcf\x86", "C:\\out\\\xcf\x83\xce\xbf\xcf\x86"}, // Σοφ, σοφ
};

// Folders that differ in what no case mapping changes (a digit, punctuation, a level's length
// or count): their keys differ, so that the stamping of a tree is spread over the threads.
const struct {
    const char *a, *b;
} OtherFolders[] = {
    {"C:\\out\\man1", "C:\\out\\man2"},
    {"C:\\out\\lib-dev", "C:\\out\\lib_dev"},
    {"C:\\out\\doc", "C:\\out\\docs"},
    {"C:\\out\\doc\\a", "C:\\out\\doca"},
};

uint32_t Key(const char *path, bool *shortName = nullptr) {
    bool found = false;
    uint32_t key = SpellingKey(path, &found);
    if (shortName) *shortName = found;
    return key;
}

TEST(SpellingKey, EverySpellingOfAFolderHasItsKey) {
    for (const auto &pair : SameFolder) EXPECT_EQ(Key(pair.a), Key(pair.b)) << pair.a;
}

TEST(SpellingKey, FoldersThatNoCaseMappingJoinsHaveTheirOwnKeys) {
    for (const auto &pair : OtherFolders) EXPECT_NE(Key(pair.a), Key(pair.b)) << pair.a;
}

TEST(SpellingKey, ALevelWithATildeMayBeAShortName) {
    bool shortName;
    Key("C:\\out\\PROGRA~1\\x", &shortName);
    EXPECT_TRUE(shortName);
    Key("C:\\out\\Program Files\\x", &shortName);
    EXPECT_FALSE(shortName);
    // The flag is only ever set: one walk over many paths finds a short name among them.
    bool any = true;
    SpellingKey("C:\\out\\plain", &any);
    EXPECT_TRUE(any);
}

} // namespace
