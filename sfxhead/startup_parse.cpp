/*
 * Works on bytes already read from the program's file, finding where the self-check's sum starts
 * and splitting the customization block into texts. Corrupt input is answered with false, leaving
 * the caller to act on it. Inflating runs through the decoder's global stream state, so its
 * results are picked up before the stream is ended.
 */
#include "sfxhead/startup_parse.h"

#include <cstring>

#include "base/stream.h"
#include "base/text.h"
#include "inflate/inflate.h"

namespace {

constexpr uint32_t StoredCrcSize = 4;

uint32_t Little32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool PrepareCrcRange(uint8_t *image, uint32_t size, const uint8_t *marker, bool fromSections,
                     uint32_t *start) {
    constexpr uint32_t markerSize = sizeof StubHeaderRecord().marker;
    uint8_t *found = nullptr;
    for (uint32_t at = 0; !found && at + markerSize <= size; ++at)
        if (std::memcmp(image + at, marker, markerSize) == 0) found = image + at;
    if (!found || uint32_t(found - image) + markerSize + StoredCrcSize > size) return false;
    // This changes the caller's image, so the stored CRC can't be read from it afterwards.
    std::memset(found + markerSize, 0, StoredCrcSize);
    *start = 0;
    if (!fromSections) return true;
    if (size < PeLfanewOffset + 4) return false;
    // A sum that wraps around ends below the headers' size.
    *start = Little32(image + PeLfanewOffset) + PeNtHeadersSize;
    return *start <= size && *start >= PeNtHeadersSize;
}

bool CustomizationBlockLength(const StubHeaderRecord &header, uint32_t *length) {
    *length = header.firstLocalHeader - header.customizationOffset;
    // The unsigned difference wraps when the block ends before it starts, so the order is tested
    // too; *length is set even on false.
    return header.firstLocalHeader >= header.customizationOffset &&
           *length <= CustomizationMaxCompressed;
}

bool UnpackCustomization(const uint8_t *packed, uint32_t length, CustomizationTexts *texts) {
    // The zeros terminate a last field that lacks its NUL; the stream's limit leaves the final
    // byte untouched.
    std::memset(texts->bytes, 0, sizeof texts->bytes);
    StartMemoryStream(packed, int32_t(length), reinterpret_cast<uint8_t *>(texts->bytes),
                      CustomizationMaxInflated);
    Inflate(0);
    const bool overflow = OutputOverflow;
    const char *end = reinterpret_cast<const char *>(OutputPointer);
    EndMemoryStream();
    if (overflow) return false;
    // A field that starts past the end is empty: the terminator of our own.
    const char *const empty = texts->bytes + CustomizationMaxInflated;
    const char *field = texts->bytes;
    for (const char *&start : texts->field) {
        start = field < end ? field : empty;
        // Inflated bytes "ab", NUL, NUL, "c" give "ab", an empty field and "c"; the step then
        // passes end, and later fields are empty.
        if (field < end) field += TextLength(field) + 1;
    }
    return true;
}
