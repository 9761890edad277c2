#include "tools/mksfx/span_volumes.h"

#include "tools/mksfx/report.h"

namespace {

// The most disks of a set: disk numbers are 16-bit, and the self-extractor takes 65,535 for a
// missing label.
constexpr uint32_t MaxSpannedDisks = 65534;

// The smallest archive part that disk 1 must hold beside the program in a set of ".ZIP"
// volumes: the spanning marker that starts it.
constexpr uint64_t SpanningMarkerSize = 4;

struct SpanState {
    std::string folder;      // the output's folder, with a trailing "/" (empty for the current one)
    std::string programName; // the output's file name: the self-extractor on disk 1
    std::string volumeName;  // the name of the archive's volume files
    uint64_t capacity = 0;   // bytes per disk
    bool exeVolumes = false; // volumes are ".EXE" files, the first being the program itself
    uint64_t programFile = 0; // the stub and its block up to the file alignment: all of the
                              // program's file with ".ZIP" volumes
    uint32_t alignment = 1;   // where the program's file may end
};
SpanState Span;

uint64_t AlignDown(uint64_t value, uint32_t alignment) {
    return value / alignment * alignment;
}

std::string DiskFolder(uint32_t disk) {
    return Span.folder + "disk" + std::to_string(disk) + "/";
}

} // namespace

bool PlanSpannedSet(const std::string &output, uint64_t capacity, bool exeVolumes,
                    uint64_t programSize, uint32_t fileAlignment) {
    Span = SpanState();
    size_t slash = output.rfind('/');
    Span.folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
    Span.programName = output.substr(Span.folder.size());
    size_t dot = Span.programName.rfind('.');
    Span.volumeName = Span.programName.substr(0, dot) + (exeVolumes ? ".EXE" : ".ZIP");
    Span.capacity = capacity;
    Span.exeVolumes = exeVolumes;
    Span.alignment = fileAlignment;
    Span.programFile = AlignDown(programSize + fileAlignment - 1, fileAlignment);
    if (capacity > MaxFinishedFileSize) {
        ReportError("%s: --span %llu: a disk of more than %llu bytes holds volume files larger "
                    "than the self-extractor can read",
                    output.c_str(), static_cast<unsigned long long>(capacity),
                    static_cast<unsigned long long>(MaxFinishedFileSize));
        return false;
    }
    uint64_t firstDiskNeeds = exeVolumes ? Span.programFile : Span.programFile + SpanningMarkerSize;
    uint64_t firstDiskTakes = exeVolumes ? AlignDown(capacity, fileAlignment) : capacity;
    if (firstDiskNeeds > firstDiskTakes) {
        ReportError("%s: --span %llu: disk 1 must hold the self-extractor (%llu bytes)%s",
                    output.c_str(), static_cast<unsigned long long>(capacity),
                    static_cast<unsigned long long>(Span.programFile),
                    exeVolumes ? "" : " and the start of its .ZIP volume");
        return false;
    }
    return true;
}

bool SpannedVolume(uint32_t index, VolumeSpec *destination) {
    // With ".ZIP" volumes, volume 0 is the program alone and volume 1 the ".ZIP" file beside it.
    uint32_t disk = Span.exeVolumes || index == 0 ? index : index - 1;
    if (disk >= MaxSpannedDisks) {
        ReportError("%s: the set needs more than %u disks of %llu bytes",
                    (Span.folder + Span.programName).c_str(), MaxSpannedDisks,
                    static_cast<unsigned long long>(Span.capacity));
        return false;
    }
    std::string folder = DiskFolder(disk + 1);
    if (index == 0) {
        uint64_t capacity =
            Span.exeVolumes ? AlignDown(Span.capacity, Span.alignment) : Span.programFile;
        *destination = VolumeSpec{folder + Span.programName, capacity, Span.alignment, 0};
    } else {
        uint64_t capacity = disk == 0 ? Span.capacity - Span.programFile : Span.capacity;
        *destination = VolumeSpec{folder + Span.volumeName, capacity, 1, disk};
    }
    return true;
}
