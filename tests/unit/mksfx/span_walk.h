// Reading a spanned set back the way the self-extractor reads it: signatures and local headers
// with plain reads that start again at the next volume when they come up short, names with a
// plain read that fails (read error 1), extra fields, folder data and data descriptors passed
// with seeks on the current volume, the encryption header with a plain read (read error 14), and
// entry data through a reader that refills at most 28,672 bytes at a time and goes on in the next
// volume.  Written apart from the builder so that the tests do not share its mistakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/zip_fixture.h"

// What a walk read.
struct SpanWalk {
    std::vector<ZipFixtureEntry> entries; // as read, data (encryption header included) as the
                                          // reader delivered it; folders and skipped entries
                                          // with no data
    int readError = 0;                    // the program's read error code that ended it, or 0
    std::string failure;                  // why it ended other than at a central header
    std::vector<size_t> entryVolume;      // per entry: the volume its signature was read from
};

// Walks `volumes` (the volume files in the order the program opens them) from offset `start` of
// the first.  Entries named in `skip` are passed over the way the program passes an entry answered
// No.  The walk ends at the first central directory header; anything else is in `failure`.
SpanWalk WalkSpannedSet(const std::vector<std::vector<uint8_t>> &volumes, size_t start,
                        const std::set<std::string> &skip = {});
