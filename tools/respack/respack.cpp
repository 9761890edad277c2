// respack: turns the self-extractor's resource sources into generated C++.
//
//   respack <strings.txt> <main_dialog.txt> <password_dialog.txt> <product.conf> <output.cpp>
//
// Reads the string table, both dialog sources and the product settings, lays the strings and the
// main template out as the loader's resource block, refuses content the loader cannot take, and
// writes the offsets table, both raw Deflate streams and the report's closing notice.  Exit code
// 0 on success, 1 with the reason on stderr otherwise; the output is written only after every
// check has passed.
#include <cstdio>
#include <string>
#include <vector>

#include "base/resource_data.h"
#include "tools/respack/dialog_template.h"
#include "tools/respack/generated_source.h"
#include "tools/respack/source_reader.h"
#include "tools/respack/string_table.h"

namespace {

// The settings the closing notice is built from.
const char *const NoticeSettings[] = {"report_request", "support_email", "web_site",
                                      "postal_address"};

bool Refuse(const std::string &reason) {
    std::fprintf(stderr, "respack: %s\n", reason.c_str());
    return false;
}

// Lays out the block: strings 0 to 55 with their NULs, then the main template.
void LayOutBlock(const std::vector<std::string> &strings, const std::vector<uint8_t> &mainTemplate,
                 PackedResources *packed) {
    packed->stringOffsets.clear();
    packed->blockContent.clear();
    for (const std::string &text : strings) {
        packed->stringOffsets.push_back(static_cast<uint32_t>(packed->blockContent.size()));
        packed->blockContent.insert(packed->blockContent.end(), text.begin(), text.end());
        packed->blockContent.push_back(0);
    }
    packed->stringOffsets.push_back(static_cast<uint32_t>(packed->blockContent.size()));
    packed->blockContent.insert(packed->blockContent.end(), mainTemplate.begin(),
                                mainTemplate.end());
}

// Refuses a layout the loader cannot take.
bool CheckLimits(const PackedResources &packed) {
    uint32_t templateOffset = packed.stringOffsets[MainTemplateEntry];
    size_t templateSize = packed.blockContent.size() - templateOffset;
    if (templateSize > MainTemplateCopySize) {
        return Refuse("the main dialog template takes " + std::to_string(templateSize) +
                      " bytes; start-up copies only " + std::to_string(MainTemplateCopySize));
    }
    if (packed.blockContent.size() > ResourceUsableSize) {
        return Refuse("the strings and the main dialog template take " +
                      std::to_string(packed.blockContent.size()) +
                      " bytes; the resource block holds " + std::to_string(ResourceUsableSize) +
                      " before its guard bytes");
    }
    if (templateOffset + MainTemplateCopySize > ResourceBlockSize) {
        return Refuse("the main dialog template starts at offset " +
                      std::to_string(templateOffset) + ", and start-up's copy of " +
                      std::to_string(MainTemplateCopySize) + " bytes from there would run past " +
                      "the resource block of " + std::to_string(ResourceBlockSize) +
                      " bytes (the strings may take at most " +
                      std::to_string(ResourceBlockSize - MainTemplateCopySize) + ")");
    }
    if (packed.passwordTemplate.size() > PasswordTemplateAreaSize) {
        return Refuse("the password dialog template takes " +
                      std::to_string(packed.passwordTemplate.size()) + " bytes; its area holds " +
                      std::to_string(PasswordTemplateAreaSize));
    }
    return true;
}

// The closing notice: a line break, the request to save and send the report, an empty line and
// the three contact lines.
bool ComposeClosingNotice(std::string *notice) {
    for (const char *name : NoticeSettings) {
        if (FindSetting(name) == nullptr) return Refuse(std::string("no setting \"") + name + "\"");
    }
    const std::string &request = *FindSetting("report_request");
    *notice = "\nPlease save the file VIRID32.IVU" + (request.empty() ? "" : " " + request) +
              "\n\nInternet: " + *FindSetting("support_email") +
              "\nWeb: " + *FindSetting("web_site") +
              "\nPostal mail: " + *FindSetting("postal_address");
    if (!IsPlainText(*notice)) {
        return Refuse("the closing notice holds a character that is not printable ASCII");
    }
    if (notice->size() >= ClosingNoticeCapacity) {
        return Refuse("the closing notice takes " + std::to_string(notice->size()) +
                      " characters; the report's buffer holds " +
                      std::to_string(ClosingNoticeCapacity - 1));
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: respack <strings.txt> <main_dialog.txt> "
                             "<password_dialog.txt> <product.conf> <output.cpp>\n");
        return 1;
    }
    std::vector<std::string> strings;
    DialogSource mainDialog, passwordDialog;
    PackedResources packed;
    if (!LoadSettings(argv[4]) || !ReadStringTable(argv[1], &strings) ||
        !ReadDialogSource(argv[2], &mainDialog) || !ReadDialogSource(argv[3], &passwordDialog)) {
        return 1;
    }
    LayOutBlock(strings, BuildDialogTemplate(mainDialog), &packed);
    packed.passwordTemplate = BuildDialogTemplate(passwordDialog);
    if (!CheckLimits(packed) || !ComposeClosingNotice(&packed.closingNotice) ||
        !WriteGeneratedSource(argv[5], packed)) {
        return 1;
    }
    return 0;
}
