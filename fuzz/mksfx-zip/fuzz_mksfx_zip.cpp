// libFuzzer target for the builder's reader of input Zip files and what it calls: each input is
// a Zip file from which the builder makes a self-extractor in process, as
// `mksfx -o OUT.exe INPUT.zip` does.  For every input one of two things must happen:
//   - it is refused with a message on stderr that starts with "mksfx: ", and nothing but the
//     input is left in the folder;
//   - it becomes a finished file, the only file added to the folder, and then
//       1. mksfx --check's checks of everything but the entries' data accept it (the builder
//          copies entry data as it is, right or wrong);
//       2. the tests' walk of the archive the way the program walks it reads exactly the entries
//          that the finished central directory lists (names, flags, methods, times, CRCs,
//          sizes and data);
//       3. those entries are the input's, as its central directory lists them, whenever the
//          input can be read without guessing (one end record that fits, nothing in front of
//          the archive);
//       4. built again from the finished file, the result is the finished file byte for byte;
//       5. built as a spanned set (".ZIP" or ".EXE" volumes on disks of a size that the input's
//          bytes choose), it is refused with a message and leaves nothing, or the tests' walk of
//          the set's volumes reads the same entries as the walk of the finished file.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/zip_fixture.h"
#include "tests/unit/mksfx/pe_reader.h"
#include "tests/unit/mksfx/span_walk.h"
#include "tools/mksfx/build.h"
#include "tools/mksfx/check.h"
#include "tools/mksfx/zip_relay.h"
#include "tools/mksfx/zip_writer.h"

namespace {

// Disk 1 of a spanned build holds the program and from 64 bytes to 8 KiB more, so that most
// archives go on to disk 2 (every disk holds as much as disk 1, more than an input's 64 KiB).
constexpr uint64_t MinimumDiskRoom = 64;
constexpr uint64_t DiskRoomSpread = 8192;

// The folder the builder reads from and writes into (a fresh one per process, in memory when the
// machine has /dev/shm), and the files in it.
struct Folder {
    std::string path, input, output, again;
};

// The disk folders a spanned build writes beside the output: disk1/, disk2/, ...
std::string DiskFolder(const Folder &folder, int disk) {
    return folder.path + "/disk" + std::to_string(disk);
}

std::vector<std::string> FilesIn(const std::string &path);

void RemoveDisks(const Folder &folder) {
    for (int disk = 1;; ++disk) {
        const std::string path = DiskFolder(folder, disk);
        const std::vector<std::string> files = FilesIn(path);
        for (const std::string &name : files) unlink((path + "/" + name).c_str());
        if (rmdir(path.c_str()) != 0) break;
    }
}

void RemoveFolder(const Folder &folder) {
    for (const std::string *file : {&folder.input, &folder.output, &folder.again})
        unlink(file->c_str());
    RemoveDisks(folder);
    rmdir(folder.path.c_str());
}

const Folder &WorkFolder() {
    static Folder folder;
    if (folder.path.empty()) {
        const bool shm = access("/dev/shm", W_OK) == 0;
        std::string pattern = std::string(shm ? "/dev/shm" : "/tmp") + "/tarvek-fuzz-mksfx-XXXXXX";
        if (!mkdtemp(&pattern[0])) std::abort();
        folder = {pattern, pattern + "/input.zip", pattern + "/out.exe", pattern + "/again.exe"};
        std::atexit([] { RemoveFolder(folder); });
    }
    return folder;
}

std::vector<std::string> FilesIn(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reports a failed check and aborts, removing the work folder first (abort runs no exit
// handlers); libFuzzer keeps the input.
void Check(bool condition, const char *what, const std::string &detail = "") {
    if (condition) return;
    std::fprintf(stderr, "fuzz_mksfx_zip: %s\n%s\n", what, detail.c_str());
    RemoveFolder(WorkFolder());
    std::abort();
}

// Runs `body` with stdout discarded and stderr collected into *messages.
template <class F> bool Quietly(std::string *messages, F body) {
    static FILE *discard = std::fopen("/dev/null", "w");
    char *text = nullptr;
    size_t length = 0;
    FILE *collected = open_memstream(&text, &length);
    if (!collected || !discard) std::abort();
    FILE *savedOut = stdout, *savedErr = stderr;
    stdout = discard;
    stderr = collected;
    const bool result = body();
    stdout = savedOut;
    stderr = savedErr;
    std::fclose(collected);
    messages->assign(text, length);
    std::free(text);
    return result;
}

bool Build(const std::string &input, const std::string &output, std::string *messages,
           uint64_t spanBytes = 0, bool exeVolumes = false) {
    BuildOptions options;
    options.input = input;
    options.output = output;
    options.spanBytes = spanBytes;
    options.exeVolumes = exeVolumes;
    return Quietly(messages, [&] { return BuildFinishedFile(options); });
}

void CheckRefusal(bool built, const std::string &messages, const std::string &folder) {
    if (built) return;
    Check(messages.rfind("mksfx: ", 0) == 0 && messages.back() == '\n', "refused without a message",
          messages);
    Check(FilesIn(folder) == std::vector<std::string>{"input.zip"}, "a refusal leaves files behind",
          messages);
}

std::string Describe(const ZipFixtureEntry &e) {
    char text[160];
    std::snprintf(text, sizeof text,
                  " flags %04x method %u time %04x date %04x crc %08x size %u "
                  "data %zu",
                  e.flags, e.method, e.time, e.date, e.crc, e.uncompressedSize, e.data.size());
    return "'" + e.name + "'" + text;
}

// Aborts unless both lists hold the same entries (a folder's data aside, which the program's
// walk passes over unread).
void CheckSameEntries(const std::vector<ZipFixtureEntry> &expected,
                      const std::vector<ZipFixtureEntry> &actual, const char *what) {
    std::string detail = std::to_string(expected.size()) + " entries expected, " +
                         std::to_string(actual.size()) + " found";
    Check(expected.size() == actual.size(), what, detail);
    for (size_t i = 0; i < expected.size(); ++i) {
        const ZipFixtureEntry &a = expected[i], &b = actual[i];
        const bool same = a.name == b.name && a.flags == b.flags && a.method == b.method &&
                          a.time == b.time && a.date == b.date && a.crc == b.crc &&
                          a.uncompressedSize == b.uncompressedSize &&
                          (IsFolderName(a.name) || a.data == b.data);
        Check(same, what,
              "entry " + std::to_string(i + 1) + ": expected " + Describe(a) + ", found " +
                  Describe(b));
    }
}

// True when the input's archive can be read without guessing: its last end-record signature
// starts a record whose comment fits in the file, and its central directory ends right at it,
// so that its stored offsets need no shift for data in front of the archive.
bool ReadsPlainly(const std::vector<uint8_t> &zip) {
    if (zip.size() < EndRecordSize) return false;
    for (size_t at = zip.size() - EndRecordSize;; --at) {
        if (Read32(zip, at) == EndRecordSignature)
            return at + EndRecordSize + Read16(zip, at + 20) <= zip.size() &&
                   uint64_t(Read32(zip, at + 16)) + Read32(zip, at + 12) == at;
        if (at == 0 || zip.size() - at >= EndRecordSize + MaxZipComment) return false;
    }
}

// Builds the input as a spanned set and walks its volumes; `programSize` is the size of the
// self-extractor without its archive, `entries` what the walk of the finished file read.
void CheckSpannedSet(const Folder &folder, const std::vector<uint8_t> &input, uint32_t programSize,
                     const std::vector<ZipFixtureEntry> &entries) {
    uint32_t hash = 2166136261u; // FNV-1a of the input: the same input, the same set
    for (uint8_t b : input) hash = (hash ^ b) * 16777619u;
    const bool exeVolumes = hash & 1;
    const uint64_t capacity = programSize + MinimumDiskRoom + (hash >> 1) % DiskRoomSpread;
    std::string messages;
    const bool built = Build(folder.input, folder.output, &messages, capacity, exeVolumes);
    CheckRefusal(built, messages, folder.path);
    if (!built) return;

    const std::string volumeName = exeVolumes ? "out.EXE" : "out.ZIP";
    std::vector<std::vector<uint8_t>> volumes;
    for (int disk = 1;; ++disk) {
        const std::string path = DiskFolder(folder, disk);
        if (FilesIn(path).empty()) break;
        const bool programIsVolume = disk == 1 && exeVolumes;
        volumes.push_back(ReadFileBytes(path + "/" + (programIsVolume ? "out.exe" : volumeName)));
    }
    Check(!volumes.empty(), "a spanned build writes no disk", messages);
    StubFields program{};
    Check(ReadStubFields(ReadFileBytes(DiskFolder(folder, 1) + "/out.exe"), &program),
          "no StubHeader in the spanned set's program");
    // ".EXE" volumes: the archive starts in the program's file, after the customization block.
    const SpanWalk walk = WalkSpannedSet(volumes, exeVolumes ? program.firstLocal : 0);
    Check(walk.failure.empty() && walk.readError == 0, "the walk of the spanned set stops",
          walk.failure);
    CheckSameEntries(entries, walk.entries, "the spanned set holds other entries");
    RemoveDisks(folder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Folder &folder = WorkFolder();
    const std::vector<uint8_t> input(data, data + size);
    if (!WriteFileBytes(folder.input, input)) std::abort();
    std::string messages;
    const bool built = Build(folder.input, folder.output, &messages);
    CheckRefusal(built, messages, folder.path);
    if (!built) return 0;
    Check(FilesIn(folder.path) == (std::vector<std::string>{"input.zip", "out.exe"}),
          "the finished file is not all the build leaves", messages);

    std::string report;
    Check(Quietly(&report, [&] { return CheckFinishedRecords(folder.output); }),
          "mksfx --check refuses the finished file", report);
    const std::vector<uint8_t> finished = ReadFileBytes(folder.output);
    StubFields fields{};
    Check(ReadStubFields(finished, &fields), "no StubHeader in the finished file");
    Check(fields.endRecord >= fields.firstLocal &&
              fields.endRecord + EndRecordSize <= finished.size(),
          "the StubHeader's end record lies outside the file");
    std::vector<ZipFixtureEntry> listed;
    std::string error;
    // Up to the end record without its comment, so that nothing in the comment can pass for it.
    const std::vector<uint8_t> archive(finished.begin(),
                                       finished.begin() + long(fields.endRecord + EndRecordSize));
    Check(ParseZip(archive, &listed, &error), "the finished central directory cannot be read",
          error);
    const SpanWalk walk = WalkSpannedSet({finished}, fields.firstLocal);
    Check(walk.failure.empty() && walk.readError == 0, "the program's walk stops", walk.failure);
    CheckSameEntries(listed, walk.entries, "the program's walk reads other entries than listed");
    std::vector<std::string> names;
    for (const ZipFixtureEntry &entry : listed) names.push_back(entry.name);
    Check(names == InputEntryNames(), "the finished entries are not the input's");
    if (ReadsPlainly(input)) {
        std::vector<ZipFixtureEntry> expected;
        Check(ParseZip(input, &expected, &error), "a plainly read input cannot be read", error);
        CheckSameEntries(expected, walk.entries, "the finished entries differ from the input's");
    }

    Check(Build(folder.output, folder.again, &messages),
          "the finished file cannot be built from again", messages);
    Check(ReadFileBytes(folder.again) == finished,
          "built from the finished file, the result differs from it");
    unlink(folder.again.c_str());
    unlink(folder.output.c_str());
    CheckSpannedSet(folder, input, fields.firstLocal, walk.entries);
    return 0;
}
