#include "span_walk.h"

#include <algorithm>
#include <cstring>

#include "pe_reader.h"

namespace {

// The program's reader: one refill reads at most this many bytes.
constexpr size_t ChunkSize = 28672;
// The plain reads and the seek the program makes for a record's fixed parts.
constexpr size_t SignatureSize = 4, LocalFixedSize = 26, EndFixedSize = 18;
constexpr size_t EncryptionHeaderSize = 12, DescriptorSize = 16, MaxName = 260;

constexpr uint32_t LocalSig = 0x04034b50u, CentralSig = 0x02014b50u, EndSig = 0x06054b50u,
                   DigitalSig = 0x05054b50u;

// The walk's position: which volume is open and where in it.  A seek may leave the position
// beyond the volume's end, from where reads deliver nothing.
struct WalkState {
    const std::vector<std::vector<uint8_t>> *volumes; // the set
    size_t volume;                                    // the open volume
    uint64_t position;                                // offset in it
    SpanWalk *result;                                 // what is being read
};
WalkState Walk;

const std::vector<uint8_t> &Open() {
    return (*Walk.volumes)[Walk.volume];
}

// _lread: up to `count` bytes from the position; the number delivered.
size_t Read(uint8_t *into, size_t count) {
    const std::vector<uint8_t> &v = Open();
    size_t left = Walk.position < v.size() ? size_t(v.size() - Walk.position) : 0;
    size_t got = std::min(count, left);
    if (got > 0) std::memcpy(into, v.data() + Walk.position, got); // `into` may be null for 0
    Walk.position += got;
    return got;
}

// The next disk; false (and a failure) when the set has none.
bool ChangeVolume() {
    if (Walk.volume + 1 >= Walk.volumes->size()) {
        Walk.result->failure =
            "asks for disk " + std::to_string(Walk.volume + 2) + ", which the set does not have";
        return false;
    }
    ++Walk.volume;
    Walk.position = 0;
    return true;
}

bool ReadError(int code) {
    Walk.result->readError = code;
    Walk.result->failure =
        "read error " + std::to_string(code) + " on volume " + std::to_string(Walk.volume + 1);
    return false;
}

// A fixed part that is read again from the start of the next volume when it comes up short.
bool ReadFixed(uint8_t *into, size_t count, int errorCode) {
    if (Read(into, count) == count) return true;
    return ChangeVolume() && (Read(into, count) == count || ReadError(errorCode));
}

// RefillInput, chunk after chunk, for a stream of `count` bytes.
bool ReadStream(uint64_t count, std::vector<uint8_t> *data) {
    std::vector<uint8_t> chunk(ChunkSize);
    while (count > 0) {
        size_t n = size_t(std::min<uint64_t>(count, ChunkSize));
        size_t got = Read(chunk.data(), n);
        if (got != n) {
            if (!ChangeVolume()) return false;
            if (got == 0) got = Read(chunk.data(), n);
            if (got > 0) n = got;
        }
        if (got != n) return ReadError(2);
        data->insert(data->end(), chunk.begin(), chunk.begin() + long(got));
        count -= got;
    }
    return true;
}

// SkipEntryData until it returns 0: at most to the end of the volume per call.
bool SkipStream(uint64_t count) {
    while (count > 0) {
        uint64_t size = Open().size();
        if (Walk.position > size) return ReadError(2);
        uint64_t available = size - Walk.position;
        if (available >= count) {
            Walk.position += count;
            available = count;
        } else {
            if (!ChangeVolume()) return false;
            if (available == 0) {
                if (Open().empty()) return ReadError(2);
                available = std::min<uint64_t>(Open().size(), count);
                Walk.position = available;
            }
        }
        count -= available;
    }
    return true;
}

bool ReadLocalEntry(const std::set<std::string> &skip) {
    uint8_t fixed[LocalFixedSize];
    if (!ReadFixed(fixed, sizeof fixed, 3)) return false;
    std::vector<uint8_t> f(fixed, fixed + sizeof fixed);
    ZipFixtureEntry e;
    e.flags = uint16_t(Read16(f, 2));
    e.method = uint16_t(Read16(f, 4));
    e.time = uint16_t(Read16(f, 6));
    e.date = uint16_t(Read16(f, 8));
    e.crc = Read32(f, 10);
    uint32_t compressed = Read32(f, 14);
    e.uncompressedSize = Read32(f, 18);
    size_t nameLength = Read16(f, 22), extraLength = Read16(f, 24);
    if (nameLength > MaxName) return Walk.result->failure = "name over 260 bytes", false;
    e.name.resize(nameLength);
    if (Read(reinterpret_cast<uint8_t *>(&e.name[0]), nameLength) != nameLength)
        return ReadError(1);
    Walk.position += extraLength;
    bool folder = nameLength > 0 && (e.name.back() == '/' || e.name.back() == '\\');
    if (folder) {
        if (e.uncompressedSize == 0) Walk.position += compressed;
    } else if (skip.count(e.name)) {
        if (!SkipStream(compressed)) return false;
    } else {
        uint64_t stream = compressed;
        if (e.flags & 1) {
            e.data.resize(std::min<size_t>(EncryptionHeaderSize, compressed));
            if (Read(e.data.data(), e.data.size()) != e.data.size()) return ReadError(14);
            stream -= e.data.size();
        }
        if (!ReadStream(stream, &e.data)) return false;
    }
    if (e.flags & 8) Walk.position += DescriptorSize;
    Walk.result->entries.push_back(std::move(e));
    return true;
}

} // namespace

SpanWalk WalkSpannedSet(const std::vector<std::vector<uint8_t>> &volumes, size_t start,
                        const std::set<std::string> &skip) {
    SpanWalk result;
    Walk = WalkState{&volumes, 0, start, &result};
    if (volumes.empty()) return result.failure = "no volumes", result;
    for (;;) {
        uint8_t bytes[SignatureSize];
        size_t volume = Walk.volume;
        if (Read(bytes, sizeof bytes) != sizeof bytes) {
            if (!ChangeVolume()) return result;
            volume = Walk.volume;
            if (Read(bytes, sizeof bytes) != sizeof bytes) return ReadError(8), result;
        }
        uint32_t signature = Read32(std::vector<uint8_t>(bytes, bytes + 4), 0);
        if (signature == LocalSig) {
            result.entryVolume.push_back(volume);
            if (!ReadLocalEntry(skip)) return result;
        } else if (signature == CentralSig) {
            return result;
        } else if (signature == EndSig || signature == DigitalSig) {
            uint8_t fixed[EndFixedSize];
            if (Read(fixed, sizeof fixed) != sizeof fixed) return ReadError(7), result;
            result.failure = "end record before any central directory header";
            return result;
        }
        // Spanning markers and 4-byte values that match no signature are stepped over.
    }
}
