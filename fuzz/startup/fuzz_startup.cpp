// libFuzzer target for start-up's parse of the program's own file.  Input: the 58 bytes of the
// StubHeader as the program holds it, then the bytes of its file.  The target goes the way
// start-up goes, with every buffer an exactly sized heap area (AddressSanitizer catches any
// access past one), and checks each step against a reading of its own:
//   - the self-check's range, when the header asks for one: the file up to the first local
//     header, the first marker in it with its CRC cleared, the CRC taken from the start or from
//     the end of the NT headers;
//   - the customization block: its length from the header; what it inflates to, which must be
//     what zlib inflates it to, or a part of that where the program's inflater stops on a stream
//     it does not take; a block that zlib finds complete and within the most the fields hold
//     must not be refused; and its fields, the texts of what it inflated to, one after another;
//   - every field copied into a buffer of its capacity in characters, where a field of valid
//     UTF-8 within its capacity in bytes must fit whole.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sfxhead/startup_parse.h"
#include "tests/support/host_io.h"

namespace {

constexpr uint8_t Marker[8] = {'Q', 'J', 'X', 0x01, 's', 'f', 'x', 0x02};
constexpr size_t MarkerSize = sizeof Marker;
constexpr size_t StoredCrcSize = 4;

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_startup: %s\n", what);
    std::abort();
}

uint32_t Little32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes zlib inflates a raw Deflate stream to, at most `limit` + 1 of them; *complete when
// the stream ends properly within them.
std::vector<uint8_t> ZlibInflate(const uint8_t *bytes, size_t size, size_t limit, bool *complete) {
    std::vector<uint8_t> out(limit + 1);
    z_stream z = {};
    *complete = false;
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = const_cast<uint8_t *>(bytes);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    *complete = status == Z_STREAM_END;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// The self-check's range over the file's first `rangeEnd` bytes.
void CheckCrcRange(const std::vector<uint8_t> &file, uint32_t rangeEnd, bool fromSections) {
    std::unique_ptr<uint8_t[]> image(new uint8_t[rangeEnd]);
    std::memcpy(image.get(), file.data(), rangeEnd);
    uint32_t start = 0xFFFFFFFFu;
    const bool taken = PrepareCrcRange(image.get(), rangeEnd, Marker, fromSections, &start);

    size_t at = 0;
    while (at + MarkerSize <= rangeEnd && std::memcmp(file.data() + at, Marker, MarkerSize) != 0)
        ++at;
    const bool roomForCrc = at + MarkerSize + StoredCrcSize <= rangeEnd;
    // The range as it is checked, the stored CRC taken as zero (e_lfanew too, in a file whose
    // marker lies in the MS-DOS header).
    std::vector<uint8_t> expected(file.begin(), file.begin() + rangeEnd);
    if (roomForCrc) std::memset(&expected[at + MarkerSize], 0, StoredCrcSize);
    uint64_t sectionStart = 0;
    bool sectionsInside = true;
    if (fromSections) {
        sectionsInside = rangeEnd >= PeLfanewOffset + 4;
        if (sectionsInside) {
            sectionStart = uint64_t(Little32(&expected[PeLfanewOffset])) + PeNtHeadersSize;
            sectionsInside = sectionStart <= rangeEnd;
        }
    }
    Check(taken == (roomForCrc && sectionsInside), "a self-check range taken or refused wrongly");
    if (!taken) return;
    Check(start == sectionStart, "the self-check starts elsewhere");
    Check(std::memcmp(image.get(), expected.data(), rangeEnd) == 0,
          "other bytes than the stored CRC changed");
    RunningCrc = 0xFFFFFFFFu;
    UpdateCrc(image.get() + start, rangeEnd - start);
}

// The customization block at `offset` in the file, `length` bytes long.
void CheckCustomization(const std::vector<uint8_t> &file, uint32_t offset, uint32_t length) {
    std::unique_ptr<uint8_t[]> packed(new uint8_t[length ? length : 1]);
    std::memcpy(packed.get(), file.data() + offset, length);
    std::unique_ptr<CustomizationTexts> texts(new CustomizationTexts);
    const bool unpacked = UnpackCustomization(packed.get(), length, texts.get());

    bool complete = false;
    std::vector<uint8_t> inflated =
        ZlibInflate(file.data() + offset, length, CustomizationMaxInflated, &complete);
    complete = complete && inflated.size() <= CustomizationMaxInflated;
    Check(unpacked || !complete, "a block that fits refused");
    if (!unpacked) return;

    // What the block inflated to is zlib's bytes, cut where the program's inflater stopped
    // (it refuses some streams that zlib takes, such as length codes without distance codes),
    // then zeros: up to the end of zlib's bytes, and to the end of the area when zlib found the
    // stream complete (a stream zlib refuses may go on further in the program's inflater).
    const auto *bytes = reinterpret_cast<const uint8_t *>(texts->bytes);
    if (complete) inflated.resize(CustomizationMaxInflated, 0);
    const size_t compared = std::min(inflated.size(), size_t(CustomizationMaxInflated));
    size_t same = 0;
    while (same < compared && bytes[same] == inflated[same]) ++same;
    for (size_t i = same; i < compared; ++i)
        Check(bytes[i] == 0, "the block inflates to other bytes than zlib's");
    Check(texts->bytes[CustomizationMaxInflated] == 0, "the terminator of the area overwritten");

    const char *begin = texts->bytes, *limit = texts->bytes + sizeof texts->bytes;
    size_t piece = 0; // where the next field starts in the area
    for (int i = 0; i < CustomizationFieldCount; ++i) {
        const char *field = texts->field[i];
        Check(field >= begin && field < limit, "a field starts outside the block's bytes");
        std::string expected;
        while (piece < CustomizationMaxInflated && bytes[piece] != 0)
            expected += char(bytes[piece++]);
        ++piece;
        if (expected != field)
            std::fprintf(stderr, "fuzz_startup: field %d: %zu bytes, %zu expected\n", i + 1,
                         TextLength(field), expected.size());
        Check(expected == field, "a field is not the block's next text");
        // The program takes a field whose bytes fit the field's capacity into a buffer that
        // holds so many characters in any script, where a field of valid UTF-8 (as the builder
        // writes it) must then fit whole.
        const size_t capacity = Utf8Capacity(CustomizationFieldCapacity[i]);
        std::unique_ptr<char[]> target(new char[capacity]);
        const bool fits = CopyText(target.get(), capacity, field);
        if (TextLength(field) < CustomizationFieldCapacity[i] && IsValidUtf8(field))
            Check(fits && TextLength(target.get()) == TextLength(field),
                  "a field within its capacity cut");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < sizeof(StubHeaderRecord)) return 0;
    HostInit();
    StubHeaderRecord header;
    std::memcpy(&header, data, sizeof header);
    const std::vector<uint8_t> file(data + sizeof header, data + size);

    // The file is read up to the first local header; a shorter one ends the run there.
    if (header.storedCrc != 0) {
        if (header.firstLocalHeader == 0 || header.firstLocalHeader > file.size()) return 0;
        CheckCrcRange(file, header.firstLocalHeader, (header.flags & SfxCrcFromSections) != 0);
    }
    if (header.customizationOffset == 0) return 0;
    uint32_t length = 0;
    const bool placed = CustomizationBlockLength(header, &length);
    Check(placed ==
              (header.firstLocalHeader >= header.customizationOffset &&
               header.firstLocalHeader - header.customizationOffset <= CustomizationMaxCompressed),
          "a customization block placed or refused wrongly");
    if (!placed || uint64_t(header.customizationOffset) + length > file.size()) return 0;
    CheckCustomization(file, header.customizationOffset, length);
    return 0;
}
