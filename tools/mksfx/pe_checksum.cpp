#include "tools/mksfx/pe_checksum.h"

#include <cstddef>

#include "tools/mksfx/bytes.h"
#include "tools/mksfx/output_file.h"

namespace {

// The words of the bytes read so far.
struct WordSum {
    uint64_t sum = 0;    // the words added, carries not yet folded in (below 2^46 for the
                         // 2^31 bytes a finished file may have)
    uint64_t length = 0; // bytes read
};

// Adds the file's next `count` bytes: a byte at an even file offset is the low byte of its word.
void AddBytes(WordSum *words, const uint8_t *bytes, size_t count) {
    size_t i = 0;
    if (count > 0 && words->length % 2) words->sum += uint64_t(bytes[i++]) << 8;
    for (; i + 1 < count; i += 2) words->sum += bytes[i] | uint32_t(bytes[i + 1]) << 8;
    if (i < count) words->sum += bytes[i];
    words->length += count;
}

} // namespace

bool StampPeChecksum(uint32_t fieldOffset) {
    WordSum words;
    if (!ReadFirstVolume(
            [&](const uint8_t *bytes, size_t count) { AddBytes(&words, bytes, count); }))
        return false;
    // Folding the carries back in until none is left adds them end-around, as the word-by-word
    // algorithm does.
    uint64_t sum = words.sum;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    uint8_t field[4];
    Put32(field, uint32_t(sum + words.length));
    return RewriteOutput(fieldOffset, field, sizeof field);
}
