/*
 * Builds shell command lines for the tests, runs them through popen and hands back exit status and
 * output; it also lists folders. RunMksfx quotes the folder, the program and its arguments with
 * ShellQuote before RunCommand gets the line, so the shell cannot split or expand them. RunCommand
 * itself takes shell text as it is.
 */
#include "mksfx_runner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/wait.h>

const char PythonPath[] = "/usr/bin/python3";

std::string StubPath() {
    const char *fromEnvironment = std::getenv("TARVEK_STUB");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : TARVEK_STUB_DEFAULT;
}

std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    // A quote inside single quotes closes the word, adds an escaped quote and opens it again: a'b
    // becomes 'a'\''b'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

RunResult RunCommand(const std::string &command) {
    RunResult result{-1, {}};
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, count);
    int status = pclose(pipe);
    // A shell ended by a signal gives -1, as does a failed popen.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult RunMksfx(const std::vector<std::string> &args, const std::string &dir, bool withStub) {
    std::string command = "cd " + ShellQuote(dir) + " && " + ShellQuote(MKSFX_BINARY);
    if (withStub) command += " --stub " + ShellQuote(StubPath());
    for (const std::string &arg : args) command += " " + ShellQuote(arg);
    return RunCommand(command);
}

std::vector<std::string> ListFolder(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *folder = opendir(dir.c_str())) {
        while (struct dirent *found = readdir(folder))
            if (std::strcmp(found->d_name, ".") && std::strcmp(found->d_name, ".."))
                names.push_back(found->d_name);
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
}
