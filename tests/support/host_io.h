// The stream and failure hooks of the portable decoders, implemented on memory for the native
// unit tests, fuzzers and benchmarks.  A test feeds compressed bytes with HostSetInput, runs a
// decoder inside HostRun, and finds the decoded bytes in HostOutput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Allocates InputBuffer, OutputBuffer and DecodeWindow (once) and builds the CRC table
// (host_buffers.cpp).
void HostAllocateBuffers();
// HostAllocateBuffers, for the hosts that use the stream and failure hooks below.
void HostInit();

// Starts a file-mode stream over `size` bytes at `data`: RefillInput hands them out in chunks of
// at most `chunk` bytes (at most the reader's InputChunkSize), decrypting them while
// CurrentEntry is marked encrypted.  Clears HostOutput, OutputCount and RunningCrc (to
// 0xFFFFFFFF), sets OutputRoom to HostOutputRoom and counts refills in HostRefills.
void HostSetInput(const uint8_t *data, size_t size, size_t chunk = 28672);

// Everything FlushOutput and WriteBlock have written since HostSetInput, and the sizes of the
// blocks they were given, in order.
extern std::vector<uint8_t> HostOutput;
extern std::vector<size_t> HostBlocks;
extern int HostRefills;
// Stops the stream with a failure after this many bytes have been delivered (-1: never), for
// tests that need a decoder to see a read error.
extern long long HostOutputLimit;
// The declared size HostSetInput gives the stream (OutputRoom; UnboundedOutput unless a test
// sets it), and FatalError's text when a stream goes on beyond it (OutputPastSize), after the
// bytes that fitted have been flushed to HostOutput.
extern uint32_t HostOutputRoom;
extern const char HostPastSizeText[];

// What ended a HostRun.
struct HostOutcome {
    bool failed = false;        // FatalError or InternalError was called
    std::string fatalText;      // FatalError's text, empty otherwise
    std::string internalSource; // InternalError's source, empty otherwise
    int internalLine = 0;
    int result = 0; // what `body` returned when it returned
};

// Runs body() with a failure frame armed: FatalError and InternalError come back here.
HostOutcome HostRun(int (*body)(void *), void *context);

// Convenience for lambdas without captures.
template <class F> HostOutcome HostRun(F body) {
    return HostRun([](void *f) { return (*static_cast<F *>(f))(); }, &body);
}

// Runs a memory-mode stream through `decoder` into an area of `capacity` bytes; returns the
// bytes produced (up to the area's end) and sets *overflow when the stream produced more.
std::vector<uint8_t> HostMemoryStream(const uint8_t *data, size_t size, size_t capacity,
                                      int (*decoder)(void *), void *context, bool *overflow,
                                      int *result);
