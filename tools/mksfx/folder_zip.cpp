#include "tools/mksfx/folder_zip.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/utf8.h"
#include "tools/mksfx/bytes.h"
#include "tools/mksfx/output_file.h"
#include "tools/mksfx/report.h"
#include "tools/mksfx/zip_writer.h"

namespace {

// The longest name the self-extractor's name buffer takes.
constexpr size_t MaxEntryName = 260;
// Bytes read from a file per compression step.
constexpr size_t ReadChunkSize = 1 << 18;
// zlib's raw Deflate: a negative window size means no zlib header or trailer.
constexpr int RawDeflateWindowBits = -15;
constexpr int DeflateMemoryLevel = 8;

// Header values of the entries written here (Zip application note): made by version 2.0 on an
// MS-DOS file system; version 1.0 suffices for stored entries and folders, 2.0 for Deflate;
// flag bit 1 marks Deflate at maximum compression; attributes are MS-DOS ones.
constexpr uint16_t MadeByDosV20 = 20;
constexpr uint16_t NeededForStored = 10;
constexpr uint16_t NeededForDeflate = 20;
constexpr uint16_t FlagMaximumCompression = 1u << 1;
// Flag bit 11: the name is UTF-8.  Set for every name that is not ASCII, the names of a folder
// on this system being UTF-8; an ASCII name is the same in every code page and goes unmarked.
constexpr uint16_t FlagUtf8Name = 1u << 11;
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflate = 8;
constexpr uint32_t DosAttributeDirectory = 0x10;
// The extended-timestamp extra field (Info-ZIP's "UT", id 0x5455): after its id and size, a
// flags byte (bit 0: the modification time follows) and the modification time in seconds since
// 1970-01-01 UTC as a signed 32-bit number.  The same in local and central headers when only
// the modification time is given.
constexpr uint16_t TimestampExtraId = 0x5455;
constexpr uint8_t TimestampHasModification = 1;
constexpr uint16_t TimestampDataSize = 5;
constexpr uint32_t DosAttributeArchive = 0x20;

// The flags that an entry's name needs: FlagUtf8Name when it is not ASCII.
uint16_t NameFlags(const std::string &name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return FlagUtf8Name;
    return 0;
}

struct FolderItem {
    std::string name;    // entry name, "/" between folders, a folder's with a trailing "/"
    std::string path;    // where it is on disk
    bool isFolder;       // a folder entry
    uint16_t time, date; // its modification time, MS-DOS local time
    time_t modified;     // the same as the system gives it
};

struct FolderState {
    bool followLinks = false;        // --follow-links
    std::vector<FolderItem> items;   // the entries, sorted by name
    std::vector<uint8_t> readBuffer; // one chunk of file data
    std::vector<uint8_t> packBuffer; // compressed output of one chunk
};
FolderState Folder;

bool Refuse(const std::string &path, const char *what) {
    ReportError("%s: %s", path.c_str(), what);
    return false;
}

// MS-DOS date and time of `when` in local time.  Odd seconds round up (the format counts two-
// second steps; an extracted file is then never older than its source); times outside the
// format's years 1980 to 2107 are clamped to its ends.
void ToDosTime(time_t when, uint16_t *time, uint16_t *date) {
    struct tm local;
    if (!localtime_r(&when, &local)) local = tm();
    if (local.tm_sec % 2) {
        when += 1;
        localtime_r(&when, &local);
    }
    int year = local.tm_year + 1900;
    if (year < 1980) {
        *time = 0;
        *date = (1 << 5) | 1; // 1980-01-01
        return;
    }
    if (year > 2107) {
        *time = uint16_t((23 << 11) | (59 << 5) | 29);
        *date = uint16_t((127 << 9) | (12 << 5) | 31); // 2107-12-31 23:59:58
        return;
    }
    *time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    *date = uint16_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// What a symbolic link points to, as written in it, for messages.
std::string LinkText(const std::string &path) {
    char text[4096];
    ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length > 0 ? std::string(text, size_t(length)) : std::string("?");
}

// The absolute path without links of `path`; empty when it does not exist.
std::string RealPath(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    std::string result = real ? real : "";
    std::free(real);
    return result;
}

// Checks the symbolic link at `path` against Folder's rules: followed only with --follow-links,
// only to something inside the folder being packed, and never to a folder that holds the link
// (`open` lists the real paths of the folders being scanned).
bool CheckLink(const std::string &path, const std::vector<std::string> &open) {
    std::string text = LinkText(path);
    std::string what;
    if (!Folder.followLinks) {
        what = "a symbolic link (to " + text + "); pass --follow-links to pack what it points " +
               "to, or put a copy in its place";
        return Refuse(path, what.c_str());
    }
    std::string target = RealPath(path);
    if (target.empty()) {
        what = "a symbolic link to " + text + ", which does not exist; remove it or make it " +
               "point into the folder";
        return Refuse(path, what.c_str());
    }
    const std::string &root = open.front();
    if (target != root && target.compare(0, root.size() + 1, root + "/") != 0) {
        what = "a symbolic link to " + text + ", which lies outside the folder; put a copy of " +
               "it into the folder instead";
        return Refuse(path, what.c_str());
    }
    if (std::find(open.begin(), open.end(), target) != open.end()) {
        what = "a symbolic link to " + text + ", a folder that holds the link itself; remove " +
               "the link";
        return Refuse(path, what.c_str());
    }
    return true;
}

// The extended-timestamp extra field for modification time `when`; empty when `when` does not
// fit its 32 bits (the MS-DOS time then stands alone).
std::string TimestampExtra(time_t when) {
    if (when < INT32_MIN || when > INT32_MAX) return std::string();
    uint32_t seconds = uint32_t(int32_t(when));
    std::vector<uint8_t> field;
    Append16(&field, TimestampExtraId);
    Append16(&field, TimestampDataSize);
    field.push_back(TimestampHasModification);
    Append32(&field, seconds);
    return std::string(field.begin(), field.end());
}

// Adds the items under `path` (entry names starting with `prefix`) to Folder.items; `open`
// holds the real paths of the folders from the one being packed down to this one.
bool ScanTree(const std::string &path, const std::string &prefix, std::vector<std::string> *open) {
    DIR *directory = opendir(path.c_str());
    if (!directory) return Refuse(path, std::strerror(errno));
    std::vector<std::string> names;
    while (struct dirent *found = readdir(directory))
        if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0)
            names.push_back(found->d_name);
    closedir(directory);
    for (const std::string &name : names) {
        std::string itemPath = path + "/" + name;
        struct stat link, target;
        if (lstat(itemPath.c_str(), &link) != 0) return Refuse(itemPath, std::strerror(errno));
        if (S_ISLNK(link.st_mode) && !CheckLink(itemPath, *open)) return false;
        if (stat(itemPath.c_str(), &target) != 0) return Refuse(itemPath, std::strerror(errno));
        FolderItem item;
        item.path = itemPath;
        item.isFolder = S_ISDIR(target.st_mode);
        item.name = prefix + name + (item.isFolder ? "/" : "");
        item.modified = target.st_mtime;
        ToDosTime(target.st_mtime, &item.time, &item.date);
        if (!item.isFolder && !S_ISREG(target.st_mode))
            return Refuse(itemPath, "neither a file nor a folder");
        if (!item.isFolder && uint64_t(target.st_size) > UINT32_MAX)
            return Refuse(itemPath, "a file of 4 GiB or more; the self-extractor reads 32-bit "
                                    "Zip records only");
        if (!IsValidUtf8(name.c_str()))
            return Refuse(itemPath, "a name that is not UTF-8, which the self-extractor could "
                                    "not create (rename it)");
        if (item.name.size() > MaxEntryName) {
            char what[160];
            std::snprintf(what, sizeof what,
                          "entry name of %zu bytes; the self-extractor takes at most %zu",
                          item.name.size(), MaxEntryName);
            return Refuse(itemPath, what);
        }
        Folder.items.push_back(item);
        if (!item.isFolder) continue;
        open->push_back(RealPath(itemPath));
        bool scanned = ScanTree(itemPath, item.name, open);
        open->pop_back();
        if (!scanned) return false;
    }
    return true;
}

// Streams the open `file` into the output as raw Deflate and takes its CRC and sizes.  Sets
// *smaller when the compressed data came out smaller than the file.
bool DeflateFile(FILE *file, const std::string &path, ZipEntry *entry, bool *smaller) {
    z_stream stream = {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, RawDeflateWindowBits,
                     DeflateMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return Refuse(path, "cannot start the compressor");
    uint64_t read = 0, written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {
        size_t count = std::fread(Folder.readBuffer.data(), 1, Folder.readBuffer.size(), file);
        if (std::ferror(file)) ok = Refuse(path, std::strerror(errno));
        flush = count < Folder.readBuffer.size() ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, Folder.readBuffer.data(), uInt(count));
        read += count;
        stream.next_in = Folder.readBuffer.data();
        stream.avail_in = uInt(count);
        do {
            stream.next_out = Folder.packBuffer.data();
            stream.avail_out = uInt(Folder.packBuffer.size());
            deflate(&stream, flush);
            size_t produced = Folder.packBuffer.size() - stream.avail_out;
            ok = ok && WriteOutput(Folder.packBuffer.data(), produced);
            written += produced;
        } while (ok && stream.avail_out == 0);
    }
    deflateEnd(&stream);
    if (!ok) return false;
    if (read > UINT32_MAX) return Refuse(path, "grew to 4 GiB or more while being read");
    *smaller = written < read;
    entry->crc = uint32_t(crc);
    entry->compressedSize = uint32_t(written);
    entry->uncompressedSize = uint32_t(read);
    return true;
}

// Copies the open `file` (from its start) into the output as stored data.
bool StoreFile(FILE *file, const std::string &path, ZipEntry *entry) {
    std::rewind(file);
    uint64_t read = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t count;
    while ((count = std::fread(Folder.readBuffer.data(), 1, Folder.readBuffer.size(), file))) {
        crc = crc32(crc, Folder.readBuffer.data(), uInt(count));
        read += count;
        if (!WriteOutput(Folder.readBuffer.data(), count)) return false;
    }
    if (std::ferror(file)) return Refuse(path, std::strerror(errno));
    if (read > UINT32_MAX) return Refuse(path, "grew to 4 GiB or more while being read");
    entry->method = MethodStored;
    entry->versionNeeded = NeededForStored;
    entry->flags = NameFlags(entry->name);
    entry->crc = uint32_t(crc);
    entry->compressedSize = entry->uncompressedSize = uint32_t(read);
    return true;
}

// Writes one file entry: header first, then the data, then the header again with the real
// method, CRC and sizes.
bool ZipFile(const FolderItem &item, ZipEntry *entry) {
    FILE *file = std::fopen(item.path.c_str(), "rb");
    if (!file) return Refuse(item.path, std::strerror(errno));
    entry->method = MethodDeflate;
    entry->versionNeeded = NeededForDeflate;
    entry->flags = FlagMaximumCompression | NameFlags(entry->name);
    entry->externalAttributes = DosAttributeArchive;
    bool smaller = false;
    bool ok = WriteLocalHeader(entry);
    uint64_t dataStart = OutputPosition();
    ok = ok && DeflateFile(file, item.path, entry, &smaller);
    if (ok && !smaller) ok = TruncateOutput(dataStart) && StoreFile(file, item.path, entry);
    std::fclose(file);
    return ok && RewriteLocalHeader(*entry);
}

} // namespace

bool ScanFolder(const std::string &path, bool followLinks) {
    Folder = FolderState();
    Folder.followLinks = followLinks;
    std::vector<std::string> open = {RealPath(path)};
    if (!ScanTree(path, "", &open)) return false;
    std::sort(Folder.items.begin(), Folder.items.end(),
              [](const FolderItem &a, const FolderItem &b) { return a.name < b.name; });
    return true;
}

std::vector<std::string> ScannedNames() {
    std::vector<std::string> names;
    for (const FolderItem &item : Folder.items) names.push_back(item.name);
    return names;
}

bool ZipFolder() {
    Folder.readBuffer.resize(ReadChunkSize);
    Folder.packBuffer.resize(ReadChunkSize);
    for (const FolderItem &item : Folder.items) {
        ZipEntry entry;
        entry.versionMadeBy = MadeByDosV20;
        entry.time = item.time;
        entry.date = item.date;
        entry.name = item.name;
        entry.localExtra = entry.centralExtra = TimestampExtra(item.modified);
        bool ok;
        if (item.isFolder) {
            entry.versionNeeded = NeededForStored;
            entry.externalAttributes = DosAttributeDirectory;
            entry.flags = NameFlags(entry.name);
            ok = WriteLocalHeader(&entry);
        } else {
            ok = ZipFile(item, &entry);
        }
        if (!ok || !FinishEntry(entry)) return false;
    }
    return true;
}
