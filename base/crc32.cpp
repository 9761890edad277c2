#include "base/crc32.h"

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

uint32_t CrcTable[256];
uint32_t RunningCrc;
bool CrcFolding;

// CrcSlices[k][b] is the CRC contribution of byte b followed by k zero bytes; slice 0 is
// CrcTable itself.  Eight slices let the portable path fold eight input bytes per step.
static uint32_t CrcSlices[8][256];

static inline uint32_t LoadLittle32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The portable step: eight bytes per table round, then byte by byte.
static uint32_t SlicedCrc(uint32_t crc, const uint8_t *bytes, size_t count) {
    while (count >= 8) {
        uint32_t lo = crc ^ LoadLittle32(bytes);
        uint32_t hi = LoadLittle32(bytes + 4);
        crc = CrcSlices[7][lo & 0xFF] ^ CrcSlices[6][(lo >> 8) & 0xFF] ^
              CrcSlices[5][(lo >> 16) & 0xFF] ^ CrcSlices[4][lo >> 24] ^ CrcSlices[3][hi & 0xFF] ^
              CrcSlices[2][(hi >> 8) & 0xFF] ^ CrcSlices[1][(hi >> 16) & 0xFF] ^
              CrcSlices[0][hi >> 24];
        bytes += 8;
        count -= 8;
    }
    while (count--) crc = CrcStep(crc, *bytes++);
    return crc;
}

#ifdef CRC_FOLDING
// Folding with carry-less multiplication.  The register is XOR-ed into the first four bytes,
// after which the CRC of the data is the CRC, from a zero register, of any shorter message
// congruent to it modulo the polynomial.  Four 16-byte lanes run 64 bytes apart; each step
// multiplies a lane's two 64-bit halves by x^n mod P for the distance they move (512 bits
// forward, plus or minus the 32 bits between the halves' ends and the CRC's degree) and adds
// the data there.  The lanes are then folded into one 128 bits apart, and that one over any
// further 16-byte pieces; its 16 bytes and the rest go through the portable step.
//
// Each constant is x^n mod P, bit-reflected and shifted left by one (a carry-less product of
// two reflected values comes out one bit short of the top), P = 0x104C11DB7 unreflected:
constexpr uint64_t FoldBy512Low = 0x154442BD4;  // n = 512 + 32
constexpr uint64_t FoldBy512High = 0x1C6E41596; // n = 512 - 32
constexpr uint64_t FoldBy128Low = 0x1751997D0;  // n = 128 + 32
constexpr uint64_t FoldBy128High = 0x0CCAA009E; // n = 128 - 32

#define CRC_FOLDING_TARGET __attribute__((target("sse2,pclmul")))

CRC_FOLDING_TARGET static inline __m128i LoadLane(const uint8_t *at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// One lane moved forward by a constant's distance, plus the data there.
CRC_FOLDING_TARGET static inline __m128i FoldLane(__m128i lane, __m128i constant, __m128i data) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constant, 0x00),
                                       _mm_clmulepi64_si128(lane, constant, 0x11)),
                         data);
}

// The 32-bit Windows ABI keeps the stack 4-byte aligned only; force_align_arg_pointer realigns
// it for the 16-byte vector spills.
CRC_FOLDING_TARGET __attribute__((force_align_arg_pointer)) static uint32_t
FoldedCrc(uint32_t crc, const uint8_t *bytes, size_t count) {
    const __m128i by512 = _mm_set_epi64x(int64_t(FoldBy512High), int64_t(FoldBy512Low));
    const __m128i by128 = _mm_set_epi64x(int64_t(FoldBy128High), int64_t(FoldBy128Low));
    __m128i x0 = _mm_xor_si128(LoadLane(bytes), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = LoadLane(bytes + 16), x2 = LoadLane(bytes + 32), x3 = LoadLane(bytes + 48);
    bytes += 64;
    count -= 64;
    while (count >= 64) {
        x0 = FoldLane(x0, by512, LoadLane(bytes));
        x1 = FoldLane(x1, by512, LoadLane(bytes + 16));
        x2 = FoldLane(x2, by512, LoadLane(bytes + 32));
        x3 = FoldLane(x3, by512, LoadLane(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    __m128i x = FoldLane(FoldLane(FoldLane(x0, by128, x1), by128, x2), by128, x3);
    while (count >= 16) {
        x = FoldLane(x, by128, LoadLane(bytes));
        bytes += 16;
        count -= 16;
    }
    uint8_t lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lane), x);
    return SlicedCrc(SlicedCrc(0, lane, sizeof lane), bytes, count);
}

// Whether the processor has carry-less multiplication and SSE2, the instructions FoldedCrc uses.
static bool HasCarrylessMultiply() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) && (edx & bit_SSE2);
}
#endif

void BuildCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        CrcTable[i] = c;
        CrcSlices[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t prev = CrcSlices[k - 1][i];
            CrcSlices[k][i] = (prev >> 8) ^ CrcTable[prev & 0xFF];
        }
#ifdef CRC_FOLDING
    CrcFolding = HasCarrylessMultiply();
#endif
}

void UpdateCrc(const uint8_t *bytes, size_t count) {
#ifdef CRC_FOLDING
    if (CrcFolding && count >= CrcFoldingMinimum) {
        RunningCrc = FoldedCrc(RunningCrc, bytes, count);
        return;
    }
#endif
    RunningCrc = SlicedCrc(RunningCrc, bytes, count);
}
