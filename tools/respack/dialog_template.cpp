/*
 * Turns a dialog source into the bytes of a Win32 dialog template, in two stages that meet in
 * DialogSource. ReadDialogSource pulls tokens from the source reader's one open source, and the
 * Take helpers check each field as they store it. BuildDialogTemplate then serializes without
 * checking, so it relies on what the first stage enforced: printable ASCII texts, the font style
 * bit and an item count that fits 16 bits. A failure prints its reason where it is found and
 * travels up as false.
 */
#include "tools/respack/dialog_template.h"

#include <cstdlib>

#include "base/resource_data.h"
#include "tools/respack/source_reader.h"
#include "tools/respack/string_table.h"

// The template is written by copying the packed header records: their bytes are the stored
// little-endian form only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packer runs on a little-endian host");

namespace {

// Low bits depend on the kind of window, so values repeat: 0x80 is DS_MODALFRAME, SS_NOPREFIX and
// ES_AUTOHSCROLL. ParseStyle does not check that a name suits its control.
struct StyleName {
    const char *name; // the platform's name of the style bit
    uint32_t bits;    // its value (winuser.h)
};

// The window, dialog and control style bits the templates use.
const StyleName StyleNames[] = {
    {"WS_POPUP", 0x80000000},   {"WS_CHILD", 0x40000000},   {"WS_VISIBLE", 0x10000000},
    {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000},  {"WS_SYSMENU", 0x00080000},
    {"WS_GROUP", 0x00020000},   {"WS_TABSTOP", 0x00010000}, {"DS_MODALFRAME", 0x80},
    {"DS_SETFONT", 0x40},       {"DS_FIXEDSYS", 0x08},      {"DS_3DLOOK", 0x04},
    {"SS_NOPREFIX", 0x80},      {"SS_CENTER", 0x01},        {"ES_AUTOHSCROLL", 0x80},
    {"ES_PASSWORD", 0x20},      {"BS_PUSHBUTTON", 0x00},    {"BS_DEFPUSHBUTTON", 0x01},
    {"BS_AUTOCHECKBOX", 0x03},
};

struct ClassName {
    const char *name; // the predefined class as written in the source
    uint16_t atom;    // its atom in a template
};

// Atom 0 must stay out of this table, since TakeItem uses 0 for "no match".
const ClassName ClassNames[] = {
    {"button", ButtonClassAtom}, {"edit", EditClassAtom}, {"static", StaticClassAtom}};

// ORs together the parts between the bars: "WS_POPUP|DS_SETFONT|0x4" gives 0x80000044. After a
// failure *style may already hold some of the bits.
bool ParseStyle(const std::string &word, uint32_t *style) {
    *style = 0;
    size_t at = 0;
    // The <= lets a trailing bar yield one more, empty part, which is then refused as unknown.
    // After the last part, at is size + 1 and the loop ends.
    while (at <= word.size()) {
        size_t bar = word.find('|', at);
        if (bar == std::string::npos) bar = word.size();
        std::string part = word.substr(at, bar - at);
        // A separate flag is needed because BS_PUSHBUTTON is a known name that adds no bits.
        bool known = false;
        for (const StyleName &entry : StyleNames) {
            if (part == entry.name) {
                *style |= entry.bits;
                known = true;
            }
        }
        if (!known && part.size() > 2 && part.compare(0, 2, "0x") == 0) {
            char *end = nullptr;
            unsigned long bits = std::strtoul(part.c_str(), &end, 16);
            // The digits must reach the end of the part, so "0x1G" is refused.
            known = *end == '\0' && bits <= 0xFFFFFFFFul;
            *style |= static_cast<uint32_t>(bits);
        }
        if (!known) return SourceError("unknown style \"" + part + "\"");
        at = bar + 1;
    }
    return true;
}

bool TakeStyle(uint32_t *style) {
    std::string word;
    return TakeWord(&word, "style bits") && ParseStyle(word, style);
}

bool TakeCoordinate(int16_t *value, const char *what) {
    long number;
    // The range check comes first so that the narrowing cast keeps the value.
    if (!TakeNumber(-32768, 32767, &number, what)) return false;
    *value = static_cast<int16_t>(number);
    return true;
}

bool TakeTemplateText(std::string *text, const char *what) {
    if (!TakeSingleText(text, what)) return false;
    if (!IsPlainText(*text)) {
        return SourceError(std::string(what) + " holds a character that is not printable ASCII");
    }
    return true;
}

// An unquoted class must be in ClassNames and sets classAtom. A quoted one goes to className with
// classAtom left 0, even if it reads "button"; BuildDialogTemplate chooses the stored form by that
// 0.
bool TakeItem(DialogItemSource *item) {
    long id;
    if (!TakeNumber(0, 0xFFFF, &id, "a control id")) return false;
    item->id = static_cast<uint16_t>(id);
    item->classAtom = 0;
    if (NextIsWord()) {
        std::string name;
        if (!TakeWord(&name, "a class")) return false;
        for (const ClassName &entry : ClassNames) {
            if (name == entry.name) item->classAtom = entry.atom;
        }
        if (item->classAtom == 0) {
            return SourceError("unknown class \"" + name + "\" (a class name is quoted)");
        }
    } else {
        if (!TakeTemplateText(&item->className, "the class name")) return false;
        if (item->className.empty()) return SourceError("empty class name");
    }
    // && runs left to right, so this chain fixes the field order of an item statement and stops at
    // the first bad field.
    return TakeTemplateText(&item->text, "the control text") && TakeStyle(&item->style) &&
           TakeCoordinate(&item->x, "x") && TakeCoordinate(&item->y, "y") &&
           TakeCoordinate(&item->width, "the width") && TakeCoordinate(&item->height, "the height");
}

// Reads one header statement `keyword` into `dialog`.
bool TakeHeaderStatement(const std::string &keyword, DialogSource *dialog) {
    if (keyword == "style") return TakeStyle(&dialog->style);
    if (keyword == "position")
        return TakeCoordinate(&dialog->x, "x") && TakeCoordinate(&dialog->y, "y");
    if (keyword == "size") {
        return TakeCoordinate(&dialog->width, "the width") &&
               TakeCoordinate(&dialog->height, "the height");
    }
    if (keyword == "title") return TakeTemplateText(&dialog->title, "the title");
    // "font" is what remains here, because ReadDialogSource has already refused keywords outside
    // its list. A keyword added there needs its own branch above.
    long points;
    if (!TakeNumber(1, 0xFFFF, &points, "the font size")) return false;
    dialog->pointSize = static_cast<uint16_t>(points);
    if (!TakeTemplateText(&dialog->fontFace, "the font face")) return false;
    if (dialog->fontFace.empty()) return SourceError("empty font face");
    return true;
}

void AppendWord(std::vector<uint8_t> *bytes, uint16_t word) {
    bytes->push_back(static_cast<uint8_t>(word & 0xFF));
    bytes->push_back(static_cast<uint8_t>(word >> 8));
}

// A text as 16-bit characters with a terminating 0 word.
void AppendText16(std::vector<uint8_t> *bytes, const std::string &text) {
    // Going through uint8_t keeps the high byte 0 even where char is signed. "OK" becomes 4F 00 4B
    // 00 00 00.
    for (char c : text) AppendWord(bytes, static_cast<uint8_t>(c));
    AppendWord(bytes, 0);
}

// Copies sizeof record bytes, any padding included, so Record must be packed and trivially
// copyable.
template <class Record> void AppendRecord(std::vector<uint8_t> *bytes, const Record &record) {
    const uint8_t *first = reinterpret_cast<const uint8_t *>(&record);
    bytes->insert(bytes->end(), first, first + sizeof record);
}

} // namespace

bool ReadDialogSource(const char *path, DialogSource *dialog) {
    if (!OpenSource(path)) return false;
    *dialog = DialogSource();
    // A keyword's position here is also its index in given, so the two arrays and the loop limits
    // of 5 must change together.
    const char *const headerKeywords[] = {"style", "position", "size", "title", "font"};
    bool given[5] = {};
    while (!AtSourceEnd()) {
        std::string keyword;
        if (!TakeWord(&keyword, "a statement")) return false;
        if (keyword == "item") {
            dialog->items.emplace_back();
            if (!TakeItem(&dialog->items.back())) return false;
            continue;
        }
        int index = 0;
        while (index < 5 && keyword != headerKeywords[index]) ++index;
        if (index == 5) return SourceError("unknown statement \"" + keyword + "\"");
        if (given[index]) return SourceError("\"" + keyword + "\" given twice");
        if (!dialog->items.empty()) return SourceError("\"" + keyword + "\" after the items");
        given[index] = true;
        if (!TakeHeaderStatement(keyword, dialog)) return false;
    }
    for (int index = 0; index < 5; ++index) {
        if (!given[index]) return SourceError(std::string("no \"") + headerKeywords[index] + "\"");
    }
    // BuildDialogTemplate writes the font size and face unconditionally; without this bit Windows
    // would take those bytes for the start of the items.
    if ((dialog->style & DialogSetFontStyle) == 0) {
        return SourceError("the dialog style lacks DS_SETFONT, so the font would not be read");
    }
    // The header stores the count in 16 bits, where 65,536 would become 0.
    if (dialog->items.size() > 0xFFFF) return SourceError("more than 65,535 controls");
    return true;
}

// The order of the appends is the format itself: the variable-length parts carry no offsets, so a
// reader finds each one by walking past those before it.
std::vector<uint8_t> BuildDialogTemplate(const DialogSource &dialog) {
    std::vector<uint8_t> bytes;
    DialogTemplateHeader header = {
        dialog.style, 0,        static_cast<uint16_t>(dialog.items.size()),
        dialog.x,     dialog.y, dialog.width,
        dialog.height};
    AppendRecord(&bytes, header);
    AppendWord(&bytes, 0); // no menu
    AppendWord(&bytes, 0); // the default dialog class
    AppendText16(&bytes, dialog.title);
    AppendWord(&bytes, dialog.pointSize);
    AppendText16(&bytes, dialog.fontFace);
    // Padding is counted from the start of the template and goes in front of an item, so none
    // follows the last one. With the DWORD boundary Win32 expects, 50 bytes grow to 52.
    for (const DialogItemSource &item : dialog.items) {
        while (bytes.size() % TemplateItemAlignment != 0) bytes.push_back(0);
        DialogItemHeader itemHeader = {item.style, 0,           item.x, item.y,
                                       item.width, item.height, item.id};
        AppendRecord(&bytes, itemHeader);
        if (item.classAtom != 0) {
            AppendWord(&bytes, ClassAtomMarker);
            AppendWord(&bytes, item.classAtom);
        } else {
            AppendText16(&bytes, item.className);
        }
        AppendText16(&bytes, item.text);
        AppendWord(&bytes, 0); // no creation data
    }
    // The trailer is not announced in the header, but it counts toward the template sizes that
    // respack checks against its limits.
    bytes.insert(bytes.end(), TemplateTrailerSize, 0);
    return bytes;
}
