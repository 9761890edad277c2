// Start-up's integrity checks and loaders: the Zip signatures, the CRC-32 table, the program's
// own file with its self-check, the shared I/O buffers, the built-in resources, the builder's
// customization block and the end-record check; and the entry-point check that follows.

#include "base/crc32.h"
#include "sfxhead/sfxhead.h"
#include "sfxhead/startup_parse.h"

uint32_t LocalHeaderSig, CentralHeaderSig, EndRecordSig, DigitalSignatureSig, SpanMarkerSig,
    DataDescriptorSig;
HFILE ArchiveFile;
bool SpannedArchive;
bool ExeVolumes;

// The three bytes that follow the letter "P" in each signature.  Read through a volatile view so
// that the compiler cannot fold a whole signature into the code, where its four bytes would
// appear in the program's file and confuse Zip tools that scan for them.
static volatile const uint8_t SignatureTails[6][3] = {
    {'K', 3, 4}, {'K', 1, 2}, {'K', 5, 6}, {'K', 5, 5}, {'K', '0', '0'}, {'K', 7, 8}};

static uint32_t AssembleSignature(int which) {
    return uint32_t('P') | uint32_t(SignatureTails[which][0]) << 8 |
           uint32_t(SignatureTails[which][1]) << 16 | uint32_t(SignatureTails[which][2]) << 24;
}

static void AssembleSignatures() {
    LocalHeaderSig = AssembleSignature(0);
    CentralHeaderSig = AssembleSignature(1);
    EndRecordSig = AssembleSignature(2);
    DigitalSignatureSig = AssembleSignature(3);
    SpanMarkerSig = AssembleSignature(4);
    DataDescriptorSig = AssembleSignature(5);
}

static uint32_t Little32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static bool SeekArchive(LONG offset) { return _llseek(ArchiveFile, offset, FILE_BEGIN) == offset; }

// Checks the stored CRC-32 over the part of the file before the Zip data, with the stored CRC
// itself taken as zero.  Returns only on success.
static void VerifyStubCrc(uint32_t rangeEnd, uint32_t storedCrc, const uint8_t *marker) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, rangeEnd ? rangeEnd : 1);
    uint8_t *image = block ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    if (!image) HeaderCorrupt();
    if (!SeekArchive(0) || rangeEnd == 0 || !ReadArchive(image, rangeEnd)) HeaderCorrupt();
    uint32_t start;
    if (!PrepareCrcRange(image, rangeEnd, marker, SfxFlag(SfxCrcFromSections), &start))
        HeaderCorrupt();
    RunningCrc = 0xFFFFFFFFu;
    UpdateCrc(image + start, rangeEnd - start);
    GlobalUnlock(block);
    GlobalFree(block);
    if (~RunningCrc != storedCrc) HeaderCorrupt();
}

// The line InternalError names for a field that is longer than its capacity, fields 1 to 8.
static const int FieldLines[CustomizationFieldCount] = {2925, 2932, 2937, 2944,
                                                        2953, 2963, 2967, 2970};

// Takes field `i` (0 for field 1) into `target`, a buffer made for the field's capacity in
// characters: as it is when SfxUtf8Texts marks the texts as UTF-8, else converted from the ANSI
// code page.  The field's limit is its capacity in bytes, as the builder checks it: a longer
// field is an internal error.  (A field's bytes are at most that many characters, so the text
// always fits its buffer.)
static void TakeField(char *target, int i, const char *text) {
    size_t length = TextLength(text);
    CheckFit(length < CustomizationFieldCapacity[i], FieldLines[i]);
    size_t capacity = Utf8Capacity(CustomizationFieldCapacity[i]);
    if (SfxFlag(SfxUtf8Texts))
        CopyText(target, capacity, text);
    else
        FromAnsi(target, capacity, text, length);
}

// Fills the field buffers from the builder's customization block.  A block longer than its
// limits, compressed or inflated, is a corrupt header; fields missing at the end stay empty.
static void ReadCustomization() {
    if (StubHeader.customizationOffset == 0) return;
    uint32_t length;
    if (!CustomizationBlockLength(StubHeader, &length)) HeaderCorrupt();
    if (SpannedArchive) ChangeVolume(1, true);
    static uint8_t packed[CustomizationMaxCompressed];
    static CustomizationTexts texts;
    if (!SeekArchive(LONG(StubHeader.customizationOffset)) || !ReadArchive(packed, length) ||
        !UnpackCustomization(packed, length, &texts))
        HeaderCorrupt();

    static char unused[Utf8Capacity(CustomizationFieldCapacity[3])];
    char *targets[CustomizationFieldCount] = {UnzipFolder, CommandField,  CommandArgsField,
                                              unused,      nullptr,       TitleField,
                                              AboutField,  BuildInfoField};
    AboutField[0] = '\0';
    for (int i = 0; i < CustomizationFieldCount; ++i) {
        const char *field = texts.field[i];
        bool present = *field != '\0';
        if (i == 4) {
            PreDialogMessage = nullptr;
            if (present) {
                PreDialogMessage = static_cast<char *>(LocalAlloc(LPTR, PreDialogCapacity));
                if (!PreDialogMessage) FatalError(NotEnoughMemoryText);
                TakeField(PreDialogMessage, i, field);
            }
        } else if (i != 5 || SfxFlag(SfxTitle)) {
            TakeField(targets[i], i, field);
        }
    }
}

void LoadStub() {
    AssembleSignatures();
    BuildCrcTable();
    ArchiveFile = OpenForReading(ModulePath, false);
    if (ArchiveFile == HFILE_ERROR) ArchiveFile = 0, HeaderCorrupt();
    if (StubHeader.storedCrc != 0)
        VerifyStubCrc(StubHeader.firstLocalHeader, StubHeader.storedCrc, StubHeader.marker);
    SpannedArchive = SfxFlag(SfxSpanned);
    ExeVolumes = SfxFlag(SfxExeVolumes);
    DecodeWindow = static_cast<uint8_t *>(LocalAlloc(LPTR, DecodeBufferSize));
    InputBuffer = static_cast<uint8_t *>(LocalAlloc(LPTR, IoBufferSize));
    OutputBuffer = static_cast<uint8_t *>(LocalAlloc(LPTR, IoBufferSize));
    if (!DecodeWindow || !InputBuffer || !OutputBuffer) HeaderCorrupt();
    InputPointer = InputBuffer;
    OutputPointer = OutputBuffer;
    LoadResources();
    if (SpannedArchive) ChangeVolume(1, true);
    ReadCustomization();
    if (SpannedArchive || StubHeader.endRecordOffset == 0) return;
    uint8_t signature[4];
    if (!SeekArchive(LONG(StubHeader.endRecordOffset)) || !ReadArchive(signature, 4))
        FatalError(Str(StrDamaged));
    uint32_t value = Little32(signature);
    if (value != EndRecordSig && value != DigitalSignatureSig) FatalError(Str(StrDamaged));
}

bool CheckEntryPoint() {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PeNtHeadersSize);
    uint8_t *headers = block ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    if (!headers) {
        if (block) GlobalFree(block);
        return false;
    }
    bool same = false;
    HFILE file = OpenForReading(ModulePath, true);
    if (file != HFILE_ERROR) {
        uint8_t dos[64];
        if (_lread(file, dos, sizeof dos) == sizeof dos) {
            LONG lfanew = LONG(Little32(dos + PeLfanewOffset));
            if (_llseek(file, lfanew, FILE_BEGIN) == lfanew &&
                _lread(file, headers, PeNtHeadersSize) == PeNtHeadersSize)
                same = Little32(headers + PeEntryPointOffset) == StubHeader.entryPoint;
        }
        _lclose(file);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return same;
}
