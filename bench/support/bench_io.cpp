/*
 * Feeds a decoder from one stream in memory and reduces its output to a checksum and a byte count.
 * BenchSetInput resets the shared state and must come before each decode; RefillInput then copies
 * the next chunk into InputBuffer, while FlushOutput and WriteBlock update RunningCrc and
 * OutputTaken. The failure hooks print a message and exit with status 1.
 */
#include "bench/support/bench_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/failure.h"
#include "base/stream.h"

static const uint8_t *SourceData; // the stream being decoded
static size_t SourceUsed;         // bytes of it handed to the reader so far
static size_t OutputTaken;        // bytes the output stage took since then

void BenchInit() {
    static bool ready;
    if (ready) return;
    ready = true;
    BuildCrcTable();
    InputBuffer = static_cast<uint8_t *>(std::calloc(IoBufferSize, 1));
    OutputBuffer = static_cast<uint8_t *>(std::calloc(IoBufferSize, 1));
    DecodeWindow = static_cast<uint8_t *>(std::calloc(DecodeBufferSize, 1));
}

void BenchSetInput(const uint8_t *data, size_t size) {
    BenchInit();
    SourceData = data;
    SourceUsed = 0;
    OutputTaken = 0;
    StartFileStream(int32_t(size));
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    RunningCrc = 0xFFFFFFFFu;
}

size_t BenchOutputSize() {
    return OutputTaken;
}

int32_t RefillInput() {
    int32_t n = CompressedRemaining;
    if (n <= 0) {
        InputAvailable = 0;
        return 0;
    }
    // Caps the copy at one chunk. Only SourceUsed advances here, so CompressedRemaining must fall
    // by the same amounts elsewhere for the copy to stay inside the source.
    if (n > InputChunkSize) n = InputChunkSize;
    std::memcpy(InputBuffer, SourceData + SourceUsed, size_t(n));
    SourceUsed += size_t(n);
    InputPointer = InputBuffer;
    InputAvailable = n;
    return n;
}

int FlushOutput() {
    // In memory mode the output stays in the caller's area.
    if (!MemoryMode) {
        UpdateCrc(OutputBuffer, size_t(OutputCount));
        OutputTaken += size_t(OutputCount);
        OutputPointer = OutputBuffer;
    }
    OutputCount = 0;
    return 0;
}

// Bypasses OutputBuffer, so bytes still staged there must be flushed first for the CRC-32 to take
// them in output order.
int WriteBlock(const uint8_t *bytes, uint32_t count) {
    UpdateCrc(bytes, count);
    OutputTaken += count;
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
