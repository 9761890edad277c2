// A folder as the source of the finished archive: every file and folder under it becomes an
// entry, sorted by name so that the same folder always gives the same bytes.  Files are
// compressed with raw Deflate at level 9, or stored when that does not make them smaller;
// every folder (empty ones included) gets a folder entry; names use "/"; times are the
// modification times as MS-DOS local time; no extra fields.
#pragma once

#include <string>

// Lists the folder at `path` and checks every name and size.  Refuses (false, with a message
// naming the path) names over 260 bytes, files of 4 GiB or more, symbolic links to folders and
// anything that is neither a file nor a folder.
bool ScanFolder(const std::string &path);

// Writes the entries listed by ScanFolder through the Zip writer.  Requires BeginArchive.  False,
// with a message, on a read or write error.
bool ZipFolder();
