#include "base/switches.h"

#include "base/text.h"

namespace {

enum SwitchKind : unsigned char { Auto, Overwrite, Quiet, Help, Folder, Log, Args };

struct SwitchWord {
    const char *word; // after the "-" or "/"; a final "=" takes a value
    SwitchKind kind;
};

const SwitchWord Words[] = {
    {"auto", Auto}, {"overwrite", Overwrite}, {"quiet", Quiet}, {"silent", Quiet}, {"help", Help},
    {"?", Help},    {"folder=", Folder},      {"log=", Log},    {"args=", Args},
};

bool EndsToken(char c) {
    return c == ' ' || c == '\0';
}

// The switch word at p (after its "-" or "/"), or null.
const SwitchWord *FindWord(const char *p) {
    if (*p != '-' && *p != '/') return nullptr;
    for (const SwitchWord &w : Words) {
        if (!TextStartsNoCase(p + 1, w.word)) continue;
        size_t length = TextLength(w.word);
        if (w.word[length - 1] == '=' || EndsToken(p[1 + length])) return &w;
    }
    return nullptr;
}

// Reads a value at s into *value: a double-quoted text, or (when `bare` is allowed) the text up
// to the next blank.  Returns the position after it, or null when it is missing, empty or
// unclosed.
const char *ReadValue(const char *s, bool bare, LineSpan *value) {
    if (*s == '"') {
        const char *close = s + 1;
        while (*close && *close != '"') ++close;
        if (*close != '"' || close == s + 1) return nullptr;
        *value = {s + 1, size_t(close - s - 1)};
        return close + 1;
    }
    if (!bare || EndsToken(*s)) return nullptr;
    const char *end = s;
    while (!EndsToken(*end)) ++end;
    *value = {s, size_t(end - s)};
    return end;
}

} // namespace

void ScanSwitches(const char *line, size_t argsCapacity, bool tolerant, LineSwitches *found) {
    *found = {};
    const char *p = line;
    while (*p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        const char *start = p;
        const SwitchWord *word = FindWord(p);
        bool info = TextStartsNoCase(p, "-info");
        if (info || (word && word->kind == Help)) {
            if (info)
                found->info = true;
            else
                found->help = true;
            if (!tolerant) return;
            while (!EndsToken(*p)) ++p;
            continue;
        }
        const char *next = nullptr; // where the scan goes on; null: the token is refused
        if (word) {
            const char *s = p + 1 + TextLength(word->word);
            LineSpan value = {};
            switch (word->kind) {
            case Auto:
                found->automatic = true, next = s;
                break;
            case Overwrite:
                found->overwrite = true, next = s;
                break;
            case Quiet:
                found->quiet = true, next = s;
                break;
            case Args:
                next = ReadValue(s, false, &value);
                if (next && value.length < argsCapacity)
                    found->args = value;
                else
                    next = nullptr;
                break;
            default: // Folder, Log
                next = ReadValue(s, true, &value);
                if (!next || value.length > LongestSwitchPath)
                    next = nullptr;
                else if (word->kind == Folder)
                    found->folder = value, found->folderSwitch = start;
                else
                    found->log = value, found->logSwitch = start;
                break;
            }
        }
        if (next) {
            p = next;
            continue;
        }
        if (!found->refused) found->refused = start;
        if (!tolerant) return;
        while (!EndsToken(*p)) ++p;
    }
}
