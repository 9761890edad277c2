#include "tools/mksfx/output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/mksfx/report.h"

namespace {

// Size of the stdio buffer in front of the file being written: large writes of entry data pass
// straight through, the many small header writes are gathered.
constexpr size_t OutputBufferSize = 1 << 20;

// The signals on which the temporary files are removed.
constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// One volume file begun so far.
struct Volume {
    VolumeSpec destination; // where it goes and what it may hold
    std::string tempPath;   // its temporary file; empty once renamed or removed
    uint64_t start;         // stream position of its first byte
    uint64_t size;          // bytes written to it
    uint64_t limit;         // it takes bytes up to this size: its capacity, or less where the
                            // next record must not be cut; always a place where it may end
};

// A stream whose last byte must share its volume with the trailer that follows it.
struct StreamHold {
    bool active;        // the record being written has such a stream
    uint64_t streamEnd; // stream position just after the stream's last byte
    uint32_t trailer;   // bytes of the trailer
};

struct OutputState {
    VolumeSource source = nullptr; // describes the volumes
    bool spanned = false;          // a spanned set (volume folders are made)
    std::string singlePath;        // the output path of a single file
    uint32_t singleAlignment = 1;  // where a single file may end
    std::vector<Volume> volumes;   // begun so far, in order; read by the signal handler
    FILE *file = nullptr;          // the last volume, open for writing; null when none
    uint64_t position = 0;         // end of the stream
    StreamHold hold = {};          // of the record being written
};
OutputState Output;

// Removes the temporary files when the builder is interrupted, then dies of the same signal.
// The volume list is changed only with these signals blocked, so it is whole here.
extern "C" void RemoveOnSignal(int signalNumber) {
    for (const Volume &volume : Output.volumes)
        if (!volume.tempPath.empty()) unlink(volume.tempPath.c_str());
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Blocks (or unblocks again) the cleanup signals around a change of the volume list.
void BlockCleanupSignals(bool block) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signalNumber : CleanupSignals) sigaddset(&signals, signalNumber);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}

bool Fail(const std::string &path, const char *what) {
    ReportError("%s: %s: %s", path.c_str(), what, std::strerror(errno));
    return false;
}

uint64_t AlignDown(uint64_t value, uint32_t alignment) {
    return value / alignment * alignment;
}
uint64_t AlignUp(uint64_t value, uint32_t alignment) {
    return AlignDown(value + alignment - 1, alignment);
}

// A single file is volume 0 of a set that can have no other.
bool SingleFileVolume(uint32_t index, VolumeSpec *destination) {
    if (index > 0) {
        ReportError("%s: the finished file would be larger than %llu bytes, the most the "
                    "self-extractor can read",
                    Output.singlePath.c_str(),
                    static_cast<unsigned long long>(MaxFinishedFileSize));
        return false;
    }
    uint32_t alignment = Output.singleAlignment;
    *destination =
        VolumeSpec{Output.singlePath, AlignDown(MaxFinishedFileSize, alignment), alignment, 0};
    return true;
}

// Opens `volume`'s temporary file as the file being written, positioned at its end.
bool OpenForWriting(const Volume &volume) {
    Output.file = std::fopen(volume.tempPath.c_str(), "r+b");
    if (!Output.file || fseeko(Output.file, off_t(volume.size), SEEK_SET) != 0)
        return Fail(volume.destination.path, "cannot reopen its temporary file");
    std::setvbuf(Output.file, nullptr, _IOFBF, OutputBufferSize);
    return true;
}

// Closes the file being written; false, with a message, when its last writes fail.
bool CloseWritten() {
    bool closed = std::fclose(Output.file) == 0;
    Output.file = nullptr;
    return closed || Fail(Output.volumes.back().destination.path, "write error");
}

// Lowers the current volume's limit when the held stream would end in it without room for its
// trailer: the volume then ends before the stream's last byte (at the last place where it may).
void ApplyHold() {
    Volume &volume = Output.volumes.back();
    uint64_t end = volume.start + volume.limit;
    const StreamHold &hold = Output.hold;
    if (!hold.active || hold.streamEnd > end || hold.streamEnd + hold.trailer <= end) return;
    volume.limit = AlignDown(hold.streamEnd - 1 - volume.start, volume.destination.cutAlignment);
}

// Begins the next volume: its temporary file beside its final path, empty.
bool BeginVolume() {
    Volume volume{};
    if (!Output.source(uint32_t(Output.volumes.size()), &volume.destination)) return false;
    const std::string &path = volume.destination.path;
    if (Output.spanned) {
        std::string folder = path.substr(0, path.rfind('/') + 1);
        if (!folder.empty() && mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return Fail(folder, "cannot make the folder");
    }
    volume.tempPath = path + ".tmp-XXXXXX";
    volume.start = Output.position;
    volume.limit = volume.destination.capacity;
    BlockCleanupSignals(true);
    Output.volumes.push_back(volume);
    Volume &added = Output.volumes.back();
    int descriptor = mkstemp(&added.tempPath[0]);
    if (descriptor < 0) added.tempPath.clear();
    BlockCleanupSignals(false);
    if (descriptor < 0) return Fail(path, "cannot create a temporary file beside it");
    // mkstemp makes the file private; the program's file gets the usual rights of a new
    // executable instead, the other volumes those of a new data file.
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = (Output.volumes.size() == 1 ? 0777 : 0666) & ~mask;
    Output.file = fchmod(descriptor, mode) == 0 ? fdopen(descriptor, "w+b") : nullptr;
    if (!Output.file) {
        close(descriptor);
        return Fail(path, "cannot set up the temporary file");
    }
    std::setvbuf(Output.file, nullptr, _IOFBF, OutputBufferSize);
    ApplyHold();
    return true;
}

bool Open(VolumeSource source, bool spanned) {
    AbandonOutput();
    Output.source = source;
    Output.spanned = spanned;
    Output.position = 0;
    Output.hold = StreamHold{};
    for (int signalNumber : CleanupSignals) std::signal(signalNumber, RemoveOnSignal);
    return BeginVolume();
}

// True when a record of `shape` fits in `volume` from its current end: its whole parts before
// the limit, and a held stream that ends either beyond the limit or with room for its trailer,
// or that can be cut before its last byte.
bool FitsInVolume(const Volume &volume, const RecordShape &shape) {
    uint64_t streamStart = volume.size + shape.head + shape.body;
    uint64_t fixedEnd = streamStart + (shape.stream == 0 ? shape.trailer : 0);
    if (fixedEnd > volume.limit) return false;
    if (shape.stream == 0 || shape.trailer == 0) return true;
    uint64_t streamEnd = streamStart + shape.stream;
    if (streamEnd > volume.limit || streamEnd + shape.trailer <= volume.limit) return true;
    return AlignDown(streamEnd - 1, volume.destination.cutAlignment) >= streamStart;
}

// True when a record of `shape` without its head fits on an empty volume of `destination`.
bool BodyFitsEmpty(const VolumeSpec &destination, const RecordShape &shape) {
    uint64_t fixed = shape.body + (shape.stream == 0 ? shape.trailer : 0);
    bool held = shape.stream > 0 && shape.trailer > 0;
    return fixed <= destination.capacity &&
           (!held || shape.body + shape.trailer + 1 <= destination.capacity);
}

} // namespace

bool OpenOutput(const std::string &path, uint32_t cutAlignment) {
    Output.singlePath = path;
    Output.singleAlignment = cutAlignment;
    return Open(SingleFileVolume, false);
}

bool OpenSpannedOutput(VolumeSource source) {
    return Open(source, true);
}

bool WriteOutput(const void *bytes, size_t count) {
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        Volume *volume = &Output.volumes.back();
        if (volume->size >= volume->limit) {
            if (!CloseWritten() || !BeginVolume()) return false;
            continue;
        }
        size_t piece = size_t(std::min<uint64_t>(count, volume->limit - volume->size));
        if (std::fwrite(from, 1, piece, Output.file) != piece)
            return Fail(volume->destination.path, "write error");
        volume->size += piece;
        Output.position += piece;
        from += piece;
        count -= piece;
    }
    return true;
}

uint64_t OutputPosition() {
    return Output.position;
}

void OutputPlace(uint64_t position, uint32_t *disk, uint32_t *offset) {
    auto after =
        std::upper_bound(Output.volumes.begin(), Output.volumes.end(), position,
                         [](uint64_t at, const Volume &volume) { return at < volume.start; });
    const Volume &volume = *(after - 1);
    *disk = volume.destination.disk;
    *offset = uint32_t(position - volume.start);
}

bool PlaceRecord(const RecordShape &shape) {
    Output.hold = StreamHold{};
    Volume &volume = Output.volumes.back();
    if (!FitsInVolume(volume, shape)) {
        uint64_t headEnd = volume.size + shape.head;
        VolumeSpec next;
        if (!Output.source(uint32_t(Output.volumes.size()), &next)) return false;
        if (headEnd <= volume.limit && headEnd % volume.destination.cutAlignment == 0 &&
            BodyFitsEmpty(next, shape)) {
            // The head ends this volume; the body starts the next one.
            volume.limit = headEnd;
        } else {
            if (!EndVolume() || !CloseWritten() || !BeginVolume()) return false;
            if (!FitsInVolume(Output.volumes.back(), shape)) {
                uint64_t whole = uint64_t(shape.head) + shape.body + shape.trailer;
                ReportError("%s: a record of %llu bytes (or its data descriptor) does not fit on "
                            "a disk of %llu bytes",
                            next.path.c_str(), static_cast<unsigned long long>(whole),
                            static_cast<unsigned long long>(next.capacity));
                return false;
            }
        }
    }
    if (shape.stream > 0 && shape.trailer > 0) {
        uint64_t streamEnd = Output.position + shape.head + shape.body + shape.stream;
        Output.hold = StreamHold{true, streamEnd, shape.trailer};
        ApplyHold();
    }
    return true;
}

bool KeepTogether(uint64_t size) {
    const Volume &volume = Output.volumes.back();
    if (volume.size + size <= volume.limit) return true;
    VolumeSpec next;
    if (!Output.source(uint32_t(Output.volumes.size()), &next)) return false;
    if (size > next.capacity && volume.destination.cutAlignment == 1) return true;
    return EndVolume() && CloseWritten() && BeginVolume();
}

bool EndVolume() {
    Volume &volume = Output.volumes.back();
    uint64_t padded = AlignUp(volume.size, volume.destination.cutAlignment);
    static const uint8_t zeros[4096] = {};
    for (uint64_t left = padded - volume.size; left > 0;) {
        size_t piece = size_t(std::min<uint64_t>(left, sizeof zeros));
        if (std::fwrite(zeros, 1, piece, Output.file) != piece)
            return Fail(volume.destination.path, "write error");
        left -= piece;
    }
    Output.position += padded - volume.size;
    volume.size = volume.limit = padded;
    return true;
}

uint32_t CutPadding(uint64_t position) {
    const Volume &volume = Output.volumes.back();
    uint64_t at = position - volume.start;
    return uint32_t(AlignUp(at, volume.destination.cutAlignment) - at);
}

uint64_t FirstVolumeSize() {
    return Output.volumes.front().size;
}

bool ReadFirstVolume(const std::function<void(const uint8_t *bytes, size_t count)> &consume) {
    const Volume &volume = Output.volumes.front();
    if (Output.volumes.size() == 1 && std::fflush(Output.file) != 0)
        return Fail(volume.destination.path, "write error");
    FILE *file = std::fopen(volume.tempPath.c_str(), "rb");
    if (!file) return Fail(volume.destination.path, "cannot read its temporary file back");
    std::vector<uint8_t> chunk(OutputBufferSize);
    uint64_t left = volume.size;
    while (left > 0) {
        size_t piece = size_t(std::min<uint64_t>(left, chunk.size()));
        if (std::fread(chunk.data(), 1, piece, file) != piece) {
            std::fclose(file);
            return Fail(volume.destination.path, "cannot read its temporary file back");
        }
        consume(chunk.data(), piece);
        left -= piece;
    }
    std::fclose(file);
    return true;
}

bool RewriteOutput(uint64_t offset, const void *bytes, size_t count) {
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < Output.volumes.size() && count > 0; ++i) {
        const Volume &volume = Output.volumes[i];
        if (offset >= volume.start + volume.size) continue;
        size_t piece = size_t(std::min<uint64_t>(count, volume.start + volume.size - offset));
        off_t at = off_t(offset - volume.start);
        bool last = i + 1 == Output.volumes.size();
        FILE *file = last ? Output.file : std::fopen(volume.tempPath.c_str(), "r+b");
        bool ok =
            file && fseeko(file, at, SEEK_SET) == 0 && std::fwrite(from, 1, piece, file) == piece;
        ok = last ? ok && fseeko(file, off_t(volume.size), SEEK_SET) == 0
                  : file && std::fclose(file) == 0 && ok;
        if (!ok) return Fail(volume.destination.path, "write error");
        offset += piece;
        from += piece;
        count -= piece;
    }
    return true;
}

bool TruncateOutput(uint64_t offset) {
    size_t keep = 0;
    while (offset > Output.volumes[keep].start + Output.volumes[keep].size) ++keep;
    if (keep + 1 < Output.volumes.size()) {
        if (!CloseWritten()) return false;
        BlockCleanupSignals(true);
        for (size_t i = keep + 1; i < Output.volumes.size(); ++i)
            unlink(Output.volumes[i].tempPath.c_str());
        Output.volumes.resize(keep + 1);
        BlockCleanupSignals(false);
        if (!OpenForWriting(Output.volumes.back())) return false;
    }
    Volume &volume = Output.volumes.back();
    if (std::fflush(Output.file) != 0 ||
        ftruncate(fileno(Output.file), off_t(offset - volume.start)) != 0 ||
        fseeko(Output.file, off_t(offset - volume.start), SEEK_SET) != 0)
        return Fail(volume.destination.path, "write error");
    volume.size = offset - volume.start;
    Output.position = offset;
    return true;
}

bool FinishOutput() {
    if (!CloseWritten()) {
        AbandonOutput();
        return false;
    }
    for (Volume &volume : Output.volumes) {
        if (std::rename(volume.tempPath.c_str(), volume.destination.path.c_str()) != 0) {
            Fail(volume.destination.path, "cannot rename the temporary file to it");
            AbandonOutput();
            return false;
        }
        BlockCleanupSignals(true);
        volume.tempPath.clear();
        BlockCleanupSignals(false);
    }
    BlockCleanupSignals(true);
    Output.volumes.clear();
    BlockCleanupSignals(false);
    return true;
}

void AbandonOutput() {
    if (Output.file) std::fclose(Output.file);
    Output.file = nullptr;
    BlockCleanupSignals(true);
    for (const Volume &volume : Output.volumes)
        if (!volume.tempPath.empty()) unlink(volume.tempPath.c_str());
    Output.volumes.clear();
    BlockCleanupSignals(false);
}
