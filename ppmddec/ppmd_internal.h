// Internal interface of the PPMd decoder: the records that live in the model memory, the state
// of each part (tables, allocator, model, escape estimation, run), the range decoder, and the
// checked conversions from stored references to records.
//
// Every reference stored inside the model memory, and every position the allocator keeps, is a
// 32-bit value naming one byte of that memory; 0 is "none".  The bytes of the memory have the
// references Heap.origin to Heap.end − 1, in order and without wrapping.  On a 32-bit host a
// reference is the byte's address, so that following one costs no addition; on a 64-bit host it
// is Heap.origin plus the byte's offset, with Heap.origin 0 (the first text byte, which is never
// stored as a successor) unless a test moves it.  So the records have the same size on every
// host.  References read back from the model memory are checked before they are followed: a
// damaged stream can make the model follow a text position or a freed unit, and the check
// turns that into PpmdErrorDamaged through the run's jump frame instead of a stray access.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "ppmddec/ppmddec.h"
#include "base/stream.h"

// --- Format constants ------------------------------------------------------------------------
constexpr uint32_t UnitSize = 12;          // bytes per allocation unit (one context record)
constexpr uint32_t StateSize = 6;          // bytes per state record; two states fill a unit
constexpr unsigned FreeListCount = 38;     // size classes of the allocator
constexpr unsigned MaxUnitsPerBlock = 128; // largest size class: a block of 256 states
constexpr int MaxOrder = 16;               // the order field holds order − 1 in four bits
constexpr uint32_t Mebibyte = 1u << 20;    // the memory field counts mebibytes
constexpr unsigned FrequencyLimit = 124;   // a state above this after a reward halves its context
constexpr unsigned BinaryFrequencyLimit = 196; // a binary state's frequency stops growing here
constexpr uint32_t FreeStamp = 0xFFFFFFFFu;    // first word of every free block
constexpr unsigned BinarySeeRows = 25;         // BinarySee rows: quantised frequencies 0..24
constexpr unsigned BinarySeeColumns = 64;      // BinarySee columns: context features
constexpr unsigned SeeRows = 24;               // SeeTable rows: quantised state counts
constexpr unsigned SeeColumns = 32;            // SeeTable columns: context features
constexpr uint32_t BinaryScaleBits = 14;       // binary probabilities are out of 1 << 14
constexpr uint32_t RangeTop = 1u << 24;        // normalise while the interval's top byte is settled
constexpr uint32_t RangeBottom = 1u << 15;     // ... or while the range is this small
constexpr unsigned LowOrderLimit = 9; // pruning keeps bare binary contexts up to this order

// Context flag bits.
constexpr uint8_t FlagHalved = 0x04;       // the context's frequencies have been halved
constexpr uint8_t FlagHighSymbol = 0x08;   // some state's symbol is 0x40 or above
constexpr uint8_t FlagHighLeading = 0x10;  // the symbol that led into the context is 0x40 or above
constexpr unsigned HighSymbolStart = 0x40; // symbols from here on count as high for the flags

// Limits of this implementation, not of the stream format: each is far beyond what a stream
// from a compressor reaches, and only stops a damaged model.
constexpr uint32_t PastEndReadLimit = 4; // range decoder reads past the end before giving up
// Suffix steps within one symbol.  Contexts are at most MaxOrder deep; only suffix links that
// form a cycle come near this.
constexpr unsigned SuffixWalkLimit = 4 * MaxOrder;
// States stacked while building successors: ModelOrder + 1 at most.
constexpr unsigned SuccessorStackSize = MaxOrder + 1;

// --- Records inside the model memory ---------------------------------------------------------
// All fields are bytes, so the records have alignment 1 and can sit at any offset; 16- and
// 32-bit fields are read and written with Load16/Store16 and Load32/Store32.

// A symbol seen in a context: the symbol, its frequency and where its successor context is.
struct PpmState {
    uint8_t symbol;       // the byte value
    uint8_t frequency;    // its count in this context
    uint8_t successor[4]; // none, a text position (below UnitsBase) or a context (at or above)
};
static_assert(sizeof(PpmState) == StateSize, "two states must fill one unit");

// One context: the states that followed a string of up to ModelOrder symbols.
struct PpmContext {
    uint8_t stateCount;      // number of states − 1: 0 binary (state inline), 255 all symbols
    uint8_t flags;           // FlagHalved, FlagHighSymbol, FlagHighLeading
    uint8_t frequencySum[2]; // states' frequencies plus the escape weight; binary: inline state
    uint8_t states[4];       // the states block; binary: the inline state's successor
    uint8_t suffix[4];       // the context one order lower; none for the root
};
static_assert(sizeof(PpmContext) == UnitSize, "a context is one unit");

// The first unit of every free block.
struct FreeBlock {
    uint8_t stamp[4]; // FreeStamp
    uint8_t next[4];  // next block of the same free list, or none
    uint8_t units[4]; // recorded length in units
};
static_assert(sizeof(FreeBlock) == UnitSize, "a free block header is one unit");

inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
// The 16-bit frequency sum is little-endian: over a binary context's inline state its value is
// the symbol plus 256 times the frequency, which the model update reads on purpose.  On a
// little-endian host (all of ours) that is a plain 16-bit access, which also lets the processor
// forward a stored sum to the load that follows (two byte stores cannot be forwarded to one
// 16-bit load).
inline uint32_t Load16(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
#else
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
#endif
}
inline void Store16(uint8_t *p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
#else
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
#endif
}

// --- Constant tables (ppmd_tables.cpp) -------------------------------------------------------
struct PpmdTableSet {
    uint8_t unitsForIndex[FreeListCount];    // block size in units of each free list
    uint8_t indexForUnits[MaxUnitsPerBlock]; // [n − 1]: smallest list whose blocks hold n units
    uint8_t suffixBinIndex[256];             // BinarySee column part from a suffix's state count
    uint8_t freqQuantizer[260];              // frequency or state count to a table row
};
extern PpmdTableSet Tables;
extern const uint8_t EscapeSeedTable[16];  // escape weight by binary probability >> 10
extern const uint16_t BinaryEscapeBase[8]; // initial binary escape weights by column

// --- Allocator (ppmd_alloc.cpp) -------------------------------------------------------------
struct ModelHeap {
    uint8_t *memory;         // ModelMemory, from std::malloc; null when none is held
    uint32_t size;           // its size S in bytes; 0 when none is held
    uint32_t origin;         // the reference of its first byte
    uint32_t end;            // origin + size: the reference just past its last byte
    uintptr_t base;          // the address of reference 0: memory − origin
    uint32_t textPos;        // TextPos: next free byte of the text area
    uint32_t unitsBase;      // UnitsBase: start of the units area (change with MoveUnitsBase)
    uint32_t unitsAbove;     // units from UnitsBase to the end of the memory
    uint32_t freeLow;        // FreeLow: start of the unallocated gap (blocks are cut upward)
    uint32_t freeHigh;       // FreeHigh: end of the gap (context units are cut downward)
    uint32_t mergeCountdown; // MergeCountdown: 0 makes the next slow allocation coalesce
    uint32_t listCount[FreeListCount]; // blocks on each free list
    uint32_t listFirst[FreeListCount]; // first block of each free list, 0 when empty
};
extern ModelHeap Heap;
// Where the model memory comes from; tests replace it to see a failed reservation.
extern void *(*ModelMemorySource)(size_t bytes);
// On a 64-bit host, the reference that the first byte of the model memory gets (0); tests move
// it to show that no check relies on where references start, as on a 32-bit host.
extern uint32_t OffsetOrigin;

// Every operation that returns a block returns 0 when the model memory is exhausted.  The list
// operations and the allocations of single context units are inline (below, after the
// references), since the model update and the pruning run through them for every context.
bool ReserveModelMemory(uint32_t megabytes);
void ReleaseModelMemory();
void ResetModelMemory();
void MoveUnitsBase(uint32_t unitsBase);
uint32_t TakeUnits(unsigned units);
// A block of size class `index` when neither its list nor the gap can serve: after coalescing,
// from a larger list, or cut just below UnitsBase out of the text area.
uint32_t TakeUnitsSlow(unsigned index);
uint32_t GrowBlock(uint32_t block, unsigned units);
uint32_t ShrinkBlock(uint32_t block, unsigned oldUnits, unsigned newUnits);
// Frees the context unit at UnitsBase: the text area grows over it.
void ReturnBaseUnit();
// LiftBlock's move of `block` (of `units` units) into the first block of its list.
uint32_t LiftListedBlock(uint32_t block, unsigned units);
void AbsorbFreedUnits();
void CoalesceFreeBlocks();
uint32_t ModelMemoryInUse();

// --- Context model (ppmd_model.cpp, ppmd_restore.cpp) ---------------------------------------
struct ModelState {
    uint32_t root;           // the order-0 context (always the top unit of the memory)
    uint32_t longestContext; // LongestContext: the highest-order context for the next symbol
    uint32_t matchedState;   // MatchedState: the state the last decode found; 0 after an escape
    int32_t orderDrop;       // OrderDrop: escapes and missing successors not yet made good
    int32_t hitRun;          // HitRun: run of hits; its sign selects BinarySee columns
    int32_t hitRunStart;     // HitRunStart: −min(ModelOrder, 12) − 1
    int32_t escapeSeed;      // EscapeSeed: weight from the last binary escape
    uint8_t lastHit;         // LastHit: the previous decision found the predicted state
    int32_t modelOrder;      // ModelOrder: 2..16
    int32_t restoreMethod;   // RestoreMethod: 0 restart, 1 cut off, 2 freeze, 3 frozen
    uint32_t treeBudget;     // contexts the running pruning or freezing walk may still visit
};
extern ModelState Model;

void StartModel(int order, int method);
// Adds the symbol of MatchedState, found in context `current`, to the model.
void LearnSymbol(uint32_t current);
// Undoes the update that ran out of memory at context `stopped` and restores the model.
void RecoverModel(uint32_t stopped, uint32_t current, uint32_t successor);
uint32_t PruneContext(uint32_t context, int order);
uint32_t DropBinaryContexts(uint32_t context, int order);
void TrimContext(PpmContext *context, unsigned oldUnits, unsigned scale);

// --- Escape estimation (ppmd_symbols.cpp) ----------------------------------------------------
// A secondary escape estimator (process memory, not model memory).
struct SeeContext {
    uint16_t meanSum; // scaled running sum of escape frequencies
    uint8_t shift;    // scale of meanSum; adaptation stops at 7
    uint8_t count;    // decisions left until the next rescale
};
static_assert(sizeof(SeeContext) == 4, "the root estimator is initialised as one 32-bit word");

// The exclusions of masked decoding: a set of symbols that lives from an escape to the next
// symbol found (when ResetMask clears it) and is empty whenever the model starts.
constexpr uint8_t SymbolOpen = 0xFF;  // SymbolMask entry of a symbol that may be decoded
constexpr uint8_t SymbolExcluded = 0; // ... of one already tried since the last escape

struct EstimatorState {
    uint16_t binarySee[BinarySeeRows][BinarySeeColumns]; // BinarySee: hit probability / 16384
    SeeContext seeTable[SeeRows][SeeColumns]; // SeeTable: escape estimators for masked decoding
    SeeContext rootSee;      // RootSee: for contexts holding all 256 symbols; set at start only
    uint8_t symbolMask[256]; // SymbolMask: SymbolOpen or SymbolExcluded
    uint8_t maskedCount;     // MaskedCount: excluded symbols − 1
};
extern EstimatorState Estimator;

void ResetEscapeEstimators();
void ResetMask();

// --- Range decoder and run (ppmddec.cpp, ppmd_symbols.cpp) ----------------------------------
// The range decoder of the decoding loop (a local there, so that it stays in registers).
struct RangeDecoder {
    uint32_t low;   // lower end of the current interval
    uint32_t range; // width of the current interval
    uint32_t code;  // the last 32 bits read from the stream
};

// What a symbol decoder decided: the interval [lowCount, highCount) on its frequency scale,
// and the range per step of that scale (range / scale, or range >> 14 for a binary decision).
struct Decision {
    uint32_t lowCount;  // start of the decided interval
    uint32_t highCount; // its end
    uint32_t unit;      // range per step of the scale
};

struct DecoderRun {
    std::jmp_buf frame;     // armed by DecodePpmd; FailDecoding jumps here
    int failure;            // the code carried by the jump
    uint8_t *stagePos;      // next free byte of DecodeWindow
    int32_t stageCount;     // bytes staged in DecodeWindow, 0..DecodeWindowSize
    uint32_t bytesPastEnd;  // range decoder reads after the input ran out
    uint32_t bytesTaken;    // bytes the range decoder has taken (past-end reads included)
    uint32_t bytesAtWindow; // bytesTaken when DecodeWindow last filled up
};
extern DecoderRun Run;

// Starts the range decoder and the model of `order` and restoration `method`, then decodes
// symbols into the output staging until the escape out of the root.
void DecodeSymbols(int order, int method);
// One turn of the decoding loop: decodes a symbol in LongestContext (escaping down the suffixes
// as needed), stages it and updates the model.  False at the escape out of the root.
bool DecodeOneSymbol(RangeDecoder *rc);
// The symbol decoders: each decides on the range decoder's state and returns the interval;
// Model.matchedState is the found state, or 0 after an escape.
Decision DecodeBinary(PpmContext *context, const RangeDecoder &rc);
Decision DecodeUnmasked(PpmContext *context, const RangeDecoder &rc);
Decision DecodeMasked(PpmContext *context, RangeDecoder rc);
// Halves the frequencies of `context` after MatchedState grew past FrequencyLimit.
void HalveContext(PpmContext *context);

// Ends the decoding of the entry with `code`: jumps to DecodePpmd, which releases the model
// memory and returns the code.
[[noreturn]] void FailDecoding(int code);

// Output staging: bytes collect in DecodeWindow and leave in full windows through WriteBlock.
bool FlushStaging();
void StageByteSlow(uint8_t byte);
inline void StageByte(uint8_t byte) {
    if (uint32_t(Run.stageCount) < DecodeWindowSize) {
        *Run.stagePos++ = byte;
        ++Run.stageCount;
        return;
    }
    StageByteSlow(byte);
}

// The next input byte for the range decoder; after the input has run out, zeros, until more
// than PastEndReadLimit of them have been asked for.
inline uint32_t CoderInputByte() {
    uint16_t cell;
    ++Run.bytesTaken;
    if (NextByte(&cell) != 0) return cell;
    if (++Run.bytesPastEnd > PastEndReadLimit) FailDecoding(PpmdErrorInputExhausted);
    return 0;
}

// low = 0, range = 0xFFFFFFFF, and the first four stream bytes in code, the first one highest.
inline void StartRangeDecoder(RangeDecoder *rc) {
    rc->low = 0;
    rc->code = 0;
    rc->range = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) rc->code = rc->code << 8 | CoderInputByte();
}

// The range per step of a frequency scale.  A scale the range cannot resolve happens only in a
// damaged model.
inline uint32_t FrequencyUnit(const RangeDecoder &rc, uint32_t scale) {
    if (scale == 0 || rc.range / scale == 0) FailDecoding(PpmdErrorDamaged);
    return rc.range / scale;
}

// Whether the decoder's count on a scale of `unit` per step, (code − low) / unit, lies below
// `total`: the same as code − low < total × unit (unit ≥ 1), which a multiplication answers
// without the division.  The product is exact in 32 bits whenever total is at most the scale
// that `unit` divides the range by (total × unit ≤ range): a binary decision's probability is
// below 1 << 14 on a unit of range >> 14, and every running total of a multi-state context
// stays within its scale.  Only a damaged model's frequency sum can fall below its states'
// frequencies; the wrapped product then picks some interval of the scale or an escape, as a
// wrong decision would, and every reference that follows is still checked.
inline bool CountBelow(const RangeDecoder &rc, uint32_t unit, uint32_t total) {
    return rc.code - rc.low < total * unit;
}

// Narrows the interval to the decided one.
inline void ConsumeInterval(RangeDecoder *rc, Decision d) {
    rc->low += d.unit * d.lowCount;
    rc->range = d.unit * (d.highCount - d.lowCount);
}

// Shifts settled bytes out and reads new ones in until the interval is wide again.
inline void NormaliseRange(RangeDecoder *rc) {
    for (;;) {
        if ((rc->low ^ (rc->low + rc->range)) >= RangeTop) {
            if (rc->range >= RangeBottom) return;
            rc->range = (0u - rc->low) & (RangeBottom - 1);
        }
        rc->code = rc->code << 8 | CoderInputByte();
        rc->range <<= 8;
        rc->low <<= 8;
    }
}

// --- References and records ------------------------------------------------------------------
#if UINTPTR_MAX == UINT32_MAX
constexpr bool RefsAreAddresses = true;
#else
constexpr bool RefsAreAddresses = false;
#endif

// The address of reference 0: Heap.base, which on a 32-bit host is always 0.
inline uintptr_t RefBase() {
    return RefsAreAddresses ? 0 : Heap.base;
}

template <class T> inline T *At(uint32_t ref) {
    return reinterpret_cast<T *>(RefBase() + ref);
}

// Starts loading the model memory at `ref` into the cache ahead of its use, so that loads that
// depend on each other overlap with other work.  Only a hint: it changes nothing, and it never
// faults, so `ref` may be any value read from the model memory (a prefetch of an address that
// is not mapped is dropped by the processor).  The i686 build may run on a processor without
// the instruction (it came with SSE), so there it is taken only where InitPpmdTables found it.
#if defined(__i386__) && !defined(__SSE__)
extern bool PrefetchAvailable;
inline void PrefetchModel(uint32_t ref) {
    if (PrefetchAvailable) __asm__("prefetcht0 (%0)" : : "r"(At<const char>(ref)));
}
#else
inline void PrefetchModel(uint32_t ref) {
    __builtin_prefetch(At<uint8_t>(ref));
}
#endif

inline uint32_t RefOf(const void *record) {
    return uint32_t(reinterpret_cast<uintptr_t>(record) - RefBase());
}

// --- Free lists and context units ------------------------------------------------------------
inline uint32_t UnitsOf(unsigned index) {
    return Tables.unitsForIndex[index];
}
inline unsigned IndexOf(uint32_t units) {
    return Tables.indexForUnits[units - 1];
}
inline FreeBlock *BlockAt(uint32_t ref) {
    return At<FreeBlock>(ref);
}

// Pushes `block` onto list `index` with `units`; `base` is RefBase() (passed in so that loops
// over blocks need not reload it after every write to the model memory).
inline void PushBlock(uintptr_t base, unsigned index, uint32_t block, uint32_t units) {
    FreeBlock *b = reinterpret_cast<FreeBlock *>(base + block);
    Store32(b->next, Heap.listFirst[index]);
    Heap.listFirst[index] = block;
    Store32(b->stamp, FreeStamp);
    Store32(b->units, units);
    ++Heap.listCount[index];
}
inline void PushFreeBlock(unsigned index, uint32_t block, uint32_t units) {
    PushBlock(RefBase(), index, block, units);
}

// The highest distance from the origin at which a block of list `index` fits in the memory: the
// check of a list link.  (Blocks are at most 128 units, far less than any memory size.)
inline uint32_t LinkLimit(unsigned index) {
    return Heap.size - UnitsOf(index) * UnitSize;
}
// Whether `next`, read as a link of a list whose LinkLimit is `linkLimit`, is 0 or a block of the
// list's size inside the memory whose first byte has the reference `origin`.
inline bool LinkFits(uint32_t next, uint32_t origin, uint32_t linkLimit) {
    return next - origin <= linkLimit || next == 0;
}

// Pops the first block of a non-empty list.
inline uint32_t PopFreeBlock(unsigned index) {
    uint32_t block = Heap.listFirst[index];
    uint32_t next = Load32(BlockAt(block)->next);
    if (!LinkFits(next, Heap.origin, LinkLimit(index))) FailDecoding(PpmdErrorDamaged);
    PrefetchModel(next); // the next pop reads its link
    Heap.listFirst[index] = next;
    --Heap.listCount[index];
    return block;
}

// One unit for a context: from the top of the gap, else from list 0, else the slow way.
inline uint32_t TakeContextUnit() {
    if (Heap.freeHigh != Heap.freeLow) return Heap.freeHigh -= UnitSize;
    if (Heap.listFirst[0] != 0) return PopFreeBlock(0);
    return TakeUnitsSlow(0);
}

// A block of `units` units goes back to the list of its size class, at the class's size.
inline void ReturnUnits(uint32_t block, unsigned units) {
    unsigned index = IndexOf(units);
    PushFreeBlock(index, block, UnitsOf(index));
}

// A context unit goes back to list 0, or to the text area when it lies at UnitsBase.
inline void ReturnContextUnit(uint32_t unit) {
    if (unit != Heap.unitsBase)
        PushFreeBlock(0, unit, 1);
    else
        ReturnBaseUnit();
}

// LiftBlock leaves blocks alone that lie further than this above UnitsBase.
constexpr uint32_t LiftReach = 16384;

// A states block of `units` units that pruning keeps: moved into the first block of its list
// when that lies below it, near UnitsBase, so that the text area can grow over the old place.
inline uint32_t LiftBlock(uint32_t block, unsigned units) {
    if (block - Heap.unitsBase > LiftReach || block > Heap.listFirst[IndexOf(units)]) return block;
    return LiftListedBlock(block, units);
}

// The context at `ref`, which must be a whole unit inside the units area.  One comparison:
// multiplying the distance from UnitsBase by the inverse of 3 and rotating by 2 divides it by
// 12 when it is a multiple of 12 and gives a value far above any unit count otherwise (also
// when `ref` lies below UnitsBase).
inline PpmContext *ContextAt(uint32_t ref) {
    uint32_t q = (ref - Heap.unitsBase) * 0xAAAAAAABu;
    if ((q >> 2 | q << 30) >= Heap.unitsAbove) FailDecoding(PpmdErrorDamaged);
    return At<PpmContext>(ref);
}

inline uint32_t SuffixOf(const PpmContext *c) {
    return Load32(c->suffix);
}
inline uint32_t SuccessorOf(const PpmState *s) {
    return Load32(s->successor);
}
inline void SetSuccessor(PpmState *s, uint32_t ref) {
    Store32(s->successor, ref);
}
inline uint32_t FrequencySum(const PpmContext *c) {
    return Load16(c->frequencySum);
}
inline void SetFrequencySum(PpmContext *c, uint32_t sum) {
    Store16(c->frequencySum, sum);
}

// A binary context's single state, held over its frequency sum and states fields.
inline PpmState *InlineState(PpmContext *c) {
    return reinterpret_cast<PpmState *>(reinterpret_cast<uint8_t *>(c) + 2);
}

// The states block of a multi-state context, which must lie wholly inside the units area with
// room for `states` states and the rest of its last unit (one state more covers that; no block
// reaches the memory end, where the root context lies).
inline PpmState *StatesFor(const PpmContext *c, uint32_t states) {
    uint32_t ref = Load32(c->states);
    if (ref < Heap.unitsBase || ref > Heap.end - (states + 1) * StateSize)
        FailDecoding(PpmdErrorDamaged);
    return At<PpmState>(ref);
}
inline PpmState *StatesOf(const PpmContext *c) {
    return StatesFor(c, c->stateCount + 1u);
}

// The state for `symbol` among the `count` states at `first`; a consistent model always has
// one.  Four states per step keep the loop's own work small against the comparisons.
inline PpmState *FindState(PpmState *first, unsigned count, unsigned symbol) {
    PpmState *s = first;
    for (; count >= 4; count -= 4, s += 4) {
        if (s[0].symbol == symbol) return s;
        if (s[1].symbol == symbol) return s + 1;
        if (s[2].symbol == symbol) return s + 2;
        if (s[3].symbol == symbol) return s + 3;
    }
    for (; count != 0; --count, ++s)
        if (s->symbol == symbol) return s;
    FailDecoding(PpmdErrorDamaged);
}
inline PpmState *FindState(PpmContext *c, unsigned symbol) {
    return FindState(StatesOf(c), c->stateCount + 1u, symbol);
}

inline void SwapStates(PpmState *a, PpmState *b) {
    PpmState t = *a;
    *a = *b;
    *b = t;
}

inline uint8_t HighSymbolFlag(unsigned symbol) {
    return symbol >= HighSymbolStart ? FlagHighSymbol : 0;
}

// Makes multi-state context `c` binary with `only` (saved by the caller from the states block,
// which the caller releases) as its inline state at `frequency`.
inline void BecomeBinary(PpmContext *c, PpmState only, unsigned frequency) {
    c->flags = uint8_t((c->flags & FlagHighLeading) + HighSymbolFlag(only.symbol));
    only.frequency = uint8_t(frequency);
    *InlineState(c) = only;
}
