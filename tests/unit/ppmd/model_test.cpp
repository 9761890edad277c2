// The context model on hand-made states: the start, the update after a symbol (information
// inheritance, a binary context turning multi-state), and the three restoration methods.  The
// expected values follow the model's rules step by step; restart and cut-off are also checked
// against real compressors by the differential tests, freezing only here (no compressor at hand
// writes it).
#include <gtest/gtest.h>

#include "model_harness.h"

namespace {

class PpmdModel : public ::testing::Test {
  protected:
    void TearDown() override { ReleaseModelMemory(); }
};

TEST_F(PpmdModel, StartHasARootOfAll256SymbolsAtFrequencyOne) {
    for (auto [order, hitRun] :
         {std::pair{2, -3}, std::pair{6, -7}, std::pair{12, -13}, std::pair{16, -13}}) {
        FreshModel(order, 0);
        EXPECT_EQ(Model.hitRun, hitRun) << order;
        EXPECT_EQ(Model.hitRunStart, hitRun) << order;
        EXPECT_EQ(Model.orderDrop, order);
        EXPECT_EQ(Model.root, Heap.end - UnitSize);
        EXPECT_EQ(Model.longestContext, Model.root);
        PpmContext *root = Ctx(Model.root);
        EXPECT_EQ(root->stateCount, 255);
        EXPECT_EQ(FrequencySum(root), 257u);
        EXPECT_EQ(SuffixOf(root), 0u);
        PpmState *s = At<PpmState>(Load32(root->states));
        for (unsigned i = 0; i < 256; ++i) {
            EXPECT_EQ(s[i].symbol, i);
            EXPECT_EQ(s[i].frequency, 1);
            EXPECT_EQ(SuccessorOf(&s[i]), 0u);
        }
        EXPECT_EQ(Heap.textPos, Heap.origin);
        for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(Estimator.symbolMask[i], SymbolOpen);
    }
}

// Context `m` of order 1 holds 'q' (frequency f) as the matched state, whose successor is a text
// position; the root's 'q' already has a context as successor.  At full order (OrderDrop 0)
// LearnSymbol builds nothing and moves to that context.  Step 1 rewards the root's 'q' by 2 (and
// lets it pass its predecessor) only while f is below 31; from 31 on only the successor walk
// touches it, by 1.
TEST_F(PpmdModel, MatchedStatesAt31OrMoreLeaveTheSuffixToTheSuccessorWalk) {
    struct Case {
        uint8_t frequency;
        uint8_t rootFrequency;
        bool swapped;
    } cases[] = {{30, 3, true}, {31, 2, false}, {120, 2, false}};
    for (const Case &k : cases) {
        FreshModel(6, 0);
        uint32_t target = MakeBinary(Model.root, 'z', 1, 0);
        PpmState *rootQ = StateFor(Model.root, 'q');
        SetSuccessor(rootQ, target);
        uint32_t m = MakeContext(Model.root, {{'q', k.frequency}, {'r', 1}}, k.frequency + 3u);
        Heap.textPos = Heap.origin + 40;
        SetSuccessor(StateFor(m, 'q'), Heap.origin + 20);
        Model.matchedState = RefOf(StateFor(m, 'q'));
        Model.longestContext = m;
        Model.orderDrop = 0;
        ASSERT_EQ(Guarded([m] { LearnSymbol(m); }), 0);
        EXPECT_EQ(Model.longestContext, target) << int(k.frequency);
        EXPECT_EQ(SuccessorOf(StateFor(m, 'q')), target);
        PpmState *rootStates = At<PpmState>(Load32(Ctx(Model.root)->states));
        EXPECT_EQ(StateFor(Model.root, 'q')->frequency, k.rootFrequency) << int(k.frequency);
        EXPECT_EQ(rootStates['q' - 1].symbol == 'q', k.swapped) << int(k.frequency);
        EXPECT_EQ(FrequencySum(Ctx(Model.root)), 257u + k.rootFrequency - 1);
    }
}

// The symbol was found in the root after escaping binary context `b` (the longest context): `b`
// receives it as a second state.  Its old state doubles (below 30) or becomes 120, and its
// frequency sum becomes that plus EscapeSeed plus 1 when the current context has more than
// three states, plus the new state's share (4, or the new frequency when that is above 3).
TEST_F(PpmdModel, ABinaryContextThatGainsAStateBecomesMultiState) {
    for (uint8_t f : {uint8_t(5), uint8_t(29), uint8_t(30), uint8_t(100)}) {
        FreshModel(6, 0);
        uint32_t b = MakeBinary(Model.root, 'a', f, 0);
        PpmState *y = StateFor(Model.root, 'y');
        y->frequency = 5;
        Model.matchedState = RefOf(y);
        Model.longestContext = b;
        Model.orderDrop = 1;
        Model.escapeSeed = 9;
        ASSERT_EQ(Guarded([] { LearnSymbol(Model.root); }), 0);
        PpmContext *c = Ctx(b);
        ASSERT_EQ(c->stateCount, 1);
        PpmState *s = At<PpmState>(Load32(c->states));
        EXPECT_EQ(s[0].symbol, 'a');
        EXPECT_EQ(s[0].frequency, f < 30 ? 2 * f : 120) << int(f);
        EXPECT_EQ(s[1].symbol, 'y');
        unsigned q = s[1].frequency;
        EXPECT_GE(q, 1u);
        EXPECT_LE(q, 7u);
        EXPECT_EQ(FrequencySum(c), s[0].frequency + 9u + 1u + (q <= 3 ? 4 : q)) << int(f);
        EXPECT_EQ(c->flags, FlagHighSymbol); // 'y' is 0x40 or above
        EXPECT_EQ(Model.longestContext, Model.root);
    }
}

// Against a current context of two states the binary context's sum gets no extra 1.
TEST_F(PpmdModel, TheExtraEscapeWeightNeedsACurrentContextOfFourStates) {
    FreshModel(6, 0);
    uint32_t m = MakeContext(Model.root, {{'y', 5}, {'k', 1}}, 9);
    uint32_t b = MakeBinary(m, 'a', 10, 0);
    Model.matchedState = RefOf(StateFor(m, 'y'));
    Model.longestContext = b;
    Model.orderDrop = 1;
    Model.escapeSeed = 9;
    ASSERT_EQ(Guarded([m] { LearnSymbol(m); }), 0);
    PpmState *s = At<PpmState>(Load32(Ctx(b)->states));
    unsigned q = s[1].frequency;
    EXPECT_EQ(FrequencySum(Ctx(b)), 20u + 9u + (q <= 3 ? 4 : q));
}

// The inherited frequency grows with the matched state's frequency (w / v grows with f), stays
// within 1..3 on the escape-heavy side and 4..7 on the other, and both sides occur.
TEST_F(PpmdModel, InheritedFrequenciesGrowWithTheMatchedFrequency) {
    unsigned previous = 0;
    bool low = false, high = false;
    for (unsigned f = 1; f <= 120; ++f) {
        FreshModel(6, 0);
        uint32_t m = MakeContext(Model.root, {{'y', uint8_t(f)}, {'k', 1}, {'l', 1}}, f + 6);
        uint32_t c = MakeContext(m, {{'a', 3}, {'b', 3}}, 8);
        Model.matchedState = RefOf(StateFor(m, 'y'));
        Model.longestContext = c;
        Model.orderDrop = 1;
        ASSERT_EQ(Guarded([m] { LearnSymbol(m); }), 0);
        PpmState *added = StateFor(c, 'y');
        ASSERT_NE(added, nullptr);
        unsigned q = added->frequency;
        EXPECT_GE(q, previous) << f;
        EXPECT_GE(q, 1u);
        EXPECT_LE(q, 7u);
        low |= q <= 3;
        high |= q >= 4;
        previous = q;
    }
    EXPECT_TRUE(low);
    EXPECT_TRUE(high);
}

// Pruning: 'b' of context c has only a text position, 'a' leads to a binary context without a
// successor, which is removed; c is left with one state and becomes binary at (f + 11) >> 3.
TEST_F(PpmdModel, PruningDownToOneStateMakesABinaryContext) {
    for (auto [f, expected] : {std::pair{20, 3}, std::pair{5, 2}, std::pair{124, 16}}) {
        FreshModel(6, 1);
        uint32_t c = MakeContext(Model.root, {{'a', uint8_t(f)}, {'b', 4}}, f + 10u);
        uint32_t leaf = MakeBinary(c, 'x', 2, 0);
        SetSuccessor(StateFor(c, 'a'), leaf);
        SetSuccessor(StateFor(c, 'b'), 7); // a text position
        SetSuccessor(StateFor(Model.root, 'c'), c);
        Model.treeBudget = 1000;
        ASSERT_EQ(Guarded([] { PruneContext(Model.root, 0); }), 0);
        PpmContext *x = Ctx(c);
        EXPECT_EQ(x->stateCount, 0) << f;
        EXPECT_EQ(InlineState(x)->symbol, 'a');
        EXPECT_EQ(InlineState(x)->frequency, expected) << f;
        EXPECT_EQ(SuccessorOf(InlineState(x)), 0u);
        EXPECT_EQ(Load32(At<FreeBlock>(leaf)->stamp), FreeStamp); // the leaf went back
        // The root keeps all its states (order 0 is never trimmed), and 'c' still leads to c.
        EXPECT_EQ(Ctx(Model.root)->stateCount, 255);
        EXPECT_EQ(SuccessorOf(StateFor(Model.root, 'c')), c);
    }
}

// A binary context whose successor context is pruned away survives up to order 9 only; one
// whose successor is a text position (or none) goes at any order.
TEST_F(PpmdModel, PruningKeepsBinaryContextsThatLostTheirSuccessorUpToOrder9) {
    for (int order : {9, 10}) {
        FreshModel(16, 1);
        uint32_t c = MakeBinary(Model.root, 'a', 3, 0);
        uint32_t leaf = MakeBinary(c, 'b', 3, 0);
        SetSuccessor(InlineState(Ctx(c)), leaf);
        uint32_t kept = 0;
        Model.treeBudget = 1000;
        ASSERT_EQ(Guarded([&] { kept = PruneContext(c, order); }), 0);
        EXPECT_EQ(kept, order <= 9 ? c : 0u) << order;
        EXPECT_EQ(Load32(At<FreeBlock>(leaf)->stamp), FreeStamp);
        uint32_t text = MakeBinary(Model.root, 'b', 3, 5);
        ASSERT_EQ(Guarded([&] { kept = PruneContext(text, 2); }), 0);
        EXPECT_EQ(kept, 0u);
    }
}

// Taking the new state back after memory ran out: the context that had just become two states is
// binary again with (f + 11) >> 3; one that still has two is trimmed (its sum recomputed).
TEST_F(PpmdModel, RecoveryTakesTheNewStateBackOut) {
    FreshModel(6, 0);
    Model.restoreMethod = 3; // frozen: recovery changes nothing else
    uint32_t two = MakeContext(Model.root, {{'a', 20}, {'n', 1}}, 30);
    uint32_t three = MakeContext(two, {{'a', 6}, {'b', 4}, {'n', 1}}, 20);
    Model.longestContext = three;
    ASSERT_EQ(Guarded([] { RecoverModel(Model.root, Model.root, Model.root); }), 0);
    EXPECT_EQ(Heap.textPos, Heap.origin);
    EXPECT_EQ(Ctx(two)->stateCount, 0);
    EXPECT_EQ(InlineState(Ctx(two))->frequency, (20 + 11) >> 3);
    EXPECT_EQ(Ctx(three)->stateCount, 1);
    EXPECT_EQ(StateFor(three, 'n'), nullptr);
    EXPECT_EQ(FrequencySum(Ctx(three)), 20u); // 6 + 4 + escape 10, scale 0
    EXPECT_EQ(Model.longestContext, Model.root);
}

// Contexts below the one where the update stopped give up weight: binary ones half their
// frequency (rounded up), multi-state ones add 4 to the sum and are halved above 128 + 4n.
TEST_F(PpmdModel, RecoveryLowersTheContextsBelowTheStop) {
    FreshModel(6, 0);
    Model.restoreMethod = 3;
    uint32_t low = MakeContext(Model.root, {{'a', 60}, {'b', 60}}, 130);
    uint32_t bin = MakeBinary(low, 'a', 9, 0);
    Model.longestContext = bin;
    ASSERT_EQ(Guarded([bin] { RecoverModel(bin, Model.root, Model.root); }), 0);
    EXPECT_EQ(InlineState(Ctx(bin))->frequency, 5);
    EXPECT_EQ(StateFor(low, 'a')->frequency, 30);
    EXPECT_EQ(FrequencySum(Ctx(low)), 30u + 30u + 7u); // escape (130 + 4 − 120) halved up
    EXPECT_EQ(Ctx(low)->flags, FlagHighSymbol);
}

// Restart: at once, or in cut-off mode while less than half the memory is in use.  Everything
// starts again, exclusions included.
TEST_F(PpmdModel, RestartStartsTheModelAgain) {
    for (int method : {0, 1}) {
        FreshModel(6, method);
        StateFor(Model.root, 'e')->frequency = 40;
        Estimator.symbolMask[uint8_t('e')] = SymbolExcluded;
        Model.hitRun = 5;
        ASSERT_LT(ModelMemoryInUse(), Heap.size / 2);
        ASSERT_EQ(Guarded([] { RecoverModel(Model.root, Model.root, 0); }), 0);
        EXPECT_EQ(StateFor(Model.root, 'e')->frequency, 1) << method;
        EXPECT_EQ(Estimator.symbolMask[uint8_t('e')], SymbolOpen) << method;
        EXPECT_EQ(Model.hitRun, -7);
        EXPECT_EQ(Model.restoreMethod, method);
    }
}

// Cut-off with half the memory or more in use prunes instead of restarting, until at most three
// quarters are in use, and starts again from the root at order drop ModelOrder.
TEST_F(PpmdModel, CutOffPrunesWhenHalfTheMemoryIsInUse) {
    FreshModel(6, 1);
    StateFor(Model.root, 'e')->frequency = 40;
    while (ModelMemoryInUse() < Heap.size / 2 + Heap.size / 8) ASSERT_NE(TakeUnits(128), 0u);
    Model.orderDrop = 0;
    Heap.mergeCountdown = 77;
    ASSERT_EQ(Guarded([] { RecoverModel(Model.root, Model.root, 0); }), 0);
    EXPECT_EQ(StateFor(Model.root, 'e')->frequency, 40); // not restarted
    EXPECT_LE(ModelMemoryInUse(), 3 * (Heap.size / 4));
    EXPECT_EQ(Model.longestContext, Model.root);
    EXPECT_EQ(Model.orderDrop, 6);
    EXPECT_EQ(Heap.mergeCountdown, 0u);
    EXPECT_EQ(Model.restoreMethod, 1);
}

// Memory held by blocks the tree does not reach cannot be pruned away: after a bounded number of
// passes the model counts as damaged instead of pruning for ever.
TEST_F(PpmdModel, CutOffThatCannotFreeEnoughEndsAsDamaged) {
    FreshModel(6, 1);
    while (ModelMemoryInUse() < 3 * (Heap.size / 4) + UnitSize * 256) ASSERT_NE(TakeUnits(128), 0u);
    EXPECT_EQ(Guarded([] { RecoverModel(Model.root, Model.root, 0); }), PpmdErrorDamaged);
}

// Freeze: binary contexts without successors whose suffix is binary (or was freed in the same
// walk) are dropped, every other successor-less path is cut, and the model is frozen.
TEST_F(PpmdModel, FreezeDropsBinaryLeavesAndFreezes) {
    FreshModel(4, 2);
    // 'z' -> bz (order 1) -> bzz (order 2, suffix binary bx, no successor): dropped.
    uint32_t bx = MakeBinary(Model.root, 'x', 3, 0);
    uint32_t bzz = MakeBinary(bx, 'z', 3, 0);
    uint32_t bz = MakeBinary(Model.root, 'z', 3, bzz);
    SetSuccessor(StateFor(Model.root, 'z'), bz);
    // 'a' -> ba (order 1) -> baa (order 2) -> c (order 3, suffix bzz, freed before): dropped.
    uint32_t c = MakeBinary(bzz, 'a', 3, 0);
    uint32_t baa = MakeContext(bx, {{'a', 3}, {'b', 2}}, 7);
    SetSuccessor(StateFor(baa, 'a'), c);
    SetSuccessor(StateFor(baa, 'b'), 9); // a text position
    uint32_t ba = MakeBinary(Model.root, 'a', 3, baa);
    SetSuccessor(StateFor(Model.root, 'a'), ba);
    SetSuccessor(StateFor(Model.root, 'b'), 11); // a text position
    Model.orderDrop = 0;
    ASSERT_EQ(Guarded([] { RecoverModel(Model.root, Model.root, 0); }), 0);

    EXPECT_EQ(Model.restoreMethod, 3);
    EXPECT_EQ(Model.orderDrop, 4);
    EXPECT_EQ(Model.longestContext, Model.root);
    EXPECT_EQ(Heap.mergeCountdown, 0u);
    EXPECT_EQ(Load32(At<FreeBlock>(bzz)->stamp), FreeStamp);
    EXPECT_EQ(Load32(At<FreeBlock>(c)->stamp), FreeStamp);
    EXPECT_EQ(SuccessorOf(InlineState(Ctx(bz))), 0u); // bz stays: its suffix is the root
    EXPECT_EQ(SuccessorOf(StateFor(baa, 'a')), 0u);
    EXPECT_EQ(SuccessorOf(StateFor(baa, 'b')), 0u); // text positions are cut
    EXPECT_EQ(SuccessorOf(StateFor(Model.root, 'b')), 0u);
    EXPECT_EQ(SuccessorOf(StateFor(Model.root, 'a')), ba);
}

// Once frozen, learned symbols no longer accumulate in the text area: TextPos is back at the
// memory start (or just after it, when the symbol was found in the longest context) after each.
TEST_F(PpmdModel, FrozenModelsKeepTheTextAreaEmpty) {
    FreshModel(4, 2);
    ASSERT_EQ(Guarded([] { RecoverModel(Model.root, Model.root, 0); }), 0); // freeze at once
    ASSERT_EQ(Model.restoreMethod, 3);
    uint32_t order1 = MakeContext(Model.root, {{'p', 3}, {'q', 3}}, 9);
    SetSuccessor(StateFor(Model.root, 'p'), order1);
    // As the decoding loop does: an escape from the order-1 context to the root, the move into
    // an existing successor at full order, or LearnSymbol.
    const uint8_t symbols[] = {'p', 'q', 'p', 'r', 's', 'p', 'q'};
    for (uint8_t y : symbols) {
        uint32_t m = Model.longestContext;
        PpmState *s = StateFor(m, y);
        if (!s) {
            s = StateFor(m = Model.root, y);
            ++Model.orderDrop;
        }
        Model.matchedState = RefOf(s);
        if (Model.orderDrop == 0 && SuccessorOf(s) >= Heap.unitsBase) {
            Model.longestContext = SuccessorOf(s);
        } else {
            ASSERT_EQ(Guarded([m] { LearnSymbol(m); }), 0) << y;
        }
        EXPECT_LE(Heap.textPos - Heap.origin, 1u) << y;
        EXPECT_EQ(Model.restoreMethod, 3);
        EXPECT_GE(Model.orderDrop, 0);
        EXPECT_LE(Model.orderDrop, 1);
    }
}

// A frozen model that runs out of memory again only moves to the successor it was given.
TEST_F(PpmdModel, FrozenRecoveryMovesToTheGivenSuccessor) {
    FreshModel(4, 2);
    ASSERT_EQ(Guarded([] { RecoverModel(Model.root, Model.root, 0); }), 0);
    uint32_t next = MakeBinary(Model.root, 'k', 2, 0);
    uint32_t countdown = Heap.mergeCountdown;
    bool even = (Heap.listCount[1] & 1) == 0;
    ASSERT_EQ(Guarded([next] { RecoverModel(Model.root, Model.root, next); }), 0);
    EXPECT_EQ(Model.longestContext, next);
    EXPECT_EQ(Heap.mergeCountdown, countdown + (even ? 1 : 0));
    EXPECT_EQ(Ctx(Model.root)->stateCount, 255); // not restarted
}

// A suffix chain that loops back on itself is cut off by the walk limit.
TEST_F(PpmdModel, ACyclicSuffixChainFailsItsCheck) {
    FreshModel(6, 0);
    uint32_t a = MakeBinary(Model.root, 'a', 2, 0);
    uint32_t b = MakeBinary(a, 'b', 2, 0);
    Store32(Ctx(a)->suffix, b);
    Model.matchedState = RefOf(StateFor(Model.root, 'q'));
    Model.longestContext = b;
    Model.orderDrop = 1;
    EXPECT_EQ(Guarded([] { LearnSymbol(Model.root); }), PpmdErrorDamaged);
}

} // namespace
