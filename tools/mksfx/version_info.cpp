#include "tools/mksfx/version_info.h"

#include <cstdlib>

#include "tools/mksfx/bytes.h"

const char *const VersionKeys[VersionTextCount] = {
    "ProductName",     "ProductVersion", "FileVersion",     "CompanyName",
    "FileDescription", "LegalCopyright", "OriginalFilename"};

namespace {

// VS_FIXEDFILEINFO (winver.h): signature, structure version 1.0, file and product versions
// (high and low words), flags mask and flags, the system (VOS_NT_WINDOWS32), the type (VFT_APP),
// subtype and date.
constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t FixedInfoVersion = 0x00010000;
constexpr uint32_t FixedInfoFlagsMask = 0x3F;
constexpr uint32_t OsNtWindows32 = 0x00040004;
constexpr uint32_t FileTypeApplication = 1;
constexpr uint32_t FixedInfoSize = 52;

// Every block of the resource: its length, the length of its value (in bytes for binary
// values, in UTF-16 units for texts), its type (0 binary, 1 text), its key as NUL-terminated
// UTF-16, padding to 4 bytes, the value, padding, and its children.
constexpr uint32_t BinaryValue = 0;
constexpr uint32_t TextValue = 1;
// The one string table: US English (0x0409) in UTF-16 (code page 1200, 0x04B0).
constexpr char StringTableKey[] = "040904B0";
constexpr uint32_t Translation = 0x04B00409;

constexpr size_t VersionPartCount = 4;
constexpr unsigned long MaxVersionPart = 65535;

// UTF-16 units of UTF-8 `text`; false when it is not valid UTF-8.
bool ToUtf16(const std::string &text, std::vector<uint16_t> *units) {
    units->clear();
    for (size_t i = 0; i < text.size();) {
        uint8_t lead = uint8_t(text[i]);
        uint32_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC2 ? 2
                                         : 0;
        if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
        uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (uint32_t k = 1; k < length; ++k) {
            uint8_t next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000))
            return false;
        if (point >= 0x10000) {
            units->push_back(uint16_t(0xD800 + ((point - 0x10000) >> 10)));
            units->push_back(uint16_t(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            units->push_back(uint16_t(point));
        }
        i += length;
    }
    return true;
}

// The dotted version as the fixed part's high and low words; false unless it is one to four
// numbers from 0 to 65535 separated by dots.  Missing parts are 0.
bool ParseVersion(const std::string &text, uint32_t *high, uint32_t *low) {
    uint32_t parts[VersionPartCount] = {};
    size_t count = 0;
    const char *at = text.c_str();
    while (true) {
        if (*at < '0' || *at > '9' || count == VersionPartCount) return false;
        char *end = nullptr;
        unsigned long value = std::strtoul(at, &end, 10);
        if (value > MaxVersionPart || end - at > 5) return false;
        parts[count++] = uint32_t(value);
        if (*end == '\0') break;
        if (*end != '.') return false;
        at = end + 1;
    }
    *high = parts[0] << 16 | parts[1];
    *low = parts[2] << 16 | parts[3];
    return true;
}

void Align4(std::vector<uint8_t> *out) {
    while (out->size() % 4) out->push_back(0);
}

void AppendUtf16(std::vector<uint8_t> *out, const std::vector<uint16_t> &units) {
    for (uint16_t unit : units) Append16(out, unit);
    Append16(out, 0);
}

// Starts a block with `key` (ASCII); returns its offset, for EndBlock.
size_t BeginBlock(std::vector<uint8_t> *out, const char *key, uint32_t valueLength, uint32_t type) {
    Align4(out);
    size_t start = out->size();
    Append16(out, 0); // length, set by EndBlock
    Append16(out, valueLength);
    Append16(out, type);
    AppendUtf16(out, std::vector<uint16_t>(key, key + std::char_traits<char>::length(key)));
    Align4(out);
    return start;
}

void EndBlock(std::vector<uint8_t> *out, size_t start) {
    Put16(&(*out)[start], uint32_t(out->size() - start));
}

} // namespace

std::string CheckVersionText(const char *option, const std::string &text, bool isVersion) {
    std::vector<uint16_t> units;
    if (!ToUtf16(text, &units)) return std::string(option) + " takes UTF-8 text";
    if (units.size() > MaxVersionTextUnits)
        return std::string(option) + " takes at most " + std::to_string(MaxVersionTextUnits) +
               " characters";
    uint32_t high = 0, low = 0;
    if (isVersion && !ParseVersion(text, &high, &low))
        return std::string(option) + " takes one to four numbers from 0 to 65535 separated by " +
               "dots (such as 1.2.3.4), not '" + text + "'";
    return std::string();
}

std::vector<uint8_t> BuildVersionResource(VersionInfo info) {
    std::string &product = info.text[VersionProductVersion];
    std::string &file = info.text[VersionFileVersion];
    if (product.empty()) product = file;
    if (file.empty()) file = product;
    uint32_t fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
    if (!file.empty()) {
        ParseVersion(file, &fileHigh, &fileLow);
        ParseVersion(product, &productHigh, &productLow);
    }

    std::vector<uint8_t> out;
    size_t root = BeginBlock(&out, "VS_VERSION_INFO", FixedInfoSize, BinaryValue);
    for (uint32_t value :
         {FixedInfoSignature, FixedInfoVersion, fileHigh, fileLow, productHigh, productLow,
          FixedInfoFlagsMask, 0u, OsNtWindows32, FileTypeApplication, 0u, 0u, 0u})
        Append32(&out, value);

    size_t stringInfo = BeginBlock(&out, "StringFileInfo", 0, TextValue);
    size_t table = BeginBlock(&out, StringTableKey, 0, TextValue);
    for (int i = 0; i < VersionTextCount; ++i) {
        if (info.text[i].empty()) continue;
        std::vector<uint16_t> units;
        ToUtf16(info.text[i], &units);
        size_t text = BeginBlock(&out, VersionKeys[i], uint32_t(units.size() + 1), TextValue);
        AppendUtf16(&out, units);
        EndBlock(&out, text);
    }
    EndBlock(&out, table);
    EndBlock(&out, stringInfo);

    size_t varInfo = BeginBlock(&out, "VarFileInfo", 0, TextValue);
    size_t translation = BeginBlock(&out, "Translation", 4, BinaryValue);
    Append32(&out, Translation);
    EndBlock(&out, translation);
    EndBlock(&out, varInfo);
    EndBlock(&out, root);
    return out;
}
