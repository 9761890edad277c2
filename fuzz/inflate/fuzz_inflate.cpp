// libFuzzer target for the inflater.  Input: one control byte, then the compressed stream.
// Control bits 0: Deflate64; 1-3: the file-mode chunk size; 4-7: the size of a small
// memory-mode area.
//
// Each input is decoded into an exactly sized heap area (AddressSanitizer catches any write
// past it) both large and small, and in file mode in chunks too small for the fast path and in
// the chosen chunks.
// Every way starts from the same window contents and must give the same result, the same end
// of input and the same bytes (a small area the first bytes, with the overflow marked).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "inflate/inflate.h"
#include "base/stream.h"
#include "tests/support/host_io.h"
#include "tests/support/inflate_runner.h"

namespace {

constexpr size_t LargeArea = 1u << 18;
const size_t ChunkSizes[8] = {39, 41, 48, 64, 97, 1000, 4099, 28672};

struct MemoryRun {
    int result;
    bool exhausted;
    bool overflow;
    std::vector<uint8_t> output;
};

MemoryRun InflateInto(const std::vector<uint8_t> &stream, bool deflate64, size_t capacity) {
    std::unique_ptr<uint8_t[]> area(new uint8_t[capacity ? capacity : 1]);
    StartMemoryStream(stream.data(), int32_t(stream.size()), area.get(), uint32_t(capacity));
    HostOutcome outcome = HostRun([&] { return Inflate(deflate64 ? 1 : 0); });
    if (outcome.failed) std::abort(); // nothing in memory mode may fail
    if (OutputPointer < area.get() || OutputPointer > area.get() + capacity) std::abort();
    MemoryRun run = {outcome.result, InputExhausted, OutputOverflow,
                     std::vector<uint8_t>(area.get(), OutputPointer)};
    EndMemoryStream();
    return run;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    HostInit();
    const bool deflate64 = data[0] & 1;
    const size_t chunk = ChunkSizes[(data[0] >> 1) & 7];
    const size_t smallArea = size_t(data[0] >> 4) * 1500;
    const std::vector<uint8_t> stream(data + 1, data + size);
    const std::vector<uint8_t> window(DecodeWindow, DecodeWindow + DecodeWindowSize);
    auto restoreWindow = [&] { std::memcpy(DecodeWindow, window.data(), window.size()); };

    MemoryRun large = InflateInto(stream, deflate64, LargeArea);
    Check(large.result >= 0 && large.result <= 2);
    restoreWindow();
    MemoryRun small = InflateInto(stream, deflate64, smallArea);
    Check(small.result == large.result && small.exhausted == large.exhausted);
    Check(small.overflow == (large.overflow || large.output.size() > smallArea));
    Check(std::equal(small.output.begin(), small.output.end(), large.output.begin()));
    if (large.overflow) return 0; // too much output to compare in file mode

    // Chunks smaller than the fast path's input margin (40 bytes) keep every symbol on the
    // byte-at-a-time path; one-byte chunks cost a refill per byte, so only short inputs get them.
    const size_t exactChunk = stream.size() <= 512 ? 1 : 39;
    for (size_t chunkSize : {exactChunk, chunk}) {
        restoreWindow();
        InflateRun file = InflateFileMode(stream, deflate64, chunkSize);
        Check(file.result == large.result);
        Check(file.exhausted == large.exhausted);
        Check(file.output == large.output);
    }
    return 0;
}
