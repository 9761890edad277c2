#include "tools/mksfx/zip_writer.h"

#include <vector>

#include "tools/mksfx/bytes.h"
#include "tools/mksfx/output_file.h"
#include "tools/mksfx/report.h"

namespace {

struct WriterState {
    std::string source;             // the input, for messages
    uint32_t archiveStart = 0;      // offset of the first local header
    std::vector<ZipEntry> entries;  // finished entries, in the order of the central directory
    uint64_t totalUncompressed = 0; // sum of their uncompressed sizes
    bool encrypted = false;         // some entry is encrypted
};
WriterState Writer;

void AppendText(std::vector<uint8_t> *record, const std::string &text) {
    record->insert(record->end(), text.begin(), text.end());
}

std::vector<uint8_t> LocalHeader(const ZipEntry &entry) {
    std::vector<uint8_t> header;
    Append32(&header, LocalHeaderSignature);
    Append16(&header, entry.versionNeeded);
    Append16(&header, entry.flags);
    Append16(&header, entry.method);
    Append16(&header, entry.time);
    Append16(&header, entry.date);
    Append32(&header, entry.crc);
    Append32(&header, entry.compressedSize);
    Append32(&header, entry.uncompressedSize);
    Append16(&header, uint32_t(entry.name.size()));
    Append16(&header, uint32_t(entry.localExtra.size()));
    AppendText(&header, entry.name);
    AppendText(&header, entry.localExtra);
    return header;
}

void AppendCentralHeader(std::vector<uint8_t> *directory, const ZipEntry &entry) {
    Append32(directory, CentralHeaderSignature);
    Append16(directory, entry.versionMadeBy);
    Append16(directory, entry.versionNeeded);
    Append16(directory, entry.flags);
    Append16(directory, entry.method);
    Append16(directory, entry.time);
    Append16(directory, entry.date);
    Append32(directory, entry.crc);
    Append32(directory, entry.compressedSize);
    Append32(directory, entry.uncompressedSize);
    Append16(directory, uint32_t(entry.name.size()));
    Append16(directory, uint32_t(entry.centralExtra.size()));
    Append16(directory, uint32_t(entry.comment.size()));
    Append16(directory, 0); // disk number start: a single-file archive
    Append16(directory, entry.internalAttributes);
    Append32(directory, entry.externalAttributes);
    Append32(directory, entry.localHeaderOffset);
    AppendText(directory, entry.name);
    AppendText(directory, entry.centralExtra);
    AppendText(directory, entry.comment);
}

} // namespace

void BeginArchive(const std::string &source) {
    Writer = WriterState();
    Writer.source = source;
    Writer.archiveStart = uint32_t(OutputPosition());
}

bool WriteLocalHeader(ZipEntry *entry) {
    entry->localHeaderOffset = uint32_t(OutputPosition());
    std::vector<uint8_t> header = LocalHeader(*entry);
    return WriteOutput(header.data(), header.size());
}

bool RewriteLocalHeader(const ZipEntry &entry) {
    std::vector<uint8_t> header = LocalHeader(entry);
    return RewriteOutput(entry.localHeaderOffset, header.data(), header.size());
}

bool FinishEntry(const ZipEntry &entry) {
    if (entry.flags & FlagDataDescriptor) {
        std::vector<uint8_t> descriptor;
        Append32(&descriptor, DataDescriptorSignature);
        Append32(&descriptor, entry.crc);
        Append32(&descriptor, entry.compressedSize);
        Append32(&descriptor, entry.uncompressedSize);
        if (!WriteOutput(descriptor.data(), descriptor.size())) return false;
    }
    Writer.entries.push_back(entry);
    Writer.totalUncompressed += entry.uncompressedSize;
    Writer.encrypted |= (entry.flags & FlagEncrypted) != 0;
    return true;
}

bool FinishArchive(const std::string &comment, uint32_t alignment, ArchiveSummary *summary) {
    const char *source = Writer.source.c_str();
    if (Writer.entries.size() > MaxZipEntries) {
        ReportError("%s: %zu entries; the self-extractor's Zip records count at most %u", source,
                    Writer.entries.size(), MaxZipEntries);
        return false;
    }
    if (Writer.totalUncompressed > UINT32_MAX) {
        ReportError("%s: %llu bytes uncompressed in all; the self-extractor counts at most %u",
                    source, static_cast<unsigned long long>(Writer.totalUncompressed), UINT32_MAX);
        return false;
    }
    std::vector<uint8_t> directory;
    for (const ZipEntry &entry : Writer.entries) AppendCentralHeader(&directory, entry);
    uint64_t directoryOffset = OutputPosition();
    uint64_t endRecordOffset = directoryOffset + directory.size();
    uint64_t unpaddedEnd = endRecordOffset + EndRecordSize + comment.size();
    uint32_t padding = uint32_t((alignment - unpaddedEnd % alignment) % alignment);
    if (comment.size() + padding > MaxZipComment) {
        ReportError("%s: archive comment of %zu bytes leaves no room for the %u bytes that align "
                    "the end of the file",
                    source, comment.size(), padding);
        return false;
    }
    uint32_t count = uint32_t(Writer.entries.size());
    Append32(&directory, EndRecordSignature);
    Append16(&directory, 0); // number of this disk
    Append16(&directory, 0); // disk holding the central directory
    Append16(&directory, count);
    Append16(&directory, count);
    Append32(&directory, uint32_t(endRecordOffset - directoryOffset));
    Append32(&directory, uint32_t(directoryOffset));
    Append16(&directory, uint32_t(comment.size() + padding));
    AppendText(&directory, comment);
    directory.resize(directory.size() + padding, 0);
    if (!WriteOutput(directory.data(), directory.size())) return false;

    summary->firstLocalHeader = Writer.archiveStart;
    summary->endRecordOffset = uint32_t(endRecordOffset);
    summary->fileEnd = uint32_t(OutputPosition());
    summary->totalUncompressed = uint32_t(Writer.totalUncompressed);
    summary->encrypted = Writer.encrypted;
    return true;
}
