/*
 * Proves a finished program sound by mapping it read-only and walking it front to back. CheckFile
 * resets the shared File state, then runs the checks as a chain that stops at the first failure.
 * The order matters: CheckHeaders fills in and bounds the StubHeader copy that the later checks
 * take their offsets from, and CheckEndRecord supplies the directory position that CheckEntries
 * walks. CheckEntries reads central headers and local records in step and, when asked, decodes
 * each entry through the stream in check_stream.cpp. Failures go through Damaged or ReportError,
 * findings to stdout.
 */
#include "tools/mksfx/check.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crypt/crypt.h"
#include "inflate/inflate.h"
#include "ppmddec/ppmddec.h"
#include "base/crc32.h"
#include "base/stream.h"
#include "base/stub_header.h"
#include "tools/mksfx/bytes.h"
#include "tools/mksfx/check_stream.h"
#include "tools/mksfx/report.h"
#include "tools/mksfx/zip_writer.h"

namespace {

constexpr uint8_t StubMarker[8] = {'Q', 'J', 'X', 0x01, 's', 'f', 'x', 0x02};
constexpr uint32_t PeSignature = 0x00004550; // "PE\0\0"
constexpr uint32_t MzSignature = 0x5A4D;     // "MZ"
constexpr uint32_t MaxEntryName = 260;       // the program's name buffer
// Counts terminators, not filled texts: a block of eight empty texts still inflates to eight NUL
// bytes.
constexpr uint32_t CustomizationFields = 8;

// What a message about a damaged file advises.
constexpr char Advice[] = "the file is damaged or has been changed since it was built (build it "
                          "again, or copy it again)";

// The file under check, shared by the functions below. `bytes` points into the mapping and is
// valid until CheckFile unmaps it; `header` is a copy and means nothing before CheckHeaders has
// succeeded.
struct CheckedFile {
    std::string path;
    const uint8_t *bytes = nullptr;
    uint64_t size = 0;
    StubHeaderRecord header = {};
    uint32_t headerOffset = 0;
    bool decodeData = true; // false: every check but decoding the entries' data
};
CheckedFile File;

bool Damaged(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The result is false in every case, so a check can report and fail in one return statement.
// CheckEntries also calls it without returning, to report a bad entry and go on to the next.
bool Damaged(const char *format, ...) {
    std::string advice = std::string("; ") + Advice;
    va_list args;
    va_start(args, format);
    ReportFileError(File.path, advice.c_str(), format, args);
    va_end(args);
    return false;
}

// Tells whether `count` bytes at `offset` lie inside the file. Subtracting from the size, after
// the offset is known to fit, avoids a sum that could wrap: with size 100, offset 90 and count 20,
// 20 is compared with 10 and refused. An empty range at the very end is accepted.
bool Holds(uint64_t offset, uint64_t count) {
    return offset <= File.size && count <= File.size - offset;
}

// The StubHeader, found by its marker, and the PE header it must agree with.
bool CheckHeaders() {
    const uint8_t *b = File.bytes;
    // The DOS header is 64 bytes long and e_lfanew fills its last four, so the size test has to
    // come before either field is read.
    if (File.size < 64 || Get16(b) != MzSignature) return Damaged("not a Windows program");
    uint32_t nt = Get32(b + PeLfanewOffset);
    // The range test comes first so that the signature, and the entry point read further down, are
    // inside the mapping.
    if (!Holds(nt, PeNtHeadersSize) || Get32(b + nt) != PeSignature)
        return Damaged("no PE header at e_lfanew");
    const uint8_t *end = b + File.size;
    const uint8_t *marker = std::search(b, end, StubMarker, StubMarker + 8);
    if (marker == end) return Damaged("no StubHeader (not a self-extractor built by mksfx)");
    // Starting one byte further on finds a second marker anywhere later in the file. With two of
    // them it would be unclear which record is the real one.
    if (std::search(marker + 1, end, StubMarker, StubMarker + 8) != end)
        return Damaged("the StubHeader marker occurs more than once");
    File.headerOffset = uint32_t(marker - b);
    if (!Holds(File.headerOffset, sizeof(StubHeaderRecord)))
        return Damaged("the StubHeader is cut short");
    // Copied rather than cast, because the marker may lie at an offset that does not suit the
    // record's alignment.
    std::memcpy(&File.header, marker, sizeof File.header);
    const StubHeaderRecord &h = File.header;
    if (h.completion == 0) return Damaged("its completion word is 0 (a stub, not a finished file)");
    if (h.entryPoint != Get32(b + nt + PeEntryPointOffset))
        return Damaged("the entry point %08x differs from the %08x recorded at build time",
                       Get32(b + nt + PeEntryPointOffset), h.entryPoint);
    if (h.flags & SfxSpanned)
        return Damaged("a spanned set, whose archive lies on its disks; --check reads "
                       "single-file programs only");
    // Later code leans on these bounds. CheckCustomization subtracts the block's offset from the
    // first local header, and CheckSelfCrc subtracts the position behind the stored CRC; both
    // differences would wrap if the order did not hold. A customization offset of 0 passes here
    // and means that there is no block.
    if (h.firstLocalHeader > File.size || h.customizationOffset > h.firstLocalHeader ||
        File.headerOffset + sizeof(StubHeaderRecord) > h.firstLocalHeader)
        return Damaged("the StubHeader's offsets (customization block %u, first local header %u) "
                       "do not fit the file of %llu bytes",
                       h.customizationOffset, h.firstLocalHeader,
                       static_cast<unsigned long long>(File.size));
    std::printf("%s: StubHeader at %u, entry point %08x\n", File.path.c_str(), File.headerOffset,
                h.entryPoint);
    return true;
}

// The self-check: the CRC-32 of the CRC range with the stored CRC taken as zero.
bool CheckSelfCrc() {
    const StubHeaderRecord &h = File.header;
    if (h.storedCrc == 0) {
        std::printf("%s: no self-check (stored CRC 0)\n", File.path.c_str());
        return true;
    }
    // With SfxCrcFromSections the range begins right behind the PE headers, else at byte 0.
    // CheckHeaders has already shown that these headers lie within the file.
    uint32_t start =
        (h.flags & SfxCrcFromSections) ? Get32(File.bytes + PeLfanewOffset) + PeNtHeadersSize : 0;
    uint32_t crcAt = File.headerOffset + uint32_t(offsetof(StubHeaderRecord, storedCrc));
    // The first piece below is crcAt - start bytes long, which would wrap to a huge count if the
    // range began after the stored CRC.
    if (start > crcAt) return Damaged("the self-check's range starts behind its own CRC");
    static const uint8_t zero[4] = {};
    // The CRC runs over three pieces, with four zero bytes in place of the stored value, since a
    // CRC cannot cover itself. For start 0, crcAt 1000 and a first local header at 5000 the pieces
    // are 1000, 4 and 3996 bytes, together the whole range. RunningCrc starts as all ones and is
    // inverted at the end, as CRC-32 requires.
    RunningCrc = 0xFFFFFFFFu;
    UpdateCrc(File.bytes + start, crcAt - start);
    UpdateCrc(zero, sizeof zero);
    UpdateCrc(File.bytes + crcAt + 4, h.firstLocalHeader - crcAt - 4);
    uint32_t crc = ~RunningCrc;
    if (crc != h.storedCrc)
        return Damaged("the self-check's CRC-32 over bytes %u to %u is %08x, the stored one "
                       "%08x (the program would stop as corrupt)",
                       start, h.firstLocalHeader, crc, h.storedCrc);
    std::printf("%s: self-check CRC-32 %08x over bytes %u to %u: good\n", File.path.c_str(), crc,
                start, h.firstLocalHeader);
    return true;
}

// The customization block: raw Deflate of eight NUL-terminated fields, within the program's
// limits.
bool CheckCustomization() {
    const StubHeaderRecord &h = File.header;
    if (h.customizationOffset == 0) return true;
    // The block has no length field that is read here: it is taken to fill the space up to the
    // first local header.
    uint32_t length = h.firstLocalHeader - h.customizationOffset;
    if (length > CustomizationMaxCompressed)
        return Damaged("customization block of %u bytes; the program reads at most %u", length,
                       CustomizationMaxCompressed);
    // The buffer is exactly as large as the inflated limit, so a block that needs more shows up as
    // OutputOverflow instead of being accepted.
    std::vector<uint8_t> fields(CustomizationMaxInflated);
    StartMemoryStream(File.bytes + h.customizationOffset, int32_t(length), fields.data(),
                      uint32_t(fields.size()));
    int result = 0;
    std::string failure;
    // The decoder may end by a jump out of Inflate instead of returning, so it runs under
    // RunDecoder. The output position and overflow flag are picked up before EndMemoryStream,
    // which is called on both paths.
    bool returned = RunDecoder([] { return Inflate(0); }, &result, &failure);
    size_t produced = size_t(OutputPointer - fields.data());
    bool overflow = OutputOverflow;
    EndMemoryStream();
    // Three ways to fail: the decoder was broken off and `failure` holds its message, it returned
    // a non-zero code, or its output did not fit.
    if (!returned || result != 0 || overflow) {
        const char *why = overflow ? "too long" : "bad Deflate data";
        return Damaged("the customization block does not inflate (%s)",
                       returned ? why : failure.c_str());
    }
    if (std::count(fields.begin(), fields.begin() + long(produced), '\0') != CustomizationFields)
        return Damaged("the customization block does not hold %u texts", CustomizationFields);
    std::printf("%s: customization block at %u: %u bytes, %zu inflated\n", File.path.c_str(),
                h.customizationOffset, length, produced);
    return true;
}

// What CheckEndRecord hands to CheckEntries: how many entries to walk, and where the central
// directory starts and how long it is.
struct EndRecord {
    uint32_t entries = 0;
    uint32_t directorySize = 0;
    uint32_t directoryOffset = 0;
};

// The end record at the StubHeader's offset, and the central directory right before it.
bool CheckEndRecord(EndRecord *end) {
    uint32_t at = File.header.endRecordOffset;
    if (at == 0) return Damaged("the StubHeader gives no end record offset");
    if (!Holds(at, EndRecordSize) || Get32(File.bytes + at) != EndRecordSignature)
        return Damaged("no end-of-central-directory record at offset %u", at);
    const uint8_t *record = File.bytes + at;
    end->entries = Get16(record + 10);
    end->directorySize = Get32(record + 12);
    end->directoryOffset = Get32(record + 16);
    uint32_t commentLength = Get16(record + 20);
    // Both disk numbers must be 0 and the count for this disk must equal the total count, which is
    // how a single-file archive looks.
    if (Get16(record + 4) != 0 || Get16(record + 6) != 0 || Get16(record + 8) != end->entries)
        return Damaged("the end record speaks of other disks");
    // A directory of 300 bytes at 5000 needs the end record at 5300. The sum is made in 64 bits so
    // that large values cannot wrap onto the right answer. As `at` is inside the file, equality
    // also puts the whole directory inside it, which ReadCentralHeader relies on.
    if (uint64_t(end->directoryOffset) + end->directorySize != at)
        return Damaged("the central directory (%u bytes at %u) does not end at the end record",
                       end->directorySize, end->directoryOffset);
    if (!Holds(at + EndRecordSize, commentLength))
        return Damaged("the end record's comment runs past the end of the file");
    if (HoldsEndRecordSignature(std::string(
            reinterpret_cast<const char *>(record + EndRecordSize), commentLength)))
        return Damaged("the archive comment holds an end-of-central-directory signature, which "
                       "Zip programs take for the end of the archive");
    // Bytes behind the comment are mentioned in the output but are no failure, since a signature
    // may be appended to a finished program.
    uint64_t after = File.size - (at + EndRecordSize + commentLength);
    std::printf("%s: end record at %u: %u entries, central directory at %u (%u bytes)%s\n",
                File.path.c_str(), at, end->entries, end->directoryOffset, end->directorySize,
                after ? ", more data after it (a signature?)" : "");
    return true;
}

// One entry as its central header gives it.
struct Entry {
    uint16_t flags, method, time;
    uint32_t crc, compressedSize, uncompressedSize, localOffset;
    std::string name;
};

// The decoder for method 0. It moves data through the same input and output calls as a real
// decoder, so decryption, counting and the CRC work alike. It has no error code of its own:
// missing data is noticed by DecodeEntry's size comparison.
int CopyStored() {
    const uint8_t *bytes = nullptr;
    int32_t count;
    while ((count = TakeChunk(&bytes)) > 0) PutOutput(bytes, uint32_t(count));
    return 0;
}

// An unknown method gets "?" so that its table row can still be printed; DecodeEntry reports the
// number itself.
const char *MethodName(uint32_t method) {
    switch (method) {
    case 0:
        return "Stored";
    case 8:
        return "Deflate";
    case 9:
        return "Deflate64";
    case 98:
        return "PPMd";
    default:
        return "?";
    }
}

// Decodes the entry's data with the program's decoders; returns what is wrong with it, or an
// empty text when it is good.  *note says what was done; *wrongPassword is set when what is
// wrong is the password.
std::string DecodeEntry(const Entry &e, const uint8_t *data, const std::string &password,
                        std::string *note, bool *wrongPassword) {
    char what[160];
    uint32_t size = e.compressedSize;
    // RefillInput decrypts whenever this flag is set, so it starts cleared and is set again only
    // once a password has fitted.
    CurrentEntry.flags = 0;
    if (e.flags & FlagEncrypted) {
        if (password.empty()) {
            *note = "encrypted, not decoded (give --password)";
            // The empty result counts as no problem: without a password an encrypted entry does
            // not fail the check, and the note says that its data was left alone.
            return "";
        }
        if (size < EncryptionHeaderSize) return "encrypted data shorter than its header";
        uint8_t header[EncryptionHeaderSize];
        // Taken as a copy, so that nothing has to write to the read-only mapping.
        std::memcpy(header, data, sizeof header);
        // The last byte of the encryption header is compared with a byte known from the entry: the
        // high byte of the time if a data descriptor follows, else that of the CRC. Time 0x6B2D
        // gives 0x6B, CRC 0x12345678 gives 0x12. One byte lets some wrong passwords through; those
        // surface below as damaged data, not as a password problem.
        uint8_t check =
            (e.flags & FlagDataDescriptor) ? uint8_t(e.time >> 8) : uint8_t(e.crc >> 24);
        if (!HeaderMatches(password.c_str(), header, check)) {
            *wrongPassword = true;
            return "the password does not fit its encryption header";
        }
        // The compressed size includes the encryption header, so the decoder gets that much less:
        // 112 bytes with the usual 12-byte header leave 100.
        data += EncryptionHeaderSize;
        size -= EncryptionHeaderSize;
        CurrentEntry.flags = EntryEncrypted;
    }
    int (*decoder)() = nullptr;
    switch (e.method) {
    case 0:
        decoder = CopyStored;
        break;
    case 8:
        decoder = [] { return Inflate(0); };
        break;
    case 9:
        decoder = [] { return Inflate(1); };
        break;
    case 98:
        decoder = DecodePpmd;
        break;
    default:
        std::snprintf(what, sizeof what, "method %u, which the program cannot decode", e.method);
        return what;
    }
    // Decoding starts from fresh counters, which the comparisons below read. Encrypted data must
    // already have its flag set here, as input is decrypted while it is being fetched.
    StartCheckStream(data, size);
    OutputRoom = e.uncompressedSize; // where the program stops a stream that goes on
    int result = 0;
    std::string failure;
    bool returned = RunDecoder(decoder, &result, &failure);
    if (returned && OutputCount > 0) FlushOutput(); // the rest, as the program's last write
    CurrentEntry.flags = 0;
    // Read after the final flush, since bytes still waiting in the output buffer are not yet part
    // of the CRC or of DecodedBytes.
    uint32_t crc = ~RunningCrc;
    if (!returned) return failure;
    // The causes are tested from the most telling to the least: a decoder's error code, then a
    // wrong length, then a wrong CRC, which would usually be off as well in the first two cases.
    if (result != 0) {
        std::snprintf(what, sizeof what, "the %s decoder stops with code %d", MethodName(e.method),
                      result);
        return what;
    }
    if (DecodedBytes != e.uncompressedSize) {
        std::snprintf(what, sizeof what, "decodes to %llu bytes, not %u",
                      static_cast<unsigned long long>(DecodedBytes), e.uncompressedSize);
        return what;
    }
    if (crc != e.crc) {
        std::snprintf(what, sizeof what, "CRC-32 %08x, not %08x", crc, e.crc);
        return what;
    }
    *note = (e.flags & FlagEncrypted) ? "decrypted, ok" : "ok";
    return "";
}

// Reads the central header at *at into *e; false, with a message, when it is not there.
bool ReadCentralHeader(uint32_t index, uint64_t *at, uint64_t directoryEnd, Entry *e) {
    const uint8_t *h = File.bytes + *at;
    // The range test stands before the signature test so that nothing beyond the directory is
    // read, for instance when the end record counts more entries than there are.
    if (*at + CentralHeaderSize > directoryEnd || Get32(h) != CentralHeaderSignature)
        return Damaged("central directory header %u missing", index + 1);
    uint32_t nameLength = Get16(h + 28);
    // Name, extra field and comment follow the fixed part. A 46-byte header with a 9-byte name and
    // neither of the others puts the next header 55 bytes on.
    uint64_t next = *at + CentralHeaderSize + nameLength + Get16(h + 30) + Get16(h + 32);
    if (next > directoryEnd) return Damaged("central directory header %u cut short", index + 1);
    e->flags = uint16_t(Get16(h + 8));
    e->method = uint16_t(Get16(h + 10));
    e->time = uint16_t(Get16(h + 12));
    e->crc = Get32(h + 16);
    e->compressedSize = Get32(h + 20);
    e->uncompressedSize = Get32(h + 24);
    e->localOffset = Get32(h + 42);
    e->name.assign(reinterpret_cast<const char *>(h + CentralHeaderSize), nameLength);
    // Tested after the name is stored, so that the message can show it. *at has not moved yet: it
    // advances only when the header is accepted.
    if (nameLength > MaxEntryName)
        return Damaged("entry '%s': a name of %u bytes; the program takes at most %u",
                       e->name.c_str(), nameLength, MaxEntryName);
    *at = next;
    return true;
}

// Checks the entry's local record at *at, where the program's walk expects it, and moves *at
// past it (data and data descriptor included).  Sets *data to the entry's data.
bool CheckLocalRecord(const Entry &e, uint64_t *at, const uint8_t **data) {
    const char *name = e.name.c_str();
    // Records must follow one another without a gap, the first at the StubHeader's first local
    // header. If a record ends at 7000, the next entry's central header has to say 7000.
    if (e.localOffset != *at)
        return Damaged("entry '%s': its local header is at %u, but the previous record ends at "
                       "%llu, where the program looks for it",
                       name, e.localOffset, static_cast<unsigned long long>(*at));
    const uint8_t *h = File.bytes + *at;
    if (!Holds(*at, LocalHeaderSize) || Get32(h) != LocalHeaderSignature)
        return Damaged("entry '%s': no local header at %llu", name,
                       static_cast<unsigned long long>(*at));
    uint32_t nameLength = Get16(h + 26);
    uint64_t dataAt = *at + LocalHeaderSize + nameLength + Get16(h + 28);
    if (!Holds(*at + LocalHeaderSize, nameLength) ||
        std::string(reinterpret_cast<const char *>(h + LocalHeaderSize), nameLength) != e.name)
        return Damaged("entry '%s': its local header names another entry", name);
    // This holds for entries with a data descriptor too: their local headers must carry the real
    // CRC and sizes, not the zeros that Zip otherwise permits there.
    if (Get32(h + 14) != e.crc || Get32(h + 18) != e.compressedSize ||
        Get32(h + 22) != e.uncompressedSize || Get16(h + 8) != e.method)
        return Damaged("entry '%s': its local header's method, CRC or sizes differ from the "
                       "central header's (the program reads the local header)",
                       name);
    if (!Holds(dataAt, e.compressedSize))
        return Damaged("entry '%s': its data runs past the end of the file", name);
    // Both sizes must be non-zero for this to fail. A folder entry with 2 packed bytes that decode
    // to nothing passes.
    if (IsFolderName(e.name) && e.uncompressedSize != 0 && e.compressedSize != 0)
        return Damaged("entry '%s': a folder entry with %u bytes of data and an uncompressed size "
                       "of %u, not 0: the program does not pass over its data but reads it as "
                       "the next record",
                       name, e.compressedSize, e.uncompressedSize);
    *data = File.bytes + dataAt;
    *at = dataAt + e.compressedSize;
    // The descriptor is four 32-bit fields: signature, CRC, compressed size, uncompressed size.
    // Zip makes the signature optional, but here it is required, because *at moves on by the fixed
    // size that includes it.
    if (e.flags & FlagDataDescriptor) {
        const uint8_t *d = File.bytes + *at;
        if (!Holds(*at, DataDescriptorSize) || Get32(d) != DataDescriptorSignature ||
            Get32(d + 4) != e.crc || Get32(d + 8) != e.compressedSize ||
            Get32(d + 12) != e.uncompressedSize)
            return Damaged("entry '%s': no data descriptor with signature that repeats its CRC "
                           "and sizes",
                           name);
        *at += DataDescriptorSize;
    }
    return true;
}

// Puts commas between groups of three digits, working from the right so that positions still to
// come do not shift. 1234567 becomes 1234,567 at position 4 and then 1,234,567 at position 1; a
// number of up to three digits never enters the loop.
std::string Thousands(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(size_t(at), ",");
    return digits;
}

// Walks two cursors side by side: `central` through the directory and `at` through the local
// records. A broken record ends the walk, as the next position would be unknown, whereas bad data
// is counted in `bad` and the walk goes on, so one run lists each damaged entry.
bool CheckEntries(const EndRecord &end, const std::string &password) {
    uint64_t at = File.header.firstLocalHeader;
    uint64_t central = end.directoryOffset, directoryEnd = central + end.directorySize;
    uint64_t total = 0;
    bool encrypted = false;
    uint32_t bad = 0;
    std::printf("  %-9s %13s %13s  %-8s  %-10s %s\n", "Method", "Size", "Packed", "CRC-32", "Check",
                "Name");
    for (uint32_t i = 0; i < end.entries; ++i) {
        Entry e;
        const uint8_t *data = nullptr;
        if (!ReadCentralHeader(i, &central, directoryEnd, &e) || !CheckLocalRecord(e, &at, &data))
            return false;
        // This note stays in the table when decoding is switched off.
        std::string note = "not decoded";
        bool wrongPassword = false;
        std::string problem =
            File.decodeData ? DecodeEntry(e, data, password, &note, &wrongPassword) : "";
        std::printf("  %-9s %13s %13s  %08x  %-10s %s\n", MethodName(e.method),
                    Thousands(e.uncompressedSize).c_str(), Thousands(e.compressedSize).c_str(),
                    e.crc,
                    problem.empty() ? note.c_str()
                    : wrongPassword ? "PASSWORD"
                                    : "DAMAGED",
                    e.name.c_str());
        if (wrongPassword)
            ReportError("%s: entry '%s': %s; give the right one with --password", File.path.c_str(),
                        e.name.c_str(), problem.c_str());
        else if (!problem.empty())
            Damaged("entry '%s': %s", e.name.c_str(), problem.c_str());
        bad += !problem.empty();
        total += e.uncompressedSize;
        encrypted |= (e.flags & FlagEncrypted) != 0;
    }
    // Both cursors must end exactly at their limits, which rules out headers the count leaves out
    // and stray bytes before the directory.
    if (central != directoryEnd)
        return Damaged("the central directory holds more than the %u entries the end record "
                       "counts",
                       end.entries);
    if (at != end.directoryOffset)
        return Damaged("%llu bytes lie between the last entry and the central directory",
                       static_cast<unsigned long long>(end.directoryOffset - at));
    if (total != File.header.totalUncompressed)
        return Damaged("the entries hold %llu bytes, the StubHeader's total says %u",
                       static_cast<unsigned long long>(total), File.header.totalUncompressed);
    // Checked in this direction alone: a flag that is set without any encrypted entry is not
    // reported.
    if (encrypted && !(File.header.flags & SfxEncrypted))
        return Damaged("entries are encrypted, but the StubHeader does not say so (the program "
                       "would not ask for the password)");
    // Held back until here so that the checks on the archive as a whole are still reported when
    // single entries are bad.
    if (bad) return false;
    std::printf("%s: %u entries, %s bytes: good\n", File.path.c_str(), end.entries,
                Thousands(total).c_str());
    return true;
}

// Maps the file at `path` and runs every check on it, decoding the entries' data only with
// `decodeData`.
bool CheckFile(const std::string &path, const std::string &password, bool decodeData) {
    // Clears what an earlier call left behind, including its pointer into a mapping that no longer
    // exists.
    File = CheckedFile();
    File.path = path;
    File.decodeData = decodeData;
    int descriptor = open(path.c_str(), O_RDONLY);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0) {
        ReportError("%s: %s", path.c_str(), std::strerror(errno));
        if (descriptor >= 0) close(descriptor);
        return false;
    }
    File.size = uint64_t(info.st_size);
    // mmap refuses a length of 0, so an empty file is sent straight to the failure branch.
    void *mapped =
        File.size ? mmap(nullptr, File.size, PROT_READ, MAP_PRIVATE, descriptor, 0) : MAP_FAILED;
    // The mapping stays valid after its descriptor is closed.
    close(descriptor);
    if (mapped == MAP_FAILED) return Damaged("empty, or cannot be read");
    File.bytes = static_cast<const uint8_t *>(mapped);
    // Needed before the chain below: CheckSelfCrc already uses the CRC table, and the decoders use
    // the buffers.
    InitCheckStream();
    EndRecord end;
    bool good = CheckHeaders() && CheckSelfCrc() && CheckCustomization() && CheckEndRecord(&end) &&
                CheckEntries(end, password);
    munmap(mapped, File.size);
    return good;
}

} // namespace

bool CheckFinishedFile(const std::string &path, const std::string &password) {
    return CheckFile(path, password, true);
}

// The empty password is never looked at, because DecodeEntry is not called; the encryption flags
// are still compared with the StubHeader.
bool CheckFinishedRecords(const std::string &path) {
    return CheckFile(path, "", false);
}
