// The program around the archive walk (sfxhead/walk.h), on memory, for the walk's native tests
// and its fuzzer: the archive is one file in memory or the volumes of a spanned set, each wanted
// disk is in the drive at once, every name is accepted, and what each file entry puts out is
// checked by the walk and kept or dropped.  A failure that should not happen (InternalError)
// stops the process: no input may cause one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One volume of the set (or the whole archive).
struct WalkVolume {
    const uint8_t *bytes;
    size_t size;
};

// A file the walk made: its name as the walk gave it, the CRC-32 of what it put out when it was
// finished, and, when kept, its bytes.
struct WalkFile {
    std::string name;
    uint32_t crc = 0;
    std::vector<uint8_t> bytes;
};

// Where a file entry's data lies in the volume (as it was when the walk came to it): its first
// byte's offset and its compressed size (the encryption header included).
struct WalkEntryData {
    int64_t start;
    uint32_t size;
};

// How a walk ended.
struct WalkOutcome {
    bool failed = false;       // the run ended through FatalError
    int readError = 0;         // the code ReportReadError was given, or 0
    bool missingDisk = false;  // a disk past the set's last was asked for
    bool outputLimit = false;  // the output went past the limit
    int32_t filesUnzipped = 0; // FilesUnzipped at the end
    std::vector<WalkFile> files;
    std::vector<WalkEntryData> entryData; // of each file entry the walk came to decode
};

// Walks the archive held in `volumes` (one, a single-file archive starting at its first record,
// unless `spanned`: the volumes of a spanned set, disk 1 first) with `password` (or none), as
// the run of a self-extractor would.  Output past `outputLimit` bytes in all ends the run; each
// file's bytes are kept with `keepOutput`.
WalkOutcome WalkInMemory(const std::vector<WalkVolume> &volumes, bool spanned, const char *password,
                         bool keepOutput, uint64_t outputLimit);
