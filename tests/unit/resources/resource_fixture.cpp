/*
 * Inflates raw Deflate data into a zeroed area, looks up `name = value` lines in a settings file
 * and decodes a dialog template into a struct. The three jobs share no state. The template decoder
 * moves one cursor forward through the header and then the items, so its reads must stay in the
 * order of the fields. A read that would pass the end yields 0 and sets a flag that stays set,
 * which spares the single reads a check of their own.
 */
#include "tests/unit/resources/resource_fixture.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

std::vector<uint8_t> InflateRaw(const uint8_t *data, size_t size, size_t capacity, bool *complete,
                                size_t *length) {
    std::vector<uint8_t> area(capacity, 0);
    z_stream stream = {};
    *complete = false;
    *length = 0;
    // Negative window bits select raw Deflate, without zlib's header and checksum, with a 32 KB
    // window. On failure the caller gets zeros, with `complete` false and a length of 0.
    if (inflateInit2(&stream, -15) != Z_OK) return area;
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = area.data();
    stream.avail_out = static_cast<uInt>(capacity);
    // One call has to do it all: if the area is too small, the status isn't Z_STREAM_END, yet the
    // bytes produced so far stay in the area and are counted.
    int status = inflate(&stream, Z_FINISH);
    *complete = status == Z_STREAM_END && stream.avail_in == 0;
    *length = stream.total_out;
    inflateEnd(&stream);
    return area;
}

std::string ProductSetting(const std::string &name) {
    std::ifstream in(RESOURCES_DIR "/product.conf");
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        // Drops the blanks before the sign: in "web_site = x" it stands at 9, the last non-blank
        // before it at 7, and the key is the first 8 characters.
        std::string key = line.substr(0, line.find_last_not_of(' ', equals - 1) + 1);
        if (key != name) continue;
        // The value runs to the line's end, so "a = b = c" gives "b = c" and blanks at the end are
        // kept.
        size_t value = line.find_first_not_of(' ', equals + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

namespace {

constexpr uint32_t SetFontStyle = 0x40; // DS_SETFONT: the header carries the font

// A cursor over the template's bytes.
struct TemplateCursor {
    const uint8_t *bytes; // the template's start
    size_t size;          // bytes available
    size_t at;            // next byte to read
    bool overrun;         // a read went past `size`
};

// Reads little-endian, so the bytes 34 12 give 0x1234. `count` may be at most 4, the size of the
// result. A refused read leaves the cursor where it was.
uint32_t Take(TemplateCursor *cursor, size_t count) {
    if (cursor->at + count > cursor->size) {
        cursor->overrun = true;
        return 0;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value |= uint32_t(cursor->bytes[cursor->at + i]) << (8 * i);
    cursor->at += count;
    return value;
}

uint16_t TakeWord(TemplateCursor *cursor) {
    return static_cast<uint16_t>(Take(cursor, 2));
}
int16_t TakeShort(TemplateCursor *cursor) {
    return static_cast<int16_t>(Take(cursor, 2));
}

// A 16-bit character text up to its 0 word.
std::string TakeText(TemplateCursor *cursor, bool *nonAscii) {
    std::string text;
    while (!cursor->overrun) {
        uint16_t c = TakeWord(cursor);
        if (c == 0) break;
        if (c > 0x7F) *nonAscii = true;
        text += static_cast<char>(c);
    }
    return text;
}

} // namespace

bool ParseTemplate(const uint8_t *bytes, size_t size, ParsedTemplate *parsed, std::string *error) {
    TemplateCursor cursor = {bytes, size, 0, false};
    *parsed = ParsedTemplate();
    parsed->style = Take(&cursor, 4);
    parsed->extendedStyle = Take(&cursor, 4);
    uint16_t count = TakeWord(&cursor);
    parsed->x = TakeShort(&cursor);
    parsed->y = TakeShort(&cursor);
    parsed->width = TakeShort(&cursor);
    parsed->height = TakeShort(&cursor);
    parsed->menu = TakeWord(&cursor);
    parsed->windowClass = TakeWord(&cursor);
    parsed->title = TakeText(&cursor, &parsed->nonAsciiCharacter);
    // Point size and face follow the title only with this style bit; without it the next words
    // would already belong to the items.
    if ((parsed->style & SetFontStyle) == 0) {
        *error = "no DS_SETFONT in the dialog style";
        return false;
    }
    parsed->pointSize = TakeWord(&cursor);
    parsed->fontFace = TakeText(&cursor, &parsed->nonAsciiCharacter);
    for (uint16_t i = 0; i < count && !cursor.overrun; ++i) {
        // Items start on multiples of 4 from the template's start: after a header ending at 26,
        // the first one is at 28.
        while (cursor.at % 4 != 0) {
            if (Take(&cursor, 1) != 0) parsed->nonZeroPadding = true;
        }
        ParsedItem item;
        item.offset = static_cast<uint32_t>(cursor.at);
        item.style = Take(&cursor, 4);
        item.extendedStyle = Take(&cursor, 4);
        item.x = TakeShort(&cursor);
        item.y = TakeShort(&cursor);
        item.width = TakeShort(&cursor);
        item.height = TakeShort(&cursor);
        item.id = TakeWord(&cursor);
        item.classAtom = 0;
        // Looks ahead without moving the cursor, because a word other than 0xFFFF is already the
        // first character of the class name. The bytes FF FF 80 00 give the atom 0x0080.
        if (cursor.at + 2 <= size && bytes[cursor.at] == 0xFF && bytes[cursor.at + 1] == 0xFF) {
            TakeWord(&cursor);
            item.classAtom = TakeWord(&cursor);
        } else {
            item.className = TakeText(&cursor, &parsed->nonAsciiCharacter);
        }
        item.text = TakeText(&cursor, &parsed->nonAsciiCharacter);
        item.creationDataCount = TakeWord(&cursor);
        parsed->items.push_back(item);
    }
    parsed->end = static_cast<uint32_t>(cursor.at);
    if (cursor.overrun) {
        *error = "the template runs past its " + std::to_string(size) + " bytes";
        return false;
    }
    return true;
}
