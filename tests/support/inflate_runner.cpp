/*
 * Runs Inflate under HostRun and copies the global stream state into an InflateRun before anything
 * else can change it. File mode reads through the host reader and collects flushed blocks; memory
 * mode writes straight into a guarded area. A run ended by a failure hook gets result -1 in both.
 */
#include "tests/support/inflate_runner.h"

#include "inflate/inflate.h"
#include "base/crc32.h"
#include "base/stream.h"
#include "tests/support/host_io.h"

// Guard bytes on each side of a memory-mode area.
constexpr size_t GuardSize = 64;
constexpr uint8_t GuardByte = 0xA5;

InflateRun InflateFileMode(const std::vector<uint8_t> &stream, bool deflate64, size_t chunk) {
    InflateRun run;
    HostSetInput(stream.data(), stream.size(), chunk);
    HostOutcome outcome = HostRun([&] { return Inflate(deflate64 ? 1 : 0); });
    run.result = outcome.failed ? -1 : outcome.result;
    run.fatalText = outcome.fatalText;
    // Taken before the final flush below, so flushed and blocks show only what the decoder itself
    // wrote.
    run.flushed = HostOutput.size();
    run.blocks = HostBlocks;
    run.exhausted = InputExhausted;
    run.refills = HostRefills;
    run.remaining = CompressedRemaining;
    // FlushOutput can end in FatalError, which aborts without an active frame, hence the second
    // HostRun.
    if (OutputCount > 0) HostRun([] { return FlushOutput(); });
    run.output = HostOutput;
    run.crc = ~RunningCrc;
    return run;
}

InflateRun InflateMemoryMode(const std::vector<uint8_t> &stream, bool deflate64, size_t capacity,
                             bool *guardIntact) {
    InflateRun run;
    HostInit();
    std::vector<uint8_t> buffer(capacity + 2 * GuardSize, GuardByte);
    uint8_t *area = buffer.data() + GuardSize;
    StartMemoryStream(stream.data(), int32_t(stream.size()), area, uint32_t(capacity));
    HostOutcome outcome = HostRun([&] { return Inflate(deflate64 ? 1 : 0); });
    run.result = outcome.failed ? -1 : outcome.result;
    run.fatalText = outcome.fatalText;
    // OutputPointer marks the end of the output, so it is read before EndMemoryStream.
    run.output.assign(area, OutputPointer);
    run.exhausted = InputExhausted;
    run.remaining = CompressedRemaining;
    run.overflow = OutputOverflow;
    EndMemoryStream();
    if (guardIntact) {
        bool intact = true;
        // With capacity 100 the guards are bytes 0 to 63 and 164 to 227.
        for (size_t i = 0; i < GuardSize; ++i)
            intact =
                intact && buffer[i] == GuardByte && buffer[GuardSize + capacity + i] == GuardByte;
        *guardIntact = intact;
    }
    return run;
}
