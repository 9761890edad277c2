// Inflate throughput: our decoder (memory mode) against zlib and libdeflate, all three compiled
// for this platform with the same options, on the same raw Deflate entries, interleaved round by
// round in one process.  The same program is built natively and for i686 Windows (run under
// Wine); bench/inflate/run runs both on the corpora of bench_inflate_corpus.
//
//   bench_inflate time CORPUS [ROUNDS]  checks every decoder's output of every entry against its
//                                       size and CRC-32, then times ROUNDS rounds (default 9) of
//                                       one pass per decoder and prints medians, spreads and
//                                       per-round ratios in MB/s of output
//   bench_inflate once CORPUS DECODER   one pass of one decoder (ours, zlib, libdeflate), for
//                                       instruction counts under callgrind: only
//                                       DecodeCorpusOnce is collected
//
// libdeflate picks its decoder at run time from the processor's features, as it does in use.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/bench_io.h"
#include "bench/support/corpus.h"
#include "bench/support/rounds.h"
#include "inflate/inflate.h"
#include "base/stream.h"

namespace {

enum Decoder { Ours, Zlib, Libdeflate, DecoderCount };
const char *const DecoderNames[DecoderCount] = {"ours", "zlib", "libdeflate"};

std::vector<CorpusEntry> Entries;
std::vector<uint8_t> Output; // as large as the largest entry
libdeflate_decompressor *LibdeflateState;

// Decodes one entry into Output; returns the decoded length.
size_t DecodeEntry(Decoder decoder, const CorpusEntry &e) {
    uint8_t *out = Output.data();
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
__attribute__((noinline)) void DecodeCorpusOnce(int decoder) {
    for (const CorpusEntry &e : Entries) DecodeEntry(Decoder(decoder), e);
}

bool Verify() {
    for (int d = 0; d < DecoderCount; ++d)
        for (const CorpusEntry &e : Entries) {
            size_t produced = DecodeEntry(Decoder(d), e);
            if (produced != e.size || uint32_t(crc32(0, Output.data(), uInt(produced))) != e.crc) {
                std::printf("%s decodes an entry wrongly\n", DecoderNames[d]);
                return false;
            }
        }
    return true;
}

int Time(int rounds) {
    double total = 0;
    for (const CorpusEntry &e : Entries) total += e.size;
    std::printf("%zu entries, %.1f MB decoded per pass, %d rounds, %d-bit build, processor with "
                "BMI2: %s\n",
                Entries.size(), total / 1e6, rounds, int(8 * sizeof(void *)),
                __builtin_cpu_supports("bmi2") ? "yes" : "no");
    PrintRounds(DecoderNames, TimeRounds(DecoderCount, rounds, DecodeCorpusOnce), total);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s time CORPUS [ROUNDS] | once CORPUS DECODER\n", argv[0]);
        return 2;
    }
    Entries = LoadCorpus(argv[2]);
    if (Entries.empty()) {
        std::fprintf(stderr, "%s: no corpus\n", argv[2]);
        return 1;
    }
    uint32_t largest = 0;
    for (const CorpusEntry &e : Entries) largest = std::max(largest, e.size);
    Output.resize(largest);
    BenchInit();
    LibdeflateState = libdeflate_alloc_decompressor();
    int status = 2;
    if (std::strcmp(argv[1], "time") == 0) {
        status = Verify() ? Time(argc > 3 ? std::max(1, std::atoi(argv[3])) : 9) : 1;
    } else if (std::strcmp(argv[1], "once") == 0 && argc > 3) {
        int d = 0;
        while (d < DecoderCount && std::strcmp(argv[3], DecoderNames[d]) != 0) ++d;
        if (d < DecoderCount) {
            DecodeCorpusOnce(d);
            status = 0;
        } else {
            std::fprintf(stderr, "unknown decoder %s\n", argv[3]);
        }
    } else {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    }
    libdeflate_free_decompressor(LibdeflateState);
    return status;
}
