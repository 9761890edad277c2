// Checks on the entry names of the archive being built, whichever input they come from: what
// Windows would make of them together, and whether the self-extractor can unzip them at all.
#pragma once

#include <string>
#include <vector>

// How the names were made, for the advice in messages.
enum class NameSource {
    Folder, // packed from a folder
    Zip,    // taken from a Zip file
};

// Checks `names` (in archive order; a folder's name ends with a separator) from the input
// `input`.  Refuses (false, with a message naming the input, the names and what to do):
//   - an archive without a file entry, unless `allowEmpty` (the program would unzip nothing);
//   - two names that Windows takes for the same file or folder: equal but for the case of
//     ASCII letters and "\" against "/", where one of them is a file;
//   - a name that the self-extractor refuses to unzip (IsRefusedName: a ".." or dots-only part,
//     a ":", a device name, a name that is not UTF-8);
//   - with an absolute `unzipFolder` (the default folder of the program), a name whose output
//     path (folder, separator, name) is longer than the self-extractor's 259 characters.
// The names are those the program gives the entries, in UTF-8.  `allowBadNames` lets the last
// three pass (tests of the self-extractor's own refusals).
bool CheckEntryNames(const std::string &input, NameSource source,
                     const std::vector<std::string> &names, const std::string &unzipFolder,
                     bool allowEmpty, bool allowBadNames);
