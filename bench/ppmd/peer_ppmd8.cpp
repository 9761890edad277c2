/*
 * Runs one method 98 entry through the peer's decoder from memory and takes the CRC-32 and length
 * of what comes out. The first two bytes set up the model, the range decoder then pulls the rest
 * through ReadInput, and the decoded bytes are checksummed a window at a time. Calls share Model,
 * the window and RunningCrc, so they must not overlap.
 */
#include "bench/ppmd/peer_ppmd8.h"

#include <cstdlib>
#include <vector>

extern "C" {
#include "Ppmd8.h"
}

#include "base/crc32.h"
#include "base/stream.h"

namespace {

// The peer's byte source over memory: zeros once the stream is used up.
struct MemoryInput {
    IByteIn vt; // first, so that the peer's interface pointer is the record's address
    const uint8_t *next;
    const uint8_t *end;
};

Byte ReadInput(IByteInPtr p) {
    MemoryInput *in = reinterpret_cast<MemoryInput *>(const_cast<IByteIn *>(p));
    return in->next != in->end ? *in->next++ : 0;
}

void *Allocate(ISzAllocPtr, size_t bytes) {
    return std::malloc(bytes);
}
void Release(ISzAllocPtr, void *address) {
    std::free(address);
}
const ISzAlloc Allocator = {Allocate, Release};

CPpmd8 Model;

// Parameter word fields of method 98.
constexpr unsigned OrderMask = 0x0F; // bits 0..3: order − 1
constexpr unsigned MemoryShift = 4;  // bits 4..11: memory in MiB − 1
constexpr unsigned MemoryMask = 0xFF;
constexpr unsigned MethodShift = 12; // bits 12..15: restoration method

} // namespace

int PeerPpmd8Decode(const uint8_t *stream, size_t size, uint32_t *crc, uint32_t *produced) {
    static std::vector<uint8_t> window(DecodeWindowSize);
    if (size < 2) return 1;
    unsigned word = unsigned(stream[0]) | unsigned(stream[1]) << 8;
    MemoryInput input = {{ReadInput}, stream + 2, stream + size};
    Ppmd8_Construct(&Model);
    // A word of 0x00F5 has 0x0F in its memory field, giving 16 << 20 bytes, 5 in its order field,
    // giving order 6, and restoration method 0.
    if (!Ppmd8_Alloc(&Model, (((word >> MemoryShift) & MemoryMask) + 1) << 20, &Allocator))
        return 1;
    Model.Stream.In = &input.vt;
    // Starts as an error so that a range decoder that fails to initialise skips the loop and still
    // returns 1.
    int symbol = PPMD8_SYM_ERROR;
    RunningCrc = 0xFFFFFFFFu;
    uint32_t total = 0;
    if (Ppmd8_Init_RangeDec(&Model)) {
        Ppmd8_Init(&Model, (word & OrderMask) + 1, word >> MethodShift);
        uint8_t *const start = window.data(), *const end = start + window.size();
        uint8_t *at = start;
        while ((symbol = Ppmd8_DecodeSymbol(&Model)) >= 0) {
            *at++ = uint8_t(symbol);
            if (at == end) {
                UpdateCrc(start, window.size());
                total += uint32_t(window.size());
                at = start;
            }
        }
        UpdateCrc(start, size_t(at - start));
        total += uint32_t(at - start);
    }
    Ppmd8_Free(&Model, &Allocator);
    *crc = ~RunningCrc;
    *produced = total;
    return symbol == PPMD8_SYM_END ? 0 : 1;
}
