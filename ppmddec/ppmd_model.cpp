// The context model: its start, and the update after each decoded symbol with information
// inheritance and the lazy building of successor contexts from the text area.  The decoder must
// rebuild exactly the compressor's model, so every comparison and constant here is part of the
// stream format.
#include "ppmddec/ppmd_internal.h"

ModelState Model;

// Frequency caps of the suffix updates.
constexpr unsigned SuffixRewardLimit = 115; // multi-state suffix states stop gaining here
constexpr unsigned BinarySuffixLimit = 32;  // binary suffix states stop gaining here
constexpr unsigned InheritLimit = 24;       // binary states met while building successors
constexpr unsigned LearnSuffixLimit = 31;   // matched states at or above this leave suffixes alone
constexpr int HitRunOrderCap = 12;          // HitRunStart uses at most this order
constexpr unsigned DoublingLimit = 30;      // a binary state turning multi-state doubles below
constexpr unsigned DoubledCap = 120;        // ... and is set to this from there on

// A bounded stack of states whose successors are set once the new contexts exist.
struct StateStack {
    PpmState *states[SuccessorStackSize]; // pushed states, bottom first
    unsigned depth;                       // entries in use
};

static void Push(StateStack *stack, PpmState *s) {
    if (stack->depth == SuccessorStackSize) FailDecoding(PpmdErrorDamaged);
    stack->states[stack->depth++] = s;
}

void StartModel(int order, int method) {
    ResetMask();
    Model.modelOrder = Model.orderDrop = order;
    Model.restoreMethod = method;
    ResetModelMemory();
    Model.hitRunStart = -(order < HitRunOrderCap ? order : HitRunOrderCap) - 1;
    Model.hitRun = Model.hitRunStart;

    // The root holds all 256 symbols at frequency 1.  Both allocations come from the fresh gap.
    Model.root = TakeContextUnit();
    PpmContext *root = At<PpmContext>(Model.root);
    Store32(root->suffix, 0);
    root->stateCount = 255;
    root->flags = 0;
    SetFrequencySum(root, 257);
    uint32_t states = TakeUnits(MaxUnitsPerBlock);
    Store32(root->states, states);
    PpmState *s = At<PpmState>(states);
    for (unsigned i = 0; i < 256; ++i) {
        s[i].symbol = uint8_t(i);
        s[i].frequency = 1;
        SetSuccessor(&s[i], 0);
    }
    Model.lastHit = 0;
    Model.longestContext = Model.root;
    ResetEscapeEstimators();
}

// The suffix chain's state for `symbol` in context `m`'s suffix, rewarded as BuildSuccessors
// does.  Returns the state; `m` becomes the suffix.
static PpmState *InheritFromSuffix(PpmContext **m, unsigned symbol) {
    PpmContext *suffix = ContextAt(SuffixOf(*m));
    PrefetchModel(SuffixOf(suffix)); // where the walk may go next
    *m = suffix;
    if (suffix->stateCount != 0) {
        PpmState *p = FindState(suffix, symbol);
        if (p->frequency < SuffixRewardLimit) {
            ++p->frequency;
            SetFrequencySum(suffix, FrequencySum(suffix) + 1);
        }
        return p;
    }
    // The suffix's own suffix matters only below the limit.
    PpmState *p = InlineState(suffix);
    if (p->frequency < InheritLimit && ContextAt(SuffixOf(suffix))->stateCount == 0) ++p->frequency;
    return p;
}

// Builds the contexts that the matched state's text position stands for, one per stacked
// state, on top of the context where the suffix walk meets a real successor.  `skip` leaves
// the matched state itself off the stack; `p1` is the suffix's state for the symbol when the
// caller has it already.  Returns the highest new context (or the existing one when nothing
// had to be built), 0 when the memory ran out.
static uint32_t BuildSuccessors(bool skip, PpmState *p1, uint32_t current) {
    PpmState *matched = At<PpmState>(Model.matchedState);
    uint32_t up = SuccessorOf(matched);
    unsigned y = matched->symbol;
    if (up <= Heap.origin || up >= Heap.unitsBase) FailDecoding(PpmdErrorDamaged);
    PrefetchModel(up); // the symbol that followed, read once the suffix walk is done
    StateStack stack;
    stack.depth = 0;
    PpmContext *m = At<PpmContext>(current);

    bool walk = true;
    if (!skip) {
        Push(&stack, matched);
        if (SuffixOf(m) == 0) walk = false;
    }
    if (walk) {
        // One place takes the next suffix state, so that InheritFromSuffix is inlined there.
        PpmState *p = p1;
        if (p) m = ContextAt(SuffixOf(m));
        for (;; p = nullptr) {
            if (!p) p = InheritFromSuffix(&m, y);
            if (SuccessorOf(p) != up) {
                m = ContextAt(SuccessorOf(p));
                break;
            }
            Push(&stack, p);
            if (SuffixOf(m) == 0) break;
        }
    }
    if (stack.depth == 0) return RefOf(m);

    // Every new context starts binary with the symbol that followed in the text.
    unsigned z = *At<uint8_t>(up);
    uint8_t flags = uint8_t((y >= HighSymbolStart ? FlagHighLeading : 0) + HighSymbolFlag(z));
    unsigned frequency;
    if (m->stateCount != 0) {
        PpmState *zs = FindState(m, z);
        uint32_t cf = zs->frequency - 1u;
        uint32_t s0 = FrequencySum(m) - m->stateCount - cf;
        if (2 * cf <= s0) {
            frequency = 1 + (5 * cf > s0);
        } else {
            if (s0 == 0) FailDecoding(PpmdErrorDamaged);
            frequency = 1 + (cf + 2 * s0 - 3) / s0;
        }
    } else {
        frequency = InlineState(m)->frequency;
    }
    uint32_t successor = up + 1;
    while (stack.depth > 0) {
        uint32_t unit = TakeContextUnit();
        if (unit == 0) return 0;
        PpmContext *n = At<PpmContext>(unit);
        n->stateCount = 0;
        n->flags = flags;
        PpmState *s = InlineState(n);
        s->symbol = uint8_t(z);
        s->frequency = uint8_t(frequency);
        SetSuccessor(s, successor);
        Store32(n->suffix, RefOf(m));
        SetSuccessor(stack.states[--stack.depth], unit);
        m = n;
    }
    return RefOf(m);
}

// The suffix chain's state for `symbol` in `m`'s suffix, rewarded as a learned symbol.
static PpmState *RewardInSuffix(PpmContext **m, unsigned symbol) {
    PpmContext *suffix = ContextAt(SuffixOf(*m));
    PrefetchModel(SuffixOf(suffix)); // where the walk may go next
    *m = suffix;
    if (suffix->stateCount != 0) {
        PpmState *p = FindState(suffix, symbol);
        if (p->frequency < SuffixRewardLimit) {
            p->frequency = uint8_t(p->frequency + 2);
            SetFrequencySum(suffix, FrequencySum(suffix) + 2);
        }
        return p;
    }
    PpmState *p = InlineState(suffix);
    if (p->frequency < BinarySuffixLimit) ++p->frequency;
    return p;
}

// In a frozen model no new contexts are built: every stacked state points at `context`, and
// the text area starts again just after its first byte.
static uint32_t PointStackAt(StateStack *stack, uint32_t context) {
    while (stack->depth > 0) SetSuccessor(stack->states[--stack->depth], context);
    Heap.textPos = Heap.origin + 1;
    Model.orderDrop = 1;
    return context;
}

// Points the matched state (and the suffix states without successors) at the current text
// position and finds the successor of the first suffix state that has one.  Returns that
// context, 0 when building it ran out of memory.
static uint32_t ShortenOrder(PpmState *p, uint32_t current) {
    uint32_t up = Heap.textPos;
    PpmState *matched = At<PpmState>(Model.matchedState);
    unsigned y = matched->symbol;
    StateStack stack;
    stack.depth = 0;
    PpmContext *m = At<PpmContext>(current);
    bool frozen = Model.restoreMethod > 2;

    ++Model.orderDrop;
    Push(&stack, matched);
    SetSuccessor(matched, up);
    if (p) {
        m = ContextAt(SuffixOf(m));
    } else {
        if (SuffixOf(m) == 0) return frozen ? PointStackAt(&stack, RefOf(m)) : RefOf(m);
        p = RewardInSuffix(&m, y);
    }
    while (SuccessorOf(p) == 0) {
        Push(&stack, p);
        SetSuccessor(p, up);
        ++Model.orderDrop;
        if (SuffixOf(m) == 0) return frozen ? PointStackAt(&stack, RefOf(m)) : RefOf(m);
        p = RewardInSuffix(&m, y);
    }

    if (frozen) return PointStackAt(&stack, SuccessorOf(p));
    if (SuccessorOf(p) <= up) {
        uint32_t saved = Model.matchedState;
        Model.matchedState = RefOf(p);
        SetSuccessor(p, BuildSuccessors(false, nullptr, RefOf(m)));
        Model.matchedState = saved;
    }
    if (Model.orderDrop == 1 && current == Model.longestContext) {
        SetSuccessor(matched, SuccessorOf(p));
        Heap.textPos = up - 1;
    }
    return SuccessorOf(p);
}

// The new state that LearnSymbol adds to the contexts above the current one.
struct NewState {
    unsigned symbol;     // y
    unsigned frequency;  // f: the matched state's frequency
    uint32_t sumBase;    // s0: the current context's frequency sum minus its count and f
    unsigned stateCount; // ns: the current context's state count field
    uint32_t successor;  // t: the new states' successor
    uint8_t flag;        // FlagHighSymbol when y is high
};

// Adds state `y` with its inherited frequency to context `c` (binary or multi-state).  False
// when the memory ran out.
static bool AddState(PpmContext *c, const NewState &y) {
    unsigned n = c->stateCount;
    PpmState *states;
    if (n != 0) {
        if (n == 255) FailDecoding(PpmdErrorDamaged);
        if (n & 1) {
            StatesOf(c);
            uint32_t grown = GrowBlock(Load32(c->states), (n + 1) / 2);
            if (grown == 0) return false;
            Store32(c->states, grown);
        }
        states = StatesFor(c, n + 2);
        SetFrequencySum(c, FrequencySum(c) + (3 * n + 1 < y.stateCount));
    } else {
        uint32_t block = TakeUnits(1);
        if (block == 0) return false;
        states = At<PpmState>(block);
        states[0] = *InlineState(c);
        Store32(c->states, block);
        unsigned f = states[0].frequency;
        states[0].frequency = uint8_t(f < DoublingLimit ? 2 * f : DoubledCap);
        SetFrequencySum(c, states[0].frequency + Model.escapeSeed + (y.stateCount > 2));
    }
    uint32_t e = FrequencySum(c);
    uint32_t w = 2 * y.frequency * (e + 6);
    uint32_t v = y.sumBase + e;
    unsigned q;
    if (w < 6 * v) {
        q = 1 + (w > v) + (w >= 4 * v);
        SetFrequencySum(c, e + 4);
    } else {
        q = 4 + (w > 9 * v) + (w > 12 * v) + (w > 15 * v);
        SetFrequencySum(c, e + q);
    }
    PpmState *added = &states[n + 1];
    added->symbol = uint8_t(y.symbol);
    added->frequency = uint8_t(q);
    SetSuccessor(added, y.successor);
    c->stateCount = uint8_t(n + 1);
    c->flags |= y.flag;
    return true;
}

void LearnSymbol(uint32_t current) {
    PpmContext *m = At<PpmContext>(current);
    PpmState *s = At<PpmState>(Model.matchedState);
    unsigned y = s->symbol, f = s->frequency;
    uint32_t u = SuccessorOf(s);
    uint32_t start = Model.longestContext;

    // 1. The suffix's state for the symbol gains too.
    PpmState *p = nullptr;
    if (f < LearnSuffixLimit && SuffixOf(m) != 0) {
        PpmContext *x = ContextAt(SuffixOf(m));
        if (x->stateCount != 0) {
            PpmState *first = StatesOf(x);
            p = FindState(first, x->stateCount + 1u, y);
            if (p != first && p[0].frequency >= p[-1].frequency) {
                SwapStates(&p[0], &p[-1]);
                --p;
            }
            if (p->frequency < SuffixRewardLimit) {
                p->frequency = uint8_t(p->frequency + 2);
                SetFrequencySum(x, FrequencySum(x) + 2);
            }
        } else {
            p = InlineState(x);
            if (p->frequency < BinarySuffixLimit) ++p->frequency;
        }
    }

    // 2. At full order the successor's contexts are built at once.
    if (Model.orderDrop == 0 && u != 0) {
        uint32_t built = BuildSuccessors(true, p, current);
        SetSuccessor(s, built);
        if (built == 0) {
            RecoverModel(start, current, u);
            return;
        }
        Model.longestContext = built;
        return;
    }

    // 3. Record the symbol in the text area.
    if (Heap.textPos >= Heap.unitsBase) FailDecoding(PpmdErrorDamaged);
    *At<uint8_t>(Heap.textPos++) = uint8_t(y);
    uint32_t t = Heap.textPos;
    if (Heap.textPos >= Heap.unitsBase) {
        RecoverModel(start, current, u);
        return;
    }

    // 4. The context that follows.
    if (u != 0) {
        if (u < Heap.unitsBase) u = BuildSuccessors(false, p, current);
    } else {
        u = ShortenOrder(p, current);
    }
    if (u == 0) {
        RecoverModel(start, current, 0);
        return;
    }

    // 5.
    if (--Model.orderDrop == 0) {
        t = u;
        if (Model.longestContext != current) --Heap.textPos;
    } else if (Model.restoreMethod > 2) {
        t = u;
        Heap.textPos = Heap.origin;
        Model.orderDrop = 0;
    }

    // 6, 7. Every context above the current one gets the symbol as a new state.
    NewState added;
    added.symbol = y;
    added.frequency = f;
    added.sumBase = FrequencySum(m) - m->stateCount - f;
    added.stateCount = m->stateCount;
    added.successor = t;
    added.flag = HighSymbolFlag(y);
    unsigned steps = 0;
    for (uint32_t c = Model.longestContext; c != current;) {
        if (++steps > SuffixWalkLimit) FailDecoding(PpmdErrorDamaged);
        PpmContext *cx = ContextAt(c);
        if (!AddState(cx, added)) {
            RecoverModel(c, current, u);
            return;
        }
        c = SuffixOf(cx);
    }
    // 8.
    Model.longestContext = u;
}
