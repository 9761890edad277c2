// PPMd throughput: our decoder against 7-Zip's (Ppmd8 with its range decoder), both compiled for
// this platform with the same options, on the same Zip method 98 entries, interleaved round by
// round in one process.  Both take their input from memory, run their output through the same
// CRC-32 in 65,536-byte windows and drop it, and take their model memory per entry from
// std::malloc.  The same program is built natively and for i686 Windows (run under Wine);
// bench/ppmd/run runs both on the workloads of bench_ppmd_corpus.
//
//   bench_ppmd time ROUNDS WORKLOAD...   checks both decoders' output of every entry against its
//                                        size and CRC-32, then times ROUNDS rounds of one pass per
//                                        decoder over each workload (a corpus file, named after
//                                        it) and over all of them, printing medians, spreads and
//                                        per-round ratios in MB/s of output
//   bench_ppmd once DECODER WORKLOAD...  one pass of one decoder (ours, 7-zip) over the
//                                        workloads, for instruction counts under callgrind: only
//                                        DecodeWorkloadOnce is collected
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ppmd/peer_ppmd8.h"
#include "bench/support/bench_io.h"
#include "bench/support/corpus.h"
#include "bench/support/rounds.h"
#include "ppmddec/ppmddec.h"
#include "base/crc32.h"

namespace {

enum Decoder { Ours, SevenZip, DecoderCount };
const char *const DecoderNames[DecoderCount] = {"ours", "7-zip"};

struct Workload {
    std::string name;
    std::vector<CorpusEntry> entries;
    double bytes = 0; // decoded bytes of all entries
};
std::vector<Workload> Workloads;
const Workload *Current; // the workload a pass decodes

// Decodes one entry; false when the output is not the entry's.
bool DecodeEntry(Decoder decoder, const CorpusEntry &e) {
    uint32_t crc = 0, produced = 0;
    if (decoder == Ours) {
        BenchSetInput(e.stream.data(), e.stream.size());
        if (DecodePpmd() != 0) return false;
        crc = ~RunningCrc;
        produced = uint32_t(BenchOutputSize());
    } else if (PeerPpmd8Decode(e.stream.data(), e.stream.size(), &crc, &produced) != 0) {
        return false;
    }
    return crc == e.crc && produced == e.size;
}

// One pass of one decoder over the current workload; the only function collected by
// callgrind.  Every output is checked.
__attribute__((noinline)) void DecodeWorkloadOnce(int decoder) {
    for (const CorpusEntry &e : Current->entries)
        if (!DecodeEntry(Decoder(decoder), e)) {
            std::printf("%s: %s decodes an entry wrongly\n", Current->name.c_str(),
                        DecoderNames[decoder]);
            std::exit(1);
        }
}

int Time(int rounds) {
    std::printf("PPMd decoding, %d rounds, %d-bit build\n", rounds, int(8 * sizeof(void *)));
    for (const Workload &w : Workloads) {
        Current = &w;
        for (int d = 0; d < DecoderCount; ++d) DecodeWorkloadOnce(d);
    }
    RoundTimes all;
    double allBytes = 0;
    for (const Workload &w : Workloads) {
        Current = &w;
        std::printf("== %s: %zu entries, %.1f MB\n", w.name.c_str(), w.entries.size(),
                    w.bytes / 1e6);
        RoundTimes times = TimeRounds(DecoderCount, rounds, DecodeWorkloadOnce);
        PrintRounds(DecoderNames, times, w.bytes);
        AddRoundTimes(&all, times);
        allBytes += w.bytes;
    }
    std::printf("== all workloads (each round's times summed)\n");
    PrintRounds(DecoderNames, all, allBytes);
    return 0;
}

bool LoadWorkloads(int count, char **paths) {
    for (int i = 0; i < count; ++i) {
        Workload w;
        w.name = paths[i];
        w.name.erase(0, w.name.find_last_of("/\\") + 1);
        w.entries = LoadCorpus(paths[i]);
        if (w.entries.empty()) {
            std::fprintf(stderr, "%s: no corpus\n", paths[i]);
            return false;
        }
        for (const CorpusEntry &e : w.entries) w.bytes += e.size;
        Workloads.push_back(std::move(w));
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || !LoadWorkloads(argc - 3, argv + 3)) {
        std::fprintf(stderr, "usage: %s time ROUNDS WORKLOAD... | once DECODER WORKLOAD...\n",
                     argv[0]);
        return 2;
    }
    BenchInit();
    if (std::strcmp(argv[1], "time") == 0) return Time(std::max(1, std::atoi(argv[2])));
    if (std::strcmp(argv[1], "once") == 0) {
        for (int d = 0; d < DecoderCount; ++d) {
            if (std::strcmp(argv[2], DecoderNames[d]) != 0) continue;
            for (const Workload &w : Workloads) {
                Current = &w;
                DecodeWorkloadOnce(d);
            }
            return 0;
        }
        std::fprintf(stderr, "unknown decoder %s\n", argv[2]);
        return 2;
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
