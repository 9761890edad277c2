// The finished program's identity: its version resource, its icon, the manifest's execution
// level, and the stub's own manifest and header flags, read back with the tests' own PE reader.
#include <gtest/gtest.h>

#include <map>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

// Runs mksfx on a small folder and compares the resources of the program it wrote with the options
// given. Build serves the tests that expect success: it fills `file` and `resources`, which OfType
// and Manifest then search, so it has to run before them. ReadBlock turns a version resource into
// a VersionView. The tests of refused input call RunMksfx directly and check the exit code and the
// message.
constexpr uint32_t IconType = 3, IconGroupType = 14, VersionType = 16, ManifestType = 24;
constexpr uint32_t LargeAddressAware = 0x20;

// `at` counts bytes but `units` counts 16-bit units, so a caller with a byte length halves it
// first. A surrogate pair joins into one character: 𝄞 is stored as D834 DD1E, which gives 0x10000
// + (0x34 << 10) + 0x11E = 0x1D11E and comes out as F0 9D 84 9E.
std::string Utf16ToUtf8(const std::vector<uint8_t> &b, size_t at, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = Read16(b, at + 2 * i);
        // The test on i + 1 keeps the read of the second half inside the text; that read also
        // advances i, so the pair is consumed as one character.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units)
            c = 0x10000 + ((c - 0xD800) << 10) + (Read16(b, at + 2 * ++i) - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12), out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18), out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A version resource read back: the fixed part's versions and every text of its string tables.
struct VersionView {
    uint32_t signature = 0, fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
    std::map<std::string, std::string> texts;
    std::vector<std::string> tables; // the string tables' keys
    bool ok = true;
};

// Reads the block at `at` (length, value length, type, key, value, children) into *view.
size_t ReadBlock(const std::vector<uint8_t> &b, size_t at, int depth, VersionView *view) {
    size_t length = Read16(b, at), valueLength = Read16(b, at + 2), type = Read16(b, at + 4);
    size_t keyEnd = at + 6;
    while (Read16(b, keyEnd) != 0) keyEnd += 2;
    std::string key = Utf16ToUtf8(b, at + 6, (keyEnd - at - 6) / 2);
    // Skips the key's two-byte terminator and rounds up to four. The root's key VS_VERSION_INFO
    // has 15 characters, so keyEnd is 6 + 30 = 36 and the value starts at 41 / 4 * 4 = 40.
    size_t value = (keyEnd + 2 + 3) / 4 * 4;
    // A zero length would hand the caller the same position again and its loop would not end.
    // Returning the end of the data carries every enclosing loop past its own block.
    if (length == 0 || at + length > b.size()) return view->ok = false, b.size();
    if (depth == 0) {
        view->signature = Read32(b, value);
        view->fileHigh = Read32(b, value + 8), view->fileLow = Read32(b, value + 12);
        view->productHigh = Read32(b, value + 16), view->productLow = Read32(b, value + 20);
    }
    // Depth 2 can also hold a translation entry, which has a value of its own; a string table has
    // none.
    if (depth == 2 && valueLength == 0) view->tables.push_back(key);
    if (depth == 3 && type == 1) {
        // The value length of a text counts 16-bit units including the terminator, which is
        // dropped here; the test for zero keeps the subtraction from wrapping around.
        view->texts[key] = Utf16ToUtf8(b, value, valueLength ? valueLength - 1 : 0);
        return at + length;
    }
    // The value length is in units for text but in bytes for binary data. With 52 bytes of fixed
    // versions at 40, the root's first child starts at (40 + 52 + 3) / 4 * 4 = 92.
    size_t child = (value + (type == 1 ? 2 * valueLength : valueLength) + 3) / 4 * 4;
    while (child < at + length) child = (ReadBlock(b, child, depth + 1, view) + 3) / 4 * 4;
    return at + length;
}

class IdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = FixtureTempDir("mksfx-identity");
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && mkdir src && echo hi > src/a.txt"), 0);
    }
    // Builds out.exe from src with `options` and reads its resources.
    void Build(std::vector<std::string> options) {
        options.insert(options.end(), {"-o", "out.exe", "src"});
        RunResult run = RunMksfx(options, dir);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::string error;
        ASSERT_TRUE(ReadFinished(dir + "/out.exe", &file, &error)) << error;
        ASSERT_TRUE(ReadResources(file.bytes, file.pe, &resources));
        // Whatever the options were, the archive must still be readable by the tests' own walk and
        // by unzip, so an archive offset left wrong by grown resources fails here.
        std::vector<ZipFixtureEntry> walked;
        ASSERT_TRUE(WalkLikeTheProgram(file, &walked, &error)) << error;
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && unzip -tq out.exe >/dev/null"), 0);
    }
    // The pointers lead into `resources`, so they must not be used after another Build refills it.
    std::vector<const PeResource *> OfType(uint32_t type) const {
        std::vector<const PeResource *> found;
        for (const PeResource &r : resources)
            if (r.type == type) found.push_back(&r);
        return found;
    }
    std::string Manifest() const {
        auto manifests = OfType(ManifestType);
        // With no manifest or several, the empty text makes a search for a required string fail.
        if (manifests.size() != 1) return "";
        return std::string(manifests[0]->data.begin(), manifests[0]->data.end());
    }
    std::string dir;
    FinishedFile file;
    std::vector<PeResource> resources;
};

TEST_F(IdentityTest, StubRunsAsInvokerIsLargeAddressAwareAndDeclaresSystemsAndDpi) {
    Build({});
    EXPECT_TRUE(file.pe.characteristics & LargeAddressAware);
    std::string manifest = Manifest();
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos)
        << "Windows 10 and 11";
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_TRUE(OfType(VersionType).empty());
    EXPECT_EQ(OfType(IconGroupType).size(), 1u);
    auto icons = OfType(IconType);
    EXPECT_EQ(icons.size(), 9u);
    // The three true-colour images are PNG files (48, 32 and 16 pixels square), the palette
    // images bitmaps: as bitmaps the true-colour ones would take 15 KB of the stub.
    std::vector<uint32_t> pngSizes;
    for (const PeResource *icon : icons) {
        const std::vector<uint8_t> &b = icon->data;
        // A PNG has an 8-byte signature, 8 bytes of chunk length and name, then width and height,
        // so 24 bytes hold both. Images without the signature are passed over.
        if (b.size() < 24 || b[0] != 0x89 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') continue;
        // PNG stores the high byte first, the reverse of PE and icon files.
        uint32_t width = uint32_t(b[16]) << 24 | b[17] << 16 | b[18] << 8 | b[19];
        uint32_t height = uint32_t(b[20]) << 24 | b[21] << 16 | b[22] << 8 | b[23];
        EXPECT_EQ(width, height);
        pngSizes.push_back(width);
    }
    EXPECT_EQ(pngSizes, (std::vector<uint32_t>{48, 32, 16}));
}

TEST_F(IdentityTest, VersionResourceFromTheOptions) {
    Build({"--product-name", "Démo Suite", "--product-version", "2.5", "--company", "Example Ltd",
           "--description", "Installs the demo", "--copyright", "© 2026 Example 𝄞", "--admin"});
    auto versions = OfType(VersionType);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]->id, 1u);
    VersionView view;
    ReadBlock(versions[0]->data, 0, 0, &view);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.signature, 0xFEEF04BDu);
    // Each half holds two 16-bit parts: 2.5 is 2 << 16 | 5 = 0x00020005, and the two missing parts
    // leave the low half zero.
    EXPECT_EQ(view.fileHigh, 0x00020005u) << "the file version defaults to the product version";
    EXPECT_EQ(view.fileLow, 0u);
    EXPECT_EQ(view.productHigh, 0x00020005u);
    EXPECT_EQ(view.tables, std::vector<std::string>{"040904B0"});
    std::map<std::string, std::string> expected = {{"ProductName", "Démo Suite"},
                                                   {"ProductVersion", "2.5"},
                                                   {"FileVersion", "2.5"},
                                                   {"CompanyName", "Example Ltd"},
                                                   {"FileDescription", "Installs the demo"},
                                                   {"LegalCopyright", "© 2026 Example 𝄞"},
                                                   {"OriginalFilename", "out.exe"}};
    // Comparing whole maps also catches a text that should not be there. OriginalFilename was not
    // given as an option: it follows the -o name.
    EXPECT_EQ(view.texts, expected);

    std::string manifest = Manifest();
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
    // An empty manifest would pass this as well, so it relies on the check above having found the
    // new level.
    EXPECT_EQ(manifest.find("asInvoker"), std::string::npos);
    EXPECT_EQ(OfType(IconType).size(), 9u) << "the stub's icon stays";

    // Resources grew, and the relocations behind them moved: the directories still point at
    // whole sections, and the payload section comes after both.
    const PeSection &reloc = file.pe.sections[file.pe.sections.size() - 2];
    EXPECT_EQ(reloc.name, ".reloc");
    // Entry 5 of the PE data directories is the base relocation table; with a stale address
    // Windows would look for the relocations in the wrong place.
    EXPECT_EQ(file.pe.directoryRva[5], reloc.virtualAddress);
    EXPECT_EQ(file.pe.sections.back().name, "_tarvek_");
    EXPECT_GE(file.pe.sections.back().virtualAddress, reloc.virtualAddress + reloc.virtualSize);
    EXPECT_EQ(file.pe.sizeOfImage,
              file.pe.sections.back().virtualAddress + file.pe.sections.back().virtualSize);
}

TEST_F(IdentityTest, FileAndProductVersionsApartAndTheOriginalName) {
    Build({"--file-version", "1.2.3.4", "--product-version", "7", "--original-name", "setup.exe"});
    VersionView view;
    ReadBlock(OfType(VersionType).at(0)->data, 0, 0, &view);
    EXPECT_EQ(view.fileHigh, 0x00010002u);
    EXPECT_EQ(view.fileLow, 0x00030004u);
    EXPECT_EQ(view.productHigh, 0x00070000u);
    EXPECT_EQ(view.texts["OriginalFilename"], "setup.exe");
    EXPECT_EQ(view.texts.count("ProductName"), 0u) << "a text not given is left out";
}

// An icon file of a 16x16 bitmap (32 bits per pixel) and a 32x32 PNG, written by Python.
const char MakeIcon[] =
    "import struct, zlib\n"
    "bmp = struct.pack('<IiiHHIIiiII', 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0)"
    " + b'\\x10\\x20\\x30\\xff' * 256 + b'\\0' * 64\n"
    "raw = b''.join(b'\\0' + b'\\x40\\x80\\xc0\\xff' * 32 for _ in range(32))\n"
    "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + "
    "struct.pack('>I', zlib.crc32(t + d))\n"
    "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 32, 32, 8, 6, 0, 0, "
    "0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')\n"
    "images = [(16, 0, bmp), (32, 32, png)]\n"
    "head = struct.pack('<HHH', 0, 1, len(images))\n"
    "at = 6 + 16 * len(images)\n"
    "for size, bits, data in images:\n"
    "    head += struct.pack('<BBBBHHII', size, size, 0, 0, 0, bits, len(data), at)\n"
    "    at += len(data)\n"
    "open('my.ico', 'wb').write(head + b''.join(d for _, _, d in images))\n";

// Runs `code` inside `dir`, so its relative file names land there, and deletes the script so that
// later folder listings do not show it.
void WritePython(const std::string &dir, const std::string &code) {
    ASSERT_TRUE(WriteFileBytes(dir + "/make.py", std::vector<uint8_t>(code.begin(), code.end())));
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && " + PythonPath + " make.py && rm make.py"),
              0);
}

TEST_F(IdentityTest, IconReplacesEveryImageOfTheGroup) {
    WritePython(dir, MakeIcon);
    Build({"--icon", "my.ico"});
    std::vector<uint8_t> ico = ReadFileBytes(dir + "/my.ico");
    auto groups = OfType(IconGroupType);
    ASSERT_EQ(groups.size(), 1u);
    const std::vector<uint8_t> &group = groups[0]->data;
    // The group has the same 6-byte head as the icon file, but its entries take 14 bytes instead
    // of 16: they end in a 2-byte resource id where the file has a 4-byte offset.
    ASSERT_EQ(group.size(), 6u + 2 * 14);
    EXPECT_EQ(Read16(group, 4), 2u);
    auto icons = OfType(IconType);
    ASSERT_EQ(icons.size(), 2u) << "the stub's nine images are gone";
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        size_t entry = 6 + 14 * i, fileEntry = 6 + 16 * i;
        EXPECT_EQ(group[entry], ico[fileEntry]) << "width";
        // MakeIcon writes 0 planes for both images and 0 bits for the first, so entries copied
        // unchanged would fail here.
        EXPECT_EQ(Read16(group, entry + 4), 1u) << "planes, filled in from the image";
        EXPECT_EQ(Read16(group, entry + 6), 32u) << "bits per pixel";
        // Matching by id makes the test independent of the order in which the icon resources are
        // listed.
        uint32_t id = Read16(group, entry + 12);
        const PeResource *image = nullptr;
        for (const PeResource *r : icons)
            if (r->id == id) image = r;
        ASSERT_NE(image, nullptr) << "the group lists an image that exists";
        // The images follow a directory of 6 + 2 * 16 = 38 bytes: the bitmap takes 40 + 1024 + 64
        // = 1128 bytes from 38, so the PNG starts at 1166.
        size_t size = Read32(ico, fileEntry + 8), offset = Read32(ico, fileEntry + 12);
        EXPECT_EQ(Read32(group, entry + 8), size);
        EXPECT_TRUE(image->data == std::vector<uint8_t>(ico.begin() + long(offset),
                                                        ico.begin() + long(offset + size)));
    }
}

struct BadIconCase {
    const char *name;
    const char *python; // changes the bytes b of a good icon file (MakeIcon), or replaces them
    const char *message;
};

class BadIconTest : public IdentityTest, public ::testing::WithParamInterface<BadIconCase> {};

TEST_P(BadIconTest, RefusedWithWhatIsWrong) {
    // The script first writes the good icon, then lets the case's line edit its bytes as `b` and
    // writes them back.
    WritePython(dir, std::string(MakeIcon) + "b = bytearray(open('my.ico', 'rb').read())\n" +
                         GetParam().python + "\nopen('my.ico', 'wb').write(b)\n");
    std::vector<std::string> before = ListFolder(dir);
    RunResult run = RunMksfx({"--icon", "my.ico", "-o", "out.exe", "src"}, dir);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(std::string("mksfx: my.ico: ") + GetParam().message),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("give an icon file (.ico) as icon editors save it"),
              std::string::npos)
        << run.output;
    // Neither out.exe nor a temporary file may remain after a refusal.
    EXPECT_EQ(ListFolder(dir), before);
}

// In the good file entry 1 is at 6, entry 2 at 22 and image 1 at 38. Bytes 18 to 21 are therefore
// entry 1's offset, b[6] its width and b[23] entry 2's height, where 0 stands for 256. At 38 + 32
// lies the bitmap header's palette count: 1000 colours of 4 bytes need 4000 bytes, more than the
// 1128 stored. b[38] begins the header size, 40 in a good bitmap.
INSTANTIATE_TEST_SUITE_P(
    Icons, BadIconTest,
    ::testing::Values(
        BadIconCase{"NotAnIcon", "b = bytearray(b'\\x89PNG\\r\\n\\x1a\\n' + b'x' * 100)",
                    "not an icon file (no icon directory at its start)"},
        BadIconCase{"Cursor", "b[2] = 2", "not an icon file"},
        BadIconCase{"NoImages", "b[4:6] = b'\\0\\0'", "an icon directory of 0 images"},
        BadIconCase{"DirectoryCut", "b = b[:20]", "the icon directory is cut short"},
        BadIconCase{"ImagePastTheEnd", "b = b[:-1]", "image 2 of 2 lies outside the file"},
        BadIconCase{"ImageOverTheDirectory", "b[18:22] = struct.pack('<I', 6)",
                    "image 1 of 2 lies outside the file"},
        BadIconCase{"BitmapOfAnotherSize", "b[6] = 48",
                    "image 1 is a bitmap that is not the "
                    "48x16 pixels of its entry"},
        BadIconCase{"BitmapCut", "b[38 + 32:38 + 36] = struct.pack('<I', 1000)",
                    "image 1 is a bitmap cut short"},
        BadIconCase{"PngOfAnotherSize", "b[23] = 0",
                    "image 2 is a PNG whose header does not "
                    "give the 32x256 pixels of its entry"},
        BadIconCase{"NeitherPngNorBitmap", "b[38] = 0x41",
                    "image 1 is neither a PNG nor a "
                    "bitmap"}),
    [](const ::testing::TestParamInfo<BadIconCase> &param) { return param.param.name; });

TEST_F(IdentityTest, MissingIconFileIsNamed) {
    RunResult run = RunMksfx({"--icon", "absent.ico", "-o", "out.exe", "src"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("mksfx: absent.ico: cannot read the icon: No such file"),
              std::string::npos)
        << run.output;
}

struct VersionUsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

class VersionUsageTest : public IdentityTest,
                         public ::testing::WithParamInterface<VersionUsageCase> {};

TEST_P(VersionUsageTest, ExitsWithTwo) {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"-o", "out.exe", "src"});
    RunResult run = RunMksfx(args, dir);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    // A bad option value leaves no output file, not even a partial one.
    EXPECT_EQ(ListFolder(dir), std::vector<std::string>{"src"});
}

// Several values sit just past a limit: five parts against four, 65536 against 65535, 4001
// characters against 4000. The last byte of "caf\xe9" opens a three-byte UTF-8 sequence that never
// continues.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionUsageTest,
    ::testing::Values(
        VersionUsageCase{"FiveParts",
                         {"--file-version", "1.2.3.4.5"},
                         "mksfx: --file-version takes one to four numbers from 0 to 65535 "
                         "separated by dots (such as 1.2.3.4), not '1.2.3.4.5'"},
        VersionUsageCase{"PartTooLarge", {"--product-version", "1.65536"}, "not '1.65536'"},
        VersionUsageCase{"NotANumber", {"--product-version", "1.x"}, "not '1.x'"},
        VersionUsageCase{"EmptyPart", {"--product-version", "1..2"}, "not '1..2'"},
        VersionUsageCase{"NotUtf8", {"--company", "caf\xe9"}, "mksfx: --company takes UTF-8 text"},
        VersionUsageCase{"TooLong",
                         {"--copyright", std::string(4001, 'c')},
                         "mksfx: --copyright takes at most 4000 characters"}),
    [](const ::testing::TestParamInfo<VersionUsageCase> &param) { return param.param.name; });

} // namespace
