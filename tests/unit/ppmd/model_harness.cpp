/*
 * Builds small context trees by hand in model memory and finds states in them, so that a test can
 * start the model from a chosen position. FreshModel must come first, since contexts take their
 * units from the heap it reserves.
 */
#include "model_harness.h"

#include <csetjmp>
#include <cstdlib>

int GuardedRun(void (*body)(void *), void *context) {
    // A failed check jumps back here and abandons body midway, so body must not hold objects that
    // need their destructors run.
    if (setjmp(Run.frame) != 0) return Run.failure;
    body(context);
    return 0;
}

void FreshModel(int order, int method, uint32_t megabytes) {
    ModelMemorySource = std::malloc;
    if (!ReserveModelMemory(megabytes)) std::abort();
    StartModel(order, method);
}

uint32_t MakeBinary(uint32_t suffix, uint8_t symbol, uint8_t frequency, uint32_t successor,
                    uint8_t flags) {
    uint32_t ref = TakeContextUnit();
    PpmContext *c = Ctx(ref);
    c->stateCount = 0;
    c->flags = flags;
    PpmState *s = InlineState(c);
    s->symbol = symbol;
    s->frequency = frequency;
    SetSuccessor(s, successor);
    Store32(c->suffix, suffix);
    return ref;
}

// Needs at least two states, because a stored count of 0 marks a binary context.
uint32_t MakeContext(uint32_t suffix, const std::vector<std::pair<uint8_t, uint8_t>> &states,
                     uint32_t sum, uint8_t flags) {
    uint32_t ref = TakeContextUnit();
    PpmContext *c = Ctx(ref);
    c->stateCount = uint8_t(states.size() - 1);
    c->flags = flags;
    SetFrequencySum(c, sum);
    // Two states share a unit, rounded up: 3 states take (3 + 1) / 2 = 2 units.
    uint32_t block = TakeUnits(unsigned(states.size() + 1) / 2);
    Store32(c->states, block);
    Store32(c->suffix, suffix);
    PpmState *s = At<PpmState>(block);
    for (size_t i = 0; i < states.size(); ++i) {
        s[i].symbol = states[i].first;
        s[i].frequency = states[i].second;
        SetSuccessor(&s[i], 0);
    }
    return ref;
}

PpmContext *Ctx(uint32_t ref) {
    return At<PpmContext>(ref);
}

PpmState *StateFor(uint32_t context, uint8_t symbol) {
    PpmContext *c = Ctx(context);
    if (c->stateCount == 0) return InlineState(c)->symbol == symbol ? InlineState(c) : nullptr;
    PpmState *s = At<PpmState>(Load32(c->states));
    // Inclusive, since stateCount is one less than the number of states.
    for (unsigned i = 0; i <= c->stateCount; ++i)
        if (s[i].symbol == symbol) return &s[i];
    return nullptr;
}
