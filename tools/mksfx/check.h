// mksfx --check: verifies a finished self-extractor as the program reads it, natively and with
// the program's own decoders: the PE header and the StubHeader, the self-check CRC-32 and the
// entry point, the customization block, the end record, the local and central records of every
// entry in the order the program walks them, and every entry's data decoded and compared with
// its CRC-32 and size.
#pragma once

#include <string>

// Checks the finished file at `path` and prints what it found and a table of the entries to
// stdout.  Encrypted entries are decoded with `password` when it is not empty, else only their
// records are checked.  True when everything is as the program needs it; false, with a message
// on stderr saying what is wrong, otherwise.
bool CheckFinishedFile(const std::string &path, const std::string &password);

// The same checks but for decoding the entries' data: what a builder vouches for when it copies
// entry data from its input as it is.  Prints and reports as CheckFinishedFile does.
bool CheckFinishedRecords(const std::string &path);
