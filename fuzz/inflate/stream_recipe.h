// Structure-aware inputs of the inflate fuzzer: a recipe of bytes from which a valid Deflate or
// Deflate64 stream is written, with the bytes it must decode to.  The recipe chooses stored
// blocks (short, or long enough to cross the window's end and many reader refills), fixed and
// dynamic blocks of literals and matches of every length and distance (Deflate64's length symbol
// 285 and far distances included), long blocks made of repeated runs, dynamic codes of every
// shape the decoder accepts (complete, a single 1-bit code, incomplete distance codes, codes up
// to 15 bits, unused symbols with codes) and code lengths sent plainly or with repeat symbols.
// Any byte string is a recipe: one that runs out reads as zeros and ends the stream there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Most bytes a recipe's stream decodes to: well inside the fuzzer's large memory-mode area, and
// more than one window.
constexpr size_t RecipeOutputBudget = 100000;

struct RecipeStream {
    std::vector<uint8_t> stream; // the compressed stream
    std::vector<uint8_t> output; // what the stream decodes to, when not damaged
    bool damaged = false;        // a bit was flipped or the stream cut after it was written
};

// Writes the stream `recipe` describes; the decoder's window holds the 65,536 bytes at `window`
// when it starts.  Recipe byte 0: bits 0-2 the damage (6: flip the bit that bytes 1-2 choose, 7:
// cut the stream at the length they choose, otherwise none), bits 3-7 left to the caller; then
// the blocks (see stream_recipe.cpp).
RecipeStream WriteRecipeStream(const uint8_t *recipe, size_t size, bool deflate64,
                               const uint8_t *window);
