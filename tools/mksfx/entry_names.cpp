#include "tools/mksfx/entry_names.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "base/names.h"
#include "base/utf8.h"
#include "tools/mksfx/report.h"
#include "tools/mksfx/zip_writer.h"

namespace {

// The longest output path the self-extractor builds: folder, separator and name in 260
// characters with the terminator, counted as the platform counts them (UTF-16 units of a UTF-8
// text; a byte of an ANSI text that is no UTF-8 counts one).
constexpr size_t MaxOutputPath = 259;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The form in which Windows compares two names: ASCII letters in one case, one kind of
// separator, no trailing separator.  (Letters outside ASCII depend on the target system's code
// page and are compared as they are.)
std::string ComparedForm(const std::string &name) {
    std::string form = name;
    for (char &c : form) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c == '\\') c = '/';
    }
    while (!form.empty() && form.back() == '/') form.pop_back();
    return form;
}

// True when `folder` names a folder of the target system absolutely: a drive letter, ":" and a
// separator, or a UNC path.  Only then is the length of the output paths known when building.
bool IsAbsoluteFolder(const std::string &folder) {
    if (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) return true;
    return folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
           folder[1] == ':' && IsSeparator(folder[2]);
}

const char *Advice(NameSource source) {
    return source == NameSource::Folder ? "rename one of them"
                                        : "rename one of them and make the Zip again";
}

// The names that the entries make on the target system: every entry, and every folder on the
// way to one.  Each compared form maps to the first name that made it and whether that is a
// file.
struct MadeName {
    std::string name;
    bool isFile;
};

bool CheckCollisions(const std::string &input, NameSource source,
                     const std::vector<std::string> &names) {
    std::map<std::string, MadeName> made;
    for (const std::string &name : names) {
        // Folders on the way to the entry, then the entry itself.
        for (size_t end = 0; end < name.size(); ++end) {
            bool last = end + 1 == name.size();
            if (!last && !IsSeparator(name[end])) continue;
            bool isFile = last && !IsFolderName(name);
            std::string part = name.substr(0, end + 1);
            auto found = made.emplace(ComparedForm(part), MadeName{part, isFile});
            const MadeName &earlier = found.first->second;
            if (found.second || (!isFile && !earlier.isFile)) continue;
            ReportError("%s: '%s' and '%s' are the same %s on Windows, which does not tell "
                        "upper from lower case (or \\ from /); %s",
                        input.c_str(), earlier.name.c_str(), part.c_str(),
                        isFile && earlier.isFile ? "file" : "name", Advice(source));
            return false;
        }
    }
    return true;
}

} // namespace

bool CheckEntryNames(const std::string &input, NameSource source,
                     const std::vector<std::string> &names, const std::string &unzipFolder,
                     bool allowEmpty, bool allowBadNames) {
    bool hasFile = std::any_of(names.begin(), names.end(),
                               [](const std::string &name) { return !IsFolderName(name); });
    if (!hasFile && !allowEmpty) {
        if (source == NameSource::Zip)
            ReportError("%s: a Zip archive without files%s; the program would unzip nothing "
                        "(give an archive that holds the files to unzip)",
                        input.c_str(), names.empty() ? "" : " (only folders)");
        else
            ReportError("%s: a folder without files%s; the program would unzip nothing (put "
                        "the files to unzip into it)",
                        input.c_str(), names.empty() ? "" : " (only empty folders)");
        return false;
    }
    if (allowBadNames) return true;
    for (const std::string &name : names) {
        if (!IsRefusedName(name.c_str())) continue;
        ReportError("%s: '%s' is a name that the self-extractor refuses to unzip (it would leave "
                    "the target folder, or it holds a ':', a device name such as CON or COM1, a "
                    "part of only dots and blanks, or bytes that are not UTF-8), so the user "
                    "would never get it; %s",
                    input.c_str(), name.c_str(),
                    source == NameSource::Folder ? "rename it"
                                                 : "rename it and make the Zip again");
        return false;
    }
    if (IsAbsoluteFolder(unzipFolder)) {
        size_t folderPart =
            Utf16Length(unzipFolder.c_str()) + (IsSeparator(unzipFolder.back()) ? 0 : 1);
        for (const std::string &name : names) {
            size_t length = folderPart + Utf16Length(name.c_str());
            if (length <= MaxOutputPath) continue;
            ReportError("%s: '%s' unzipped into --folder '%s' makes a path of %zu characters; "
                        "the self-extractor takes at most %zu (shorten the folder or the name)",
                        input.c_str(), name.c_str(), unzipFolder.c_str(), length, MaxOutputPath);
            return false;
        }
    }
    return CheckCollisions(input, source, names);
}
