// The dialog template records that the packer writes must match the platform's declarations,
// because the dialog manager reads the generated templates through them.
#include <windows.h>

#include <cstddef>

#include "base/resource_data.h"

// Compares sizes and field offsets at compile time, so a mismatch in either record stops the build
// and nothing is left to run. The platform packs both structures to two bytes: two 32-bit and five
// 16-bit fields make 18 bytes here, where natural alignment would round up to 20.
static_assert(sizeof(DialogTemplateHeader) == sizeof(DLGTEMPLATE), "DLGTEMPLATE size");
static_assert(offsetof(DialogTemplateHeader, style) == offsetof(DLGTEMPLATE, style), "style");
static_assert(offsetof(DialogTemplateHeader, extendedStyle) ==
                  offsetof(DLGTEMPLATE, dwExtendedStyle),
              "extended style");
static_assert(offsetof(DialogTemplateHeader, itemCount) == offsetof(DLGTEMPLATE, cdit), "cdit");
static_assert(offsetof(DialogTemplateHeader, x) == offsetof(DLGTEMPLATE, x), "x");
static_assert(offsetof(DialogTemplateHeader, y) == offsetof(DLGTEMPLATE, y), "y");
static_assert(offsetof(DialogTemplateHeader, width) == offsetof(DLGTEMPLATE, cx), "cx");
static_assert(offsetof(DialogTemplateHeader, height) == offsetof(DLGTEMPLATE, cy), "cy");

static_assert(sizeof(DialogItemHeader) == sizeof(DLGITEMTEMPLATE), "DLGITEMTEMPLATE size");
static_assert(offsetof(DialogItemHeader, style) == offsetof(DLGITEMTEMPLATE, style), "style");
static_assert(offsetof(DialogItemHeader, extendedStyle) ==
                  offsetof(DLGITEMTEMPLATE, dwExtendedStyle),
              "extended style");
// An item has no count field, so x follows the two style words directly at offset 8, not at 10 as
// in the template header.
static_assert(offsetof(DialogItemHeader, x) == offsetof(DLGITEMTEMPLATE, x), "x");
static_assert(offsetof(DialogItemHeader, y) == offsetof(DLGITEMTEMPLATE, y), "y");
static_assert(offsetof(DialogItemHeader, width) == offsetof(DLGITEMTEMPLATE, cx), "cx");
static_assert(offsetof(DialogItemHeader, height) == offsetof(DLGITEMTEMPLATE, cy), "cy");
static_assert(offsetof(DialogItemHeader, id) == offsetof(DLGITEMTEMPLATE, id), "id");

// With this style bit set, the dialog manager reads a point size and typeface name after the
// title, so another value would make it misparse the template.
static_assert(DialogSetFontStyle == DS_SETFONT, "DS_SETFONT");
