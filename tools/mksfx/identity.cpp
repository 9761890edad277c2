/*
 * Edits the stub's resources as a list in memory. ApplyIdentity reads the resource section, parses
 * it into that list, lets each requested change work on it and writes the section back once at the
 * end, so a failure before then has touched only the list. ReadIconFile must succeed before
 * ReplaceIconGroup, which takes no icon argument and relies on what was read.
 */
#include "tools/mksfx/identity.h"

#include <algorithm>

#include "tools/mksfx/icon_file.h"
#include "tools/mksfx/pe_image.h"
#include "tools/mksfx/report.h"
#include "tools/mksfx/resource_tree.h"

namespace {

// The execution levels of the manifest's requestedExecutionLevel.
constexpr char AsInvoker[] = "level=\"asInvoker\"";
constexpr char RequireAdministrator[] = "level=\"requireAdministrator\"";
// The language of new resources when the stub has no manifest to take it from: US English.
constexpr uint32_t EnglishUs = 0x0409;

// Switches the manifest's execution level from asInvoker to requireAdministrator.
bool RequireAdministratorLevel(std::vector<Resource> *resources) {
    auto manifest = std::find_if(resources->begin(), resources->end(),
                                 [](const Resource &r) { return r.type == ResourceManifest; });
    if (manifest == resources->end()) {
        ReportError("--admin: the stub has no manifest whose execution level it could change");
        return false;
    }
    std::string text(manifest->data.begin(), manifest->data.end());
    size_t at = text.find(AsInvoker);
    // The second search starts one byte after the first match, so a repeated level is refused
    // instead of changing only one of them.
    if (at == std::string::npos || text.find(AsInvoker, at + 1) != std::string::npos) {
        ReportError("--admin: the stub's manifest does not ask for %s exactly once", AsInvoker);
        return false;
    }
    // The sizeof counts the closing NUL, hence the minus 1. The text grows from 17 to 28 bytes
    // here, so the manifest cannot be patched in place and the tree is written anew.
    text.replace(at, sizeof AsInvoker - 1, RequireAdministrator);
    manifest->data.assign(text.begin(), text.end());
    return true;
}

uint32_t ResourceLanguage(const std::vector<Resource> &resources) {
    for (const Resource &r : resources)
        if (r.type == ResourceManifest) return r.language;
    return EnglishUs;
}

} // namespace

bool ApplyIdentity(const ProgramIdentity &identity) {
    if (identity.iconPath.empty() && !identity.admin && !identity.hasVersion) return true;
    if (!identity.iconPath.empty() && !ReadIconFile(identity.iconPath)) return false;
    uint32_t rva = 0;
    std::vector<uint8_t> section;
    std::vector<Resource> resources;
    std::string error;
    if (!ReadResourceSection(&rva, &section)) return false;
    if (!ReadResourceTree(section, rva, &resources, &error)) {
        ReportError("the stub's resources cannot be edited: %s", error.c_str());
        return false;
    }
    uint32_t language = ResourceLanguage(resources);
    if (!identity.iconPath.empty()) ReplaceIconGroup(&resources, language);
    if (identity.admin && !RequireAdministratorLevel(&resources)) return false;
    if (identity.hasVersion) {
        // Old version resources go first, whatever their id or language, so that the new one is
        // the only one left.
        resources.erase(std::remove_if(resources.begin(), resources.end(),
                                       [](const Resource &r) { return r.type == ResourceVersion; }),
                        resources.end());
        resources.push_back(
            Resource{ResourceVersion, 1, language, 0, BuildVersionResource(identity.version)});
    }
    ReplaceResourceSection(WriteResourceTree(resources, rva));
    return true;
}
