/*
 * Holds the shared state of the byte reader and the output stage, and sets it up for a stream in
 * memory or in a file. A start function must run before decoding; PutOutput then follows
 * MemoryMode, either filling the caller's area directly or collecting blocks for FlushOutput.
 */
#include "stream.h"

#include <cstring>

uint8_t *InputBuffer;
const uint8_t *InputPointer;
int32_t InputAvailable;
int32_t CompressedRemaining = -1;
bool InputExhausted;
bool MemoryMode;
EntryRecord CurrentEntry;

uint8_t *OutputBuffer;
uint8_t *OutputPointer;
uint8_t *OutputLimit;
bool OutputOverflow;
int32_t OutputCount;
uint8_t *DecodeWindow;
uint32_t OutputRoom = UnboundedOutput;

void StartMemoryStream(const uint8_t *bytes, int32_t count, uint8_t *area, uint32_t capacity) {
    InputPointer = bytes;
    InputAvailable = count;
    // Equal to InputAvailable, so both reach zero together and NextByte stops before it would call
    // RefillInput.
    CompressedRemaining = count;
    OutputPointer = area;
    OutputLimit = area + capacity;
    OutputOverflow = false;
    OutputCount = 0;
    MemoryMode = true;
}

void EndMemoryStream() {
    MemoryMode = false;
    InputPointer = nullptr;
    InputAvailable = 0;
    OutputPointer = nullptr;
    OutputLimit = nullptr;
}

void StartFileStream(int32_t count) {
    CompressedRemaining = count;
    InputAvailable = 0;
    InputPointer = InputBuffer;
    OutputRoom = UnboundedOutput;
}

void PutOutput(const uint8_t *bytes, uint32_t count) {
    if (MemoryMode) {
        uint32_t room = uint32_t(OutputLimit - OutputPointer);
        if (count > room) {
            OutputOverflow = true;
            count = room;
        }
        std::memcpy(OutputPointer, bytes, count);
        OutputPointer += count;
        return;
    }
    uint32_t fit = TakeOutputRoom(count);
    bool pastSize = fit < count;
    while (fit > 0) {
        // Never zero, because a full buffer is flushed at once below. With 28000 bytes waiting and
        // 1000 to put, 672 are copied, the buffer is flushed, and 328 follow.
        uint32_t piece = uint32_t(OutputBlockSize - OutputCount);
        if (piece > fit) piece = fit;
        std::memcpy(OutputPointer, bytes, piece);
        OutputPointer += piece;
        OutputCount += int32_t(piece);
        bytes += piece;
        fit -= piece;
        if (OutputCount == OutputBlockSize) FlushOutput();
    }
    if (pastSize) OutputPastSize();
}
