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

// A file the walk finished: its name as the walk gave it and, when kept, its bytes.
struct WalkFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// How a walk ended.
struct WalkOutcome {
    bool failed = false;       // the run ended through FatalError
    int readError = 0;         // the code ReportReadError was given, or 0
    bool missingDisk = false;  // a disk past the set's last was asked for
    bool outputLimit = false;  // the output went past the limit
    int32_t filesUnzipped = 0; // FilesUnzipped at the end
    std::vector<WalkFile> files;
};

// Walks the archive held in `volumes` (one, a single-file archive starting at its first record,
// unless `spanned`: the volumes of a spanned set, disk 1 first) with `password` (or none), as
// the run of a self-extractor would.  Output past `outputLimit` bytes in all ends the run; each
// file's bytes are kept with `keepOutput`.
WalkOutcome WalkInMemory(const std::vector<WalkVolume> &volumes, bool spanned, const char *password,
                         bool keepOutput, uint64_t outputLimit);
