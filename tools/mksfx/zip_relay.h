// A Zip file as the source of the finished archive: its central directory is read and checked
// for what the self-extractor cannot read, then every entry is laid out again in the finished
// file with its data copied byte for byte.
#pragma once

#include <string>
#include <vector>

// Opens the Zip file at `path`, reads its end record and central directory, and checks every
// entry and its local header.  Refuses (false, with a message naming the file and the entry)
// Zip64 archives and entries, multi-volume archives, names over 260 bytes, data outside the
// file, unless `allowAnyMethod` compression methods other than 0, 8, 9 and 98, and records that
// disagree, which are never repaired: an end record that counts fewer entries than the central
// directory holds, local headers (or data descriptors) whose name, CRC or sizes differ from the
// central header's, and entries whose local records share or overlap.
bool ReadInputArchive(const std::string &path, bool allowAnyMethod);

// The entry names read by ReadInputArchive, as the headers store them, in the order of the
// central directory.
std::vector<std::string> InputEntryNames();
// The names that the program gives the same entries, in UTF-8 (a Unicode Path block's, or the
// header's taken as UTF-8 or as code page 1252).
std::vector<std::string> ProgramEntryNames();

// Writes the entries read by ReadInputArchive through the Zip writer, in the order of the
// central directory.  Requires BeginArchive.  False, with a message, on a read or write error.
bool RelayArchive();

// The input's archive comment, which the finished end record keeps.
const std::string &InputArchiveComment();
