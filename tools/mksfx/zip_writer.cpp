#include "tools/mksfx/zip_writer.h"

#include <algorithm>
#include <vector>

#include "tools/mksfx/bytes.h"
#include "tools/mksfx/output_file.h"
#include "tools/mksfx/report.h"

namespace {

struct WriterState {
    std::string source;             // the input, for messages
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

std::vector<uint8_t> CentralHeader(const ZipEntry &entry) {
    uint32_t disk = 0, offset = 0;
    OutputPlace(entry.localHeaderPosition, &disk, &offset);
    std::vector<uint8_t> header;
    Append32(&header, CentralHeaderSignature);
    Append16(&header, entry.versionMadeBy);
    Append16(&header, entry.versionNeeded);
    Append16(&header, entry.flags);
    Append16(&header, entry.method);
    Append16(&header, entry.time);
    Append16(&header, entry.date);
    Append32(&header, entry.crc);
    Append32(&header, entry.compressedSize);
    Append32(&header, entry.uncompressedSize);
    Append16(&header, uint32_t(entry.name.size()));
    Append16(&header, uint32_t(entry.centralExtra.size()));
    Append16(&header, uint32_t(entry.comment.size()));
    Append16(&header, disk); // disk number start
    Append16(&header, entry.internalAttributes);
    Append32(&header, entry.externalAttributes);
    Append32(&header, offset);
    AppendText(&header, entry.name);
    AppendText(&header, entry.centralExtra);
    AppendText(&header, entry.comment);
    return header;
}

// How a spanned set may cut the entry's record, as the self-extractor reads it: the signature,
// then the header, name and extra field with plain reads and a seek, together with what it
// reads or passes on the same volume (a folder's data, the encryption header); then the data
// through the reader, which goes on in the next volume; then the data descriptor, passed with a
// seek on the volume where the data ended.  So a descriptor is never cut and always follows its
// data on the same volume: when the data would end with fewer than 16 bytes left on a disk, the
// disk ends before the data's last byte, which starts the next disk with the descriptor behind
// it.
RecordShape LocalRecordShape(const ZipEntry &entry, uint32_t headerSize) {
    uint32_t withHeader = 0;
    if (IsFolderName(entry.name))
        withHeader = entry.compressedSize;
    else if (entry.flags & FlagEncrypted)
        withHeader = std::min(entry.compressedSize, uint32_t(EncryptionHeaderSize));
    uint32_t descriptor = (entry.flags & FlagDataDescriptor) ? DataDescriptorSize : 0;
    return RecordShape{SignatureSize, headerSize - SignatureSize + withHeader,
                       entry.compressedSize - withHeader, descriptor};
}

// Makes room for a record that a spanned set keeps whole on one volume, and gives the disk and
// offset where it will lie.
bool PlaceWholeRecord(size_t size, uint32_t *disk, uint32_t *offset) {
    if (!PlaceRecord(RecordShape{uint32_t(size), 0, 0, 0})) return false;
    OutputPlace(OutputPosition(), disk, offset);
    return true;
}

} // namespace

bool WriteSpanningMarker() {
    std::vector<uint8_t> marker;
    Append32(&marker, SpanningMarkerSignature);
    uint32_t disk = 0, offset = 0;
    return PlaceWholeRecord(marker.size(), &disk, &offset) &&
           WriteOutput(marker.data(), marker.size());
}

void BeginArchive(const std::string &source) {
    Writer = WriterState();
    Writer.source = source;
}

bool WriteLocalHeader(ZipEntry *entry) {
    std::vector<uint8_t> header = LocalHeader(*entry);
    if (!PlaceRecord(LocalRecordShape(*entry, uint32_t(header.size())))) return false;
    entry->localHeaderPosition = OutputPosition();
    return WriteOutput(header.data(), header.size());
}

bool RewriteLocalHeader(const ZipEntry &entry) {
    std::vector<uint8_t> header = LocalHeader(entry);
    return RewriteOutput(entry.localHeaderPosition, header.data(), header.size());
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

bool FinishArchive(const std::string &comment, ArchiveSummary *summary) {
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
    // The central directory and the end record go on one disk when they fit (where readers of
    // split archives look for them), else each central header whole on a disk: where the
    // directory starts, and the disk of every header.
    std::vector<std::vector<uint8_t>> headers;
    uint64_t directorySize = 0;
    for (const ZipEntry &entry : Writer.entries) {
        headers.push_back(CentralHeader(entry));
        directorySize += headers.back().size();
    }
    uint32_t recordSize = EndRecordSize + uint32_t(comment.size());
    if (!KeepTogether(directorySize + recordSize)) return false;
    uint32_t directoryDisk = 0, directoryOffset = 0;
    std::vector<uint32_t> headerDisks;
    for (const std::vector<uint8_t> &header : headers) {
        uint32_t disk = 0, offset = 0;
        if (!PlaceWholeRecord(header.size(), &disk, &offset)) return false;
        if (headerDisks.empty()) directoryDisk = disk, directoryOffset = offset;
        headerDisks.push_back(disk);
        if (!WriteOutput(header.data(), header.size())) return false;
    }
    uint32_t endDisk = 0, endOffset = 0;
    if (!PlaceWholeRecord(recordSize, &endDisk, &endOffset)) return false;
    if (headerDisks.empty()) directoryDisk = endDisk, directoryOffset = endOffset;
    uint32_t padding = CutPadding(OutputPosition() + recordSize);
    if (comment.size() + padding > MaxZipComment) {
        ReportError("%s: archive comment of %zu bytes leaves no room for the %u bytes that align "
                    "the end of the file",
                    source, comment.size(), padding);
        return false;
    }
    uint32_t count = uint32_t(Writer.entries.size());
    auto onEndDisk = std::count(headerDisks.begin(), headerDisks.end(), endDisk);
    std::vector<uint8_t> record;
    Append32(&record, EndRecordSignature);
    Append16(&record, endDisk);       // number of this disk
    Append16(&record, directoryDisk); // disk where the central directory starts
    Append16(&record, uint32_t(onEndDisk));
    Append16(&record, count);
    Append32(&record, uint32_t(directorySize));
    Append32(&record, directoryOffset);
    Append16(&record, uint32_t(comment.size() + padding));
    AppendText(&record, comment);
    record.resize(record.size() + padding, 0);
    if (!WriteOutput(record.data(), record.size())) return false;

    summary->endRecordOffset = endOffset;
    summary->fileEnd = uint32_t(FirstVolumeSize());
    summary->totalUncompressed = uint32_t(Writer.totalUncompressed);
    summary->encrypted = Writer.encrypted;
    return true;
}

bool IsFolderName(const std::string &name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool HoldsEndRecordSignature(const std::string &text) {
    const char signature[] = {'P', 'K', 5, 6};
    return std::search(text.begin(), text.end(), signature, signature + sizeof signature) !=
           text.end();
}
