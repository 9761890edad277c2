/*
 * Fills a table of StringCount texts by id from a source of id and text pairs in any order; ids
 * that are not listed keep an empty string.
 */
#include "tools/respack/string_table.h"

#include "base/resource_data.h"
#include "tools/respack/source_reader.h"

bool IsPlainText(const std::string &text) {
    for (char c : text) {
        // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E).
        if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

bool ReadStringTable(const char *path, std::vector<std::string> *strings) {
    if (!OpenSource(path)) return false;
    strings->assign(StringCount, std::string());
    std::vector<bool> listed(StringCount, false);
    while (!AtSourceEnd()) {
        long id;
        std::string text;
        if (!TakeNumber(0, StringCount - 1, &id, "a string id")) return false;
        // Uses flags because a listed text may itself be empty.
        if (listed[id]) return SourceError("string " + std::to_string(id) + " given twice");
        if (!TakeText(&text, "the text of the string")) return false;
        if (!IsPlainText(text)) {
            return SourceError("string " + std::to_string(id) +
                               " holds a character that is not printable ASCII");
        }
        listed[id] = true;
        (*strings)[id] = text;
    }
    return true;
}
