/*
 * Feeds the decoders from memory and takes their output, which is added to the CRC and counted
 * but, for entries, not kept. InitCheckStream must come first, then StartCheckStream before each
 * entry and RunDecoder around the decoder. Errors that do not return jump back to RunDecoder, so a
 * bad entry does not end the process.
 */
#include "tools/mksfx/check_stream.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypt/crypt.h"
#include "base/crc32.h"
#include "base/failure.h"
#include "base/stream.h"

uint64_t DecodedBytes;

namespace {

struct CheckSource {
    const uint8_t *next = nullptr; // the next compressed byte to read
    uint32_t left = 0;             // compressed bytes not yet read
    std::jmp_buf *frame = nullptr; // where FatalError and InternalError return to
    std::string failure;           // what they said
};
CheckSource Source;

void CountDecoded(const uint8_t *bytes, size_t count) {
    UpdateCrc(bytes, count);
    DecodedBytes += count;
}

[[noreturn]] void Fail(const std::string &what) {
    // Outside RunDecoder there is nowhere to jump to.
    if (!Source.frame) std::abort();
    Source.failure = what;
    std::longjmp(*Source.frame, 1);
}

} // namespace

void InitCheckStream() {
    // The first buffer doubles as the mark that everything is set up.
    if (InputBuffer) return;
    BuildCrcTable();
    InputBuffer = static_cast<uint8_t *>(std::calloc(IoBufferSize, 1));
    OutputBuffer = static_cast<uint8_t *>(std::calloc(IoBufferSize, 1));
    DecodeWindow = static_cast<uint8_t *>(std::calloc(DecodeBufferSize, 1));
}

void StartCheckStream(const uint8_t *data, uint32_t size) {
    Source.next = data;
    Source.left = size;
    MemoryMode = false;
    StartFileStream(int32_t(size));
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    RunningCrc = 0xFFFFFFFFu;
    DecodedBytes = 0;
}

int32_t RefillInput() {
    int32_t count = CompressedRemaining < InputChunkSize ? CompressedRemaining : InputChunkSize;
    // Asking for more than is left counts as the end of input; no partial chunk is delivered.
    if (count <= 0 || uint32_t(count) > Source.left) {
        InputAvailable = 0;
        return 0;
    }
    std::memcpy(InputBuffer, Source.next, size_t(count));
    Source.next += count;
    Source.left -= uint32_t(count);
    // Decrypts the copy in InputBuffer, not the source.
    if (CurrentEntry.flags & EntryEncrypted) DecryptBuffer(InputBuffer, size_t(count));
    InputPointer = InputBuffer;
    InputAvailable = count;
    return count;
}

int FlushOutput() {
    // In memory mode OutputPointer must stay put, since CheckCustomization derives the inflated
    // length from it.
    if (!MemoryMode) {
        CountDecoded(OutputBuffer, size_t(OutputCount));
        OutputPointer = OutputBuffer;
    }
    OutputCount = 0;
    return 0;
}

int WriteBlock(const uint8_t *bytes, uint32_t count) {
    CountDecoded(bytes, count);
    return 0;
}

// The entry decodes to more than its declared size: the program cuts it there and reports it
// as damaged, and so does the check, without decoding the rest of a bomb.
[[noreturn]] void OutputPastSize() {
    Fail("decodes to more than its declared size");
}

[[noreturn]] void FatalError(const char *text) {
    Fail(text);
}

[[noreturn]] void InternalError(const char *source, int line) {
    char what[80];
    std::snprintf(what, sizeof what, "internal error in %s at line %d", source, line);
    Fail(what);
}

bool RunDecoder(int (*decode)(), int *result, std::string *failure) {
    std::jmp_buf frame;
    Source.frame = &frame;
    // setjmp gives 0 at first and 1 after Fail, in which case *result is left untouched.
    bool returned = setjmp(frame) == 0;
    if (returned) *result = decode();
    // The frame dies with this function, so the pointer to it must not outlive it.
    Source.frame = nullptr;
    if (!returned) *failure = Source.failure;
    return returned;
}
