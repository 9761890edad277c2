// Parser of the UI driver's line-based script (format in script.h).
#include "tests/e2e/uidriver/script.h"

#include <windows.h>

#include <cstdlib>

namespace {

// One token of a rule line.
struct Token {
    // Also set for keyed tokens such as caption="x", so a token is a bare string only when `key`
    // is empty as well.
    bool quoted;      // came from a "..." string
    std::string key;  // for key=value and key~=value tokens, the key; else empty
    bool contains;    // the operator was ~=
    std::string text; // the word, the string's content, or the value after the operator
};

// Parser state for the line being read.
struct LineState {
    // Points at the string ParseLine was given, which has to outlive every use of the tokenizer
    // for that line.
    const std::string *line; // the line without its end
    size_t pos;              // next character to read
    // NextToken returns false both at the end of the line and on a failure; this text is what
    // tells the two apart.
    std::string error;       // what went wrong, empty while all is well
};

// Shared by all the parsing functions below, so a read by one moves the position for its caller
// too. ParseLine resets it for each line.
LineState Line;

// Carriage return counts as blank, so a script with CRLF line ends gives the same tokens as one
// with LF.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Reads a double-quoted string starting at Line.pos (which holds the quote).
bool ReadQuoted(std::string &out) {
    const std::string &s = *Line.line;
    // Steps over the opening quote; on success the position ends just after the closing one.
    ++Line.pos;
    while (Line.pos < s.size()) {
        char c = s[Line.pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character of the line has nothing to escape, so it ends up as an
        // unterminated string.
        if (Line.pos >= s.size()) break;
        char e = s[Line.pos++];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '"':
        case '\\':
            // The escaped character is taken as it is, so an escaped quote does not end the
            // string: "a\"b" yields a"b.
            out += e;
            break;
        default:
            Line.error = std::string("unknown escape \\") + e;
            return false;
        }
    }
    if (Line.error.empty()) Line.error = "unterminated string";
    return false;
}

// Reads the next token; false at the end of the line or on an error (Line.error set).
bool NextToken(Token &token) {
    const std::string &s = *Line.line;
    while (Line.pos < s.size() && IsBlank(s[Line.pos])) ++Line.pos;
    // Leaves the error empty, which callers read as a normal end of the line.
    if (Line.pos >= s.size()) return false;
    token = Token{false, "", false, ""};
    if (s[Line.pos] == '"') {
        token.quoted = true;
        return ReadQuoted(token.text);
    }
    size_t start = Line.pos;
    // The word ends at a blank, at = or at ~=. A ~ without a following = stays part of it, so a~b
    // is one word.
    while (Line.pos < s.size() && !IsBlank(s[Line.pos]) && s[Line.pos] != '=' &&
           !(s[Line.pos] == '~' && Line.pos + 1 < s.size() && s[Line.pos + 1] == '='))
        ++Line.pos;
    token.text = s.substr(start, Line.pos - start);
    // No operator follows, so the token is a bare word with an empty key.
    if (Line.pos >= s.size() || IsBlank(s[Line.pos])) return true;
    token.key = token.text;
    token.text.clear();
    token.contains = s[Line.pos] == '~';
    // Skips the operator: two characters for ~=, one for =.
    Line.pos += token.contains ? 2 : 1;
    if (Line.pos < s.size() && s[Line.pos] == '"') {
        token.quoted = true;
        return ReadQuoted(token.text);
    }
    // An unquoted value runs to the next blank and may hold further = signs: a=b=c gives key a and
    // text b=c.
    start = Line.pos;
    while (Line.pos < s.size() && !IsBlank(s[Line.pos])) ++Line.pos;
    token.text = s.substr(start, Line.pos - start);
    return true;
}

// Decimal or 0x-hex number; false when `text` is not one.
bool ParseNumber(const std::string &text, long &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    // Base 0 lets the prefix choose the notation: 16 gives 16, 0x10 gives 16, and a leading zero
    // means octal, so 010 gives 8.
    value = std::strtol(text.c_str(), &end, 0);
    // The whole text has to be consumed: for 12ab the conversion stops at the a and the text is
    // refused.
    return *end == '\0';
}

bool ParseUnsigned(const std::string &text, unsigned &value) {
    long n = 0;
    if (!ParseNumber(text, n) || n < 0) return false;
    value = static_cast<unsigned>(n);
    return true;
}

// Reads the token after an action word that needs an argument.
bool ActionArgument(Token &token, const char *action) {
    if (NextToken(token)) return true;
    // An error already set by the tokenizer, such as an unterminated string, is more exact and is
    // kept.
    if (Line.error.empty()) Line.error = std::string("'") + action + "' needs an argument";
    return false;
}

// Reads a control id argument.
bool ControlIdArgument(int &id, const char *action) {
    Token token;
    if (!ActionArgument(token, action)) return false;
    long n = 0;
    if (token.quoted || !token.key.empty() || !ParseNumber(token.text, n)) {
        Line.error = std::string("'") + action + "' needs a control id";
        return false;
    }
    id = static_cast<int>(n);
    return true;
}

// Reads the actions of a rule after its first action word `word`.
bool ParseAction(const Token &word, Rule &rule) {
    // Starts as a press with id -1, the value that makes ActionTarget search by label. Each branch
    // below overwrites only the fields its action uses.
    Action action{ActionKind::Press, -1, L"", L"", 0, 0, 0};
    const std::string &w = word.text;
    Token arg;
    if (w == "press") {
        if (!ActionArgument(arg, "press")) return false;
        long n = 0;
        // The quotes decide how the button is found: press "1" looks for the label 1, press 1 for
        // the control with id 1.
        if (arg.quoted) {
            action.label = WideFromUtf8(arg.text);
        } else if (arg.key.empty() && ParseNumber(arg.text, n)) {
            action.controlId = static_cast<int>(n);
        } else {
            Line.error = "'press' needs a quoted label or a control id";
            return false;
        }
    } else if (w == "set") {
        action.kind = ActionKind::SetText;
        // The two reads must stay in this order, since each takes the next token from the line:
        // first the id, then the text.
        if (!ControlIdArgument(action.controlId, "set") || !ActionArgument(arg, "set"))
            return false;
        if (!arg.quoted) {
            Line.error = "'set' needs a quoted text after the control id";
            return false;
        }
        action.text = WideFromUtf8(arg.text);
    } else if (w == "check" || w == "uncheck") {
        action.kind = w == "check" ? ActionKind::Check : ActionKind::Uncheck;
        if (!ControlIdArgument(action.controlId, w.c_str())) return false;
    } else if (w == "close") {
        action.kind = ActionKind::Close;
    } else if (w == "post") {
        action.kind = ActionKind::Post;
        Token wParam;
        // Short-circuit evaluation keeps the reads in step: the wParam token is read only once the
        // message number has parsed. For example, post 0x112 5 stores 274 and 5.
        if (!ActionArgument(arg, "post") || !ParseUnsigned(arg.text, action.message) ||
            !ActionArgument(wParam, "post") || !ParseUnsigned(wParam.text, action.wParam)) {
            Line.error = "'post' needs a message number and a wParam";
            return false;
        }
    } else if (w == "wait") {
        action.kind = ActionKind::Wait;
        if (!ActionArgument(arg, "wait") || !ParseUnsigned(arg.text, action.waitMs)) {
            if (Line.error.empty()) Line.error = "'wait' needs a number of milliseconds";
            return false;
        }
    } else if (w == "shot") {
        action.kind = ActionKind::Shot;
        if (!ActionArgument(arg, "shot")) return false;
        action.text = WideFromUtf8(arg.text);
        // The name becomes part of the acknowledgement file's name in RunSequence, so path
        // separators and other characters Windows forbids in file names are refused.
        if (action.text.empty() ||
            action.text.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) {
            Line.error = "'shot' needs a plain file name";
            return false;
        }
    } else if (w == "exec" || w == "select") {
        action.kind = w == "exec" ? ActionKind::Exec : ActionKind::Select;
        if (!ActionArgument(arg, w.c_str())) return false;
        action.text = WideFromUtf8(arg.text);
        // Quotes are required because blanks would otherwise split the value. Backslashes in it
        // must be doubled, as in select "C:\\Temp", unlike on a `run` line.
        if (!arg.quoted || action.text.empty()) {
            Line.error = "'" + w + "' needs a quoted " + (w == "exec" ? "command line" : "folder");
            return false;
        }
    } else {
        Line.error = "unknown word '" + w + "'";
        return false;
    }
    rule.actions.push_back(action);
    return true;
}

// Reads a condition token (key=value; the bare words "hidden" and "again" are taken by
// ParseRule).
bool ParseCondition(const Token &token, Rule &rule) {
    // The value is stored for every field, but ConditionHolds reads only `controlId` for has and
    // enabled.
    Condition c{MatchField::Caption, token.contains ? MatchOp::Contains : MatchOp::Equals,
                WideFromUtf8(token.text), 0};
    if (token.key == "caption") {
        c.field = MatchField::Caption;
    } else if (token.key == "text") {
        c.field = MatchField::Text;
    } else if (token.key == "button") {
        c.field = MatchField::Button;
    } else if (token.key == "has" || token.key == "enabled") {
        long n = 0;
        // An id is compared as a number, so ~= makes no sense here and is refused.
        if (token.contains || !ParseNumber(token.text, n)) {
            Line.error = "'" + token.key + "' needs =<control id>";
            return false;
        }
        c.field = token.key == "has" ? MatchField::HasId : MatchField::Enabled;
        c.controlId = static_cast<int>(n);
    } else {
        Line.error = "unknown condition '" + token.key + "'";
        return false;
    }
    rule.conditions.push_back(c);
    return true;
}

// Parses "on [repeat] conditions actions" after the word "on".
bool ParseRule(Rule &rule) {
    Token token;
    bool inActions = false;
    // The loop ends at the end of the line and also on a tokenizer error; the check after it
    // separates the two.
    while (NextToken(token)) {
        // These words are flags only before the first action. Later they reach ParseAction, which
        // rejects them as unknown words.
        if (!inActions && token.key.empty() && !token.quoted) {
            // Accepted once and only before the first condition; otherwise the word falls through
            // to ParseAction and fails there.
            if (token.text == "repeat" && rule.conditions.empty() && !rule.repeatable) {
                rule.repeatable = true;
                continue;
            }
            if (token.text == "hidden") {
                rule.allowHidden = true;
                continue;
            }
            if (token.text == "again") {
                rule.again = true;
                continue;
            }
        }
        // Must be tested before `quoted`, because caption="x" is both keyed and quoted and would
        // otherwise be refused as a stray string.
        if (!token.key.empty()) {
            if (inActions) {
                Line.error = "condition '" + token.key + "' after an action";
                return false;
            }
            if (!ParseCondition(token, rule)) return false;
            continue;
        }
        if (token.quoted) {
            Line.error = "a string where a condition or action was expected";
            return false;
        }
        // From here on a condition is an error, which keeps all conditions ahead of all actions.
        inActions = true;
        // ParseAction takes its arguments from the line itself, so the next token seen by this
        // loop is another action word.
        if (!ParseAction(token, rule)) return false;
    }
    if (!Line.error.empty()) return false;
    if (rule.actions.empty()) {
        Line.error = "rule without an action";
        return false;
    }
    return true;
}

// The rest of the line after a directive word, without leading blanks and trailing CR.
std::string RestOfLine(const std::string &line, size_t from) {
    while (from < line.size() && IsBlank(line[from])) ++from;
    size_t end = line.size();
    while (end > from && line[end - 1] == '\r') --end;
    return line.substr(from, end - from);
}

// Parses one non-empty, non-comment line into `script`.
bool ParseLine(const std::string &line, int number, Script &script) {
    Line = LineState{&line, 0, ""};
    Token word;
    if (!NextToken(word)) return Line.error.empty();
    const std::string &w = word.text;
    if (!word.key.empty() || word.quoted) {
        Line.error = "a line must start with a directive or 'on'";
        return false;
    }
    if (w == "run" || w == "dir") {
        // Takes the raw text after the word instead of tokens, so quotes and backslashes reach the
        // value unchanged. A later `run` or `dir` line replaces an earlier one.
        std::wstring rest = WideFromUtf8(RestOfLine(line, Line.pos));
        if (rest.empty()) {
            Line.error = "'" + w + "' needs a value";
            return false;
        }
        (w == "run" ? script.commandLine : script.directory) = rest;
        return true;
    }
    if (w == "env") {
        std::wstring rest = WideFromUtf8(RestOfLine(line, Line.pos));
        size_t equals = rest.find(L'=');
        // The name may not be empty, but the value may: A= is accepted, =B is not.
        if (equals == 0 || equals == std::wstring::npos) {
            Line.error = "'env' needs NAME=VALUE";
            return false;
        }
        script.environment.push_back(rest);
        return true;
    }
    // Picks the field to fill, so the four duration directives share one parse and one error
    // message.
    unsigned *duration = w == "timeout"  ? &script.timeoutMs
                         : w == "linger" ? &script.lingerMs
                         : w == "poll"   ? &script.pollMs
                         : w == "settle" ? &script.settleMs
                                         : nullptr;
    if (duration) {
        Token value;
        // Zero is accepted for the other durations, but a poll interval must be at least 1.
        if (!NextToken(value) || !ParseUnsigned(value.text, *duration) ||
            (w == "poll" && *duration == 0)) {
            Line.error = "'" + w + "' needs a number of milliseconds";
            return false;
        }
        return true;
    }
    if (w == "on") {
        Rule rule{number, false, false, false, {}, {}};
        if (!ParseRule(rule)) return false;
        // Added only after the whole line has parsed. The order of these calls is the priority in
        // which AnswerDialogs tries the rules.
        script.rules.push_back(rule);
        return true;
    }
    Line.error = "unknown directive '" + w + "'";
    return false;
}

} // namespace

bool ParseScript(const std::string &text, Script &script, std::string &error) {
    size_t start = 0;
    int number = 0;
    // Passing the end by one stops the loop: for a text of 3 characters, "a\nb", `start` goes 0,
    // 2, 4.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Counted before blank and comment lines are skipped, so the numbers in errors and in the
        // action log match the script file.
        ++number;
        start = end + 1;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        if (!ParseLine(line, number, script)) {
            error = "line " + std::to_string(number) + ": " + Line.error;
            return false;
        }
    }
    // Checked only after all lines are read, since `run` may stand anywhere in the script.
    if (script.commandLine.empty()) {
        error = "no 'run' line";
        return false;
    }
    return true;
}

std::wstring WideFromUtf8(const std::string &text) {
    // The conversion call fails for a length of zero, so empty text is answered here.
    if (text.empty()) return std::wstring();
    // The first call only measures. With an explicit length no terminator is counted, so `n` is
    // exactly the size of the result.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string Utf8FromWide(const std::wstring &text) {
    if (text.empty()) return std::string();
    // Measures first and converts second, as in WideFromUtf8; both calls must get the same input
    // and flags for `n` to fit.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}
