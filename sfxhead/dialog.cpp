// The main dialog: the target folder and overwrite setting, the Unzip command that runs the
// extraction on the dialog's own thread, the outcome, and the About, Help, Browse and Run Tarvek
// buttons.  In automatic mode it unzips without waiting; in hidden mode it never shows.
#include "sfxhead/sfxhead.h"

HWND MainDialog;
bool OverwriteSilently;
bool AutoMode;
bool ExtractionActive;
uint32_t BytesDone;
uint32_t MeterMark;
int32_t FilesUnzipped;
bool MeterShown;
int DialogExitCode = ExitCancelled;

// Control ids of the main dialog template.
constexpr int IdUnzip = IDOK;
constexpr int IdClose = IDCANCEL;
constexpr int IdMessage = 101;
constexpr int IdOverwrite = 102;
constexpr int IdCommandName = 103;
constexpr int IdHelp = 104;
constexpr int IdFolder = 106;
constexpr int IdRunCommand = 111;
constexpr int IdAbout = 112;
constexpr int IdRunArchiver = 113;
constexpr int IdBrowse = 115;

constexpr UINT_PTR MeterTimerId = 69;
constexpr UINT MeterDelayMs = 500;
static UINT_PTR MeterTimer;

// A file name longer than this is replaced by "this self-extractor file" in the message.
constexpr size_t LongestShownName = 24;
// A command longer than this is shown below the check box instead of in its label.
constexpr size_t LongestCommandInLabel = 10;
// End record offsets from here on mark an archive big enough to show the meter at once.
constexpr LONG LargeArchiveOffset = 0x80000;

void CenterOnScreen(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}

static void ShowMeterNow(HWND dialog) {
    ShowWindow(GetDlgItem(dialog, StatusControl), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, MeterControl), SW_SHOW);
    MeterShown = true;
}

static void RepaintDialog(HWND dialog) {
    InvalidateRect(dialog, nullptr, FALSE);
    UpdateWindow(dialog);
}

// UnzipFolder = the current folder (left as it is when that does not fit).
static void TakeCurrentFolder() {
    char16_t current[PathCharacters];
    DWORD n = GetCurrentDirectoryW(PathCharacters, AsWide(current));
    if (n != 0 && n < PathCharacters) FromWide(UnzipFolder, PathCapacity, current);
}

// The builder's folder made concrete: "." is the program's own folder, an empty one the default
// temporary folder (or still empty when none is found).
static void FillUnzipFolder() {
    if (!UnzipFolder[0])
        ChooseDefaultFolder(UnzipFolder, PathCapacity);
    else if (TextEqualNoCase(UnzipFolder, "."))
        TakeCurrentFolder();
}

static void SetUp(HWND dialog) {
    if (HiddenMode()) {
        SetWindowLongA(dialog, GWL_EXSTYLE,
                       GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_MDICHILD);
    } else {
        CenterOnScreen(dialog);
    }
    SendDlgItemMessageA(dialog, IdOverwrite, BM_SETCHECK, OverwriteSilently ? BST_CHECKED : 0, 0);
    if (!HiddenMode()) ShowWindow(GetDlgItem(dialog, MeterControl), SW_HIDE);
    ExtractionActive = false;

    const char *fileName = FileNamePart(ModulePath);
    char text[Utf8Capacity(300)];
    CheckFit(FormatText(text, sizeof text, Str(StrUnzipPrompt),
                        Utf16Length(fileName) <= LongestShownName ? fileName : Str(StrThisFile)),
             __LINE__);
    SetItemText(dialog, IdMessage, text);
    CheckFit(FormatText(text, sizeof text, "%s - %s", DisplayName, fileName), __LINE__);
    SetCaption(dialog, text);
    if (SfxFlag(SfxTitleCaption))
        SetCaption(dialog, TitleField[0] ? TitleField : Str(StrSetupCaption));
    SendDlgItemMessageA(dialog, IdFolder, EM_LIMITTEXT, PathCharacters - 1, 0);

    FillUnzipFolder();
    SetItemText(dialog, IdFolder, UnzipFolder);
    MainDialog = dialog;

    if (CommandField[0]) {
        SendDlgItemMessageA(dialog, IdRunCommand, BM_SETCHECK, BST_CHECKED, 0);
        char label[Utf8Capacity(100)];
        CheckFit(CopyText(label, sizeof label, Str(StrRunAfterLabel)), __LINE__);
        if (Utf16Length(CommandField) <= LongestCommandInLabel)
            CheckFit(AppendText(label, sizeof label, CommandField), __LINE__);
        else
            SetItemText(dialog, IdCommandName, CommandField);
        SetItemText(dialog, IdRunCommand, label);
    } else if (!HiddenMode()) {
        ShowWindow(GetDlgItem(dialog, IdRunCommand), SW_HIDE);
    }
    SetDlgItemTextA(dialog, StatusControl, "");
    if (AutoMode || HiddenMode()) PostMessageA(dialog, WM_COMMAND, IdUnzip, 0);
    if (HiddenMode()) return;
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
}

// Prepares the meter before a run: shown at once for a large or spanned archive, else after a
// delay (and then only if the run is still far from done).
static void PrepareMeter(HWND dialog) {
    MeterShown = false;
    HWND meter = GetDlgItem(dialog, MeterControl);
    if (!meter || HiddenMode()) return;
    SendMessageA(meter, MeterSetPos, 0, 0);
    SendMessageA(meter, MeterSetRange, 100, 0);
    if (LONG(StubHeader.endRecordOffset) >= LargeArchiveOffset || SpannedArchive) {
        ShowMeterNow(dialog);
        return;
    }
    MeterTimer = SetTimer(dialog, MeterTimerId, MeterDelayMs, nullptr);
    if (!MeterTimer) ShowMeterNow(dialog);
}

// Ends the dialog when the Unzip command stops before extracting in hidden mode: nobody could
// ever see or close the invisible dialog otherwise.
static void EndIfHidden(HWND dialog) {
    if (HiddenMode()) EndDialog(dialog, 1);
}

// "%d file(s) unzipped successfully" into `text` (300 characters).
constexpr size_t SuccessCapacity = Utf8Capacity(300);

static void FormatSuccess(char *text) {
    CheckFit(FormatText(text, SuccessCapacity, Str(StrFilesUnzipped), int(FilesUnzipped)),
             __LINE__);
}

// After a successful run: enters the unzip folder and opens the builder's command there, with
// the "-args=" text appended to its arguments; false (after saying so) when the folder cannot be
// entered.
static bool RunCommandInFolder(HWND owner) {
    if (!UnzipFolder[0] || EnterFolder(UnzipFolder, PathCapacity) != 0) {
        ShowBox(owner, Str(StrFolderChangeError), MB_OK);
        return false;
    }
    if (CommandField[0]) {
        if (ArgsText[0]) {
            if (CommandArgsField[0])
                CheckFit(AppendText(CommandArgsField, CommandCapacity, " "), __LINE__);
            CheckFit(AppendText(CommandArgsField, CommandCapacity, ArgsText), __LINE__);
        }
        RunCommand(CommandField, CommandArgsField, false);
    }
    return true;
}

// The Unzip command.  True only when the password dialog was cancelled (the dialog then stays
// as it is).
static bool OnUnzip(HWND dialog) {
    SendMessageA(dialog, DM_SETDEFID, IdClose, 0);
    SendDlgItemMessageA(dialog, IdUnzip, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dialog, IdClose, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EnableWindow(GetDlgItem(dialog, IdUnzip), FALSE);
    OverwriteSilently = SendDlgItemMessageA(dialog, IdOverwrite, BM_GETCHECK, 0, 0) == BST_CHECKED;
    GetItemText(dialog, IdFolder, UnzipFolder, PathCapacity);
    if (!UnzipFolder[0]) {
        DialogExitCode = ExitRunFailed;
        ShowBox(dialog, Str(StrNoFolder), MB_ICONERROR);
        EnableWindow(GetDlgItem(dialog, IdUnzip), TRUE);
        EndIfHidden(dialog);
        return false;
    }
    SetDlgItemTextA(dialog, StatusControl, "");
    if (!AskPassword(dialog)) {
        DialogExitCode = ExitCancelled;
        EnableWindow(GetDlgItem(dialog, IdUnzip), TRUE);
        EndIfHidden(dialog);
        return true;
    }
    PrepareMeter(dialog);
    BytesDone = MeterMark = 0;
    FilesUnzipped = 0;
    int result = ExtractAll();
    DialogExitCode = result;

    if (!HiddenMode()) {
        if (MeterTimer) KillTimer(dialog, MeterTimerId), MeterTimer = 0;
        SendDlgItemMessageA(dialog, MeterControl, MeterSetPos, 100, 0);
        RepaintDialog(dialog);
        if (GetDlgItem(dialog, MeterControl) && MeterShown)
            ShowWindow(GetDlgItem(dialog, MeterControl), SW_HIDE);
        RepaintDialog(dialog);
    }
    SetDlgItemTextA(dialog, StatusControl, "");
    if (result != 0) {
        SetDlgItemTextA(MainDialog, StatusControl, Str(StrUnzipAborted));
        EndDialog(dialog, 1);
    } else {
        char text[SuccessCapacity];
        FormatSuccess(text);
        SetItemText(dialog, StatusControl, text);
        if (!AutoMode && !HiddenMode())
            ShowBox(dialog, text, MB_OK);
        else
            LogMessage(text, 0);
        if (SendDlgItemMessageA(dialog, IdRunCommand, BM_GETCHECK, 0, 0) == BST_CHECKED &&
            RunCommandInFolder(dialog))
            EndDialog(dialog, 1);
        if (AutoMode || HiddenMode()) PostMessageA(dialog, WM_COMMAND, IdClose, 0);
    }
    EnableWindow(GetDlgItem(dialog, IdUnzip), TRUE);
    return false;
}

int RunQuietly() {
    FillUnzipFolder();
    if (!UnzipFolder[0]) {
        ShowBox(nullptr, Str(StrNoFolder), MB_ICONERROR);
        return ExitRunFailed;
    }
    int result = ExtractAll();
    if (result != ExitDone) return result;
    char text[SuccessCapacity];
    FormatSuccess(text);
    LogMessage(text, 0);
    if (CommandField[0]) RunCommandInFolder(nullptr);
    return ExitDone;
}

static void OnAbout(HWND dialog) {
    char text[Utf8Capacity(512)];
    if (AboutField[0])
        CheckFit(FormatText(text, sizeof text, Str(StrAboutFormat), AboutField,
                            Str(StrProductStatement)),
                 __LINE__);
    else
        CheckFit(CopyText(text, sizeof text, Str(StrProductStatement)), __LINE__);
    ShowBox(dialog, text, MB_OK);
}

static void OnHelp() {
    char text[Utf8Capacity(500)];
    CheckFit(FormatText(text, sizeof text, Str(StrHelpText), FileNamePart(ModulePath)), __LINE__);
    ShowBox(MainDialog, text, MB_OK);
}

static void OnBrowse(HWND dialog) {
    const ShellFunctions *shell = LoadShell();
    IMalloc *allocator = nullptr;
    if (!shell || shell->GetMalloc(&allocator) != S_OK || !allocator) return;
    char16_t chosen[MAX_PATH];
    BROWSEINFOW info = {};
    info.hwndOwner = dialog;
    info.pszDisplayName = AsWide(chosen);
    Wide title(Str(StrBrowseTitle));
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    PIDLIST_ABSOLUTE item = shell->BrowseForFolder(&info);
    if (item) {
        if (shell->GetPathFromIDList(item, AsWide(chosen)) &&
            FromWide(UnzipFolder, PathCapacity, chosen))
            SetItemText(dialog, IdFolder, UnzipFolder);
        allocator->Free(item);
    }
    allocator->Release();
}

static void OnMeterTimer(HWND dialog) {
    if (GetLastActivePopup(dialog) != dialog) return;
    if (MeterTimer) KillTimer(dialog, MeterTimerId), MeterTimer = 0;
    HWND meter = GetDlgItem(dialog, MeterControl);
    if (meter && ExtractionActive && BytesDone < StubHeader.totalUncompressed / 3) {
        ShowWindow(GetDlgItem(dialog, StatusControl), SW_HIDE);
        MeterShown = true;
        ShowWindow(meter, SW_SHOW);
        InvalidateRect(meter, nullptr, FALSE);
    }
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetUp(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        switch (wParam) {
        case IdUnzip:
            if (OnUnzip(dialog)) return TRUE;
            break;
        case IdClose:
            EndDialog(dialog, 1);
            return TRUE;
        case IdRunArchiver:
            if (RunFullArchiver()) EndDialog(dialog, 1);
            break;
        case IdAbout:
            OnAbout(dialog);
            break;
        case IdHelp:
            OnHelp();
            break;
        case IdBrowse:
            OnBrowse(dialog);
            break;
        }
    } else if (message == WM_TIMER && wParam == MeterTimerId) {
        OnMeterTimer(dialog);
    }
    // In hidden mode nothing may show the window.
    if (HiddenMode()) ShowWindow(dialog, SW_HIDE);
    return FALSE;
}
