// The dialog sources and the in-memory dialog templates built from them (the layout declared in
// base/resource_data.h).
//
// A dialog source holds the header statements, each once and in any order:
//   style <bits>   position <x> <y>   size <width> <height>   title <text>   font <points> <face>
// and then one statement per control:
//   item <id> <class> <text> <bits> <x> <y> <width> <height>
// <bits> is a word of style names and 0x numbers joined by "|"; <class> is button, edit or static
// (stored as atoms) or a quoted window class name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DialogItemSource {
    uint16_t id;           // control id
    uint16_t classAtom;    // predefined class atom, 0 when the class is given by name
    std::string className; // window class name when classAtom is 0
    std::string text;      // initial text of the control
    uint32_t style;        // window style bits
    int16_t x, y;          // position in dialog units
    int16_t width, height; // size in dialog units
};

struct DialogSource {
    uint32_t style;                      // dialog style bits; includes DS_SETFONT
    int16_t x, y;                        // position in dialog units
    int16_t width, height;               // size in dialog units
    std::string title;                   // caption
    uint16_t pointSize;                  // font size in points
    std::string fontFace;                // font face name
    std::vector<DialogItemSource> items; // controls in tab order
};

// Reads a dialog source.  False, with the reason printed, on a syntax error, a missing or
// repeated header statement, an unknown style name or class, a style without DS_SETFONT, a
// value out of its 16-bit range or a text that is not printable ASCII.
bool ReadDialogSource(const char *path, DialogSource *dialog);

// The dialog template of `dialog`, followed by the trailer of zero bytes.
std::vector<uint8_t> BuildDialogTemplate(const DialogSource &dialog);
