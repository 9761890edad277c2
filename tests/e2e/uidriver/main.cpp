// uidriver SCRIPT LOG: starts the program named by the script's exact command line inside a job
// object, records every distinct state of every dialog of the program and of the processes it
// starts, answers them by the script's rules, and ends the whole process tree after the time
// limit.  The log is one JSON object per line (see tests/e2e/harness/driver.py).
//
// Exit code: the program's own exit code when it ended by itself (its children may still have
// been killed at the time limit); TimeoutExitCode when the program itself had to be killed;
// DriverErrorExitCode when the script, the log or the start failed (the reason is on stderr and,
// when the log could be opened, in an "error" event).
#include "tests/e2e/uidriver/dialogs.h"
#include "tests/e2e/uidriver/json.h"
#include "tests/e2e/uidriver/rules.h"
#include "tests/e2e/uidriver/script.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// The driver's own exit codes, chosen as the `timeout` command does.
constexpr int TimeoutExitCode = 124;
constexpr int DriverErrorExitCode = 125;

// Exit code given to processes the driver kills (readable in hex: "dead").
constexpr UINT KilledExitCode = 0xDEAD;

// Most process ids read from the job at once.
constexpr DWORD MaxJobProcesses = 256;

// Longest wait for killed processes to be gone before the log is closed.
constexpr DWORD KillWaitMs = 5000;

// Interval between two listings of the job by the spotter thread.
constexpr DWORD SpotIntervalMs = 5;

// One process of the job.
struct Tracked {
    DWORD pid;          // its id
    HANDLE handle;      // opened when it was first seen; null when it could not be opened
    bool running;       // no exit seen yet
    bool announced;     // its "process" event is logged (once its image name is known)
    std::wstring image; // its image's file name as the spotter read it, or empty
    DWORD parent;       // its parent as the spotter read it, or 0
};

// The processes of the job as the spotter thread finds them: it lists the job every
// SpotIntervalMs and opens each new process at once, reading its image name and parent while it
// runs.  A look at the dialogs can stall for seconds (reading a window of a busy program waits
// up to its timeout per control), and a child started meanwhile, such as a command that writes
// one file, may have come and gone before the next look.
struct Spotter {
    CRITICAL_SECTION lock;      // guards `found`
    std::vector<Tracked> found; // every process spotted, in order, handles owned by the run
    size_t taken = 0;           // how many of them the run has taken
};

Spotter Spot;

// State of one run.
struct DriverState {
    Script script;                          // what to run and how to answer
    std::wstring logPath;                   // the log file
    HANDLE job = nullptr;                   // holds the program and everything it starts
    PROCESS_INFORMATION main{};             // the started program
    std::vector<Tracked> processes;         // every job process seen, main first
    std::map<HWND, std::string> lastLogged; // dialog -> its state as last logged
    bool mainEnded = false;                 // the program itself has ended
    unsigned mainEndedAt = 0;               // ElapsedMs when it ended
    DWORD mainExitCode = 0;                 // its exit code
};

DriverState Run;

int Fail(const std::string &message, bool logOpen) {
    std::fprintf(stderr, "uidriver: %s\n", message.c_str());
    if (logOpen) LogEvent("error", ",\"message\":" + JsonString(WideFromUtf8(message)));
    return DriverErrorExitCode;
}

bool ReadWholeFile(const std::wstring &path, std::string &content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
    CloseHandle(file);
    return true;
}

// Parent of a process, from a system snapshot; 0 when it is not listed.
DWORD ParentOf(DWORD pid) {
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// File name of a process's image (known from its creation on, unlike the snapshot's name).
std::wstring ImageOf(HANDLE process) {
    wchar_t path[MAX_PATH] = L"";
    DWORD length = MAX_PATH;
    if (!process || !QueryFullProcessImageNameW(process, 0, path, &length)) return L"";
    std::wstring full(path, length);
    size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

void LogExit(const Tracked &p, DWORD code) {
    bool isMain = p.pid == Run.main.dwProcessId;
    LogEvent("exit", ",\"pid\":" + std::to_string(p.pid) + ",\"code\":" + std::to_string(code) +
                         ",\"main\":" + (isMain ? "true" : "false"));
    if (isMain) {
        Run.mainEnded = true;
        Run.mainEndedAt = ElapsedMs();
        Run.mainExitCode = code;
    }
}

// Lists the job once: opens the processes not spotted yet and reads the image names still
// missing.  The job's id list is read through a plain pointer: the structure's one-element array
// would let the compiler assume one id.
void SpotOnce() {
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                      MaxJobProcesses * sizeof(ULONG_PTR));
    auto *list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(buffer.data());
    EnterCriticalSection(&Spot.lock);
    if (QueryInformationJobObject(Run.job, JobObjectBasicProcessIdList, list,
                                  static_cast<DWORD>(buffer.size()), nullptr)) {
        const ULONG_PTR *ids = list->ProcessIdList;
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
            DWORD pid = static_cast<DWORD>(ids[i]);
            bool known = false;
            for (const Tracked &p : Spot.found) known = known || p.pid == pid;
            if (known) continue;
            HANDLE handle =
                OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            Spot.found.push_back(
                Tracked{pid, handle, handle != nullptr, false, L"", ParentOf(pid)});
        }
    }
    for (Tracked &p : Spot.found)
        if (p.image.empty()) p.image = ImageOf(p.handle);
    LeaveCriticalSection(&Spot.lock);
}

DWORD WINAPI SpotterThread(void *) {
    for (;;) {
        SpotOnce();
        Sleep(SpotIntervalMs);
    }
}

// Adds the job's processes that are not tracked yet, listing the job once more first.
void TrackNewProcesses() {
    SpotOnce();
    EnterCriticalSection(&Spot.lock);
    for (; Spot.taken < Spot.found.size(); ++Spot.taken)
        Run.processes.push_back(Spot.found[Spot.taken]);
    for (Tracked &p : Run.processes)
        for (const Tracked &s : Spot.found)
            if (p.pid == s.pid && p.image.empty()) p.image = s.image;
    LeaveCriticalSection(&Spot.lock);
}

// Logs the "process" event of `p` once its image name is known, or at once when `now`.  A
// process that has only just been created has no image name yet.
void Announce(Tracked &p, bool now) {
    if (p.announced) return;
    std::wstring image = p.image.empty() ? ImageOf(p.handle) : p.image;
    if (image.empty() && !now) return;
    p.announced = true;
    DWORD parent = p.parent ? p.parent : ParentOf(p.pid);
    LogEvent("process", ",\"pid\":" + std::to_string(p.pid) + ",\"parent\":" +
                            std::to_string(parent) + ",\"image\":" + JsonString(image));
}

// Logs the exits of tracked processes; true while any of them runs.
bool CollectExits() {
    bool anyRunning = false;
    for (Tracked &p : Run.processes) {
        if (!p.running) continue;
        Announce(p, false);
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(p.handle, 0) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(p.handle, &code)) {
            p.running = false;
            Announce(p, true);
            LogExit(p, code);
        } else {
            anyRunning = true;
        }
    }
    return anyRunning;
}

// Takes a snapshot, logs what changed since the last one, and answers by the rules.
void LookAtDialogs() {
    std::vector<DWORD> pids;
    for (const Tracked &p : Run.processes)
        if (p.running) pids.push_back(p.pid);
    std::vector<DialogState> dialogs;
    SnapshotDialogs(pids, dialogs);
    std::map<HWND, std::string> seen;
    for (const DialogState &d : dialogs) {
        std::string json = DialogJson(d);
        auto last = Run.lastLogged.find(d.window);
        if (last == Run.lastLogged.end() || last->second != json) LogEvent("window", "," + json);
        seen[d.window] = json;
    }
    for (const auto &entry : Run.lastLogged) {
        if (seen.count(entry.first)) continue;
        LogEvent("gone", ",\"hwnd\":" + JsonHandle(entry.first));
        ForgetDialog(entry.first);
    }
    Run.lastLogged = seen;
    AnswerDialogs(dialogs);
}

// Kills everything left in the job and waits, bounded, for the exits to be logged.
void KillRemaining(const char *event) {
    std::string pids;
    for (const Tracked &p : Run.processes)
        if (p.running) pids += (pids.empty() ? "" : ",") + std::to_string(p.pid);
    LogEvent(event, ",\"pids\":[" + pids + "]");
    TerminateJobObject(Run.job, KilledExitCode);
    ULONGLONG deadline = GetTickCount64() + KillWaitMs;
    while (CollectExits() && GetTickCount64() < deadline) Sleep(10);
}

// Sleeps one poll interval, waking early when a tracked process ends.
void WaitOnePoll() {
    std::vector<HANDLE> handles;
    for (const Tracked &p : Run.processes)
        if (p.running && handles.size() < MAXIMUM_WAIT_OBJECTS) handles.push_back(p.handle);
    if (handles.empty()) {
        Sleep(Run.script.pollMs);
        return;
    }
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                           Run.script.pollMs);
}

// The driver's environment with the script's variables set over it, as a CreateProcessW block.
std::vector<wchar_t> ProgramEnvironment() {
    std::vector<std::wstring> entries;
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *entry = block; *entry; entry += lstrlenW(entry) + 1)
        entries.push_back(entry);
    FreeEnvironmentStringsW(block);
    for (const std::wstring &setting : Run.script.environment) {
        std::wstring name = setting.substr(0, setting.find(L'=') + 1);
        bool replaced = false;
        for (std::wstring &entry : entries) {
            if (CompareStringOrdinal(
                    entry.c_str(), static_cast<int>(std::min(entry.size(), name.size())),
                    name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
                entry = setting;
                replaced = true;
            }
        }
        if (!replaced) entries.push_back(setting);
    }
    std::vector<wchar_t> out;
    for (const std::wstring &entry : entries) {
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

// Starts the program suspended, puts it into the job, and lets it run.
bool StartProgram(std::string &error) {
    Run.job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(Run.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = Run.script.commandLine; // CreateProcessW may write into it
    const wchar_t *directory =
        Run.script.directory.empty() ? nullptr : Run.script.directory.c_str();
    std::vector<wchar_t> environment = ProgramEnvironment();
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        directory, &startup, &Run.main)) {
        error = "cannot start the program (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (!AssignProcessToJobObject(Run.job, Run.main.hProcess)) {
        error = "cannot put the program into a job (error " + std::to_string(GetLastError()) + ")";
        TerminateProcess(Run.main.hProcess, KilledExitCode);
        return false;
    }
    InitializeCriticalSection(&Spot.lock);
    CloseHandle(CreateThread(nullptr, 0, SpotterThread, nullptr, 0, nullptr));
    ResumeThread(Run.main.hThread);
    return true;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: uidriver SCRIPT LOG\n");
        return DriverErrorExitCode;
    }
    std::string text;
    if (!ReadWholeFile(argv[1], text)) return Fail("cannot read the script", false);
    Run.logPath = argv[2];
    if (!OpenLog(Run.logPath)) return Fail("cannot create the log", false);
    std::string error;
    if (!ParseScript(text, Run.script, error)) return Fail(error, true);
    InitRules(Run.script, Run.logPath);
    if (!StartProgram(error)) return Fail(error, true);
    LogEvent("start", ",\"pid\":" + std::to_string(Run.main.dwProcessId) +
                          ",\"command\":" + JsonString(Run.script.commandLine) +
                          ",\"timeout\":" + std::to_string(Run.script.timeoutMs));
    bool timedOut = false;
    bool mainKilled = false;
    for (;;) {
        TrackNewProcesses();
        bool anyRunning = CollectExits();
        if (!anyRunning && Run.mainEnded) {
            // A process that the program started just before it ended may have joined the job
            // after the listing above; list the job once more before deciding that all ended.
            TrackNewProcesses();
            if (!CollectExits()) break;
        }
        LookAtDialogs();
        if (ElapsedMs() >= Run.script.timeoutMs) {
            timedOut = true;
            mainKilled = !Run.mainEnded;
            KillRemaining("timeout");
            break;
        }
        if (Run.mainEnded && ElapsedMs() - Run.mainEndedAt >= Run.script.lingerMs) {
            KillRemaining("linger-kill");
            break;
        }
        WaitOnePoll();
    }
    LookAtDialogs();
    std::string code = mainKilled ? "null" : std::to_string(Run.mainExitCode);
    LogEvent("end", ",\"code\":" + code + ",\"timeout\":" + (timedOut ? "true" : "false"));
    return mainKilled ? TimeoutExitCode : static_cast<int>(Run.mainExitCode);
}
