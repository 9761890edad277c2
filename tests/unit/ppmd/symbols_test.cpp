// Symbol decoding on hand-made contexts: the binary probability update, the first-state hit and
// its halving threshold, masked decoding in a full context, and what halving removes.  The range
// decoder is set so that the decision lands where the test wants it.
#include <gtest/gtest.h>

#include "model_harness.h"

namespace {

// A range decoder whose count is `count` on a scale that divides 1 << 31 (binary decisions and
// any frequency total below 1 << 16 give whole units).
RangeDecoder CoderAt(uint32_t count, uint32_t scale) {
    RangeDecoder rc;
    rc.low = 0;
    rc.range = 1u << 31;
    rc.code = count * (rc.range / scale);
    return rc;
}
RangeDecoder CoderAtEnd() {
    RangeDecoder rc;
    rc.low = 0;
    rc.range = 1u << 31;
    rc.code = 0xFFFFFFFFu;
    return rc;
}

class PpmdSymbols : public ::testing::Test {
  protected:
    void SetUp() override { FreshModel(6, 0); }
    void TearDown() override { ReleaseModelMemory(); }

    // A binary context whose suffix is binary too, so that its BinarySee column is 32 (suffix
    // part 0, flags 0, LastHit 0, HitRun negative): the entry that starts at 8594.
    uint32_t BinaryAtColumn32(uint8_t frequency) {
        uint32_t order1 = MakeBinary(Model.root, 'x', 1, 0);
        return MakeBinary(order1, 'y', frequency, 0);
    }
};

TEST_F(PpmdSymbols, BinaryHitRaisesTheProbability) {
    uint32_t c = BinaryAtColumn32(1);
    ASSERT_EQ(Estimator.binarySee[0][32], 8594);
    Decision d = DecodeBinary(Ctx(c), CoderAt(0, 1u << 14));
    EXPECT_EQ(d.lowCount, 0u);
    EXPECT_EQ(d.highCount, 8594u);
    EXPECT_EQ(d.unit, (1u << 31) >> 14);
    EXPECT_EQ(Estimator.binarySee[0][32], 8655);
    EXPECT_EQ(Model.matchedState, RefOf(InlineState(Ctx(c))));
    EXPECT_EQ(InlineState(Ctx(c))->frequency, 2);
    EXPECT_EQ(Model.lastHit, 1);
    EXPECT_EQ(Model.hitRun, -6);
}

TEST_F(PpmdSymbols, BinaryEscapeLowersTheProbabilityAndSetsTheEscapeSeed) {
    uint32_t c = BinaryAtColumn32(1);
    Decision d = DecodeBinary(Ctx(c), CoderAt(16383, 1u << 14));
    EXPECT_EQ(d.lowCount, 8594u);
    EXPECT_EQ(d.highCount, 16384u);
    EXPECT_EQ(Estimator.binarySee[0][32], 8527);
    EXPECT_EQ(Model.escapeSeed, 4); // EscapeSeedTable[8527 >> 10 = 8]
    EXPECT_EQ(Model.matchedState, 0u);
    EXPECT_EQ(Estimator.maskedCount, 0);
    EXPECT_EQ(Estimator.symbolMask[uint8_t('y')], SymbolExcluded);
    EXPECT_EQ(Model.lastHit, 0);
}

TEST_F(PpmdSymbols, BinaryFrequencyStopsAt196) {
    for (auto [before, after] : {std::pair{195, 196}, std::pair{196, 196}}) {
        uint32_t c = BinaryAtColumn32(uint8_t(before));
        DecodeBinary(Ctx(c), CoderAt(0, 1u << 14));
        EXPECT_EQ(InlineState(Ctx(c))->frequency, after) << before;
    }
}

// The first state's reward takes it from 121 to 125, above the limit of 124: the context is
// halved.  From 120 it reaches 124 and is not.
TEST_F(PpmdSymbols, FirstStateHitHalvesOnlyAbove124) {
    for (auto [frequency, halves] : {std::pair{121, true}, std::pair{120, false}}) {
        uint32_t sum = uint32_t(frequency) + 1 + 8;
        uint32_t c = MakeContext(Model.root, {{'a', uint8_t(frequency)}, {'b', 1}}, sum);
        Decision d = DecodeUnmasked(Ctx(c), CoderAt(0, sum));
        EXPECT_EQ(d.lowCount, 0u);
        EXPECT_EQ(d.highCount, uint32_t(frequency));
        EXPECT_EQ(Model.lastHit, 1);
        bool halved = (Ctx(c)->flags & FlagHalved) != 0;
        EXPECT_EQ(halved, halves) << frequency;
        // Halving with OrderDrop above 0 rounds up: (125 + 4 + 1) / 2.
        EXPECT_EQ(StateFor(c, 'a')->frequency, halves ? 65 : 124) << frequency;
    }
}

TEST_F(PpmdSymbols, LaterStateHitSwapsForwardWhenItOvertakes) {
    uint32_t c = MakeContext(Model.root, {{'a', 6}, {'b', 3}, {'c', 4}}, 20);
    Decision d = DecodeUnmasked(Ctx(c), CoderAt(9, 20)); // within 'c': [9, 13)
    EXPECT_EQ(d.lowCount, 9u);
    EXPECT_EQ(d.highCount, 13u);
    PpmState *s = At<PpmState>(Load32(Ctx(c)->states));
    EXPECT_EQ(s[1].symbol, 'c'); // 8 now, past 'b'
    EXPECT_EQ(s[1].frequency, 8);
    EXPECT_EQ(Model.matchedState, RefOf(&s[1]));
    EXPECT_EQ(FrequencySum(Ctx(c)), 24u);
    EXPECT_EQ(Model.lastHit, 0);
}

TEST_F(PpmdSymbols, UnmaskedEscapeExcludesEveryState) {
    uint32_t c = MakeContext(Model.root, {{'a', 6}, {'b', 3}}, 12);
    Decision d = DecodeUnmasked(Ctx(c), CoderAt(11, 12));
    EXPECT_EQ(d.lowCount, 9u);
    EXPECT_EQ(d.highCount, 12u);
    EXPECT_EQ(Model.matchedState, 0u);
    EXPECT_EQ(Estimator.maskedCount, 1);
    EXPECT_EQ(Estimator.symbolMask[uint8_t('a')], SymbolExcluded);
    EXPECT_EQ(Estimator.symbolMask[uint8_t('b')], SymbolExcluded);
    EXPECT_EQ(Estimator.symbolMask[uint8_t('c')], SymbolOpen);
}

// In a context of all 256 symbols the escape estimate is fixed at 1: the scale is 1 plus the
// frequencies of the symbols not excluded.
TEST_F(PpmdSymbols, MaskedDecodingInTheRootUsesScaleOnePlusTheOpenFrequencies) {
    for (uint8_t symbol = 'a'; symbol <= 'f'; ++symbol)
        Estimator.symbolMask[symbol] = SymbolExcluded;
    Estimator.maskedCount = 5;
    Decision escape = DecodeMasked(Ctx(Model.root), CoderAtEnd());
    EXPECT_EQ(escape.lowCount, 250u);
    EXPECT_EQ(escape.highCount, 251u);
    EXPECT_EQ(Model.matchedState, 0u);
    EXPECT_EQ(Estimator.maskedCount, 255);

    ResetMask();
    for (uint8_t symbol = 0; symbol < 3; ++symbol) Estimator.symbolMask[symbol] = SymbolExcluded;
    Estimator.maskedCount = 2;
    Decision found = DecodeMasked(Ctx(Model.root), CoderAt(0, 254));
    EXPECT_EQ(found.lowCount, 0u);
    EXPECT_EQ(found.highCount, 1u);
    PpmState *s = At<PpmState>(Model.matchedState);
    EXPECT_EQ(s->symbol, 3);
    EXPECT_EQ(s->frequency, 5);
    EXPECT_EQ(Estimator.symbolMask[0], SymbolOpen); // exclusions end with the found symbol
    EXPECT_EQ(Model.hitRun, Model.hitRunStart);
}

// Picks the decoded state among the open ones by its cumulative frequency, also past the
// groups of eight that masked decoding totals up first.
TEST_F(PpmdSymbols, MaskedDecodingSkipsExcludedStates) {
    for (unsigned symbol = 0; symbol < 256; symbol += 2)
        Estimator.symbolMask[symbol] = SymbolExcluded;
    Estimator.maskedCount = 127;
    // Open symbols 1, 3, 5, ... at frequency 1 each: count 40 is the 41st open one, 81.
    Decision d = DecodeMasked(Ctx(Model.root), CoderAt(40, 129));
    EXPECT_EQ(d.lowCount, 40u);
    EXPECT_EQ(d.highCount, 41u);
    EXPECT_EQ(At<PpmState>(Model.matchedState)->symbol, 81);
}

struct Halving {
    int orderDrop;        // OrderDrop while halving
    uint8_t third;        // frequency of the last state
    unsigned statesAfter; // state count field afterwards
};

// With OrderDrop 0 (and no freeze) halving rounds down: a state of frequency 1 reaches 0 and
// is removed.  With OrderDrop above 0 it rounds up and the state stays at 1.
TEST_F(PpmdSymbols, HalvingRemovesStatesThatReachZero) {
    for (Halving h : {Halving{0, 1, 1}, Halving{1, 1, 2}}) {
        uint32_t c = MakeContext(Model.root, {{'a', 125}, {'b', 10}, {'c', h.third}}, 145);
        Model.orderDrop = h.orderDrop;
        Model.matchedState = RefOf(StateFor(c, 'a'));
        HalveContext(Ctx(c));
        EXPECT_EQ(Ctx(c)->stateCount, h.statesAfter) << h.orderDrop;
        EXPECT_EQ(StateFor(c, 'c') != nullptr, h.statesAfter == 2) << h.orderDrop;
        EXPECT_TRUE(Ctx(c)->flags & FlagHalved);
        EXPECT_EQ(Model.matchedState, Load32(Ctx(c)->states)); // the halved state leads
    }
}

// Left with one state, the context becomes binary with (2f + esc − 1) / esc, at most 41.
TEST_F(PpmdSymbols, HalvingDownToOneStateMakesTheContextBinary) {
    struct Case {
        uint32_t sum;
        unsigned frequency;
    } cases[] = {{127, 41}, {146, 7}};
    for (const Case &k : cases) {
        uint32_t c = MakeContext(Model.root, {{'a', 125}, {'b', 1}}, k.sum, FlagHighLeading);
        Model.orderDrop = 0;
        Model.matchedState = RefOf(StateFor(c, 'a'));
        uint32_t freeUnits = Heap.listCount[0];
        HalveContext(Ctx(c));
        PpmContext *x = Ctx(c);
        EXPECT_EQ(x->stateCount, 0);
        EXPECT_EQ(InlineState(x)->symbol, 'a');
        EXPECT_EQ(InlineState(x)->frequency, k.frequency) << k.sum;
        EXPECT_EQ(x->flags, FlagHighLeading | FlagHighSymbol);
        EXPECT_EQ(Model.matchedState, RefOf(InlineState(x)));
        EXPECT_EQ(Heap.listCount[0], freeUnits + 1); // the states block went back
    }
}

// A context whose states reference points outside the units area fails its check.
TEST_F(PpmdSymbols, AStatesBlockOutsideTheUnitsAreaFailsItsCheck) {
    uint32_t c = MakeContext(Model.root, {{'a', 5}, {'b', 5}}, 12);
    Store32(Ctx(c)->states, Heap.unitsBase - StateSize);
    EXPECT_EQ(Guarded([c] { DecodeUnmasked(Ctx(c), CoderAt(0, 12)); }), PpmdErrorDamaged);
    Store32(Ctx(c)->states, Heap.end - StateSize);
    EXPECT_EQ(Guarded([c] { DecodeUnmasked(Ctx(c), CoderAt(0, 12)); }), PpmdErrorDamaged);
}

TEST_F(PpmdSymbols, ASuffixThatIsNotAWholeUnitFailsItsCheck) {
    uint32_t c = MakeBinary(Model.root, 'a', 3, 0);
    for (uint32_t suffix : {Model.root + 4, Heap.unitsBase - UnitSize, Heap.end, 0u}) {
        Store32(Ctx(c)->suffix, suffix);
        EXPECT_EQ(Guarded([c] { DecodeBinary(Ctx(c), CoderAt(0, 1u << 14)); }), PpmdErrorDamaged)
            << suffix;
    }
}

} // namespace
