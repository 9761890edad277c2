// The builder as a distributor installs it: one program that carries its stub, works from any
// folder without the build tree beside it, and installs with `cmake --install`.
#include <gtest/gtest.h>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

// Copied into an empty folder and installed into a prefix, mksfx needs no --stub, and what it
// builds is byte for byte what it builds when given the stub it was built with.
TEST(SelfContained, CopiedAndInstalledProgramsBuildWithTheBuiltInStub) {
    std::string dir = FixtureTempDir("mksfx-install");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) +
                       " && mkdir -p src/sub alone && seq 1 3000 > src/sub/n.txt"
                       " && echo hi > src/a.txt && cp " +
                       ShellQuote(MKSFX_BINARY) + " alone/"),
              0);
    RunResult reference =
        RunCommand(ShellQuote(MKSFX_BINARY) + " --stub " + ShellQuote(EMBEDDED_STUB) + " -o " +
                   ShellQuote(dir + "/reference.exe") + " " + ShellQuote(dir + "/src"));
    ASSERT_EQ(reference.exitCode, 0) << reference.output;

    RunResult copied =
        RunCommand("cd " + ShellQuote(dir + "/alone") + " && ./mksfx -o copied.exe ../src");
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_EQ(ListFolder(dir + "/alone"), (std::vector<std::string>{"copied.exe", "mksfx"}));
    EXPECT_TRUE(ReadFileBytes(dir + "/alone/copied.exe") == ReadFileBytes(dir + "/reference.exe"));

    RunResult install =
        RunCommand(ShellQuote(CMAKE_COMMAND_PATH) + " --install " + ShellQuote(BUILD_TREE) +
                   " --prefix " + ShellQuote(dir + "/prefix"));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    RunResult installed =
        RunCommand("cd " + ShellQuote(dir + "/alone") + " && " +
                   ShellQuote(dir + "/prefix/bin/mksfx") + " -o installed.exe ../src");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_TRUE(ReadFileBytes(dir + "/alone/installed.exe") ==
                ReadFileBytes(dir + "/reference.exe"));
    EXPECT_EQ(ListFolder(dir + "/prefix"), std::vector<std::string>{"bin"});
    EXPECT_EQ(ListFolder(dir + "/prefix/bin"), std::vector<std::string>{"mksfx"});
}

} // namespace
