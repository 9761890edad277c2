// What the model does when its memory runs out: undo the half-done update, then restart, cut
// the tree back (pruning), or freeze it, as the entry's restoration method says.
#include "ppmddec/ppmd_internal.h"

// Restoration methods.
constexpr int RestoreRestart = 0;
constexpr int RestoreCutOff = 1;
constexpr int RestoreFreeze = 2;
constexpr int RestoreFrozen = 3;

// Pruning passes before the tree counts as damaged.  Each pass removes at least one more level
// of dead contexts, so a consistent tree of at most MaxOrder levels settles well before this.
constexpr unsigned PrunePassLimit = 4 * MaxOrder;

// A tree walk visits each context once, and a consistent tree has at most one per unit.
static void StartTreeWalk() {
    Model.treeBudget = Heap.size / UnitSize;
}

// Counts `contexts` visits against the walk's budget.
static void Visit(uint32_t contexts = 1) {
    if (Model.treeBudget < contexts) FailDecoding(PpmdErrorDamaged);
    Model.treeBudget -= contexts;
}

// Shrinks the states block of `c` (of `oldUnits` units) to fit its state count, halves every
// frequency (rounding up) when `scale` is 1, and recomputes the flags and the frequency sum.
void TrimContext(PpmContext *c, unsigned oldUnits, unsigned scale) {
    unsigned i = c->stateCount;
    StatesFor(c, 2 * oldUnits);
    uint32_t block = ShrinkBlock(Load32(c->states), oldUnits, (i + 2) >> 1);
    Store32(c->states, block);
    PpmState *s = At<PpmState>(block);
    unsigned flags =
        (c->flags & (FlagHighLeading + FlagHalved * scale)) + HighSymbolFlag(s->symbol);
    uint32_t esc = FrequencySum(c) - s->frequency;
    s->frequency = uint8_t((s->frequency + scale) >> scale);
    uint32_t sum = s->frequency;
    for (unsigned k = 1; k <= i; ++k) {
        esc -= s[k].frequency;
        s[k].frequency = uint8_t((s[k].frequency + scale) >> scale);
        sum += s[k].frequency;
        flags |= HighSymbolFlag(s[k].symbol);
    }
    c->flags = uint8_t(flags);
    SetFrequencySum(c, sum + ((esc + scale) >> scale));
}

// The frequency of the one state left in a context that turns binary during recovery.
static unsigned LoneStateFrequency(unsigned frequency) {
    return (frequency + 11) >> 3;
}

// Frees a context unit and reports it gone.
static uint32_t RemoveContext(uint32_t context) {
    ReturnContextUnit(context);
    return 0;
}

// Prunes multi-state context `c` (at `ref`, of `order`): states without a successor context
// go, the others' successors are pruned in turn.  Returns `ref`, or 0 when `c` went too.
static uint32_t PruneStates(uint32_t ref, PpmContext *c, int order) {
    unsigned units = (c->stateCount + 2u) >> 1;
    StatesOf(c);
    uint32_t block = LiftBlock(Load32(c->states), units);
    Store32(c->states, block);
    PpmState *states = At<PpmState>(block);
    int kept = c->stateCount;
    if (order < Model.modelOrder) {
        // The walk below descends into every successor context in turn: start loading them all.
        for (int k = c->stateCount; k >= 0; --k) {
            uint32_t successor = SuccessorOf(&states[k]);
            if (successor >= Heap.unitsBase) PrefetchModel(successor);
        }
    }
    for (int k = c->stateCount; k >= 0; --k) {
        PpmState *s = &states[k];
        uint32_t successor = SuccessorOf(s);
        if (successor < Heap.unitsBase) {
            SetSuccessor(s, 0);
            SwapStates(s, &states[kept--]);
        } else if (order < Model.modelOrder) {
            SetSuccessor(s, PruneContext(successor, order + 1));
        } else {
            SetSuccessor(s, 0);
        }
    }
    if (kept != c->stateCount && order != 0) {
        c->stateCount = uint8_t(kept);
        if (kept < 0) {
            ReturnUnits(block, units);
            return RemoveContext(ref);
        }
        if (kept == 0) {
            PpmState only = states[0];
            BecomeBinary(c, only, LoneStateFrequency(only.frequency));
            ReturnUnits(block, units);
        } else {
            TrimContext(c, units, FrequencySum(c) > 16u * unsigned(kept));
        }
    }
    return ref;
}

// A binary context keeps a successor context that survives pruning; one whose successor is
// pruned away stays only up to order 9, and one without a successor context goes.  Chains of
// binary contexts (most of a deep tree) are followed in a loop rather than by recursion: down to
// the first context that is not binary-with-successor, then back up.
uint32_t PruneContext(uint32_t context, int order) {
    uint32_t chain[MaxOrder + 1]; // binary contexts passed on the way down
    int depth = 0;
    PpmContext *c = ContextAt(context);
    while (c->stateCount == 0 && order < Model.modelOrder) {
        uint32_t successor = SuccessorOf(InlineState(c));
        if (successor < Heap.unitsBase) break;
        chain[depth++] = context;
        context = successor;
        ++order;
        c = ContextAt(context);
    }
    // Every step down raised the order, so the visits are counted once, before anything below.
    Visit(uint32_t(depth) + 1);
    uint32_t result;
    if (c->stateCount != 0) {
        result = PruneStates(context, c, order);
    } else if (SuccessorOf(InlineState(c)) < Heap.unitsBase) {
        result = RemoveContext(context);
    } else {
        SetSuccessor(InlineState(c), 0); // at full order
        result = order <= int(LowOrderLimit) ? context : RemoveContext(context);
    }
    while (depth > 0) {
        uint32_t ref = chain[--depth];
        --order;
        SetSuccessor(InlineState(At<PpmContext>(ref)), result);
        result = result != 0 || order <= int(LowOrderLimit) ? ref : RemoveContext(ref);
    }
    return result;
}

uint32_t DropBinaryContexts(uint32_t context, int order) {
    Visit();
    PpmContext *c = ContextAt(context);
    bool deeper = order < Model.modelOrder;
    if (c->stateCount == 0) {
        PpmState *s = InlineState(c);
        uint32_t successor = SuccessorOf(s);
        successor =
            successor >= Heap.unitsBase && deeper ? DropBinaryContexts(successor, order + 1) : 0;
        SetSuccessor(s, successor);
        PpmContext *suffix = ContextAt(SuffixOf(c));
        if (successor == 0 && (suffix->stateCount == 0 || suffix->flags == 0xFF)) {
            ReturnUnits(context, 1);
            return 0;
        }
        return context;
    }
    PpmState *states = StatesOf(c);
    for (int k = c->stateCount; k >= 0; --k) {
        uint32_t successor = SuccessorOf(&states[k]);
        SetSuccessor(&states[k], successor >= Heap.unitsBase && deeper
                                     ? DropBinaryContexts(successor, order + 1)
                                     : 0);
    }
    return context;
}

// Calls `step` for each context from `from` along the suffixes up to, not including, `to`.
template <class Step> static void ForEachContext(uint32_t from, uint32_t to, Step step) {
    unsigned steps = 0;
    for (uint32_t c = from; c != to;) {
        if (++steps > SuffixWalkLimit) FailDecoding(PpmdErrorDamaged);
        PpmContext *cx = ContextAt(c);
        step(cx);
        c = SuffixOf(cx);
    }
}

void RecoverModel(uint32_t stopped, uint32_t current, uint32_t successor) {
    Heap.textPos = Heap.origin;

    // Take the new state back out of the contexts that already received it.
    ForEachContext(Model.longestContext, stopped, [](PpmContext *c) {
        if (c->stateCount == 0) FailDecoding(PpmdErrorDamaged);
        --c->stateCount;
        if (c->stateCount == 0) {
            uint32_t block = Load32(c->states);
            PpmState only = *StatesFor(c, 1);
            BecomeBinary(c, only, LoneStateFrequency(only.frequency));
            ReturnContextUnit(block);
        } else {
            TrimContext(c, (c->stateCount + 3u) >> 1, 0);
        }
    });
    // The contexts below, down to the current one, give up some weight.
    ForEachContext(stopped, current, [](PpmContext *c) {
        if (c->stateCount == 0) {
            PpmState *s = InlineState(c);
            s->frequency = uint8_t(s->frequency - (s->frequency >> 1));
            return;
        }
        SetFrequencySum(c, FrequencySum(c) + 4);
        if (FrequencySum(c) > 128 + 4u * c->stateCount)
            TrimContext(c, (c->stateCount + 2u) >> 1, 1);
    });

    switch (Model.restoreMethod) {
    case RestoreFrozen:
        Model.longestContext = successor;
        if ((Heap.listCount[1] & 1) == 0) ++Heap.mergeCountdown;
        return;
    case RestoreFreeze:
        Model.longestContext = Model.root;
        StartTreeWalk();
        DropBinaryContexts(Model.root, 0);
        Model.restoreMethod = RestoreFrozen;
        Heap.mergeCountdown = 0;
        Model.orderDrop = Model.modelOrder;
        return;
    case RestoreCutOff:
        if (ModelMemoryInUse() >= Heap.size / 2) {
            Model.longestContext = Model.root;
            unsigned passes = 0;
            do {
                if (++passes > PrunePassLimit) FailDecoding(PpmdErrorDamaged);
                StartTreeWalk();
                PruneContext(Model.root, 0);
                AbsorbFreedUnits();
            } while (ModelMemoryInUse() > 3 * (Heap.size / 4));
            Heap.mergeCountdown = 0;
            Model.orderDrop = Model.modelOrder;
            return;
        }
        [[fallthrough]];
    case RestoreRestart:
    default:
        StartModel(Model.modelOrder, Model.restoreMethod);
        return;
    }
}
