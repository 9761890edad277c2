// The model memory allocator: area sizes, size classes, splits, coalescing, the moves around
// UnitsBase and the reservation.  The compressor's model runs out of memory at the same symbol
// only if all of these match exactly.
#include <gtest/gtest.h>

#include <cstdlib>

#include "model_harness.h"

namespace {

uint32_t Units(uint32_t n) {
    return n * UnitSize;
}

class PpmdAllocator : public ::testing::Test {
  protected:
    void SetUp() override {
        ModelMemorySource = std::malloc;
        ASSERT_TRUE(ReserveModelMemory(1));
        ResetModelMemory();
    }
    void TearDown() override { ReleaseModelMemory(); }
};

TEST(PpmdAreas, SevenEighthsOfTheMemoryAreUnits) {
    struct Case {
        uint32_t megabytes, text, units;
    } cases[] = {{1, 131128, 917448}, {256, 33554488, 234880968}};
    for (const Case &c : cases) {
        ASSERT_TRUE(ReserveModelMemory(c.megabytes));
        ResetModelMemory();
        EXPECT_EQ(Heap.unitsBase - Heap.origin, c.text) << c.megabytes;
        EXPECT_EQ(Heap.end - Heap.unitsBase, c.units) << c.megabytes;
        EXPECT_EQ(Heap.freeLow, Heap.unitsBase);
        EXPECT_EQ(Heap.freeHigh, Heap.end);
        EXPECT_EQ(ModelMemoryInUse(), 0u);
        ReleaseModelMemory();
    }
    EXPECT_EQ(917448u / UnitSize, 76454u);
}

TEST_F(PpmdAllocator, FiveUnitsTakeASixUnitBlock) {
    uint32_t block = TakeUnits(5);
    EXPECT_EQ(block, Heap.unitsBase);
    EXPECT_EQ(Heap.freeLow, block + Units(6));
    EXPECT_EQ(ModelMemoryInUse(), Units(6));
}

TEST_F(PpmdAllocator, ShrinkingSixUnitsToFourSplitsOffTwo) {
    uint32_t block = TakeUnits(6);
    EXPECT_EQ(ShrinkBlock(block, 6, 4), block);
    EXPECT_EQ(Heap.listCount[1], 1u);
    EXPECT_EQ(Heap.listFirst[1], block + Units(4));
    EXPECT_EQ(ModelMemoryInUse(), Units(4));
}

TEST_F(PpmdAllocator, ShrinkMovesToAFreeBlockOfTheNewClass) {
    uint32_t small = TakeUnits(4);
    uint32_t block = TakeUnits(6);
    ReturnUnits(small, 4);
    EXPECT_EQ(ShrinkBlock(block, 6, 4), small);
    EXPECT_EQ(Heap.listFirst[4], block); // the old block goes back whole
}

TEST_F(PpmdAllocator, A127UnitTailSplitsInto124And3) {
    uint32_t block = TakeUnits(128);
    EXPECT_EQ(ShrinkBlock(block, 128, 1), block);
    EXPECT_EQ(Heap.listCount[36], 1u);
    EXPECT_EQ(Heap.listFirst[36], block + Units(1));
    EXPECT_EQ(Heap.listCount[2], 1u);
    EXPECT_EQ(Heap.listFirst[2], block + Units(125));
}

TEST_F(PpmdAllocator, ThreeHundredFreeUnitsCoalesceInto128And128And44) {
    uint32_t first = 0;
    for (int i = 0; i < 100; ++i) {
        uint32_t block = TakeUnits(3);
        if (i == 0) first = block;
        ASSERT_EQ(block, first + Units(3 * i));
    }
    for (int i = 0; i < 100; ++i) ReturnUnits(first + Units(3 * i), 3);
    ASSERT_EQ(Heap.listCount[2], 100u);
    CoalesceFreeBlocks();
    EXPECT_EQ(Heap.listCount[2], 0u);
    EXPECT_EQ(Heap.listCount[37], 2u);
    EXPECT_EQ(Heap.listCount[16], 1u);
    EXPECT_EQ(Heap.listFirst[37], first + Units(128));
    EXPECT_EQ(Heap.listFirst[16], first + Units(256));
    EXPECT_EQ(Heap.mergeCountdown, 8192u);
}

// A run that is not a size class leaves its last 1 to 3 units on their own list.
TEST_F(PpmdAllocator, CoalescedRunsOfOddLengthSplitOffTheirTail) {
    uint32_t a = TakeUnits(3), b = TakeUnits(2);
    ASSERT_EQ(b, a + Units(3));
    ReturnUnits(a, 3);
    ReturnUnits(b, 2);
    CoalesceFreeBlocks(); // 5 units: a 4-unit block and a 1-unit tail
    EXPECT_EQ(Heap.listCount[3], 1u);
    EXPECT_EQ(Heap.listFirst[3], a);
    EXPECT_EQ(Heap.listCount[0], 1u);
    EXPECT_EQ(Heap.listFirst[0], a + Units(4));
}

// The gap's first word is cleared, so a stale stamp there never merges the gap into a block.
TEST_F(PpmdAllocator, CoalescingStopsAtTheGap) {
    uint32_t block = TakeUnits(2);
    Store32(At<uint8_t>(Heap.freeLow), FreeStamp);
    ReturnUnits(block, 2);
    CoalesceFreeBlocks();
    EXPECT_EQ(Heap.listCount[1], 1u);
    EXPECT_EQ(Heap.listFirst[1], block);
}

TEST_F(PpmdAllocator, GrowBlockMovesOnlyAcrossSizeClasses) {
    struct Case {
        unsigned units;
        bool stays;
    } cases[] = {{5, true},  {7, true},  {9, true},  {1, false},
                 {2, false}, {3, false}, {4, false}, {6, false}};
    for (const Case &c : cases) {
        ResetModelMemory();
        uint32_t block = TakeUnits(c.units);
        uint32_t grown = GrowBlock(block, c.units);
        EXPECT_EQ(grown == block, c.stays) << c.units;
        if (!c.stays) {
            // The old block goes back with its recorded length, not its class size.
            unsigned index = Tables.indexForUnits[c.units - 1];
            EXPECT_EQ(Heap.listFirst[index], block) << c.units;
            EXPECT_EQ(Load32(At<FreeBlock>(block)->units), c.units) << c.units;
        }
    }
}

TEST_F(PpmdAllocator, GrowBlockCopiesTheStates) {
    uint32_t block = TakeUnits(2);
    for (uint32_t i = 0; i < Units(2); ++i) At<uint8_t>(block)[i] = uint8_t(i * 7 + 1);
    uint32_t grown = GrowBlock(block, 2);
    ASSERT_NE(grown, block);
    for (uint32_t i = 0; i < Units(2); ++i) EXPECT_EQ(At<uint8_t>(grown)[i], uint8_t(i * 7 + 1));
}

// Once the gap and the lists are used up, a block may be cut from the text area just below
// UnitsBase, but only if strictly more bytes than it needs lie between TextPos and UnitsBase.
TEST_F(PpmdAllocator, CuttingBelowUnitsBaseNeedsMoreThanTheBlock) {
    Heap.freeLow = Heap.freeHigh;
    Heap.mergeCountdown = 1; // no coalescing on this request
    uint32_t base = Heap.unitsBase;
    Heap.textPos = base - Units(1);
    EXPECT_EQ(TakeUnits(1), 0u);
    EXPECT_EQ(Heap.unitsBase, base);
    Heap.textPos = base - Units(1) - 1;
    Heap.mergeCountdown = 1;
    EXPECT_EQ(TakeUnits(1), base - Units(1));
    EXPECT_EQ(Heap.unitsBase, base - Units(1));
}

TEST_F(PpmdAllocator, ContextUnitsComeFromTheTopOfTheGap) {
    uint32_t top = TakeContextUnit();
    EXPECT_EQ(top, Heap.end - UnitSize);
    ReturnContextUnit(top);
    EXPECT_EQ(Heap.listFirst[0], top);
    EXPECT_EQ(TakeContextUnit(), top - UnitSize); // the gap first, then the list
    Heap.freeHigh = Heap.freeLow;
    EXPECT_EQ(TakeContextUnit(), top);
}

TEST_F(PpmdAllocator, AUnitFreedAtUnitsBaseGoesToTheTextArea) {
    uint32_t unit = TakeUnits(1);
    ASSERT_EQ(unit, Heap.unitsBase);
    ReturnContextUnit(unit);
    EXPECT_EQ(Heap.unitsBase, unit + UnitSize);
    EXPECT_EQ(Heap.listCount[0], 0u);
}

TEST_F(PpmdAllocator, LiftBlockReachesOnly16384BytesAboveUnitsBase) {
    uint32_t base = Heap.unitsBase;
    struct Case {
        uint32_t unitsAbove;
        bool moves;
    } cases[] = {{1366, false}, {1365, true}};
    for (const Case &c : cases) {
        ResetModelMemory();
        uint32_t block = base + Units(c.unitsAbove);
        uint32_t higher = base + Units(3000);
        ReturnUnits(higher, 2); // a free block of the same class above
        uint32_t lifted = LiftBlock(block, 2);
        EXPECT_EQ(lifted, c.moves ? higher : block) << c.unitsAbove;
        if (c.moves) {
            EXPECT_EQ(Heap.listFirst[1], block); // the old place is free now
        }
    }
}

TEST_F(PpmdAllocator, LiftBlockAtUnitsBaseHandsItsUnitsToTheText) {
    uint32_t block = TakeUnits(2);
    ASSERT_EQ(block, Heap.unitsBase);
    uint32_t higher = block + Units(500);
    ReturnUnits(higher, 2);
    EXPECT_EQ(LiftBlock(block, 2), higher);
    EXPECT_EQ(Heap.unitsBase, block + Units(2));
    EXPECT_EQ(Heap.listCount[1], 0u);
}

TEST_F(PpmdAllocator, AbsorbRaisesUnitsBaseOverFreeBlocksAndUnlinksThem) {
    uint32_t a = TakeUnits(2), b = TakeUnits(3), c = TakeUnits(1), d = TakeUnits(2);
    Ctx(c)->stateCount = 0; // a context in use
    ReturnUnits(d, 2);      // not next to UnitsBase: stays listed
    ReturnUnits(a, 2);
    ReturnUnits(b, 3);
    AbsorbFreedUnits();
    EXPECT_EQ(Heap.unitsBase, c);
    EXPECT_EQ(Heap.listCount[1], 1u);
    EXPECT_EQ(Heap.listFirst[1], d);
    EXPECT_EQ(Heap.listCount[2], 0u);
    EXPECT_EQ(Heap.listFirst[2], 0u);
}

TEST_F(PpmdAllocator, MemoryInUseCountsListedBlocksAtTheirClassSize) {
    uint32_t a = TakeUnits(5);
    TakeContextUnit();
    EXPECT_EQ(ModelMemoryInUse(), Units(6) + Units(1));
    ReturnUnits(a, 5);
    EXPECT_EQ(ModelMemoryInUse(), Units(1));
    Heap.textPos = Heap.origin + 100;
    EXPECT_EQ(ModelMemoryInUse(), Units(1) + 100);
}

// A free-list link overwritten with a reference outside the memory fails its check instead of
// being followed.
TEST_F(PpmdAllocator, ADamagedFreeListLinkFailsItsCheck) {
    uint32_t a = TakeUnits(1), b = TakeUnits(1);
    ReturnUnits(a, 1);
    ReturnUnits(b, 1);
    Store32(At<FreeBlock>(b)->next, Heap.end - 4);
    EXPECT_EQ(Guarded([] { TakeUnits(1); }), PpmdErrorDamaged);
}

// Coalescing walks every list on its own and checks what it reads back: a link outside the
// memory, a recorded length that cannot fit (also one whose byte count would not fit in 32 bits
// and wrap around to a small one), and a list longer than its count (a cycle) all fail their
// check.
TEST_F(PpmdAllocator, CoalescingADamagedFreeListFailsItsCheck) {
    struct Case {
        const char *damage;
        void (*apply)(FreeBlock *head, FreeBlock *tail, uint32_t headRef);
    } cases[] = {
        {"link outside the memory",
         [](FreeBlock *head, FreeBlock *, uint32_t) { Store32(head->next, 0xFFFFFFF0u); }},
        {"length of the whole memory",
         [](FreeBlock *head, FreeBlock *, uint32_t) {
             Store32(head->units, Heap.size / UnitSize);
         }},
        {"length past 32 bits",
         [](FreeBlock *head, FreeBlock *, uint32_t) { Store32(head->units, 0xFFFFFFFFu); }},
        {"cycle",
         [](FreeBlock *, FreeBlock *tail, uint32_t headRef) { Store32(tail->next, headRef); }},
    };
    for (const Case &c : cases) {
        ResetModelMemory();
        uint32_t a = TakeUnits(1), b = TakeUnits(1), inUse = TakeUnits(1);
        Store32(At<FreeBlock>(inUse)->stamp, 0); // a unit in use stops b from merging further
        ReturnUnits(a, 1);
        ReturnUnits(b, 1); // list 0: b, then a
        c.apply(At<FreeBlock>(b), At<FreeBlock>(a), b);
        EXPECT_EQ(Guarded([] { CoalesceFreeBlocks(); }), PpmdErrorDamaged) << c.damage;
    }
}

void *NoMemory(size_t) {
    return nullptr;
}
int ReservationCalls;
void *CountingMalloc(size_t bytes) {
    ++ReservationCalls;
    return std::malloc(bytes);
}

TEST(PpmdReservation, FailureLeavesNoBlockHeld) {
    ReleaseModelMemory();
    ModelMemorySource = NoMemory;
    EXPECT_FALSE(ReserveModelMemory(256));
    EXPECT_EQ(Heap.size, 0u);
    ModelMemorySource = std::malloc;
}

TEST(PpmdReservation, ABlockOfTheSameSizeIsReused) {
    ReleaseModelMemory();
    ModelMemorySource = CountingMalloc;
    ReservationCalls = 0;
    ASSERT_TRUE(ReserveModelMemory(2));
    ASSERT_TRUE(ReserveModelMemory(2));
    EXPECT_EQ(ReservationCalls, 1);
    ASSERT_TRUE(ReserveModelMemory(3));
    EXPECT_EQ(ReservationCalls, 2);
    EXPECT_EQ(Heap.size, 3u << 20);
    ReleaseModelMemory();
    EXPECT_EQ(Heap.size, 0u);
    ModelMemorySource = std::malloc;
}

} // namespace
