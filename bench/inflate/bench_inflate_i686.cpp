// Our decoder's throughput in the 32-bit Windows build (narrow bit buffer), on the corpus file
// of bench_inflate: bench_inflate_i686.exe CORPUS [ROUNDS].  Prints the median MB/s of output;
// bench/inflate/run builds it with the cross compiler and runs it under Wine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "inflate/inflate.h"
#include "base/crc32.h"
#include "base/stream.h"
#include "tests/support/host_io.h"

namespace {

// A corpus record held in memory: the compressed stream, plus the decoded size and CRC-32 that
// main checks the output against.
struct Entry {
    std::vector<uint8_t> stream;
    uint32_t size;
    uint32_t crc;
};

uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Each record is a 12-byte head of three little-endian words (decoded size, CRC-32, stream
// length), then the stream itself. A file that cannot be opened gives an empty list, which main
// turns into exit code 1.
std::vector<Entry> LoadCorpus(const char *path) {
    std::vector<Entry> entries;
    FILE *f = std::fopen(path, "rb");
    if (!f) return entries;
    uint8_t head[12];
    while (std::fread(head, 1, sizeof head, f) == sizeof head) {
        Entry e;
        e.size = Get32(head);
        e.crc = Get32(head + 4);
        e.stream.resize(Get32(head + 8));
        // A record cut short is dropped and ends the load; the entries before it are kept.
        if (std::fread(e.stream.data(), 1, e.stream.size(), f) != e.stream.size()) break;
        entries.push_back(std::move(e));
    }
    std::fclose(f);
    return entries;
}

// The length comes from how far OutputPointer moved past `out`, which needs room for e.size bytes.
size_t DecodeEntry(const Entry &e, uint8_t *out) {
    StartMemoryStream(e.stream.data(), int32_t(e.stream.size()), out, e.size);
    Inflate(0);
    size_t produced = size_t(OutputPointer - out);
    EndMemoryStream();
    return produced;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::vector<Entry> entries = LoadCorpus(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    uint32_t largest = 0;
    double total = 0;
    for (const Entry &e : entries) {
        largest = std::max(largest, e.size);
        total += e.size;
    }
    if (entries.empty()) return 1;
    std::vector<uint8_t> out(largest);
    HostInit();
    // An untimed pass checks every entry first, so wrong output ends the run before a speed is
    // printed.
    for (const Entry &e : entries) {
        size_t produced = DecodeEntry(e, out.data());
        // Reset per entry, or the previous entry's CRC would carry over.
        RunningCrc = 0xFFFFFFFFu;
        UpdateCrc(out.data(), produced);
        if (produced != e.size || ~RunningCrc != e.crc) {
            std::printf("wrong output\n");
            return 1;
        }
    }
    std::vector<double> speed;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (const Entry &e : entries) DecodeEntry(e, out.data());
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // For example, 50,000,000 bytes in 0.25 s give 200 MB/s.
        speed.push_back(total / seconds / 1e6);
    }
    std::sort(speed.begin(), speed.end());
    // With 7 rounds this is index 3, the fourth speed; an even count takes the upper of the middle
    // two.
    std::printf("  ours (i686) median %6.1f MB/s over %d rounds\n", speed[speed.size() / 2],
                rounds);
    return 0;
}
