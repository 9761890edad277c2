// bench-floor: the platform's own cost of writing an extracted tree under Wine.  It creates the
// same folders and files as the self-extractor does, with the same calls (CreateDirectoryA;
// CreateFileA, WriteFile in 28,672-byte blocks, CloseHandle), and nothing else: no decoding, no
// CRC, no window.  The contents come from one packed file written by make_data.py, read front
// to back in large chunks.
//
//   bench-floor.exe                          exits at once (the cost of starting a program)
//   bench-floor.exe PACK TARGET [STEP...]    writes the packed tree under the folder TARGET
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

#include <cstdint>
#include <cstring>

namespace {

constexpr DWORD PackChunkSize = 1 << 20; // bytes read from the pack at a time
constexpr DWORD WriteBlockSize = 28672;  // the self-extractor's output block
constexpr size_t PathCapacity = 520;     // room for a target folder and a 260-byte name

constexpr int ExitBadCommandLine = 1;
constexpr int ExitBadPack = 2;
constexpr int ExitCannotWrite = 3;

// The run's state (one instance).
struct FloorState {
    HANDLE pack;                   // the packed input file
    uint8_t chunk[PackChunkSize];  // the part of the pack read last
    DWORD chunkLength;             // bytes in chunk
    DWORD chunkOffset;             // next unread byte in chunk
    uint8_t block[WriteBlockSize]; // the output block being filled
    char path[PathCapacity];       // TARGET "\" name of the current record
    size_t targetLength;           // length of TARGET at the start of path
    bool probeFolders;             // step probe-folders
    bool checkDrive;               // step check-drive
    bool probeFile;                // step probe-file
    bool setTime;                  // step set-time
};
FloorState Floor;

[[noreturn]] void Fail(int code) {
    ExitProcess(UINT(code));
}

// Copies the next `count` bytes of the pack to `out`; a pack that ends first is malformed.
void ReadPack(void *out, DWORD count) {
    auto *bytes = static_cast<uint8_t *>(out);
    while (count > 0) {
        if (Floor.chunkOffset == Floor.chunkLength) {
            if (!ReadFile(Floor.pack, Floor.chunk, PackChunkSize, &Floor.chunkLength, nullptr) ||
                Floor.chunkLength == 0)
                Fail(ExitBadPack);
            Floor.chunkOffset = 0;
        }
        DWORD n = Floor.chunkLength - Floor.chunkOffset;
        if (n > count) n = count;
        std::memcpy(bytes, Floor.chunk + Floor.chunkOffset, n);
        Floor.chunkOffset += n;
        bytes += n;
        count -= n;
    }
}

uint16_t ReadPack16() {
    uint8_t b[2];
    ReadPack(b, 2);
    return uint16_t(b[0] | b[1] << 8);
}

uint32_t ReadPack32() {
    uint8_t b[4];
    ReadPack(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Reads a record's name and makes Floor.path TARGET "\" name.
void ReadName() {
    uint16_t n = ReadPack16();
    if (Floor.targetLength + 1 + n >= PathCapacity) Fail(ExitBadPack);
    Floor.path[Floor.targetLength] = '\\';
    ReadPack(Floor.path + Floor.targetLength + 1, n);
    Floor.path[Floor.targetLength + 1 + n] = '\0';
}

// True when FindFirstFileA finds something at `path`, as the self-extractor probes.
bool Exists(const char *path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// Probes every level of Floor.path up to its last separator (all of it with `whole`), from the
// drive level on, and makes the levels that are missing.
void ProbeLevels(bool whole) {
    char *path = Floor.path;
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

// The drive check of every entry: GetDriveTypeA on the root of Floor.path's drive.
void CheckDrive() {
    char root[4] = {Floor.path[0], ':', '\\', '\0'};
    if (GetDriveTypeA(root) <= DRIVE_NO_ROOT_DIR) Fail(ExitCannotWrite);
}

void MakeFolder() {
    if (Floor.checkDrive) CheckDrive();
    if (Floor.probeFolders) {
        ProbeLevels(true);
    } else if (!CreateDirectoryA(Floor.path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        Fail(ExitCannotWrite);
    }
}

void WriteAll(HANDLE file, DWORD count) {
    DWORD written = 0;
    if (!WriteFile(file, Floor.block, count, &written, nullptr) || written != count)
        Fail(ExitCannotWrite);
}

void StampTime(HANDLE file, uint16_t time, uint16_t date) {
    FILETIME local, utc;
    if (DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(file, &utc, &utc, &utc);
}

void MakeFile() {
    uint16_t time = ReadPack16();
    uint16_t date = ReadPack16();
    uint32_t size = ReadPack32();
    if (Floor.checkDrive) CheckDrive();
    if (Floor.probeFolders) ProbeLevels(false);
    if (Floor.probeFile) Exists(Floor.path);
    HANDLE file = CreateFileA(Floor.path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail(ExitCannotWrite);
    while (size > 0) {
        DWORD n = size < WriteBlockSize ? size : WriteBlockSize;
        ReadPack(Floor.block, n);
        WriteAll(file, n);
        size -= n;
    }
    if (Floor.setTime) StampTime(file, time, date);
    CloseHandle(file);
}

// Switches on the step named `step`; false for a name that is not a step.
bool TakeStep(const char *step) {
    bool *flag = std::strcmp(step, "probe-folders") == 0 ? &Floor.probeFolders
                 : std::strcmp(step, "check-drive") == 0 ? &Floor.checkDrive
                 : std::strcmp(step, "probe-file") == 0  ? &Floor.probeFile
                 : std::strcmp(step, "set-time") == 0    ? &Floor.setTime
                                                         : nullptr;
    if (flag) *flag = true;
    return flag != nullptr;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 1) return 0;
    if (argc < 3) return ExitBadCommandLine;
    for (int i = 3; i < argc; ++i)
        if (!TakeStep(argv[i])) return ExitBadCommandLine;
    Floor.targetLength = std::strlen(argv[2]);
    if (Floor.targetLength + 2 >= PathCapacity) return ExitBadCommandLine;
    std::memcpy(Floor.path, argv[2], Floor.targetLength + 1);
    Floor.pack = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (Floor.pack == INVALID_HANDLE_VALUE) return ExitBadPack;
    if (!CreateDirectoryA(Floor.path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return ExitCannotWrite;
    for (;;) {
        char kind;
        ReadPack(&kind, 1);
        if (kind == 'E') break;
        ReadName();
        if (kind == 'D')
            MakeFolder();
        else if (kind == 'F')
            MakeFile();
        else
            return ExitBadPack;
    }
    CloseHandle(Floor.pack);
    return 0;
}
