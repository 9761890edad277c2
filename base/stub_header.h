// The record that the builder patches inside the stub, the flag bits it sets and the limits of
// the customization block.  Shared by the stub (which reads the record from its own data) and
// by the builder `mksfx` (which finds the record by its marker in the stub file and patches it).
// Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// All integers little-endian.  The record is packed: the stored entry point at offset 54 is not
// 4-byte aligned.
struct StubHeaderRecord {
    uint8_t marker[8];         // "QJX" 0x01 "sfx" 0x02; occurs once in the stub file
    uint32_t storedCrc;        // CRC-32 of the CRC range with these 4 bytes as zero; 0 = no check
    uint32_t firstLocalHeader; // file offset of the first local header; end of the CRC range
    uint32_t customizationOffset; // file offset of the customization block; 0 = none
    uint32_t endRecordOffset;   // file offset of the end-of-central-directory record; 0 = unchecked
    uint32_t totalUncompressed; // sum of all entries' uncompressed sizes (100 % of the meter)
    uint32_t flags;             // SfxFlags, see the Sfx* masks below
    uint8_t reserved32[10];     // not examined
    uint16_t completion;        // non-zero in a finished self-extractor
    uint8_t reserved44[4];      // not examined
    uint8_t reserved48[6];      // not examined
    uint32_t entryPoint;        // AddressOfEntryPoint that the builder recorded
};
#pragma pack(pop)

static_assert(sizeof(StubHeaderRecord) == 58, "StubHeader is 58 packed bytes");
static_assert(offsetof(StubHeaderRecord, storedCrc) == 8, "stored CRC at 8");
static_assert(offsetof(StubHeaderRecord, firstLocalHeader) == 12, "first local header at 12");
static_assert(offsetof(StubHeaderRecord, customizationOffset) == 16, "customization at 16");
static_assert(offsetof(StubHeaderRecord, endRecordOffset) == 20, "end record at 20");
static_assert(offsetof(StubHeaderRecord, totalUncompressed) == 24, "total size at 24");
static_assert(offsetof(StubHeaderRecord, flags) == 28, "flags at 28");
static_assert(offsetof(StubHeaderRecord, completion) == 42, "completion word at 42");
static_assert(offsetof(StubHeaderRecord, entryPoint) == 54, "stored entry point at 54");

// SfxFlags: the one table of flag bits.  Bits not listed are not examined.
constexpr uint32_t SfxOverwrite = 1u << 1;        // "Overwrite files without prompting" ticked
constexpr uint32_t SfxTitle = 1u << 4;            // field 6 (title) is taken
constexpr uint32_t SfxEncrypted = 1u << 8;        // archive holds encrypted entries
constexpr uint32_t SfxAuto = 1u << 9;             // unzip at once and close afterwards
constexpr uint32_t SfxCrcFromSections = 1u << 11; // CRC range starts at e_lfanew + 248
constexpr uint32_t SfxSpanned = 1u << 12;         // spanned set on removable disks
constexpr uint32_t SfxExeVolumes = 1u << 15;      // with SfxSpanned: volumes are ".EXE" files
constexpr uint32_t SfxInstallVerb = 1u << 17;     // open the command with the verb "Install"
constexpr uint32_t SfxTitleCaption = 1u << 18;    // the title (or "Setup") captions the dialog
constexpr uint32_t SfxAskQuestion = 1u << 19;     // pre-dialog message asks Yes/No
constexpr uint32_t SfxAskOkCancel = 1u << 20;     // with SfxAskQuestion: OK/Cancel instead
constexpr uint32_t SfxHidden = 1u << 22;          // no message, dialog never visible
// The customization block's texts are UTF-8 (without it they are in the ANSI code page).  The
// builder sets it when a text is not ASCII; a stub that does not know the bit shows such a text
// as ANSI bytes, as it shows every text.
constexpr uint32_t SfxUtf8Texts = 1u << 23;

// PE layout facts that both sides rely on.
constexpr uint32_t PeLfanewOffset = 60;     // e_lfanew in the MS-DOS header
constexpr uint32_t PeNtHeadersSize = 248;   // signature, file header, optional header (PE32)
constexpr uint32_t PeEntryPointOffset = 40; // AddressOfEntryPoint within the NT headers

// Customization block: one raw Deflate stream of eight NUL-terminated fields.
constexpr uint32_t CustomizationMaxCompressed = 1256;
constexpr uint32_t CustomizationMaxInflated = 4100;
constexpr int CustomizationFieldCount = 8;
// Capacity of each field's buffer in characters, terminator included (fields 1 to 8).
constexpr uint32_t CustomizationFieldCapacity[CustomizationFieldCount] = {261, 257, 257, 100,
                                                                          514, 65,  516, 512};

// The name of the last PE section that the builder appends.
constexpr char PayloadSectionName[8] = {'_', 't', 'a', 'r', 'v', 'e', 'k', '_'};
