// The program's command line: the switches it accepts and the scan that reads them.  Portable.
//
// A switch is a word after "-" (or "/"), compared without regard to ASCII case; switches are
// separated by blanks (the space character only).  "-info" is a prefix ("-information" is
// "-info" too) and is taken with the dash only; every other word must end at a blank or the end
// of the line.  A word ending in "=" takes a value right after it: "-args=" a double-quoted,
// non-empty text; "-folder=" and "-log=" either a double-quoted, non-empty text (blanks and all)
// or the text up to the next blank.  Every switch but "-info" and "-args=" may also stand in
// double quotes as a whole ("-folder=C:\Program Files\App"), as programs that quote each argument
// holding a blank write it; the closing quote then ends its word or value.  Nothing inside the
// quotes is interpreted, and there is no escape for a double quote.  A later switch of the same
// kind replaces an earlier one's value.
#pragma once

#include <cstddef>

// Longest "-folder=" or "-log=" value: a path of the program's 260 characters.
constexpr size_t LongestSwitchPath = 260;

// Part of the command line: `length` characters from `text` (not terminated); text is null when
// the switch was not given.
struct LineSpan {
    const char *text;
    size_t length;
};

// What a scan found.  The pointers point into the scanned line.
struct LineSwitches {
    bool info;                // "-info": the builder's information text (the scan ended there)
    bool help;                // "-help" or "-?": the usage (the scan ended there)
    bool automatic;           // "-auto": unzip at once and close
    bool overwrite;           // "-overwrite": replace existing files without asking
    bool quiet;               // "-quiet" or "-silent": show nothing, wait for nobody
    LineSpan folder;          // "-folder=": the unzip folder
    const char *folderSwitch; // where the last "-folder=" starts
    LineSpan log;             // "-log=": the log file
    const char *logSwitch;    // where the last "-log=" starts
    LineSpan args;            // "-args=": arguments for the command run afterwards
    // The refused text, from the refused token to the end of the line; null when the scan
    // accepted everything up to its end (or up to "-info" or the help switch).
    const char *refused;
};

// Scans `line`.  A strict scan ends at "-info", at the help switch and at the first token it
// refuses: an unknown or malformed switch, a value that is empty, unclosed or too long (an
// "-args=" text must fit `argsCapacity` characters with the terminator, a path
// LongestSwitchPath characters; characters as the platform counts them, in UTF-16 units), or a
// character right after a closing quote.  A tolerant scan goes on past all of them to the next
// blank (its `refused`, `info` and `help` say only what it passed), so that it finds the switches
// anywhere on a line that the strict scan will refuse.
void ScanSwitches(const char *line, size_t argsCapacity, bool tolerant, LineSwitches *found);
