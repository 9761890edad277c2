// PPMd streams for the decoder's tests, fuzzer seeds and benchmark, made at run time from the
// sample data by the two peers that write them: 7-Zip's `7zz` into Zip archives, and the `ppmd`
// package of /usr/bin/python3 as raw streams.  Needs only zip_fixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/samples.h"
#include "tests/support/zip_fixture.h"

// The two-byte parameter word that starts a Zip method 98 stream.
uint16_t PpmdParameterWord(int order, int megabytes, int method);

// `data` compressed by the python peer's encoder with the given order, memory and restoration
// method (0 restart, 1 cut off), behind its parameter word.  Empty on failure.
std::vector<uint8_t> PythonPpmdStream(const std::vector<uint8_t> &data, int order, int megabytes,
                                      int method);

// One file for an archive.
struct SampleFile {
    std::string name;
    std::vector<uint8_t> data;
};

// The entries of a Zip archive that `7zz a -tzip -mm=PPMd <options>` writes from `files`
// (options such as "-mo=8 -mmem=16m", "-mx=9", "-pSecret").  False on failure.
bool SevenZipPpmdEntries(const std::vector<SampleFile> &files, const std::string &options,
                         std::vector<ZipFixtureEntry> *entries);
