// Decodes the same PPMd entries with our decoder (input from memory, output run through the
// CRC-32 and dropped) and with `7zz t -mmt1` (which also checks every CRC and writes nothing),
// and prints both speeds and their ratio (above 1 when ours is faster).  7-Zip's process start-up
// is measured on an archive with one stored byte and taken off its times.  7-Zip marks its model
// memory for transparent huge pages; ours is timed both that way (the fair comparison of the
// decoders) and from plain std::malloc (as the self-extractor takes it).  Each figure is the
// best of several rounds.
//
//   bench_ppmd [ROUNDS]      (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_io.h"
#include "tests/support/ppmd_samples.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Workload {
    const char *label;   // what the entries show
    const char *options; // 7zz options that pick order, memory and restoration method
    std::vector<ZipFixtureEntry> entries;
    std::string zipPath;
    double bytes = 0; // uncompressed bytes of all entries
};

// Wall time of one `7zz t -mmt1` on `zip`.
double TimeSevenZip(const std::string &zip) {
    Clock::time_point start = Clock::now();
    if (RunShell("7zz t -mmt1 -bso0 -bsp0 '" + zip + "'") != 0) {
        std::fprintf(stderr, "7zz t failed on %s\n", zip.c_str());
        std::exit(1);
    }
    return Seconds(start);
}

// Time of one decoding of all entries with our decoder; checks every CRC-32.
double TimeOurs(const Workload &w, bool hugePages) {
    BenchModelMemory(hugePages);
    Clock::time_point start = Clock::now();
    for (const ZipFixtureEntry &e : w.entries) {
        uint32_t crc;
        int code = BenchDecode(e.data, &crc);
        if (code != 0 || crc != e.crc) {
            std::fprintf(stderr, "%s: entry %s failed (code %d)\n", w.label, e.name.c_str(), code);
            std::exit(1);
        }
    }
    return Seconds(start);
}

bool WriteZip(const std::vector<SampleFile> &files, const std::string &options,
              const std::string &path) {
    std::string dir = path + ".in";
    RunShell("rm -rf '" + dir + "' '" + path + "' && mkdir -p '" + dir + "'");
    std::string names;
    for (const SampleFile &f : files) {
        if (!WriteFileBytes(dir + "/" + f.name, f.data)) return false;
        names += " '" + f.name + "'";
    }
    return RunShell("cd '" + dir + "' && 7zz a -tzip -mm=PPMd -bso0 -bsp0 " + options + " '" +
                    path + "'" + names) == 0;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds < 1) rounds = 1;
    std::string dir = FixtureTempDir("bench-ppmd");
    std::vector<SampleFile> files = {{"text", SampleText(6 << 20)},
                                     {"binary", SampleBinary(3 << 20)}};

    Workload workloads[] = {
        {"order 6, 16 MiB, restart", "-mo=6 -mmem=16m", {}, {}},
        {"order 8, 64 MiB, restart", "-mo=8 -mmem=64m", {}, {}},
        {"order 12, 128 MiB, cut off", "-mx=9", {}, {}},
        {"order 16, 2 MiB, cut off (memory runs out)", "-mx=9 -mo=16 -mmem=2m", {}, {}},
        {"order 4, 1 MiB, cut off (memory runs out)", "-mx=9 -mo=4 -mmem=1m", {}, {}},
    };
    int index = 0;
    for (Workload &w : workloads) {
        w.zipPath = dir + "/w" + std::to_string(index++) + ".zip";
        std::string error;
        if (!WriteZip(files, w.options, w.zipPath) ||
            !ParseZip(ReadFileBytes(w.zipPath), &w.entries, &error)) {
            std::fprintf(stderr, "cannot make %s: %s\n", w.zipPath.c_str(), error.c_str());
            return 1;
        }
        for (const ZipFixtureEntry &e : w.entries) {
            if (e.method != 98) {
                std::fprintf(stderr, "%s: entry %s is not PPMd\n", w.label, e.name.c_str());
                return 1;
            }
            w.bytes += e.uncompressedSize;
        }
    }
    std::string empty = dir + "/baseline.zip";
    if (RunShell("cd '" + dir + "' && printf x > x && 7zz a -tzip -mx=0 -bso0 -bsp0 '" + empty +
                 "' x") != 0)
        return 1;
    double startup = 1e30;
    for (int r = 0; r < rounds; ++r) startup = std::min(startup, TimeSevenZip(empty));

    std::printf("PPMd decoding, best of %d; 7zz t -mmt1 less %.1f ms start-up\n", rounds,
                startup * 1e3);
    std::printf("%-44s %9s %9s %9s %7s %7s\n", "workload (MB/s)", "ours", "malloc", "7zz", "speed",
                "malloc");
    double oursTotal = 0, mallocTotal = 0, theirsTotal = 0;
    for (const Workload &w : workloads) {
        // Rounds alternate between the three, so that a busy machine slows all alike.
        double ours = 1e30, plain = 1e30, theirs = 1e30;
        for (int r = 0; r < rounds; ++r) {
            ours = std::min(ours, TimeOurs(w, true));
            plain = std::min(plain, TimeOurs(w, false));
            theirs = std::min(theirs, TimeSevenZip(w.zipPath) - startup);
        }
        oursTotal += ours;
        mallocTotal += plain;
        theirsTotal += theirs;
        std::printf("%-44s %9.2f %9.2f %9.2f %6.2fx %6.2fx\n", w.label, w.bytes / ours / 1e6,
                    w.bytes / plain / 1e6, w.bytes / theirs / 1e6, theirs / ours, theirs / plain);
    }
    std::printf("%-44s %9s %9s %9s %6.2fx %6.2fx\n", "all (7zz time / our time)", "", "", "",
                theirsTotal / oursTotal, theirsTotal / mallocTotal);
    return 0;
}
