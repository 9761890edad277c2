// The finished file while it is being written: a temporary file beside the output path, renamed
// over it only when everything has been written, and removed on any failure (also on SIGINT,
// SIGTERM and SIGHUP), so that no half-written self-extractor is ever left behind.
//
// Every write appends at the end; the Zip writer and the header patch go back to earlier
// offsets with RewriteOutput.  A spanned set would replace this single sink with one that opens
// the next volume when the current one is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The largest file the self-extractor can read: it seeks with signed 32-bit offsets.
constexpr uint64_t MaxFinishedFileSize = 0x7FFFFFFFu;

// Creates the temporary file for `path` (same folder, so that the final rename stays on one file
// system).  False, with a message, when it cannot be created.
bool OpenOutput(const std::string &path);

// Appends `count` bytes.  False, with a message, on a write error or when the file would grow
// beyond MaxFinishedFileSize.
bool WriteOutput(const void *bytes, size_t count);

// Current end of the file: the offset at which the next WriteOutput lands.
uint64_t OutputPosition();

// Overwrites `count` bytes at `offset` (which must lie inside what was written) and returns to
// the end.  False, with a message, on an I/O error.
bool RewriteOutput(uint64_t offset, const void *bytes, size_t count);

// Drops everything from `offset` on; the next WriteOutput lands there.  False, with a message,
// on an I/O error.
bool TruncateOutput(uint64_t offset);

// Flushes and closes the temporary file and renames it to the output path.  False, with a
// message, when that fails; the temporary file is then gone.
bool FinishOutput();

// Closes and removes the temporary file (after a failure); harmless when none is open.
void AbandonOutput();
