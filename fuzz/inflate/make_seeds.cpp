// Writes the inflate fuzzer's seed corpus into the folder named by its first argument: zlib
// streams of real data at several levels and strategies, hand-built streams with stored blocks,
// Deflate64 lengths, far distances and dynamic headers, recipes of structured inputs (see
// stream_recipe.h), and the streams found in the folder named by the optional second argument
// (files ending in ".deflate" or ".deflate64": streams of other compressors and of the unit
// tests).  Each seed is a control byte (see fuzz_inflate.cpp) followed by the stream or recipe.
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/deflate_writer.h"
#include "tests/support/inflate_corpus.h"
#include "tests/support/zip_fixture.h"

namespace {

constexpr uint8_t Deflate64Input = 0x01;
constexpr uint8_t StructuredInput = 0x02;

int Written = 0;

// Control bits 2-4 (chunk size) and 5-7 (small area) from a running number, so that the seeds
// start out with every choice.
uint8_t Choices(int n) {
    return uint8_t((n % 8) << 2 | (n * 3 % 8) << 5);
}

void Seed(const std::string &folder, uint8_t control, const std::vector<uint8_t> &stream) {
    std::vector<uint8_t> bytes = {control};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%04d", Written++);
    if (!WriteFileBytes(folder + name, bytes)) std::perror(name);
}

std::vector<uint8_t> FarMatches(bool deflate64) {
    const PrefixCode literal = FixedLiteralCode(), distance = FixedDistanceCode();
    BitWriter w;
    PutStored(w, false, {'s', 't', 'o', 'r', 'e', 'd'});
    PutFixedHeader(w, true);
    PutSymbol(w, literal, 'a');
    for (int i = 0; i < 260; ++i) PutMatch(w, literal, distance, 258, 1 + i % 5, false);
    for (uint32_t back : {32769u, 49153u, 65536u}) PutMatch(w, literal, distance, 40, back, false);
    if (deflate64) PutMatch(w, literal, distance, 65538, 3, true);
    PutSymbol(w, literal, 256);
    return w.bytes;
}

std::vector<uint8_t> SmallDynamicBlock() {
    std::vector<uint8_t> lengths(258, 0);
    lengths['a'] = 2;
    lengths['b'] = 2;
    lengths[256] = 2;
    lengths[257] = 2;
    BitWriter w;
    PutDynamicHeader(w, true, lengths, {1, 1});
    PrefixCode l = MakeCode(lengths), d = MakeCode({1, 1});
    for (char c : std::string("abba")) PutSymbol(w, l, uint8_t(c));
    PutSymbol(w, l, 257);
    PutSymbol(w, d, 1);
    PutSymbol(w, l, 256);
    return w.bytes;
}

// Recipes (stream_recipe.cpp describes their bytes), each written in both modes.
const std::vector<std::vector<uint8_t>> Recipes = {
    // A short stored block, then fixed literals and a match.
    {0x00, 0x00, 5, 'h', 'e', 'l', 'l', 'o', 0x01, 0x03, 'a', 'b', 'c', 'd', 0x85, 0x07, 0x03,
     0xE0},
    // A long dynamic block of pattern literals and matches, repeated.
    {0x08, 0x02, 0x00, 0x47, 0x0F, 0x61, 0x05, 0x93, 0x02, 0x20, 0x5F, 0x3F, 0x10, 0x09, 0xC3, 0xFF,
     0xE0},
    // Far matches and the longest length (symbol 285 in Deflate64) after 40 KiB of output.
    {0x10, 0x01, 0x7F, 0xFF, 0x20, 0x07, 0xC0, 0x9F, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xB8, 0xFF,
     0xF0, 0x13, 0xE0},
    // Long stored blocks across the window's end and many refills, then a far match.
    {0x18, 0x00, 0xF0, 0xFF, 0xFF, 0x11, 0x00, 0xF0, 0x00, 0x80, 0x22, 0x01, 0x9A, 0xFF, 0xF0, 0x55,
     0xE0},
    // Dynamic codes of every shape bit: codes from the recipe, extra counts, code lengths sent
    // with 16 from the start.
    {0x20, 0x02, 0xFF, 0xFF, 0x0F, 'x', 'y',  'z',  'x',  'y',  'z',  'q', 'r', 's', 't',
     'u',  'v',  'w',  'x',  'y',  'z', 0x81, 0x01, 0xC2, 0x40, 0xE0, 15,  14,  13,  12,
     11,   10,   9,    8,    7,    6,   5,    4,    3,    2,    1,    7,   6,   5},
    // Dynamic codes of equal lengths and an incomplete distance code, in short runs.
    {0x28, 0x03, 0x5A, 0x2F, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x8F, 0x0F, 0xFF, 0x12, 0x34, 0xE0, 0x01, 0x00, 'e'},
    // A damaged stream: one bit flipped, then one cut short.
    {0x06, 0x00, 0x40, 0x02, 0x01, 0x3F, 0x07, 0x00, 0x86, 0x09, 0x05, 0xC0, 0x80, 0xE0},
    {0x07, 0x00, 0xC0, 0x02, 0x00, 0x4F, 0x1F, 0x20, 0x33, 0x8C, 0x04, 0x10, 0xE0},
};

// Wraps every ".deflate" and ".deflate64" file of `folder`.
void SeedStreamFiles(const std::string &folder, const std::string &from) {
    DIR *dir = opendir(from.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    auto endsWith = [](const std::string &name, const std::string &tail) {
        return name.size() > tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const std::string &name : names) {
        const bool deflate64 = endsWith(name, ".deflate64");
        if (!deflate64 && !endsWith(name, ".deflate")) continue;
        Seed(folder, uint8_t(Choices(Written) | (deflate64 ? Deflate64Input : 0)),
             ReadFileBytes(from + "/" + name));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [STREAMS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<uint8_t> samples[] = {SampleText(3000), SampleBinary(2500),
                                            SampleRepetitive(20000), SampleRandom(600, 5)};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const auto &sample : samples)
        for (int level : {0, 1, 6, 9})
            for (int strategy : strategies) {
                std::vector<uint8_t> stream = DeflateRaw(sample, level, strategy);
                Seed(folder, Choices(Written), stream);
                if (level == 6) Seed(folder, Choices(Written) | Deflate64Input, stream);
            }
    Seed(folder, Choices(Written), FarMatches(false));
    Seed(folder, Choices(Written) | Deflate64Input, FarMatches(true));
    Seed(folder, Choices(Written), SmallDynamicBlock());
    BitWriter empty;
    PutStored(empty, true, {});
    Seed(folder, 0x00, empty.bytes);
    for (const std::vector<uint8_t> &recipe : Recipes)
        for (uint8_t mode : {uint8_t(0), Deflate64Input})
            Seed(folder, uint8_t(Choices(Written) | StructuredInput | mode), recipe);
    if (argc == 3) SeedStreamFiles(folder, argv[2]);
    std::printf("%d seeds in %s\n", Written, folder.c_str());
    return 0;
}
