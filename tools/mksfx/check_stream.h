// The decoders' stream hooks (base/stream.h) and failure hooks (base/failure.h) as
// mksfx --check runs the project's decoders natively: compressed bytes come from the finished
// file in memory, and decoded bytes are only counted and run through the CRC-32, never kept.
#pragma once

#include <cstdint>
#include <string>

// Allocates the reader's and the output stage's buffers (once) and builds the CRC table.
void InitCheckStream();

// Starts a file-mode stream over the `size` bytes at `data`, decrypted as they are read while
// CurrentEntry is marked encrypted; sets RunningCrc to 0xFFFFFFFF and DecodedBytes to 0.
void StartCheckStream(const uint8_t *data, uint32_t size);

// Bytes that the decoder has written since StartCheckStream.
extern uint64_t DecodedBytes;

// Runs `decode` with a failure frame armed.  True with its result in *result when it returns;
// false with the failure in *failure when it ends through FatalError or InternalError.
bool RunDecoder(int (*decode)(), int *result, std::string *failure);
