// Running the mksfx program and the peer tools from tests.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int exitCode;       // the program's exit status
    std::string output; // what it wrote to stdout and stderr
};

// The stub the tests build with: $TARVEK_STUB, or the cross build's tarvek-sfx.exe.
std::string StubPath();

// Quotes `text` as one word for /bin/sh.
std::string ShellQuote(const std::string &text);

// Runs a shell command with stdout and stderr captured.
RunResult RunCommand(const std::string &command);

// Runs mksfx with `args`, each one argument, in the folder `dir`; "--stub" and the test stub are
// put in front unless `withStub` is false.
RunResult RunMksfx(const std::vector<std::string> &args, const std::string &dir,
                   bool withStub = true);

// The names in a folder (not recursive), sorted; for checking that nothing was left behind.
std::vector<std::string> ListFolder(const std::string &dir);

// The Python that the tests use to write Zip files.
extern const char PythonPath[];
