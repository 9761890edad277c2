// The decoders' stream and failure hooks for the benchmarks: input from memory in the reader's
// chunks, output only run through the CRC-32 (as the output stage would before writing) and then
// dropped, so that the figures show the decoders and not the harness.  Portable: the same hooks
// serve the native and the i686 Windows programs.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocates InputBuffer, OutputBuffer and DecodeWindow and builds the CRC table; once.
void BenchInit();

// Starts a file-mode stream over the `size` bytes at `data` with an empty output stage and
// RunningCrc at 0xFFFFFFFF.  Any FatalError or InternalError ends the benchmark.
void BenchSetInput(const uint8_t *data, size_t size);

// Bytes that FlushOutput (outside memory mode) and WriteBlock took since BenchSetInput.
size_t BenchOutputSize();
