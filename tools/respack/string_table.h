// The string table source: ids 0 to 55, each with its text; ids not listed are empty.
#pragma once

#include <string>
#include <vector>

// Reads the string table source into `strings` (StringCount texts, by id).  False, with the
// reason printed, on a syntax error, an id outside 0 to 55, an id given twice or a text with a
// character other than printable ASCII and the line break (the loader converts the table from
// the OEM to the ANSI code page, which would change any other character).
bool ReadStringTable(const char *path, std::vector<std::string> *strings);

// True when every character of `text` is printable ASCII or a line break.
bool IsPlainText(const std::string &text);
