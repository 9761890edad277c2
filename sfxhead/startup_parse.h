// What start-up makes of the bytes it reads from the program's own file: the range its
// self-check covers and the fields of the builder's customization block.  Portable (no Windows
// header): loadstub.cpp reads the bytes with the platform's calls and hands them here, and the
// same code runs natively under the fuzzer.
#pragma once

#include <cstdint>

#include "base/stub_header.h"

// Finds the first StubHeader marker in the `size` bytes at `image` (the file up to the first
// local header), clears the stored CRC's 4 bytes after it and sets *start to where the
// self-check's CRC begins: 0, or with `fromSections` the end of the NT headers that the MS-DOS
// header's e_lfanew places.  False, when the image holds no marker with room for the CRC after
// it or the NT headers do not end inside the image: a corrupt header.
bool PrepareCrcRange(uint8_t *image, uint32_t size, const uint8_t *marker, bool fromSections,
                     uint32_t *start);

// The length of the customization block that `header` places (from its offset to the first
// local header) into *length.  False when the block ends before it starts or is longer than
// CustomizationMaxCompressed: a corrupt header.
bool CustomizationBlockLength(const StubHeaderRecord &header, uint32_t *length);

// The inflated customization block and where each of its fields starts.  Every field is a
// NUL-terminated text inside `bytes`; a field missing at the end is empty.
struct CustomizationTexts {
    char bytes[CustomizationMaxInflated + 1]; // one more for a terminator of our own
    const char *field[CustomizationFieldCount];
};

// Inflates the `length` bytes of the block at `packed` into *texts and finds its fields, each
// right after the NUL of the one before.  A stream that stops early keeps what it gave.  False
// when the block inflates to more than CustomizationMaxInflated bytes: a corrupt header.
bool UnpackCustomization(const uint8_t *packed, uint32_t length, CustomizationTexts *texts);
