/*
 * Decodes the headers, resources and StubHeader of a PE32 file from bytes in memory. ReadPe comes
 * first: its PeFile tells PeChecksum where the checksum field lies and gives RvaToOffset the
 * sections that turn the addresses in the resource tree into file offsets. ReadStubFields and
 * CountMarkers need just the bytes, since they search for the marker. Read16 and Read32 go through
 * at(), so a read past the end throws std::out_of_range.
 */
#include "pe_reader.h"

#include <algorithm>

namespace {
const uint8_t Marker[8] = {'Q', 'J', 'X', 1, 's', 'f', 'x', 2};
}

uint32_t Read16(const std::vector<uint8_t> &bytes, size_t at) {
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8;
}
uint32_t Read32(const std::vector<uint8_t> &bytes, size_t at) {
    return Read16(bytes, at) | Read16(bytes, at + 2) << 16;
}

bool ReadPe(const std::vector<uint8_t> &bytes, PeFile *pe) {
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    size_t nt = Read32(bytes, 60);
    // 248 bytes are the signature (4), the file header (20) and a PE32 optional header (96, then
    // 16 directories of 8), so the fixed offsets read below lie inside the file.
    if (nt + 248 > bytes.size() || Read32(bytes, nt) != 0x4550) return false;
    pe->ntHeaders = uint32_t(nt);
    pe->characteristics = Read16(bytes, nt + 22);
    size_t optional = nt + 24;
    for (uint32_t i = 0; i < 16; ++i) {
        pe->directoryRva[i] = Read32(bytes, optional + 96 + 8 * i);
        pe->directorySize[i] = Read32(bytes, optional + 100 + 8 * i);
    }
    pe->entryPoint = Read32(bytes, optional + 16);
    pe->sectionAlignment = Read32(bytes, optional + 32);
    pe->fileAlignment = Read32(bytes, optional + 36);
    pe->sizeOfImage = Read32(bytes, optional + 56);
    pe->sizeOfHeaders = Read32(bytes, optional + 60);
    pe->checkSum = Read32(bytes, optional + 64);
    uint32_t count = Read16(bytes, nt + 6);
    // The section table starts after the optional header, whose size the file header states.
    size_t table = optional + Read16(bytes, nt + 20);
    pe->sections.clear();
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = table + 40 * i;
        if (at + 40 > bytes.size()) return false;
        PeSection s;
        s.name.assign(reinterpret_cast<const char *>(&bytes[at]), 8);
        // A name that fills all 8 bytes has no terminator: find gives npos and min keeps the 8.
        s.name.resize(std::min(s.name.find('\0'), s.name.size()));
        s.virtualSize = Read32(bytes, at + 8);
        s.virtualAddress = Read32(bytes, at + 12);
        s.rawSize = Read32(bytes, at + 16);
        s.rawPointer = Read32(bytes, at + 20);
        s.characteristics = Read32(bytes, at + 36);
        pe->sections.push_back(s);
    }
    return true;
}

uint32_t PeChecksum(const std::vector<uint8_t> &bytes, const PeFile &pe) {
    size_t field = pe.ntHeaders + 24 + 64;
    auto byte = [&](size_t at) -> uint32_t {
        return at >= bytes.size() || (at >= field && at < field + 4) ? 0 : bytes[at];
    };
    uint32_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 2) {
        sum += byte(at) | byte(at + 1) << 8;
        // Folding at once keeps the sum within 16 bits: 0xFFFF + 2 = 0x10001 becomes 1 + 1 = 2.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + uint32_t(bytes.size());
}

bool ReadStubFields(const std::vector<uint8_t> &bytes, StubFields *fields) {
    auto found = std::search(bytes.begin(), bytes.end(), std::begin(Marker), std::end(Marker));
    // The last field read starts at 54 and takes 4 bytes, hence 58.
    if (found == bytes.end() || size_t(bytes.end() - found) < 58) return false;
    size_t at = size_t(found - bytes.begin());
    fields->offset = at;
    fields->storedCrc = Read32(bytes, at + 8);
    fields->firstLocal = Read32(bytes, at + 12);
    fields->customization = Read32(bytes, at + 16);
    fields->endRecord = Read32(bytes, at + 20);
    fields->totalSize = Read32(bytes, at + 24);
    fields->flags = Read32(bytes, at + 28);
    fields->completion = uint16_t(Read16(bytes, at + 42));
    fields->entryPoint = Read32(bytes, at + 54);
    return true;
}

size_t CountMarkers(const std::vector<uint8_t> &bytes) {
    size_t count = 0;
    for (auto at = bytes.begin();; ++at) {
        at = std::search(at, bytes.end(), std::begin(Marker), std::end(Marker));
        if (at == bytes.end()) return count;
        ++count;
    }
}

size_t RvaToOffset(const PeFile &pe, uint32_t rva) {
    // Raw size sets the limit, so an address in a section's zero-filled tail is not found. With a
    // section at 0x1000 stored at 0x400, address 0x1010 gives 0x410.
    for (const PeSection &s : pe.sections)
        if (rva >= s.virtualAddress && rva < s.virtualAddress + s.rawSize)
            return s.rawPointer + (rva - s.virtualAddress);
    return 0;
}

namespace {

// Walks one directory of the tree at file offset `base` + `offset`; `path` holds the type and
// name of the levels above.
bool WalkDirectory(const std::vector<uint8_t> &bytes, const PeFile &pe, size_t base, size_t offset,
                   int level, uint32_t path[3], std::vector<PeResource> *out) {
    size_t at = base + offset;
    // The level limit also ends the recursion when a directory points back to itself or to one
    // above it.
    if (level > 2 || at + 16 > bytes.size() || Read16(bytes, at + 12) != 0) return false;
    uint32_t count = Read16(bytes, at + 14);
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = at + 16 + 8 * i;
        path[level] = Read32(bytes, entry);
        uint32_t target = Read32(bytes, entry + 4);
        // The high bit marks a subdirectory; the other 31 bits are its offset from `base`.
        if (target & 0x80000000u) {
            if (!WalkDirectory(bytes, pe, base, target & 0x7FFFFFFFu, level + 1, path, out))
                return false;
            continue;
        }
        if (level != 2 || base + target + 16 > bytes.size()) return false;
        // Unlike the offsets in the tree, a data entry gives a relative address, so it goes
        // through the section table.
        size_t data = RvaToOffset(pe, Read32(bytes, base + target));
        size_t size = Read32(bytes, base + target + 4);
        if (data == 0 || data + size > bytes.size()) return false;
        out->push_back(PeResource{
            path[0], path[1], path[2],
            std::vector<uint8_t>(bytes.begin() + long(data), bytes.begin() + long(data + size))});
    }
    return true;
}

} // namespace

bool ReadResources(const std::vector<uint8_t> &bytes, const PeFile &pe,
                   std::vector<PeResource> *resources) {
    resources->clear();
    // Data directory 2 is the resource table.
    size_t base = RvaToOffset(pe, pe.directoryRva[2]);
    uint32_t path[3] = {};
    return base != 0 && WalkDirectory(bytes, pe, base, 0, 0, path, resources);
}
