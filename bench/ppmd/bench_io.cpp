/*
 * Feeds the PPMd decoder from a byte vector in memory and reduces its output to a CRC-32.
 * BenchDecode sets the source, output and CRC globals before it runs DecodePpmd; refills then copy
 * the stream in chunks, and output is hashed and dropped. As all of this state is global, only one
 * decode can run at a time.
 */
#include "bench_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "ppmddec/ppmd_internal.h"
#include "base/crc32.h"
#include "base/failure.h"
#include "base/stream.h"

static const uint8_t *SourceData; // the stream being decoded
static size_t SourceUsed;         // bytes of it handed to the reader so far

// CompressedRemaining is read but not lowered here; SourceUsed alone marks the copy position.
int32_t RefillInput() {
    int32_t n = CompressedRemaining;
    if (n <= 0) {
        InputAvailable = 0;
        return 0;
    }
    if (n > InputChunkSize) n = InputChunkSize;
    std::memcpy(InputBuffer, SourceData + SourceUsed, size_t(n));
    SourceUsed += size_t(n);
    InputPointer = InputBuffer;
    InputAvailable = n;
    return n;
}

int FlushOutput() {
    // Must come before the reset below, which discards the count of buffered bytes.
    UpdateCrc(OutputBuffer, size_t(OutputCount));
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    return 0;
}

int WriteBlock(const uint8_t *bytes, uint32_t count) {
    UpdateCrc(bytes, count);
    return 0;
}

[[noreturn]] void OutputPastSize() {
    FatalError("output past the declared size");
}

[[noreturn]] void FatalError(const char *text) {
    std::fprintf(stderr, "bench: FatalError: %s\n", text);
    std::exit(1);
}

[[noreturn]] void InternalError(const char *source, int line) {
    std::fprintf(stderr, "bench: InternalError %s %d\n", source, line);
    std::exit(1);
}

static void *HugePageMemory(size_t bytes) {
    void *memory = nullptr;
    if (posix_memalign(&memory, size_t(2) << 20, bytes) != 0) return nullptr;
    // Only a hint: if the kernel declines it, the memory still works with ordinary pages.
    madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
}

void BenchModelMemory(bool huge) {
    ModelMemorySource = huge ? HugePageMemory : std::malloc;
}

int BenchDecode(const std::vector<uint8_t> &stream, uint32_t *crc) {
    static bool ready;
    // The table and buffers are set up on the first call and kept for later ones.
    if (!ready) {
        ready = true;
        BuildCrcTable();
        InputBuffer = static_cast<uint8_t *>(std::calloc(IoBufferSize, 1));
        OutputBuffer = static_cast<uint8_t *>(std::calloc(IoBufferSize, 1));
        DecodeWindow = static_cast<uint8_t *>(std::calloc(DecodeWindowSize, 1));
    }
    SourceData = stream.data();
    SourceUsed = 0;
    StartFileStream(int32_t(stream.size()));
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    // CRC-32 starts from all ones and is inverted after decoding, whatever code DecodePpmd
    // returns.
    RunningCrc = 0xFFFFFFFFu;
    int code = DecodePpmd();
    *crc = ~RunningCrc;
    return code;
}
