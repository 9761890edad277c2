// 7-Zip's PPMd variant I decoder (Ppmd8 and its range decoder, compiled from its source package),
// driven as its Zip decoder drives it: one symbol per call, each byte stored into a window of
// DecodeWindowSize bytes whose full contents run through the CRC-32, as our output staging does.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the method 98 stream of `size` bytes at `stream` (parameter word included) with model
// memory from std::malloc that is released before returning, as ours does per entry.  Returns
// 0 and sets *crc to the output's CRC-32 and *produced to its length, or returns 1 when the peer
// reports a damaged stream or cannot have its memory.
int PeerPpmd8Decode(const uint8_t *stream, size_t size, uint32_t *crc, uint32_t *produced);
