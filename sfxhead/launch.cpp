// Starting other programs: the builder's command after a successful run (a program or a document
// opened with its associated program), and the registered full archiver on this file.
#include "sfxhead/sfxhead.h"

constexpr size_t CommandLineCapacity = Utf8Capacity(739);
constexpr uint32_t RegistryValueCharacters = 261;
// SE_ERR_NOASSOC: FindExecutable found no program associated with the file.
constexpr INT_PTR NoAssociation = 31;
// What WinExec returns for a program it started; it waits so long for the program to come up.
constexpr INT_PTR Started = 33;
constexpr DWORD ComeUpMs = 30000;

// Starts the command line `line` as WinExec does, but with the wide call, so that a path outside
// the ANSI code page is started as it is named.  Returns Started, or 0 when it did not start.
static INT_PTR StartProgram(const char *line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process;
    Wide commandLine(line); // CreateProcessW may write into the command line it is given
    if (!CreateProcessW(nullptr, AsWide(commandLine.units), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return 0;
    WaitForInputIdle(process.hProcess, ComeUpMs);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return Started;
}

INT_PTR RunCommand(const char *command, const char *arguments, bool direct) {
    char line[CommandLineCapacity];
    CheckFit(CopyText(line, sizeof line, command), __LINE__);
    if (arguments[0]) {
        CheckFit(AppendText(line, sizeof line, " "), __LINE__);
        CheckFit(AppendText(line, sizeof line, arguments), __LINE__);
    }
    if (direct) return StartProgram(line);

    char message[CommandLineCapacity];
    const ShellFunctions *shell = LoadShell();
    wchar_t program[MAX_PATH] = {};
    Wide wideCommand(command);
    Wide wideArguments(arguments);
    INT_PTR found = shell ? INT_PTR(shell->FindExecutable(wideCommand, nullptr, program)) : 0;
    if (found == NoAssociation) {
        CheckFit(FormatText(message, sizeof message, Str(StrNoAssociation), command), __LINE__);
        ShowBox(MainDialog, message, MB_ICONERROR);
        return 0;
    }
    INT_PTR started = found;
    if (found > 32)
        started = INT_PTR(shell->ShellExecute(
            MainDialog, SfxFlag(SfxInstallVerb) ? L"Install" : nullptr, wideCommand,
            arguments[0] ? static_cast<const wchar_t *>(wideArguments) : nullptr, nullptr,
            SW_SHOWNORMAL));
    if (started <= 32) {
        CheckFit(FormatText(message, sizeof message, Str(StrCommandError), int(started), command),
                 __LINE__);
        ShowBox(MainDialog, message, MB_OK);
        return 0;
    }
    return started;
}

// The program part of a registered command: a double-quoted path kept whole with its quotes
// (its inner blanks belong to it), or the text up to the first blank.  Returns its length.
static size_t ProgramPartLength(const char *value) {
    if (value[0] == '"') {
        const char *close = value + 1;
        while (*close && *close != '"') ++close;
        if (*close == '"') return size_t(close + 1 - value);
    }
    const char *blank = value;
    while (*blank && *blank != ' ') ++blank;
    return size_t(blank - value);
}

bool RunFullArchiver() {
    char16_t value[RegistryValueCharacters];
    LONG size = LONG(sizeof value);
    char line[Utf8Capacity(RegistryValueCharacters)];
    if (GetKeyState(VK_SHIFT) < 0 ||
        RegQueryValueW(HKEY_CLASSES_ROOT, L"tarvek\\shell\\open\\command", AsWide(value), &size) !=
            ERROR_SUCCESS ||
        !FromWide(line, sizeof line, value)) {
        ShowBox(MainDialog, Str(StrArchiverNotFound), MB_OK);
        return false;
    }
    // Keep the program part and one blank, drop the registered arguments, then add this file's
    // path in double quotes.
    line[ProgramPartLength(line)] = '\0';
    char quoted[Utf8Capacity(PathCharacters + 2)];
    CheckFit(FormatText(quoted, sizeof quoted, "\"%s\"", ModulePath), __LINE__);
    CheckFit(AppendText(line, sizeof line, " "), __LINE__);
    CheckFit(AppendText(line, sizeof line, quoted), __LINE__);
    // A set spanned over ".ZIP" volumes is opened through its Zip file of the same name.
    if (SpannedArchive && !ExeVolumes) {
        size_t n = TextLength(line);
        line[n - 4] = 'z', line[n - 3] = 'i', line[n - 2] = 'p';
    }
    return RunCommand(line, "", true) > 31;
}
