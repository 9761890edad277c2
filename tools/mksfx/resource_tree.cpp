/*
 * Flattens a three-level resource tree into a list, and builds such a tree from a list. Reading
 * recurses from the root at offset 0; a shared TreeReader carries the key collected on the way
 * down, and each data entry yields one Resource. Writing sorts the list, then appends directories,
 * data entries and data in that order, filling in links once their targets have offsets. Links
 * inside the tree are section offsets while data entries hold RVAs, so both directions need the
 * section's address.
 */
#include "tools/mksfx/resource_tree.h"

#include <algorithm>
#include <tuple>

#include "tools/mksfx/bytes.h"

namespace {

// A resource directory: 16 bytes (characteristics, time stamp, version, the numbers of named
// and numbered entries), then its entries of 8 bytes (name or id, then the offset of a
// subdirectory with the high bit set, or of a data entry).  A data entry: the data's RVA, its
// size, the code page and a reserved word.
constexpr uint32_t DirectorySize = 16;
constexpr uint32_t DirectoryNamedCount = 12;
constexpr uint32_t DirectoryIdCount = 14;
constexpr uint32_t EntrySize = 8;
constexpr uint32_t DataEntrySize = 16;
constexpr uint32_t HighBit = 0x80000000u;
constexpr int TreeDepth = 3; // type, name, language
constexpr uint32_t DataAlignment = 8;

struct TreeReader {
    const std::vector<uint8_t> &section;
    uint32_t rva;
    std::vector<Resource> *resources;
    std::string *error;
    uint32_t path[TreeDepth]; // type, id, language of the directory being read
    int directoriesRead;      // stops a tree whose links form a cycle
};

bool Fail(TreeReader &reader, const char *what) {
    *reader.error = what;
    return false;
}

bool ReadDirectory(TreeReader &reader, uint32_t offset, int depth) {
    const std::vector<uint8_t> &section = reader.section;
    // The count covers the whole tree, so it also caps the reads when many entries link to the
    // same directory. Nesting is limited separately by the depth check below.
    if (++reader.directoriesRead > 65536) return Fail(reader, "its resource directories loop");
    if (uint64_t(offset) + DirectorySize > section.size())
        return Fail(reader, "a resource directory lies outside the resource section");
    const uint8_t *directory = &section[offset];
    uint32_t named = Get16(directory + DirectoryNamedCount);
    uint32_t count = named + Get16(directory + DirectoryIdCount);
    if (named) return Fail(reader, "it has resources named with strings, which mksfx cannot edit");
    // With the whole entry table checked here, the loop can read entries without further tests.
    if (uint64_t(offset) + DirectorySize + uint64_t(count) * EntrySize > section.size())
        return Fail(reader, "a resource directory runs past the resource section");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *entry = directory + DirectorySize + i * EntrySize;
        // Deeper calls overwrite only the later elements, so at a data entry the path holds its
        // complete type, id and language.
        reader.path[depth] = Get32(entry);
        uint32_t target = Get32(entry + 4);
        bool isDirectory = (target & HighBit) != 0;
        // Depths 0 and 1 must link to directories and depth 2 to data entries, which also keeps
        // `depth` inside the three elements of path.
        if (isDirectory != (depth + 1 < TreeDepth))
            return Fail(reader, "its resource tree is not three levels deep");
        if (isDirectory) {
            if (!ReadDirectory(reader, target & ~HighBit, depth + 1)) return false;
            continue;
        }
        if (uint64_t(target) + DataEntrySize > section.size())
            return Fail(reader, "a resource data entry lies outside the resource section");
        uint32_t dataRva = Get32(&section[target]);
        uint32_t size = Get32(&section[target + 4]);
        // The first test keeps the subtraction from wrapping, and the 64-bit sum does the same for
        // a huge size. With rva 0x5000, data at 0x5100 and size 0x40, the section must have at
        // least 0x140 bytes.
        if (dataRva < reader.rva || uint64_t(dataRva - reader.rva) + size > section.size())
            return Fail(reader, "a resource's data lies outside the resource section");
        Resource resource{
            reader.path[0], reader.path[1], reader.path[2], Get32(&section[target + 8]), {}};
        auto from = section.begin() + (dataRva - reader.rva);
        resource.data.assign(from, from + size);
        reader.resources->push_back(std::move(resource));
    }
    return true;
}

// Appends a directory header with `count` numbered entries; the entries are filled later.
size_t AppendDirectory(std::vector<uint8_t> *out, size_t count) {
    size_t at = out->size();
    out->resize(at + DirectorySize + count * EntrySize, 0);
    Put16(&(*out)[at + DirectoryIdCount], uint32_t(count));
    return at;
}

// Works with offsets because appending to the vector can move its buffer. The slot must already
// exist, made by AppendDirectory.
void PutEntry(std::vector<uint8_t> *out, size_t directory, size_t index, uint32_t id,
              uint32_t target) {
    uint8_t *entry = &(*out)[directory + DirectorySize + index * EntrySize];
    Put32(entry, id);
    Put32(entry + 4, target);
}

} // namespace

// On failure the list may keep resources read before the damaged part, so it is complete only when
// the result is true.
bool ReadResourceTree(const std::vector<uint8_t> &section, uint32_t rva,
                      std::vector<Resource> *resources, std::string *error) {
    resources->clear();
    TreeReader reader{section, rva, resources, error, {}, 0};
    return ReadDirectory(reader, 0, 0);
}

std::vector<uint8_t> WriteResourceTree(std::vector<Resource> resources, uint32_t rva) {
    // Sorting also puts equal types, and equal ids within a type, next to each other, which runEnd
    // relies on.
    std::sort(resources.begin(), resources.end(), [](const Resource &a, const Resource &b) {
        return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
    });
    // Ranges [begin, end) of the resources that share a type, and within it an id.
    auto runEnd = [&](size_t begin, bool sameId) {
        size_t end = begin;
        // The resource at `begin` matches itself, so the result is at least begin + 1 and the
        // loops that step by runEnd advance.
        while (end < resources.size() && resources[end].type == resources[begin].type &&
               (!sameId || resources[end].id == resources[begin].id))
            ++end;
        return end;
    };
    std::vector<uint8_t> out;
    std::vector<size_t> dataEntryOf(resources.size());
    std::vector<std::pair<size_t, size_t>> languageDirectories; // directory, first resource
    size_t typeCount = 0;
    for (size_t i = 0; i < resources.size(); i = runEnd(i, false)) ++typeCount;
    // Entries are counted before each directory is appended, because the next one starts right
    // behind its table. For type 3 with ids 1 and 2 and type 16 with id 1, one language each: root
    // at 0, type 3 at 32, its language directories at 64 and 88, type 16 at 112, its language
    // directory at 136, data entries from 160, data from 208.
    size_t root = AppendDirectory(&out, typeCount);
    size_t typeIndex = 0;
    for (size_t type = 0; type < resources.size(); type = runEnd(type, false), ++typeIndex) {
        size_t typeEnd = runEnd(type, false);
        size_t idCount = 0;
        for (size_t i = type; i < typeEnd; i = runEnd(i, true)) ++idCount;
        size_t typeDirectory = AppendDirectory(&out, idCount);
        PutEntry(&out, root, typeIndex, resources[type].type, uint32_t(typeDirectory) | HighBit);
        size_t idIndex = 0;
        for (size_t id = type; id < typeEnd; id = runEnd(id, true), ++idIndex) {
            size_t idEnd = runEnd(id, true);
            size_t languageDirectory = AppendDirectory(&out, idEnd - id);
            PutEntry(&out, typeDirectory, idIndex, resources[id].id,
                     uint32_t(languageDirectory) | HighBit);
            // The language entries must wait, since data entries get their offsets only after the
            // last directory.
            languageDirectories.emplace_back(languageDirectory, id);
        }
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        dataEntryOf[i] = out.size();
        out.resize(out.size() + DataEntrySize, 0);
    }
    for (const auto &directory : languageDirectories) {
        size_t first = directory.second;
        for (size_t i = first; i < runEnd(first, true); ++i)
            PutEntry(&out, directory.first, i - first, resources[i].language,
                     uint32_t(dataEntryOf[i]));
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        // Padding comes before the address is taken: data ending at 218 is followed by data at
        // 224.
        out.resize((out.size() + DataAlignment - 1) / DataAlignment * DataAlignment, 0);
        // Fetched anew for each resource and used before the insert below, since growing the
        // vector can invalidate the pointer.
        uint8_t *entry = &out[dataEntryOf[i]];
        Put32(entry, rva + uint32_t(out.size()));
        Put32(entry + 4, uint32_t(resources[i].data.size()));
        Put32(entry + 8, resources[i].codePage);
        out.insert(out.end(), resources[i].data.begin(), resources[i].data.end());
    }
    return out;
}
