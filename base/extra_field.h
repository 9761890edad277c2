// The extra field of a Zip header: blocks of a 16-bit id, a 16-bit size and that many bytes of
// data, all little-endian, one after the other.  The blocks the extractor reads: the extended
// timestamp, which gives a file's modification time in UTC.  Portable.
#pragma once

#include <cstddef>
#include <cstdint>

// The extended-timestamp block (id 0x5455): a flags byte, then for each of bits 0, 1, 2 that is
// set a signed 32-bit time in seconds since 1970-01-01 UTC: modification, access, creation (a
// central header's block carries only the modification time, but keeps all three flags).
constexpr uint16_t ExtendedTimeExtraId = 0x5455;
constexpr uint8_t ExtendedTimeHasModification = 1;

// The data of the first block with id `id` in the `size` bytes of `extra`: true, with its start
// and length in *data and *length, when there is one and it and every block before it lie
// within the field.  A block that runs past the field's end ends the search (false).
bool FindExtraBlock(const uint8_t *extra, size_t size, uint16_t id, const uint8_t **data,
                    size_t *length);

// The modification time of an extended-timestamp block in `extra` (seconds since 1970-01-01
// UTC): true when the field has such a block, its flags say that the modification time follows
// and the block holds it.
bool ExtendedModificationTime(const uint8_t *extra, size_t size, int32_t *seconds);
