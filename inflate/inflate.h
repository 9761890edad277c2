// Raw Deflate (RFC 1951) and Deflate64 decoding from the archive reader into the output stage.
// Portable.
#pragma once

#include <cstdint>

// Decodes one raw Deflate stream; `deflate64` nonzero selects Deflate64 (64 KiB distances,
// length code 285 with 16 extra bits).  Compressed bytes come from the reader (NextByte and the
// current chunk), decoded bytes go through DecodeWindow to OutputPointer (flushed with
// FlushOutput, or into the caller's area in memory mode).
// Result: 0 the last block was decoded and all output flushed; 1 invalid data or input
// exhausted; 2 block type 3 or an over-subscribed Huffman code.
int Inflate(uint8_t deflate64);
