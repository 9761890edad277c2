// Where references start.  On a 32-bit host a reference is an address, so the model memory's
// references start wherever the memory lies, and small values (0, a text offset, a unit count)
// lie below it.  OffsetOrigin moves the start on this host: the model must decode the same from
// any start, and every reference check must refuse what lies below the memory as well as what
// lies past its end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "model_harness.h"
#include "tests/support/ppmd_fixture.h"

namespace {

// The highest origin that a memory of `megabytes` can have with its references still ending
// inside 32 bits, so that nothing may wrap around.
uint32_t TopOrigin(uint32_t megabytes) {
    return UINT32_MAX - megabytes * Mebibyte;
}

// Sets OffsetOrigin for a test and puts 0 back after it; the memory is reserved again each time,
// since a reservation of the same size keeps its origin.
class OriginScope {
  public:
    explicit OriginScope(uint32_t origin) {
        ReleaseModelMemory();
        OffsetOrigin = origin;
    }
    ~OriginScope() {
        ReleaseModelMemory();
        OffsetOrigin = 0;
    }
};

TEST(PpmdOrigin, StreamsDecodeTheSameFromAnyOrigin) {
    std::vector<uint8_t> data = SampleText(1 << 20);
    // Order 16 in 1 MiB prunes again and again, order 6 in 2 MiB restarts.
    const std::vector<uint8_t> streams[] = {PythonPpmdStream(data, 16, 1, 1),
                                            PythonPpmdStream(data, 6, 2, 0)};
    for (uint32_t origin : {0x1000u, 0x7FFFFFFFu, TopOrigin(2)}) {
        OriginScope scope(origin);
        for (const std::vector<uint8_t> &stream : streams) {
            ASSERT_GE(stream.size(), 2u);
            PpmdRunResult r = RunPpmd(stream);
            EXPECT_EQ(r.code, 0) << std::hex << origin;
            EXPECT_TRUE(r.output == data) << std::hex << origin;
        }
    }
}

TEST(PpmdOrigin, AMemoryWhoseReferencesWouldWrapIsNotTaken) {
    if (RefsAreAddresses) GTEST_SKIP() << "references are addresses on this host";
    OriginScope scope(TopOrigin(1) + 1);
    ModelMemorySource = std::malloc;
    EXPECT_FALSE(ReserveModelMemory(1));
    EXPECT_EQ(Heap.size, 0u);
}

// A range decoder in any state: the reference checks come before its decision.
const RangeDecoder AnyCoder = {0, 1u << 31, 0};

// Models in a memory whose references start far above the small values.
class PpmdHighOrigin : public ::testing::Test {
  protected:
    static constexpr uint32_t Origin = 0x40000000u;
    void SetUp() override { FreshModel(6, 0); }
    OriginScope scope{Origin};
};

TEST_F(PpmdHighOrigin, ContextReferencesBelowTheMemoryFailTheirCheck) {
    uint32_t c = MakeBinary(Model.root, 'a', 3, 0);
    for (uint32_t suffix : {Heap.origin - UnitSize, UnitSize, Heap.end, Heap.end - 4}) {
        Store32(Ctx(c)->suffix, suffix);
        EXPECT_EQ(Guarded([c] { DecodeBinary(Ctx(c), AnyCoder); }), PpmdErrorDamaged)
            << std::hex << suffix;
    }
}

TEST_F(PpmdHighOrigin, StatesBlocksBelowTheMemoryFailTheirCheck) {
    uint32_t c = MakeContext(Model.root, {{'a', 5}, {'b', 5}}, 12);
    for (uint32_t states : {Heap.origin - StateSize, StateSize, Heap.end - StateSize}) {
        Store32(Ctx(c)->states, states);
        EXPECT_EQ(Guarded([c] { DecodeUnmasked(Ctx(c), AnyCoder); }), PpmdErrorDamaged)
            << std::hex << states;
    }
}

// A matched state at full order whose successor should be a text position: the first text byte
// (never a successor) and anything below the memory fail the check before the text is read.
// The root's state shares the successor, so that nothing else stops the successor walk first.
TEST_F(PpmdHighOrigin, TextPositionsBelowTheTextFailTheirCheck) {
    for (uint32_t successor : {Heap.origin, Heap.origin - 1, 20u}) {
        SetSuccessor(StateFor(Model.root, 'q'), successor);
        uint32_t m = MakeBinary(Model.root, 'q', 3, successor);
        Model.matchedState = RefOf(InlineState(Ctx(m)));
        Model.longestContext = m;
        Model.orderDrop = 0;
        EXPECT_EQ(Guarded([m] { LearnSymbol(m); }), PpmdErrorDamaged) << std::hex << successor;
    }
}

// Free-list links below the memory fail when popped and when coalescing; 0 ends a list.
TEST_F(PpmdHighOrigin, FreeListLinksBelowTheMemoryFailTheirCheck) {
    for (uint32_t link : {Heap.origin - UnitSize, UnitSize}) {
        ResetModelMemory();
        uint32_t a = TakeUnits(1), b = TakeUnits(1);
        ReturnUnits(a, 1);
        ReturnUnits(b, 1);
        Store32(At<FreeBlock>(b)->next, link);
        EXPECT_EQ(Guarded([] { CoalesceFreeBlocks(); }), PpmdErrorDamaged) << std::hex << link;
        Store32(At<FreeBlock>(b)->next, link);
        EXPECT_EQ(Guarded([] { TakeUnits(1); }), PpmdErrorDamaged) << std::hex << link;
    }
    ResetModelMemory();
    uint32_t a = TakeUnits(1);
    ReturnUnits(a, 1);
    EXPECT_EQ(Guarded([] { CoalesceFreeBlocks(); }), 0);
    EXPECT_EQ(TakeUnits(1), a);
}

} // namespace
