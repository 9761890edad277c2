// The program's own walk of an archive, run natively over memory (tests/support/walk_host): an
// archive made by Info-ZIP, plain and encrypted, walked as one file and as spanned sets cut where
// a spanning writer may end a volume.  Every file must come out whole wherever the cuts fall.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/walk_host.h"
#include "tests/support/zip_fixture.h"

namespace {

constexpr uint64_t NoLimit = ~uint64_t(0);
const char Password[] = "secret";

// The files archived, in the archive's order.
struct Original {
    const char *name;
    std::string bytes;
};
std::vector<Original> Originals() {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of the first file\n";
    return {{"first.txt", text}, {"one.txt", "x"}, {"third.txt", text.substr(0, 3000)}};
}

uint16_t Little16(const std::vector<uint8_t> &b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t Little32(const std::vector<uint8_t> &b, size_t at) {
    return Little16(b, at) | uint32_t(Little16(b, at + 2)) << 16;
}

// Where each entry's local header and data start in an archive, and where its central
// directory starts, read from its end record and central directory.
struct Layout {
    std::vector<size_t> header, data;
    size_t central = 0;
};
Layout ReadLayout(const std::vector<uint8_t> &zip) {
    Layout layout;
    size_t end = zip.size() - 22;
    while (end > 0 && Little32(zip, end) != 0x06054b50) --end;
    layout.central = Little32(zip, end + 16);
    for (size_t at = layout.central; Little32(zip, at) == 0x02014b50;
         at += 46 + Little16(zip, at + 28) + Little16(zip, at + 30) + Little16(zip, at + 32)) {
        size_t local = Little32(zip, at + 42);
        layout.header.push_back(local);
        layout.data.push_back(local + 30 + Little16(zip, local + 26) + Little16(zip, local + 28));
    }
    return layout;
}

// The test files zipped by Info-ZIP, with the password when `encrypted`; empty (the test is
// skipped) when zip is not installed.
std::vector<uint8_t> MakeArchive(bool encrypted) {
    if (RunShell("command -v zip >/dev/null 2>&1") != 0) return {};
    std::string dir = FixtureTempDir("walk");
    std::string names;
    for (const Original &o : Originals()) {
        WriteFileBytes(dir + "/" + o.name, std::vector<uint8_t>(o.bytes.begin(), o.bytes.end()));
        names += std::string(" ") + o.name;
    }
    std::string options = encrypted ? std::string(" -P ") + Password : "";
    if (RunShell("cd '" + dir + "' && zip -q -X" + options + " a.zip" + names) != 0) return {};
    return ReadFileBytes(dir + "/a.zip");
}

// A spanned set of `zip`: the spanning marker, then the archive, cut at `cuts` (offsets into
// the archive).
std::vector<WalkVolume> Cut(const std::vector<uint8_t> &set, std::vector<size_t> cuts) {
    std::vector<WalkVolume> volumes;
    size_t at = 0;
    for (size_t cut : cuts) {
        volumes.push_back({set.data() + at, cut + 4 - at});
        at = cut + 4;
    }
    volumes.push_back({set.data() + at, set.size() - at});
    return volumes;
}

void ExpectEveryFile(const WalkOutcome &outcome) {
    EXPECT_FALSE(outcome.failed) << "read error " << outcome.readError;
    std::vector<Original> originals = Originals();
    ASSERT_EQ(outcome.files.size(), originals.size());
    for (size_t i = 0; i < originals.size(); ++i) {
        EXPECT_EQ(outcome.files[i].name, originals[i].name);
        EXPECT_EQ(std::string(outcome.files[i].bytes.begin(), outcome.files[i].bytes.end()),
                  originals[i].bytes)
            << originals[i].name;
    }
    EXPECT_EQ(outcome.filesUnzipped, int32_t(originals.size()));
}

TEST(ArchiveWalk, SingleFileArchivePlainAndEncrypted) {
    for (bool encrypted : {false, true}) {
        std::vector<uint8_t> zip = MakeArchive(encrypted);
        if (zip.empty()) GTEST_SKIP() << "zip not installed";
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        ExpectEveryFile(WalkInMemory({{zip.data(), zip.size()}}, false,
                                     encrypted ? Password : nullptr, true, NoLimit));
    }
}

// Cuts where a spanning writer may end a volume: inside an entry's data (its encryption header
// included, which the walk reads on its own), at a local header, at the central directory.
TEST(ArchiveWalk, SpannedSetCutAnywhereInEntryData) {
    struct Case {
        const char *what;
        bool encrypted;
        std::vector<size_t> (*cuts)(const Layout &);
    };
    const Case cases[] = {
        {"inside the first entry's data", false,
         [](const Layout &l) { return std::vector<size_t>{l.data[0] + 100}; }},
        {"at the second local header", false,
         [](const Layout &l) { return std::vector<size_t>{l.header[1]}; }},
        {"at the central directory", false,
         [](const Layout &l) { return std::vector<size_t>{l.central}; }},
        {"in every place at once", false,
         [](const Layout &l) {
             return std::vector<size_t>{l.data[0] + 1, l.header[2], l.data[2] + 5, l.central};
         }},
        {"inside the data of an encrypted entry", true,
         [](const Layout &l) { return std::vector<size_t>{l.data[0] + 100}; }},
        // The fault: the encryption header was read from the first volume alone, and a volume
        // that ended inside it was a read error.
        {"inside an encryption header", true,
         [](const Layout &l) { return std::vector<size_t>{l.data[1] + 5}; }},
        {"twice inside one encryption header", true,
         [](const Layout &l) {
             return std::vector<size_t>{l.data[1] + 3, l.data[1] + 7};
         }},
        {"right after an encryption header", true,
         [](const Layout &l) { return std::vector<size_t>{l.data[1] + 12}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> zip = MakeArchive(c.encrypted);
        if (zip.empty()) GTEST_SKIP() << "zip not installed";
        std::vector<uint8_t> set = {'P', 'K', 7, 8};
        set.insert(set.end(), zip.begin(), zip.end());
        ExpectEveryFile(WalkInMemory(Cut(set, c.cuts(ReadLayout(zip))), true,
                                     c.encrypted ? Password : nullptr, true, NoLimit));
    }
}

TEST(ArchiveWalk, SpannedSetWithoutItsLastVolumeAsksForADiskItDoesNotHave) {
    std::vector<uint8_t> zip = MakeArchive(false);
    if (zip.empty()) GTEST_SKIP() << "zip not installed";
    std::vector<uint8_t> set = {'P', 'K', 7, 8};
    set.insert(set.end(), zip.begin(), zip.end());
    Layout layout = ReadLayout(zip);
    std::vector<WalkVolume> volumes = Cut(set, {layout.data[2] + 5});
    volumes.pop_back();
    WalkOutcome outcome = WalkInMemory(volumes, true, nullptr, true, NoLimit);
    EXPECT_TRUE(outcome.failed && outcome.missingDisk);
    EXPECT_EQ(outcome.filesUnzipped, 2);
}

} // namespace
