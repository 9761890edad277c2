#include "base/switches.h"

#include "base/text.h"
#include "base/utf8.h"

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

// The switch word at p (after its "-" or "/"), or null.  A word without a value ends at a blank
// or the end of the line, or, in a switch quoted as a whole, at the closing quote.
const SwitchWord *FindWord(const char *p, bool quoted) {
    if (*p != '-' && *p != '/') return nullptr;
    for (const SwitchWord &w : Words) {
        if (!TextStartsNoCase(p + 1, w.word)) continue;
        size_t length = TextLength(w.word);
        char after = p[1 + length];
        if (w.word[length - 1] == '=' || (quoted ? after == '"' : EndsToken(after))) return &w;
    }
    return nullptr;
}

// Reads the text from s to the next double quote into *value.  Returns the position after that
// quote, or null when there is none or the text is empty.
const char *ReadUpToQuote(const char *s, LineSpan *value) {
    const char *close = s;
    while (*close && *close != '"') ++close;
    if (*close != '"' || close == s) return nullptr;
    *value = {s, size_t(close - s)};
    return close + 1;
}

// Reads a value at s into *value: a double-quoted text, or (when `bare` is allowed) the text up
// to the next blank.  Returns the position after it, or null when it is missing, empty or
// unclosed.
const char *ReadValue(const char *s, bool bare, LineSpan *value) {
    if (*s == '"') return ReadUpToQuote(s + 1, value);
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
        // A switch may also stand in double quotes as a whole, as programs that quote every
        // argument with a blank write it: "-folder=C:\Program Files\App".  "-info" and "-args="
        // keep their one form.
        bool quoted = *p == '"';
        const SwitchWord *word = FindWord(p + quoted, quoted);
        if (quoted && word && word->kind == Args) word = nullptr;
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
            const char *s = p + quoted + 1 + TextLength(word->word);
            LineSpan value = {};
            if (word->kind == Args) {
                next = ReadValue(s, false, &value);
                if (!next || Utf16LengthOfPart(value.text, value.length) >= argsCapacity)
                    next = nullptr;
                else
                    found->args = value;
            } else if (word->kind == Folder || word->kind == Log) {
                next = quoted ? ReadUpToQuote(s, &value) : ReadValue(s, true, &value);
                if (!next || Utf16LengthOfPart(value.text, value.length) > LongestSwitchPath)
                    next = nullptr;
                else if (word->kind == Folder)
                    found->folder = value, found->folderSwitch = start;
                else
                    found->log = value, found->logSwitch = start;
            } else {
                bool *flag = word->kind == Auto        ? &found->automatic
                             : word->kind == Overwrite ? &found->overwrite
                                                       : &found->quiet;
                *flag = true;
                next = s + quoted;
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
