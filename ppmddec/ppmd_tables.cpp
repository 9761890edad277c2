// The decoder's constant tables, built once before main, and the processor's prefetching.
#include "ppmddec/ppmd_internal.h"

#if defined(__i386__) && !defined(__SSE__)
#include <cpuid.h>

bool PrefetchAvailable;

// Whether the processor has SSE, which brought the prefetch instructions (CPUID 1, EDX bit 25).
static bool ProcessorPrefetches() {
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE) != 0;
}
#endif

PpmdTableSet Tables;

const uint8_t EscapeSeedTable[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
const uint16_t BinaryEscapeBase[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051};

// The root estimator's fixed start, one 32-bit word laid little-endian over a SeeContext.
constexpr uint32_t RootSeeStart = 0x84ACAF8Fu;

// Size classes: four steps of 1, four of 2, four of 3, then steps of 4 up to 128 units.
static void BuildSizeClasses() {
    unsigned units = 0, i = 0;
    const unsigned steps[4] = {1, 2, 3, 4};
    for (unsigned group = 0; group < 4; ++group) {
        unsigned count = group < 3 ? 4 : FreeListCount - 12;
        for (unsigned k = 0; k < count; ++k) {
            units += steps[group];
            Tables.unitsForIndex[i++] = uint8_t(units);
        }
    }
    unsigned index = 0;
    for (unsigned n = 1; n <= MaxUnitsPerBlock; ++n) {
        if (Tables.unitsForIndex[index] < n) ++index;
        Tables.indexForUnits[n - 1] = uint8_t(index);
    }
}

void InitPpmdTables() {
#if defined(__i386__) && !defined(__SSE__)
    PrefetchAvailable = ProcessorPrefetches();
#endif
    BuildSizeClasses();

    Tables.suffixBinIndex[0] = 0;
    Tables.suffixBinIndex[1] = 2;
    for (unsigned i = 2; i < 256; ++i) Tables.suffixBinIndex[i] = i <= 10 ? 4 : 6;

    // 0..4 once each, then m = 5, 6, 7, ... repeated m − 4 times; the last value is cut short.
    unsigned i = 0;
    for (; i < 5; ++i) Tables.freqQuantizer[i] = uint8_t(i);
    for (unsigned m = 5; i < sizeof Tables.freqQuantizer; ++m)
        for (unsigned k = 0; k < m - 4 && i < sizeof Tables.freqQuantizer; ++k)
            Tables.freqQuantizer[i++] = uint8_t(m);

    SeeContext &root = Estimator.rootSee;
    root.meanSum = uint16_t(RootSeeStart & 0xFFFF);
    root.shift = uint8_t(RootSeeStart >> 16);
    root.count = uint8_t(RootSeeStart >> 24);
}

// The tables are ready before any entry can be decoded.
static struct TableBuilder {
    TableBuilder() { InitPpmdTables(); }
} BuildTablesAtStart;
