// Entry names as the program will create them, in UTF-8: the rules that refuse a name which
// would lead out of the target folder or reach something other than a file in it, and the
// Info-ZIP Unicode Path extra field that gives an entry its UTF-8 name.  Shared by the stub,
// which judges every name after converting it to the form the platform creates (so that no
// look-alike character is judged in one form and created in another), and by the tests and the
// builder.  Portable.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the entry name (UTF-8, "/" or "\" between components) must not be written:
//   - it is not valid UTF-8 (an overlong form, an encoded surrogate, a code point past
//     U+10FFFF, a sequence cut short): no platform name stands for it;
//   - a component is ".." or made only of dots and blanks other than "." (Windows strips
//     trailing dots and blanks, so ". ." or "..." can act like "..");
//   - a ":" anywhere (a drive-qualified name such as "C:x", or an alternate data stream);
//   - a component names a device: CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM or LPT
//     followed by one port digit (1 to 9, or a superscript one, two or three: U+00B9, U+00B2,
//     U+00B3), in any case, judged on the part before the first dot with trailing blanks
//     ignored.
// Characters that only look like dots, slashes or colons (full-width forms, one-dot leaders,
// division slashes...) are characters of their own to the platform's wide calls, and pass.
bool IsRefusedName(const char *name);

// The next level of the path at `p` as the platform resolves it: separators ("/" or "\")
// skipped, the dots and blanks that end the level dropped, and a level left empty by that (".")
// skipped too.  Sets *level and *length (0 at the end of the path) and *shortName (the level
// holds a "~", so it may be another name's short name); returns the position after the level.
const char *NextPathLevel(const char *p, const char **level, int *length, bool *shortName);

// A number that every spelling of one path shares, as the file systems of Windows and Wine
// match names: the levels between separators ("/" or "\"), with the dots and blanks that end a
// level dropped and the levels left empty by that ("." or a doubled separator) skipped; within a
// level each ASCII character other than a letter counts as itself, and each other character as
// one and the same, since case mapping may turn a letter or a non-ASCII character into another
// letter of either kind.  Two paths with different keys never name the same file or folder;
// paths with the same key may.  A level that holds a "~" may be the short name of a level of
// any spelling, which no key can match: *shortName is then set (and left alone otherwise).
uint32_t SpellingKey(const char *path, bool *shortName);

// The Info-ZIP Unicode Path extra field: after its id and size, a version byte (1), the CRC-32
// of the entry's name as its header stores it, and the name in UTF-8 up to the block's end.
constexpr uint16_t UnicodePathExtraId = 0x7075;
constexpr uint8_t UnicodePathVersion = 1;
constexpr size_t UnicodePathHeaderSize = 5; // version and CRC-32

// The UTF-8 name in a Unicode Path block: `data` is the block's `size` bytes after its id and
// size, `rawName` the `rawLength` bytes of the name in the entry's header.  True, with the
// name's start and length (bytes, no terminator) in *name and *length, when the block is of
// version 1 and its CRC-32 is the raw name's: only then does it name this entry, and not a name
// the entry had before a tool that did not know the field renamed it.  Requires BuildCrcTable.
bool UnicodePathName(const uint8_t *data, size_t size, const uint8_t *rawName, size_t rawLength,
                     const uint8_t **name, size_t *length);

// The UTF-8 name of an entry from its extra field (`size` bytes of blocks, each an id, a size and
// its data, all little-endian): the first Unicode Path block's name, as UnicodePathName takes it.
// False when there is no such block, when it does not name this entry, or when a block before
// it runs past the field's end.  Requires BuildCrcTable.
bool FindUnicodePath(const uint8_t *extra, size_t size, const uint8_t *rawName, size_t rawLength,
                     const uint8_t **name, size_t *length);
