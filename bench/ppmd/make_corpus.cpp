// Makes the PPMd benchmark's workloads, natively (bench/ppmd/run calls it once): the same text
// and binary samples compressed by `7zz a -tzip -mm=PPMd` with five choices of order, memory and
// restoration method, one corpus file per workload in FOLDER, named after it.
//
//   bench_ppmd_corpus FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "tests/support/ppmd_samples.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::vector<SampleFile> files = {{"text", SampleText(6 << 20)},
                                           {"binary", SampleBinary(3 << 20)}};
    const struct {
        const char *name;    // the workload, as the timing program prints it
        const char *options; // 7zz options that pick order, memory and restoration method
    } workloads[] = {
        {"order6-16MiB-restart", "-mo=6 -mmem=16m"},
        {"order8-64MiB-restart", "-mo=8 -mmem=64m"},
        {"order12-128MiB-cutoff", "-mx=9"},
        {"order16-2MiB-cutoff-memory-out", "-mx=9 -mo=16 -mmem=2m"},
        {"order4-1MiB-cutoff-memory-out", "-mx=9 -mo=4 -mmem=1m"},
    };
    for (const auto &w : workloads) {
        std::vector<ZipFixtureEntry> entries;
        if (!SevenZipPpmdEntries(files, w.options, &entries)) {
            std::fprintf(stderr, "7zz cannot make %s\n", w.name);
            return 1;
        }
        std::vector<CorpusEntry> corpus;
        for (ZipFixtureEntry &z : entries) {
            if (z.method != 98) {
                std::fprintf(stderr, "%s: entry %s is not PPMd\n", w.name, z.name.c_str());
                return 1;
            }
            corpus.push_back({std::move(z.data), z.uncompressedSize, z.crc});
        }
        std::string path = std::string(argv[1]) + "/" + w.name;
        if (!SaveCorpus(path.c_str(), corpus)) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
