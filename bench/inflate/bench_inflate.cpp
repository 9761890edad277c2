// Inflate throughput: our decoder (memory mode) against zlib and libdeflate on the same raw
// Deflate entries, interleaved round by round in one process.
//
//   bench_inflate prepare CORPUS        deflates mixed text and binaries of the machine
//                                       (/usr/share/doc, /usr/bin, /usr/lib) at zlib's default
//                                       level into the corpus file CORPUS
//   bench_inflate prepare-zip ZIP CORPUS
//                                       takes the Deflate entries of the Zip file ZIP as they
//                                       are into CORPUS (the extraction benchmark's small-file
//                                       set: thousands of short streams, where building the
//                                       codes' tables weighs more)
//   bench_inflate time CORPUS [ROUNDS]  decodes every entry with each decoder per round (the
//                                       order rotates), prints per-decoder medians in MB/s of
//                                       output and the ratios ours/zlib and ours/libdeflate
//   bench_inflate once CORPUS DECODER   one pass of one decoder (ours, zlib, libdeflate), for
//                                       instruction counts under callgrind: only
//                                       DecodeCorpusOnce is collected
//
// Every decoder's output is checked against the entry's CRC-32 before any timing.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inflate/inflate.h"
#include "base/stream.h"
#include "tests/support/host_io.h"
#include "tests/support/inflate_corpus.h"
#include "tests/support/zip_fixture.h"

namespace {

struct Entry {
    std::vector<uint8_t> stream; // raw Deflate
    uint32_t size;               // decoded size
    uint32_t crc;                // CRC-32 of the decoded bytes
};

enum Decoder { Ours, Zlib, Libdeflate, DecoderCount };
const char *const DecoderNames[DecoderCount] = {"ours", "zlib", "libdeflate"};

// Corpus file: per entry its decoded size, CRC-32, stream length and stream, little-endian.
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t Get32(const std::vector<uint8_t> &in, size_t at) {
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 |
           uint32_t(in[at + 3]) << 24;
}

bool AlreadyCompressed(const std::string &path) {
    for (const char *suffix : {".gz", ".xz", ".bz2", ".zst", ".zip", ".png", ".jpg", ".jar"}) {
        size_t n = std::strlen(suffix);
        if (path.size() >= n && path.compare(path.size() - n, n, suffix) == 0) return true;
    }
    return false;
}

int Prepare(const char *corpusPath) {
    const struct {
        const char *folder;
        size_t total;
    } sources[] = {{"/usr/share/doc", 8u << 20},
                   {"/usr/bin", 14u << 20},
                   {"/usr/lib/x86_64-linux-gnu", 14u << 20}};
    std::vector<uint8_t> corpus;
    size_t entries = 0, decoded = 0, compressed = 0;
    for (const auto &source : sources) {
        size_t collected = 0;
        for (const std::string &path : CollectFiles(source.folder, 64u << 20, 4u << 20)) {
            if (collected >= source.total || AlreadyCompressed(path)) continue;
            std::vector<uint8_t> data = ReadFileBytes(path);
            if (data.size() < 64) continue;
            std::vector<uint8_t> stream =
                DeflateRaw(data, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY);
            Put32(corpus, uint32_t(data.size()));
            Put32(corpus, uint32_t(crc32(0, data.data(), uInt(data.size()))));
            Put32(corpus, uint32_t(stream.size()));
            corpus.insert(corpus.end(), stream.begin(), stream.end());
            collected += data.size();
            decoded += data.size();
            compressed += stream.size();
            ++entries;
        }
    }
    if (!WriteFileBytes(corpusPath, corpus)) {
        std::perror(corpusPath);
        return 1;
    }
    std::printf("corpus: %zu entries, %.1f MB decoded, %.1f MB deflated (level 6)\n", entries,
                decoded / 1e6, compressed / 1e6);
    return 0;
}

int PrepareFromZip(const char *zipPath, const char *corpusPath) {
    std::vector<ZipFixtureEntry> zipEntries;
    std::string error;
    if (!ParseZip(ReadFileBytes(zipPath), &zipEntries, &error)) {
        std::fprintf(stderr, "%s: %s\n", zipPath, error.c_str());
        return 1;
    }
    std::vector<uint8_t> corpus;
    size_t entries = 0, decoded = 0, compressed = 0;
    for (const ZipFixtureEntry &e : zipEntries) {
        if (e.method != 8 || (e.flags & 1) || e.uncompressedSize == 0) continue;
        Put32(corpus, e.uncompressedSize);
        Put32(corpus, e.crc);
        Put32(corpus, uint32_t(e.data.size()));
        corpus.insert(corpus.end(), e.data.begin(), e.data.end());
        decoded += e.uncompressedSize;
        compressed += e.data.size();
        ++entries;
    }
    if (!WriteFileBytes(corpusPath, corpus)) {
        std::perror(corpusPath);
        return 1;
    }
    std::printf("corpus: %zu entries, %.1f MB decoded, %.1f MB deflated (from %s)\n", entries,
                decoded / 1e6, compressed / 1e6, zipPath);
    return 0;
}

std::vector<Entry> LoadCorpus(const char *corpusPath) {
    std::vector<uint8_t> bytes = ReadFileBytes(corpusPath);
    std::vector<Entry> entries;
    for (size_t at = 0; at + 12 <= bytes.size();) {
        Entry e;
        e.size = Get32(bytes, at);
        e.crc = Get32(bytes, at + 4);
        uint32_t length = Get32(bytes, at + 8);
        at += 12;
        e.stream.assign(bytes.begin() + long(at), bytes.begin() + long(at + length));
        at += length;
        entries.push_back(std::move(e));
    }
    return entries;
}

libdeflate_decompressor *LibdeflateState;

// Decodes one entry into `out` (at least e.size bytes); returns the decoded length.
size_t DecodeEntry(Decoder decoder, const Entry &e, uint8_t *out) {
    switch (decoder) {
    case Ours: {
        StartMemoryStream(e.stream.data(), int32_t(e.stream.size()), out, e.size);
        Inflate(0);
        size_t produced = size_t(OutputPointer - out);
        EndMemoryStream();
        return produced;
    }
    case Zlib: {
        z_stream z = {};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef *>(e.stream.data());
        z.avail_in = uInt(e.stream.size());
        z.next_out = out;
        z.avail_out = e.size;
        inflate(&z, Z_FINISH);
        size_t produced = z.total_out;
        inflateEnd(&z);
        return produced;
    }
    default: {
        size_t produced = 0;
        libdeflate_deflate_decompress(LibdeflateState, e.stream.data(), e.stream.size(), out,
                                      e.size, &produced);
        return produced;
    }
    }
}

// One pass of one decoder over the corpus; the only function collected by callgrind.
__attribute__((noinline)) void DecodeCorpusOnce(Decoder decoder, const std::vector<Entry> &entries,
                                                uint8_t *out) {
    for (const Entry &e : entries) DecodeEntry(decoder, e, out);
}

bool Verify(const std::vector<Entry> &entries, uint8_t *out) {
    for (int d = 0; d < DecoderCount; ++d)
        for (const Entry &e : entries) {
            size_t produced = DecodeEntry(Decoder(d), e, out);
            if (produced != e.size || uint32_t(crc32(0, out, uInt(produced))) != e.crc) {
                std::printf("%s decodes an entry wrongly\n", DecoderNames[d]);
                return false;
            }
        }
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Time(const std::vector<Entry> &entries, uint8_t *out, int rounds) {
    double total = 0;
    for (const Entry &e : entries) total += e.size;
    std::vector<double> speed[DecoderCount];
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < DecoderCount; ++k) {
            const Decoder d = Decoder((round + k) % DecoderCount);
            auto start = std::chrono::steady_clock::now();
            DecodeCorpusOnce(d, entries, out);
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            speed[d].push_back(total / seconds / 1e6);
        }
    std::printf("%zu entries, %.1f MB decoded per pass, %d rounds (MB/s of output)\n",
                entries.size(), total / 1e6, rounds);
    for (int d = 0; d < DecoderCount; ++d) {
        std::printf("  %-10s median %6.1f   min %6.1f   max %6.1f\n", DecoderNames[d],
                    Median(speed[d]), *std::min_element(speed[d].begin(), speed[d].end()),
                    *std::max_element(speed[d].begin(), speed[d].end()));
    }
    // Ratios of medians, and the median of the per-round ratios (the rounds share the noise).
    for (Decoder peer : {Zlib, Libdeflate}) {
        std::vector<double> perRound;
        for (int r = 0; r < rounds; ++r) perRound.push_back(speed[Ours][r] / speed[peer][r]);
        std::printf("  ours/%-10s %.2f (median of per-round ratios %.2f)\n", DecoderNames[peer],
                    Median(speed[Ours]) / Median(speed[peer]), Median(perRound));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) return Prepare(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "prepare-zip") == 0)
        return PrepareFromZip(argv[2], argv[3]);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s prepare|time|once CORPUS [ROUNDS|DECODER]\n"
                     "       %s prepare-zip ZIP CORPUS\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::vector<Entry> entries = LoadCorpus(argv[2]);
    if (entries.empty()) {
        std::fprintf(stderr, "%s: no corpus (run prepare first)\n", argv[2]);
        return 1;
    }
    uint32_t largest = 0;
    for (const Entry &e : entries) largest = std::max(largest, e.size);
    std::vector<uint8_t> out(largest);
    HostInit();
    LibdeflateState = libdeflate_alloc_decompressor();
    int status = 0;
    if (std::strcmp(argv[1], "time") == 0) {
        status = Verify(entries, out.data())
                     ? Time(entries, out.data(), argc > 3 ? std::atoi(argv[3]) : 9)
                     : 1;
    } else if (std::strcmp(argv[1], "once") == 0 && argc > 3) {
        int d = 0;
        while (d < DecoderCount && std::strcmp(argv[3], DecoderNames[d]) != 0) ++d;
        if (d == DecoderCount) {
            std::fprintf(stderr, "unknown decoder %s\n", argv[3]);
            status = 2;
        } else {
            DecodeCorpusOnce(Decoder(d), entries, out.data());
        }
    } else {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        status = 2;
    }
    libdeflate_free_decompressor(LibdeflateState);
    return status;
}
