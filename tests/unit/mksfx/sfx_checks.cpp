/*
 * Loads a finished self-extractor and checks its parts by hand-parsing bytes at fixed offsets.
 * ReadFinished comes first: its parsed header supplies the first local offset where the archive
 * walk starts and the end record offset where it must finish. Parsing helpers return false for a
 * bad file, while ExpectSameEntries reports through GoogleTest. RangeCrc runs on the program's
 * global CRC state, so its calls must not overlap.
 */
#include "sfx_checks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/crc32.h"

// Fills *file in stages, so a failure leaves the earlier parts set. Each return assigns the reason
// first and then yields false through the comma operator.
bool ReadFinished(const std::string &path, FinishedFile *file, std::string *error) {
    file->bytes = ReadFileBytes(path);
    if (file->bytes.empty()) return *error = "cannot read " + path, false;
    if (!ReadPe(file->bytes, &file->pe)) return *error = "no PE headers", false;
    if (!ReadStubFields(file->bytes, &file->header)) return *error = "no StubHeader", false;
    return true;
}

bool WalkLikeTheProgram(const FinishedFile &file, std::vector<ZipFixtureEntry> *entries,
                        std::string *error) {
    const std::vector<uint8_t> &b = file.bytes;
    entries->clear();
    size_t at = file.header.firstLocal;
    // Captures `at` by reference, so the message gives the walk's position at the moment of
    // failure.
    auto fail = [&](const std::string &why) {
        *error = why + " at offset " + std::to_string(at);
        return false;
    };
    while (at + 4 <= b.size()) {
        uint32_t signature = Read32(b, at);
        if (signature == 0x04034b50u) {
            if (at + 30 > b.size()) return fail("local header cut");
            ZipFixtureEntry e;
            e.flags = uint16_t(Read16(b, at + 6));
            e.method = uint16_t(Read16(b, at + 8));
            e.time = uint16_t(Read16(b, at + 10));
            e.date = uint16_t(Read16(b, at + 12));
            e.crc = Read32(b, at + 14);
            uint32_t compressed = Read32(b, at + 18);
            e.uncompressedSize = Read32(b, at + 22);
            uint32_t nameLength = Read16(b, at + 26), extra = Read16(b, at + 28);
            if (nameLength > 260) return fail("name over 260 bytes");
            size_t data = at + 30 + nameLength + extra;
            // Also bounds the name and extra field, which lie before the data.
            if (data + compressed > b.size()) return fail("entry data cut");
            e.name.assign(reinterpret_cast<const char *>(&b[at + 30]), nameLength);
            e.data.assign(b.begin() + long(data), b.begin() + long(data + compressed));
            at = data + compressed;
            // Bit 3 announces a descriptor. `at` is already past the data, so a failure here
            // reports the descriptor's offset, not the entry's.
            if (e.flags & 8) {
                if (at + 16 > b.size() || Read32(b, at) != 0x08074b50u)
                    return fail("no data descriptor with signature");
                if (Read32(b, at + 4) != e.crc || Read32(b, at + 8) != compressed ||
                    Read32(b, at + 12) != e.uncompressedSize)
                    return fail("data descriptor disagrees with the local header");
                at += 16;
            }
            entries->push_back(std::move(e));
        } else if (signature == 0x02014b50u) {
            if (at + 46 > b.size()) return fail("central header cut");
            if (Read16(b, at + 28) > 260) return fail("central name over 260 bytes");
            // Skips name, extra field and comment: lengths 5, 0 and 13 advance by 64. Lengths that
            // overrun the file end the loop and give "no end record".
            at += 46 + Read16(b, at + 28) + Read16(b, at + 30) + Read16(b, at + 32);
        } else if (signature == 0x06054b50u) {
            if (at != file.header.endRecord) return fail("end record not at the stored offset");
            if (at + 22 + Read16(b, at + 20) != b.size())
                return fail("end record comment does not end the file");
            return true;
        } else {
            return fail("unknown signature");
        }
    }
    return fail("no end record");
}

// `zeroAt` is an offset into `bytes`, not into the range: with start 100 and zeroAt 108, copy
// bytes 8 to 11 are cleared. A field outside the range makes at() throw.
uint32_t RangeCrc(const std::vector<uint8_t> &bytes, size_t start, size_t end, size_t zeroAt) {
    std::vector<uint8_t> copy(bytes.begin() + long(start), bytes.begin() + long(end));
    for (size_t i = 0; i < 4; ++i) copy.at(zeroAt - start + i) = 0;
    BuildCrcTable();
    // Reset on each call, or the previous range's CRC would carry into this one.
    RunningCrc = 0xFFFFFFFFu;
    UpdateCrc(copy.data(), copy.size());
    return ~RunningCrc;
}

bool InflateExactly(const std::vector<uint8_t> &bytes, size_t offset, size_t length,
                    std::string *text) {
    z_stream stream = {};
    // Negative window bits select raw Deflate, with no zlib header or trailer.
    if (inflateInit2(&stream, -15) != Z_OK) return false;
    std::vector<uint8_t> input(bytes.begin() + long(offset), bytes.begin() + long(offset + length));
    // Output over 65536 bytes cannot reach Z_STREAM_END, so it counts as a failure.
    std::vector<uint8_t> output(65536);
    stream.next_in = input.data();
    stream.avail_in = uInt(input.size());
    stream.next_out = output.data();
    stream.avail_out = uInt(output.size());
    int status = inflate(&stream, Z_FINISH);
    // Leftover input means the stream ended before the range did.
    bool exact = status == Z_STREAM_END && stream.avail_in == 0;
    text->assign(reinterpret_cast<const char *>(output.data()), stream.total_out);
    inflateEnd(&stream);
    return exact;
}

// "a\0\0b" gives "a", "" and "b"; an empty block gives no fields.
std::vector<std::string> SplitFields(const std::string &block) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        fields.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

void ExpectSameEntries(const std::vector<ZipFixtureEntry> &expected,
                       const std::vector<ZipFixtureEntry> &actual) {
    // Stops here on a mismatch, since the loop indexes both lists by the expected size. Order
    // matters too.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + expected[i].name);
        EXPECT_EQ(expected[i].name, actual[i].name);
        EXPECT_EQ(expected[i].flags, actual[i].flags);
        EXPECT_EQ(expected[i].method, actual[i].method);
        EXPECT_EQ(expected[i].time, actual[i].time);
        EXPECT_EQ(expected[i].date, actual[i].date);
        EXPECT_EQ(expected[i].crc, actual[i].crc);
        EXPECT_EQ(expected[i].uncompressedSize, actual[i].uncompressedSize);
        EXPECT_TRUE(expected[i].data == actual[i].data) << "data differs";
    }
}
