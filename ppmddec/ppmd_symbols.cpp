// Symbol decoding: the decoding loop, binary contexts with an adaptive probability table,
// multi-state contexts on the first attempt, masked decoding after escapes with secondary escape
// estimation, and the frequency rewards and halving that follow a hit.  Each decoder returns the
// decided interval and leaves the found state (or 0 for an escape) in Model.matchedState.
#include "ppmddec/ppmd_internal.h"

EstimatorState Estimator;

constexpr uint32_t BinaryScale = 1u << BinaryScaleBits;
constexpr unsigned BinaryAdaptBits = 7;    // binary probabilities move by 1/128 of their mean
constexpr unsigned SeeAdaptLimit = 7;      // estimators stop rescaling at this shift
constexpr unsigned SeeStartShift = 3;      // SeeTable entries start at this shift...
constexpr unsigned SeeStartCount = 7;      // ... and this count
constexpr unsigned HalvedBinaryLimit = 41; // a context halved down to one state stays at most here
constexpr unsigned RewardStep = 4;         // frequency added to a found state
constexpr unsigned MaskedGroup = 8;        // states per running total in masked decoding

void ResetEscapeEstimators() {
    unsigned i = 0;
    for (unsigned r = 0; r < BinarySeeRows; ++r) {
        while (Tables.freqQuantizer[i] == r) ++i;
        uint16_t *row = Estimator.binarySee[r];
        for (unsigned k = 0; k < 8; ++k)
            row[k] = uint16_t(BinaryScale - BinaryEscapeBase[k] / (i + 1));
        for (unsigned k = 8; k < BinarySeeColumns; ++k) row[k] = row[k - 8];
    }
    i = 0;
    for (unsigned r = 0; r < SeeRows; ++r) {
        while (Tables.freqQuantizer[i + 3] == r + 3) ++i;
        SeeContext start;
        start.meanSum = uint16_t((2 * i + 5) << SeeStartShift);
        start.shift = SeeStartShift;
        start.count = SeeStartCount;
        for (unsigned k = 0; k < SeeColumns; ++k) Estimator.seeTable[r][k] = start;
    }
}

void ResetMask() {
    // Word stores, eight a turn: the i686 build's string store of 256 bytes takes three times as
    // long, and this runs after every symbol found below an escape.
    uint8_t *mask = Estimator.symbolMask;
    const uint32_t open = 0x01010101u * SymbolOpen;
    for (unsigned i = 0; i < sizeof Estimator.symbolMask; i += 32) {
#pragma GCC unroll 8
        for (unsigned k = 0; k < 32; k += 4) Store32(mask + i + k, open);
    }
}

// The frequency of state `s` when its symbol is open, else 0.  The frequency is taken as the low
// byte of the four bytes that start with it (the rest are the successor's), so that the mask
// byte applies in one step.
static inline uint32_t OpenFrequency(const PpmState *s, const uint8_t *mask) {
    return Load32(&s->frequency) & mask[s->symbol];
}

// Excludes the symbols of the `count` states at `first`.
static void ExcludeStates(const PpmState *first, unsigned count) {
    uint8_t *mask = Estimator.symbolMask;
#pragma GCC unroll 4
    for (const PpmState *q = first, *end = first + count; q != end; ++q)
        mask[q->symbol] = SymbolExcluded;
}

static uint32_t SeeMean(SeeContext *e) {
    uint32_t v = uint32_t(e->meanSum) >> e->shift;
    e->meanSum = uint16_t(e->meanSum - v);
    return v + (v == 0);
}

static void SeeAdapt(SeeContext *e) {
    if (e->shift >= SeeAdaptLimit || --e->count != 0) return;
    e->meanSum = uint16_t(e->meanSum << 1);
    e->count = uint8_t(3 << e->shift);
    ++e->shift;
}

// The estimator for masked decoding in `c` and its escape estimate, the start of the scale.
static SeeContext *PickSee(PpmContext *c, uint32_t *scale) {
    unsigned n = c->stateCount;
    if (n == 255) {
        *scale = 1;
        return &Estimator.rootSee;
    }
    PpmContext *suffix = ContextAt(SuffixOf(c));
    // The suffix's states come next after an escape, and the model update after a hit looks
    // up the symbol there too.  (For a binary suffix this field is its state's successor.)
    PrefetchModel(Load32(suffix->states));
    unsigned row = Tables.freqQuantizer[n + 2] - 3u;
    unsigned column = (FrequencySum(c) > 11 * (n + 1)) +
                      2 * (2 * n < suffix->stateCount + unsigned(Estimator.maskedCount)) + c->flags;
    if (row >= SeeRows || column >= SeeColumns) FailDecoding(PpmdErrorDamaged);
    SeeContext *e = &Estimator.seeTable[row][column];
    *scale = SeeMean(e);
    return e;
}

static void AddToSum(PpmContext *c, unsigned amount) {
    SetFrequencySum(c, FrequencySum(c) + amount);
}

Decision DecodeBinary(PpmContext *c, const RangeDecoder &rc) {
    PpmState *s = InlineState(c);
    // Most binary decisions are hits, and then the successor is the next context.
    PrefetchModel(SuccessorOf(s));
    PpmContext *suffix = ContextAt(SuffixOf(c));
    // The suffix's states come next after an escape, and the model update after a hit looks
    // up the symbol there too.
    PrefetchModel(Load32(suffix->states));
    unsigned suffixCount = suffix->stateCount;
    unsigned column = ((Tables.suffixBinIndex[suffixCount] + c->flags + Model.lastHit) & 0xFF) +
                      (Model.hitRun < 0 ? 32 : 0);
    unsigned frequencyIndex = s->frequency - 1u;
    if (frequencyIndex >= BinaryFrequencyLimit || column >= BinarySeeColumns)
        FailDecoding(PpmdErrorDamaged);
    uint16_t *entry = &Estimator.binarySee[Tables.freqQuantizer[frequencyIndex]][column];
    uint32_t b = *entry;
    uint32_t mean = (b + (1u << (BinaryAdaptBits - 2))) >> BinaryAdaptBits;
    Decision d;
    d.unit = rc.range >> BinaryScaleBits;
    if (CountBelow(rc, d.unit, b)) {
        s->frequency = uint8_t(s->frequency + (s->frequency < BinaryFrequencyLimit));
        d.lowCount = 0;
        d.highCount = b;
        *entry = uint16_t(b + (1u << BinaryAdaptBits) - mean);
        Model.hitRun = int32_t(uint32_t(Model.hitRun) + 1);
        Model.matchedState = RefOf(s);
        Model.lastHit = 1;
        return d;
    }
    d.lowCount = b;
    *entry = uint16_t(b - mean);
    Model.escapeSeed = EscapeSeedTable[*entry >> 10];
    Estimator.symbolMask[s->symbol] = SymbolExcluded;
    d.highCount = BinaryScale;
    Model.lastHit = 0;
    Estimator.maskedCount = 0;
    Model.matchedState = 0;
    return d;
}

// A hit on state `q` (not the first) of `c` after the first attempt missed it.
static void RewardFound(PpmContext *c, PpmState *q) {
    q->frequency = uint8_t(q->frequency + RewardStep);
    AddToSum(c, RewardStep);
    Model.matchedState = RefOf(q);
    if (q[0].frequency > q[-1].frequency) {
        SwapStates(&q[0], &q[-1]);
        Model.matchedState = RefOf(&q[-1]);
        if (q[-1].frequency > FrequencyLimit) HalveContext(c);
    }
}

Decision DecodeUnmasked(PpmContext *c, const RangeDecoder &rc) {
    // After an escape, decoding goes on in the suffix.
    PrefetchModel(SuffixOf(c));
    PpmState *s = StatesOf(c);
    PrefetchModel(SuccessorOf(s)); // the next context when the first state is hit
    uint32_t scale = FrequencySum(c);
    Decision d;
    d.unit = FrequencyUnit(rc, scale);
    uint32_t h = s->frequency;
    if (CountBelow(rc, d.unit, h)) {
        Model.lastHit = 2 * h >= scale;
        d.lowCount = 0;
        d.highCount = h;
        Model.hitRun = int32_t(uint32_t(Model.hitRun) + Model.lastHit);
        s->frequency = uint8_t(h + RewardStep);
        AddToSum(c, RewardStep);
        Model.matchedState = RefOf(s);
        if (h + RewardStep > FrequencyLimit) HalveContext(c);
        return d;
    }
    Model.lastHit = 0;
    unsigned n = c->stateCount;
    for (PpmState *q = s + 1; q <= s + n; ++q) {
        h += q->frequency;
        if (CountBelow(rc, d.unit, h)) {
            d.highCount = h;
            d.lowCount = h - q->frequency;
            RewardFound(c, q);
            return d;
        }
    }
    d.lowCount = h;
    d.highCount = scale;
    ExcludeStates(s, n + 1);
    Estimator.maskedCount = uint8_t(n);
    Model.matchedState = 0;
    return d;
}

// A hit on state `q` of `c` after escapes.
static void RewardMasked(PpmContext *c, PpmState *q) {
    q->frequency = uint8_t(q->frequency + RewardStep);
    AddToSum(c, RewardStep);
    Model.matchedState = RefOf(q);
    if (q->frequency > FrequencyLimit) HalveContext(c);
    ResetMask();
    Model.hitRun = Model.hitRunStart;
}

// Out of line: its loops need the registers that the decoding loop keeps the range decoder in.
[[gnu::noinline]] Decision DecodeMasked(PpmContext *c, RangeDecoder rc) {
    unsigned n = c->stateCount;
    int open = int(n) - int(Estimator.maskedCount);
    if (open <= 0) FailDecoding(PpmdErrorDamaged);
    uint32_t scale;
    SeeContext *e = PickSee(c, &scale);

    // The frequency total of the open (not excluded) states, without branches, with the
    // running total after every group of MaskedGroup states so that finding the decoded state
    // needs to walk one group only.  In a consistent model every excluded symbol is one of this
    // context's states, so exactly `open` states are open; a damaged model may have another
    // number, which is still safe.
    PpmState *first = StatesOf(c);
    PpmState *end = first + n + 1;
    const uint8_t *mask = Estimator.symbolMask;
    uint32_t groupTotals[256 / MaskedGroup];
    unsigned groups = (n + 1) / MaskedGroup;
    uint32_t h = 0;
    PpmState *s = first;
    for (unsigned g = 0; g < groups; ++g) {
#pragma GCC unroll 8
        for (unsigned k = 0; k < MaskedGroup; ++k, ++s) h += OpenFrequency(s, mask);
        groupTotals[g] = h;
    }
    for (; s != end; ++s) h += OpenFrequency(s, mask);

    scale += h;
    Decision d;
    d.unit = FrequencyUnit(rc, scale);
    if (CountBelow(rc, d.unit, h)) {
        unsigned g = 0;
        while (g < groups && !CountBelow(rc, d.unit, groupTotals[g])) ++g;
        uint32_t sum = g != 0 ? groupTotals[g - 1] : 0;
        PpmState *q = first + g * MaskedGroup;
        for (;; ++q) {
            sum += OpenFrequency(q, mask);
            if (CountBelow(rc, d.unit, sum)) break;
        }
        d.highCount = sum;
        d.lowCount = sum - q->frequency;
        SeeAdapt(e);
        RewardMasked(c, q);
        return d;
    }
    d.lowCount = h;
    d.highCount = scale;
    Estimator.maskedCount = uint8_t(n);
    // Marking the already excluded states again changes nothing.
    ExcludeStates(first, n + 1);
    e->meanSum = uint16_t(e->meanSum + scale);
    Model.matchedState = 0;
    return d;
}

// Moves the states from `first` up to, not including, `end` one place up (over `end`).  A loop
// rather than memmove: the runs are short, and a library call costs more (above all under Wine).
static void ShiftStatesUp(PpmState *first, PpmState *end) {
    for (PpmState *q = end; q != first; --q) q[0] = q[-1];
}

[[gnu::noinline]] void HalveContext(PpmContext *c) {
    unsigned n = c->stateCount;
    PpmState *states = StatesOf(c);
    // The found state moves to the front, the states before it one place back.
    PpmState *found = At<PpmState>(Model.matchedState);
    if (found != states) {
        PpmState moving = *found;
        ShiftStatesUp(states, found);
        states[0] = moving;
    }

    states[0].frequency = uint8_t(states[0].frequency + RewardStep);
    AddToSum(c, RewardStep);
    uint32_t esc = FrequencySum(c) - states[0].frequency;
    unsigned adder = Model.orderDrop != 0 || Model.restoreMethod > 2;
    states[0].frequency = uint8_t((states[0].frequency + adder) >> 1);
    uint32_t sum = states[0].frequency;
    for (unsigned k = 1; k <= n; ++k) {
        esc -= states[k].frequency;
        states[k].frequency = uint8_t((states[k].frequency + adder) >> 1);
        sum += states[k].frequency;
        if (states[k].frequency > states[k - 1].frequency) {
            // Insertion: the states before k are in order, so find the place first, then move
            // the states it passes one place back at once.
            PpmState moving = states[k];
            unsigned j = k - 1;
            while (j != 0 && moving.frequency > states[j - 1].frequency) --j;
            ShiftStatesUp(states + j, states + k);
            states[j] = moving;
        }
    }
    SetFrequencySum(c, sum);

    if (states[n].frequency == 0) {
        unsigned zeros = 0;
        while (zeros < n && states[n - zeros].frequency == 0) ++zeros;
        esc += zeros;
        unsigned left = n - zeros;
        c->stateCount = uint8_t(left);
        if (left == 0) {
            PpmState only = states[0];
            if (esc == 0) FailDecoding(PpmdErrorDamaged);
            uint32_t frequency = (2 * only.frequency + esc - 1) / esc;
            ReturnUnits(RefOf(states), (n + 2) >> 1);
            BecomeBinary(c, only, frequency < HalvedBinaryLimit ? frequency : HalvedBinaryLimit);
            Model.matchedState = RefOf(InlineState(c));
            return;
        }
        uint32_t block = ShrinkBlock(RefOf(states), (n + 2) >> 1, (left + 2) >> 1);
        Store32(c->states, block);
        states = At<PpmState>(block);
        unsigned flags = c->flags & ~FlagHighSymbol;
        for (unsigned k = 0; k <= left; ++k) flags |= HighSymbolFlag(states[k].symbol);
        c->flags = uint8_t(flags);
    }
    AddToSum(c, esc - (esc >> 1));
    c->flags |= FlagHalved;
    Model.matchedState = RefOf(states);
}

bool DecodeOneSymbol(RangeDecoder *rc) {
    PpmContext *c = ContextAt(Model.longestContext);
    ConsumeInterval(rc, c->stateCount != 0 ? DecodeUnmasked(c, *rc) : DecodeBinary(c, *rc));
    unsigned steps = 0;
    while (Model.matchedState == 0) {
        NormaliseRange(rc);
        do {
            ++Model.orderDrop;
            uint32_t suffix = SuffixOf(c);
            if (suffix == 0) return false;
            if (++steps > SuffixWalkLimit) FailDecoding(PpmdErrorDamaged);
            c = ContextAt(suffix);
        } while (c->stateCount == Estimator.maskedCount);
        ConsumeInterval(rc, DecodeMasked(c, *rc));
    }

    PpmState *s = At<PpmState>(Model.matchedState);
    StageByte(s->symbol);
    uint32_t successor = SuccessorOf(s);
    if (Model.orderDrop == 0 && successor >= Heap.unitsBase) {
        Model.longestContext = successor;
    } else {
        // The update ends in the successor context, or reads the text that follows.
        PrefetchModel(successor);
        LearnSymbol(RefOf(c));
    }
    NormaliseRange(rc);
    return true;
}

[[gnu::flatten]] void DecodeSymbols(int order, int method) {
    // The range decoder lives in a local here, so that it stays in registers while the model
    // memory is written through byte pointers.
    RangeDecoder rc;
    StartRangeDecoder(&rc);
    StartModel(order, method);
    while (DecodeOneSymbol(&rc)) {
    }
}
