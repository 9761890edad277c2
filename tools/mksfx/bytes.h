// Little-endian fields in byte buffers: the PE headers, the StubHeader and the Zip records all
// store their integers this way, whatever the host's byte order.
#pragma once

#include <cstdint>
#include <vector>

inline uint32_t Get16(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8;
}
inline uint32_t Get32(const uint8_t *at) {
    return Get16(at) | Get16(at + 2) << 16;
}

inline void Put16(uint8_t *at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
inline void Put32(uint8_t *at, uint32_t value) {
    Put16(at, value);
    Put16(at + 2, value >> 16);
}

// Appends a field to a record being assembled.
inline void Append16(std::vector<uint8_t> *record, uint32_t value) {
    record->push_back(uint8_t(value));
    record->push_back(uint8_t(value >> 8));
}
inline void Append32(std::vector<uint8_t> *record, uint32_t value) {
    Append16(record, value);
    Append16(record, value >> 16);
}
