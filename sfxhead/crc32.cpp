#include "crc32.h"

#include <cstring>

uint32_t CrcTable[256];
uint32_t RunningCrc;

// CrcSlices[k][b] is the CRC contribution of byte b followed by k zero bytes; slice 0 is
// CrcTable itself.  Eight slices let UpdateCrc fold eight input bytes per step.
static uint32_t CrcSlices[8][256];

void BuildCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        CrcTable[i] = c;
        CrcSlices[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t prev = CrcSlices[k - 1][i];
            CrcSlices[k][i] = (prev >> 8) ^ CrcTable[prev & 0xFF];
        }
}

static inline uint32_t LoadLittle32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void UpdateCrc(const uint8_t *bytes, size_t count) {
    uint32_t crc = RunningCrc;
    while (count >= 8) {
        uint32_t lo = crc ^ LoadLittle32(bytes);
        uint32_t hi = LoadLittle32(bytes + 4);
        crc = CrcSlices[7][lo & 0xFF] ^ CrcSlices[6][(lo >> 8) & 0xFF] ^
              CrcSlices[5][(lo >> 16) & 0xFF] ^ CrcSlices[4][lo >> 24] ^ CrcSlices[3][hi & 0xFF] ^
              CrcSlices[2][(hi >> 8) & 0xFF] ^ CrcSlices[1][(hi >> 16) & 0xFF] ^
              CrcSlices[0][hi >> 24];
        bytes += 8;
        count -= 8;
    }
    while (count--) crc = CrcStep(crc, *bytes++);
    RunningCrc = crc;
}
