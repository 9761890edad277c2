// The driver's JSON-lines log.
#include "tests/e2e/uidriver/json.h"

#include "tests/e2e/uidriver/script.h"

#include <cstdio>

namespace {

// Log file state.
struct LogState {
    HANDLE file = INVALID_HANDLE_VALUE; // the open log file
    ULONGLONG startTick = 0;            // GetTickCount64 when the log was opened
};

LogState Log;

} // namespace

std::string JsonString(const std::wstring &text) {
    std::string utf8 = Utf8FromWide(text);
    std::string out = "\"";
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and fall into
    // the `c < 0x20` branch; here they pass through unchanged.
    for (unsigned char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string JsonHandle(HWND window) {
    char text[24];
    // The cast to 32 bits loses nothing, as Windows window handles have only 32 significant bits
    // even in 64-bit processes.
    std::snprintf(text, sizeof text, "\"0x%lx\"",
                  static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(window)));
    return text;
}

bool OpenLog(const std::wstring &path) {
    // Sharing for reading lets another process open the log while this handle stays open.
    Log.file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Log.startTick = GetTickCount64();
    return Log.file != INVALID_HANDLE_VALUE;
}

unsigned ElapsedMs() {
    return static_cast<unsigned>(GetTickCount64() - Log.startTick);
}

void LogEvent(const char *event, const std::string &fields) {
    // `event` and `fields` go in unescaped, so callers pass text that is already valid JSON, with
    // strings built by JsonString. The line is completed first and handed over in a single
    // WriteFile.
    std::string line =
        "{\"t\":" + std::to_string(ElapsedMs()) + ",\"event\":\"" + event + "\"" + fields + "}\n";
    DWORD written = 0;
    WriteFile(Log.file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
