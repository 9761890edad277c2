// libFuzzer target for the command-line scanner.  Input: the command line (up to its first NUL),
// in an exactly sized heap copy, so that AddressSanitizer catches a read past its terminator.
//
// Both scans must keep every span inside the line, and they must agree where the program relies
// on it: a line the strict scan accepts whole is read by the tolerant scan to the same result
// (the program takes the folder and the log from the tolerant scan and applies them after the
// strict one).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "base/switches.h"
#include "base/utf8.h"

namespace {

constexpr size_t ArgsCapacity = 257;

void CheckSpan(LineSpan span, const char *line, size_t length) {
    if (!span.text) return;
    if (span.text < line || span.text + span.length > line + length) std::abort();
    if (std::memchr(span.text, '\0', span.length)) std::abort();
}

void CheckInside(const LineSwitches &s, const char *line, size_t length) {
    CheckSpan(s.folder, line, length);
    CheckSpan(s.log, line, length);
    CheckSpan(s.args, line, length);
    if (s.args.text &&
        (s.args.length == 0 || Utf16LengthOfPart(s.args.text, s.args.length) >= ArgsCapacity))
        std::abort();
    for (LineSpan path : {s.folder, s.log})
        if (path.text &&
            (path.length == 0 || Utf16LengthOfPart(path.text, path.length) > LongestSwitchPath))
            std::abort();
    for (const char *p : {s.refused, s.folderSwitch, s.logSwitch})
        if (p && (p < line || p >= line + length)) std::abort();
}

bool SameSpan(LineSpan a, LineSpan b) {
    return a.text == b.text && a.length == b.length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t length = strnlen(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<char[]> line(new char[length + 1]);
    std::memcpy(line.get(), data, length);
    line[length] = '\0';

    LineSwitches strict, tolerant;
    ScanSwitches(line.get(), ArgsCapacity, false, &strict);
    ScanSwitches(line.get(), ArgsCapacity, true, &tolerant);
    CheckInside(strict, line.get(), length);
    CheckInside(tolerant, line.get(), length);
    if (!strict.refused && !strict.info && !strict.help &&
        (tolerant.refused || tolerant.info || tolerant.help || tolerant.quiet != strict.quiet ||
         tolerant.automatic != strict.automatic || tolerant.overwrite != strict.overwrite ||
         !SameSpan(tolerant.folder, strict.folder) || !SameSpan(tolerant.log, strict.log) ||
         !SameSpan(tolerant.args, strict.args)))
        std::abort();
    // What the strict scan refused, the tolerant one noted at the same place.
    if (strict.refused && tolerant.refused != strict.refused && !strict.info && !strict.help)
        std::abort();
    return 0;
}
