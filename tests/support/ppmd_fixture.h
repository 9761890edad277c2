// A run of DecodePpmd over a stream in memory, through the host_io hooks.  Links with
// tarvek_host_io and tarvek_ppmd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/host_io.h"
#include "tests/support/ppmd_samples.h"

// What one DecodePpmd run over a stream in memory produced.
struct PpmdRunResult {
    int code = -1;               // DecodePpmd's result (-1 when it did not return)
    HostOutcome outcome;         // a FatalError or InternalError that ended the run instead
    std::vector<uint8_t> output; // bytes written through WriteBlock
    std::vector<size_t> blocks;  // sizes of the WriteBlock calls
    uint32_t crc = 0;            // CRC-32 of the output, as the output stage computed it
};

// Decodes `stream` from a file-mode reader delivering chunks of at most `chunk` bytes.  With
// `password` the stream starts with a 12-byte encryption header, which is checked and taken off
// before the decoder runs (the reader then decrypts every chunk).
PpmdRunResult RunPpmd(const std::vector<uint8_t> &stream, size_t chunk = 28672,
                      const char *password = nullptr, uint8_t checkByte = 0);
