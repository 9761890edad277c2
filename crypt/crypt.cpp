#include "crypt.h"

#include "base/crc32.h"

CryptKeys Keys;

// Initial key values and the multiplier of key 1, from the Zip application note.
constexpr uint32_t InitialKey0 = 0x12345678u;
constexpr uint32_t InitialKey1 = 0x23456789u;
constexpr uint32_t InitialKey2 = 0x34567890u;
constexpr uint32_t Key1Multiplier = 134775813u;

static inline void StepKeys(CryptKeys &k, uint8_t plain) {
    k.key0 = CrcStep(k.key0, plain);
    k.key1 = (k.key1 + (k.key0 & 0xFF)) * Key1Multiplier + 1;
    k.key2 = CrcStep(k.key2, uint8_t(k.key1 >> 24));
}

uint8_t UpdateKeys(uint8_t plain) {
    StepKeys(Keys, plain);
    return plain;
}

void InitKeys(const char *password) {
    Keys = {InitialKey0, InitialKey1, InitialKey2};
    for (const char *p = password; *p; ++p) UpdateKeys(uint8_t(*p));
}

void DecryptBuffer(uint8_t *bytes, size_t count) {
    // A local copy of the keys stays in registers through the loop.
    CryptKeys k = Keys;
    for (size_t i = 0; i < count; ++i) {
        uint32_t t = k.key2 | 2;
        uint8_t plain = uint8_t(bytes[i] ^ uint8_t(((t * (t ^ 1)) & 0xFFFF) >> 8));
        bytes[i] = plain;
        StepKeys(k, plain);
    }
    Keys = k;
}

bool HeaderMatches(const char *password, uint8_t header[EncryptionHeaderSize], uint8_t checkByte) {
    InitKeys(password);
    DecryptBuffer(header, EncryptionHeaderSize);
    return header[EncryptionHeaderSize - 1] == checkByte;
}
