/*
 * Makes PPMd streams by writing the samples to a temporary folder, running an outside encoder
 * through the shell and reading its result back. The Python path yields one bare stream, to which
 * the parameter word is added here; the 7-Zip path yields a whole archive, which ParseZip splits
 * into entries. Both need their tool installed and report failure through an empty vector or
 * false.
 */
#include "tests/support/ppmd_samples.h"

#include <cstdio>

// WriteFileBytes for any size, also empty.
static bool WriteSample(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (!bytes.empty()) return WriteFileBytes(path, bytes);
    FILE *f = std::fopen(path.c_str(), "wb");
    return f && std::fclose(f) == 0;
}

uint16_t PpmdParameterWord(int order, int megabytes, int method) {
    // Order 8, 16 megabytes and method 1 give 7 | 15 << 4 | 1 << 12 = 0x10F7. Nothing is masked,
    // so order must be 1 to 16 and megabytes 1 to 256 to stay within their fields.
    return uint16_t((order - 1) | (megabytes - 1) << 4 | method << 12);
}

std::vector<uint8_t> PythonPpmdStream(const std::vector<uint8_t> &data, int order, int megabytes,
                                      int method) {
    std::string dir = FixtureTempDir("ppmd-py");
    if (dir.empty() || !WriteSample(dir + "/in", data)) return {};
    std::string command = "/usr/bin/python3 -c '\n"
                          "import sys, ppmd\n"
                          "data = open(sys.argv[1], \"rb\").read()\n"
                          "with open(sys.argv[2], \"wb\") as out:\n"
                          "    e = ppmd.Ppmd8Encoder(out, int(sys.argv[3]), int(sys.argv[4]) << 20,"
                          " int(sys.argv[5]))\n"
                          "    e.encode(data)\n"
                          "    e.flush()\n"
                          "' " +
                          dir + "/in " + dir + "/out " + std::to_string(order) + " " +
                          std::to_string(megabytes) + " " + std::to_string(method);
    if (RunShell(command) != 0) return {};
    std::vector<uint8_t> body = ReadFileBytes(dir + "/out");
    if (body.empty()) return {};
    uint16_t word = PpmdParameterWord(order, megabytes, method);
    // The word goes low byte first: 0x10F7 becomes F7 10.
    std::vector<uint8_t> stream = {uint8_t(word), uint8_t(word >> 8)};
    stream.insert(stream.end(), body.begin(), body.end());
    RunShell("rm -rf '" + dir + "'");
    return stream;
}

bool SevenZipPpmdEntries(const std::vector<SampleFile> &files, const std::string &options,
                         std::vector<ZipFixtureEntry> *entries) {
    std::string dir = FixtureTempDir("ppmd-7z");
    if (dir.empty() || RunShell("mkdir '" + dir + "/in'") != 0) return false;
    std::string names;
    for (const SampleFile &f : files) {
        if (!WriteSample(dir + "/in/" + f.name, f.data)) return false;
        names += " '" + f.name + "'";
    }
    // Running inside the input folder stores bare file names in the archive. The options are left
    // unquoted so that the shell splits them into separate switches, while names are quoted and
    // must not contain a single quote.
    std::string command = "cd '" + dir + "/in' && 7zz a -tzip -mm=PPMd -bso0 -bsp0 " + options +
                          " ../out.zip" + names;
    if (RunShell(command) != 0) return false;
    std::string error;
    bool parsed = ParseZip(ReadFileBytes(dir + "/out.zip"), entries, &error);
    RunShell("rm -rf '" + dir + "'");
    return parsed;
}
