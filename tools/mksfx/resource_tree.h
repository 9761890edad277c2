// The resources of a PE image as a flat list, read from and written back to the tree of
// resource directories that a resource section holds (PE/COFF format: type, name and language
// levels, then data entries whose data lies in the same section).  Only numbered resources are
// handled; the stub has no named ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Resource types (winuser.h).
constexpr uint32_t ResourceIcon = 3;
constexpr uint32_t ResourceIconGroup = 14;
constexpr uint32_t ResourceVersion = 16;
constexpr uint32_t ResourceManifest = 24;

struct Resource {
    uint32_t type;     // numbered type
    uint32_t id;       // numbered name
    uint32_t language; // language id
    uint32_t codePage; // code page of the data entry
    std::vector<uint8_t> data;
};

// Reads the tree of the resource section `section`, which is mapped at `rva`, into *resources
// in the order of the tree.  False, with *error, when the tree is damaged, reaches outside the
// section, or names a resource or type with a string.
bool ReadResourceTree(const std::vector<uint8_t> &section, uint32_t rva,
                      std::vector<Resource> *resources, std::string *error);

// Lays out a resource section for `resources` mapped at `rva`: the directories (sorted by type,
// id and language, as the loader's binary search needs), the data entries, then the data, each
// on an 8-byte boundary.
std::vector<uint8_t> WriteResourceTree(std::vector<Resource> resources, uint32_t rva);
