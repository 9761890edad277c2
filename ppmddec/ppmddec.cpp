// The decoder's entry: the parameter word, the lifetime of the model memory and the jump frame
// that every failure comes back through, and the output staging through DecodeWindow.
#include "ppmddec/ppmddec.h"

#include "ppmddec/ppmd_internal.h"
#include "base/failure.h"

DecoderRun Run;

// Parameter word fields.
constexpr unsigned OrderMask = 0x0F; // bits 0..3: order − 1
constexpr unsigned MemoryShift = 4;  // bits 4..11: memory in MiB − 1
constexpr unsigned MemoryMask = 0xFF;
constexpr unsigned MethodShift = 12; // bits 12..15: restoration method
constexpr int MinOrder = 2;
constexpr int MaxMethod = 2;

// InternalError lines of the staging-count consistency checks.
constexpr int StagePutLine = 153;
constexpr int StageFlushLine = 180;

[[noreturn]] void FailDecoding(int code) {
    Run.failure = code;
    std::longjmp(Run.frame, 1);
}

// Hands the staged bytes to WriteBlock.  False when the write reports failure.  Output beyond
// the entry's declared size (OutputRoom) is damage: what fits is written, then decoding stops.
bool FlushStaging() {
    if (Run.stageCount < 0 || Run.stageCount > int32_t(DecodeWindowSize))
        InternalError("ppmddec", StageFlushLine);
    if (Run.stageCount > 0) {
        uint32_t fit = TakeOutputRoom(uint32_t(Run.stageCount));
        if (fit > 0 && WriteBlock(DecodeWindow, fit) != 0) return false;
        if (fit < uint32_t(Run.stageCount)) FailDecoding(PpmdErrorPastSize);
        Run.stageCount = 0;
        Run.stagePos = DecodeWindow;
    }
    return true;
}

// StageByte when the window is full (or the count is broken).  A consistent model shrinks the
// range by at least 0.2 % per symbol, so fewer than 10,000 symbols fit between two input bytes:
// a full window without a byte taken since the last one means a damaged model that decodes at
// no cost, which would otherwise produce output for ever.
void StageByteSlow(uint8_t byte) {
    if (Run.stageCount < 0 || Run.stageCount > int32_t(DecodeWindowSize))
        InternalError("ppmddec", StagePutLine);
    if (Run.stageCount == int32_t(DecodeWindowSize)) {
        if (Run.bytesTaken == Run.bytesAtWindow) FailDecoding(PpmdErrorDamaged);
        Run.bytesAtWindow = Run.bytesTaken;
        if (!FlushStaging()) FailDecoding(PpmdErrorWriteFailed);
    }
    *Run.stagePos++ = byte;
    ++Run.stageCount;
}

int DecodePpmd() {
    Run.stagePos = DecodeWindow;
    Run.stageCount = 0;
    uint16_t first = 0, second = 0;
    if (NextByte(&first) == 0 || NextByte(&second) == 0) return PpmdErrorShortInput;
    unsigned word = unsigned(first) | unsigned(second) << 8;
    int order = int(word & OrderMask) + 1;
    uint32_t megabytes = ((word >> MemoryShift) & MemoryMask) + 1;
    int method = int(word >> MethodShift);
    if (order < MinOrder || method > MaxMethod) return PpmdErrorBadParameters;

    if (setjmp(Run.frame) != 0) {
        ReleaseModelMemory();
        return Run.failure;
    }
    if (!ReserveModelMemory(megabytes)) FailDecoding(PpmdErrorNoMemory);
    Run.bytesPastEnd = 0;
    Run.bytesTaken = Run.bytesAtWindow = 0;
    DecodeSymbols(order, method);
    if (!FlushStaging()) FailDecoding(PpmdErrorWriteFailed);
    ReleaseModelMemory();
    return 0;
}
