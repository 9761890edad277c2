// Reads the entries of a Zip file written by another tool, for tests that feed entry data to the
// decoders: names, methods, flags, CRCs and the raw compressed bytes (encryption header
// included).  Sizes and CRCs come from the central directory, so entries written with data
// descriptors are read correctly.  Zip64 is not handled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZipFixtureEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t uncompressedSize = 0;
    std::vector<uint8_t> data; // the entry's compressed bytes as stored
};

// Reads a whole file; empty on failure.
std::vector<uint8_t> ReadFileBytes(const std::string &path);
// Writes a whole file; false on failure.
bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// Parses a Zip archive held in memory.  Returns false (with a reason in *error) when the end
// record or a header cannot be found or does not fit in the buffer.
bool ParseZip(const std::vector<uint8_t> &zip, std::vector<ZipFixtureEntry> *entries,
              std::string *error);

// Runs a shell command; returns its exit status (0 = success).
int RunShell(const std::string &command);

// A fresh empty directory under the system's temporary folder, removed at process exit.
std::string FixtureTempDir(const std::string &tag);

// The path of `name` among the archives from other projects' test suites (TARVEK_OUTSIDE_DATA,
// else shared/testdata/outside beside the repository); empty when that folder is not there, so
// that tests can skip.
std::string OutsideArchive(const std::string &name);
