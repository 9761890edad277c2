// The byte stream between the archive and the decoders, and the output stage they push into.
//
// Every decoder (stored copy, inflate, PPMd) takes compressed bytes one at a time with
// `NextByte`, or in bulk straight from the current chunk (`InputPointer`, `InputAvailable`),
// and pushes decoded bytes into `OutputBuffer` (flushed with `FlushOutput`) or hands whole
// blocks to `WriteBlock`.  This header is portable: the stub implements `RefillInput`,
// `FlushOutput` and `WriteBlock` on top of its archive file and output file; the native tests,
// fuzzers and benchmarks implement them on top of memory (tests/support/host_io).
#pragma once

#include <cstdint>

constexpr int32_t InputChunkSize = 28672;  // a refill reads at most this many bytes
constexpr int32_t OutputBlockSize = 28672; // `FlushOutput` runs when this many bytes wait
constexpr uint32_t IoBufferSize = 28692;   // allocated size of InputBuffer and OutputBuffer
// DecodeWindow: its first DecodeWindowSize bytes are inflate's sliding window between streams
// and PPMd's output staging; inflate writes each 64 KiB lap of its output in the second window
// after them (see inflate/inflater.h), so that a match never wraps and the bytes written past
// one are never read before they are written again.
constexpr uint32_t DecodeWindowSize = 65536;
constexpr uint32_t DecodeBufferSize = 2 * DecodeWindowSize;

// --- Reader state (one instance; single-threaded) ---------------------------------------------
extern uint8_t *InputBuffer;        // chunk buffer, IoBufferSize bytes
extern const uint8_t *InputPointer; // next byte to hand out
extern int32_t InputAvailable;      // bytes left at InputPointer in the current chunk
extern int32_t CompressedRemaining; // bytes of the current stream not yet handed out
extern bool InputExhausted;         // set when NextByte could not deliver
extern bool MemoryMode;             // the stream and its output lie in memory

// The entry being extracted.  Bit 0 of `flags`: traditional Zip encryption; the reader then
// decrypts every chunk it reads.
struct EntryRecord {
    uint32_t flags;  // bit 0: encrypted; no other bit is set
    uint16_t method; // never filled; stays 0
};
constexpr uint32_t EntryEncrypted = 1u;
extern EntryRecord CurrentEntry;

// Reads the next chunk of the current stream into InputBuffer (at most InputChunkSize bytes and
// never past the stream's end), decrypts it when the entry is encrypted, points InputPointer at
// it and sets InputAvailable.  Returns the number of bytes now available, 0 when the stream is
// used up.  Ends the run on a read error.  Never runs in memory mode.
int32_t RefillInput();

// Delivers the next byte of the stream into the low 8 bits of *cell (high bits 0) and returns 8,
// or returns 0, sets InputExhausted and leaves *cell unchanged when the stream is used up.
inline int NextByte(uint16_t *cell) {
    if (CompressedRemaining <= 0) {
        InputExhausted = true;
        return 0;
    }
    if (InputAvailable <= 0 && RefillInput() <= 0) {
        InputExhausted = true;
        return 0;
    }
    --InputAvailable;
    --CompressedRemaining;
    *cell = *InputPointer++;
    return 8;
}

// Takes every byte left in the current chunk at once, refilling the chunk first when it is
// empty: points *bytes at them and returns their number, or returns 0 and sets InputExhausted
// at the end of the stream.  The effect is that of as many NextByte calls.
inline int32_t TakeChunk(const uint8_t **bytes) {
    if (CompressedRemaining <= 0 || (InputAvailable <= 0 && RefillInput() <= 0)) {
        InputExhausted = true;
        return 0;
    }
    int32_t n = InputAvailable;
    *bytes = InputPointer;
    InputPointer += n;
    InputAvailable = 0;
    CompressedRemaining -= n;
    return n;
}

// Points the reader at `count` compressed bytes in memory and the output at `area` of
// `capacity` bytes, and sets MemoryMode.  The stream's output never goes past the area: bytes
// that do not fit are dropped and OutputOverflow is set.
void StartMemoryStream(const uint8_t *bytes, int32_t count, uint8_t *area, uint32_t capacity);
// Clears MemoryMode, InputPointer and OutputPointer after a memory-mode stream.
void EndMemoryStream();

// Starts a file-mode stream of `count` bytes (an entry's compressed data).  Bytes left in
// InputBuffer by the previous stream are discarded, so they can never reach this one.  The
// stream's output is unbounded until the caller sets OutputRoom.
void StartFileStream(int32_t count);

// --- Output stage --------------------------------------------------------------------------------
extern uint8_t *OutputBuffer;  // IoBufferSize bytes; OutputBlockSize of them are used
extern uint8_t *OutputPointer; // where the next decoded byte goes
extern uint8_t *OutputLimit;   // memory mode: end of the caller's area
extern bool OutputOverflow;    // memory mode: the stream produced more than the area holds
extern int32_t OutputCount;    // bytes waiting in OutputBuffer
extern uint8_t *DecodeWindow;  // DecodeBufferSize bytes: inflate's window and lap, PPMd's staging
// File mode: bytes the current stream may still put out.  The extraction driver sets it to the
// entry's declared size; a stream that goes on beyond it is damaged, and its output is cut
// there (PutOutput, and PPMd's staging before WriteBlock).
extern uint32_t OutputRoom;
constexpr uint32_t UnboundedOutput = 0xFFFFFFFFu;

// Takes up to `count` bytes of OutputRoom and returns how many were taken: fewer than `count`
// once the stream is past its declared size.
inline uint32_t TakeOutputRoom(uint32_t count) {
    if (count > OutputRoom) count = OutputRoom;
    OutputRoom -= count;
    return count;
}

// Writes the OutputCount bytes waiting at OutputBuffer (CRC-32, file write, meter step, abort
// poll), then resets OutputPointer and OutputCount.  In memory mode only OutputCount is reset,
// so OutputPointer keeps advancing through the caller's area.  Returns 0; a failing write ends
// the run and does not return (in the stub, whose writer thread writes behind the decoder, at
// this call or at a later one).
int FlushOutput();

// Writes `count` (> 0) bytes at `bytes` without OutputBuffer, like FlushOutput; used while
// OutputBuffer is empty (PPMd entries).  Returns 0; failures end the run as for FlushOutput.
int WriteBlock(const uint8_t *bytes, uint32_t count);

// Ends the current file-mode stream, which produced more than OutputRoom allowed; the bytes
// that fitted are put out, the last of them still waiting in OutputBuffer.  Implemented, like
// FlushOutput, by each program: the stub ends the run with the entry's damaged-data message.
[[noreturn]] void OutputPastSize();

// Copies `count` decoded bytes to OutputPointer, flushing OutputBuffer whenever it fills.  In
// memory mode the copy stops at OutputLimit (OutputOverflow is set for the rest); in file mode
// it stops at OutputRoom, and then ends the stream through OutputPastSize.
void PutOutput(const uint8_t *bytes, uint32_t count);
