// The program's main routine: prepares the process, runs the checks and loaders in their fixed
// order, shows the builder's message, runs the main dialog and releases everything at the end.
#include <cstring>

#include "sfxhead/sfxhead.h"

const char DisplayName[] = "Tarvek Self-Extractor";

// The record the builder finds by its marker and patches; the marker bytes occur nowhere else in
// the program's file.
__attribute__((used)) StubHeaderRecord StubHeader = {
    {'Q', 'J', 'X', 0x01, 's', 'f', 'x', 0x02}, 0, 0, 0, 0, 0, 0, {}, 0, {}, {}, 0};

HINSTANCE Instance;
HCURSOR WaitCursor;
HCURSOR ArrowCursor;
char *TitleField;
char *CommandField;
char *CommandArgsField;
char *BuildInfoField;
char *AboutField;
char *MessageBuffer;
char *PreDialogMessage;
char UnzipFolder[PathCapacity];
char ModulePath[PathCapacity];
char ArgsText[CommandCapacity];
std::jmp_buf *ExitFrame;

// Allocates one of the long-lived text buffers: fixed, zero-filled global memory.
static char *AllocateText(uint32_t capacity) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, capacity);
    return block ? static_cast<char *>(GlobalLock(block)) : nullptr;
}

static void ReleaseText(char *&text) {
    if (!text) return;
    HGLOBAL block = GlobalHandle(text);
    GlobalUnlock(block);
    GlobalFree(block);
    text = nullptr;
}

// The program's path as the platform names it, in UTF-16.  False when it does not fit a path.
static bool ProgramPath(char16_t (&path)[PathCharacters]) {
    DWORD n = GetModuleFileNameW(nullptr, AsWide(path), PathCharacters);
    return n != 0 && n < PathCharacters;
}

// Makes the folder that holds the program the current directory (failure ignored).  For a
// program in a drive's root the path is cut to "X:", which selects that drive's current
// directory.
static void EnterProgramFolder() {
    char16_t path[PathCharacters];
    if (!ProgramPath(path)) return;
    char16_t *separator = nullptr;
    for (char16_t *p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/') separator = p;
    if (separator) *separator = u'\0';
    SetCurrentDirectoryW(AsWide(path));
}

// ModulePath = the program's path (UTF-8) with its last component in long form.
static void FindModulePath() {
    char16_t path[PathCharacters];
    if (!ProgramPath(path)) return;
    CheckFit(FromWide(ModulePath, PathCapacity, path), 2617);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(AsWide(path), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    *FileNamePart(ModulePath) = '\0';
    char name[PathCapacity];
    CheckFit(FromWide(name, sizeof name, reinterpret_cast<const char16_t *>(found.cFileName)),
             2617);
    CheckFit(AppendText(ModulePath, PathCapacity, name), 2617);
}

// Shows the builder's message before the dialog; false when the user declined it.  A quiet run
// only logs it and goes on: whoever asked for the run agreed to it.
static bool ShowPreDialogMessage() {
    if (!PreDialogMessage || HiddenMode()) return true;
    const char *caption = SfxFlag(SfxTitle) && TitleField[0] ? TitleField : DisplayName;
    UINT buttons = MB_OK;
    if (SfxFlag(SfxAskQuestion)) buttons = SfxFlag(SfxAskOkCancel) ? MB_OKCANCEL : MB_YESNO;
    int answer = 0;
    if (!QuietMode)
        answer = MessageBoxUtf8(nullptr, PreDialogMessage, caption, MB_TASKMODAL | buttons);
    LogMessage(PreDialogMessage, buttons == MB_OK ? 0 : answer);
    if (answer == IDNO || answer == IDCANCEL) return false;
    LocalFree(PreDialogMessage);
    PreDialogMessage = nullptr;
    return true;
}

// Runs the main dialog from a copy of the template in the ResourceBlock; returns the exit code
// it ended with, or start-up's failure when it could not be shown.
static int RunMainDialog() {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, MainTemplateCopySize);
    if (!block) return ExitStartFailed;
    void *copy = GlobalLock(block);
    int code = ExitStartFailed;
    if (copy) {
        std::memcpy(copy, ResourceBlock + StringOffsets[MainTemplateEntry], MainTemplateCopySize);
        // Hidden, the dialog is made without WS_VISIBLE, so that the dialog manager never shows
        // it, not even for a moment after its set-up.
        if (HiddenMode()) static_cast<DLGTEMPLATE *>(copy)->style &= ~DWORD(WS_VISIBLE);
        if (DialogBoxIndirectParamA(Instance, static_cast<LPCDLGTEMPLATEA>(copy), nullptr,
                                    MainDialogProc, 0) != -1)
            code = DialogExitCode;
        GlobalUnlock(block);
    }
    GlobalFree(block);
    return code;
}

static void ReleaseLocal(uint8_t *&buffer) {
    if (buffer) LocalFree(buffer);
    buffer = nullptr;
}

static void ReleaseAll() {
    ReleaseLocal(DecodeWindow);
    ReleaseLocal(InputBuffer);
    ReleaseLocal(OutputBuffer);
    if (ArchiveFile) _lclose(ArchiveFile), ArchiveFile = 0;
    ReleaseText(TitleField);
    ReleaseText(CommandField);
    ReleaseText(CommandArgsField);
    ReleaseText(BuildInfoField);
    ReleaseText(AboutField);
    ReleaseText(MessageBuffer);
    if (ResourceBlock) {
        HGLOBAL block = GlobalHandle(ResourceBlock);
        GlobalUnlock(block);
        GlobalFree(block);
        ResourceBlock = nullptr;
    }
}

int RunSelfExtractor(HINSTANCE instance, const char *commandLine) {
    HardenDllLoading();
    ReadEarlySwitches(commandLine);
    CompressedRemaining = -1;
    InitCommonControlsLate();
    WaitCursor = LoadCursorA(nullptr, IDC_WAIT);
    ArrowCursor = LoadCursorA(nullptr, IDC_ARROW);
    EnterProgramFolder();
    Instance = instance;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    DWORD version = GetVersion();

    TitleField = AllocateText(TitleCapacity);
    CommandField = AllocateText(CommandCapacity);
    CommandArgsField = AllocateText(CommandCapacity);
    BuildInfoField = AllocateText(BuildInfoCapacity);
    AboutField = AllocateText(AboutCapacity);
    MessageBuffer = AllocateText(MessageCapacity);
    if (!TitleField || !CommandField || !CommandArgsField || !BuildInfoField || !AboutField ||
        !MessageBuffer) {
        ShowBox(nullptr, NotEnoughMemoryText, MB_ICONERROR);
        return ExitStartFailed;
    }
    FindModulePath();

    // From here on a non-local exit outside an extraction run (ExitFrame null) ends the process
    // with the exit's code, without the releases below.
    LoadStub();
    if (!CheckEntryPoint()) {
        ShowBox(nullptr, Str(StrDamaged), MB_ICONERROR);
        return ExitStartFailed;
    }
    ArgsText[0] = '\0';
    ScanCommandLine(commandLine);
    if (LOBYTE(LOWORD(version)) < 4) {
        ShowBox(nullptr, Str(StrNeedsWindows), MB_OK);
        return ExitStartFailed;
    }
    if (StubHeader.completion == 0) {
        ShowBox(nullptr, Str(StrIncomplete), MB_ICONERROR);
        return ExitStartFailed;
    }
    if (SfxFlag(SfxOverwrite)) OverwriteSilently = true;
    if (SfxFlag(SfxEncrypted)) CurrentEntry.flags |= EntryEncrypted;
    RegisterMeterClass(instance);
    if (!ShowPreDialogMessage()) return ExitCancelled;
    if (SfxFlag(SfxAuto)) AutoMode = true;
    int code = QuietMode ? RunQuietly() : RunMainDialog();
    ReleaseAll();
    return code;
}
