// The run's log file ("-log="): every message the program shows, or would show in a quiet run,
// with the answer a question got, and at the end the exit code with its meaning.  The file is
// UTF-8 text with CR LF line ends, made anew by each run.
#include "sfxhead/sfxhead.h"

static HANDLE LogFile = INVALID_HANDLE_VALUE;

// The names of the answers IDOK (1) to IDNO (7), as the log gives them.
static const char *const AnswerNames[] = {"OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};

// The meanings of the exit codes 0 to 5, for the log's last line.
static const char *const ExitMeanings[] = {
    "every entry was extracted",   "internal error",     "an error stopped the run",
    "the program could not start", "the user cancelled", "invalid command line parameter"};

// Longest text the log converts at once: the usage text, the longest message.
constexpr int LogTextCapacity = 1024;

bool OpenLog(LineSpan name) {
    // The name is opened by its wide form, which a name outside any 8-bit code page needs.
    wchar_t wide[PathCapacity];
    int n = MultiByteToWideChar(TextCodePage, 0, name.text, int(name.length), wide,
                                PathCapacity - 1);
    if (n <= 0) return false;
    wide[n] = L'\0';
    LogFile = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return LogFile != INVALID_HANDLE_VALUE;
}

static void WriteBytes(const char *bytes, size_t count) {
    DWORD written;
    WriteFile(LogFile, bytes, DWORD(count), &written, nullptr);
}

// Writes `text` (in TextCodePage) as UTF-8, each line break as CR LF.  A text longer
// than LogTextCapacity is written cut.
static void WriteText(const char *text) {
    wchar_t wide[LogTextCapacity];
    char utf8[3 * LogTextCapacity];
    int n = MultiByteToWideChar(TextCodePage, 0, text, -1, wide, LogTextCapacity);
    if (n == 0) wide[LogTextCapacity - 1] = L'\0';
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, nullptr, nullptr);
    const char *line = utf8;
    for (int i = 0; i + 1 < bytes; ++i) {
        if (utf8[i] != '\n') continue;
        WriteBytes(line, size_t(utf8 + i - line));
        WriteBytes("\r\n", 2);
        line = utf8 + i + 1;
    }
    if (bytes > 0) WriteBytes(line, size_t(utf8 + bytes - 1 - line));
}

void LogMessage(const char *text, int answer) {
    if (LogFile == INVALID_HANDLE_VALUE) return;
    WriteText(text);
    if (answer >= IDOK && answer <= IDNO) {
        WriteBytes(" [", 2);
        WriteText(AnswerNames[answer - IDOK]);
        WriteBytes("]", 1);
    }
    WriteBytes("\r\n", 2);
}

void EndProcess(int code) {
    if (LogFile != INVALID_HANDLE_VALUE) {
        char line[80];
        FormatText(line, sizeof line, "Exit code %d: %s", code,
                   code >= 0 && code <= ExitBadCommandLine ? ExitMeanings[code] : "");
        LogMessage(line, 0);
        CloseHandle(LogFile);
    }
    ExitProcess(UINT(code));
}
