// Traditional Zip decryption: three 32-bit keys initialised from the password, a keystream byte
// from the third key, and a key update driven by every plaintext byte.  Portable; the key
// schedule uses the CRC-32 table (BuildCrcTable must have run).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t EncryptionHeaderSize = 12;

// The three keys of the one decryption in progress.
struct CryptKeys {
    uint32_t key0; // starts at 0x12345678
    uint32_t key1; // starts at 0x23456789
    uint32_t key2; // starts at 0x34567890
};
extern CryptKeys Keys;

// Sets the keys to their initial values and runs UpdateKeys over every byte of `password` up to
// its terminating NUL.
void InitKeys(const char *password);

// Advances the keys by one plaintext byte and returns it unchanged.
uint8_t UpdateKeys(uint8_t plain);

// The next keystream byte; does not change the keys.
inline uint8_t DecryptByte() {
    uint32_t t = Keys.key2 | 2;
    return uint8_t(((t * (t ^ 1)) & 0xFFFF) >> 8);
}

// Decrypts `count` bytes in place, front to back, each plaintext byte updating the keys.
void DecryptBuffer(uint8_t *bytes, size_t count);

// Initialises the keys from `password`, decrypts the 12-byte encryption header in place and
// compares its last plaintext byte with `checkByte` (the high byte of the entry's CRC-32, or of
// its modification time when the entry has a data descriptor).  True when they match.  The keys
// are left after the twelfth byte, ready for the entry's data.
bool HeaderMatches(const char *password, uint8_t header[EncryptionHeaderSize], uint8_t checkByte);
