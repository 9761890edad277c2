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

bool OpenLog(LineSpan name) {
    char path[PathCapacity];
    if (!CopyTextPart(path, sizeof path, name.text, name.length)) return false;
    // Opened by its wide form, which a name outside any 8-bit code page needs.
    LogFile = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return LogFile != INVALID_HANDLE_VALUE;
}

static void WriteBytes(const char *bytes, size_t count) {
    DWORD written;
    WriteFile(LogFile, bytes, DWORD(count), &written, nullptr);
}

// Writes `text` (UTF-8, as every text of the program), each line break as CR LF.
static void WriteText(const char *text) {
    const char *line = text;
    for (const char *p = text; *p; ++p) {
        if (*p != '\n') continue;
        WriteBytes(line, size_t(p - line));
        WriteBytes("\r\n", 2);
        line = p + 1;
    }
    WriteBytes(line, TextLength(line));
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
        char line[Utf8Capacity(80)];
        FormatText(line, sizeof line, "Exit code %d: %s", code,
                   code >= 0 && code <= ExitBadCommandLine ? ExitMeanings[code] : "");
        LogMessage(line, 0);
        CloseHandle(LogFile);
    }
    ExitProcess(UINT(code));
}
