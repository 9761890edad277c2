// respack on edited copies of the resource sources: content the loader cannot take is refused
// with a non-zero exit, a message saying why and no output file; content at the limits is
// accepted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/resource_data.h"

namespace {

namespace fs = std::filesystem;

const char *const SourceNames[] = {"strings.txt", "main_dialog.txt", "password_dialog.txt",
                                   "product.conf"};

// One change to one source: `find` replaced by `replace`, or `replace` appended when `find` is
// empty.
struct SourceEdit {
    std::string file;
    std::string find;
    std::string replace;
};

// One run of the packer on the sources with some edits.
struct PackerCase {
    std::string name;              // test name
    std::vector<SourceEdit> edits; // applied in order
    std::string refusal;           // part of the expected message; empty: the packer succeeds
};

// Names a failing case by its test name instead of its bytes.
void PrintTo(const PackerCase &run, std::ostream *out) {
    *out << run.name;
}

std::string ReadText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteText(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Lengthens the strings by `extra` bytes with a text for string 26 (unused, empty in the
// table), so that the main template starts `extra` bytes further on.
SourceEdit PadStrings(uint32_t extra) {
    return {"strings.txt", "", "\n26 \"" + std::string(extra, 'x') + "\"\n"};
}

// Appends a control to the main dialog whose text makes the template `size` bytes long (an even
// size of at least 674).  The template's last item now ends at 638 (646 with the trailer); the
// new item starts at 640 and takes 26 bytes plus 2 per character.
SourceEdit GrowMainTemplate(uint32_t size) {
    return {"main_dialog.txt", "",
            "\nitem 300 static \"" + std::string((size - 640 - 26 - 8) / 2, 'y') +
                "\" WS_CHILD 0 0 1 1\n"};
}

// Lengthens the password prompt by `extra` characters: 95 make the template 598 bytes, 96 make
// it 602 (the padding before the next item shrinks from 2 bytes to 0 and grows back).
SourceEdit GrowPasswordTemplate(uint32_t extra) {
    const std::string prompt = "Please type the &password:";
    return {"password_dialog.txt", prompt, prompt + std::string(extra, 'z')};
}

std::vector<PackerCase> Cases() {
    const uint32_t strings = StringOffsets[MainTemplateEntry];
    const uint32_t lastStart = ResourceBlockSize - MainTemplateCopySize;  // 4,544
    const uint32_t fullStart = ResourceUsableSize - MainTemplateCopySize; // 4,542
    return {
        {"UnchangedSourcesAreAccepted", {}, ""},
        // Start-up copies 1,024 bytes from the template's start.
        {"TemplateCopyEndingAtTheBlockEndIsAccepted", {PadStrings(lastStart - strings)}, ""},
        {"TemplateCopyRunningPastTheBlockIsRefused",
         {PadStrings(lastStart + 1 - strings)},
         "would run past the resource block"},
        // With a template of the full copy size the content reaches the guards first.
        {"ContentReachingTheGuardsIsAccepted",
         {GrowMainTemplate(MainTemplateCopySize), PadStrings(fullStart - strings)},
         ""},
        {"ContentOverwritingAGuardIsRefused",
         {GrowMainTemplate(MainTemplateCopySize), PadStrings(fullStart + 1 - strings)},
         "the resource block holds 5566"},
        {"MainTemplateLongerThanTheCopyIsRefused",
         {GrowMainTemplate(MainTemplateCopySize + 2)},
         "start-up copies only 1024"},
        {"PasswordTemplateJustInsideItsAreaIsAccepted", {GrowPasswordTemplate(95)}, ""},
        {"PasswordTemplatePastItsAreaIsRefused", {GrowPasswordTemplate(96)}, "its area holds 600"},
        {"NonAsciiStringIsRefused",
         {{"strings.txt", "", "\n26 \"caf\xC3\xA9\"\n"}},
         "not printable ASCII"},
        {"ControlCharacterInAStringIsRefused",
         {{"strings.txt", "", "\n26 \"a\tb\"\n"}},
         "not printable ASCII"},
        {"NonAsciiControlTextIsRefused",
         {{"main_dialog.txt", "\"&Close\"", "\"&Cl\xC3\xB6se\""}},
         "not printable ASCII"},
        {"IdPastTheTableIsRefused", {{"strings.txt", "", "\n56 \"extra\"\n"}}, "outside 0 to 55"},
        {"IdGivenTwiceIsRefused", {{"strings.txt", "", "\n13 \"again\"\n"}}, "given twice"},
        {"UnknownEscapeIsRefused", {{"strings.txt", "", "\n26 \"a\\tb\"\n"}}, "unknown escape"},
        {"UnknownSettingIsRefused",
         {{"strings.txt", "", "\n26 \"${no_such_setting}\"\n"}},
         "no setting named \"no_such_setting\""},
        {"DialogWithoutSetFontIsRefused",
         {{"password_dialog.txt", "|DS_SETFONT", ""}},
         "lacks DS_SETFONT"},
        {"UnknownStyleNameIsRefused",
         {{"main_dialog.txt", "SS_CENTER", "SS_CENTRE"}},
         "unknown style \"SS_CENTRE\""},
        {"ClosingNoticeTooLongForTheReportBufferIsRefused",
         {{"product.conf", "postal_address = ", "postal_address = " + std::string(300, 'p')}},
         "the report's buffer holds 400"},
    };
}

class Packer : public ::testing::TestWithParam<PackerCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/respack_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        for (const char *name : SourceNames) {
            fs::copy_file(fs::path(RESOURCES_DIR) / name, folder / name);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Applies one edit to its source.
    void Edit(const SourceEdit &edit) {
        fs::path path = folder / edit.file;
        std::string text = ReadText(path);
        if (edit.find.empty()) {
            text += edit.replace;
        } else {
            size_t at = text.find(edit.find);
            ASSERT_NE(at, std::string::npos) << edit.find << " not in " << edit.file;
            text.replace(at, edit.find.size(), edit.replace);
        }
        WriteText(path, text);
    }
    // Runs the packer; returns its exit status and leaves its stderr in `messages`.
    int Run() {
        std::string command = std::string(RESPACK_PATH);
        for (const char *name : SourceNames) command += " '" + (folder / name).string() + "'";
        command += " '" + Output().string() + "' 2>'" + (folder / "stderr.txt").string() + "'";
        int status = std::system(command.c_str());
        messages = ReadText(folder / "stderr.txt");
        return status;
    }
    fs::path Output() const { return folder / "resource_data.cpp"; }
    fs::path folder;      // the copies of the sources and the packer's output
    std::string messages; // what the packer wrote to stderr
};

TEST_P(Packer, AcceptsWhatTheLoaderTakesAndRefusesTheRest) {
    const PackerCase &run = GetParam();
    for (const SourceEdit &edit : run.edits) ASSERT_NO_FATAL_FAILURE(Edit(edit));
    int status = Run();
    if (run.refusal.empty()) {
        EXPECT_EQ(status, 0) << messages;
        EXPECT_TRUE(fs::exists(Output()));
        EXPECT_EQ(messages, "");
    } else {
        EXPECT_NE(status, 0);
        EXPECT_NE(messages.find(run.refusal), std::string::npos) << messages;
        EXPECT_FALSE(fs::exists(Output())) << "a refused run writes no output";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Packer, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PackerCase> &param) {
                             return param.param.name;
                         });

} // namespace
