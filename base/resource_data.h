// The built-in resources: every message text of the program and both dialog templates, stored
// as raw Deflate in the program's data.  The definitions are generated when the program is built
// (tools/respack turns resources/ into C++); this header declares them, fixes the layout of the
// area they are loaded into and names the string ids.  Shared by the stub, the packer and the
// tests.  Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

// --- The loaded resource block ---------------------------------------------------------------
// Strings 0 to 55 (each NUL-terminated, back to back in id order), then the main dialog template
// right after the NUL of string 55.  The block is a zero-filled area of this size whose last two
// bytes are guards: an inflated stream that reaches them is a damaged program file.
constexpr uint32_t ResourceBlockSize = 5568;
constexpr uint32_t ResourceGuard1Offset = 5566;
constexpr uint32_t ResourceGuard2Offset = 5567;
constexpr uint8_t ResourceGuard1Value = 0xDE; // written before inflating, checked after
constexpr uint8_t ResourceGuard2Value = 0xAD;
constexpr uint32_t ResourceUsableSize = ResourceGuard1Offset; // bytes the content may fill
// Start-up copies this many bytes from the main template's start into an aligned block for the
// dialog manager, so the template may not be longer and must start this far before the end.
constexpr uint32_t MainTemplateCopySize = 1024;
// The password template is inflated into a zero-filled area of this size each time it is shown.
constexpr uint32_t PasswordTemplateAreaSize = 600;

constexpr int StringCount = 56;       // string ids 0 to 55
constexpr int MainTemplateEntry = 56; // the entry of StringOffsets that holds the template start

static_assert(ResourceGuard2Offset == ResourceBlockSize - 1 &&
                  ResourceGuard1Offset == ResourceBlockSize - 2,
              "the guards are the last two bytes of the block");
static_assert(MainTemplateCopySize <= ResourceBlockSize, "the template copy stays in the block");

// --- Generated data ----------------------------------------------------------------------------
// Entry i (0 to 55): offset of string i in the block; entry MainTemplateEntry: offset of the main
// dialog template, which is also the byte count of all strings (the part converted from the OEM
// to the ANSI code page).
extern const uint32_t StringOffsets[StringCount + 1];
// Raw Deflate (no wrapper) of the block's content; its length is the loader's input count.
extern const uint8_t ResourceStream[];
extern const int32_t ResourceStreamSize;
// Raw Deflate of the password dialog template, inflated into PasswordTemplateAreaSize bytes.
extern const uint8_t PasswordTemplateStream[];
extern const int32_t PasswordTemplateStreamSize;
// The closing notice of the diagnostic report: a line break, the request to save and send the
// report file, an empty line and the maker's contact lines.  At most ClosingNoticeCapacity - 1
// characters.
extern const char ClosingNotice[];
constexpr uint32_t ClosingNoticeCapacity = 401; // the report's line buffer, terminator included

// --- Dialog template layout --------------------------------------------------------------------
// The in-memory dialog template the packer writes and the dialog manager reads: a header, then
// the menu (0), the class (0: the default dialog class) and the title as 16-bit character texts,
// the font's point size and face (the style holds DS_SETFONT), and the items, each starting on a
// 4-byte boundary from the template's start.  An item's header is followed by its class (0xFFFF
// and an atom, or a 16-bit character name), its text and a creation data count of 0.  Each
// template is followed by TemplateTrailerSize zero bytes.  All integers little-endian.
#pragma pack(push, 1)
struct DialogTemplateHeader {
    uint32_t style;         // window and dialog style bits
    uint32_t extendedStyle; // extended window style bits; 0
    uint16_t itemCount;     // number of items that follow
    int16_t x;              // position in dialog units
    int16_t y;
    int16_t width; // size in dialog units
    int16_t height;
};
struct DialogItemHeader {
    uint32_t style;         // window style bits of the control
    uint32_t extendedStyle; // extended window style bits; 0
    int16_t x;              // position in dialog units, relative to the dialog's client area
    int16_t y;
    int16_t width; // size in dialog units
    int16_t height;
    uint16_t id; // control id
};
#pragma pack(pop)

static_assert(sizeof(DialogTemplateHeader) == 18, "dialog header is 18 packed bytes");
static_assert(offsetof(DialogTemplateHeader, itemCount) == 8, "item count at 8");
static_assert(offsetof(DialogTemplateHeader, x) == 10, "position at 10");
static_assert(offsetof(DialogTemplateHeader, height) == 16, "height at 16");
static_assert(sizeof(DialogItemHeader) == 18, "item header is 18 packed bytes");
static_assert(offsetof(DialogItemHeader, x) == 8, "item position at 8");
static_assert(offsetof(DialogItemHeader, id) == 16, "item id at 16");

constexpr uint16_t ClassAtomMarker = 0xFFFF; // an item class given as an atom follows this word
constexpr uint16_t ButtonClassAtom = 0x0080;
constexpr uint16_t EditClassAtom = 0x0081;
constexpr uint16_t StaticClassAtom = 0x0082;
constexpr uint32_t DialogSetFontStyle = 0x40; // DS_SETFONT: the header carries the font
constexpr uint32_t TemplateItemAlignment = 4;
constexpr uint32_t TemplateTrailerSize = 8;

// --- String ids --------------------------------------------------------------------------------
// Every id that the program shows or uses; the others are stored but never read.
enum StringId : int {
    StrIncomplete = 0,          // incomplete self-extractor
    StrInsertDisk = 1,          // insert disk %d in drive %s
    StrInsertLastDisk = 2,      // insert the last disk of the set in drive %s
    StrWrongDisk = 4,           // missing disk or incorrect label, insert disk %d
    StrNoPassword = 5,          // no password specified
    StrWrongPassword = 6,       // incorrect password specified
    StrSetupCaption = 8,        // caption when the title is asked for but empty
    StrNeedsWindows = 10,       // the platform is too old
    StrAbortQuestion = 11,      // abort unzip operation?
    StrUnzipAborted = 13,       // status after a failed or aborted run
    StrCommandError = 14,       // error %d running command %s
    StrFolderChangeError = 15,  // cannot change to the unzip folder
    StrOverwriteQuestion = 16,  // file %s already exists
    StrNoFolder = 17,           // no folder specified
    StrFilesUnzipped = 21,      // %d file(s) unzipped successfully
    StrUnzipPrompt = 22,        // explanatory message with the file name %s
    StrRunAfterLabel = 25,      // label of the after-extraction check box
    StrArchiverNotFound = 27,   // the full archiver is not registered
    StrCannotCreateFile = 28,   // can't create output file %s
    StrUnsupportedMethod = 29,  // unsupported compression method
    StrBadCrc = 30,             // file %s: bad CRC
    StrInvalidHeader = 31,      // invalid Zip header
    StrCannotCreateFolder = 32, // could not create folder %s
    StrUnzipping = 34,          // status line: unzipping %s
    StrWriteError = 35,         // error writing to %s
    StrReadError = 36,          // error reading %s
    StrIoError = 37,            // I/O error on file
    StrHelpText = 38,           // the Help box, with the file name %s
    StrDamaged = 39,            // damaged, truncated or changed file
    StrAboutFormat = 40,        // the About box: builder's text %s, product statement %s
    StrProductStatement = 43,   // product name and version
    StrInvalidDrive = 45,       // drive %s is not valid
    StrNoAssociation = 46,      // no program associated with command file %s
    StrBrowseTitle = 48,        // title of the folder browser
    StrTempVariable = 49,       // name of the environment variable TEMP
    StrNameTooLong = 50,        // names longer than the platform allows
    StrThisFile = 51,           // stands for a file name too long for the message
    StrPpmdError = 53,          // PPMd decode error %d
    StrInvalidParameter = 55,   // invalid command line parameter %s
};
