// Helpers of the resource tests: the generated streams inflated with zlib, the product settings,
// and a reader that parses a dialog template back into its fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Inflates a raw Deflate stream into an area of `capacity` zero bytes.  Sets *complete when
// zlib reached the stream's end having consumed exactly `size` bytes, and *length to the bytes
// produced.  Returns the whole area.
std::vector<uint8_t> InflateRaw(const uint8_t *data, size_t size, size_t capacity, bool *complete,
                                size_t *length);

// The value of a setting in resources/product.conf, empty when there is none.
std::string ProductSetting(const std::string &name);

struct ParsedItem {
    uint32_t offset;        // start of the item's header, from the template's start
    uint32_t style;         // window style bits
    uint32_t extendedStyle; // extended window style bits
    int16_t x, y;           // position
    int16_t width, height;  // size
    uint16_t id;            // control id
    uint16_t classAtom;     // predefined class atom, 0 when the class is a name
    std::string className;  // the class name, when given by name
    std::string text;       // the control text
    uint16_t creationDataCount;
};

struct ParsedTemplate {
    uint32_t style;         // dialog style bits
    uint32_t extendedStyle; // extended window style bits
    int16_t x, y;           // position
    int16_t width, height;  // size
    uint16_t menu;          // first word of the menu field (0: no menu)
    uint16_t windowClass;   // first word of the class field (0: the default dialog class)
    std::string title;      // caption
    uint16_t pointSize;     // font size
    std::string fontFace;   // font face name
    std::vector<ParsedItem> items;
    uint32_t end;           // offset just past the last item's creation data count
    bool nonZeroPadding;    // a padding byte before an item was not zero
    bool nonAsciiCharacter; // a 16-bit text held a character above 0x7F
};

// Parses the dialog template at `bytes`.  False, with a reason in *error, when a field runs
// past `size` or the header lacks DS_SETFONT.
bool ParseTemplate(const uint8_t *bytes, size_t size, ParsedTemplate *parsed, std::string *error);
