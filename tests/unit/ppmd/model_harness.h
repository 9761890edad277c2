// Helpers for tests that work on the decoder's model directly: a fresh model in model memory,
// contexts built by hand (as the model itself would lay them out), and a jump frame for the
// reference checks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ppmddec/ppmd_internal.h"

// Runs `body` with the decoder's jump frame armed.  Returns the code of a failed reference
// check (FailDecoding), or 0 when `body` returned.
int GuardedRun(void (*body)(void *), void *context);
template <class F> int Guarded(F body) {
    return GuardedRun([](void *f) { (*static_cast<F *>(f))(); }, &body);
}

// Reserves `megabytes` MiB of model memory and starts a model of `order` and `method`.
void FreshModel(int order, int method, uint32_t megabytes = 1);

// A binary context with `symbol` at `frequency` inline.
uint32_t MakeBinary(uint32_t suffix, uint8_t symbol, uint8_t frequency, uint32_t successor,
                    uint8_t flags = 0);

// A multi-state context with the given (symbol, frequency) states, all without successors,
// and frequency sum `sum`.
uint32_t MakeContext(uint32_t suffix, const std::vector<std::pair<uint8_t, uint8_t>> &states,
                     uint32_t sum, uint8_t flags = 0);

PpmContext *Ctx(uint32_t ref);
// The state of `context` (multi-state or binary) for `symbol`, or null.
PpmState *StateFor(uint32_t context, uint8_t symbol);
