// Feeds arbitrary bytes to DecodePpmd as the compressed data of a method 98 entry.  The memory
// field of the parameter word is cut to 1 or 2 MiB so that the model runs out of memory (and
// takes its restoration paths) within inputs of tens of kilobytes, and the restoration
// method is folded into 0..2 so that no input is spent on the parameter check.  The next bit of
// the memory field moves where the model's references start, from 0 to as high as a 2 MiB
// memory allows, as on a 32-bit host where references are addresses.  The decoder must end
// every input with a return code, within the model memory and in bounded time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ppmddec/ppmd_internal.h"
#include "tests/support/host_io.h"

// Output beyond this ends a run early (through the host's FatalError), so that a stream that
// decodes to long runs does not slow the fuzzer down.
constexpr long long FuzzOutputLimit = 8 << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> stream(data, data + size);
    OffsetOrigin = 0;
    if (stream.size() >= 2) {
        unsigned word = stream[0] | stream[1] << 8;
        unsigned order = word & 0x0F, memory = (word >> 4) & 0x01, method = (word >> 12) % 3;
        OffsetOrigin = (word >> 5) & 0x01 ? UINT32_MAX - 2 * Mebibyte : 0;
        word = order | memory << 4 | method << 12;
        stream[0] = uint8_t(word);
        stream[1] = uint8_t(word >> 8);
    }
    HostOutputLimit = FuzzOutputLimit;
    HostSetInput(stream.data(), stream.size());
    int code = -1;
    HostOutcome outcome = HostRun([&code] { return code = DecodePpmd(); });
    // Only the output limit may end a run through FatalError; the decoder itself never calls
    // InternalError on any input.
    if (outcome.failed && !outcome.internalSource.empty()) __builtin_trap();
    if (!outcome.failed && (code < 0 || (code != 0 && (code < 50 || code > 54)))) __builtin_trap();
    return 0;
}
