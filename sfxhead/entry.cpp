// The program's entry point.  The stub links without the C runtime's start-up code (about 11 KB
// of the file): it finds its own instance and command line, runs the static constructors the
// linker collected, runs the program and ends the process with its result.
#include "sfxhead/sfxhead.h"

// The linker's list of static constructors: a count or -1 first, the functions, then 0.
extern "C" void (*__CTOR_LIST__[])();

static void RunStaticConstructors() {
    size_t n = size_t(reinterpret_cast<intptr_t>(__CTOR_LIST__[0]));
    if (n == size_t(-1))
        for (n = 0; __CTOR_LIST__[n + 1]; ++n) {}
    for (size_t i = n; i >= 1; --i) __CTOR_LIST__[i]();
}

// The command line in UTF-8, in memory of its own (never freed: it lives as long as the process),
// or "" when there is no memory for it.
static char *CommandLineText() {
    static char none[] = "";
    const wchar_t *line = GetCommandLineW();
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    char *text = n > 0 ? static_cast<char *>(LocalAlloc(LPTR, size_t(n))) : nullptr;
    if (!text || WideCharToMultiByte(CP_UTF8, 0, line, -1, text, n, nullptr, nullptr) != n)
        return none;
    return text;
}

// The text after the program's own name (quoted or not), leading blanks and tabs removed.
static char *CommandTail() {
    char *p = CommandLineText();
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

extern "C" void __stdcall StubEntry() {
    RunStaticConstructors();
    EndProcess(RunSelfExtractor(GetModuleHandleA(nullptr), CommandTail()));
}
