// The Zip CRC-32 (reflected polynomial 0xEDB88320).  Callers set RunningCrc to 0xFFFFFFFF
// before a stream and take its complement at the end.  Portable.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t CrcTable[256]; // entry i: CRC of the single byte i, no complements
extern uint32_t RunningCrc;    // the one running register
// Whether UpdateCrc folds runs of CrcFoldingMinimum bytes or more with carry-less
// multiplication; BuildCrcTable sets it when the processor has it (tests clear it to compare).
extern bool CrcFolding;
constexpr size_t CrcFoldingMinimum = 64;

// Fills CrcTable (and the wider tables UpdateCrc uses to take eight bytes per step), and sets
// CrcFolding.
void BuildCrcTable();

// RunningCrc = CRC step over `count` bytes.  Requires BuildCrcTable to have run.
void UpdateCrc(const uint8_t *bytes, size_t count);

// One step of the register over a single byte; the decryption key schedule uses this form.
inline uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ CrcTable[(crc ^ byte) & 0xFF];
}
