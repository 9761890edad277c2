// The customization block: the eight NUL-terminated text fields of the finished self-extractor
// (default folder, command, its arguments, an unused field, pre-dialog message, title, About
// text, build information), compressed as one raw Deflate stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/stub_header.h"

// The fields in their order (index 0 is field 1); texts are 8-bit, taken as they are.
struct CustomizationFields {
    std::string text[CustomizationFieldCount]; // field texts, without terminators
};

// The SfxFlags bit the texts need: SfxUtf8Texts when some text is not ASCII and every text is
// valid UTF-8 (the command line's texts on a UTF-8 system); otherwise none, and the texts are
// taken in the target's ANSI code page, as they are.
uint32_t TextFlags(const CustomizationFields &fields);

// Checks every field against its capacity (at most capacity - 1 characters, or with
// `allowFullFields` the whole capacity, which the self-extractor reports as an internal error),
// joins them and compresses them with raw Deflate at level 9 into *block.  False, with a message
// naming the option that set the field, when a field is too long or the block exceeds the sizes
// the self-extractor reads (CustomizationMaxInflated, CustomizationMaxCompressed).
bool BuildCustomizationBlock(const CustomizationFields &fields, bool allowFullFields,
                             std::vector<uint8_t> *block);
