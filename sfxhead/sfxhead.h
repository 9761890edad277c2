// The self-extractor's chief header: the shared types, globals and routines of the stub, the
// Windows program built on the portable base (base/) and the decoders.
// Everything here lives on the one user-interface thread, but for the writer's own state in
// writer.cpp; there is one instance of each state.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <csetjmp>
#include <cstdint>

#include "base/failure.h"
#include "base/resource_data.h"
#include "base/stream.h"
#include "base/stub_header.h"
#include "base/switches.h"
#include "base/text.h"
#include "base/utf8.h"
#include "meter/meter.h"
#include "sfxhead/walk.h"

// The program's display name: the caption of every message box.
extern const char DisplayName[];
// Fixed texts outside the string table.
extern const char NotEnoughMemoryText[];   // "not enough memory"
extern const char NoMemoryForResourcesText[]; // "no memory for resources"

// --- Texts at the platform's calls (wide.cpp) ---------------------------------------------------
// Every text inside the program is UTF-8; the platform gets and gives it in UTF-16, through the
// wide form of each call.  No text is ever converted to the ANSI code page.
// The longest text the program makes, in characters with the terminator: a message box's text
// (MessageCapacity, the About text with the product statement) or a command line (launch.cpp).
constexpr size_t WideCharacters = 1024;
// The UTF-16 of the platform's wide calls, as they are declared.
inline const wchar_t *AsWide(const char16_t *wide) {
    return reinterpret_cast<const wchar_t *>(wide);
}
inline wchar_t *AsWide(char16_t *wide) {
    return reinterpret_cast<wchar_t *>(wide);
}
// A UTF-8 text in UTF-16 on the caller's stack, for one call: Wide(path) where a wide call
// takes a text.  A text longer than WideCharacters - 1 units is cut.
struct Wide {
    explicit Wide(const char *text);
    operator const wchar_t *() const { return AsWide(units); }
    char16_t units[WideCharacters];
};
// text (`capacity` bytes, a buffer made for so many characters as in base/text.h) = the UTF-8 of
// `wide`, a text the platform gave.  False when it did not fit (it is cut then).
bool FromWide(char *text, size_t capacity, const char16_t *wide);
// MessageBoxW, SetDlgItemTextW, SetWindowTextW and GetDlgItemTextW with UTF-8 texts.
int MessageBoxUtf8(HWND owner, const char *text, const char *caption, UINT type);
void SetItemText(HWND dialog, int id, const char *text);
void SetCaption(HWND window, const char *text);
bool GetItemText(HWND dialog, int id, char *text, size_t capacity);
// Opens the file at `path` for reading, as _lopen does (the handle serves _lread, _llseek and
// _lclose), others allowed to read it too and, with `shareWrite`, to write it; HFILE_ERROR when
// it cannot be opened.
HFILE OpenForReading(const char *path, bool shareWrite);
// True when the UTF-8 texts [a, a + lengthA) and [b, b + lengthB), or the NUL-terminated `a` and
// `b`, are the same without regard to case, as the platform compares names.
bool SameTextNoCase(const char *a, size_t lengthA, const char *b, size_t lengthB);
bool SameNameNoCase(const char *a, const char *b);

// --- Start-up (run sequence, stub header, customization block) --------------------------------
extern HINSTANCE Instance;  // module instance handle
extern HCURSOR WaitCursor;  // IDC_WAIT
extern HCURSOR ArrowCursor; // IDC_ARROW

// The buffers of the customization block's fields are made for the fields' capacities, in
// characters as the path buffers are (walk.h).
constexpr uint32_t CommandCharacters = 257;
constexpr uint32_t CommandCapacity = Utf8Capacity(CommandCharacters);
constexpr uint32_t PreDialogCapacity = Utf8Capacity(CustomizationFieldCapacity[4]);
constexpr uint32_t TitleCapacity = Utf8Capacity(CustomizationFieldCapacity[5]);
constexpr uint32_t AboutCapacity = Utf8Capacity(CustomizationFieldCapacity[6]);
constexpr uint32_t BuildInfoCapacity = Utf8Capacity(CustomizationFieldCapacity[7]);
static_assert(PathCharacters == CustomizationFieldCapacity[0] &&
                  CommandCharacters == CustomizationFieldCapacity[1] &&
                  CommandCharacters == CustomizationFieldCapacity[2],
              "the folder, command and arguments fields fill the path and command buffers");
// The longest full path the platform takes (MAX_PATH less its terminator).
constexpr uint32_t LongestPath = 259;

extern char *TitleField;       // 65 characters; field 6 of the customization block
extern char *CommandField;     // 257; field 2: the command opened after a successful unzip
extern char *CommandArgsField; // 257; field 3: its arguments
extern char *BuildInfoField;   // 512; field 8: shown by "-info"
extern char *AboutField;       // 516; field 7: the About text
extern char *PreDialogMessage; // 514, or null: field 5, shown before the dialog
extern char UnzipFolder[PathCapacity]; // field 1, then the dialog's folder field
extern char ModulePath[PathCapacity];  // the program's full path, last component in long form
extern char ArgsText[CommandCapacity]; // the text of the last "-args=" switch

extern HFILE ArchiveFile; // this program's own file or the current volume; 0 when closed

// The run sequence from start-up to the end of the main dialog; returns the exit code.
int RunSelfExtractor(HINSTANCE instance, const char *commandLine);
void LoadStub();
bool CheckEntryPoint();
void LoadResources();
// The first look at the command line, before anything is shown: sets QuietMode, opens the log
// file, and takes the unzip folder as a full path.  Never refuses anything.
void ReadEarlySwitches(const char *commandLine);
// Runs the command-line pre-scan; returns only when the run may go on, with the switches'
// settings made (ArgsText, UnzipFolder, AutoMode, OverwriteSilently).
void ScanCommandLine(const char *commandLine);
// "-quiet": nothing is shown and nobody is waited for (message boxes go only to the log, and the
// run goes without the main dialog).
extern bool QuietMode;
// True when SfxFlags holds `mask`.
inline bool SfxFlag(uint32_t mask) { return (StubHeader.flags & mask) != 0; }

// --- Exit codes, exit frames and failures ------------------------------------------------------
// The process exit codes: what happened to the extraction (the README's table).  InternalError
// ends the process with 1.
constexpr int ExitDone = 0;           // every entry was extracted; also "-info"
constexpr int ExitInternalError = 1;
constexpr int ExitRunFailed = 2;      // an error stopped the run (or the Unzip command)
constexpr int ExitStartFailed = 3;    // start-up failed: the file is damaged, changed or
                                      // incomplete, or the system cannot run it
constexpr int ExitCancelled = 4;      // the user cancelled, before or during the run
constexpr int ExitBadCommandLine = 5; // an invalid command line parameter
// The extraction run's exit target while a run is active, else null: a non-local exit outside a
// run ends the process with its value as the exit code (start-up's frame).
extern std::jmp_buf *ExitFrame;
// The non-local exit with a non-zero exit code as its value: ExitCancelled, or the code of a
// failure at this point (FailureExitCode).
[[noreturn]] void TakeExit(int code);
// The exit code of a failure now: start-up's before the main dialog exists, the run's after.
int FailureExitCode();
[[noreturn]] void HeaderCorrupt();
// MessageBoxA with the display name as caption, the text and answer logged; in a quiet run see
// failure.cpp.
int ShowBox(HWND owner, const char *text, UINT type);

// --- The log file (log.cpp) ----------------------------------------------------------------------
// Opens (makes anew) the log file of that name; false when it cannot be made.
bool OpenLog(LineSpan name);
// Writes one message into the log, when there is one, with the answer (IDOK to IDNO; 0 for
// none) that it got.
void LogMessage(const char *text, int answer);
// Ends the process with `code`, the log's last line telling it.
[[noreturn]] void EndProcess(int code);

// --- Spanned volumes --------------------------------------------------------------------------
uint16_t ReadDiskNumber(const char *root);

// --- The extraction run (the walk itself: walk.h) ------------------------------------------------
// One run; returns its exit code: ExitDone, ExitRunFailed or ExitCancelled.
int ExtractAll();

// --- Output paths and folders -------------------------------------------------------------------
bool IsAsciiLetter(char c);
char *FileNamePart(char *path);
const char *FileNamePart(const char *path);
void AppendSeparator(char *path, size_t capacity);
bool StripTrailingSeparator(char *path);
// True when something (a file or a folder) is at `path`, which is searched for as given, wildcards
// and all; a folder there also sets *isFolder when it is given.
bool PathExists(const char *path, bool *isFolder);
// True when the folder `path` was made (false also when it was there already).
bool MakeFolder(const char *path);
bool IsValidDrive(const char *path);
// Starts a run with no folder or drive known to exist yet.
void ForgetKnownFolders();

// --- Output files --------------------------------------------------------------------------------
// The current entry's modification time in UTC, as a FILETIME's 100-ns units: the extended
// timestamp's when the extra field has one, otherwise the MS-DOS date and time taken as local
// time (fields out of range repaired); 0 when neither gives a time.
uint64_t EntryModified();

// --- The writer thread (writer.cpp) ----------------------------------------------------------------
// During an extraction run every folder and file is made and written by the writer thread (its
// opener threads create files ahead of it), in the order queued here, while this thread decodes
// on.  A failure of the writer's is reported by the next call below (or by FatalError) as that
// folder's or file's own error, ending the run.
void StartWriter();     // at the start of a run; no memory is a fatal error
void StopWriter();      // at its end, however it ends: finishes what is queued
// The times of the run's folder entries, stamped once everything in them is written (creating
// a file in a folder changes the folder's time).
void ForgetFolderTimes();                      // at the start of a run
void RememberFolderTime(const char *folder);   // the current folder entry's, for `folder`
void StampFolderTimes();                       // after a run that extracted every entry
void SettleWriter();    // waits until all queued work is done, reports a failure
// Waits until all queued work is done, the order being filled included; true when the writer
// failed, with that failure's message in MessageBuffer (for a caller that reports it itself).
bool DrainWriter();
// True when a queued order not yet carried out may create the file or folder `path` (judged as
// the platform resolves names: without regard to case, to the dots and blanks that end a level,
// to "." levels and doubled separators, and to short names).
bool WriterWillMake(const char *path);
void QueueFolder(const char *path);                    // make one folder level
void QueueCreateFile(const char *path);                // create (or overwrite) the file
void QueueBlock(const uint8_t *bytes, uint32_t count); // append 1..OutputBlockSize bytes
void QueueFinish(uint64_t modified);                   // stamp the time (EntryModified), close it
uint32_t MeterPercent();

// --- Encryption -------------------------------------------------------------------------------
bool AskPassword(HWND owner);

// --- Main dialog, busy loop, default folder, launching ------------------------------------------
extern HWND MainDialog;
extern bool OverwriteSilently;
extern bool AutoMode;
extern bool ExtractionActive;
extern uint32_t BytesDone;
extern uint32_t MeterMark;
extern bool MeterShown;
// The exit code when the dialog ends: that of its last Unzip command (a run's, ExitRunFailed
// after "No folder specified.", ExitCancelled after a cancelled password dialog), ExitCancelled
// when Unzip was never pressed.
extern int DialogExitCode;
constexpr int MeterControl = 201;
constexpr int StatusControl = 109;
inline bool HiddenMode() { return SfxFlag(SfxHidden); }

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A quiet run: what the dialog's Unzip command does, without any window; returns the exit code.
int RunQuietly();
void CenterOnScreen(HWND window);
bool PollAbort();
bool FormatUnzipping(char *buffer, size_t capacity);
bool ChooseDefaultFolder(char *buffer, size_t capacity);
int EnterFolder(char *path, size_t capacity);
INT_PTR RunCommand(const char *command, const char *arguments, bool direct);
bool RunFullArchiver();

// --- Libraries loaded at run time (after DLL loading is hardened) ---------------------------------
// Restricts the DLL search to the system folder and loads from there the DLLs that the platform's
// libraries load by name later; the first thing the program does.
void HardenDllLoading();
// Loads comctl32 from the system and calls its InitCommonControls.
void InitCommonControlsLate();
// The shell functions the program uses (their wide forms), taken from shell32 with GetProcAddress.
struct ShellFunctions {
    HRESULT(WINAPI *GetMalloc)(IMalloc **);
    PIDLIST_ABSOLUTE(WINAPI *BrowseForFolder)(LPBROWSEINFOW);
    BOOL(WINAPI *GetPathFromIDList)(PCIDLIST_ABSOLUTE, LPWSTR);
    HINSTANCE(WINAPI *FindExecutable)(LPCWSTR, LPCWSTR, LPWSTR);
    HINSTANCE(WINAPI *ShellExecute)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
};
// Loads shell32 on first use; null when it or one of the functions is missing.
const ShellFunctions *LoadShell();
