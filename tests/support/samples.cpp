/*
 * Supplies test data of four kinds: text and binary taken from files installed on the machine, and
 * random and repetitive bytes that are computed. File samples depend on the system and can be
 * shorter than asked for when it has too little; computed ones have the exact size and repeat from
 * run to run.
 */
#include "tests/support/samples.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tests/support/zip_fixture.h"

static void AppendFiles(std::vector<uint8_t> &out, const std::vector<std::string> &paths,
                        size_t size) {
    for (const std::string &path : paths) {
        // Files are added whole, so the result can exceed size; callers cut it.
        if (out.size() >= size) break;
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
}

std::vector<std::string> CollectFiles(const std::string &folder, size_t total, size_t largest) {
    namespace fs = std::filesystem;
    std::vector<std::string> all;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && !it->is_symlink(error)) all.push_back(it->path());
    }
    // Directory order is unspecified, so sorting keeps the choice stable while the files stay the
    // same.
    std::sort(all.begin(), all.end());
    std::vector<std::string> chosen;
    size_t collected = 0;
    for (const std::string &path : all) {
        // The total is tested before adding, so the last file may pass it: with total 100, two
        // files of 60 are both chosen.
        if (collected >= total) break;
        std::uintmax_t size = fs::file_size(path, error);
        if (error || size == 0 || size > largest) continue;
        chosen.push_back(path);
        collected += size_t(size);
    }
    return chosen;
}

std::vector<uint8_t> SampleText(size_t size) {
    std::vector<uint8_t> text;
    AppendFiles(text, CollectFiles("/usr/share/common-licenses", size, 1u << 20), size);
    std::vector<std::string> copyrights;
    for (const std::string &path : CollectFiles("/usr/share/doc", 64u << 20, 1u << 20))
        if (path.size() > 10 && path.compare(path.size() - 10, 10, "/copyright") == 0)
            copyrights.push_back(path);
    AppendFiles(text, copyrights, size);
    for (const char *folder : {"/usr/include/linux", "/usr/include/c++"})
        AppendFiles(text, CollectFiles(folder, size, 1u << 20), size);
    if (text.size() > size) text.resize(size);
    return text;
}

std::vector<uint8_t> SampleBinary(size_t size) {
    std::vector<uint8_t> bytes;
    AppendFiles(bytes, {"/usr/bin/bash", "/usr/bin/7zz", "/usr/bin/cmake", "/usr/bin/ctest"},
                2 * size);
    if (bytes.size() <= size) return bytes;
    // Takes the middle: for size 1000 out of 3000 bytes, 1000 to 1999.
    size_t start = (bytes.size() - size) / 2;
    return std::vector<uint8_t>(bytes.begin() + long(start), bytes.begin() + long(start + size));
}

std::vector<uint8_t> SampleRandom(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // An xorshift generator stays at zero once its state is zero; adding 1 gives seed 0 a usable
    // start.
    uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    for (auto &b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x >> 32);
    }
    return bytes;
}

std::vector<uint8_t> SampleRepetitive(size_t size) {
    std::vector<uint8_t> bytes;
    const std::string phrase = "the quick brown fox jumps over the lazy dog; ";
    for (uint32_t round = 0; bytes.size() < size; ++round) {
        // Each round joins a run of one byte, a pattern with a period of 2 to 8, and 40 copies of
        // the phrase. Round 0 is 300 zeros, 2000 bytes of 0, 1, 0, 1 and 1800 bytes of text.
        bytes.insert(bytes.end(), 300 + round % 1000, uint8_t(round));
        for (uint32_t i = 0; i < 2000; ++i) bytes.push_back(uint8_t(i % (2 + round % 7)));
        for (uint32_t i = 0; i < 40; ++i) bytes.insert(bytes.end(), phrase.begin(), phrase.end());
    }
    bytes.resize(size);
    return bytes;
}
