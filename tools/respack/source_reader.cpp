/*
 * Splits a whole source file into tokens at once and then hands them out one by one to the
 * parsers. The settings, the tokens, the read position and the line for error messages all live in
 * the single Reader, so opening a source discards the previous one. LoadSettings has to run before
 * OpenSource, because ${name} is replaced while tokenizing. The Take functions advance through the
 * tokens and update the error line, which lets callers report their own findings through
 * SourceError.
 */
#include "tools/respack/source_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

struct SourceToken {
    std::string text; // the word, or the quoted text after escapes and settings
    bool quoted;      // written in double quotes
    bool startsLine;  // first token on its line
    int line;         // line number in the source, from 1
};

struct ReaderState {
    std::map<std::string, std::string> settings; // name -> value from the settings file
    std::string path;                            // the open source, for error messages
    std::vector<SourceToken> tokens;             // the open source's tokens in order
    size_t next;                                 // index of the next token to take
    int errorLine;                               // line that SourceError reports
};

ReaderState Reader;

// Binary mode keeps carriage returns, which Trim and the tokenizer treat as white space. An empty
// file succeeds with empty content.
bool ReadWholeFile(const char *path, std::string *content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read the file\n", path);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *content = all.str();
    return true;
}

// Gives "" for a text of nothing but blanks. For " ab ", first is 1 and last is 2, so two
// characters are kept.
std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Replaces every ${name} in `text` by its setting.  False on an unknown or unterminated name.
bool ExpandSettings(std::string *text) {
    // With n set to Bo, "by ${n}!" has open 3 and close 6: result becomes "by Bo", at becomes 7,
    // and the rest adds "!". Inserted values are not scanned again, so a "${" inside a setting
    // stays as it is. *text changes only on success.
    std::string result;
    size_t at = 0;
    while (true) {
        size_t open = text->find("${", at);
        if (open == std::string::npos) break;
        size_t close = text->find('}', open);
        if (close == std::string::npos) return SourceError("\"${\" without a closing \"}\"");
        std::string name = text->substr(open + 2, close - open - 2);
        const std::string *value = FindSetting(name);
        if (value == nullptr) return SourceError("no setting named \"" + name + "\"");
        result += text->substr(at, open - at) + *value;
        at = close + 1;
    }
    *text = result + text->substr(at);
    return true;
}

// Reads one quoted text starting at content[*at] (the opening quote) into *text and moves *at
// past the closing quote.
bool ReadQuoted(const std::string &content, size_t *at, std::string *text) {
    size_t i = *at + 1;
    text->clear();
    while (i < content.size() && content[i] != '"') {
        char c = content[i];
        // Since a quoted text cannot span lines, OpenSource need not count lines inside it.
        if (c == '\n') return SourceError("line break inside a quoted text");
        if (c == '\\') {
            if (i + 1 >= content.size()) break;
            char escaped = content[i + 1];
            if (escaped == 'n') {
                *text += '\n';
            } else if (escaped == '"' || escaped == '\\') {
                *text += escaped;
            } else {
                return SourceError(std::string("unknown escape \"\\") + escaped + "\"");
            }
            i += 2;
            continue;
        }
        *text += c;
        ++i;
    }
    if (i >= content.size()) return SourceError("quoted text without a closing quote");
    *at = i + 1;
    // Settings go in after the escapes are decoded, so a backslash in a setting's value is kept
    // literally.
    return ExpandSettings(text);
}

// Takes the next token, which must be of the given kind.
const SourceToken *TakeToken(bool quoted, const char *what) {
    if (AtSourceEnd()) {
        // No token is left to point at, so the error names the line of the last one.
        if (!Reader.tokens.empty()) Reader.errorLine = Reader.tokens.back().line;
        SourceError(std::string("expected ") + what + " before the end of the file");
        return nullptr;
    }
    const SourceToken &token = Reader.tokens[Reader.next++];
    // Set before the kind check, so that this error and any the caller raises about the value name
    // the token's line. The token counts as taken even when its kind is wrong.
    Reader.errorLine = token.line;
    if (token.quoted != quoted) {
        SourceError(std::string("expected ") + what + (quoted ? " in quotes" : " without quotes") +
                    ", found \"" + token.text + "\"");
        return nullptr;
    }
    return &token;
}

} // namespace

// Errors are printed with the path and line number kept here, because SourceError would report
// Reader's source position instead.
bool LoadSettings(const char *path) {
    std::string content;
    if (!ReadWholeFile(path, &content)) return false;
    Reader.settings.clear();
    std::istringstream lines(content);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        size_t equals = trimmed.find('=');
        // The split is at the first "=", so "a = b=c" gives a the value "b=c". An empty value is
        // accepted; an empty name is not, and it also stands for a missing "=".
        std::string name = equals == std::string::npos ? "" : Trim(trimmed.substr(0, equals));
        if (name.empty()) {
            std::fprintf(stderr, "%s:%d: expected \"name = value\"\n", path, number);
            return false;
        }
        if (!Reader.settings.emplace(name, Trim(trimmed.substr(equals + 1))).second) {
            std::fprintf(stderr, "%s:%d: setting \"%s\" given twice\n", path, number, name.c_str());
            return false;
        }
    }
    return true;
}

// The pointer leads into the settings map and stays valid until LoadSettings clears it.
const std::string *FindSetting(const std::string &name) {
    auto found = Reader.settings.find(name);
    return found == Reader.settings.end() ? nullptr : &found->second;
}

// If the file cannot be read, the previous source stays open. A later failure leaves the tokens
// gathered so far.
bool OpenSource(const char *path) {
    std::string content;
    if (!ReadWholeFile(path, &content)) return false;
    Reader.path = path;
    Reader.tokens.clear();
    Reader.next = 0;
    int line = 1;
    bool lineStart = true;
    size_t i = 0;
    while (i < content.size()) {
        char c = content[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            while (i < content.size() && content[i] != '\n') ++i;
        } else {
            SourceToken token{"", c == '"', lineStart, line};
            // ReadQuoted may fail before the token is stored, so its line is set here.
            Reader.errorLine = line;
            if (token.quoted) {
                if (!ReadQuoted(content, &i, &token.text)) return false;
            } else {
                // The character at i is none of these delimiters, so a word has at least one
                // character and the loop advances. A quote ends a word too: 5"Text" gives the word
                // 5 and then the quoted Text.
                size_t end = content.find_first_of(" \t\r\n\"#", i);
                if (end == std::string::npos) end = content.size();
                token.text = content.substr(i, end - i);
                i = end;
            }
            Reader.tokens.push_back(token);
            lineStart = false;
        }
    }
    return true;
}

bool AtSourceEnd() {
    return Reader.next >= Reader.tokens.size();
}

bool NextIsWord() {
    return !AtSourceEnd() && !Reader.tokens[Reader.next].quoted;
}

bool TakeWord(std::string *word, const char *what) {
    const SourceToken *token = TakeToken(false, what);
    if (token == nullptr) return false;
    *word = token->text;
    return true;
}

bool TakeNumber(long low, long high, long *value, const char *what) {
    const SourceToken *token = TakeToken(false, what);
    if (token == nullptr) return false;
    const char *text = token->text.c_str();
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would otherwise be
    // taken for a new one. The end tests refuse a word without digits and one with a tail, such as
    // "12a".
    errno = 0;
    long number = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0') {
        return SourceError(std::string("expected ") + what + ", found \"" + text + "\"");
    }
    if (number < low || number > high) {
        return SourceError(std::string(what) + " " + text + " is outside " + std::to_string(low) +
                           " to " + std::to_string(high));
    }
    *value = number;
    return true;
}

bool TakeSingleText(std::string *text, const char *what) {
    const SourceToken *token = TakeToken(true, what);
    if (token == nullptr) return false;
    *text = token->text;
    return true;
}

// Pieces are joined with nothing between them: "ab" followed by "cd" on the next line gives
// "abcd". A second quoted text on the same line is left for the next Take call.
bool TakeText(std::string *text, const char *what) {
    if (!TakeSingleText(text, what)) return false;
    while (!AtSourceEnd() && Reader.tokens[Reader.next].quoted &&
           Reader.tokens[Reader.next].startsLine) {
        *text += Reader.tokens[Reader.next++].text;
    }
    return true;
}

// Returns false so that callers can report and fail in one statement.
bool SourceError(const std::string &reason) {
    std::fprintf(stderr, "%s:%d: %s\n", Reader.path.c_str(), Reader.errorLine, reason.c_str());
    return false;
}
