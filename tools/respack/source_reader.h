// Reading the packer's source files: the product settings (name = value lines) and the token
// stream of the string table and the dialog sources.
//
// A source is a sequence of words and quoted texts separated by white space; "#" outside quotes
// starts a comment that runs to the end of the line.  Quoted texts take the escapes \n (line
// break), \" (double quote) and \\ (backslash), and ${name} inside them is replaced by the
// setting of that name.  One source is open at a time.  Every function that can fail prints
// "file:line: reason" to stderr and returns false.
#pragma once

#include <string>

// Reads the settings file.  False on an unreadable file, a line without "=", an empty name or a
// name given twice.
bool LoadSettings(const char *path);

// The value of a setting, or null when there is no such setting.
const std::string *FindSetting(const std::string &name);

// Reads and tokenizes a source file, replacing the settings in its quoted texts.  False on an
// unreadable file, an unterminated quote, an unknown escape or an unknown setting.
bool OpenSource(const char *path);

// True when every token of the open source has been taken.
bool AtSourceEnd();

// True when the next token is a word (not a quoted text).
bool NextIsWord();

// Takes the next token as a word.  `what` names the expected field in the error.
bool TakeWord(std::string *word, const char *what);

// Takes the next token as a decimal or 0x-hexadecimal integer within [low, high].
bool TakeNumber(long low, long high, long *value, const char *what);

// Takes the next token as a quoted text, joined with every following quoted text that begins
// its own line (a continuation).
bool TakeText(std::string *text, const char *what);

// Takes the next token as one quoted text, without continuations.
bool TakeSingleText(std::string *text, const char *what);

// Prints "file:line: " and the reason for the token taken last, and returns false.
bool SourceError(const std::string &reason);
