// Feeds arbitrary bytes to the program's own walk of an archive (the records, the reads that
// serve them, each entry decoded by its method and checked) as a single-file archive or as a
// spanned set whose volumes are files in memory (tests/support/walk_host).  The walk must end
// every input with its end record or with a failure, never with an internal error, within its
// buffers and in bounded time.  And a spanned set cut anywhere inside the data of its entries
// must come out as it does in one volume: the same files with the same contents, or the same
// failure.
//
// Input: a first byte of settings, then 16-bit numbers (little-endian), then the archive.
//   bit 0      a spanned set: bits 1-2 give the number of volumes less one (1 to 4 volumes),
//              and the archive is cut into them at the offsets that a 16-bit length per cut
//              gives
//   bit 4      instead, the set is walked whole in one volume and again cut at 1 to 4 places
//              (bits 1-2) inside the data of the file entries the first walk came to: a 16-bit
//              pick per cut chooses the entry and the offset in its data
//   bit 3      the run has the password "secret" (otherwise none)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/walk_host.h"

constexpr uint8_t SpannedSetting = 0x01;
constexpr uint8_t PasswordSetting = 0x08;
constexpr uint8_t CutDataSetting = 0x10;
// Output beyond this ends a run (as a failure), so that a bomb does not slow the fuzzer down.
constexpr uint64_t FuzzOutputLimit = 2u << 20;

// Takes `count` 16-bit numbers from the front of [*data, *data + *size).
static std::vector<size_t> TakeNumbers(const uint8_t **data, size_t *size, int count) {
    std::vector<size_t> numbers;
    for (; count > 0 && *size >= 2; --count, *data += 2, *size -= 2)
        numbers.push_back(size_t((*data)[0] | (*data)[1] << 8));
    return numbers;
}

// Cuts the archive into volumes of the `lengths` given (each cut to what is left) and the rest.
static std::vector<WalkVolume> CutVolumes(const uint8_t *data, size_t size,
                                          const std::vector<size_t> &lengths) {
    std::vector<WalkVolume> volumes;
    size_t at = 0;
    for (size_t length : lengths) {
        if (length > size - at) length = size - at;
        volumes.push_back({data + at, length});
        at += length;
    }
    volumes.push_back({data + at, size - at});
    return volumes;
}

// The two walks of a set cut inside its entries' data end alike.
static void CheckCutsInsideData(const uint8_t *data, size_t size, const std::vector<size_t> &picks,
                                const char *password) {
    WalkOutcome whole = WalkInMemory({{data, size}}, true, password, false, FuzzOutputLimit);
    if (whole.entryData.empty() || whole.outputLimit) return;
    std::vector<size_t> cuts;
    for (size_t pick : picks) {
        const WalkEntryData &entry = whole.entryData[pick % whole.entryData.size()];
        // An entry without data has no inside: the cut would fall between records.  Nor has one
        // of 2 GiB or more, whose size the walk cannot take as a count of bytes to read.
        if (entry.size == 0 || entry.size > uint32_t(INT32_MAX)) continue;
        size_t at =
            size_t(entry.start) + (pick / whole.entryData.size()) % (uint64_t(entry.size) + 1);
        // A cut at the data's end falls between records, where a data descriptor passed over
        // by its size may run into the next volume.
        if (at == size_t(entry.start) + entry.size) --at;
        if (at > 0 && at < size) cuts.push_back(at);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<size_t> lengths;
    for (size_t i = 0; i < cuts.size(); ++i) lengths.push_back(cuts[i] - (i ? cuts[i - 1] : 0));
    WalkOutcome cut =
        WalkInMemory(CutVolumes(data, size, lengths), true, password, false, FuzzOutputLimit);
    // A set whose declared sizes run past its end asks for a disk it does not have as soon as
    // a read of a chunk comes short, which happens at other places in the two walks: the one or
    // the other may first find the data damaged.  Both fail.
    if (whole.missingDisk || cut.missingDisk) {
        if (!whole.failed || !cut.failed) __builtin_trap();
        return;
    }
    bool same = cut.failed == whole.failed && cut.readError == whole.readError &&
                cut.missingDisk == whole.missingDisk && cut.outputLimit == whole.outputLimit &&
                cut.filesUnzipped == whole.filesUnzipped && cut.files.size() == whole.files.size();
    for (size_t i = 0; same && i < cut.files.size(); ++i)
        same = cut.files[i].name == whole.files[i].name && cut.files[i].crc == whole.files[i].crc;
    if (!same) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    uint8_t settings = data[0];
    ++data, --size;
    const char *password = (settings & PasswordSetting) ? "secret" : nullptr;
    int count = 1 + ((settings >> 1) & 3);
    if (settings & CutDataSetting) {
        std::vector<size_t> picks = TakeNumbers(&data, &size, count);
        CheckCutsInsideData(data, size, picks, password);
    } else if (settings & SpannedSetting) {
        std::vector<size_t> lengths = TakeNumbers(&data, &size, count - 1);
        WalkInMemory(CutVolumes(data, size, lengths), true, password, false, FuzzOutputLimit);
    } else {
        WalkInMemory({{data, size}}, false, password, false, FuzzOutputLimit);
    }
    return 0;
}
