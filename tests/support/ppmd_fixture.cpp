/*
 * Checks and removes an optional encryption header, then runs DecodePpmd over the rest and gathers
 * its output.
 */
#include "ppmd_fixture.h"

#include "crypt/crypt.h"
#include "ppmddec/ppmddec.h"
#include "base/crc32.h"
#include "base/stream.h"

PpmdRunResult RunPpmd(const std::vector<uint8_t> &stream, size_t chunk, const char *password,
                      uint8_t checkByte) {
    PpmdRunResult result;
    std::vector<uint8_t> body = stream;
    size_t skip = 0;
    CurrentEntry.flags = 0;
    if (password) {
        HostInit();
        // A short stream or rejected password returns code -1 with outcome.failed still false,
        // unlike a decoder failure.
        if (body.size() < EncryptionHeaderSize || !HeaderMatches(password, body.data(), checkByte))
            return result;
        skip = EncryptionHeaderSize;
    }
    HostSetInput(body.data() + skip, body.size() - skip, chunk);
    if (password) CurrentEntry.flags = EntryEncrypted;
    int code = -1;
    result.outcome = HostRun([&code] { return code = DecodePpmd(); });
    // HostRun also returns after failures, so the encrypted flag never leaks into a later run.
    CurrentEntry.flags = 0;
    if (!result.outcome.failed) result.code = code;
    result.output = HostOutput;
    result.blocks = HostBlocks;
    result.crc = ~RunningCrc;
    return result;
}
