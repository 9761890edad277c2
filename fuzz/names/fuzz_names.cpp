// Fuzz target: the entry-name rules and the output path that the program builds from a name it
// accepts.  An input is a form byte (0: the name is UTF-8, as under flag bit 11 or from a
// Unicode Path block; 1: its bytes are in the ANSI code page 1252, which the program converts
// through UTF-16 first) and the name's bytes, up to a NUL as the program reads them.
//
// The oracle, for every name IsRefusedName accepts: joined to the target folder as the program
// joins it (one leading separator dropped, "/" made "\") and resolved as the platform resolves a
// path, taking the worst of its readings (a part of dots and blanks only as "..", trailing dots
// and blanks dropped or kept), it stays inside the target folder, names no device and no stream,
// and the text the wide calls get converts back to exactly the name that was judged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/names.h"
#include "base/utf8.h"

namespace {

// Code page 1252's characters for bytes 0x80 to 0x9F; the five bytes it leaves undefined map to
// the code point of the same value, as the platform's conversion maps them.  Bytes 0xA0 and up
// are the code points of the same value.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string FromCodePage1252(const std::string &bytes) {
    std::u16string wide;
    for (unsigned char c : bytes) wide += c >= 0x80 && c < 0xA0 ? Cp1252High[c - 0x80] : c;
    std::vector<char> text(Utf8Capacity(wide.size() + 1));
    if (!Utf16ToUtf8(wide.c_str(), text.data(), text.size())) std::abort();
    return text.data();
}

[[noreturn]] void Fail(const char *why, const std::string &name) {
    std::fprintf(stderr, "accepted name %s:", why);
    for (unsigned char c : name) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

bool IsBlankOrDot(char c) {
    return c == '.' || c == ' ';
}

// True when the part names a device to the platform: the text before its first dot, without
// trailing blanks, is one of the reserved names in any case of its ASCII letters.
bool NamesDevice(const std::string &part) {
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char &c : stem)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device) return true;
    std::string prefix = stem.substr(0, 3);
    if (prefix != "COM" && prefix != "LPT") return false;
    std::string port = stem.substr(3);
    return (port.size() == 1 && port[0] >= '1' && port[0] <= '9') || port == "\xC2\xB9" ||
           port == "\xC2\xB2" || port == "\xC2\xB3";
}

// Resolves the output path of accepted `name` below the target folder and checks it.
void CheckAccepted(const std::string &name) {
    std::vector<char16_t> wide(name.size() + 1);
    std::vector<char> back(Utf8Capacity(wide.size()));
    if (!Utf8ToUtf16(name.c_str(), wide.data(), wide.size()) ||
        !Utf16ToUtf8(wide.data(), back.data(), back.size()) || name != back.data())
        Fail("changes on its way to the wide calls", name);

    std::string relative =
        !name.empty() && (name[0] == '/' || name[0] == '\\') ? name.substr(1) : name;
    int depth = 0; // levels below the target folder
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.find(':') != std::string::npos) Fail("holds a stream or drive", name);
        if (NamesDevice(part)) Fail("names a device", name);
        std::string trimmed = part;
        while (!trimmed.empty() && IsBlankOrDot(trimmed.back())) trimmed.pop_back();
        if (part.empty() || part == ".") continue;
        if (trimmed.empty()) {
            // "..", or dots and blanks that the platform may take for it.
            if (--depth < 0) Fail("leaves the target folder", name);
            continue;
        }
        ++depth;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || data[0] > 1) return 0;
    std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string name = data[0] == 0 ? bytes : FromCodePage1252(bytes);
    if (!IsRefusedName(name.c_str())) CheckAccepted(name);
    return 0;
}
