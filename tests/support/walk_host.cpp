#include "walk_host.h"

#include <csetjmp>
#include <cstring>

#include "base/crc32.h"
#include "host_io.h"
#include "sfxhead/walk.h"

namespace {

std::vector<WalkVolume> Volumes; // the set; one volume for a single-file archive
size_t Current;                  // the open volume
int64_t Position;                // its file position; past the end reads as the end
uint64_t OutputTotal;            // bytes put out in this run
uint64_t RunOutputLimit;         // most bytes a run may put out
bool KeepOutput;                 // each file's bytes go into the outcome
WalkOutcome *Outcome;            // the run's
std::jmp_buf *RunFrame;          // where FatalError returns

char Message[MessageCapacity];
uint8_t Strings[ResourceBlockSize]; // every built-in string is empty

[[noreturn]] void EndRun() {
    std::longjmp(*RunFrame, 1);
}

} // namespace

// --- The program around the walk ----------------------------------------------------------------
uint32_t LocalHeaderSig = 0x04034b50, CentralHeaderSig = 0x02014b50, EndRecordSig = 0x06054b50,
         DigitalSignatureSig = 0x05054b50, SpanMarkerSig = 0x30304b50,
         DataDescriptorSig = 0x08074b50;
char *MessageBuffer = Message;
uint8_t *ResourceBlock = Strings;
StubHeaderRecord StubHeader;
bool SpannedArchive;
bool ExeVolumes;
uint16_t CurrentDisk;
char CurrentEntryName[PathCapacity];
int32_t FilesUnzipped;
char *Password;

int32_t ReadArchiveFile(void *into, uint32_t count) {
    const WalkVolume &v = Volumes[Current];
    if (Position >= int64_t(v.size)) return 0;
    size_t n = v.size - size_t(Position);
    if (n > count) n = count;
    std::memcpy(into, v.bytes + Position, n);
    Position += int64_t(n);
    return int32_t(n);
}

// As the platform's seek: any position at or past the start, even past the end.
int32_t SeekArchiveFile(int32_t distance, SeekFrom from) {
    int64_t base = from == SeekFrom::Start  ? 0
                   : from == SeekFrom::Here ? Position
                                            : int64_t(Volumes[Current].size);
    int64_t to = base + distance;
    if (to < 0 || to > INT32_MAX) return -1;
    Position = to;
    return int32_t(to);
}

int ChangeVolume(uint16_t wanted, bool) {
    size_t index = wanted == 0 ? Volumes.size() - 1 : size_t(wanted) - 1;
    if (index >= Volumes.size()) {
        Outcome->missingDisk = true;
        FatalError("no such disk");
    }
    Current = index;
    Position = 0;
    CurrentDisk = wanted == 0 ? uint16_t(Volumes.size()) : wanted;
    return 0;
}

void ReportReadError(int code) {
    Outcome->readError = code;
    FatalError("read error");
}

// Bytes of the ANSI code page taken as Latin-1.
bool FromAnsi(char *text, size_t capacity, const char *ansi, size_t length) {
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = uint8_t(ansi[i]);
        if (out + (c < 0x80 ? 1 : 2) >= capacity) return false;
        if (c < 0x80) {
            text[out++] = char(c);
        } else {
            text[out++] = char(0xC0 | c >> 6);
            text[out++] = char(0x80 | (c & 0x3F));
        }
    }
    text[out] = '\0';
    return true;
}

bool BuildOutputPath() {
    return true;
}
bool CreateFolders() {
    return true;
}
// Here the walk stands at the entry's data: it is read straight from the file in a spanned set
// (and ahead of the walk in a single-file archive, where its place is not noted).
bool ConfirmOverwrite() {
    if (SpannedArchive) Outcome->entryData.push_back({Position, EntryHeader.compressedSize});
    return true;
}
void ShowEntryStatus() {}

void CreateOutputFile() {
    Outcome->files.push_back({CurrentEntryName, 0, {}});
}

static void TakeOutput(const uint8_t *bytes, uint32_t count) {
    UpdateCrc(bytes, count);
    OutputTotal += count;
    if (OutputTotal > RunOutputLimit) {
        Outcome->outputLimit = true;
        FatalError("output limit");
    }
    if (KeepOutput)
        Outcome->files.back().bytes.insert(Outcome->files.back().bytes.end(), bytes, bytes + count);
}

int FlushOutput() {
    TakeOutput(OutputBuffer, uint32_t(OutputCount));
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    return 0;
}

int WriteBlock(const uint8_t *bytes, uint32_t count) {
    if (!bytes || count == 0) InternalError(SfxSource, __LINE__);
    TakeOutput(bytes, count);
    return 0;
}

void FinishOutputFile() {
    if (OutputCount > 0) FlushOutput();
    Outcome->files.back().crc = ~RunningCrc;
}

[[noreturn]] void FatalError(const char *) {
    Outcome->failed = true;
    EndRun();
}

[[noreturn]] void InternalError(const char *, int) {
    __builtin_trap();
}

// --- The run ------------------------------------------------------------------------------------
WalkOutcome WalkInMemory(const std::vector<WalkVolume> &volumes, bool spanned, const char *password,
                         bool keepOutput, uint64_t outputLimit) {
    HostAllocateBuffers();
    // As in a new process: a distance before the start of a stream reads what the window holds
    // there, zeros at first and then bytes of the run's earlier entries.
    std::memset(DecodeWindow, 0, DecodeWindowSize);
    WalkOutcome outcome;
    static char passwordCopy[100];
    Volumes = volumes;
    SpannedArchive = spanned;
    ExeVolumes = false;
    Password = nullptr;
    if (password) {
        std::strncpy(passwordCopy, password, sizeof passwordCopy - 1);
        Password = passwordCopy;
    }
    StubHeader.firstLocalHeader = 0;
    CurrentDisk = 1;
    Current = 0;
    Position = 0;
    OutputTotal = 0;
    RunOutputLimit = outputLimit;
    KeepOutput = keepOutput;
    FilesUnzipped = 0;
    CurrentEntry = EntryRecord{};
    MemoryMode = false;
    Outcome = &outcome;
    std::jmp_buf frame;
    RunFrame = &frame;
    if (setjmp(frame) == 0) WalkArchive();
    EndArchiveWalk();
    RunFrame = nullptr;
    Outcome = nullptr;
    outcome.filesUnzipped = FilesUnzipped;
    return outcome;
}
