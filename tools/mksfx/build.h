// Building a finished self-extractor as the command line describes it: the stub loaded and
// given its identity, the customization block, the input read (a Zip file or a folder) and its
// names checked, then the finished file (or spanned set) written.
#pragma once

#include <cstdint>
#include <string>

#include "tools/mksfx/customization.h"
#include "tools/mksfx/identity.h"

// The customization field of --folder, the program's default unzip folder.
constexpr int UnzipFolderField = 0;

// The command line, parsed.
struct BuildOptions {
    std::string output;           // -o
    std::string input;            // INPUT
    std::string stub;             // --stub, empty for the built-in stub
    CustomizationFields fields;   // the customization texts
    uint32_t flags = 0;           // SfxFlags from the options
    bool storeCrc = true;         // cleared by --no-crc
    bool wholeFileCheck = false;  // --check-whole-file: the self-check starts at 0
    bool allowAnyMethod = false;  // --allow-any-method
    bool allowFullFields = false; // --allow-full-fields
    bool allowEmpty = false;      // --allow-empty
    bool allowBadNames = false;   // --allow-bad-names
    bool followLinks = false;     // --follow-links
    uint64_t spanBytes = 0;       // --span: bytes per disk; 0 for a single file
    bool exeVolumes = false;      // --exe-volumes
    ProgramIdentity identity;     // --icon, --admin and the version resource
    std::string check;            // --check: the file to check instead of building
    std::string password;         // --password
    bool help = false;            // --help
};

// Builds the finished file that `options` describe.  True when it is written; false, with a
// message on stderr, when the stub, the options' texts or the input cannot be used or the output
// cannot be written, and then nothing of the output is left behind.
bool BuildFinishedFile(const BuildOptions &options);
