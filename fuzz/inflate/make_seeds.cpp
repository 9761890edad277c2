// Writes the inflate fuzzer's seed corpus into the folder named by its argument: zlib streams
// of real data at several levels and strategies, and hand-built streams with stored blocks,
// Deflate64 lengths, far distances and dynamic headers.  Each seed is a control byte (see
// fuzz_inflate.cpp) followed by the stream.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/deflate_writer.h"
#include "tests/support/inflate_corpus.h"
#include "tests/support/zip_fixture.h"

namespace {

int Written = 0;

void Seed(const std::string &folder, uint8_t control, const std::vector<uint8_t> &stream) {
    std::vector<uint8_t> bytes = {control};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    if (bytes.size() > 4096) return; // the run's -max_len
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

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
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
                Seed(folder, uint8_t(level << 4 | strategy << 1), stream);
                if (level == 6) Seed(folder, uint8_t(0x31 | strategy << 1), stream); // Deflate64
            }
    Seed(folder, 0x08, FarMatches(false));
    Seed(folder, 0x19, FarMatches(true));
    Seed(folder, 0x0A, SmallDynamicBlock());
    BitWriter empty;
    PutStored(empty, true, {});
    Seed(folder, 0x00, empty.bytes);
    std::printf("%d seeds in %s\n", Written, folder.c_str());
    return 0;
}
