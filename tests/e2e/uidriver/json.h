// JSON text building for the driver's log: strings escaped from UTF-16, one object per line.
#pragma once

#include <windows.h>

#include <string>

// A JSON string literal (with its quotes) holding `text`.
std::string JsonString(const std::wstring &text);

// A window handle as a JSON string "0x..." (handles are compared as text by the harness).
std::string JsonHandle(HWND window);

// Opens (creates or truncates) the log file; false when it cannot be created.
bool OpenLog(const std::wstring &path);

// Appends one line: the object `{"t":<ms since start>,"event":"<event>"<fields>}`, where
// `fields` is empty or starts with a comma.  Each line is written at once, so that the
// harness can follow the log while the run goes on.
void LogEvent(const char *event, const std::string &fields);

// Milliseconds since OpenLog.
unsigned ElapsedMs();
