// The decoders' buffers for every native host, in a file of its own so that a host with stream
// hooks of its own (walk_host) can take them without host_io's hooks.
#include <cstdlib>

#include "base/crc32.h"
#include "base/stream.h"
#include "host_io.h"

void HostAllocateBuffers() {
    static bool done;
    if (done) return;
    done = true;
    BuildCrcTable();
    InputBuffer = static_cast<uint8_t *>(std::calloc(IoBufferSize, 1));
    OutputBuffer = static_cast<uint8_t *>(std::calloc(IoBufferSize, 1));
    DecodeWindow = static_cast<uint8_t *>(std::calloc(DecodeBufferSize, 1));
}
