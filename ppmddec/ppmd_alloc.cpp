// The model memory: one block per entry, split into a text area that grows upward from the
// start and a units area of 12-byte units with 38 size-class free lists, lazy coalescing and
// the moves that hand freed units back to the text area.  The compressor's model runs out of
// memory at the same symbol only if every size, order and bound here is the same as its own.
#include <cstdlib>

#include "ppmddec/ppmd_internal.h"

ModelHeap Heap;
void *(*ModelMemorySource)(size_t bytes) = std::malloc;
uint32_t OffsetOrigin = 0;

// Slow allocations that find no free list to serve before the next coalescing.
constexpr uint32_t MergeInterval = 8192;
// Whether `units` units at `ref` lie inside the model memory: ref − origin wraps far above the
// size for a reference below the origin.
static bool BlockFits(uint32_t ref, uint32_t units) {
    return uint64_t(ref - Heap.origin) + uint64_t(units) * UnitSize <= Heap.size;
}

// A free block read back from the model memory (a list link or a merged length): it must fit
// in the memory with `units` units.  Absorbed blocks may already lie below UnitsBase, and a
// block out of the unit grid can only make later context references fail their check.
static uint32_t CheckedBlock(uint32_t ref, uint32_t units) {
    if (!BlockFits(ref, units)) FailDecoding(PpmdErrorDamaged);
    return ref;
}

bool ReserveModelMemory(uint32_t megabytes) {
    uint32_t bytes = megabytes * Mebibyte;
    if (Heap.size == bytes) return true;
    ReleaseModelMemory();
    Heap.memory = static_cast<uint8_t *>(ModelMemorySource(bytes));
    if (!Heap.memory) return false;
    uintptr_t address = reinterpret_cast<uintptr_t>(Heap.memory);
    uint32_t origin = RefsAreAddresses ? uint32_t(address) : OffsetOrigin;
    // The references must not wrap (a 32-bit block never ends at the top of the address space
    // in practice; a test's origin might).
    if (origin > UINT32_MAX - bytes) {
        std::free(Heap.memory);
        Heap.memory = nullptr;
        return false;
    }
    Heap.size = bytes;
    Heap.origin = origin;
    Heap.end = origin + bytes;
    Heap.base = address - origin;
    return true;
}

void ReleaseModelMemory() {
    if (Heap.size == 0) return;
    Heap.size = 0;
    std::free(Heap.memory);
    Heap.memory = nullptr;
}

void MoveUnitsBase(uint32_t unitsBase) {
    Heap.unitsBase = unitsBase;
    Heap.unitsAbove = (Heap.end - unitsBase) / UnitSize;
}

void ResetModelMemory() {
    for (unsigned i = 0; i < FreeListCount; ++i) {
        Heap.listCount[i] = 0;
        Heap.listFirst[i] = 0;
    }
    Heap.textPos = Heap.origin;
    Heap.freeHigh = Heap.end;
    // The units area starts as 7/8 of the memory, rounded down to whole units (84 = 7 × 12).
    Heap.freeLow = Heap.end - 84 * ((Heap.size / 8) / 12);
    MoveUnitsBase(Heap.freeLow);
    Heap.mergeCountdown = 0;
}

// Block of size class `oldIndex` keeps its first UnitsOf(newIndex) units; the rest goes back to
// the free lists as at most two blocks.
static void SplitFreeTail(uint32_t block, unsigned oldIndex, unsigned newIndex) {
    uint32_t rest = UnitsOf(oldIndex) - UnitsOf(newIndex);
    uint32_t tail = block + UnitsOf(newIndex) * UnitSize;
    unsigned i = IndexOf(rest);
    if (UnitsOf(i) != rest) {
        --i;
        PushFreeBlock(i, tail, UnitsOf(i));
        tail += UnitsOf(i) * UnitSize;
        rest -= UnitsOf(i);
    }
    PushFreeBlock(IndexOf(rest), tail, rest);
}

// Independent chains that coalescing deals its blocks out over.
constexpr unsigned ChainLanes = 4;

void CoalesceFreeBlocks() {
    // The loops write only the model memory, so its start, origin and size stay in registers.
    // Lengths and bounds are taken on offsets from the start of the memory.
    const uintptr_t base = RefBase();
    const uint32_t origin = Heap.origin, size = Heap.size;
    const uint32_t maxUnits = size / UnitSize;
    auto blockAt = [base](uint32_t ref) { return reinterpret_cast<FreeBlock *>(base + ref); };

    // The gap's first word must never read as a free stamp.
    if (Heap.freeLow != Heap.freeHigh) *At<uint8_t>(Heap.freeLow) = 0;

    // Empty every list into one chain, each block grown over the free blocks that follow it;
    // those keep their stamp and are left with 0 units.  Every block met here lies inside the
    // memory with at least one unit (a list head always does, a link is checked against its
    // class), and a length is used only once it is at most maxUnits, so no offset sum below
    // leaves 32 bits.  The chain is dealt out over ChainLanes lists (linked through `next`),
    // block j to lane j mod ChainLanes, so that the second walk follows that many independent
    // links at once instead of waiting for each block before it can load the next.
    uint32_t laneFirst[ChainLanes] = {}, laneLast[ChainLanes] = {}, chained = 0;
    for (unsigned i = 0; i < FreeListCount; ++i) {
        uint32_t listed = Heap.listCount[i], linkLimit = LinkLimit(i), popped = 0;
        for (uint32_t block = Heap.listFirst[i], next; block != 0; block = next, ++popped) {
            if (popped == listed) FailDecoding(PpmdErrorDamaged);
            FreeBlock *b = blockAt(block);
            next = Load32(b->next);
            if (!LinkFits(next, origin, linkLimit)) FailDecoding(PpmdErrorDamaged);
            PrefetchModel(next);
            uint32_t units = Load32(b->units);
            if (units == 0) continue;
            if (units > maxUnits) FailDecoding(PpmdErrorDamaged); // cannot fit
            // Free blocks that follow, as long as a whole unit of memory is left there.
            const uint32_t offset = block - origin;
            for (uint32_t at = offset + units * UnitSize; at <= size - UnitSize;
                 at = offset + units * UnitSize) {
                FreeBlock *f = blockAt(origin + at);
                if (Load32(f->stamp) != FreeStamp) break;
                uint32_t more = Load32(f->units);
                if (more == 0 || more > maxUnits - units) break;
                units += more;
                Store32(f->units, 0);
            }
            if (offset + units * UnitSize > size) FailDecoding(PpmdErrorDamaged);
            Store32(b->units, units);
            Store32(b->next, 0);
            unsigned lane = chained % ChainLanes;
            if (laneLast[lane] != 0)
                Store32(blockAt(laneLast[lane])->next, block);
            else
                laneFirst[lane] = block;
            laneLast[lane] = block;
            ++chained;
        }
        Heap.listFirst[i] = 0;
        Heap.listCount[i] = listed - popped;
    }

    // Cut each merged block back into size classes, in chain order.  In a consistent memory the
    // blocks do not overlap, and the cutting writes only inside the block, where no block later
    // in the chain lies; the checks keep a damaged one in bounds.
    uint32_t *cursor = laneFirst;
    for (uint32_t j = 0; j < chained; ++j) {
        uint32_t block = cursor[j % ChainLanes];
        if (block == 0 || block - origin > size - UnitSize) FailDecoding(PpmdErrorDamaged);
        FreeBlock *b = blockAt(block);
        uint32_t next = Load32(b->next);
        PrefetchModel(next);
        cursor[j % ChainLanes] = next;
        uint32_t units = Load32(b->units);
        if (uint64_t(block - origin) + uint64_t(units) * UnitSize > size)
            FailDecoding(PpmdErrorDamaged);
        for (; units > MaxUnitsPerBlock; units -= MaxUnitsPerBlock) {
            PushBlock(base, FreeListCount - 1, block, MaxUnitsPerBlock);
            block += MaxUnitsPerBlock * UnitSize;
        }
        if (units != 0) {
            unsigned i = IndexOf(units);
            if (UnitsOf(i) != units) {
                uint32_t k = units - UnitsOf(i - 1);
                PushBlock(base, k - 1, block + (units - k) * UnitSize, k);
                --i;
            }
            PushBlock(base, i, block, UnitsOf(i));
        }
    }
    Heap.mergeCountdown = MergeInterval;
}

uint32_t TakeUnitsSlow(unsigned index) {
    if (Heap.mergeCountdown == 0) {
        CoalesceFreeBlocks();
        if (Heap.listFirst[index] != 0) return PopFreeBlock(index);
    }
    for (unsigned i = index + 1; i < FreeListCount; ++i) {
        if (Heap.listFirst[i] != 0) {
            uint32_t block = PopFreeBlock(i);
            SplitFreeTail(block, i, index);
            return block;
        }
    }
    --Heap.mergeCountdown;
    uint32_t bytes = UnitsOf(index) * UnitSize;
    if (Heap.unitsBase - Heap.textPos > bytes) {
        MoveUnitsBase(Heap.unitsBase - bytes);
        return Heap.unitsBase;
    }
    return 0;
}

uint32_t TakeUnits(unsigned units) {
    unsigned index = IndexOf(units);
    if (Heap.listFirst[index] != 0) return PopFreeBlock(index);
    uint32_t block = Heap.freeLow;
    uint32_t end = block + UnitsOf(index) * UnitSize;
    if (end <= Heap.freeHigh) {
        Heap.freeLow = end;
        return block;
    }
    return TakeUnitsSlow(index);
}

// Copies `units` units front to back, a word at a time: the blocks are short, and a library
// call costs more than the copy (above all under Wine).  Source and destination are distinct
// blocks; a damaged model's overlapping ones are copied just as well, only not meaningfully.
static void CopyUnits(uint32_t destination, uint32_t source, uint32_t units) {
    uint8_t *to = At<uint8_t>(destination);
    const uint8_t *from = At<uint8_t>(source);
    for (uint32_t k = 0; k < units * (UnitSize / 4); ++k) Store32(to + 4 * k, Load32(from + 4 * k));
}

uint32_t GrowBlock(uint32_t block, unsigned units) {
    unsigned oldIndex = IndexOf(units);
    if (oldIndex == IndexOf(units + 1)) return block;
    uint32_t grown = TakeUnits(units + 1);
    if (grown == 0) return 0;
    CopyUnits(grown, block, units);
    PushFreeBlock(oldIndex, block, units);
    return grown;
}

uint32_t ShrinkBlock(uint32_t block, unsigned oldUnits, unsigned newUnits) {
    unsigned oldIndex = IndexOf(oldUnits), newIndex = IndexOf(newUnits);
    if (oldIndex == newIndex) return block;
    if (Heap.listFirst[newIndex] != 0) {
        uint32_t moved = PopFreeBlock(newIndex);
        CopyUnits(moved, block, newUnits);
        PushFreeBlock(oldIndex, block, UnitsOf(oldIndex));
        return moved;
    }
    SplitFreeTail(block, oldIndex, newIndex);
    return block;
}

void ReturnBaseUnit() {
    Store32(BlockAt(Heap.unitsBase)->stamp, FreeStamp);
    MoveUnitsBase(Heap.unitsBase + UnitSize);
}

uint32_t LiftListedBlock(uint32_t block, unsigned units) {
    unsigned index = IndexOf(units);
    uint32_t lifted = PopFreeBlock(index);
    CopyUnits(lifted, block, units);
    uint32_t classUnits = UnitsOf(index);
    if (block != Heap.unitsBase)
        PushFreeBlock(index, block, classUnits);
    else
        MoveUnitsBase(Heap.unitsBase + classUnits * UnitSize);
    return lifted;
}

void AbsorbFreedUnits() {
    // Raise UnitsBase over the free blocks that start there, marking each with stamp 0.
    uint32_t absorbed[FreeListCount] = {};
    while (Heap.unitsBase <= Heap.end - UnitSize) {
        FreeBlock *b = BlockAt(Heap.unitsBase);
        if (Load32(b->stamp) != FreeStamp) break;
        uint32_t units = Load32(b->units);
        if (units == 0 || units > MaxUnitsPerBlock) FailDecoding(PpmdErrorDamaged);
        CheckedBlock(Heap.unitsBase, units);
        MoveUnitsBase(Heap.unitsBase + units * UnitSize);
        ++absorbed[IndexOf(units)];
        Store32(b->stamp, 0);
    }
    // Unlink the marked blocks from their lists.  `link` is the block whose `next` field is the
    // current link, 0 for the list head.
    for (unsigned i = 0; i < FreeListCount; ++i) {
        uint32_t link = 0, listed = Heap.listCount[i];
        for (uint32_t steps = 0; absorbed[i] != 0; ++steps) {
            if (steps > listed) FailDecoding(PpmdErrorDamaged);
            uint32_t block = link != 0 ? Load32(BlockAt(link)->next) : Heap.listFirst[i];
            while (block != 0 && Load32(BlockAt(CheckedBlock(block, 1))->stamp) == 0) {
                block = Load32(BlockAt(block)->next);
                if (link != 0)
                    Store32(BlockAt(link)->next, block);
                else
                    Heap.listFirst[i] = block;
                --Heap.listCount[i];
                if (--absorbed[i] == 0) break;
            }
            if (block == 0) break;
            link = block;
        }
    }
}

uint32_t ModelMemoryInUse() {
    uint32_t listed = 0;
    for (unsigned i = 0; i < FreeListCount; ++i)
        listed += UnitSize * UnitsOf(i) * Heap.listCount[i];
    return Heap.size - (Heap.freeHigh - Heap.freeLow) - (Heap.unitsBase - Heap.textPos) - listed;
}
