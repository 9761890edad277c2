// The two ways of stopping on a failure: FatalError (an error box, then the non-local exit) and
// InternalError (two warning boxes, the report file "VIRID32.IVU", exit code 1).
#include "sfxhead/sfxhead.h"

const char NotEnoughMemoryText[] = "not enough memory";
const char NoMemoryForResourcesText[] = "no memory for resources";
static const char HeaderCorruptText[] =
    "Tarvek Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
static const char InternalErrorFormat[] = "Tarvek internal error in file %s line %d";
static const char ReportFileName[] = "VIRID32.IVU";

// Times InternalError has been entered; a second entry ends the process at once.
static int InternalErrorCount;

// In a quiet run a box is only logged, and a question gets the answer that changes nothing: No
// to Yes/No (Cancel) questions, which keeps an existing file.  A question that has no such
// answer (a disk prompt) ends the run as an error.
int ShowBox(HWND owner, const char *text, UINT type) {
    UINT buttons = type & MB_TYPEMASK;
    int answer = IDOK;
    if (!QuietMode) {
        answer = MessageBoxUtf8(owner, text, DisplayName, type);
    } else if (buttons == MB_YESNOCANCEL || buttons == MB_YESNO) {
        answer = IDNO;
    } else if (buttons != MB_OK) {
        LogMessage(text, 0);
        TakeExit(FailureExitCode());
    }
    LogMessage(text, buttons == MB_OK ? 0 : answer);
    return answer;
}

void TakeExit(int code) {
    if (!ExitFrame) EndProcess(code);
    std::longjmp(*ExitFrame, code);
}

int FailureExitCode() {
    return MainDialog ? ExitRunFailed : ExitStartFailed;
}

// A failure of the writer's came first (it belongs to an earlier entry or block), so it is the
// one reported.
void FatalError(const char *text) {
    SettleWriter();
    ShowBox(MainDialog, text, MB_ICONERROR);
    TakeExit(FailureExitCode());
}

void HeaderCorrupt() { FatalError(HeaderCorruptText); }

constexpr uint32_t ReportLineCapacity = Utf8Capacity(401);

static void WriteText(HANDLE file, const char *text) {
    DWORD written;
    WriteFile(file, text, DWORD(TextLength(text)), &written, nullptr);
}

// Formats one line of the report into `line` and writes it; a line that does not fit is an
// internal error of its own (which ends the process at once).
static void WriteReportLine(HANDLE file, int sourceLine, const char *format, ...) {
    char line[ReportLineCapacity];
    va_list args;
    va_start(args, format);
    bool fits = FormatTextV(line, sizeof line, format, args);
    va_end(args);
    CheckFit(fits, sourceLine);
    WriteText(file, line);
}

static void WriteSystemReport(HANDLE file) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    WriteReportLine(file, 3228, "\nCurrent date/time: %02d/%02d/%04d %02d:%02d\r\n",
                    int(now.wMonth), int(now.wDay), int(now.wYear), int(now.wHour),
                    int(now.wMinute));
    // The program's path as start-up took it with the wide call, in UTF-8: an 8-bit call would
    // give "?" for every character outside the code page.
    WriteReportLine(file, 3238, "Module name = %s\r\n", ModulePath);
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExA(&info);
    WriteReportLine(file, 3245, "\nOperating System Version %d.%02d\r\n",
                    int(info.dwMajorVersion), int(info.dwMinorVersion));
    DWORD version = GetVersion();
    int major = LOBYTE(LOWORD(version)), minor = HIBYTE(LOWORD(version));
    if (!(version & 0x80000000u)) WriteReportLine(file, 3254, "Windows NT\r\n");
    else if (major < 4) WriteReportLine(file, 3257, "Win32s\r\n");
    else WriteReportLine(file, 3260, "Windows 95/98\r\n");
    WriteReportLine(file, 3265, " Version %d.%d\r\n", major, minor);
    MEMORYSTATUS memory = {};
    memory.dwLength = 32;
    GlobalMemoryStatus(&memory);
    WriteReportLine(file, 3272, "Memory in use = %ld%%\r\n", long(memory.dwMemoryLoad));
    WriteReportLine(file, 3276, "Total physical memory = %ld Kbytes\r\n",
                    long(memory.dwTotalPhys >> 10));
    WriteReportLine(file, 3280, "Physical memory available = %ld Kbytes\r\n",
                    long(memory.dwAvailPhys >> 10));
    WriteReportLine(file, 3284, "Total virtual memory = %ld Kbytes\r\n",
                    long(memory.dwTotalVirtual >> 10));
    WriteReportLine(file, 3288, "Virtual memory available = %ld Kbytes\r\n",
                    long(memory.dwAvailVirtual >> 10));
}

void InternalError(const char *source, int line) {
    if (InternalErrorCount++ != 0) EndProcess(ExitInternalError);
    // During a run, what the writer has queued came before this failure: the files decoded
    // before it are written out (those made ahead among them too, which would otherwise stay
    // empty) before anything is shown.  A failure of the writer's own came first and ends the
    // run instead, as it would have ended it before this point.
    if (DrainWriter()) {
        InternalErrorCount = 0;
        ShowBox(MainDialog, MessageBuffer, MB_ICONERROR);
        TakeExit(ExitRunFailed);
    }
    char message[ReportLineCapacity];
    CheckFit(FormatText(message, sizeof message, InternalErrorFormat, source, line), 3189);
    ShowBox(MainDialog, message, MB_ICONWARNING);
    HANDLE file = CreateFileA(ReportFileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (file == INVALID_HANDLE_VALUE) EndProcess(ExitInternalError);
    CheckFit(AppendText(message, sizeof message, "\r\n"), 3198);
    WriteText(file, message);
    WriteSystemReport(file);
    CloseHandle(file);
    char notice[ReportLineCapacity];
    CheckFit(CopyText(notice, sizeof notice, ClosingNotice), 3211);
    ShowBox(MainDialog, notice, MB_ICONWARNING);
    EndProcess(ExitInternalError);
}
