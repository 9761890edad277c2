// The extra field's blocks (extra_field.h).
#include "base/extra_field.h"

static uint16_t Little16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

bool FindExtraBlock(const uint8_t *extra, size_t size, uint16_t id, const uint8_t **data,
                    size_t *length) {
    size_t at = 0;
    // The offset never passes size, so the unsigned subtraction cannot wrap; one to three leftover
    // bytes end the search.
    while (size - at >= 4) {
        uint16_t blockId = Little16(extra + at);
        size_t blockSize = Little16(extra + at + 2);
        at += 4;
        // Tested before the id, so even a matching block is refused when it overruns: in a 10-byte
        // field, a first block claiming 7 fails with 6 left.
        if (blockSize > size - at) return false;
        if (blockId == id) {
            *data = extra + at;
            *length = blockSize;
            return true;
        }
        at += blockSize;
    }
    return false;
}

bool ExtendedModificationTime(const uint8_t *extra, size_t size, int32_t *seconds) {
    const uint8_t *data;
    size_t length;
    if (!FindExtraBlock(extra, size, ExtendedTimeExtraId, &data, &length)) return false;
    // The length test comes first, so an empty block's flags byte is never read.
    if (length < 5 || !(data[0] & ExtendedTimeHasModification)) return false;
    *seconds = int32_t(uint32_t(Little16(data + 1)) | uint32_t(Little16(data + 3)) << 16);
    return true;
}
