// The PE image checksum of the finished program file: the optional header's CheckSum, which
// signing tools and some scanners check.  Computed last, over the file as written.
#pragma once

#include <cstdint>

// Reads the program's file (volume 0 of the output) back, computes its checksum and writes it
// into the field at `fieldOffset`, which must hold zero until then (PatchImage clears it), as the
// checksum counts it.  The standard algorithm: the file's 16-bit little-endian words (an odd
// last byte as a word of its own) added with end-around carry, then the file's length added.
// False, with a message, on an I/O error.
bool StampPeChecksum(uint32_t fieldOffset);
