// A folder as the source of the finished archive: every file and folder under it becomes an
// entry, sorted by name so that the same folder always gives the same bytes.  Files are
// compressed with raw Deflate at level 9, or stored when that does not make them smaller;
// every folder (empty ones included) gets a folder entry, so that its time can be set too; names
// use "/"; times are the modification times, as MS-DOS local time in the header and as UTC in an
// extended-timestamp extra field (local and central) when they fit its 32 bits.
#pragma once

#include <string>
#include <vector>

// Lists the folder at `path` and checks every name and size.  Refuses (false, with a message
// naming the path) names over 260 bytes, files of 4 GiB or more, anything that is neither a
// file nor a folder, and symbolic links, except with `followLinks` those that point to a file
// or folder inside the folder at `path` (never to a folder that holds the link): such a link is
// packed as what it points to.
bool ScanFolder(const std::string &path, bool followLinks);

// The entry names listed by ScanFolder, in archive order.
std::vector<std::string> ScannedNames();

// Writes the entries listed by ScanFolder through the Zip writer.  Requires BeginArchive.  False,
// with a message, on a read or write error.
bool ZipFolder();
