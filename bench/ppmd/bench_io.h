// The decoders' stream and failure hooks for the benchmark: input from memory in the reader's
// chunks, output only run through the CRC-32 (as the output stage would before writing) and
// then dropped, so that the figures show the decoder and not the harness.
#pragma once

#include <cstdint>
#include <vector>

// Decodes one PPMd stream; returns DecodePpmd's code and sets *crc to the output's CRC-32.
// Any FatalError or InternalError ends the benchmark.
int BenchDecode(const std::vector<uint8_t> &stream, uint32_t *crc);

// Where the model memory comes from: std::malloc, as in the self-extractor, or (`huge` set)
// 2 MiB aligned memory marked for transparent huge pages, as 7-Zip takes it on Linux.
void BenchModelMemory(bool huge);
