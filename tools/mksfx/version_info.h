// The version resource of the finished program (what Windows shows under Properties, Details):
// a fixed part with the file and product versions as numbers, and the texts in one table for
// US English in UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The texts, in the order of VersionKeys.
enum VersionText {
    VersionProductName,
    VersionProductVersion,
    VersionFileVersion,
    VersionCompanyName,
    VersionFileDescription,
    VersionLegalCopyright,
    VersionOriginalFilename,
    VersionTextCount,
};

// The key of each text in the version resource.
extern const char *const VersionKeys[VersionTextCount];

// The texts as given (UTF-8); an empty one is left out of the resource.
struct VersionInfo {
    std::string text[VersionTextCount];
};

// The most UTF-16 units of one text: seven texts at the limit keep the resource within the
// 65,535 bytes that its length field counts.
constexpr size_t MaxVersionTextUnits = 4000;

// Checks `text`, the value of `option`: valid UTF-8 of at most MaxVersionTextUnits UTF-16
// units, and with `isVersion` one to four numbers from 0 to 65535 separated by dots.  Returns
// an empty string when it is good, otherwise what is wrong, for a usage message.
std::string CheckVersionText(const char *option, const std::string &text, bool isVersion);

// The version resource for `info`, whose texts have passed CheckVersionText.  A missing file or
// product version is taken from the other.
std::vector<uint8_t> BuildVersionResource(VersionInfo info);
