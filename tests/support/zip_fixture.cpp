/*
 * Moves whole files between disk and memory, takes a Zip archive in memory apart into its entries,
 * and finds or makes the folders that tests work in. The parser goes from the end record to the
 * central directory and from each central header to its local header, checking bounds before it
 * reads. The temporary folders share one list, which an exit handler walks to remove them through
 * the shell.
 */
#include "zip_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first so that it happens even after a short write; it also flushes the
    // buffer, so a full disk may show only here.
    return std::fclose(f) == 0 && ok;
}

static uint32_t Get16(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}
static uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
    // Low half first: the bytes 50 4B 05 06 give 0x4B50 | 0x0605 << 16 = 0x06054b50. Callers check
    // that four bytes are there.
    return Get16(b, at) | Get16(b, at + 2) << 16;
}

bool ParseZip(const std::vector<uint8_t> &zip, std::vector<ZipFixtureEntry> *entries,
              std::string *error) {
    entries->clear();
    // Also keeps the unsigned subtraction below from wrapping.
    if (zip.size() < 22) return *error = "too short for an end record", false;
    size_t end = zip.size() - 22;
    for (;; --end) {
        if (Get32(zip, end) == 0x06054b50u) break;
        // The record may be followed by a comment of up to 65535 bytes, which bounds the search;
        // the test for 0 stops `end` from wrapping.
        if (end == 0 || zip.size() - end > 22 + 65535) return *error = "no end record", false;
    }
    uint32_t count = Get16(zip, end + 10);
    size_t at = Get32(zip, end + 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || Get32(zip, at) != 0x02014b50u)
            return *error = "bad central header " + std::to_string(i), false;
        ZipFixtureEntry e;
        e.flags = uint16_t(Get16(zip, at + 8));
        e.method = uint16_t(Get16(zip, at + 10));
        e.time = uint16_t(Get16(zip, at + 12));
        e.date = uint16_t(Get16(zip, at + 14));
        e.crc = Get32(zip, at + 16);
        uint32_t compressed = Get32(zip, at + 20);
        e.uncompressedSize = Get32(zip, at + 24);
        uint32_t nameLength = Get16(zip, at + 28);
        uint32_t extra = Get16(zip, at + 30);
        uint32_t comment = Get16(zip, at + 32);
        size_t local = Get32(zip, at + 42);
        if (at + 46 + nameLength > zip.size()) return *error = "central name cut", false;
        e.name.assign(reinterpret_cast<const char *>(&zip[at + 46]), nameLength);
        // The extra field and comment may run past the buffer here: the check at the top of the
        // next round catches it.
        at += 46 + nameLength + extra + comment;
        if (local + 30 > zip.size() || Get32(zip, local) != 0x04034b50u)
            return *error = "bad local header for " + e.name, false;
        // The local header's own lengths count, as its extra field may differ from the central
        // one: header at 100, name 5, extra 28 puts the data at 163.
        size_t data = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
        if (data + compressed > zip.size()) return *error = "data cut for " + e.name, false;
        e.data.assign(zip.begin() + long(data), zip.begin() + long(data + compressed));
        entries->push_back(std::move(e));
    }
    return true;
}

int RunShell(const std::string &command) {
    int status = std::system(command.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

std::string OutsideArchive(const std::string &name) {
    const char *folder = std::getenv("TARVEK_OUTSIDE_DATA");
    std::string base = folder && *folder ? folder : "";
    if (base.empty()) {
        // The repository is this file's folder less "tests/support"; the data lies beside it.
        std::string here = __FILE__;
        base = here.substr(0, here.rfind("/tests/support/")) + "/../shared/testdata/outside";
    }
    struct stat info;
    if (stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::string();
    return base + "/" + name;
}

std::string FixtureTempDir(const std::string &tag) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvek-" + tag + "-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return std::string();
    std::string dir(name.data());
    static std::vector<std::string> made;
    // Registered once, after `made` is constructed, so the handler runs before the list is
    // destroyed.
    if (made.empty())
        std::atexit([] {
            for (const auto &d : made) RunShell("rm -rf '" + d + "'");
        });
    made.push_back(dir);
    return dir;
}
