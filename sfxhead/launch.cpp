// Starting other programs: the builder's command after a successful run (a program or a document
// opened with its associated program), and the registered full archiver on this file.
#include "sfxhead/sfxhead.h"

constexpr size_t CommandLineCapacity = 739;
constexpr uint32_t RegistryValueCapacity = 261;
// SE_ERR_NOASSOC: FindExecutableA found no program associated with the file.
constexpr INT_PTR NoAssociation = 31;

INT_PTR RunCommand(const char *command, const char *arguments, bool direct) {
    char line[CommandLineCapacity];
    CheckFit(CopyText(line, sizeof line, command), __LINE__);
    if (arguments[0]) {
        CheckFit(AppendText(line, sizeof line, " "), __LINE__);
        CheckFit(AppendText(line, sizeof line, arguments), __LINE__);
    }
    if (direct) return INT_PTR(WinExec(line, SW_SHOWNORMAL));

    char message[CommandLineCapacity];
    const ShellFunctions *shell = LoadShell();
    char program[MAX_PATH] = {};
    INT_PTR found = shell ? INT_PTR(shell->FindExecutable(command, nullptr, program)) : 0;
    if (found == NoAssociation) {
        CheckFit(FormatText(message, sizeof message, Str(StrNoAssociation), command), __LINE__);
        ShowBox(MainDialog, message, MB_ICONERROR);
        return 0;
    }
    INT_PTR started = found;
    if (found > 32)
        started = INT_PTR(shell->ShellExecute(MainDialog, SfxFlag(SfxInstallVerb) ? "Install" : nullptr,
                                              command, arguments[0] ? arguments : nullptr, nullptr,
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
    char line[RegistryValueCapacity];
    LONG size = LONG(sizeof line);
    if (GetKeyState(VK_SHIFT) < 0 ||
        RegQueryValueA(HKEY_CLASSES_ROOT, "tarvek\\shell\\open\\command", line, &size) !=
            ERROR_SUCCESS) {
        ShowBox(MainDialog, Str(StrArchiverNotFound), MB_OK);
        return false;
    }
    // Keep the program part and one blank, drop the registered arguments, then add this file's
    // path in double quotes.
    line[ProgramPartLength(line)] = '\0';
    char quoted[PathCapacity + 2];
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
