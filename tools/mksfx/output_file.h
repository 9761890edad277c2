// The finished output while it is being written: one file, or the volume files of a spanned set.
// Every volume is written under a temporary name beside its final path and renamed only when
// everything has been written; on any failure (also on SIGINT, SIGTERM and SIGHUP) every
// temporary file is removed, so that no half-written self-extractor is ever left behind.
//
// Writes append at the end of one logical byte stream.  A single file is a set of one volume; a
// spanned set goes on in the next volume file when the current one is full.  Positions
// (OutputPosition, RewriteOutput, TruncateOutput) are offsets in that stream; OutputPlace turns
// one into the Zip disk number and file offset that the archive records store.
//
// The self-extractor reads a spanned set's records with plain reads that cannot go on in the next
// volume, and passes some of their parts with seeks on the current one.  So before each record
// the writer describes its parts with PlaceRecord, and the output cuts it only where the reader
// continues: it ends a volume early (padded with zeros only where the reader expects the next
// record's signature) rather than split a part that must stay whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The largest file the self-extractor can read: it seeks with signed 32-bit offsets.
constexpr uint64_t MaxFinishedFileSize = 0x7FFFFFFFu;

// One volume file of a spanned set.
struct VolumeSpec {
    std::string path;      // its final path; the folder is made when it does not exist
    uint64_t capacity;     // most bytes it holds, at most MaxFinishedFileSize
    uint32_t cutAlignment; // it may end only at a multiple of this (a program's FileAlignment),
                           // 1 for anywhere; capacity must be a multiple
    uint32_t disk;         // Zip disk number of the archive records in it
};

// Describes the volume at `index` (0 is the first); false, with a message, when the set can have
// no such volume.  Only volume 0 may have a cutAlignment above 1.
using VolumeSource = bool (*)(uint32_t index, VolumeSpec *destination);

// How the next record may be cut across volumes, as the self-extractor reads it.
struct RecordShape {
    uint32_t head;    // read first with one plain read (a signature, or a whole record); never
                      // cut, the volume may end before it (padded with zeros)
    uint32_t body;    // read next with plain reads and seeks; never cut, but it may start the
                      // next volume when the head ends the current one exactly
    uint64_t stream;  // read next through the reader that goes on in the next volume: cut
                      // anywhere; its size matters only with a trailer
    uint32_t trailer; // passed next with a seek on the volume where the stream ended, so it
                      // shares that volume with the stream's last byte (with the body when the
                      // stream is empty)
};

// Creates the temporary file for `path`, a single-file output that may end only at a multiple
// of `cutAlignment` (the program's FileAlignment).  False, with a message, when it cannot be
// created.
bool OpenOutput(const std::string &path, uint32_t cutAlignment);

// Starts a spanned set whose volumes `source` describes, and creates volume 0.  False, with a
// message, when that fails.
bool OpenSpannedOutput(VolumeSource source);

// Appends `count` bytes, going on in the next volume when the current one is full.  False, with
// a message, on a write error or when no further volume may be made (a single file would grow
// beyond MaxFinishedFileSize).
bool WriteOutput(const void *bytes, size_t count);

// Current end of the stream: the position at which the next WriteOutput lands.
uint64_t OutputPosition();

// The Zip disk number and the offset in its volume file of stream position `position`, which
// must lie in what was written (or be its end).  A single file is disk 0 at offset `position`.
void OutputPlace(uint64_t position, uint32_t *disk, uint32_t *offset);

// Makes room for a record of `shape` that starts at the current position: it stays where it is,
// or its head ends the volume, or the volume ends before it.  False, with a message, when it
// would not fit even on an empty volume.
bool PlaceRecord(const RecordShape &shape);

// Before a run of records that readers take as one piece (the central directory and the end
// record), at a record's start: ends the current volume when the run does not fit in it but fits
// in an empty one, or when the current volume would need padding between the records.  A run
// larger than a disk is then cut between its records.  False, with a message, on an I/O error.
bool KeepTogether(uint64_t size);

// Ends the current volume at a record's start, padding it with zeros to its cut alignment; the
// next write lands in the next volume.  False, with a message, on an I/O error.
bool EndVolume();

// Zero bytes needed from `position` (in the current volume) to the next place where the volume
// may end.
uint32_t CutPadding(uint64_t position);

// Size of volume 0 (the program's own file) as written so far.
uint64_t FirstVolumeSize();

// Reads volume 0 (the program's own file) as written so far, front to back, handing it to
// `consume` in pieces.  False, with a message, on an I/O error.
bool ReadFirstVolume(const std::function<void(const uint8_t *bytes, size_t count)> &consume);

// Overwrites `count` bytes at `offset` (which must lie inside what was written, possibly across
// volumes) and returns to the end.  False, with a message, on an I/O error.
bool RewriteOutput(uint64_t offset, const void *bytes, size_t count);

// Drops everything from `offset` on, volumes begun after it included; the next WriteOutput lands
// there.  False, with a message, on an I/O error.
bool TruncateOutput(uint64_t offset);

// Flushes and closes the temporary files and renames them to their final paths.  False, with a
// message, when that fails; the temporary files left are then gone.
bool FinishOutput();

// Closes and removes the temporary files (after a failure); harmless when none is open.
void AbandonOutput();
