#include "tools/mksfx/customization.h"

#include <zlib.h>

#include "base/utf8.h"
#include "tools/mksfx/report.h"

namespace {

// The command-line option that sets each field, for messages (field 4 is always empty).
constexpr const char *FieldOption[CustomizationFieldCount] = {
    "--folder", "--command", "--args", "(field 4)", "--message", "--title", "--about", "--info"};

// zlib's raw Deflate: a negative window size means no zlib header or trailer.
constexpr int RawDeflateWindowBits = -15;
constexpr int DeflateMemoryLevel = 8;

constexpr uint32_t SumOfFieldCapacities() {
    uint32_t sum = 0;
    for (uint32_t capacity : CustomizationFieldCapacity) sum += capacity;
    return sum;
}
// Every field within its capacity keeps the joined text within the inflated limit, so only the
// compressed size needs a check at run time.
static_assert(SumOfFieldCapacities() <= CustomizationMaxInflated,
              "the eight fields at capacity fit the inflated block");

// Compresses `text` into *block in one call; false when zlib fails.
bool DeflateAll(const std::string &text, std::vector<uint8_t> *block) {
    z_stream stream = {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, RawDeflateWindowBits,
                     DeflateMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    block->resize(deflateBound(&stream, uLong(text.size())));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = block->data();
    stream.avail_out = uInt(block->size());
    bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    block->resize(stream.total_out);
    deflateEnd(&stream);
    return done;
}

} // namespace

uint32_t TextFlags(const CustomizationFields &fields) {
    bool ascii = true;
    for (const std::string &text : fields.text) {
        if (!IsValidUtf8(text.c_str())) return 0;
        for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    return ascii ? 0 : SfxUtf8Texts;
}

bool BuildCustomizationBlock(const CustomizationFields &fields, bool allowFullFields,
                             std::vector<uint8_t> *block) {
    std::string joined;
    for (int i = 0; i < CustomizationFieldCount; ++i) {
        const std::string &text = fields.text[i];
        uint32_t longest = CustomizationFieldCapacity[i] - (allowFullFields ? 0 : 1);
        if (text.size() > longest) {
            // A limit in bytes is not what a writer of Cyrillic or Japanese counts: the message
            // says what a text of such characters takes.
            size_t characters = Utf16Length(text.c_str());
            std::string counted = characters == text.size() || !IsValidUtf8(text.c_str())
                                      ? std::string()
                                      : " (" + std::to_string(characters) + " characters in UTF-8)";
            ReportError("%s: text of %zu bytes%s; the self-extractor takes at most %u bytes",
                        FieldOption[i], text.size(), counted.c_str(), longest);
            return false;
        }
        joined += text;
        joined += '\0';
    }
    if (!DeflateAll(joined, block)) {
        ReportError("cannot compress the customization block");
        return false;
    }
    if (block->size() > CustomizationMaxCompressed) {
        ReportError("customization block of %zu bytes compressed; the self-extractor takes at "
                    "most %u (shorten the texts)",
                    block->size(), CustomizationMaxCompressed);
        return false;
    }
    return true;
}
