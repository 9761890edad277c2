// The command-line pre-scan: "-info" shows the builder's information text and ends the run,
// "-args=" (or "/args=") with a double-quoted text passes extra arguments to the command run
// after unzipping; every other token is refused before any dialog is shown.
#include "sfxhead/sfxhead.h"

// Shows the refusal with the refused text (cut to fit the message) and ends the run.
[[noreturn]] static void Refuse(const char *text) {
    char message[Utf8Capacity(500)];
    FormatText(message, sizeof message, Str(StrInvalidParameter), text);
    MessageBoxUtf8(nullptr, message, DisplayName, MB_OK);
    ExitProcess(ExitBadCommandLine);
}

// Room for an "-args=" text, terminator included: the dialog appends the text to the builder's
// arguments (CommandArgsField, loaded before the scan) with one blank between them when those
// are not empty, and the joined text must fit the field's capacity in characters, so a text that
// would not fit there is refused here, before anything is extracted.
static size_t ArgsCapacity() {
    size_t builder = Utf16Length(CommandArgsField);
    size_t used = builder ? builder + 1 : 0;
    return used < CommandCharacters ? Utf8Capacity(CommandCharacters - used) : 1;
}

void ScanCommandLine(const char *commandLine) {
    const char *p = commandLine;
    while (*p) {
        if (TextStartsNoCase(p, "-info")) {
            MessageBoxUtf8(nullptr, BuildInfoField, DisplayName, MB_OK);
            ExitProcess(0);
        }
        if (TextStartsNoCase(p, "-args=") || TextStartsNoCase(p, "/args=")) {
            const char *quote = p + 6;
            if (*quote != '"') Refuse(p);
            const char *close = quote + 1;
            while (*close && *close != '"') ++close;
            size_t count = size_t(close - quote - 1);
            if (*close != '"' || count == 0) Refuse(p);
            if (!CopyTextPart(ArgsText, ArgsCapacity(), quote + 1, count)) Refuse(p);
            p = close + 1;
        } else if (*p == ' ') {
            ++p;
        } else {
            Refuse(p);
        }
    }
}
