// bench-floor: the platform's own cost of writing an extracted tree under Wine.  It creates the
// same folders and files as the self-extractor does, with the same calls (CreateDirectoryA;
// CreateFileA, WriteFile in 28,672-byte blocks, CloseHandle), and nothing else: no decoding, no
// CRC, no window.  The contents come from one packed file written by make_data.py, mapped into
// memory and written straight from there.
//
//   bench-floor.exe                                    exits at once (the cost of a start)
//   bench-floor.exe PACK TARGET [threads=N] [STEP...]  writes the packed tree under TARGET
//
// With threads=N (1 to 16; 1 when not given) N threads create, write and close the files, each
// taking the next file of the pack, while the main thread walks the pack and makes every folder
// in the pack's order before it hands on the files that come after it; with 1 the main thread
// does it all, one entry after the other.
//
// Each STEP adds one per-entry call that the self-extractor makes or avoids, to measure its cost:
//   probe-folders  FindFirstFileA/FindClose on every level of every entry's folder path
//   check-drive    GetDriveTypeA on the drive of every entry's path
//   probe-file     FindFirstFileA/FindClose on every output path before it is created
//   set-time       DosDateTimeToFileTime, LocalFileTimeToFileTime and SetFileTime per file
//
// Pack layout (little-endian), one record after the other:
//   'D' u16 n, n name bytes                      a folder ("\" separators, no trailing one)
//   'F' u16 n, n name bytes, u16 time, u16 date, u32 size, size bytes    a file
//   'E'                                          the end
// Exit code: 0 done, 1 bad command line, 2 pack unreadable or malformed, 3 a folder or file
// could not be made or written.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD WriteBlockSize = 28672; // the self-extractor's output block
constexpr size_t PathCapacity = 520;    // room for a target folder and a 260-byte name
constexpr uint32_t MaxThreads = 16;     // bound on threads=N
constexpr uint32_t MaxFiles = 1 << 16;  // bound on the files of one pack

constexpr int ExitBadCommandLine = 1;
constexpr int ExitBadPack = 2;
constexpr int ExitCannotWrite = 3;

// A file record of the pack, as the walk found it.
struct FileJob {
    const char *name;    // its name in the pack (not terminated)
    uint16_t nameLength; // bytes of name
    uint16_t time, date; // MS-DOS time and date
    uint32_t size;       // bytes of data
    const uint8_t *data; // its contents in the pack
};

// A thread's output path: TARGET "\" name of the entry it is making.
struct PathBuffer {
    char text[PathCapacity];
};

// The run's state (one instance).  The main thread owns the walk and `published`; a file thread
// takes the job of each count it draws from `claimed`, once a token of `jobsReady` says so.
struct FloorState {
    const uint8_t *pack;             // the mapped pack
    size_t packSize;                 // its bytes
    size_t packOffset;               // next unread byte of the walk
    const char *target;              // TARGET
    size_t targetLength;             // its length
    uint32_t threads;                // threads=N
    FileJob jobs[MaxFiles];          // the files found by the walk, in order
    std::atomic<uint32_t> published; // jobs found so far
    std::atomic<uint32_t> claimed;   // jobs (and end tokens) taken by the file threads
    HANDLE jobsReady;                // semaphore: one token per job, then one end per thread
    HANDLE fileThreads[MaxThreads];  // the file threads (threads > 1)
    bool probeFolders;               // step probe-folders
    bool checkDrive;                 // step check-drive
    bool probeFile;                  // step probe-file
    bool setTime;                    // step set-time
};
FloorState Floor;

[[noreturn]] void Fail(int code) {
    ExitProcess(UINT(code));
}

// The next `count` bytes of the walk; a pack that ends first is malformed.
const uint8_t *TakePack(size_t count) {
    if (Floor.packSize - Floor.packOffset < count) Fail(ExitBadPack);
    const uint8_t *bytes = Floor.pack + Floor.packOffset;
    Floor.packOffset += count;
    return bytes;
}

uint16_t TakePack16() {
    const uint8_t *b = TakePack(2);
    return uint16_t(b[0] | b[1] << 8);
}

uint32_t TakePack32() {
    const uint8_t *b = TakePack(4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Makes `path` TARGET "\" name.
void MakePath(PathBuffer *path, const char *name, uint16_t length) {
    if (Floor.targetLength + 1 + length >= PathCapacity) Fail(ExitBadPack);
    std::memcpy(path->text, Floor.target, Floor.targetLength);
    path->text[Floor.targetLength] = '\\';
    std::memcpy(path->text + Floor.targetLength + 1, name, length);
    path->text[Floor.targetLength + 1 + length] = '\0';
}

// True when FindFirstFileA finds something at `path`, as the self-extractor probes.
bool Exists(const char *path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// Probes every level of `path` up to its last separator (all of it with `whole`), from the
// drive level on, and makes the levels that are missing.
void ProbeLevels(PathBuffer *buffer, bool whole) {
    char *path = buffer->text;
    size_t length = std::strlen(path);
    for (size_t i = 0; i <= length; ++i) {
        if (i < length ? path[i] != '\\' : !whole) continue;
        char saved = path[i];
        path[i] = '\0';
        bool bareDrive = i == 2 && path[1] == ':';
        if (!Exists(path) && !bareDrive && !CreateDirectoryA(path, nullptr)) Fail(ExitCannotWrite);
        path[i] = saved;
    }
}

// The drive check of every entry: GetDriveTypeA on the root of the path's drive.
void CheckDrive(const PathBuffer &path) {
    char root[4] = {path.text[0], ':', '\\', '\0'};
    if (GetDriveTypeA(root) <= DRIVE_NO_ROOT_DIR) Fail(ExitCannotWrite);
}

void MakeFolder(PathBuffer *path) {
    if (Floor.checkDrive) CheckDrive(*path);
    if (Floor.probeFolders) {
        ProbeLevels(path, true);
    } else if (!CreateDirectoryA(path->text, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        Fail(ExitCannotWrite);
    }
}

void StampTime(HANDLE file, uint16_t time, uint16_t date) {
    FILETIME local, utc;
    if (DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(file, &utc, &utc, &utc);
}

// Creates, writes and closes the file of `job`, with `path` as the thread's path buffer.
void MakeFile(const FileJob &job, PathBuffer *path) {
    MakePath(path, job.name, job.nameLength);
    if (Floor.checkDrive) CheckDrive(*path);
    if (Floor.probeFolders) ProbeLevels(path, false);
    if (Floor.probeFile) Exists(path->text);
    HANDLE file = CreateFileA(path->text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail(ExitCannotWrite);
    for (uint32_t done = 0; done < job.size; done += WriteBlockSize) {
        DWORD n = job.size - done < WriteBlockSize ? job.size - done : WriteBlockSize;
        DWORD written = 0;
        if (!WriteFile(file, job.data + done, n, &written, nullptr) || written != n)
            Fail(ExitCannotWrite);
    }
    if (Floor.setTime) StampTime(file, job.time, job.date);
    CloseHandle(file);
}

// A file thread: makes the file of every job it draws until it draws an end token.  Every token
// of jobsReady was released after the job of its count was published, so the count drawn after
// taking a token is a published job or, past the last job, an end.
DWORD WINAPI FileThreadMain(void *) {
    PathBuffer path;
    for (;;) {
        WaitForSingleObject(Floor.jobsReady, INFINITE);
        uint32_t number = Floor.claimed.fetch_add(1);
        if (number >= Floor.published) return 0;
        MakeFile(Floor.jobs[number], &path);
    }
}

// Reads a file record's header and data after its name; the job it describes.
FileJob TakeFileRecord(const char *name, uint16_t length) {
    FileJob job;
    job.name = name;
    job.nameLength = length;
    job.time = TakePack16();
    job.date = TakePack16();
    job.size = TakePack32();
    job.data = TakePack(job.size);
    return job;
}

// Walks the pack: makes each folder, and makes each file or hands it to the file threads.
void WalkPack() {
    PathBuffer path;
    for (;;) {
        uint8_t kind = *TakePack(1);
        if (kind == 'E') return;
        uint16_t length = TakePack16();
        const char *name = reinterpret_cast<const char *>(TakePack(length));
        if (kind == 'D') {
            MakePath(&path, name, length);
            MakeFolder(&path);
        } else if (kind == 'F') {
            FileJob job = TakeFileRecord(name, length);
            if (Floor.threads == 1) {
                MakeFile(job, &path);
                continue;
            }
            uint32_t number = Floor.published.load(std::memory_order_relaxed);
            if (number == MaxFiles) Fail(ExitBadPack);
            Floor.jobs[number] = job;
            Floor.published.store(number + 1);
            ReleaseSemaphore(Floor.jobsReady, 1, nullptr);
        } else {
            Fail(ExitBadPack);
        }
    }
}

// Switches on the step or sets the thread count that `argument` names; false for a word that
// is neither.
bool TakeArgument(const char *argument) {
    if (std::strncmp(argument, "threads=", 8) == 0) {
        long n = std::strtol(argument + 8, nullptr, 10);
        Floor.threads = uint32_t(n);
        return n >= 1 && n <= long(MaxThreads);
    }
    bool *flag = std::strcmp(argument, "probe-folders") == 0 ? &Floor.probeFolders
                 : std::strcmp(argument, "check-drive") == 0 ? &Floor.checkDrive
                 : std::strcmp(argument, "probe-file") == 0  ? &Floor.probeFile
                 : std::strcmp(argument, "set-time") == 0    ? &Floor.setTime
                                                             : nullptr;
    if (flag) *flag = true;
    return flag != nullptr;
}

// Maps the pack file `name` into Floor.pack; false when it cannot be read.
bool MapPack(const char *name) {
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    Floor.packSize = GetFileSize(file, nullptr);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping) return false;
    Floor.pack = static_cast<const uint8_t *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    CloseHandle(mapping);
    return Floor.pack != nullptr;
}

// Starts the file threads of threads=N (above 1).
void StartFileThreads() {
    Floor.jobsReady = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!Floor.jobsReady) Fail(ExitCannotWrite);
    for (uint32_t i = 0; i < Floor.threads; ++i) {
        DWORD id;
        Floor.fileThreads[i] = CreateThread(nullptr, 0, FileThreadMain, nullptr, 0, &id);
        if (!Floor.fileThreads[i]) Fail(ExitCannotWrite);
    }
}

// Gives every file thread its end token and waits until all have ended.
void StopFileThreads() {
    ReleaseSemaphore(Floor.jobsReady, LONG(Floor.threads), nullptr);
    WaitForMultipleObjects(Floor.threads, Floor.fileThreads, TRUE, INFINITE);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 1) return 0;
    if (argc < 3) return ExitBadCommandLine;
    Floor.threads = 1;
    for (int i = 3; i < argc; ++i)
        if (!TakeArgument(argv[i])) return ExitBadCommandLine;
    Floor.target = argv[2];
    Floor.targetLength = std::strlen(argv[2]);
    if (Floor.targetLength + 2 >= PathCapacity) return ExitBadCommandLine;
    if (!MapPack(argv[1])) return ExitBadPack;
    if (!CreateDirectoryA(Floor.target, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return ExitCannotWrite;
    if (Floor.threads > 1) StartFileThreads();
    WalkPack();
    if (Floor.threads > 1) StopFileThreads();
    return 0;
}
