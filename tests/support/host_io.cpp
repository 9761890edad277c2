/*
 * Feeds the decoders from memory and collects what they write. HostSetInput resets the stream,
 * RefillInput then copies the source into InputBuffer chunk by chunk, and FlushOutput and
 * WriteBlock both deliver through TakeBlock. A failure hook records its cause in the active
 * outcome and jumps back to the innermost HostRun. All of this state is global, so one stream runs
 * at a time.
 */
#include "host_io.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/failure.h"
#include "base/stream.h"
#include "crypt/crypt.h"

std::vector<uint8_t> HostOutput;
std::vector<size_t> HostBlocks;
int HostRefills;
long long HostOutputLimit = -1;
uint32_t HostOutputRoom = UnboundedOutput;
const char HostPastSizeText[] = "host: output past the declared size";

static const uint8_t *SourceData;
static size_t SourceSize;
static size_t SourceUsed;
static size_t SourceChunk;
// Bytes of InputBuffer that the last refill filled; every byte beyond them is zero.
static size_t FilledBytes;

static std::jmp_buf *ActiveFrame;
static HostOutcome *ActiveOutcome;

void HostInit() {
    HostAllocateBuffers();
}

void HostSetInput(const uint8_t *data, size_t size, size_t chunk) {
    HostInit();
    // The source is not copied, so the caller must keep it alive until decoding ends.
    SourceData = data;
    SourceSize = size;
    SourceUsed = 0;
    SourceChunk = chunk == 0 || chunk > size_t(InputChunkSize) ? size_t(InputChunkSize) : chunk;
    HostOutput.clear();
    HostBlocks.clear();
    HostRefills = 0;
    MemoryMode = false;
    StartFileStream(int32_t(size));
    // HostOutputRoom is read only here, so a test must set it before this call.
    OutputRoom = HostOutputRoom;
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    RunningCrc = 0xFFFFFFFFu;
}

// Clears what the previous chunk left in InputBuffer beyond the first `count` bytes, so that
// no stale byte lies behind the new chunk (clearing only those keeps one-byte chunks cheap).
static void ClearStaleInput(size_t count) {
    // After a chunk of 100 bytes, one of 30 clears bytes 30 to 99.
    if (FilledBytes > count) std::memset(InputBuffer + count, 0, FilledBytes - count);
    FilledBytes = count;
}

int32_t RefillInput() {
    int32_t n = CompressedRemaining;
    if (n <= 0) {
        ClearStaleInput(0);
        InputAvailable = 0;
        return 0;
    }
    if (size_t(n) > SourceChunk) n = int32_t(SourceChunk);
    size_t left = SourceSize - SourceUsed;
    // CompressedRemaining is the stream's own count, so it is checked against the bytes really
    // left before the copy.
    if (size_t(n) > left) {
        ClearStaleInput(0);
        FatalError("host: read past the end of the source");
    }
    ClearStaleInput(size_t(n));
    std::memcpy(InputBuffer, SourceData + SourceUsed, size_t(n));
    SourceUsed += size_t(n);
    ++HostRefills;
    // Decryption works on the copy, which leaves the caller's source unchanged for another run.
    if (CurrentEntry.flags & EntryEncrypted) DecryptBuffer(InputBuffer, size_t(n));
    InputPointer = InputBuffer;
    InputAvailable = n;
    return n;
}

static void TakeBlock(const uint8_t *bytes, size_t count) {
    UpdateCrc(bytes, count);
    HostOutput.insert(HostOutput.end(), bytes, bytes + count);
    HostBlocks.push_back(count);
    // The block is recorded before the check, so the one that crosses the limit is kept whole:
    // with limit 10, two blocks of 8 fail with 16 bytes in HostOutput. Reaching the limit exactly
    // is no failure.
    if (HostOutputLimit >= 0 && (long long)HostOutput.size() > HostOutputLimit)
        FatalError("host: output limit reached");
}

int FlushOutput() {
    // In memory mode the bytes are already in the caller's area, so nothing goes to HostOutput or
    // the CRC.
    if (MemoryMode) {
        OutputCount = 0;
        return 0;
    }
    TakeBlock(OutputBuffer, size_t(OutputCount));
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    return 0;
}

int WriteBlock(const uint8_t *bytes, uint32_t count) {
    if (!bytes || count == 0) InternalError("sfxhead", 1349);
    TakeBlock(bytes, count);
    return 0;
}

[[noreturn]] void OutputPastSize() {
    if (OutputCount > 0) FlushOutput();
    FatalError(HostPastSizeText);
}

[[noreturn]] void FatalError(const char *text) {
    if (!ActiveFrame) std::abort();
    ActiveOutcome->failed = true;
    ActiveOutcome->fatalText = text;
    // The jump skips destructors, so a decoder run under HostRun must not rely on them. HostRun
    // treats both jump values alike; the recorded fields tell the two failures apart.
    std::longjmp(*ActiveFrame, 2);
}

[[noreturn]] void InternalError(const char *source, int line) {
    if (!ActiveFrame) std::abort();
    ActiveOutcome->failed = true;
    ActiveOutcome->internalSource = source;
    ActiveOutcome->internalLine = line;
    std::longjmp(*ActiveFrame, 1);
}

HostOutcome HostRun(int (*body)(void *), void *context) {
    HostInit();
    HostOutcome outcome;
    std::jmp_buf frame;
    // Saving the outer frame lets runs nest: an inner failure returns to the inner call, and later
    // ones reach the outer one again. After a failure result stays 0, so failed must be tested
    // first.
    std::jmp_buf *outerFrame = ActiveFrame;
    HostOutcome *outerOutcome = ActiveOutcome;
    ActiveFrame = &frame;
    ActiveOutcome = &outcome;
    if (setjmp(frame) == 0) outcome.result = body(context);
    ActiveFrame = outerFrame;
    ActiveOutcome = outerOutcome;
    return outcome;
}

std::vector<uint8_t> HostMemoryStream(const uint8_t *data, size_t size, size_t capacity,
                                      int (*decoder)(void *), void *context, bool *overflow,
                                      int *result) {
    HostInit();
    std::vector<uint8_t> area(capacity);
    StartMemoryStream(data, int32_t(size), area.data(), uint32_t(capacity));
    HostOutcome outcome = HostRun(decoder, context);
    // The produced size and overflow flag are taken before EndMemoryStream closes the stream they
    // describe. HostRun catches failures, so that close is reached after them too.
    size_t produced = size_t(OutputPointer - area.data());
    if (overflow) *overflow = OutputOverflow;
    if (result) *result = outcome.result;
    EndMemoryStream();
    area.resize(produced);
    return area;
}
