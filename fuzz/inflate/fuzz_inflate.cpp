// libFuzzer target for the inflater.  Input: a control byte, then either the compressed stream
// itself (raw inputs) or a recipe from which the target writes a valid stream and the bytes it
// must decode to (structured inputs, stream_recipe.h), which reach the deep paths that random
// bytes rarely do.  Control bits 0: Deflate64; 1: structured; 2-4: the file-mode chunk size;
// 5-7: the size of a small memory-mode area, chosen around the stream's output size.  A
// structured input's recipe byte 0 chooses, in bits 3-5, what the window holds at the start
// (raw inputs start from one fixed pattern).
//
// Each input is decoded into an exactly sized heap area (AddressSanitizer catches any write
// past it) both large and small, and in file mode in chunks too small for the fast path and in
// the chosen chunks.  Every way starts from the same window contents and must give the same
// result, the same end of input and the same bytes (a small area the first bytes, with the
// overflow marked), and file mode and the large area must take the same input and leave the
// same window; an undamaged structured stream must decode with result 0 to its bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/stream.h"
#include "fuzz/inflate/stream_recipe.h"
#include "inflate/inflate.h"
#include "tests/support/host_io.h"
#include "tests/support/inflate_runner.h"

namespace {

constexpr size_t LargeArea = 1u << 18;
static_assert(RecipeOutputBudget < LargeArea, "a structured stream fits the large area");
const size_t ChunkSizes[8] = {2, 39, 41, 48, 97, 1000, 4099, 28672};
// Streams up to this size are also decoded in one-byte chunks, every symbol through the
// byte-at-a-time path with a refill per byte; longer ones in 39-byte chunks, just below the
// fast path's input margin (40 bytes).
constexpr size_t OneByteChunkLimit = 4096;
constexpr unsigned WindowPatterns = 8;
constexpr unsigned RawWindowPattern = 5;

struct MemoryRun {
    int result;
    bool exhausted;
    bool overflow;
    std::vector<uint8_t> output;
    int32_t remaining; // input not taken
    uint32_t window;   // hash of the window after the stream
};

// FNV-1a of the window, which the next stream reads before its start.
uint32_t WindowHash() {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < DecodeWindowSize; ++i) hash = (hash ^ DecodeWindow[i]) * 16777619u;
    return hash;
}

MemoryRun InflateInto(const std::vector<uint8_t> &stream, bool deflate64, size_t capacity) {
    std::unique_ptr<uint8_t[]> area(new uint8_t[capacity ? capacity : 1]);
    StartMemoryStream(stream.data(), int32_t(stream.size()), area.get(), uint32_t(capacity));
    HostOutcome outcome = HostRun([&] { return Inflate(deflate64 ? 1 : 0); });
    if (outcome.failed) std::abort(); // nothing in memory mode may fail
    if (OutputPointer < area.get() || OutputPointer > area.get() + capacity) std::abort();
    MemoryRun run = {outcome.result, InputExhausted, OutputOverflow,
                     std::vector<uint8_t>(area.get(), OutputPointer), CompressedRemaining,
                     WindowHash()};
    EndMemoryStream();
    return run;
}

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_inflate: %s\n", what);
    std::abort();
}

// The window contents a stream starts from: zeros, or bytes of 1 to 7 random bits.
const std::vector<uint8_t> &WindowPattern(unsigned index) {
    static std::vector<std::vector<uint8_t>> patterns;
    if (patterns.empty())
        for (unsigned p = 0; p < WindowPatterns; ++p) {
            std::vector<uint8_t> bytes(DecodeWindowSize, 0);
            uint32_t x = p * 2654435761u;
            for (uint8_t &b : bytes) {
                x = x * 1103515245u + 12345u;
                b = uint8_t((x >> 16) & ((1u << p) - 1));
            }
            patterns.push_back(bytes);
        }
    return patterns[index % WindowPatterns];
}

// The small area: 0, 1 or some bytes, or around the size `produced` of the whole output; never
// larger than the large area, whose overflow it must then share.
size_t SmallArea(unsigned choice, size_t produced) {
    const size_t sizes[8] = {
        0, 1, 1500, 28673, produced / 2, produced ? produced - 1 : 0, produced, produced + 1};
    return std::min(sizes[choice & 7], LargeArea);
}

// Where the first difference lies, for the report of a failed check.
void ReportFirstDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    std::fprintf(stderr, "fuzz_inflate: %zu bytes decoded, %zu expected, first difference at %zu\n",
                 got.size(), want.size(), at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    HostInit();
    const bool deflate64 = data[0] & 1, structured = data[0] & 2;
    const size_t chunk = ChunkSizes[(data[0] >> 2) & 7];
    const unsigned smallChoice = data[0] >> 5;
    const std::vector<uint8_t> &window =
        WindowPattern(structured && size > 1 ? data[1] >> 3 & 7 : RawWindowPattern);
    auto restoreWindow = [&] { std::memcpy(DecodeWindow, window.data(), window.size()); };

    RecipeStream recipe;
    if (structured)
        recipe = WriteRecipeStream(data + 1, size - 1, deflate64, window.data());
    else
        recipe.stream.assign(data + 1, data + size);
    const std::vector<uint8_t> &stream = recipe.stream;
    const bool known = structured && !recipe.damaged; // recipe.output is what it decodes to

    restoreWindow();
    MemoryRun large = InflateInto(stream, deflate64, LargeArea);
    Check(large.result >= 0 && large.result <= 2, "result out of range");
    if (known) {
        if (large.output != recipe.output) ReportFirstDifference(large.output, recipe.output);
        Check(large.result == 0 && !large.overflow && large.output == recipe.output,
              "a valid stream does not decode to its bytes");
    }
    const size_t smallArea = SmallArea(smallChoice, large.output.size());
    restoreWindow();
    MemoryRun small = InflateInto(stream, deflate64, smallArea);
    Check(small.result == large.result && small.exhausted == large.exhausted,
          "a small area changes the result");
    Check(small.overflow == (large.overflow || large.output.size() > smallArea),
          "a small area's overflow is not marked");
    Check(small.output.size() <= large.output.size() &&
              std::equal(small.output.begin(), small.output.end(), large.output.begin()),
          "a small area holds other bytes");
    if (large.overflow) return 0; // too much output to compare in file mode

    const size_t exactChunk = stream.size() <= OneByteChunkLimit ? 1 : 39;
    for (size_t chunkSize : {exactChunk, chunk}) {
        restoreWindow();
        InflateRun file = InflateFileMode(stream, deflate64, chunkSize);
        Check(file.result == large.result, "file mode gives another result");
        Check(file.exhausted == large.exhausted, "file mode ends the input elsewhere");
        // A stream that decodes takes its input a byte at a time as its bits are used, either
        // way (a failed one may take the bytes of its bad code on one way only).
        Check(file.result != 0 || file.remaining == large.remaining,
              "file mode takes other input");
        Check(WindowHash() == large.window, "file mode leaves another window");
        if (file.output != large.output) ReportFirstDifference(file.output, large.output);
        Check(file.output == large.output, "file mode gives other bytes");
    }
    return 0;
}
