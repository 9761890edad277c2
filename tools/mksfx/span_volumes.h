// The volume files of a spanned set.  Every disk is a folder beside the output, disk1/, disk2/,
// ..., holding what goes on that disk, which the user labels "PKBACK# 001", "PKBACK# 002", ...:
// disk 1 holds the self-extractor itself under the output's name; every volume of the archive is
// named like it with the extension ".EXE" (with exe volumes: disk 1's volume is then the
// self-extractor, whose archive part starts after the customization block) or ".ZIP" (disk 1
// then holds a ".ZIP" volume beside the self-extractor, and the self-extractor holds no archive
// data).  These are the names the self-extractor opens on each disk: its own path with the
// extension of its file name replaced, or added when the name has none.
#pragma once

#include <cstdint>
#include <string>

#include "tools/mksfx/output_file.h"

// Lays out the set for the output path `output`: disks of `capacity` bytes each, ".EXE" volumes
// when `exeVolumes`, a self-extractor of `programSize` bytes (stub and customization block) whose
// file must end on a multiple of `fileAlignment`.  False, with a message, when disk 1 cannot hold
// the self-extractor and the start of the archive, or `capacity` is larger than a file the
// self-extractor can read.
bool PlanSpannedSet(const std::string &output, uint64_t capacity, bool exeVolumes,
                    uint64_t programSize, uint32_t fileAlignment);

// The VolumeSource of the planned set: volume 0 is the self-extractor on disk 1.
bool SpannedVolume(uint32_t index, VolumeSpec *destination);
