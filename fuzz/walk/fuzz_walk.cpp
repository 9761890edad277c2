// Feeds arbitrary bytes to the program's own walk of an archive (the records, the reads that
// serve them, each entry decoded by its method and checked) as a single-file archive or as a
// spanned set whose volumes are files in memory (tests/support/walk_host).  The walk must end
// every input with its end record or with a failure, never with an internal error, within its
// buffers and in bounded time.
//
// Input: a first byte of settings, then the archive.
//   bit 0      a spanned set: bits 1-2 give the number of volumes less one (1 to 4 volumes),
//              and the archive is cut into them at the offsets that a 16-bit length per cut
//              (little-endian, after the settings byte) gives
//   bit 3      the run has the password "secret" (otherwise none)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/walk_host.h"

constexpr uint8_t SpannedSetting = 0x01;
constexpr uint8_t PasswordSetting = 0x08;
// Output beyond this ends a run (as a failure), so that a bomb does not slow the fuzzer down.
constexpr uint64_t FuzzOutputLimit = 2u << 20;

// Cuts the archive into the volumes of the set.
static std::vector<WalkVolume> CutVolumes(const uint8_t *data, size_t size, uint8_t settings) {
    std::vector<WalkVolume> volumes;
    int count = (settings & SpannedSetting) ? 1 + ((settings >> 1) & 3) : 1;
    size_t at = 0;
    std::vector<size_t> lengths;
    for (int i = 1; i < count && at + 2 <= size; ++i, at += 2)
        lengths.push_back(size_t(data[at] | data[at + 1] << 8));
    for (size_t length : lengths) {
        if (length > size - at) length = size - at;
        volumes.push_back({data + at, length});
        at += length;
    }
    volumes.push_back({data + at, size - at});
    return volumes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    uint8_t settings = data[0];
    WalkInMemory(CutVolumes(data + 1, size - 1, settings), (settings & SpannedSetting) != 0,
                 (settings & PasswordSetting) ? "secret" : nullptr, false, FuzzOutputLimit);
    return 0;
}
