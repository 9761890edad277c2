// The built-in string table and main dialog template: one raw Deflate stream in the program's
// data, inflated at start-up into the ResourceBlock, which lives until the end of the run.
#include <cstring>

#include "inflate/inflate.h"
#include "sfxhead/sfxhead.h"

uint8_t *ResourceBlock;

void LoadResources() {
    uint8_t *area = static_cast<uint8_t *>(LocalAlloc(LPTR, ResourceBlockSize));
    if (!area) HeaderCorrupt();
    // Guard bytes at the end: a stream that inflates past the usable bytes destroys them, which
    // is taken as a damaged program file.
    area[ResourceGuard1Offset] = ResourceGuard1Value;
    area[ResourceGuard2Offset] = ResourceGuard2Value;
    StartMemoryStream(ResourceStream, ResourceStreamSize, area, ResourceBlockSize);
    Inflate(0);
    bool overflow = OutputOverflow;
    EndMemoryStream();
    if (overflow || area[ResourceGuard1Offset] != ResourceGuard1Value ||
        area[ResourceGuard2Offset] != ResourceGuard2Value)
        HeaderCorrupt();
    char *strings = reinterpret_cast<char *>(area);
    OemToCharBuffA(strings, strings, StringOffsets[MainTemplateEntry]);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, ResourceBlockSize);
    ResourceBlock = block ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    if (!ResourceBlock) HeaderCorrupt();
    std::memcpy(ResourceBlock, area, ResourceBlockSize);
    LocalFree(area);
}
