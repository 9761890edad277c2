#include "tools/mksfx/build.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "base/stub_header.h"
#include "tools/mksfx/entry_names.h"
#include "tools/mksfx/folder_zip.h"
#include "tools/mksfx/output_file.h"
#include "tools/mksfx/pe_checksum.h"
#include "tools/mksfx/pe_image.h"
#include "tools/mksfx/report.h"
#include "tools/mksfx/span_volumes.h"
#include "tools/mksfx/zip_relay.h"
#include "tools/mksfx/zip_writer.h"

namespace {

// Opens the output: the finished file, or the volumes of a spanned set.
bool OpenFinishedOutput(const BuildOptions &options, size_t programSize) {
    if (!options.spanBytes) return OpenOutput(options.output, StubFileAlignment());
    return PlanSpannedSet(options.output, options.spanBytes, options.exeVolumes, programSize,
                          StubFileAlignment()) &&
           OpenSpannedOutput(SpannedVolume);
}

// Writes the finished file: stub, customization block, archive, then the patched head.  In a set
// of ".ZIP" volumes the program's file ends after the block, and the archive starts the first
// ".ZIP" volume with the spanning marker.
bool WriteFinishedFile(const BuildOptions &options, bool inputIsFolder,
                       const std::vector<uint8_t> &block) {
    const std::vector<uint8_t> &stub = StubImage();
    bool zipVolumes = options.spanBytes && !options.exeVolumes;
    if (!OpenFinishedOutput(options, stub.size() + block.size()) ||
        !WriteOutput(stub.data(), stub.size()) || !WriteOutput(block.data(), block.size()) ||
        (zipVolumes && (!EndVolume() || !WriteSpanningMarker())))
        return false;
    BeginArchive(options.input);
    ArchiveSummary summary;
    if (!(inputIsFolder ? ZipFolder() : RelayArchive()) ||
        !FinishArchive(inputIsFolder ? std::string() : InputArchiveComment(), &summary))
        return false;
    PayloadLayout layout;
    layout.firstLocalHeader = uint32_t(stub.size() + block.size());
    // A spanned set's end record lies on its last disk, where the program does not look for it.
    layout.endRecordOffset = options.spanBytes ? 0 : summary.endRecordOffset;
    layout.fileEnd = summary.fileEnd;
    layout.totalUncompressed = summary.totalUncompressed;
    // The self-check leaves the headers out unless told otherwise: signing changes them.
    layout.flags = options.flags | (options.wholeFileCheck ? 0 : SfxCrcFromSections) |
                   TextFlags(options.fields) | (summary.encrypted ? SfxEncrypted : 0);
    if (options.spanBytes) layout.flags |= SfxSpanned | (options.exeVolumes ? SfxExeVolumes : 0);
    layout.storeCrc = options.storeCrc;
    PatchImage(layout, block);
    // The PE checksum covers the whole file, the stored CRC included, so it comes last; a
    // whole-file self-check covers the checksum in turn, which then stays zero.
    bool checksumCovered = options.storeCrc && options.wholeFileCheck;
    return RewriteOutput(0, stub.data(), stub.size()) &&
           (checksumCovered || StampPeChecksum(CheckSumFieldOffset())) && FinishOutput();
}

} // namespace

bool BuildFinishedFile(const BuildOptions &options) {
    std::vector<uint8_t> block;
    if (!(options.stub.empty() ? LoadEmbeddedStub() : LoadStubImage(options.stub)) ||
        !ApplyIdentity(options.identity) ||
        !BuildCustomizationBlock(options.fields, options.allowFullFields, &block))
        return false;

    struct stat input;
    if (stat(options.input.c_str(), &input) != 0) {
        ReportError("%s: %s", options.input.c_str(), std::strerror(errno));
        return false;
    }
    bool inputIsFolder = S_ISDIR(input.st_mode);
    struct stat output;
    if (!inputIsFolder && stat(options.output.c_str(), &output) == 0 &&
        output.st_dev == input.st_dev && output.st_ino == input.st_ino) {
        ReportError("%s: the output -o %s is the input itself, which it would replace; write the "
                    "program to another file",
                    options.input.c_str(), options.output.c_str());
        return false;
    }
    if (!(inputIsFolder ? ScanFolder(options.input, options.followLinks)
                        : ReadInputArchive(options.input, options.allowAnyMethod)) ||
        !CheckEntryNames(options.input, inputIsFolder ? NameSource::Folder : NameSource::Zip,
                         inputIsFolder ? ScannedNames() : ProgramEntryNames(),
                         options.fields.text[UnzipFolderField], options.allowEmpty,
                         options.allowBadNames))
        return false;

    if (!WriteFinishedFile(options, inputIsFolder, block)) {
        AbandonOutput();
        return false;
    }
    return true;
}
